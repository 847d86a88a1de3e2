// OptimizerEstimates: the text form written and read back, the refusals of
// text that is no record (signs, overflow, missing or malformed numbers)
// with the record kept, and the scaling of the six counts.
#include "schedule/optimizer_estimates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "error_table.h"

namespace {

std::string text(const OptimizerEstimates& e) {
  std::ostringstream out;
  EXPECT_EQ(e.write(out), 0);
  return out.str();
}

OptimizerEstimates sample() {
  OptimizerEstimates e;
  e.set(10, 2, 100, 11, 3, 101, 12, 4, 102, 0.5, 1);
  return e;
}

TEST(OptimizerEstimates, WrittenWithSingleBlanksAndShortestReals) {
  EXPECT_EQ(text(OptimizerEstimates()), "0 0 0 0 0 0 0 0 0 0 0");
  OptimizerEstimates ones;
  ones.set(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(text(ones), "1 1 1 1 1 1 1 1 1 1 1");
  OptimizerEstimates big;
  big.set(4294967295u, 0, 0, 0, 0, 0, 0, 0, 0, 1234567.0, -1e-7);
  EXPECT_EQ(text(big), "4294967295 0 0 0 0 0 0 0 0 1.23457e+06 -1e-07");
}

// A locale that groups every digit and writes a decimal comma.
struct Grouped : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\1"; }
};

TEST(OptimizerEstimates, WritingIgnoresTheStreamsFormatAndLocale) {
  std::ostringstream out;
  out.imbue(std::locale(std::locale::classic(), new Grouped));
  out << std::hex << std::showpos << std::fixed;
  ASSERT_EQ(sample().write(out), 0);
  EXPECT_EQ(out.str(), "10 2 100 11 3 101 12 4 102 0.5 1");
}

TEST(OptimizerEstimates, ReadsBackWhatItWroteAcrossBlanksAndLineEnds) {
  std::istringstream in("  10 2\n100\t10 2 100\n\n0 0 0 0 0 tail");
  OptimizerEstimates e;
  ASSERT_EQ(e.read(in), 0);
  OptimizerEstimates want;
  want.set(10, 2, 100, 10, 2, 100, 0, 0, 0, 0, 0);
  EXPECT_EQ(e, want);
  EXPECT_EQ(text(e), "10 2 100 10 2 100 0 0 0 0 0");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail") << "the text after the record is left for the plan reader";

  const OptimizerEstimates s = sample();
  std::istringstream again(text(s));
  OptimizerEstimates back;
  ASSERT_EQ(back.read(again), 0);
  EXPECT_EQ(back, s);
}

TEST(OptimizerEstimates, RefusesTextThatIsNoRecordAndKeepsTheRecord) {
  const char* bad[] = {
      "-1 0 0 0 0 0 0 0 0 0 0",          // a sign a plain extraction would wrap around
      "+1 0 0 0 0 0 0 0 0 0 0",          // no sign on a count at all
      "0 0 0 0 0 0 0 0 4294967296 0 0",  // beyond 32 bits
      "0 0 0 0 0 0 0 0 0 0",             // one value short
      "0 0 0 0 x 0 0 0 0 0 0",           // no number
      "0 0 0 0 0 0 0 0 0 1e999 0",       // no finite real
      "0 0 0 0 0 0 0 0 0 nan 0",
      "0 0 0 0 0 0 0 0 0 0 1.2.3",  // digits that make no real
      "",
  };
  for (const char* t : bad) {
    OptimizerEstimates e = sample();
    std::istringstream in(t);
    EXPECT_EQ(e.read(in), tarvCORRUPT_ASCII_PLAN) << '"' << t << '"';
    EXPECT_EQ(e, sample()) << '"' << t << '"';
    EXPECT_TRUE(in.fail()) << '"' << t << '"';
  }
  // A stream that has failed before gives no record either.
  std::istringstream failed("0 0 0 0 0 0 0 0 0 0 0");
  failed.setstate(std::ios::failbit);
  OptimizerEstimates e = sample();
  EXPECT_EQ(e.read(failed), tarvCORRUPT_ASCII_PLAN);
  EXPECT_EQ(e, sample());
}

TEST(OptimizerEstimates, ScalingTruncatesClampsAndLeavesWidthsAndReals) {
  struct Case {
    uint32_t count;
    double factor;
    uint32_t want;
  };
  const Case cases[] = {
      {3, 0.5, 1},                     // truncated toward zero
      {1, 0.5, 0},                     // never rounded up
      {3000000000u, 1.0, 2147483647},  // above 2^31 - 1: clamped
      {2147483647, 2.0, 2147483647},   // a product beyond 32 bits
      {4294967295u, 0.5, 2147483647},
      {7, 4.0, 28},
      {7, -1.0, 0},  // a negative factor counts nothing
      {7, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    OptimizerEstimates e;
    e.set(c.count, c.count, 9, c.count, c.count, 9, c.count, c.count, 9, 0.25, 4);
    e.scale(c.factor);
    for (uint32_t got : {e.outputTuples, e.outputPages, e.input0Tuples, e.input0Pages,
                         e.input1Tuples, e.input1Pages})
      EXPECT_EQ(got, c.want) << c.count << " x " << c.factor;
    EXPECT_EQ(e.outputTupleBytes, 9u);
    EXPECT_EQ(e.input0TupleBytes, 9u);
    EXPECT_EQ(e.input1TupleBytes, 9u);
    EXPECT_EQ(e.extraReal1, 0.25);
    EXPECT_EQ(e.extraReal2, 4);
  }
}

}  // namespace
