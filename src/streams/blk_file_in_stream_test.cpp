// Tests of the block file stream: block sizes at, under and over the byte
// limit as a table of cases, tuples read by position any number of times,
// the growth of the pin array, the verbose line, and misuse.
#include "blk_file_in_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::record;
using stream_testing::StreamTest;

using BlkFileInputStreamTest = StreamTest;

// One file and the blocks it must split into: records of the given lengths are written in order,
// and one getNextBlock call is made for each entry of blocks.
struct BlockCase {
  const char* name;
  std::vector<uint32_t> lengths;
  unsigned maxBytes;
  // Tuples of each block, the last one 0 (the end).
  std::vector<unsigned> blocks;
};

// Checks the block rule case by case. In the case of 300, 400, 300 and 100 under 1000, the first
// two make 700 and the third would make exactly 1000, so it is carried over and joins the 100 in a
// block of 400. At limit 1 even the empty record stands alone, because 5 + 0 already reaches the
// limit.
TEST_F(BlkFileInputStreamTest, BlocksUnderTheLimit) {
  const std::vector<BlockCase> cases = {
      {"three of 300 under 1000, the fourth carried over", {300, 300, 300, 300}, 1000, {3, 1, 0}},
      {"five of 300 under 700", {300, 300, 300, 300, 300}, 700, {2, 2, 1, 0}},
      {"a record that exactly fills the room is carried over",
       {300, 400, 300, 100},
       1000,
       {2, 2, 0}},
      {"a first record over the limit is a block of its own", {1200, 100, 100}, 1000, {1, 2, 0}},
      {"a first record at the limit is a block of its own", {1000, 100}, 1000, {1, 1, 0}},
      {"a carried-over record over the limit is alone too", {100, 5000, 100}, 1000, {1, 1, 1, 0}},
      {"a large record in a block", {20000, 10, 10}, 30000, {3, 0}},
      {"every record alone at limit 1", {5, 0, 7}, 1, {1, 1, 1, 0}},
      {"an empty file", {}, 1000, {0}},
  };
  for (const BlockCase& c : cases) {
    inXct([&] {
      const stid_t fid = newFile();
      std::vector<Bytes> bodies;
      for (size_t i = 0; i < c.lengths.size(); ++i) bodies.push_back(record(c.lengths[i], i));
      fill(fid, bodies);
      BlkFileInputStream s(fid);
      // Index in bodies of the current block's first record; tuple i of the block must equal
      // bodies[next + i].
      size_t next = 0;
      for (size_t b = 0; b < c.blocks.size(); ++b) {
        const std::string where = std::string(c.name) + ", block " + std::to_string(b);
        // A value no case expects, so a call that leaves count unset is noticed.
        unsigned count = 99;
        ASSERT_EQ(s.getNextBlock(count, c.maxBytes), 0) << where << errors();
        ASSERT_EQ(count, c.blocks[b]) << where;
        EXPECT_EQ(s.blockTuples, count) << where;
        uint64_t bytes = 0;
        // Every tuple of the block, twice, in reverse and then in order.
        for (int pass = 0; pass < 2; ++pass) {
          for (unsigned k = 0; k < count; ++k) {
            // For a count of 3 the first pass reads 2, 1, 0 and the second 0, 1, 2, which shows
            // that reading depends on neither order nor earlier reads.
            const unsigned i = pass == 0 ? count - 1 - k : k;
            Tuple t;
            ASSERT_EQ(s.getTupleUsingIndex(static_cast<int>(i), t), 0) << where;
            EXPECT_EQ(bytesOf(t), bodies[next + i]) << where << ", tuple " << i;
            // Summed in one pass only, or each record would count twice.
            if (pass == 1) bytes += t.length();
          }
        }
        EXPECT_EQ(s.blockBytes(), bytes) << where;
        // A block of one may reach or pass the limit, so the bound holds only from two tuples on.
        if (count > 1) {
          EXPECT_LT(bytes, c.maxBytes) << where << ": a block of several stays under the limit";
        }
        next += count;
        ASSERT_EQ(s.freeBlock(), 0) << where;
      }
      EXPECT_EQ(next, bodies.size()) << c.name << ": every record came in one block";
    });
    // A failed ASSERT leaves only the lambda, so the loop has to be stopped here.
    if (HasFatalFailure()) return;
  }
}

