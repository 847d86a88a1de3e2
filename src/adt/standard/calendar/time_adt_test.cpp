// TIME: the parsing table (hours, minutes, seconds, AM and PM, NOW), leap
// seconds and single-precision rounding at the end of the day, the forms,
// stored forms (damaged seconds refused), comparisons and keys.
#include "time_adt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "calendar_fixture.h"
#include "date_adt.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
using Time = CalendarTest;

TEST_F(Time, ParsingTable) {
  struct Case {
    const char* text;
    int rc;         // 0, or what fails; -1: a reader error of any code
    float seconds;  // when rc is 0
  };
  const Case cases[] = {
      {"13", 0, 46800},
      {"13:05", 0, 47100},
      {"13:05:00", 0, 47100},
      {"13 : 05 : 00", 0, 47100},
      {"13:05:07.25", 0, 47107.25f},
      {"1:30 pm", 0, 48600},
      {"1:30PM", 0, 48600},
      {"1:30 am", 0, 5400},
      {"12:00 am", 0, 43200},
      {"11:59:59 pm", 0, 86399},
      {"12:00 pm", adtINPUT_DATA_CORRUPT, 0},  // hour 24
      {"1:30 px", adtINPUT_DATA_CORRUPT, 0},
      {"1:30 p", adtINPUT_DATA_CORRUPT, 0},  // the input ends inside the word
      {"23:59:61.5", 0, 86401.5f},
      {"23:59:60", 0, 86400},
      {"23:59:62", adtINPUT_DATA_CORRUPT, 0},
      {"24:00:00", adtINPUT_DATA_CORRUPT, 0},
      {"23:60:00", adtINPUT_DATA_CORRUPT, 0},
      {"-1:00", adtINPUT_DATA_CORRUPT, 0},
      {"1:-1", adtINPUT_DATA_CORRUPT, 0},
      {"1:0:-0.5", adtINPUT_DATA_CORRUPT, 0},
      {"1:0:1e300", adtINPUT_DATA_CORRUPT, 0},  // no float holds it; refused, not narrowed
      {"13::05", -1, 0},
      {"x", -1, 0},
      {"noon", adtINPUT_DATA_CORRUPT, 0},
      {"no", adtINPUT_DATA_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeAdt t;
    ASSERT_EQ(t.setValue(0, 0, 9), 0);
    const int rc = read(t, c.text);
    if (c.rc < 0)
      EXPECT_NE(rc, 0);
    else
      EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(t.getNumericValue(), c.rc == 0 ? c.seconds : 9.0f);
    em.Reset();
  }
  // Nothing after the time is read; "noon" loses its first three characters.
  TimeAdt t;
  std::string rest;
  ASSERT_EQ(read(t, "13:05;x", &rest), 0);
  EXPECT_EQ(rest, ";x");
  EXPECT_EQ(read(t, "noon;", &rest), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(rest, "n;");
}

TEST_F(Time, NowIsTheClocksTimeOfDay) {
  for (const char* text : {"now", "Now", "NOW"}) {
    TimeAdt t;
    ASSERT_EQ(read(t, text), 0) << text;
    EXPECT_EQ(t.getNumericValue(), 47107.0f);  // 13:05:07
  }
}

TEST_F(Time, EndOfDayRoundingAndLeapSeconds) {
  TimeAdt t;
  ASSERT_EQ(read(t, "23:59:59.999"), 0);
  EXPECT_EQ(t.getNumericValue(), 86400.0f);  // single precision holds 1/128 s here
  EXPECT_EQ(written(t), "23:59:60");
  EXPECT_EQ(display(t), "23:59:60.000");
  ASSERT_EQ(t.setNumericValue(86401.5f), 0);
  EXPECT_EQ(written(t), "23:59:61.5");
  for (float v : {86402.0f, -1.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(t.setNumericValue(v), adtINPUT_DATA_CORRUPT) << v;
    EXPECT_EQ(t.getNumericValue(), 86401.5f);
  }
  // 23:59:61.996 rounds to 86402, which splits into 23:59:62.
  ASSERT_EQ(read(t, "23:59:61.996"), 0);
  EXPECT_EQ(t.getNumericValue(), 86402.0f);
  int32_t h, m;
  float s;
  ASSERT_TRUE(t.GetHMS(h, m, s));
  EXPECT_EQ(h * 10000 + m * 100 + static_cast<int>(s), 235962);
  EXPECT_EQ(display(t), "23:59:62.000");
  // Its text is one a TIME reads back, to the same number.
  EXPECT_EQ(written(t), "23:59:61.9961");
  TimeAdt back;
  ASSERT_EQ(read(back, written(t)), 0);
  EXPECT_EQ(back.getNumericValue(), 86402.0f);
}

TEST_F(Time, EveryTimeOfDayReadsBackAsItself) {
  // Every float of the day, from the smallest seconds up, written and read
  // back: six digits where they do, more where the seconds need them.
  std::vector<float> times = {0.0f,      1.2345678f, 0.001f,    9.999999f,
                              59.99999f, 3599.999f,  86399.99f, 86401.99f};
  uint32_t x = 104;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1664525u + 1013904223u;
    // Uniform over the bits of the floats up to 86402: every magnitude.
    float f;
    const uint32_t bits = x % 0x47A8C101u;
    std::memcpy(&f, &bits, sizeof f);
    if (f >= 0.0f && f <= 86402.0f) times.push_back(f);
  }
  for (float v : times) {
    TimeAdt t;
    ASSERT_EQ(t.setNumericValue(v), 0) << v;
    const std::string text = written(t);
    TimeAdt back;
    ASSERT_EQ(read(back, text), 0) << text;
    ASSERT_EQ(back.getNumericValue(), v) << text;
  }
  TimeAdt t;
  ASSERT_EQ(t.setNumericValue(3723.25f), 0);
  EXPECT_EQ(written(t), "1:2:3.25");
  // A stored -0.0 is midnight.
  int len = 4;
  ASSERT_EQ(t.dbToMem("\x80\0\0\0", len, false), 0);
  EXPECT_EQ(written(t), "0:0:0");
  ASSERT_EQ(t.setNumericValue(1.2345678f), 0);
  EXPECT_EQ(written(t), "0:0:1.2345678");
}

TEST_F(Time, Forms) {
  TimeAdt t;
  ASSERT_EQ(read(t, "07:05:05"), 0);
  EXPECT_EQ(written(t), "7:5:5");
  EXPECT_EQ(display(t), "07:05:5.000");
  EXPECT_EQ(printed(t, "t"), "t : 7:5:5\n");
  ASSERT_EQ(read(t, "13:05:07.25"), 0);
  EXPECT_EQ(written(t), "13:5:7.25");
  EXPECT_EQ(display(t), "13:05:7.250");
  ASSERT_EQ(read(t, "09:30:00"), 0);
  EXPECT_EQ(written(t), "9:30:0");
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(t.memToPGStr(buf, 11, false), adtPGSTR_BUF_OVERFLOW);  // "09:30:0.000"
  EXPECT_EQ(buf[0], 'x');
  ASSERT_EQ(t.memToTVStr(buf, 12, nullptr, false), 0);
  EXPECT_STREQ(buf, "09:30:0.000");
  // A written time reads back to itself.
  for (float v : {0.0f, 1.5f, 47107.25f, 86400.0f, 86401.5f}) {
    TimeAdt a, b;
    ASSERT_EQ(a.setNumericValue(v), 0);
    ASSERT_EQ(read(b, written(a)), 0) << v;
    EXPECT_EQ(b.getNumericValue(), v);
  }
  StringAdt text("1:30 pm");
  TimeAdt r;
  ASSERT_EQ(fn(T::_time_constructor, {&text}, &r), 0);
  EXPECT_EQ(r.getNumericValue(), 48600.0f);
}

TEST_F(Time, StoredFormsRefuseDamagedSeconds) {
  TimeAdt t;
  ASSERT_EQ(t.setValue(13, 30, 0), 0);  // 48600 = 0x473DD800
  ASSERT_EQ(t.memToDb(), 0);
  EXPECT_EQ(std::string(t.data(), t.size()), std::string("\x47\x3D\xD8\x00", 4));
  TimeAdt back;
  int len = 4;
  ASSERT_EQ(back.deLinearize(1, "\x00\xD8\x3D\x47", len, false), 0);
  EXPECT_TRUE(back.equal(t));
  const char* bad[] = {"\xBF\x80\x00\x00",   // -1
                       "\x7F\xC0\x00\x00",   // NaN
                       "\x7F\x80\x00\x00",   // infinity
                       "\x47\xA8\xC1\x80"};  // 86403
  for (const char* b : bad) {
    TimeAdt v;
    len = 4;
    EXPECT_EQ(v.dbToMem(b, len, false), adtCORRUPT_ADT_DATA);
    const char swapped[4] = {b[3], b[2], b[1], b[0]};
    EXPECT_EQ(v.deLinearize(1, swapped, len, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(v.getNumericValue(), 0.0f);
    em.Reset();
  }
  len = 3;
  EXPECT_EQ(back.dbToMem("\x47\x3D\xD8", len, false), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(back.deLinearize(1, "\x47\x3D\xD8", len, false), adtCORRUPT_ADT_DATA);
  len = 4;
  ASSERT_EQ(back.dbToMem("\x47\xA8\xC1\x00", len, false), 0);  // 86402 is held
}

TEST_F(Time, ComparisonsAndKeys) {
  TimeAdt a, b;
  ASSERT_EQ(a.setValue(1, 0, 0), 0);
  ASSERT_EQ(b.setValue(2, 0, 0), 0);
  EXPECT_TRUE(a.lessThan(b));
  EXPECT_TRUE(b.greaterOrEqual(a));
  EXPECT_TRUE(a.notEqual(b));
  int r = 9;
  ASSERT_EQ(a.compare(b, r), 0);
  EXPECT_EQ(r, -1);
  ASSERT_EQ(b.compare(b, r), 0);
  EXPECT_EQ(r, 0);
  RealAdt real(3600);
  EXPECT_FALSE(a.lessThan(real));
  EXPECT_FALSE(a.notEqual(real));
  EXPECT_FALSE(a.equal(real));
  EXPECT_EQ(em.GetUserErrorCode(), 0);
  DateAdt date;
  EXPECT_FALSE(a.equal(date));
  EXPECT_FALSE(a.lessThan(date));
  EXPECT_EQ(em.GetUserErrorCode(), -8000 - adtFAILURE);
  em.Reset();
  EXPECT_EQ(a.compare(date, r), adtFAILURE);

  // Hashed and sorted, never a B+-tree key.
  EXPECT_FALSE(a.isBTreeIndexable());
  EXPECT_TRUE(a.isHashable());
  EXPECT_TRUE(a.isSortable());
  char key[16];
  EXPECT_EQ(a.getIndexType(key, sizeof key), adtNOT_IMPLEMENTED);
  AdtKey k;
  EXPECT_EQ(a.indexKey(k), adtNOT_IMPLEMENTED);
  ASSERT_EQ(a.hashKey(k), 0);
  EXPECT_EQ(k.getType(), AdtKey::_IntKey);
  EXPECT_EQ(std::string(k.getValue(), 4), std::string("\x45\x61\x00\x00", 4));  // 3600
  // -0.0 equals +0.0 and hashes as it.
  TimeAdt zero, negZero;
  int len = 4;
  ASSERT_EQ(negZero.dbToMem("\x80\x00\x00\x00", len, false), 0);
  EXPECT_TRUE(zero.equal(negZero));
  AdtKey k0, k1;
  ASSERT_EQ(zero.hashKey(k0), 0);
  ASSERT_EQ(negZero.hashKey(k1), 0);
  EXPECT_EQ(std::memcmp(k0.getValue(), k1.getValue(), 4), 0);
  float f = 0;
  EXPECT_EQ(a.getInternalSize(f), adtNOT_IMPLEMENTED);
}

}  // namespace
