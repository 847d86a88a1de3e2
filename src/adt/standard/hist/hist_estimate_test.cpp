// HIST estimates: the expanded list of the ranges, the single-value,
// interval and equi-join estimates on small fixtures, ESTIMATE and
// SHOWSTRING through dispatch, and a text longer than any fixed buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hist_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
using Estimate = HistTest;

std::vector<std::pair<int, unsigned>> standin(const HistAdt& h) {
  std::vector<HistFrequency> list;
  EXPECT_EQ(h.produceStandin(list), 0);
  std::vector<std::pair<int, unsigned>> out;
  for (const HistFrequency& f : list) out.emplace_back(f.value, f.frequency);
  return out;
}
uint32_t number(const HistAdt& h, int v) {
  uint32_t c = 99;
  EXPECT_EQ(h.estimatedNumber(v, c), 0);
  return c;
}
uint32_t range(const HistAdt& h, int low, int high) {
  uint32_t c = 99;
  EXPECT_EQ(h.estimatedRange(high, low, c), 0);
  return c;
}

TEST_F(Estimate, ExpandedLists) {
  using L = std::vector<std::pair<int, unsigned>>;
  struct Case {
    std::vector<HistEntry> ranges;
    int32_t highest;
    L want;
  };
  const Case cases[] = {
      {{}, 0, {}},
      // A last range with one distinct value is (value, 1), whatever its total.
      {{{7, 1, 500}}, 7, {{7, 1}}},
      {{{1, 1, 30}, {5, 1, 70}}, 5, {{1, 30}, {5, 1}}},
      {{{0, 4, 100}}, 30, {{0, 25}, {10, 25}, {20, 25}, {30, 25}}},
      {{{0, 4, 100}, {40, 1, 9}}, 40, {{0, 25}, {10, 25}, {20, 25}, {30, 25}, {40, 1}}},
      // A range narrower than its distinct count repeats values.
      {{{0, 3, 9}, {1, 1, 1}}, 1, {{0, 3}, {0, 3}, {0, 3}, {1, 1}}},
      // A range of no distinct values that is not the last adds nothing.
      {{{0, 0, 9}, {5, 1, 1}}, 5, {{5, 1}}},
      // Differences wrap in 32 bits and are divided unsigned.
      {{{-2147483647 - 1, 2, 4}, {2147483647, 1, 1}},
       2147483647,
       {{-2147483647 - 1, 2}, {-1, 2}, {2147483647, 1}}},
  };
  for (const Case& c : cases) {
    HistAdt h;
    h.setRanges(c.ranges, c.highest, 100);
    EXPECT_EQ(standin(h), c.want);
  }
  // More pairs than a histogram built here can have: refused.
  HistAdt big;
  big.setRanges({{0, 2001, 5}, {10, 1, 1}}, 10, 1);
  std::vector<HistFrequency> list;
  EXPECT_EQ(big.produceStandin(list), adtFAILURE);
  big.setRanges({{0, 4294967295u, 5}}, 10, 1);
  EXPECT_EQ(big.produceStandin(list), adtFAILURE);
  uint32_t c = 0;
  EXPECT_EQ(big.estimatedNumber(0, c), adtFAILURE);
}

TEST_F(Estimate, ValueAndInterval) {
  HistAdt empty;
  EXPECT_EQ(number(empty, 0), 0u);
  EXPECT_EQ(range(empty, -5, 5), 0u);
  HistAdt samplesOnly;
  for (int v : {1, 2, 3}) ASSERT_EQ(samplesOnly.addSample(&v), 0);
  EXPECT_EQ(range(samplesOnly, 0, 5), 0u);

  HistAdt one;
  one.setRanges({{8, 1, 250}}, 8, 250);
  EXPECT_EQ(number(one, 8), 1u);
  EXPECT_EQ(range(one, 8, 8), 1u);

  HistAdt two;
  two.setRanges({{1, 1, 30}, {5, 1, 70}}, 5, 100);
  EXPECT_EQ(number(two, 1), 30u);
  EXPECT_EQ(number(two, 5), 1u);
  EXPECT_EQ(number(two, 3), 0u);
  EXPECT_EQ(number(two, 0), 0u);
  EXPECT_EQ(number(two, 6), 0u);
  EXPECT_EQ(range(two, 1, 5), 31u);
  EXPECT_EQ(range(two, 5, 1), 0u);  // low above high
  EXPECT_EQ(range(two, 2, 4), 0u);

  HistAdt spread;
  spread.setRanges({{0, 4, 100}}, 30, 100);
  EXPECT_EQ(range(spread, 5, 25), 50u);
  EXPECT_EQ(number(spread, 10), 25u);
  EXPECT_EQ(number(spread, 5), 0u);  // only the spread points carry a frequency
  EXPECT_EQ(number(spread, 30), 25u);
  EXPECT_EQ(range(spread, -2147483647 - 1, 2147483647), 100u);
  EXPECT_EQ(range(spread, 31, 1000), 0u);
}

