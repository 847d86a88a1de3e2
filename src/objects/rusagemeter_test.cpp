// The resource-usage meter: its differences with a microseconds field that
// goes down, the stop counts that leave it unstopped, the per-iteration
// report and a real measurement.
#include "rusagemeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

// A meter whose samples a test sets.
class SetMeter : public rusagemeter {
 public:
  // The samples are written straight into the meter's fields, so the expected differences do not
  // depend on a clock.
  void times(timeval a, timeval b) {
    _start_time = a;
    _stop_time = b;
  }
  void usage(const rusage& a, const rusage& b) {
    _start_usage = a;
    _stop_usage = b;
  }
  // Hides the base's iterations() getter on a SetMeter, so tests that read the count back use a
  // plain rusagemeter.
  void iterations(int n) { _iterations = n; }
};

std::string text(const rusagemeter& m) {
  std::ostringstream o;
  o << m;
  return o.str();
}

TEST(RusageMeter, AMicrosecondsFieldThatGoesDownBorrowsASecond) {
  SetMeter m;
  m.times({1, 900000}, {3, 100000});
  EXPECT_FLOAT_EQ(m.compute_time(), 1.2f);
  // The two field differences come back without a borrow: 3 - 1 = 2 and 100000 - 900000 = -800000.
  // Only clocktime() joins them, 2 * 1000000 - 800000 = 1200000.
  EXPECT_EQ(m.us_clocktime(), -800000);
  EXPECT_EQ(m.s_clocktime(), 2);
  EXPECT_EQ(m.clocktime(), 1200000);
  const timeval a{5, 250000}, b{7, 750000};
  EXPECT_FLOAT_EQ(compute_time(&a, &b), 2.5f);
  EXPECT_FLOAT_EQ(compute_time(&b, &b), 0.0f);
}

TEST(RusageMeter, MicrosecondsWrapInThirtyTwoBits) {
  SetMeter m;
  m.times({0, 0}, {2148, 0});  // 2 148 000 000 us is past 2^31 - 1
  // The expected value is -2146967296, the total less 2^32.
  EXPECT_EQ(m.clocktime(), static_cast<int>(2148000000LL - 4294967296LL));
}

TEST(RusageMeter, AStopWithoutAPositiveCountLeavesTheMeterUnstopped) {
  const std::string error = "error: rusagemeter was never properly \"stop()\"-ed. ";
  // Zero and a negative count behave alike: the count reads 0 and the report is the error text
  // alone.
  for (int n : {0, -3}) {
    SCOPED_TRACE(n);
    rusagemeter m;
    m.start();
    m.stop(n);
    EXPECT_EQ(m.iterations(), 0);
    EXPECT_EQ(text(m), error);
  }
  rusagemeter m;
  m.start();
  m.stop(2);
  EXPECT_EQ(m.iterations(), 2);
  m.start();  // a new start clears the count
  EXPECT_EQ(text(m), error);
}

TEST(RusageMeter, TheReportGivesSecondsPerIterationAndTheCountersThatMoved) {
  SetMeter m;
  // Two seconds over four iterations give clk 0.50, and one second of user time gives 0.25. The
  // system time, 0.5 / 4 = 0.125, is exact in binary and prints as 0.12.
  m.times({10, 0}, {12, 0});
  rusage a{}, b{};
  b.ru_utime = {1, 0};
  b.ru_stime = {0, 500000};
  m.usage(a, b);
  m.iterations(4);
  // Nothing counted: the counter part is empty.
  EXPECT_EQ(text(m), "seconds/iter:   clk: 0.50   usr: 0.25   sys: 0.12 \n");
  // A start value other than 0 shows that the report prints the difference, 3 - 1 = 2, and not the
  // stop sample.
  a.ru_majflt = 1;
  b.ru_majflt = 3;
  b.ru_minflt = 17;
  b.ru_nvcsw = 5;
  b.ru_msgrcv = 1;
  a.ru_inblock = b.ru_inblock = 9;  // unchanged: not shown
  m.usage(a, b);
  EXPECT_EQ(text(m),
            "seconds/iter:   clk: 0.50   usr: 0.25   sys: 0.12 \n"
            "     2 maj     17 min      5 csw     1 rcv");
  EXPECT_EQ(m.page_faults(), 2);
  EXPECT_EQ(m.page_reclaims(), 17);
  EXPECT_EQ(m.vcsw(), 5);
  EXPECT_EQ(m.inblock(), 0);
  EXPECT_EQ(m.usertime(), 1000000);
  EXPECT_EQ(m.systime(), 500000);
}

TEST(RusageMeter, MeasuresRealWork) {
  rusagemeter m(RUSAGE_SELF);
  m.start();
  // volatile keeps the compiler from dropping a loop whose result is not used.
  volatile double x = 0;
  for (int i = 0; i < 2000000; ++i) x = x + std::sqrt(static_cast<double>(i));
  m.stop(1);
  EXPECT_GT(m.clocktime(), 0);
  EXPECT_NEAR(m.compute_time(), m.clocktime() / 1e6, 1e-5);
  // The sum is tested because either part alone may be 0.
  EXPECT_GT(m.usertime() + m.systime(), 0) << "the loop took processor time";
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // measured figures open.
  EXPECT_EQ(text(m).rfind("seconds/iter:   clk: ", 0), 0u);
}

}  // namespace
