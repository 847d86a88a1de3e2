// Tests of the chunk walk: the order over dense and sparse hyperslabs
// against a brute-force model, the worked examples, the refusals and the
// conversions between points, chunk numbers and corners.
#include "simple_iter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"

namespace {

using ChunkIter = AdtTest;

struct Shape {
  std::vector<uint32_t> ext, dims, per;
  explicit Shape(std::vector<uint32_t> e, std::vector<uint32_t> d) : ext(e), dims(d) {
    // Rounded up, so a partly filled last chunk counts: 17 elements in chunks of 4 make 5.
    for (size_t i = 0; i < d.size(); ++i) per.push_back((d[i] + e[i] - 1) / e[i]);
  }
  uint32_t rank() const { return static_cast<uint32_t>(dims.size()); }
};

std::vector<uint32_t> walk(SimpleIter& it) {
  std::vector<uint32_t> out;
  uint32_t n = 0;
  // The loop stops at any nonzero code, so the check after it tells a proper end from a failure.
  int rc;
  while ((rc = it.nextChunk(n)) == 0) out.push_back(n);
  EXPECT_EQ(rc, adtNO_MORE_CHUNKS);
  return out;
}

std::vector<uint32_t> walk(const Shape& sh, std::vector<uint32_t> s, std::vector<uint32_t> e,
                           std::vector<uint32_t> t) {
  // The iterator keeps pointers into the shape's vectors, so sh has to outlive it.
  SimpleIter it(sh.rank(), sh.ext.data(), sh.dims.data(), sh.per.data());
  EXPECT_EQ(it.initAccess(s.data(), e.data(), t.data()), 0);
  return walk(it);
}

// The chunks holding at least one selected element, in increasing order.
std::vector<uint32_t> model(const Shape& sh, const std::vector<uint32_t>& s,
                            const std::vector<uint32_t>& e, const std::vector<uint32_t>& t) {
  // Visits each selected element one by one, with k as an odometer over the edges, and marks the
  // chunk it falls in. This needs neither the box nor the skip test of the iterator, so a mistake
  // there cannot hide in both results.
  const uint32_t r = sh.rank();
  uint32_t count = 1;
  for (uint32_t p : sh.per) count *= p;
  std::vector<bool> hit(count);
  std::vector<uint32_t> k(r, 0);
  for (;;) {
    uint32_t num = 0;
    // Builds the number from the first dimension on, multiplying by the chunks per dimension,
    // where the iterator sums weights from the last: chunk (1, 1) with 4 per row is 1 * 4 + 1 = 5.
    for (uint32_t i = 0; i < r; ++i) num = num * sh.per[i] + (s[i] + k[i] * t[i]) / sh.ext[i];
    hit[num] = true;
    int d = static_cast<int>(r) - 1;
    for (; d >= 0; --d) {
      if (++k[d] < e[d]) break;
      k[d] = 0;
    }
    // Every dimension has wrapped, so the last element has been visited.
    if (d < 0) break;
  }
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n < count; ++n)
    if (hit[n]) out.push_back(n);
  return out;
}

