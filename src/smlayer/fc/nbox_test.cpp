// Tests of the n-dimensional boxes: measures, set operations, order, the
// Hilbert ordering, the stored form and the text forms.
#include "nbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "w_endian.h"

namespace {

// Builds small boxes from plain integers, runs one operation on them and compares the result with
// a value worked out by hand. Boxes are passed as low x, low y, high x, high y, the same order as
// the coordinate array, so bound(2) is the high x. A failed comparison streams the box through the
// printing operator, which is itself tested further down. The tests share no fixture, but the text
// conversion writes to a static buffer and the drawing test seeds the process-wide random
// generator. The death tests run the failing call in a child process, because an assertion failure
// would end the whole run.
nbox_t box2(int lx, int ly, int hx, int hy) {
  int c[4] = {lx, ly, hx, hy};
  return nbox_t(2, c);
}

std::string printed(const nbox_t& b) {
  std::ostringstream o;
  o << b;
  return o.str();
}

TEST(NBox, AreaOfPointsLinesBoxesInvertedAndNullified) {
  struct Case {
    nbox_t b;
    double area;
  };
  nbox_t nullified(2);
  // The inverted box has sides -2 and -2, whose plain product would be +4, so a negative side has
  // to be caught before multiplying. The line has sides 0 and 4 and area 0, which does not make it
  // empty: empty() needs an area below 0.
  const Case cases[] = {
      {box2(1, 1, 1, 1), 1.0},  {box2(1, 1, 1, 5), 0.0}, {box2(0, 0, 2, 3), 6.0},
      {box2(3, 3, 1, 1), -1.0}, {nullified, 1.0},        {nbox_t::Null, -1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.b.area(), c.area) << c.b;
  EXPECT_FALSE(nullified.empty());
  EXPECT_TRUE(box2(3, 3, 1, 1).empty());
  EXPECT_TRUE(nbox_t::Null.empty());
  EXPECT_EQ(nullified.margin(), 2);
}

TEST(NBox, WideBoxesMeasureWithoutOverflow) {
  // Sides of 4e9 do not fit 32 bits; such a box is neither empty nor negative.
  const nbox_t wide = box2(-2000000000, -2000000000, 2000000000, 2000000000);
  EXPECT_FALSE(wide.empty());
  EXPECT_EQ(wide.side(0), 4000000000);
  // The area of 4e9 * 4e9 exceeds even a signed 64-bit integer (about 9.2e18), which is why area()
  // returns a double while side() and margin() stay integers.
  EXPECT_DOUBLE_EQ(wide.area(), 1.6e19);
  EXPECT_EQ(wide.margin(), 8000000000);
  EXPECT_EQ(wide.center(0), 0);

  const nbox_t far = box2(2000000000, 2000000000, 2000000000, 2000000000);
  const nbox_t near = box2(-2000000000, -2000000000, -2000000000, -2000000000);
  // The centres are 4e9 apart in each dimension, so the squared distance is 1.6e19 twice.
  EXPECT_DOUBLE_EQ(far * near, 2 * 4e9 * 4e9);
  // The nullified bounds add up to -1; halving that toward zero gives 0, where rounding down would
  // give -1.
  EXPECT_EQ(nbox_t(2).center(0), 0);
}

TEST(NBox, OverlapContainmentAndEquality) {
  // These two boxes share just the corner point (5,5). The next two pairs are apart in one
  // dimension alone, first x and then y, so a gap in either must be enough to deny overlap.
  EXPECT_TRUE(box2(0, 0, 5, 5) || box2(5, 5, 9, 9));
  EXPECT_FALSE(box2(0, 0, 5, 5) || box2(6, 0, 9, 5));
  EXPECT_FALSE(box2(0, 0, 5, 5) || box2(0, -3, 5, -1));

  const nbox_t big = box2(0, 0, 9, 9), small = box2(2, 2, 3, 3);
  EXPECT_TRUE(big / small);
  EXPECT_FALSE(small / big);
  EXPECT_TRUE(big / big);
  EXPECT_TRUE(big == box2(0, 0, 9, 9));
  EXPECT_FALSE(big == small);
  int c1[2] = {0, 9};
  EXPECT_FALSE(nbox_t(1, c1) == big);
  EXPECT_FALSE(big / nbox_t(1, c1));
}

TEST(NBox, IntersectionAndBoundingBox) {
  EXPECT_EQ(box2(0, 0, 5, 5) ^ box2(3, 3, 9, 9), box2(3, 3, 5, 5));
  // Intersection takes the larger low and the smaller high without checking that they still fit:
  // lows of 3 meet highs of 1. The inverted result is how callers learn that the boxes are
  // disjoint, through empty().
  const nbox_t disjoint = box2(0, 0, 1, 1) ^ box2(3, 3, 4, 4);
  EXPECT_EQ(disjoint, box2(3, 3, 1, 1));
  EXPECT_TRUE(disjoint.empty());

  // The nullified box is the neutral start: any low is at most max_int4 and any high at least
  // min_int4, so the first += yields exactly its operand.
  nbox_t acc(2);
  acc += box2(2, 3, 4, 5);
  EXPECT_EQ(acc, box2(2, 3, 4, 5));
  acc += box2(-1, 4, 3, 8);
  EXPECT_EQ(acc, box2(-1, 3, 4, 8));
  EXPECT_EQ(box2(0, 0, 1, 1) + box2(5, -5, 6, -4), box2(0, -5, 6, 1));
}

TEST(NBox, DistanceOfCentresAndOrderOfLowCorners) {
  EXPECT_DOUBLE_EQ(box2(0, 0, 2, 2) * box2(4, 0, 6, 2), 16.0);
  // The centres are (0.5,0.5) and (1,1), giving 0.25 + 0.25. Halves must survive here, although
  // center() returns whole numbers.
  EXPECT_DOUBLE_EQ(box2(0, 0, 1, 1) * box2(0, 0, 2, 2), 0.5);
  EXPECT_TRUE(box2(1, 5, 2, 6) < box2(2, 0, 3, 1));
  EXPECT_FALSE(box2(1, 5, 2, 6) > box2(2, 0, 3, 1));
  EXPECT_TRUE(box2(1, 5, 2, 6) > box2(1, 4, 9, 9));
  // The two boxes differ in their high corners alone, which the order ignores. Neither < nor >
  // holds, yet the boxes are not equal, so a tie in this order must not be read as ==.
  const nbox_t a = box2(1, 1, 2, 2), b = box2(1, 1, 7, 7);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
}

TEST(NBox, CanonizeNullifyAndSquared) {
  nbox_t b = box2(5, 1, 2, 4);
  b.canonize();
  EXPECT_EQ(b, box2(2, 1, 5, 4));
  b.nullify();
  EXPECT_EQ(b.bound(0), nbox_t::max_int4);
  EXPECT_EQ(b.bound(3), nbox_t::min_int4);

  // The sides are 2 and 10; half the difference, 4, goes to both ends of x, giving -4 and 6.
  nbox_t tall = box2(0, 0, 2, 10);
  tall.squared();
  EXPECT_EQ(tall, box2(-4, 0, 6, 10));
  nbox_t wide = box2(0, 0, 9, 2);  // difference 7: widened by 3 each side
  wide.squared();
  EXPECT_EQ(wide, box2(0, -3, 9, 5));
  // The sides are 1 and 100, so the high x would move 49 past max_int4. It has to stop at the
  // limit instead of wrapping to a negative value.
  nbox_t edge = box2(nbox_t::max_int4 - 1, 0, nbox_t::max_int4, 100);
  edge.squared();
  EXPECT_EQ(edge.bound(2), nbox_t::max_int4);
}

TEST(NBox, HilbertValueAndComparison) {
  const nbox_t universe = box2(0, 0, 15, 15);
  // The universe has sides of 15, which allow 3 levels (2^3 <= 15 < 2^4). The first cell then gets
  // 0 - (4^3 - 1) / 3 = -21, the same as with level 3 given explicitly.
  EXPECT_EQ(box2(0, 0, 1, 1).hvalue(universe, 0), -21);
  EXPECT_EQ(box2(0, 0, 1, 1).hvalue(universe, 3), -21);
  EXPECT_LT(box2(0, 0, 1, 1).hcmp(box2(14, 0, 15, 1), universe, 0), 0);
  EXPECT_GT(box2(14, 0, 15, 1).hcmp(box2(0, 0, 1, 1), universe, 0), 0);
  EXPECT_EQ(box2(4, 4, 4, 4).hcmp(box2(4, 4, 4, 4), universe, 0), 0);

  // Walking the 4x4 cells of [0,15]x[0,15] in curve order gives 16 distinct,
  // consecutive values from -5 (the curve's first cell is 0, minus (4^2-1)/3)
  // and hcmp agrees with their order.
  const nbox_t grid = box2(0, 0, 15, 15);
  int seen[16] = {};
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const nbox_t cell = box2(4 * x, 4 * y, 4 * x + 3, 4 * y + 3);
      const int v = cell.hvalue(grid, 2);
      // These bounds must be assertions that leave the test, since v + 5 is used as an index into
      // the 16 counters just below.
      ASSERT_GE(v, -5);
      ASSERT_LE(v, 10);
      ++seen[v + 5];
      for (int x2 = 0; x2 < 4; ++x2) {
        for (int y2 = 0; y2 < 4; ++y2) {
          const nbox_t other = box2(4 * x2, 4 * y2, 4 * x2 + 3, 4 * y2 + 3);
          const int w = other.hvalue(grid, 2);
          const int cmp = cell.hcmp(other, grid, 2);
          // Just the sign of hcmp is specified, so it is compared with the order of the two values
          // and not with their difference.
          EXPECT_EQ(cmp < 0, v < w);
          EXPECT_EQ(cmp == 0, v == w);
        }
      }
    }
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(seen[k], 1) << k;
  // Curve neighbours are grid neighbours: the first cell is the origin.
  EXPECT_EQ(box2(0, 0, 3, 3).hvalue(grid, 2), -5);
}

TEST(NBox, HilbertLevelsComeFromTheSmallerSide) {
  // A universe with a side below 2 has no levels: every value is 0.
  EXPECT_EQ(box2(5, 5, 5, 5).hvalue(box2(0, 0, 100, 1), 0), 0);
  // Very wide universes are capped at 14 levels and still fit 32 bits.
  const nbox_t huge = box2(nbox_t::min_int4, nbox_t::min_int4, nbox_t::max_int4, nbox_t::max_int4);
  const int32_t first =
      box2(nbox_t::min_int4, nbox_t::min_int4, nbox_t::min_int4, nbox_t::min_int4).hvalue(huge, 0);
  // Here 4^14 = 2^28, and 268435455 / 3 is exactly 89478485, so the place of the minus sign does
  // not affect the division.
  EXPECT_EQ(first, -((1 << 28) - 1) / 3);
}

TEST(NBox, StoredFormIsBigEndianCoordinates) {
  const nbox_t b = box2(1, -2, 0x01020304, 4);
  ASSERT_EQ(b.klen(), 16);
  const char* k = b.kval();
  EXPECT_EQ(static_cast<int32_t>(w_be::load32(k + 4)), -2);
  // Offset 8 holds the high x. Four different byte values expose any swap, whatever the byte order
  // of the host.
  EXPECT_EQ(std::memcmp(k + 8, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(nbox_t(k, b.klen()), b);
  nbox_t c(4);
  // Starting from four dimensions shows that bytes2box replaces the dimension too: 16 / 8 = 2.
  c.bytes2box(k, 16);
  EXPECT_EQ(c, b);
  EXPECT_EQ(c.dimension(), 2);

  // A length beyond four dimensions would overrun the coordinates.
  char big[64] = {};
  EXPECT_TRUE(nbox_t(big, 40).is_Null());
  EXPECT_TRUE(nbox_t(big, -8).is_Null());
  EXPECT_EQ(nbox_t(big, 32).dimension(), 4);
}

TEST(NBox, ShortTextForm) {
  nbox_t b(2);
  b.put("2.0.0.10.20");
  EXPECT_EQ(b, box2(0, 0, 10, 20));
  EXPECT_STREQ(static_cast<char*>(b), "2.0.0.10.20");
  EXPECT_EQ(nbox_t("2.-5.3.7.-1"), box2(-5, 3, 7, -1));
  const nbox_t extreme =
      box2(nbox_t::min_int4, nbox_t::min_int4, nbox_t::min_int4, nbox_t::min_int4);
  // This is the longest text a two-dimensional box can have: 49 characters and the terminator,
  // which the static buffer must hold.
  EXPECT_STREQ(static_cast<char*>(extreme), "2.-2147483648.-2147483648.-2147483648.-2147483648");
  EXPECT_EQ(nbox_t(static_cast<char*>(extreme)), extreme);
  const nbox_t from_null(static_cast<const char*>(nullptr));
  EXPECT_EQ(from_null, nbox_t(4));
}

TEST(NBoxDeathTest, ShortTextFormOtherThanFiveNumbersInTwoDimensions) {
  nbox_t b(2);
  // The list covers a wrong dimension, a missing number, an extra one, a non-number and a value
  // beyond 32 bits. Each put runs in a child process, so b stays unchanged here.
  for (const char* bad :
       {"3.0.0.10.20", "2.0.0.10", "2.0.0.10.20.5", "2.0.x.10.20", "2.0.0.10.99999999999", ""}) {
    EXPECT_DEATH(b.put(bad), "assertion failed") << bad;
  }
}

TEST(NBoxDeathTest, MixedDimensionsAreAssertionFailures) {
  int c[2] = {0, 1};
  const nbox_t one(1, c);
  const nbox_t two = box2(0, 0, 1, 1);
  EXPECT_DEATH((void)(one ^ two), "assertion failed");
  EXPECT_DEATH((void)(one + two), "assertion failed");
  EXPECT_DEATH((void)(one || two), "assertion failed");
  EXPECT_DEATH((void)(one < two), "assertion failed");
  EXPECT_DEATH((void)(one * two), "assertion failed");
}

TEST(NBox, StreamAndLevelPrintForms) {
  EXPECT_EQ(printed(box2(1, 2, 3, 4)), "[<1,2>,<3,4>] \n");
  EXPECT_EQ(printed(nbox_t::Null), "[] \n");
  std::ostringstream o;
  // Level 3 is indented by two tabs and level 5 by none, so the indentation shrinks as the level
  // rises.
  box2(1, 2, 3, 4).print(o, 3);
  EXPECT_EQ(o.str(), "\t\t---------- :\n\t\t1,2\n\t\t3,4\n");
  std::ostringstream n;
  nbox_t::Null.print(n, 5);
  EXPECT_EQ(n.str(), "---------- :\n<NULL>\n");
}

TEST(NBox, DrawWritesAPlotFigure) {
  const nbox_t universe = box2(0, 0, 100, 50);
  std::ostringstream o;
  // The first corner is x = 5 * 10 + 32 = 82 and y = 5 * 10 - 64 = -14. It is written again as the
  // fifth point to close the outline.
  box2(10, 10, 20, 30).draw(1, o, universe);
  // s = 500 / 100 = 5, no offset at level 1.
  EXPECT_EQ(o.str(),
            "VECTOR\n82.00 -14.00\n132.00 -14.00\n132.00 86.00\n82.00 86.00\n82.00 -14.00\n"
            "*\n5 0\n0\n");

  std::ostringstream empty;
  box2(5, 5, 1, 1).draw(1, empty, universe);
  EXPECT_EQ(empty.str(), "");

  std::srand(0);
  // The expected enlargement at level 3 is 10 plus a random part of up to 5. It moves the low
  // corner of the zero box from (32,-64) down and left by e, and draw has to arrive at the same
  // random number.
  const double e = 5.0 * 2 + 5.0 * (std::rand() / 2147483647.0);
  std::ostringstream lvl3;
  box2(0, 0, 0, 0).draw(3, lvl3, universe);
  char want[64];
  std::snprintf(want, sizeof want, "VECTOR\n%3.2f %3.2f\n", 32 - e, -64 - e);
  EXPECT_EQ(lvl3.str().substr(0, std::strlen(want)), want);
  EXPECT_NE(lvl3.str().find("*\n4 0\n0\n"), std::string::npos);
  std::ostringstream lvl9;
  box2(0, 0, 0, 0).draw(9, lvl9, universe);
  EXPECT_NE(lvl9.str().find("*\n3 0\n0\n"), std::string::npos);
}

}  // namespace
