// Tests of the read-and-append stream: the direction rule as a table of
// operation sequences, the restart of reading after writing, the output half
// closed early, and the direction rule on the other write calls.
#include "file_io_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::lent;
using stream_testing::record;
using stream_testing::StreamTest;

using FileIOStreamTest = StreamTest;

// One step of a sequence: 'r' read, 'h' read with header, 'w' write a tuple,
// 'd' write to destination 5, 'p' write a record with a header, 'c' close
// the output half. Each step's expected return, and for reads the seed of
// the tuple expected (-1: the end).
struct Step {
  char op;
  int rc;
  int seed = -1;
};

struct DirectionCase {
  const char* name;
  int prefilled;  // records of seeds 100, 101, ... in the file first
  std::vector<Step> steps;
  // Checked after the last step even when that step is refused: in the last case the write turns
  // mode to kWriting before the closed output half fails it.
  FileIOStream::Mode finalMode;
};

// Each case gets a new file and stream, because mode and switched outlive a close. In "write,
// read, write" the first write sets kWriting; the read restarts the input half, sets switched and
// moves to kReading; the next write would be a second change, so it sets kFailed and returns 55,
// as does the read after it.
TEST_F(FileIOStreamTest, DirectionRule) {
  const int e55 = tarvBAD_FILE_MODE;
  const std::vector<DirectionCase> cases = {
      {"write three then read them back",
       0,
       {{'w', 0}, {'w', 0}, {'w', 0}, {'r', 0, 0}, {'r', 0, 1}, {'r', 0, 2}, {'r', 0, -1}},
       FileIOStream::kReading},
      {"write, read, write",
       0,
       {{'w', 0}, {'r', 0, 0}, {'w', e55}, {'r', e55}},
       FileIOStream::kFailed},
      {"read two, write, read",
       2,
       {{'r', 0, 100}, {'r', 0, 101}, {'w', 0}, {'r', e55}, {'w', e55}},
       FileIOStream::kFailed},
      {"read at once, then the one change to writing",
       1,
       {{'r', 0, 100}, {'w', 0}, {'w', 0}},
       FileIOStream::kWriting},
      {"a write to a destination follows the rule",
       1,
       {{'r', 0, 100}, {'d', 0}, {'r', e55}},
       FileIOStream::kFailed},
      {"a record with a header is a write",
       0,
       {{'p', 0}, {'h', 0, 0}, {'p', e55}},
       FileIOStream::kFailed},
      {"reading after writing restarts at the first record",
       2,
       {{'w', 0}, {'r', 0, 100}, {'r', 0, 101}, {'h', 0, 0}, {'r', 0, -1}},
       FileIOStream::kReading},
      {"write two, close the output half, read",
       0,
       {{'w', 0}, {'w', 0}, {'c', 0}, {'r', 0, 0}, {'r', 0, 1}, {'r', 0, -1}, {'w', e55}},
       FileIOStream::kFailed},
      {"close the output half at once, then write",
       0,
       {{'c', 0}, {'w', tarvOUTSTREAM_NOT_OPEN}},
       FileIOStream::kWriting},
  };
  for (const DirectionCase& c : cases) {
    inXct([&] {
      const stid_t fid = newFile();
      std::vector<Bytes> pre;
      // Length and seed both move with i, so a record read out of place differs in size too: i = 1
      // gives record(21, 101).
      for (int i = 0; i < c.prefilled; ++i) pre.push_back(record(20 + i, 100 + i));
      fill(fid, pre);
      FileIOStream s(fid);
      // The constructor drops the result of open, so this flag has to show that the output half
      // was opened.
      ASSERT_EQ(s.outputOpen, 1) << c.name;
      // Counts the writes that succeeded, which is also the seed of the next one; a refused write
      // uses up no seed.
      int written = 0;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const std::string where = std::string(c.name) + ", step " + std::to_string(i);
        Tuple t;
        bool eof = false;
        int rc = -1;
        const Bytes next = record(30 + written, written);
        Bytes mine = next;
        // The same 16 bytes in every step, so an 'h' step can compare against what an earlier 'p'
        // step wrote.
        const Bytes hdr = record(16, 55);
        switch (step.op) {
          case 'r':
            rc = s.getNextTuple(t, eof);
            break;
          case 'h': {
            const char* h = nullptr;
            rc = s.getNextTupleAndHeader(h, t, eof);
            // Only records written with 'p' carry this header.
            if (rc == 0 && !eof && step.seed == 0 && c.steps[0].op == 'p') {
              ASSERT_NE(h, nullptr) << where;
              EXPECT_EQ(Bytes(h, h + 16), hdr) << where;
            }
            break;
          }
          case 'w':
            rc = s.putTuple(lent(mine));
            break;
          case 'd':
            // The argument is unsigned on purpose: the overload taking a bool reports
            // tarvNOT_IMPLEMENTED and writes nothing.
            rc = s.putTuple(lent(mine), 5u);
            break;
          case 'p':
            rc = s.putRecord(vec_t(hdr.data(), hdr.size()), vec_t(mine.data(), mine.size()),
                             static_cast<int>(mine.size()));
            break;
          case 'c':
            // The result is dropped and the step counts as 0; records lost here would show in the
            // reads that follow, which then fail.
            s.CloseOutput();
            rc = 0;
            break;
        }
        // Fatal, since later steps build on the state this one leaves.
        ASSERT_EQ(rc, step.rc) << where;
        if (rc == 0 && (step.op == 'w' || step.op == 'd' || step.op == 'p')) ++written;
        if (rc == 0 && (step.op == 'r' || step.op == 'h')) {
          if (step.seed < 0) {
            EXPECT_TRUE(eof) << where;
          } else {
            ASSERT_FALSE(eof) << where;
            // Rebuilds the expected bytes from the seed alone: 101 stands for the prefilled
            // record(21, 101), 2 for the third record written, record(32, 2). The split works
            // while a case writes fewer than 100 records.
            const Bytes want = step.seed >= 100 ? record(20 + step.seed - 100, step.seed)
                                                : record(30 + step.seed, step.seed);
            EXPECT_EQ(bytesOf(t), want) << where;
          }
        }
      }
      EXPECT_EQ(s.mode, c.finalMode) << c.name;
      // close and open keep a failed mode.
      EXPECT_EQ(s.close(), 0);
      if (c.finalMode == FileIOStream::kFailed) {
        // Opening succeeds even in kFailed, because the direction rule is applied by reads and
        // writes; the read below is what returns 55.
        EXPECT_EQ(s.open(fid), 0);
        Tuple t;
        bool eof = false;
        EXPECT_EQ(s.getNextTuple(t, eof), e55) << c.name;
      }
    });
    // A fatal assertion inside the lambda returns from the lambda alone, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(FileIOStreamTest, OpenTwiceAndTheCountsOfTheOutputHalf) {
  inXct([&] {
    const stid_t fid = newFile();
    FileIOStream s;
    ASSERT_EQ(s.open(fid), 0);
    // The input half is opened first, so its error is the one returned and the output half is not
    // tried.
    EXPECT_EQ(s.open(fid), tarvINSTREAM_OPEN);
    Bytes a = record(25, 1);
    ASSERT_EQ(s.putTuple(lent(a)), 0);
    EXPECT_EQ(s.tupleCount, 1u);
    EXPECT_EQ(s.byteCount, 25u);
    EXPECT_EQ(s.isAfileStream(), 1);
    EXPECT_EQ(s.fileId(), fid);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(s.outputOpen, 0);
    EXPECT_EQ(s.fileId(), stid_t::null);
  });
}