TEST_F(ChunkIter, WorkedExamples) {
  // Three rows of four chunks, numbered 0 to 11. The first walk selects rows 12 to 14 and columns
  // 13, 15, 17 and 19, all in chunk (1, 1), which is number 5.
  const Shape grid({10, 10}, {30, 40});
  // Inside one chunk: once, then the end.
  EXPECT_EQ(walk(grid, {12, 13}, {3, 4}, {1, 2}), std::vector<uint32_t>{5});
  // The whole array: every chunk in order.
  EXPECT_EQ(walk(grid, {0, 0}, {30, 40}, {1, 1}),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Corner (5, 15), edges (20, 20): chunk rows 0 to 2, columns 1 to 3.
  EXPECT_EQ(walk(grid, {5, 15}, {20, 20}, {1, 1}),
            (std::vector<uint32_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
  // Stride 20 over extent 10: selected 15, 35, 55 lie in chunks 1, 3, 5.
  const Shape line({10}, {100});
  EXPECT_EQ(walk(line, {15}, {3}, {20}), (std::vector<uint32_t>{1, 3, 5}));
}

TEST_F(ChunkIter, DeliversExactlyTheChunksHoldingSelectedElements) {
  const Shape shapes[] = {
      Shape({10}, {100}),
      Shape({7}, {7}),
      Shape({3, 4}, {10, 17}),
      Shape({5, 1}, {23, 6}),
      Shape({2, 3, 4}, {9, 8, 13}),
      Shape({2, 2, 3, 2}, {5, 7, 7, 4}),
      Shape({2, 2, 2, 3, 2}, {5, 4, 6, 7, 3}),
  };
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(105);
  for (const Shape& sh : shapes) {
    const uint32_t r = sh.rank();
    for (int round = 0; round < 200; ++round) {
      std::vector<uint32_t> s(r), e(r), t(r);
      for (uint32_t i = 0; i < r; ++i) {
        s[i] = rng() % sh.dims[i];
        // Odd rounds keep the stride within the chunk extent, so the walk is dense; even rounds go
        // up to 3 * extent + 2, so whole chunks can be skipped.
        t[i] = 1 + rng() % (round % 2 ? sh.ext[i] : 3 * sh.ext[i] + 2);
        // The edge never exceeds the coordinates that fit, so initAccess must accept it: size 10,
        // start 4, stride 3 gives 5 / 3 + 1 = 2, for 4 and 7.
        e[i] = 1 + rng() % ((sh.dims[i] - 1 - s[i]) / t[i] + 1);
      }
      ASSERT_EQ(walk(sh, s, e, t), model(sh, s, e, t)) << "rank " << r << " round " << round;
    }
  }
}

TEST_F(ChunkIter, RefusesBadStartsAndIsNotReadyAfterThem) {
  const Shape grid({10, 10}, {30, 40});
  SimpleIter it(2, grid.ext.data(), grid.dims.data(), grid.per.data());
  // A value no chunk of this grid has, to show further down that refused calls leave the output
  // alone.
  uint32_t n = 99;
  EXPECT_EQ(it.nextChunk(n), adtINVALID_CALL);  // no walk yet
  // The last selected coordinate equal to the size.
  const uint32_t s[] = {0, 30}, e[] = {1, 11}, t[] = {1, 1};
  // The last column would be 30 + 10 * 1 = 40, one past the last valid index, 39.
  EXPECT_EQ(it.initAccess(s, e, t), adtOUT_OF_BOUNDS);
  EXPECT_EQ(it.nextChunk(n), adtINVALID_CALL);
  EXPECT_EQ(n, 99u);
  EXPECT_NE(internal().find(AdtErrorMap::table[adtOUT_OF_BOUNDS].message), std::string::npos);
  // 5 + 2 * 2^31 wraps to 5 in 32 bits: still beyond.
  const uint32_t s2[] = {0, 5}, e2[] = {1, 3}, t2[] = {1, 0x80000000u};
  EXPECT_EQ(it.initAccess(s2, e2, t2), adtOUT_OF_BOUNDS);
  const uint32_t zero[] = {0, 0}, ones[] = {1, 1};
  // First an edge of 0, then a stride of 0.
  EXPECT_EQ(it.initAccess(zero, zero, ones), adtBAD_HS_ARGS);
  EXPECT_EQ(it.initAccess(zero, ones, zero), adtBAD_HS_ARGS);
  // A good start after a refused one walks.
  ASSERT_EQ(it.initAccess(zero, ones, ones), 0);
  EXPECT_EQ(walk(it), std::vector<uint32_t>{0});
  // Rank 0.
  SimpleIter none(0, grid.ext.data(), grid.dims.data(), grid.per.data());
  EXPECT_EQ(none.initAccess(zero, ones, ones), adtINVALID_CALL);
  SimpleIter empty;
  // A default-constructed iterator has rank 0 and no shape, and is refused before any shape
  // pointer is read.
  EXPECT_EQ(empty.initAccess(zero, ones, ones), adtINVALID_CALL);
}

TEST_F(ChunkIter, AStartedWalkReplacesTheOneInProgress) {
  const Shape line({10}, {100});
  SimpleIter it(1, line.ext.data(), line.dims.data(), line.per.data());
  const uint32_t s[] = {0}, e[] = {100}, t[] = {1}, s2[] = {95}, e2[] = {1};
  ASSERT_EQ(it.initAccess(s, e, t), 0);
  uint32_t n;
  ASSERT_EQ(it.nextChunk(n), 0);
  ASSERT_EQ(it.nextChunk(n), 0);
  EXPECT_EQ(n, 1u);
  // Started after chunks 0 and 1 of a ten-chunk walk. Coordinate 95 lies in chunk 9, and the new
  // walk must deliver it first and alone, with nothing left of the old position.
  ASSERT_EQ(it.initAccess(s2, e2, t), 0);
  EXPECT_EQ(walk(it), std::vector<uint32_t>{9});
}

TEST_F(ChunkIter, PointsNumbersAndCorners) {
  const Shape grid({166, 166}, {1000, 1000});
  SimpleIter it(2, grid.ext.data(), grid.dims.data(), grid.per.data());
  uint32_t corner[2];
  // 1000 elements in chunks of 166 need 7 chunks per dimension, the last holding only 4. Chunk 10
  // is 1 * 7 + 3, so its corner is (166, 3 * 166 = 498).
  it.cPtFromNum(10, corner);
  EXPECT_EQ(corner[0], 166u);
  EXPECT_EQ(corner[1], 498u);
  const uint32_t p[] = {999, 170};
  uint32_t num, off[2];
  it.numFromPoint(p, num, off);
  // 999 / 166 = 6 and 170 / 166 = 1; the offsets are what remains, 999 - 996 = 3 and 170 - 166 =
  // 4.
  EXPECT_EQ(num, 6u * 7 + 1);
  EXPECT_EQ(off[0], 999u - 996);
  EXPECT_EQ(off[1], 4u);
  // Across all 7 * 7 chunks, a corner must convert back to its own number with an offset of 0 in
  // both dimensions.
  for (uint32_t n = 0; n < 49; ++n) {
    it.cPtFromNum(n, corner);
    it.numFromPoint(corner, num, off);
    EXPECT_EQ(num, n);
    EXPECT_EQ(off[0] + off[1], 0u);
  }
}

}  // namespace
