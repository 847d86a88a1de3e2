// Tests of clipping and the element operations: clip against a dense array
// over a table of shapes, corners and strides (both directions, every chunk
// of the grid), the plan of the worked examples, the refusals, point access,
// equality, the in-array sum, the running average and growth.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "adt_test_fixture.h"
#include "chunk.h"
#include "integer_adt.h"

namespace {

using ChunkClip = AdtTest;

// A dense array of rank r cut into chunks of extent E: the reference the
// chunks are checked against.
template <typename T>
struct Grid {
  uint32_t r;
  std::vector<uint32_t> dims, ext, per;
  std::vector<T> dense;
  std::vector<std::unique_ptr<NChunk<T>>> chunks;
  static constexpr T kBeyond = static_cast<T>(0x5A);  // elements outside the array

  Grid(std::vector<uint32_t> d, std::vector<uint32_t> e)
      : r(static_cast<uint32_t>(d.size())), dims(d), ext(e), per(d.size()) {
    size_t n = 1, count = 1;
    for (uint32_t i = 0; i < r; ++i) {
      per[i] = (dims[i] + ext[i] - 1) / ext[i];
      n *= dims[i];
      count *= per[i];
    }
    dense.resize(n);
    for (size_t x = 0; x < n; ++x) dense[x] = static_cast<T>(x * 7 + 1);
    for (size_t num = 0; num < count; ++num) {
      auto c = std::make_unique<NChunk<T>>();
      std::vector<uint32_t> corner(r);
      size_t rest = num;
      for (int i = static_cast<int>(r) - 1; i >= 0; --i) {
        corner[i] = static_cast<uint32_t>(rest % per[i]) * ext[i];
        rest /= per[i];
      }
      EXPECT_EQ(c->init(r, corner.data(), ext.data()), 0);
      forEach(*c, [&](const std::vector<uint32_t>& p, bool inside, size_t x) {
        c->setVal(p.data(), inside ? dense[x] : kBeyond);
      });
      chunks.push_back(std::move(c));
    }
  }
  std::vector<uint32_t> corner0() const { return std::vector<uint32_t>(r, 0); }
  std::vector<uint32_t> ones() const { return std::vector<uint32_t>(r, 1); }

