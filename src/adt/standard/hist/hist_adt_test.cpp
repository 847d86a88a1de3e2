// HIST: the reservoir, choosing and merging samples with scripted draws, the
// ranges (one per distinct value up to 200, MaxDiff beyond), the HISTOGRAM
// aggregate through dispatch, and the stored and text forms, hostile stored
// forms included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "hist_fixture.h"
#include "w_endian.h"

namespace {

using T = AdtInfo;
using Hist = HistTest;

std::vector<int> iota(int n, int from = 0) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST_F(Hist, EmptyValueForms) {
  HistAdt h;
  EXPECT_EQ(h.instanceSize(), sizeof(baseAdt));  // nothing added for the fields
  EXPECT_EQ(stored(h), std::string(16, '\0'));
  EXPECT_EQ(text(h), "0;0;<>;0;<>;0");
  EXPECT_EQ(text(h, &AsciiStream::tarv_loadfiles), "<0;0;<>;0;<>;0>");
  EXPECT_EQ(h.nrValidRanges(), 0u);
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(h.memToPGStr(buf, 11, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(buf[0], 'x');
  ASSERT_EQ(h.memToTVStr(buf, 12, nullptr, false), 0);
  EXPECT_STREQ(buf, "A Histogram");
  // In no relation to anything, itself included.
  EXPECT_FALSE(h.equal(h));
  EXPECT_FALSE(h.notEqual(h));
  EXPECT_FALSE(h.lessOrEqual(h));
}

TEST_F(Hist, ReservoirKeepsTheFirst2000ThenDrawsOncePerValue) {
  drawConstant(5);
  HistAdt h;
  offer(h, iota(2000, 100));
  EXPECT_EQ(draws, 0u);
  EXPECT_EQ(valuesOf(h), iota(2000, 100));
  // The 2001st: r = 5 mod 2001 replaces sample 5.
  offer(h, {-7});
  EXPECT_EQ(draws, 1u);
  EXPECT_EQ(h.sampleList()[5].value, -7);
  // r = 2000 mod 2002 = 2000 is past the reservoir: dropped.
  drawConstant(2000);
  offer(h, {-8});
  EXPECT_EQ(draws, 2u);
  const std::vector<int> kept = valuesOf(h);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), -8), 0);
  EXPECT_EQ(h.tuples(), 2002u);
  EXPECT_EQ(h.nrSamples(), 2000u);
  testing::internal::CaptureStdout();
  print_samples(h.sampleList().data() + 4, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "sample 0 is 104\nsample 1 is -7\n");
}

TEST_F(Hist, ChoosingSamplesKeepsTheirOrder) {
  HistAdt h;
  offer(h, iota(10));
  std::vector<HistCollection> out(10);
  // All of them: every one, in order.
  ASSERT_EQ(h.getRandomSamples(10, out.data()), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i].value, i);
  // A draw of 0 skips as far as it may: the last n. A draw near 1 takes
  // the next one each time, and the last is the draw itself modulo what
  // remains (268435454 mod 8 = 6: sample 2 + 6).
  drawConstant(0);
  ASSERT_EQ(h.getRandomSamples(3, out.data()), 0);
  EXPECT_EQ(out[0].value * 100 + out[1].value * 10 + out[2].value, 789);
  drawConstant(268435454);
  ASSERT_EQ(h.getRandomSamples(3, out.data()), 0);
  EXPECT_EQ(out[0].value * 100 + out[1].value * 10 + out[2].value, 18);
  // From the foundation's generator: distinct, ascending, from the sample,
  // one draw each.
  drawCounted();
  draws = 0;
  ASSERT_EQ(h.getRandomSamples(4, out.data()), 0);
  EXPECT_EQ(draws, 4u);
  for (int i = 1; i < 4; ++i) EXPECT_LT(out[i - 1].value, out[i].value);
  EXPECT_EQ(h.getRandomSamples(11, out.data()), adtFAILURE);
}

