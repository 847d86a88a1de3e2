// Tests of the file output stream: appended tuples read back in order with
// their counts, large and empty tuples, the write to one destination, the
// file id, the calls a file does not take, misuse, and a store that cannot
// be appended to.
#include "file_out_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_in_stream.h"
#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::lent;
using stream_testing::record;
using stream_testing::StreamTest;

using FileOutputStreamTest = StreamTest;

std::vector<Bytes> readFile(const stid_t& fid) {
  std::vector<Bytes> out;
  FileInputStream in(fid);
  for (;;) {
    Tuple t;
    bool eof = false;
    EXPECT_EQ(in.getNextTuple(t, eof), 0);
    if (eof || out.size() > 1000) break;
    out.push_back(bytesOf(t));
  }
  return out;
}

TEST_F(FileOutputStreamTest, AppendsTuplesInOrderAndCountsThem) {
  inXct([&] {
    const stid_t fid = newFile();
    std::vector<Bytes> bodies = {record(40, 1), record(60, 2), record(0, 3), record(20000, 4),
                                 record(100, 5)};
    FileOutputStream out;
    EXPECT_EQ(out.kind, OutputStream::kFileStream);
    ASSERT_EQ(out.open(fid), 0);
    EXPECT_EQ(out.fileId(), fid);
    for (Bytes& b : bodies) {
      // The caller's bytes are its own again once the call returns.
      Bytes copy = b;
      ASSERT_EQ(out.putTuple(lent(copy)), 0);
      std::fill(copy.begin(), copy.end(), 0xEE);
    }
    EXPECT_EQ(out.tupleCount, 5u);
    EXPECT_EQ(out.byteCount, 40u + 60u + 0u + 20000u + 100u);
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(out.isOpen, 0);
    EXPECT_EQ(out.fileId(), stid_t::null);
    EXPECT_EQ(out.tupleCount, 5u) << "close keeps the counts";
    EXPECT_EQ(readFile(fid), bodies);
  });
}

TEST_F(FileOutputStreamTest, WriteToADestinationIsAPlainWriteAndReopenedCountsGoOn) {
  inXct([&] {
    const stid_t fid = newFile();
    Bytes a = record(30, 1);
    Bytes b = record(50, 2);
    FileOutputStream out(fid);
    ASSERT_EQ(out.putTuple(lent(a), 3u), 0);
    ASSERT_EQ(out.close(), 0);
    ASSERT_EQ(out.open(fid), 0);
    ASSERT_EQ(out.putTuple(lent(b), 7u), 0);
    EXPECT_EQ(out.tupleCount, 2u);
    EXPECT_EQ(out.byteCount, 80u);
    EXPECT_EQ(readFile(fid), (std::vector<Bytes>{a, b}));
  });
}

TEST_F(FileOutputStreamTest, MisuseAndCallsAFileDoesNotTakeAreErrorReturns) {
  inXct([&] {
    const stid_t fid = newFile();
    const stid_t other = newFile();
    Bytes a = record(30, 1);
    const Tuple t = lent(a);
    FileOutputStream out;
    EXPECT_EQ(out.putTuple(t), tarvOUTSTREAM_NOT_OPEN) << "write unopened";
    EXPECT_EQ(out.putRecord(vec_t(), vec_t(a.data(), a.size()), 30), tarvOUTSTREAM_NOT_OPEN);
    ASSERT_EQ(out.open(fid), 0);
    EXPECT_EQ(out.open(other), tarvOUTSTREAM_OPEN) << "open twice";
    EXPECT_EQ(out.fileId(), fid) << "the first iterator stays";
    EXPECT_EQ(out.putTuple(t, true), tarvNOT_IMPLEMENTED);
    TV_Oid oid;
    oid.reset();
    EXPECT_EQ(out.putTupleNoid(t, oid), tarvNOT_IMPLEMENTED);
    EXPECT_NE(errors().find("takes no object id"), std::string::npos) << errors();
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(out.close(), 0) << "close twice";
    EXPECT_EQ(out.putTuple(t), tarvOUTSTREAM_NOT_OPEN) << "write after close";
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_TRUE(readFile(fid).empty()) << "nothing was written by a refused call";
    EXPECT_TRUE(readFile(other).empty());
  });
}

TEST_F(FileOutputStreamTest, AStoreThatCannotBeAppendedToFailsTheWrite) {
  inXct([&] {
    // A store number no file has.
    const stid_t nowhere(env.vid, 4000);
    Bytes a = record(30, 1);
    FileOutputStream out(nowhere);
    EXPECT_EQ(out.isOpen, 1);
    clearErrors();
    EXPECT_EQ(out.putTuple(lent(a)), tarvSM_ERROR);
    EXPECT_NE(errors().find("Storage Manager Error"), std::string::npos) << errors();
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_EQ(out.byteCount, 0u);
    EXPECT_EQ(out.isOpen, 1) << "the stream stays open";
  });
}

}  // namespace