  // Every chunk-relative position of c, whether it is inside the array and
  // its dense index.
  template <typename F>
  void forEach(const NChunk<T>& c, F f) const {
    std::vector<uint32_t> p(r, 0);
    for (;;) {
      bool inside = true;
      size_t x = 0;
      for (uint32_t i = 0; i < r; ++i) {
        const uint32_t a = c.upperLeftPt()[i] + p[i];
        inside = inside && a < dims[i];
        x = x * dims[i] + a;
      }
      f(p, inside, x);
      int d = static_cast<int>(r) - 1;
      for (; d >= 0; --d) {
        if (++p[d] < ext[d]) break;
        p[d] = 0;
      }
      if (d < 0) return;
    }
  }
  // The dense index of selected element k of the hyperslab.
  size_t denseIndex(size_t k, const std::vector<uint32_t>& s, const std::vector<uint32_t>& e,
                    const std::vector<uint32_t>& t) const {
    std::vector<uint32_t> a(r);
    for (int i = static_cast<int>(r) - 1; i >= 0; --i) {
      a[i] = s[i] + static_cast<uint32_t>(k % e[i]) * t[i];
      k /= e[i];
    }
    size_t x = 0;
    for (uint32_t i = 0; i < r; ++i) x = x * dims[i] + a[i];
    return x;
  }
  // Whether c holds a selected coordinate in every dimension.
  bool touched(const NChunk<T>& c, const std::vector<uint32_t>& s, const std::vector<uint32_t>& e,
               const std::vector<uint32_t>& t) const {
    for (uint32_t i = 0; i < r; ++i) {
      bool any = false;
      for (uint32_t k = 0; k < e[i] && !any; ++k) {
        const uint32_t a = s[i] + k * t[i];
        any = a >= c.upperLeftPt()[i] && a < c.upperLeftPt()[i] + ext[i];
      }
      if (!any) return false;
    }
    return true;
  }
};

// Reads the hyperslab out of every chunk and writes a new one back in,
// checking both against the dense array.
template <typename T>
void checkHyperslab(Grid<T>& g, const std::vector<uint32_t>& s, const std::vector<uint32_t>& e,
                    const std::vector<uint32_t>& t) {
  size_t n = 1;
  for (uint32_t x : e) n *= x;
  const T sentinel = static_cast<T>(0xC3);
  std::vector<T> buf(n, sentinel);
  for (auto& c : g.chunks) ASSERT_EQ(c->clip(s.data(), e.data(), buf.data(), false, t.data()), 0);
  for (size_t k = 0; k < n; ++k)
    ASSERT_EQ(buf[k], g.dense[g.denseIndex(k, s, e, t)]) << "read, element " << k;

  for (size_t k = 0; k < n; ++k) {
    buf[k] = static_cast<T>(k * 13 + 5);
    g.dense[g.denseIndex(k, s, e, t)] = buf[k];
  }
  for (auto& c : g.chunks) {
    // Clean again; the buffer and its elements stay.
    const std::vector<uint32_t> corner(c->upperLeftPt(), c->upperLeftPt() + g.r);
    ASSERT_EQ(c->init(g.r, corner.data(), g.ext.data()), 0);
  }
  for (auto& c : g.chunks) ASSERT_EQ(c->clip(s.data(), e.data(), buf.data(), true, t.data()), 0);
  for (auto& c : g.chunks) {
    EXPECT_EQ(c->dirty(), g.touched(*c, s, e, t) ? 1 : 0);
    g.forEach(*c, [&](const std::vector<uint32_t>& p, bool inside, size_t x) {
      T v;
      c->getVal(p.data(), v);
      ASSERT_EQ(v, inside ? g.dense[x] : Grid<T>::kBeyond) << "write, dense index " << x;
    });
  }
}

template <typename T>
void clipAgainstDenseModel(uint32_t seed) {
  struct Shape {
    std::vector<uint32_t> dims, ext;
  };
  const Shape shapes[] = {
      {{37}, {10}},
      {{13, 17}, {4, 5}},
      {{12, 10}, {12, 5}},  // a chunk spanning whole rows: runs merge
      {{9, 7, 11}, {3, 4, 5}},
      {{5, 6, 4, 7}, {2, 3, 4, 3}},
      {{4, 3, 5, 3, 4}, {2, 2, 3, 2, 3}},
  };
  std::mt19937 rng(seed);
  for (const Shape& sh : shapes) {
    Grid<T> g(sh.dims, sh.ext);
    const uint32_t r = g.r;
    SCOPED_TRACE(testing::Message() << "rank " << r << " dims[0] " << sh.dims[0]);
    // The whole array, one element, a corner-to-corner diagonal of strides.
    checkHyperslab(g, g.corner0(), g.dims, g.ones());
    checkHyperslab(g, std::vector<uint32_t>(r, 1), std::vector<uint32_t>(r, 1), g.ones());
    std::vector<uint32_t> s(r), e(r), t(r);
    for (int round = 0; round < 40; ++round) {
      for (uint32_t i = 0; i < r; ++i) {
        s[i] = rng() % g.dims[i];
        // Strides up to beyond the extent, so whole chunks are skipped.
        t[i] = 1 + rng() % (round % 3 == 0 ? 1 : 2 * g.ext[i] + 1);
        const uint32_t most = (g.dims[i] - 1 - s[i]) / t[i] + 1;
        e[i] = 1 + rng() % most;
      }
      SCOPED_TRACE(testing::Message() << "round " << round);
      checkHyperslab(g, s, e, t);
    }
  }
}

TEST_F(ChunkClip, MatchesADenseArrayOverShapesCornersAndStrides) {
  clipAgainstDenseModel<int>(1);
  clipAgainstDenseModel<unsigned char>(2);
  clipAgainstDenseModel<unsigned short>(3);
  clipAgainstDenseModel<char>(4);
}

TEST_F(ChunkClip, PlanOfTheWorkedExamples) {
  NChunk<int> c;
  const uint32_t c10[] = {10}, d10[] = {10};
  ASSERT_EQ(c.init(1, c10, d10), 0);
  // Corner 4, edge 5, stride 3 selects 4, 7, 10, 13, 16: buffer 2..4 land at
  // chunk positions 0, 3 and 6.
  clipSpec sp;
  const uint32_t s1[] = {4}, e1[] = {5}, t1[] = {3};
  ASSERT_TRUE(c.initSpec(sp, s1, e1, t1));
  EXPECT_EQ(sp._last[0], 2u);
  EXPECT_EQ(sp._bufOff, 2u);
  EXPECT_EQ(sp._chunkOff, 0u);
  EXPECT_EQ(sp._chunkStep[0], 3u);
  int buf[10] = {100, 101, 102, 103, 104};
  ASSERT_EQ(c.clip(s1, e1, buf, true, t1), 0);
  EXPECT_EQ(c.locData()[0], 102);
  EXPECT_EQ(c.locData()[3], 103);
  EXPECT_EQ(c.locData()[6], 104);
  EXPECT_EQ(c.locData()[1], 0);
  EXPECT_EQ(c.dirty(), 1);
  // Corner 12, edge 10, stride 1: positions 2 to 9, buffer 0 to 7.
  const uint32_t s2[] = {12}, e2[] = {10}, t2[] = {1};
  ASSERT_TRUE(c.initSpec(sp, s2, e2, t2));
  EXPECT_EQ(sp._last[0], 7u);
  EXPECT_EQ(sp._bufOff, 0u);
  EXPECT_EQ(sp._chunkOff, 2u);
  // Rank 2: chunk 4 x 5 at (4, 5), hyperslab corner (2, 3), edges (4, 4):
  // buffer 10, 11, 14, 15 map to chunk elements 0, 1, 5, 6.
  NChunk<int> q;
  const uint32_t cp[] = {4, 5}, cd[] = {4, 5};
  ASSERT_EQ(q.init(2, cp, cd), 0);
  const uint32_t s3[] = {2, 3}, e3[] = {4, 4}, t3[] = {1, 1};
  int b16[16];
  for (int i = 0; i < 16; ++i) b16[i] = 100 + i;
  ASSERT_EQ(q.clip(s3, e3, b16, true, t3), 0);
  EXPECT_EQ(q.locData()[0], 110);
  EXPECT_EQ(q.locData()[1], 111);
  EXPECT_EQ(q.locData()[5], 114);
  EXPECT_EQ(q.locData()[6], 115);
  EXPECT_EQ(q.locData()[2], 0);
  // Reading leaves the dirty flag alone.
  NChunk<int> fresh;
  ASSERT_EQ(fresh.init(2, cp, cd), 0);
  ASSERT_EQ(fresh.clip(s3, e3, b16, false, t3), 0);
  EXPECT_EQ(fresh.dirty(), 0);
}

TEST_F(ChunkClip, RefusesZeroEdgesOrStridesAndHyperslabsBeyond32Bits) {
  NChunk<int> c;
  const uint32_t cp[] = {0, 0}, cd[] = {4, 4};
  ASSERT_EQ(c.init(2, cp, cd), 0);
  int buf[16] = {};
  const uint32_t s[] = {0, 0}, ones[] = {1, 1}, zeroEdge[] = {1, 0}, zeroStride[] = {0, 1};
  EXPECT_EQ(c.clip(s, zeroEdge, buf, true, ones), adtBAD_HS_ARGS);
  EXPECT_EQ(c.clip(s, ones, buf, true, zeroStride), adtBAD_HS_ARGS);
  // A last coordinate of 2^32 + 1 would wrap to 1, inside the chunk.
  const uint32_t far[] = {0, 1}, edge[] = {1, 3}, stride[] = {1, 0x80000000u};
  EXPECT_EQ(c.clip(far, edge, buf, true, stride), adtOUT_OF_BOUNDS);
  // 2^16 x 2^16 selected elements do not fit a 32-bit buffer index.
  const uint32_t wide[] = {1u << 16, 1u << 16};
  EXPECT_EQ(c.clip(s, wide, buf, false, ones), adtOUT_OF_BOUNDS);
  EXPECT_EQ(c.dirty(), 0);
  NChunk<int> shapeless;
  EXPECT_EQ(shapeless.clip(s, ones, buf, false, ones), adtINVALID_CALL);
}

TEST_F(ChunkClip, PointAccessFillAndEquality) {
  NChunk<unsigned short> a, b;
  const uint32_t c1[] = {0, 0, 0}, c2[] = {9, 9, 9}, d[] = {2, 3, 4};
  ASSERT_EQ(a.init(3, c1, d), 0);
  ASSERT_EQ(b.init(3, c2, d), 0);
  a.fill(0xBEEF);
  EXPECT_EQ(a.dirty(), 0);  // fill is not a change
  b.fill(0xBEEF);
  EXPECT_TRUE(a.equal(b));  // corners play no part
  const uint32_t p[] = {1, 2, 3};
  b.setVal(p, 7);
  EXPECT_EQ(b.dirty(), 1);
  EXPECT_EQ(b.locData()[1 * 12 + 2 * 4 + 3], 7);
  unsigned short v = 0;
  b.getVal(p, v);
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(a.equal(b));
  NChunk<unsigned short> other;
  const uint32_t d2[] = {2, 4, 3};
  ASSERT_EQ(other.init(3, c1, d2), 0);
  other.fill(0xBEEF);
  EXPECT_FALSE(a.equal(other));  // same count, other sizes
}

TEST_F(ChunkClip, AverageSumsOnlyTheElementsInsideTheArray) {
  NChunk<int> c;
  const uint32_t cp[] = {0, 0}, cd[] = {2, 4};
  ASSERT_EQ(c.init(2, cp, cd), 0);
  for (int i = 0; i < 8; ++i) c.locData()[i] = 1 << i;
  double sum = -1;
  uint32_t count = 0;
  const uint32_t array[] = {2, 3};
  ASSERT_EQ(c.average(sum, count, array), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(sum, 1 + 2 + 4 + 16 + 32 + 64);  // indices 0, 1, 2, 4, 5, 6
  const uint32_t large[] = {10, 10};
  ASSERT_EQ(c.average(sum, count, large), 0);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(sum, 255);
  // Elements are widened by their type: char sign-extends, unsigned char not.
  NChunk<char> s;
  NChunk<unsigned char> u;
  const uint32_t c1[] = {0}, d1[] = {2}, a1[] = {2};
  ASSERT_EQ(s.init(1, c1, d1), 0);
  ASSERT_EQ(u.init(1, c1, d1), 0);
  s.fill(static_cast<char>(-1));
  u.fill(255);
  ASSERT_EQ(s.average(sum, count, a1), 0);
  EXPECT_EQ(sum, -2);
  ASSERT_EQ(u.average(sum, count, a1), 0);
  EXPECT_EQ(sum, 510);
  // A chunk wholly beyond the array counts nothing.
  NChunk<int> beyond;
  const uint32_t bp[] = {4, 0};
  ASSERT_EQ(beyond.init(2, bp, cd), 0);
  ASSERT_EQ(beyond.average(sum, count, array), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sum, 0);
}

template <typename T>
T merged(T acc, T next, int count, int weight) {
  NChunk<T> a, n;
  const uint32_t cp[] = {0}, d[] = {1};
  EXPECT_EQ(a.init(1, cp, d), 0);
  EXPECT_EQ(n.init(1, cp, d), 0);
  a.fill(acc);
  n.fill(next);
  EXPECT_EQ(n.aggr_avg(Int4Adt(count), a, Int4Adt(weight)), 0);
  EXPECT_EQ(a.dirty(), 1);
  return a.locData()[0];
}

TEST_F(ChunkClip, RunningAverageMergesWithWeights) {
  EXPECT_EQ(merged<int>(99, 5, 0, 1), 5);  // the first chunk is copied
  EXPECT_EQ(merged<int>(10, 1, 2, 1), 7);
  EXPECT_EQ(merged<int>(-10, -1, 2, 1), -7);
  EXPECT_EQ(merged<unsigned char>(200, 100, 1, 1), 150);
  EXPECT_EQ(merged<char>(-100, -50, 1, 1), -75);
  EXPECT_EQ(merged<unsigned short>(60000, 10000, 1, 1), 35000);
  // Products and their sum are taken in 64 bits: (2^30 * 3 + 2^30) / 4, not
  // the 0 that 32 bits give.
  EXPECT_EQ(merged<int>(1 << 30, 1 << 30, 3, 1), 1 << 30);
  // A count and weight whose 32-bit sum would wrap.
  EXPECT_EQ(merged<int>(1, 0, INT32_MAX, INT32_MAX), 0);
  EXPECT_EQ(merged<int>(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), INT32_MAX);
  EXPECT_EQ(merged<int>(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT32_MIN);
  // Truncation toward zero on both sides of the exact-double bound (count +
  // weight 2^21 for ints): MAX - 1 / (2^21 - 1) and MAX - 1 / 2^21.
  EXPECT_EQ(merged<int>(INT32_MAX, INT32_MAX - 1, (1 << 21) - 2, 1), INT32_MAX - 1);
  EXPECT_EQ(merged<int>(INT32_MAX, INT32_MAX - 1, (1 << 21) - 1, 1), INT32_MAX - 1);
  EXPECT_EQ(merged<int>(INT32_MIN, INT32_MIN + 1, (1 << 21) - 2, 1), INT32_MIN + 1);
  EXPECT_EQ(merged<int>(INT32_MIN, INT32_MAX, 1 << 22, 1 << 22), 0);  // -1 / 2
  EXPECT_EQ(merged<int>(-7, -8, 1, 1), -7);                           // -15 / 2
  EXPECT_EQ(merged<unsigned short>(65535, 65534, (1 << 20) - 2, 1), 65534);
  // A negative weight goes the 64-bit way: (10 * 3 - 4 * 1) / 2.
  EXPECT_EQ(merged<int>(10, 4, 3, -1), 13);
}

TEST_F(ChunkClip, RunningAverageRefusesOtherShapesAndEmptyWeights) {
  NChunk<int> a, n, flat;
  const uint32_t cp[] = {0, 0}, d[] = {2, 2}, d2[] = {2, 3}, d1[] = {4};
  ASSERT_EQ(a.init(2, cp, d), 0);
  ASSERT_EQ(n.init(2, cp, d2), 0);
  ASSERT_EQ(flat.init(1, cp, d1), 0);
  a.fill(3);
  n.fill(9);
  EXPECT_EQ(n.aggr_avg(Int4Adt(1), a, Int4Adt(1)), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(flat.aggr_avg(Int4Adt(1), a, Int4Adt(1)), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(a.locData()[0], 3);
  EXPECT_EQ(a.dirty(), 0);
  NChunk<int> same;
  ASSERT_EQ(same.init(2, cp, d), 0);
  EXPECT_EQ(same.aggr_avg(Int4Adt(1), a, Int4Adt(-1)), adtINVALID_CALL);
  EXPECT_EQ(same.aggr_avg(Int4Adt(2), a, Int4Adt(-5)), adtINVALID_CALL);
  EXPECT_EQ(a.locData()[3], 3);
  EXPECT_EQ(a.dirty(), 0);
}

TEST_F(ChunkClip, ExpandGrowsTheFirstDimensionKeepingElements) {
  NChunk<int> c;
  const uint32_t cp[] = {0, 0}, d[] = {3, 4};
  ASSERT_EQ(c.init(2, cp, d), 0);
  for (int i = 0; i < 12; ++i) c.locData()[i] = i + 1;
  const uint32_t corner[] = {5, 0}, edge[] = {2, 4}, stride[] = {2, 1};
  ASSERT_EQ(c.expand(corner, edge, stride), 0);
  EXPECT_EQ(c.dimenSz()[0], 9u);
  EXPECT_EQ(c.dimenSz()[1], 4u);
  EXPECT_EQ(c.allocLen(), 36u);
  EXPECT_EQ(c.dirty(), 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(c.locData()[i], i + 1);
  for (int i = 12; i < 36; ++i) EXPECT_EQ(c.locData()[i], 0);
  // A hyperslab inside the chunk changes nothing.
  const uint32_t inside[] = {0, 0}, e1[] = {3, 4}, ones[] = {1, 1};
  ASSERT_EQ(c.expand(inside, e1, ones), 0);
  EXPECT_EQ(c.dimenSz()[0], 9u);
  // Growth past 32-bit sizes is refused before allocating.
  const uint32_t huge[] = {0xFFFFFFF0u, 1};
  EXPECT_EQ(c.expand(huge, e1, ones), adtOUT_OF_BOUNDS);
  const uint32_t most[] = {1u << 29, 1};
  EXPECT_EQ(c.expand(most, e1, ones), adtOUT_OF_BOUNDS);  // 2^31 x 4 ints
  EXPECT_EQ(c.dimenSz()[0], 9u);
  EXPECT_EQ(c.locData()[11], 12);
}

}  // namespace