TEST_F(Estimate, EquiJoin) {
  HistAdt a, b;
  a.setRanges({{1, 1, 30}, {5, 1, 70}}, 5, 100);          // (1, 30), (5, 1)
  b.setRanges({{1, 1, 2}, {5, 1, 3}, {9, 1, 4}}, 9, 50);  // (1, 2), (5, 3), (9, 1)
  double sel = 0, size = 0;
  ASSERT_EQ(a.estimatedJoinSelectivity(b, sel, size), 0);
  EXPECT_EQ(size, 63.0);
  EXPECT_DOUBLE_EQ(sel, 0.0126);
  HistAdt empty;
  ASSERT_EQ(a.estimatedJoinSelectivity(empty, sel, size), 0);
  EXPECT_EQ(size, 0.0);
  EXPECT_TRUE(std::isnan(sel) || std::isinf(sel) || sel == 0.0);
  // Repeated values of A all meet the same pair of B.
  HistAdt rep;
  rep.setRanges({{1, 2, 10}, {2, 1, 1}}, 2, 11);  // (1, 5), (1, 5), (2, 1)
  ASSERT_EQ(rep.estimatedJoinSelectivity(b, sel, size), 0);
  EXPECT_EQ(size, 20.0);
}

TEST_F(Estimate, EstimateAndShowStringThroughDispatch) {
  HistAdt h;
  h.setRanges({{1, 1, 30}, {5, 1, 70}}, 5, 100);
  Int4Adt low(1), high(5), result(0);
  ASSERT_EQ(call(T::_hist_between, h, {&low, &high}, &result), 0);
  EXPECT_EQ(result.getIntVal(), 31);
  // A count of 2^31 or more comes back negative.
  HistAdt big;
  big.setRanges({{0, 1, 3000000000u}, {10, 1, 1}}, 10, 3000000001u);
  Int4Adt zero(0);
  ASSERT_EQ(call(T::_hist_between, big, {&zero, &zero}, &result), 0);
  EXPECT_EQ(result.getIntVal(), static_cast<int32_t>(3000000000u));
  EXPECT_EQ(call(T::_hist_between, h, {&low, &h}, &result), adtFAILURE);

  StringAdt s("old");
  HistAdt empty;
  ASSERT_EQ(call(T::_hist_showString, empty, {}, &s), 0);
  EXPECT_STREQ(s.str(), "0;0;<>;0;<>;0");
  HistAdt ex;
  ex.setRanges({{1, 3, 40}, {20, 5, 60}}, 50, 100);
  ASSERT_EQ(call(T::_hist_showString, ex, {}, &s), 0);
  EXPECT_STREQ(s.str(), "2;50;<<1 3 40><20 5 60>>;0;<>;100");
  EXPECT_EQ(call(T::_hist_showString, ex, {}, &result), adtFAILURE);
  // GETINTERNALSIZE: HIST has no size of its own.
  RealAdt r;
  EXPECT_EQ(call(T::_internal_size, ex, {}, &r), adtNOT_IMPLEMENTED);
}

TEST_F(Estimate, ShowStringOf200WideRangesIsWhole) {
  std::vector<HistEntry> ranges;
  for (int j = 0; j < 200; ++j)
    ranges.push_back({-2000000000 + j * 10000000, 2000000000u + j, 3000000000u + j});
  HistAdt h;
  h.setRanges(ranges, 2147483647, 4000000000u);
  StringAdt s("");
  ASSERT_EQ(h.showString(&s), 0);
  const std::string shown = s.str();
  EXPECT_GT(shown.size(), 4096u);
  EXPECT_EQ(shown, text(h));
  HistAdt back;
  ASSERT_EQ(readText(back, shown), 0);
  EXPECT_EQ(text(back), shown);
}

}  // namespace