TEST_F(Hist, MergeKeepsEverySampleWhileTheyFit) {
  HistAdt a, b, merged;
  offer(a, iota(1500));
  offer(b, iota(400, 5000));
  drawCounted();
  HistAdt* values[] = {&a, &b};
  ASSERT_EQ(merged.mergeSamples(2, values), 0);
  EXPECT_EQ(merged.nrSamples(), 1900u);
  EXPECT_EQ(merged.tuples(), 1900u);
  std::vector<int> want = iota(1500);
  for (int v : iota(400, 5000)) want.push_back(v);
  EXPECT_EQ(valuesOf(merged), want);
}

// The merged sample is a's share, in a's order, followed by b's, in b's;
// answers the size of a's share.
size_t checkMerged(const std::vector<int>& got, const std::vector<int>& a,
                   const std::vector<int>& b) {
  size_t i = 0;
  for (int v : a)
    if (i < got.size() && got[i] == v) ++i;
  const size_t shareA = i;
  for (int v : b)
    if (i < got.size() && got[i] == v) ++i;
  EXPECT_EQ(i, got.size()) << "not two ordered shares";
  return shareA;
}

TEST_F(Hist, MergeOf3000And1000TakesSharesByTuples) {
  HistAdt a, b;
  offer(a, iota(3000));  // 2000 samples standing for 3000
  offer(b, iota(1000, 10000));
  ASSERT_EQ(a.nrSamples(), 2000u);
  const std::vector<int> aSamples = valuesOf(a), bSamples = valuesOf(b);
  HistAdt* values[] = {&a, &b};
  struct Case {
    void (*generator)();
    size_t minA, maxA;
  };
  const Case cases[] = {
      // Draws near 1 take the first positions: all but the last from a.
      {[] { drawConstant(268435454); }, 1999, 2000},
      // Draws of 0 skip as far as the arithmetic lets them: a's share ends
      // at its 3000th position, so b gives at most its 1000.
      {[] { drawConstant(0); }, 1000, 2000},
      // The foundation's generator: a's share near three quarters.
      {drawCounted, 1400, 1600},
  };
  for (const Case& c : cases) {
    c.generator();
    draws = 0;
    HistAdt merged;
    ASSERT_EQ(merged.mergeSamples(2, values), 0);
    EXPECT_EQ(merged.nrSamples(), 2000u);
    EXPECT_EQ(merged.tuples(), 4000u);
    const size_t shareA = checkMerged(valuesOf(merged), aSamples, bSamples);
    EXPECT_GE(shareA, c.minA);
    EXPECT_LE(shareA, c.maxA);
    // One draw per chosen position and one per chosen sample at the most.
    EXPECT_LE(draws, 4000u);
    // The partials are read, never changed.
    EXPECT_EQ(valuesOf(a), aSamples);
  }
}

TEST_F(Hist, MergeEdgeCases) {
  // Partials that saw nothing: no samples, no ranges.
  HistAdt a, b, merged;
  HistAdt* values[] = {&a, &b};
  ASSERT_EQ(merged.mergeSamples(2, values), 0);
  EXPECT_EQ(merged.nrSamples(), 0u);
  EXPECT_EQ(merged.tuples(), 0u);
  // A value read with fewer samples than its tuples call for is refused,
  // never read past its samples.
  HistAdt thin;
  ASSERT_EQ(readText(thin, "0;0;<>;2;<1 2 >;500000"), 0);
  HistAdt* thinValues[] = {&thin};
  HistAdt target;
  offer(target, {42});
  EXPECT_EQ(target.mergeSamples(1, thinValues), adtFAILURE);
  EXPECT_EQ(valuesOf(target), std::vector<int>{42});
  EXPECT_EQ(target.tuples(), 1u);
}