// The fourth record of 300 would bring 900 to 1200 and is held back. The second block must count
// it along with the fifth, 600 bytes in all, and have it at position 0.
TEST_F(BlkFileInputStreamTest, CarriedOverRecordBeginsTheNextBlockAndCounts) {
  inXct([&] {
    const stid_t fid = newFile();
    fill(fid, {record(300, 0), record(300, 1), record(300, 2), record(300, 3), record(300, 4)});
    BlkFileInputStream s(fid);
    unsigned count = 0;
    ASSERT_EQ(s.getNextBlock(count, 1000), 0);
    EXPECT_EQ(s.blockBytes(), 900u);
    ASSERT_EQ(s.freeBlock(), 0);
    ASSERT_EQ(s.getNextBlock(count, 1000), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(s.blockBytes(), 600u);
    Tuple t;
    ASSERT_EQ(s.getTupleUsingIndex(0, t), 0);
    EXPECT_EQ(bytesOf(t), record(300, 3));
  });
}

// Sixteen records in one block double the array from 2 through 4 and 8 to 16 slots, and the
// counted memory from 2 * 112 = 224 to 16 * 112 = 1792 bytes.
TEST_F(BlkFileInputStreamTest, PinArrayGrowsGeometrically) {
  inXct([&] {
    const stid_t fid = newFile();
    std::vector<Bytes> bodies;
    for (uint32_t i = 0; i < 16; ++i) bodies.push_back(record(10, i));
    fill(fid, bodies);
    BlkFileInputStream s;
    ASSERT_EQ(s.open(fid), 0);
    EXPECT_EQ(s.pinCapacity(), 2u);
    EXPECT_EQ(s.auxMemory(), 224u);
    unsigned count = 0;
    ASSERT_EQ(s.getNextBlock(count, 100000), 0);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(s.pinCapacity(), 16u);
    EXPECT_EQ(s.auxMemory(), 1792u);
    Tuple t;
    ASSERT_EQ(s.getTupleUsingIndex(15, t), 0);
    EXPECT_EQ(bytesOf(t), bodies[15]);
    ASSERT_EQ(s.freeBlock(), 0);
    ASSERT_EQ(s.getNextBlock(count, 100000), 0);
    // The scan is at its end, so the block is empty, yet the array keeps its size until close.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.pinCapacity(), 16u) << "pins are kept for the next block";
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(s.pinCapacity(), 0u);
  });
}

// The line is printed above verbose level 2, so level 3 shows it and level 2 prints nothing. Two
// records make 600 bytes; a third would make 900, over the limit of 700, and two pins need no
// growth.
TEST_F(BlkFileInputStreamTest, VerboseClientSeesTheBlockLine) {
  testing::internal::CaptureStdout();
  inXct(
      [&] {
        const stid_t fid = newFile();
        fill(fid, {record(300, 0), record(300, 1), record(300, 2)});
        BlkFileInputStream s(fid);
        unsigned count = 0;
        ASSERT_EQ(s.getNextBlock(count, 700), 0);
      },
      3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max: 700> Outer Block Size: 600 (2 tuples), Aux Mem 224\n");
  testing::internal::CaptureStdout();
  inXct(
      [&] {
        const stid_t fid = newFile();
        fill(fid, {record(300, 0)});
        BlkFileInputStream s(fid);
        unsigned count = 0;
        ASSERT_EQ(s.getNextBlock(count, 700), 0);
      },
      2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Walks one stream through its states, unopened, open, block freed and closed, and expects an
// error code or a harmless 0 at each wrong call.
TEST_F(BlkFileInputStreamTest, MisuseIsAnErrorReturn) {
  inXct([&] {
    const stid_t fid = newFile();
    fill(fid, {record(30, 0), record(30, 1)});
    BlkFileInputStream s;
    unsigned count = 7;
    EXPECT_EQ(s.getNextBlock(count, 1000), tarvINSTREAM_NOT_OPEN);
    EXPECT_EQ(s.freeBlock(), tarvINSTREAM_NOT_OPEN);
    ASSERT_EQ(s.open(fid), 0);
    // The refused open must leave the stream usable, which the block read after it shows.
    EXPECT_EQ(s.open(fid), tarvINSTREAM_OPEN);
    EXPECT_EQ(s.isAfileStream(), 1);
    ASSERT_EQ(s.getNextBlock(count, 1000), 0);
    ASSERT_EQ(count, 2u);
    Tuple t;
    // One below the block, one just past its two tuples, and one far outside.
    for (int i : {-1, 2, 1000}) {
      EXPECT_EQ(s.getTupleUsingIndex(i, t), tarvRECORD_NOT_PINNED) << i;
    }
    ASSERT_EQ(s.freeBlock(), 0);
    EXPECT_EQ(s.freeBlock(), 0) << "a freed block is empty";
    EXPECT_EQ(s.getTupleUsingIndex(0, t), tarvRECORD_NOT_PINNED) << "nothing left to read";
    ASSERT_EQ(s.close(), 0);
    // Closing a closed stream succeeds, which lets the destructor close again without a check.
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.getNextBlock(count, 1000), tarvINSTREAM_NOT_OPEN);
  });
}

}  // namespace
