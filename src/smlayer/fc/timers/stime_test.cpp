// Tests of the time values: normalization, arithmetic, conversions, clocks
// and the printed forms.
#include "stime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <sstream>
#include <string>
#include <utility>

namespace {
namespace stime_tests {

// Checks time values by their raw seconds and microseconds, obtained through the timeval
// conversion, so that a badly normalized pair cannot hide behind an equal total. Tables of cases
// pair a computed value with the expected parts or text. Expected calendar text comes from the
// same C library calls as the code under test, which keeps the tests independent of the local time
// zone. Clock tests check ranges and order, as the readings themselves are not predictable.
std::pair<int64_t, int64_t> parts(const stime_t& t) {
  const timeval tv = t;
  return {tv.tv_sec, tv.tv_usec};
}

using Parts = std::pair<int64_t, int64_t>;

// The parameter keeps the static type of the value, which decides between the calendar form of
// stime_t and the duration form of sinterval_t.
template <typename T>
std::string printed(const T& t) {
  std::ostringstream o;
  o << t;
  return o.str();
}

// The calendar text the C library gives for a time, without its line end.
std::string calendar(time_t secs) {
  tm local;
  char text[64];
  localtime_r(&secs, &local);
  asctime_r(&local, text);
  std::string s(text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(STime, ConstructorsNormalizeFully) {
  struct Case {
    stime_t t;
    Parts want;
  };
  // The cases cover carries of several seconds, mixed signs in both directions and a microsecond
  // part of exactly minus one second, which must leave (-1, 0).
  const Case cases[] = {
      {stime_t(1, 2500000), {3, 500000}},
      {stime_t(1, -300000), {0, 700000}},
      {stime_t(-1, 300000), {0, -700000}},
      {stime_t(-2, -1500000), {-3, -500000}},
      {stime_t(0, 999999), {0, 999999}},
      {stime_t(0, -1000000), {-1, 0}},
      {stime_t(timeval{2, 3000001}), {5, 1}},
      {stime_t(1.5), {1, 500000}},
      {stime_t(-1.25), {-1, -250000}},
      {stime_t(7), {7, 0}},
      {stime_t(int64_t{1} << 40), {int64_t{1} << 40, 0}},
      {stime_t(), {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parts(c.t), c.want) << c.t;
}

TEST(STime, DoubleConstructorRoundsToTheNearestMicrosecond) {
  // 2.3 - 2 is 0.29999999999999982 in double: truncation would lose 1 us.
  EXPECT_EQ(parts(stime_t(2.3)), Parts(2, 300000));
  EXPECT_EQ(parts(stime_t(-2.3)), Parts(-2, -300000));
  EXPECT_EQ(parts(stime_t(0.0000004)), Parts(0, 0));
  // This is 999999.6 microseconds, which rounds to 1000000 and must carry into the seconds instead
  // of staying as an out-of-range part.
  EXPECT_EQ(parts(stime_t(0.9999996)), Parts(1, 0));
}

TEST(STime, AdditionAndSubtractionCarryOnce) {
  struct Case {
    stime_t got;
    Parts want;
  };
  // Subtracting 0.5 from 2 first leaves (2, -500000), which the sign fix turns into (1, 500000).
  // In 1.2 - 1.7 the seconds cancel to 0, so the negative microseconds stand as they are.
  const Case cases[] = {
      {stime_t(0, 600000) + stime_t(0, 700000), {1, 300000}},
      {stime_t(1, 200000) - stime_t(1, 700000), {0, -500000}},
      {stime_t(2, 0) - stime_t(0, 500000), {1, 500000}},
      {stime_t(0, -600000) + stime_t(0, -700000), {-1, -300000}},
      {stime_t(5, 0) - stime_t(7, 250000), {-2, -250000}},
      {-stime_t(1, 250000), {-1, -250000}},
  };
  for (const Case& c : cases) EXPECT_EQ(parts(c.got), c.want) << c.got;

  stime_t t(1, 900000);
  // The sum is exactly 1000000 microseconds, the smallest amount that must carry.
  t += stime_t(0, 100000);
  EXPECT_EQ(parts(t), Parts(2, 0));
  t -= stime_t(3, 0);
  EXPECT_EQ(parts(t), Parts(-1, 0));
}

TEST(STime, MultiplicationAndDivision) {
  const stime_t t(1, 500000);
  EXPECT_EQ(parts(t * 3), Parts(4, 500000));
  // Division by an integer is carried out as multiplication by 1.0 / n in double, so this also
  // exercises the rounding constructor.
  EXPECT_EQ(parts(t / 2), Parts(0, 750000));
  EXPECT_EQ(parts(t * 0.5), Parts(0, 750000));
  EXPECT_EQ(parts(t / 0.5), Parts(3, 0));
  // The parts multiply to -2 and -1000000, and the carry makes that -3 and 0.
  EXPECT_EQ(parts(t * -2), Parts(-3, 0));
  EXPECT_EQ(parts(stime_t(0, 400000) * 5), Parts(2, 0));
}

TEST(STime, ComparisonIsBySecondsThenMicroseconds) {
  // c has zero seconds, so its negative sign sits in the microseconds alone; d repeats the value
  // of a to test equality between separate objects.
  const stime_t a(1, 500000), b(2, 0), c(0, -500000), d(1, 500000);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(c < a);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= d && a >= d && a == d);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a < d);
}

TEST(STime, Conversions) {
  // 500000 microseconds is the first value that rounds up; the next line tests the last one that
  // does not.
  EXPECT_EQ(stime_t(2, 500000).secs(), 3);
  EXPECT_EQ(stime_t(2, 499999).secs(), 2);
  EXPECT_EQ(stime_t(2, 500999).msecs(), 2500);
  EXPECT_EQ(stime_t(2, 500999).usecs(), 2500999);
  EXPECT_EQ(stime_t(2, 500999).nsecs(), 2500999000);
  EXPECT_DOUBLE_EQ(static_cast<double>(stime_t(-1, -250000)), -1.25);
  EXPECT_FLOAT_EQ(static_cast<float>(stime_t(0, 750000)), 0.75f);
  // Beyond the 32-bit ranges: 30 days in ms, an hour in us, 10 s in ns.
  EXPECT_EQ(stime_t(30 * 86400).msecs(), int64_t{2592000000});
  EXPECT_EQ(stime_t(3600).usecs(), int64_t{3600000000});
  EXPECT_EQ(stime_t(10).nsecs(), int64_t{10000000000});
}

TEST(STime, StaticMakersSplitWithoutSignFix) {
  struct Case {
    stime_t got;
    Parts want;
  };
  // For msec(-1500, 3) the seconds are 3 - 1 = 2 and the remainder is -500000. A stime_t(1,
  // 500000) is the same duration but would not compare equal, so the parts are checked directly.
  const Case cases[] = {
      {stime_t::msec(2500, 1), {3, 500000}},    {stime_t::msec(999), {0, 999000}},
      {stime_t::usec(2500001, 1), {3, 500001}}, {stime_t::nsec(1500000999, 0), {1, 500000}},
      {stime_t::msec(-1500, 3), {2, -500000}},  {stime_t::sec(9), {9, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parts(c.got), c.want) << c.got;
}

TEST(SInterval, PrintsAsDuration) {
  struct Case {
    stime_t t;
    const char* want;
  };
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Leading units that are zero are left out,
  // and 360000 seconds show that hours may exceed two digits.
  const Case cases[] = {
      {stime_t(3725, 500000), "01:02:05.500000"},
      {stime_t(65), "01:05"},
      {stime_t(5), "5"},
      {stime_t(3600), "01:00:00"},
      {stime_t(0), "0"},
      {stime_t(0, 123), "0.000123"},
      {stime_t(360000), "100:00:00"},
      {stime_t(-65, -250000), "-01:05.250000"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(sinterval_t(c.t)), c.want);
}

TEST(STime, PrintsCalendarTextAndMicroseconds) {
  const time_t when = 1000000000;
  EXPECT_EQ(printed(stime_t(int64_t{when})), calendar(when));
  EXPECT_EQ(printed(stime_t(int64_t{when}, 123)), calendar(when) + " and 0.000123");
  std::ostringstream o;
  // ctime leaves out the half second, which print would append after " and ".
  stime_t(int64_t{when}, 500000).ctime(o);
  EXPECT_EQ(o.str(), calendar(when));
}

TEST(STime, CalendarOutOfRangePrintsTheSecondCount) {
  // A year past what asctime can express must not crash the printer.
  const int64_t far = int64_t{1} << 55;
  EXPECT_EQ(printed(stime_t(far)), std::to_string(far));
}

TEST(STime, ClocksGiveNormalizedValues) {
  const stime_t m1 = stime_t::monotonic();
  const stime_t m2 = stime_t::monotonic();
  // Two readings may be equal at microsecond resolution, so a strict comparison could fail at
  // random.
  EXPECT_LE(m1, m2);
  stime_t wall;
  wall.gettime();
  for (const stime_t& t : {m1, stime_t::now(), wall}) {
    const Parts p = parts(t);
    EXPECT_GE(p.second, 0);
    EXPECT_LE(p.second, 999999);
    EXPECT_GE(p.first, 0);
  }
}

}  // namespace stime_tests
}  // namespace