TEST_F(FileIOStreamTest, AFailureOfAHalfKeepsItsNumberAndAddsATrace) {
  inXct([&] {
    const stid_t fid = newFile();
    FileIOStream s(fid);
    s.CloseOutput();
    // Empties the error text so that what is found below comes from the refused write.
    clearErrors();
    Bytes a = record(25, 1);
    EXPECT_EQ(s.putTuple(lent(a)), tarvOUTSTREAM_NOT_OPEN);
    const std::string text = errors();
    EXPECT_NE(text.find("Output Stream has not been opened."), std::string::npos) << text;
    // The output half reports the message; the stream above it adds a trace line and leaves the
    // code unchanged.
    EXPECT_NE(text.find("called "), std::string::npos) << text;
    EXPECT_EQ(errorCode(), tarvOUTSTREAM_NOT_OPEN);
  });
}

TEST_F(FileIOStreamTest, DestroyClosesBothHalvesAndRemovesTheFile) {
  inXct([&] {
    const stid_t fid = newFile();
    FileIOStream s(fid);
    Bytes a = record(25, 1);
    ASSERT_EQ(s.putTuple(lent(a)), 0);
    ASSERT_EQ(s.destroy(), 0);
    EXPECT_EQ(s.outputOpen, 0);
    EXPECT_EQ(s.fileId(), stid_t::null);
    FileInputStream again(fid);
    Tuple t;
    bool eof = false;
    // Constructing the input stream reports nothing, so the removed file shows at the first read.
    EXPECT_EQ(again.getNextTuple(t, eof), tarvSM_ERROR);
  });
}

}  // namespace