TEST_F(Hist, RangesOnePerDistinctValueUpTo200) {
  struct Case {
    std::vector<int> values;
    std::vector<HistEntry> want;
    int32_t highest;
  };
  const Case cases[] = {
      {{7, 7, 7}, {{7, 1, 3}}, 7},
      {{3, 1, 3, 2, 3}, {{1, 1, 1}, {2, 1, 1}, {3, 1, 3}}, 3},
      {{-5, 2147483647, -2147483647 - 1},
       {{-2147483647 - 1, 1, 1}, {-5, 1, 1}, {2147483647, 1, 1}},
       2147483647},
  };
  for (const Case& c : cases) {
    HistAdt h;
    offer(h, c.values);
    ASSERT_EQ(h.samplesToHistogram(), 0);
    ASSERT_EQ(h.nrValidRanges(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(h.rangeList()[i].lowest_value_included, c.want[i].lowest_value_included);
      EXPECT_EQ(h.rangeList()[i].number_distinct_values, c.want[i].number_distinct_values);
      EXPECT_EQ(h.rangeList()[i].total_number_values, c.want[i].total_number_values);
    }
    EXPECT_EQ(h.highestValue(), c.highest);
    EXPECT_EQ(h.nrSamples(), 0u);
  }
  HistAdt h;
  offer(h, iota(200, 1));
  ASSERT_EQ(h.samplesToHistogram(), 0);
  EXPECT_EQ(h.nrValidRanges(), 200u);
  for (const HistEntry& r : h.rangeList()) EXPECT_EQ(r.number_distinct_values, 1u);
}

TEST_F(Hist, MaxDiffPlaces200BoundsOver201Values) {
  for (int spread : {1, 7}) {
    HistAdt h;
    std::vector<int> values;
    for (int i = 0; i < 201; ++i) values.push_back(-100 + i * spread);
    // An uneven weight so that the areas differ.
    for (int i = 0; i < 201; i += 3) values.push_back(-100 + i * spread);
    offer(h, values);
    ASSERT_EQ(h.samplesToHistogram(), 0);
    ASSERT_EQ(h.nrValidRanges(), 200u);
    EXPECT_EQ(h.rangeList()[0].lowest_value_included, -100);
    uint32_t distinct = 0, total = 0;
    for (size_t j = 0; j < 200; ++j) {
      distinct += h.rangeList()[j].number_distinct_values;
      total += h.rangeList()[j].total_number_values;
      if (j > 0) {
        EXPECT_LT(h.rangeList()[j - 1].lowest_value_included,
                  h.rangeList()[j].lowest_value_included);
      }
    }
    EXPECT_EQ(distinct, 201u);
    EXPECT_EQ(total, values.size());
    EXPECT_EQ(h.highestValue(), -100 + 200 * spread);
  }
}

// 0 to 200 once each, 100 three times: every spread is 1, so the areas are
// the frequencies and only 100 and 101 differ from their neighbours. Of the
// 200 largest deltas the ties keep ascending values, so the bound dropped is
// 200's, which joins 199's range.
TEST_F(Hist, MaxDiffDropsTheBoundWhereTheAreaChangesLeast) {
  HistAdt h;
  std::vector<int> values = iota(201);
  values.push_back(100);
  values.push_back(100);
  offer(h, values);
  ASSERT_EQ(h.samplesToHistogram(), 0);
  ASSERT_EQ(h.nrValidRanges(), 200u);
  for (int j = 0; j < 199; ++j) {
    EXPECT_EQ(h.rangeList()[j].lowest_value_included, j);
    EXPECT_EQ(h.rangeList()[j].number_distinct_values, 1u);
    EXPECT_EQ(h.rangeList()[j].total_number_values, j == 100 ? 3u : 1u);
  }
  EXPECT_EQ(h.rangeList()[199].lowest_value_included, 199);
  EXPECT_EQ(h.rangeList()[199].number_distinct_values, 2u);
  EXPECT_EQ(h.rangeList()[199].total_number_values, 2u);
  EXPECT_EQ(h.highestValue(), 200);
}

TEST_F(Hist, FrequenciesScaleByTuplesPerSample) {
  HistAdt h;
  std::vector<int> values;
  for (int i = 0; i < 4000; ++i) values.push_back(i % 3);
  drawCounted();
  offer(h, values);
  std::vector<HistFrequency> f;
  ASSERT_EQ(h.samplesToFrequencies(f), 0);
  ASSERT_EQ(f.size(), 3u);
  uint32_t sum = 0;
  for (const HistFrequency& x : f) sum += x.frequency;
  EXPECT_EQ(sum % 2, 0u);  // each sample stands for 2 values
  EXPECT_EQ(sum, 4000u);
  EXPECT_EQ(draws, 2000u);  // one draw per value past the reservoir
}

// The HISTOGRAM aggregate as the operators run it: INT values gathered into
// two partials, collapsed into the final value, summarised when stored.
TEST_F(Hist, AggregateGathersCollapsesAndSummarises) {
  drawCounted();
  HistAdt part1, part2, final;
  Int4Adt count(0);
  for (int i = 0; i < 1000; ++i) {
    Int4Adt v(i % 10);
    ASSERT_EQ(call(T::_hist_gather, v, {&count, i < 600 ? &part1 : &part2}), 0);
  }
  EXPECT_EQ(part1.tuples(), 600u);
  EXPECT_EQ(part2.tuples(), 400u);
  // The partials travel through their stored form.
  HistAdt shipped;
  ASSERT_EQ(shipped.copy(part2), 0);
  ASSERT_EQ(call(T::_hist_collapse, part1, {&count, &final}), 0);
  ASSERT_EQ(call(T::_hist_collapse, shipped, {&count, &final}), 0);
  EXPECT_EQ(final.collectionSize(), 2u);
  int size = 0;
  ASSERT_EQ(final.estDbSize(size), 0);
  EXPECT_EQ(final.collectionSize(), 0u);
  EXPECT_EQ(size, 16 + 12 * 10);
  ASSERT_EQ(final.nrValidRanges(), 10u);
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(final.rangeList()[j].lowest_value_included, j);
    EXPECT_EQ(final.rangeList()[j].total_number_values, 100u);  // scale 1.0
  }
  EXPECT_EQ(final.tuples(), 1000u);
  // Values of other types are refused, never cast.
  RealAdt real(1);
  EXPECT_EQ(call(T::_hist_gather, real, {&count, &final}), adtINVALID_CALL);
  Int4Adt v(1);
  EXPECT_EQ(call(T::_hist_gather, v, {&count, &real}), adtFAILURE);
  EXPECT_EQ(call(T::_hist_collapse, part1, {&count, &real}), adtFAILURE);
}

