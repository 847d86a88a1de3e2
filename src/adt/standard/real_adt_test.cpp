// Tests of REAL: its text and display forms, arithmetic, the tolerance, NaN
// and zero rules, HASH, and its aggregate steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "standard_fixture.h"

namespace {

using T = AdtInfo;

TEST_F(StandardTest, RealTextInput) {
  struct In {
    const char* input;
    int rc;
    double value;  // 99 when unchanged
    const char* left;
  };
  const In kIn[] = {
      {"3.14159265", 0, 3.14159265, ""},
      {" -1e-3x", 0, -1e-3, "x"},
      {"1E20", 0, 1e20, ""},
      {"0", 0, 0.0, ""},
      {"abc", adtBAD_REAL, 99, "abc"},
      {"1e400", adtBAD_REAL, 99, ""},
      {"", adtEND_OF_FILE, 99, ""},
  };
  for (const In& c : kIn) {
    SCOPED_TRACE(c.input);
    RealAdt v(99);
    std::string left;
    {
      AsciiReader r(c.input);
      EXPECT_EQ(v.adtAsciiToMem(r), c.rc);
      EXPECT_EQ(r.level(), 0);
      left = leftOver(r);
    }
    EXPECT_EQ(v.getRealVal(), c.value);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(StandardTest, RealTextAndDisplayForms) {
  struct Out {
    double v;
    const char* text;     // %g at 6 digits, more where the value needs them
    const char* display;  // %.6f
  };
  const Out kOut[] = {
      {3.14159265, "3.14159265", "3.141593"},
      {3.14159, "3.14159", "3.141590"},
      {1e20, "1e+20", "100000000000000000000.000000"},
      {0.0001, "0.0001", "0.000100"},
      {0.00001, "1e-05", "0.000010"},
      {1234567, "1234567", "1234567.000000"},
      {1234560, "1.23456e+06", "1234560.000000"},
      {-2.5, "-2.5", "-2.500000"},
      {-0.0, "-0", "-0.000000"},
  };
  for (const Out& o : kOut) {
    SCOPED_TRACE(o.text);
    RealAdt v(o.v);
    int rc = -1;
    EXPECT_EQ(written(v, &rc), o.text);
    EXPECT_EQ(rc, 0);
    const int32_t need = static_cast<int32_t>(std::strlen(o.display)) + 1;
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(v.memToPGStr(buf, need - 1, false), adtPGSTR_BUF_OVERFLOW);
    EXPECT_EQ(buf[0], '#');
    ASSERT_EQ(v.memToTVStr(buf, need, nullptr, false), 0);
    EXPECT_STREQ(buf, o.display);
  }
  // The largest values have over 300 integer digits.
  RealAdt big(1e300);
  std::string buf(400, '#');
  em.Reset();
  EXPECT_EQ(big.memToPGStr(buf.data(), 308, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8014);
  ASSERT_EQ(big.memToPGStr(buf.data(), 309, false), 0);
  EXPECT_EQ(std::strlen(buf.c_str()), 308u);
  EXPECT_EQ(buf.compare(0, 2, "10"), 0);
  EXPECT_EQ(buf.compare(301, 7, ".000000"), 0);
  RealAdt most(-std::numeric_limits<double>::max());
  ASSERT_EQ(most.memToPGStr(buf.data(), 400, false), 0);
  EXPECT_EQ(std::strlen(buf.c_str()), 1u + 309u + 7u);

  testing::internal::CaptureStdout();
  RealAdt(3.14159265).print("x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x : 3.14159\n");
}

// Every double a REAL can hold, subnormals, infinities and NaNs among them
// (arithmetic makes the last two), is written as a text that reads back to
// the same bits; its stored form is its bits, so that is its value.
TEST_F(StandardTest, RealTextOfEveryKindOfDoubleReadsBackBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  RealAdt big(inf), made;
  ASSERT_EQ(big.minus(big, made), 0);
  ASSERT_TRUE(std::isnan(made.getRealVal()));
  const struct {
    double v;
    const char* text;  // the text written, or null where any reads back
  } kValues[] = {
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-4.94066e-324"},
      {std::nextafter(std::numeric_limits<double>::min(), 0.0), nullptr},
      {1e-310, "1e-310"},
      {std::numeric_limits<double>::min(), nullptr},
      {std::numeric_limits<double>::max(), nullptr},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {made.getRealVal(), nullptr},
      {-0.0, "-0"},
  };
  for (const auto& k : kValues) {
    RealAdt v(k.v);
    int rc = -1;
    const std::string text = written(v, &rc);
    SCOPED_TRACE(text);
    ASSERT_EQ(rc, 0);
    if (k.text != nullptr) {
      EXPECT_EQ(text, k.text);
    }
    RealAdt back(99);
    AsciiReader r(text.c_str());
    ASSERT_EQ(back.adtAsciiToMem(r), 0) << internal();
    EXPECT_EQ(leftOver(r), "");
    ASSERT_EQ(v.memToDb(), 0);
    ASSERT_EQ(back.memToDb(), 0);
    EXPECT_EQ(std::string(back.data(), back.size()), std::string(v.data(), v.size()));
  }
}

TEST_F(StandardTest, RealArithmetic) {
  RealAdt a(7.5), b(2.5), r(-1);
  EXPECT_EQ(a.plus(b, r), 0);
  EXPECT_EQ(r.getRealVal(), 10.0);
  EXPECT_EQ(a.minus(b, r), 0);
  EXPECT_EQ(r.getRealVal(), 5.0);
  EXPECT_EQ(a.mult(b, r), 0);
  EXPECT_EQ(r.getRealVal(), 18.75);
  EXPECT_EQ(a.div(b, r), 0);
  EXPECT_EQ(r.getRealVal(), 3.0);
  for (double zero : {0.0, -0.0}) {
    RealAdt z(zero), kept(42);
    em.Reset();
    EXPECT_EQ(a.div(z, kept), adtFAILURE);
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
    EXPECT_EQ(kept.getRealVal(), 42.0);
  }
  // Overflow gives an infinity and no error.
  RealAdt huge(1e300);
  EXPECT_EQ(huge.mult(huge, r), 0);
  EXPECT_TRUE(std::isinf(r.getRealVal()));
  RealAdt sum = a + b;
  EXPECT_EQ(sum.getRealVal(), 10.0);
  EXPECT_FALSE(sum.isNull());
  EXPECT_EQ(sum.data(), nullptr);
  EXPECT_EQ((a - b).getRealVal(), 5.0);
  a += b;
  EXPECT_EQ(a.getRealVal(), 10.0);
  // 0.1 + 0.2 equals 0.3 within the tolerance, though not exactly.
  RealAdt p1(0.1), p2(0.2), p3(0.3), s;
  p1.plus(p2, s);
  EXPECT_NE(s.getRealVal(), 0.3);
  EXPECT_TRUE(s.equal(p3));
}

TEST_F(StandardTest, RealHashTreatsTheZerosAlikeAndIsTheHashOfTheStoredBytes) {
  // HASH is the buffer hash of the big-endian stored bytes, the same on
  // every machine.
  const char one[8] = {0x3F, static_cast<char>(0xF0), 0, 0, 0, 0, 0, 0};
  int expect = 0;
  baseAdt::getBufferHashValue(one, 8, expect);
  RealAdt v(1.0);
  int h = 0;
  ASSERT_EQ(v.getHashValue(h), 0);
  EXPECT_EQ(h, expect);
  Int4Adt result(0);
  ASSERT_EQ(call(T::_hash_real, v, {}, &result), 0);
  EXPECT_EQ(result.getIntVal(), expect);

  RealAdt pos(0.0), neg(-0.0);
  int hp = 1, hn = 2;
  ASSERT_EQ(pos.getHashValue(hp), 0);
  ASSERT_EQ(neg.getHashValue(hn), 0);
  EXPECT_EQ(hp, hn);
  EXPECT_EQ(hp, 0);
  // The index keys of the two zeros are one key, +0.0.
  AdtKey kp, kn;
  ASSERT_EQ(pos.indexKey(kp), 0);
  ASSERT_EQ(neg.indexKey(kn), 0);
  ASSERT_EQ(kn.getLen(), 8);
  double key = 1;
  std::memcpy(&key, kn.getValue(), 8);
  EXPECT_EQ(key, 0.0);
  EXPECT_FALSE(std::signbit(key));
  EXPECT_EQ(std::memcmp(kp.getValue(), kn.getValue(), 8), 0);
  // HASH of a REAL gives an INT.
  RealAdt wrong(5);
  em.Reset();
  EXPECT_EQ(call(T::_hash_real, v, {}, &wrong), adtFAILURE);
  EXPECT_EQ(wrong.getRealVal(), 5.0);
}

struct RealAgg {
  const char* name;
  AdtInfo::FuncId f;
  std::vector<double> values;
  double result;
  int32_t count;
};
const RealAgg kRealAggs[] = {
    {"MIN", T::_min_agg_reals, {3.0, 1.0, 2.0}, 1.0, 1},
    {"MAX", T::_max_agg_reals, {3.0, 1.0, 4.0}, 4.0, 1},
    {"SUM", T::_sum_agg_reals, {1.5, 2.5}, 4.0, 2},
    {"AVG", T::_avg_agg_reals, {1.0, 2.0, 4.0}, 7.0 / 3.0, 3},
};

TEST_F(StandardTest, RealAggregateSteps) {
  for (const RealAgg& c : kRealAggs) {
    SCOPED_TRACE(c.name);
    Int4Adt count(0);
    RealAdt acc(-100);
    for (double d : c.values) {
      RealAdt v(d);
      ASSERT_EQ(call(c.f, v, {&count, &acc}), 0);
    }
    EXPECT_DOUBLE_EQ(acc.getRealVal(), c.result);
    EXPECT_EQ(count.getIntVal(), c.count);
  }
  // A partial average 3.0 of weight 2 merged into 1.0 of count 1.
  Int4Adt count(1), weight(2);
  RealAdt acc(1.0), partial(3.0);
  ASSERT_EQ(call(T::_avg_agg_reals, partial, {&count, &acc, &weight}), 0);
  EXPECT_DOUBLE_EQ(acc.getRealVal(), 7.0 / 3.0);
  EXPECT_EQ(count.getIntVal(), 3);
  // Merged into nothing, the partial average is taken with its weight.
  Int4Adt none(0);
  RealAdt empty(9);
  ASSERT_EQ(call(T::_avg_agg_reals, partial, {&none, &empty, &weight}), 0);
  EXPECT_EQ(empty.getRealVal(), 3.0);
  EXPECT_EQ(none.getIntVal(), 2);
  // The count's overflow is ignored: at the INT maximum it stays there.
  Int4Adt full(INT32_MAX);
  RealAdt total(1.0), more(2.0);
  ASSERT_EQ(call(T::_sum_agg_reals, more, {&full, &total}), 0);
  EXPECT_EQ(total.getRealVal(), 3.0);
  EXPECT_EQ(full.getIntVal(), INT32_MAX);
  // A null value reaches no step: the dispatcher makes the result null.
  RealAdt nothing(8);
  nothing.setNullFlag(true);
  Int4Adt result(1);
  ASSERT_EQ(call(T::_sum_agg_reals, nothing, {&full, &total}, &result), 0);
  EXPECT_TRUE(result.isNull());
  EXPECT_EQ(total.getRealVal(), 3.0);
}

TEST_F(StandardTest, RealMinCopiesTheNullFlagWithTheValue) {
  // The first value is copied through its stored form, null flag included.
  Int4Adt count(0);
  RealAdt acc(0);
  acc.setNullFlag(true);
  RealAdt v(2.5);
  UdfInput in;
  baseAdt* args[] = {&count, &acc};
  in.init(&v, 2, args, T::_min_agg_reals);
  UdfServices s;
  Int4Adt unused;
  ASSERT_EQ(v.invoke(in, &unused, s), 0);
  EXPECT_FALSE(acc.isNull());
  EXPECT_EQ(acc.getRealVal(), 2.5);
  EXPECT_EQ(count.getIntVal(), 1);
}

}  // namespace