TEST_F(Hist, RangesExampleRoundTrips) {
  const std::string example = "2;50;<<1 3 40><20 5 60>>;0;<>;100";
  HistAdt h;
  ASSERT_EQ(readText(h, example), 0);
  ASSERT_EQ(h.nrValidRanges(), 2u);
  EXPECT_EQ(h.rangeList()[1].total_number_values, 60u);
  EXPECT_EQ(text(h), example);
  EXPECT_EQ(text(h, &AsciiStream::tarv_loadfiles), "<" + example + ">");
  HistAdt loaded;
  ASSERT_EQ(
      readText(loaded, "< 2;50;< <1 3 40> <20 5 60>>;0;<>;100>", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(text(loaded), example);
  testing::internal::CaptureStdout();
  h.print("h");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "h : 1 3 40, 20 5 60\n");
  testing::internal::CaptureStdout();
  HistAdt().print("e");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "e : ");

  // Stored: big-endian words; estSize, estDbSize and dbToMem agree.
  const std::string bytes = stored(h);
  ASSERT_EQ(bytes.size(), 16u + 24u);
  EXPECT_EQ(w_be::load<uint32_t>(bytes.data()), 2u);
  EXPECT_EQ(w_be::load<int32_t>(bytes.data() + 4), 50);
  EXPECT_EQ(w_be::load<uint32_t>(bytes.data() + 8 + 24 + 4), 100u);
  int size = 0;
  ASSERT_EQ(h.estSize(bytes.data(), static_cast<int>(bytes.size()), size), 0);
  EXPECT_EQ(size, 40);
  // R and S must lie within the bytes given.
  EXPECT_EQ(h.estSize(bytes.data(), 3, size), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(h.estSize(bytes.data(), 8 + 24 + 3, size), adtCORRUPT_ADT_DATA);
  ASSERT_EQ(h.estSize(bytes.data(), 8 + 24 + 4, size), 0);
  EXPECT_EQ(size, 40);
  HistAdt back;
  std::string longer = bytes + "trailing";
  int len = static_cast<int>(longer.size());
  ASSERT_EQ(back.dbToMem(longer.data(), len, false), 0);
  EXPECT_EQ(len, 40);
  EXPECT_EQ(text(back), example);
  // Samples and counts of 2^31 or more: written negative, read to the same bits.
  HistAdt s;
  ASSERT_EQ(readText(s, "0;0;<>;3;<7 7 9 >;-1"), 0);
  EXPECT_EQ(s.tuples(), 4294967295u);
  EXPECT_EQ(text(s), "0;0;<>;3;<7 7 9 >;-1");
  // Offering more to a saturated count divides by no zero.
  offer(s, {1});
  EXPECT_EQ(s.tuples(), 4294967295u);
}

TEST_F(Hist, TextReadErrorsLeaveTheValue) {
  const char* bad[] = {
      "-1;0;<>;0;<>;0",          // a negative range count
      "0;0;<>;-2;<>;0",          // a negative sample count
      "2;50;<<1 3 40>>;0;<>;1",  // fewer ranges than counted
      "0;0;<>;2;<1 >;0",         // fewer samples than counted
      "2147483647;0;<",          // a huge count: nothing is reserved for it
      "0;0;<>;0;<>",             // no tuple count
      "0 0;<>;0;<>;0",
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    HistAdt h;
    ASSERT_EQ(readText(h, "1;5;<<5 1 9>>;0;<>;9"), 0);
    EXPECT_NE(readText(h, t), 0);
    EXPECT_EQ(text(h), "1;5;<<5 1 9>>;0;<>;9");
    em.Reset();
  }
  HistAdt h;
  EXPECT_EQ(readText(h, "-1;0;<>;0;<>;0"), adtFAILURE);
}

TEST_F(Hist, HostileStoredFormsAreRefusedBeforeAllocating) {
  // len bytes with R at 0 and S where R puts it, when it lies inside.
  auto form = [](uint32_t R, uint32_t S, size_t len) {
    std::string b(len, '\0');
    w_be::store<uint32_t>(b.data(), R);
    const uint64_t at = 8 + 12 * static_cast<uint64_t>(R);
    if (at + 4 <= len) w_be::store<uint32_t>(b.data() + at, S);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"15 bytes", std::string(15, '\0')},
      {"R beyond the bytes", form(0xFFFFFFFF, 0, 64)},
      {"R of 2^31", form(0x80000000, 0, 64)},
      {"R one too many", form(2, 0, 16 + 12 + 8)},
      {"R whose S lies past the end", form(5, 0, 64)},
      {"S beyond the bytes", form(0, 0xFFFFFFFF, 64)},
      {"S one too many", form(0, 2, 16 + 4)},
      {"S of 2^30 + 1 (4S wraps in 32 bits)", form(0, 0x40000001, 64)},
      {"S without its count", std::string("\0\0\0\0\0\0\0\0\0\0\0", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistAdt h;
    ASSERT_EQ(readText(h, "1;5;<<5 1 9>>;0;<>;9"), 0);
    int len = static_cast<int>(c.bytes.size());
    EXPECT_EQ(h.dbToMem(c.bytes.data(), len, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(h.deLinearize(0, c.bytes.data(), len, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(text(h), "1;5;<<5 1 9>>;0;<>;9");
    em.Reset();
  }
  // Exactly enough is taken.
  HistAdt h;
  std::string ok = form(0, 2, 16 + 8);
  int len = static_cast<int>(ok.size());
  ASSERT_EQ(h.dbToMem(ok.data(), len, false), 0);
  EXPECT_EQ(h.nrSamples(), 2u);
  // A little-endian sender's form has no reading.
  len = 16;
  EXPECT_EQ(h.deLinearize(1, std::string(16, '\0').data(), len, false), adtNOT_IMPLEMENTED);
  EXPECT_EQ(h.nrSamples(), 2u);
}

}  // namespace
