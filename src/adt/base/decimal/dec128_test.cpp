// Tests of the scaled decimals: result types and values of the arithmetic,
// rescaling, comparison across scales, the conversions, the stored bytes and
// the text form, and random operands checked against a 256-bit reference.
#include "dec128.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "int256.h"

namespace {
namespace dec128_tests {

using U128 = unsigned __int128;

// The coefficient, read through the hexadecimal text form (the raw bits).
Int256 coef(const Dec128& d) {
  std::ostringstream os;
  os << std::hex << d;
  U128 v = 0;
  for (char c : os.str()) v = v << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  return Int256::fromBits128(v);
}

// A decimal of type (p, s) holding coefficient c, whatever its width: set
// through the 16 stored bytes of a DECIMAL(36, s) and assigned into the type
// (the same scale, so the value is kept even where it does not fit). The
// flags are left as they were.
Dec128 make(unsigned short p, unsigned short s, const Int256& c) {
  const int32_t saved = Dec128::errflg;
  Dec128 wide(36, s);
  unsigned char bytes[16];
  const U128 v = c.low128();
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * (15 - i)));
  wide.getBinary(bytes);
  Dec128 d(p, s);
  d = wide;
  Dec128::errflg = saved;
  return d;
}

// "-123.45" as a decimal of type (p, s): the digits, padded to s fraction digits.
Dec128 dec(const char* text, unsigned short p, unsigned short s) {
  Int256 c;
  bool neg = false;
  int fraction = -1;
  for (const char* t = text; *t; ++t) {
    if (*t == '-') {
      neg = true;
    } else if (*t == '.') {
      fraction = 0;
    } else {
      c = c * Int256::of(10) + Int256::of(*t - '0');
      if (fraction >= 0) ++fraction;
    }
  }
  for (int f = fraction < 0 ? 0 : fraction; f < s; ++f) c = c * Int256::of(10);
  return make(p, s, neg ? -c : c);
}

// The text form with the stream's precision (the scale unless given).
std::string text(const Dec128& d, int precision = -1,
                 std::ios_base::fmtflags extra = std::ios_base::fmtflags()) {
  std::ostringstream os;
  os.flags(os.flags() | extra);
  os << std::setprecision(precision < 0 ? d.getScale() : precision) << d;
  return os.str();
}

struct Result {
  unsigned short prec, scale;
  std::string value;
  int32_t flag;
};

template <typename F>
Result run(F f) {
  Dec128::resetErrFlg();
  const Dec128 r = f();
  const int32_t flag = Dec128::getErrFlg();
  return {r.getPrecision(), r.getScale(), text(r), flag};
}

void expectResult(const Result& got, unsigned short p, unsigned short s, const std::string& value,
                  int32_t flag) {
  EXPECT_EQ(got.prec, p);
  EXPECT_EQ(got.scale, s);
  EXPECT_EQ(got.value, value);
  EXPECT_EQ(got.flag, flag);
}

TEST(Dec128, ArithmeticTable) {
  const Dec128 a = dec("123.45", 5, 2), b = dec("1.5", 4, 1);
  struct {
    const char* what;
    Result got;
    unsigned short p, s;
    const char* value;
    int32_t flag;
  } cases[] = {
      {"123.45 * 1.5", run([&] { return a * b; }), 9, 3, "185.175", 0},
      {"123.45 / 1.5", run([&] { return a / b; }), 6, 2, "82.30", 0},
      {"1.00 / 3.00", run([&] { return dec("1.00", 5, 2) / dec("3.00", 5, 2); }), 7, 2, "0.33", 0},
      {"1 / 3", run([&] { return dec("1", 5, 0) / dec("3", 5, 0); }), 5, 0, "0", 0},
      {"-7.00 / 2.00", run([&] { return dec("-7.00", 5, 2) / dec("2.00", 5, 2); }), 7, 2, "-3.50",
       0},
      {"12.34 % 1.5", run([&] { return dec("12.34", 4, 2) % dec("1.5", 2, 1); }), 5, 2, "0.34", 0},
      {"-7.00 % 2.0", run([&] { return dec("-7.00", 5, 2) % dec("2.0", 3, 1); }), 6, 2, "-1.00", 0},
      {"123.45 + 1.5", run([&] { return a + b; }), 6, 2, "124.95", 0},
      {"1.5 + 123.45", run([&] { return b + a; }), 6, 2, "124.95", 0},
      {"123.45 - 1.5", run([&] { return a - b; }), 6, 2, "121.95", 0},
      {"1.5 - 123.45", run([&] { return b - a; }), 6, 2, "-121.95", 0},
      {"999.99 + 0.001", run([&] { return dec("999.99", 5, 2) + dec("0.001", 3, 3); }), 7, 3,
       "999.991", 0},
      {"-a", run([&] { return -a; }), 5, 2, "-123.45", 0},
      {"-(-2^127)", run([&] { return -make(36, 0, -Int256::pow2(127)); }), 36, 0,
       "-170141183460469231731687303715884105728", 34},
      // The sum is not checked against its precision here.
      {"10^35 + 9*10^35", run([&] {
         return dec("100000000000000000000000000000000000", 36, 0) +
                dec("900000000000000000000000000000000000", 36, 0);
       }),
       36, 0, "1000000000000000000000000000000000000", 0},
      // The product at scale 40 is truncated to 36 places.
      {"10^-20 * 10^-20", run([&] {
         return dec("0.00000000000000000001", 20, 20) * dec("0.00000000000000000001", 20, 20);
       }),
       36, 36, "0.000000000000000000000000000000000000", 0},
      {"10^11 / 10^10", run([&] { return dec("100000000000", 12, 0) / dec("10000000000", 11, 0); }),
       12, 0, "10", 0},
      {"x / 0", run([&] { return a / dec("0", 3, 1); }), 6, 2, "0.00", 33},
      {"-123.45 % 0", run([&] { return -a % dec("0", 3, 1); }), 6, 2, "123.45", 33},
      // The coefficient product (10^40) needs more than 128 bits, the
      // product at the result's scale 36 does not.
      {"1.0 * 1.0 at (36,20)", run([&] {
         return dec("1.00000000000000000000", 36, 20) * dec("1.00000000000000000000", 36, 20);
       }),
       36, 36, "1.000000000000000000000000000000000000", 0},
      {"-1.5 * 2.25 at (36,20)", run([&] {
         return dec("-1.50000000000000000000", 36, 20) * dec("2.25000000000000000000", 36, 20);
       }),
       36, 36, "-3.375000000000000000000000000000000000", 0},
      // Two 36-digit operands: even at the result's scale the product needs
      // more than 128 bits, so the result is an overflow and no value.
      {"36 digits squared", run([&] {
         return dec("999999999999999999.999999999999999999", 36, 18) *
                dec("999999999999999999.999999999999999999", 36, 18);
       }),
       36, 36, "", 34},
      // a * 10^s overflows before the division.
      {"10^35 / 10^-36", run([&] {
         return dec("100000000000000000000000000000000000", 36, 0) /
                dec("0.000000000000000000000000000000000001", 36, 36);
       }),
       36, 36, "", 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectResult(c.got, c.p, c.s, c.flag == 34 ? c.got.value : c.value, c.flag);
  }
}

TEST(Dec128, CompoundFormsKeepTheirType) {
  Dec128 sum = dec("0.00", 10, 2);
  Dec128::resetErrFlg();
  sum += dec("1.239", 5, 3);  // truncated into scale 2
  sum += dec("2", 1, 0);
  EXPECT_EQ(text(sum), "3.23");
  EXPECT_EQ(sum.getPrecision(), 10);
  sum *= dec("1.5", 2, 1);
  EXPECT_EQ(text(sum), "4.84");
  sum -= dec("0.84", 3, 2);
  sum /= dec("3", 1, 0);
  EXPECT_EQ(text(sum), "1.33");
  sum %= dec("1", 1, 0);
  EXPECT_EQ(text(sum), "0.33");
  EXPECT_EQ(Dec128::getErrFlg(), 0);

  Dec128 small = dec("99.9", 3, 1);
  small += dec("0.1", 1, 1);  // 100.0 does not fit DECIMAL(3,1): stored, flagged
  EXPECT_EQ(Dec128::getErrFlg(), 34);
  EXPECT_EQ(text(small), "100.0");
}

TEST(Dec128, ReScale) {
  struct {
    const char* in;
    unsigned short p, s, to;
    const char* out;
    unsigned short scale;
    int32_t flag;
  } cases[] = {
      {"1.99", 3, 2, 0, "1", 0, 0},
      {"-1.99", 3, 2, 0, "-1", 0, 0},
      {"-1.00", 3, 2, 0, "-1", 0, 0},
      {"1.5", 36, 1, 2, "1.50", 2, 0},
      // By 36 digits it works; by 37 nothing changes.
      {"1", 36, 0, 36, "1.000000000000000000000000000000000000", 36, 0},
      {"1", 36, 0, 37, "1", 0, 34},
      {"0.000000000000000000000000000000000001", 36, 36, 0, "0", 0, 0},
      {"5", 36, 36, 73, "5.000000000000000000000000000000000000", 36, 34},
      // A difference that wraps a signed 16-bit number is still far too big.
      {"7", 5, 0, 65530, "7", 0, 34},
  };
  for (const auto& c : cases) {
    Dec128 d = dec(c.in, c.p, c.s);
    Dec128::resetErrFlg();
    d.reScale(c.to);
    EXPECT_EQ(d.getScale(), c.scale) << c.in << " to " << c.to;
    EXPECT_EQ(text(d), c.out) << c.in << " to " << c.to;
    EXPECT_EQ(Dec128::getErrFlg(), c.flag) << c.in << " to " << c.to;
  }
}

TEST(Dec128, ReScaleOverflowIsFlagged) {
  Dec128 d = dec("5", 36, 36);
  Dec128::resetErrFlg();
  d.reScale(72);  // 5 * 10^72 needs more than 128 bits
  EXPECT_EQ(Dec128::getErrFlg(), 34);
}

TEST(Dec128, CheckPrecision) {
  struct {
    Dec128 d;
    int32_t flag;
  } cases[] = {
      {dec("99.99", 4, 2), 0},
      {dec("100.00", 4, 2), 34},
      {dec("-99.99", 4, 2), 0},
      {dec("-100.00", 4, 2), 34},
      {make(0, 0, Int256()), 0},
      {make(0, 0, Int256::of(-1)), 34},
      {make(3, 4, Int256::of(1)), 34},   // scale above precision
      {make(37, 0, Int256::of(1)), 34},  // no precision set
      {make(36, 0, Int256::pow10(36) - Int256::of(1)), 0},
      {make(36, 0, Int256::pow10(36)), 34},
      {make(36, 0, -Int256::pow2(127)), 34},
  };
  for (const auto& c : cases) {
    Dec128::resetErrFlg();
    c.d.checkPrecision();
    EXPECT_EQ(Dec128::getErrFlg(), c.flag)
        << text(c.d) << " (" << c.d.getPrecision() << "," << c.d.getScale() << ")";
  }
  Dec128::resetErrFlg();
  Dec128 ok(10, 2);
  EXPECT_EQ(Dec128::getErrFlg(), 0);
  Dec128 bad(3, 4);
  EXPECT_EQ(Dec128::getErrFlg(), 34);
}

TEST(Dec128, Assignment) {
  Dec128::resetErrFlg();
  Dec128 t(5, 2);
  t = dec("-1.239", 4, 3);
  EXPECT_EQ(text(t), "-1.23");
  EXPECT_EQ(t.getPrecision(), 5);
  EXPECT_EQ(t.getScale(), 2);
  EXPECT_EQ(Dec128::getErrFlg(), 0);

  t = dec("1234.5", 5, 1);  // 1234.50 needs 6 digits: stored, flagged
  EXPECT_EQ(text(t), "1234.50");
  EXPECT_EQ(Dec128::getErrFlg(), 34);

  // Into a decimal without a precision: it keeps its scale and stays unset.
  Dec128::resetErrFlg();
  Dec128 untyped;
  untyped = dec("1.5", 2, 1);
  EXPECT_EQ(untyped.getPrecision(), Dec128::kNoPrecision);
  EXPECT_EQ(untyped.getScale(), 0);
  EXPECT_EQ(Dec128::getErrFlg(), 34);

  // A copy is plain.
  Dec128::resetErrFlg();
  const Dec128 c(dec("12.5", 3, 1));
  EXPECT_EQ(c.getPrecision(), 3);
  EXPECT_EQ(text(c), "12.5");
  EXPECT_EQ(Dec128::getErrFlg(), 0);
}

TEST(Dec128, CompareAcrossScales) {
  const Dec128 big = dec("100000000000000000000000000000000000", 36, 0);  // 10^35
  const Dec128 nines = dec("0.999999999999999999999999999999999999", 36, 36);
  struct {
    Dec128 a, b;
    int want;
  } cases[] = {
      {dec("1.00", 3, 2), dec("1.0", 2, 1), 0},
      {dec("-0.01", 3, 2), dec("0", 1, 0), -1},
      {dec("0", 1, 0), dec("-0.03", 3, 2), 1},
      {dec("0", 1, 0), dec("0.000", 3, 3), 0},
      {dec("2.5", 2, 1), dec("2.49", 3, 2), 1},
      {dec("-2.5", 2, 1), dec("-2.49", 3, 2), -1},
      {dec("-2.5", 2, 1), dec("2.49", 3, 2), -1},
      // The raised coefficient needs more than 128 bits: still exact.
      {big, nines, 1},
      {nines, big, -1},
      {-big, -nines, -1},
      {-nines, -big, 1},
      {dec("1", 1, 0), dec("1.00000000000000000000000000000000000", 36, 35), 0},
      {dec("1", 1, 0), nines, 1},
      {dec("170141183460469231731687303715884105727", 36, 0), nines, 1},
      // 2^92 * 10^36 = 5^36 * 2^128: modulo 2^128 the raised value would be 0.
      {make(36, 0, Int256::pow2(92)), dec("0.5", 36, 36), 1},
      {make(36, 0, -Int256::pow2(92)), dec("-0.5", 36, 36), -1},
  };
  for (const auto& c : cases) {
    Dec128::resetErrFlg();
    EXPECT_EQ(c.a.doCompare(c.b), c.want) << text(c.a) << " vs " << text(c.b);
    EXPECT_EQ(c.b.doCompare(c.a), -c.want) << text(c.b) << " vs " << text(c.a);
    EXPECT_EQ(c.a == c.b, c.want == 0);
    EXPECT_EQ(c.a != c.b, c.want != 0);
    EXPECT_EQ(c.a < c.b, c.want < 0);
    EXPECT_EQ(c.a <= c.b, c.want <= 0);
    EXPECT_EQ(c.a > c.b, c.want > 0);
    EXPECT_EQ(c.a >= c.b, c.want >= 0);
    EXPECT_EQ(Dec128::getErrFlg(), 0);
  }
  EXPECT_TRUE(dec("3.00", 3, 2) == 3LL);
  EXPECT_TRUE(dec("-3.01", 3, 2) < -3LL);
  EXPECT_TRUE(dec("2.99", 3, 2) <= 3LL);
  EXPECT_TRUE(dec("0.01", 3, 2) > 0LL);
  EXPECT_TRUE(dec("0.01", 3, 2) != 0LL);
  EXPECT_TRUE(dec("0.00", 3, 2) >= 0LL);
}

TEST(Dec128, IntegerConversions) {
  struct {
    unsigned short p, s;
    long long v;
    const char* text;
    unsigned short prec;
    int32_t flag;
  } into[] = {
      {10, 2, 5, "5.00", 10, 0},
      {10, 2, 1000000000000000000LL, "1000000000000000000.00", 10, 34},
      {Dec128::kNoPrecision, 0, -500, "-500", 3, 0},
      {Dec128::kNoPrecision, 0, 0, "0", 1, 0},
      {Dec128::kNoPrecision, 0, INT64_MIN, "-9223372036854775808", 19, 0},
      {Dec128::kNoPrecision, 4, 7, "7", 1, 0},  // the unset decimal takes scale 0
      {36, 36, 1, "1.000000000000000000000000000000000000", 36, 34},
  };
  for (const auto& c : into) {
    Dec128 d = make(c.p, c.s, Int256());
    Dec128::resetErrFlg();
    d.setIntValue(c.v);
    EXPECT_EQ(text(d), c.text) << c.v;
    EXPECT_EQ(d.getPrecision(), c.prec) << c.v;
    EXPECT_EQ(Dec128::getErrFlg(), c.flag) << c.v;
  }

  struct {
    Dec128 d;
    long long want;
    int32_t flag;
  } out[] = {
      {dec("123.45", 5, 2), 123, 0},
      {dec("-123.45", 5, 2), -123, 0},
      {dec("1.5", 20, 10), 1, 0},
      {dec("100000000000000000000", 36, 0), 0, 34},
      {dec("-9223372036854775808.9", 36, 1), INT64_MIN, 0},
      {dec("9223372036854775808", 36, 0), 0, 34},
  };
  for (const auto& c : out) {
    Dec128::resetErrFlg();
    EXPECT_EQ(c.d.getIntValue(), c.want) << text(c.d);
    EXPECT_EQ(Dec128::getErrFlg(), c.flag) << text(c.d);
  }

  Dec128::resetErrFlg();
  const Dec128 typed(-42LL, 6, 2);
  EXPECT_EQ(text(typed), "-42.00");
  EXPECT_EQ(typed.getPrecision(), 6);
  EXPECT_EQ(Dec128::getErrFlg(), 0);
  const Dec128 tooWide(12345LL, 6, 2);  // 12345.00 needs 7 digits
  EXPECT_EQ(Dec128::getErrFlg(), 34);
  EXPECT_EQ(text(tooWide), "12345.00");
}

// The exact integer value of a finite double.
Int256 exactIntegerOf(double d) {
  int e;
  const double m = std::frexp(d, &e);
  Int256 r = Int256::of(static_cast<long long>(std::ldexp(m, 53)));
  e -= 53;
  if (e >= 0) return r * Int256::pow2(static_cast<unsigned>(e));
  return r / Int256::pow2(static_cast<unsigned>(-e));
}

TEST(Dec128, DoubleConversions) {
  struct {
    unsigned short p, s;
    double d;
    const char* text;
    int32_t flag;
  } into[] = {
      {5, 2, 123.456, "123.45", 0}, {5, 2, -123.456, "-123.45", 0},   {5, 2, 0.005, "0.00", 0},
      {5, 2, 1000.0, "7.00", 33},  // too large for DECIMAL(5,2): unchanged
      {5, 2, 999.99, "999.99", 0},  {5, 2, std::nan(""), "7.00", 33}, {5, 2, -HUGE_VAL, "7.00", 33},
      {4, 6, 1.0, "7.000000", 34},  // an invalid type takes no value
  };
  for (const auto& c : into) {
    Dec128 d = dec("7", c.p, c.s);
    Dec128::resetErrFlg();
    d.setFltValue(c.d);
    EXPECT_EQ(text(d), c.text) << c.d;
    EXPECT_EQ(Dec128::getErrFlg(), c.flag) << c.d;
  }

  // Without a precision: precision 36, scale 36 minus the integer digits,
  // and the digits of the double product.
  Dec128::resetErrFlg();
  const Dec128 x(1.5);
  EXPECT_EQ(x.getPrecision(), 36);
  EXPECT_EQ(x.getScale(), 35);
  const double product = 1.5 * 1e35;
  EXPECT_EQ(coef(x), exactIntegerOf(product));
  EXPECT_EQ(text(x).substr(0, 18), "1.4999999999999999");
  const Dec128 y(-1.5);
  EXPECT_EQ(coef(y), -coef(x));
  EXPECT_EQ(Dec128(0.1).getScale(), 36);
  EXPECT_EQ(Dec128(123.456).getScale(), 33);
  EXPECT_EQ(Dec128(0.0).getScale(), 36);
  EXPECT_EQ(Dec128::getErrFlg(), 0);
  const Dec128 huge(1e36);  // 37 digits: scale 0 and too many digits
  EXPECT_EQ(huge.getScale(), 0);
  EXPECT_EQ(Dec128::getErrFlg(), 34);
  Dec128::resetErrFlg();
  const Dec128 nan(std::nan(""));
  EXPECT_EQ(Dec128::getErrFlg(), 33);
  EXPECT_EQ(nan.getPrecision(), Dec128::kNoPrecision);

  EXPECT_EQ(dec("-123.45", 5, 2).getFltValue(), -123.45);
  EXPECT_EQ(dec("12345678901234567890", 20, 0).getFltValue(), 12345678901234567890.0);
  EXPECT_EQ(make(36, 0, -Int256::pow2(127)).getFltValue(), -std::ldexp(1.0, 127));
}

TEST(Dec128, StoredBytes) {
  struct {
    Dec128 d;
    std::vector<unsigned char> bytes;
    int32_t flag;
  } cases[] = {
      {dec("123.45", 5, 2), {0x00, 0x00, 0x30, 0x39}, 0},
      {dec("-123.45", 5, 2), {0xFF, 0xFF, 0xCF, 0xC7}, 0},
      {make(9, 0, Int256::pow2(40)), {0x00, 0x00, 0x00, 0x00}, 34},
      {dec("-1", 10, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {dec("1", 19, 0), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
      {dec("1", 28, 0), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
      // Without a precision all 16 bytes, never more.
      {make(Dec128::kNoPrecision, 0, Int256::of(2)),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.d));
    unsigned char out[24];
    std::memset(out, 0xAA, sizeof out);
    Dec128::resetErrFlg();
    EXPECT_EQ(c.d.putBinary(nullptr), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Dec128::getErrFlg(), 0);
    EXPECT_EQ(c.d.putBinary(out), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Dec128::getErrFlg(), c.flag);
    EXPECT_EQ(std::vector<unsigned char>(out, out + c.bytes.size()), c.bytes);
    EXPECT_EQ(out[c.bytes.size()], 0xAA);
    if (c.flag == 0) {
      Dec128 back(c.d.getPrecision(), c.d.getScale());
      EXPECT_EQ(back.getBinary(out), static_cast<int>(c.bytes.size()));
      EXPECT_EQ(coef(back), coef(c.d));
    }
  }
  struct {
    unsigned short p;
    int size;
  } sizes[] = {{0, 4}, {1, 4}, {9, 4}, {10, 8}, {18, 8}, {19, 12}, {27, 12}, {28, 16}, {36, 16}};
  for (const auto& s : sizes) EXPECT_EQ(make(s.p, 0, Int256()).putBinary(nullptr), s.size) << s.p;
}

TEST(Dec128, DecimalText) {
  const std::ios_base::fmtflags none{};
  struct {
    Dec128 d;
    int precision;
    std::ios_base::fmtflags flags;
    const char* want;
  } cases[] = {
      {dec("123.45", 10, 2), 2, none, "123.45"},
      {dec("-0.05", 10, 2), 2, none, "-0.05"},
      {dec("10.00", 10, 2), 2, none, "10.00"},
      {dec("0.10", 10, 2), 2, none, "0.10"},
      {dec("-0.050", 10, 3), 3, none, "-0.050"},
      {dec("0", 10, 0), 0, none, "0"},
      {dec("70", 10, 0), 0, none, "70"},
      {dec("-7", 10, 0), 0, none, "-7"},
      {dec("123.45", 10, 2), 6, none, "123.450000"},
      {dec("7", 10, 0), 6, none, "7.000000"},
      {dec("12.345", 10, 3), 1, none, "12.3"},
      {dec("0", 10, 2), 2, none, "0.00"},
      {dec("100", 5, 0), 0, none, "100"},
      {dec("0", 10, 2), 2, std::ios_base::showpos, "+0.00"},
      {dec("1.5", 10, 2), 2, std::ios_base::showpos, "+1.50"},
      {dec("-1.5", 10, 2), 2, std::ios_base::showpos, "-1.50"},
      {dec("0", 10, 0), 0, std::ios_base::showpoint, "0."},
      {dec("12.345", 10, 3), 0, none, "12"},
      // Truncation toward zero keeps the sign of the value.
      {dec("-0.05", 10, 2), 1, none, "-0.0"},
      {make(36, 0, -Int256::pow2(127)), 0, none, "-170141183460469231731687303715884105728"},
      {make(36, 36, Int256::pow10(36) - Int256::of(1)), 36, none,
       "0.999999999999999999999999999999999999"},
      {make(36, 18, Int256::pow10(36) - Int256::of(1)), 20, none,
       "999999999999999999.99999999999999999900"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.d, c.precision, c.flags), c.want);
  }
  // Width and fill apply to the whole text; a long precision is not cut.
  std::ostringstream os;
  os << std::setprecision(2) << std::setw(9) << std::setfill('*') << dec("-1.5", 5, 2) << '|'
     << std::left << std::setw(7) << dec("2.25", 5, 2) << '|';
  EXPECT_EQ(os.str(), "****-1.50|2.25***|");
  EXPECT_EQ(text(dec("1", 5, 0), 200), "1." + std::string(200, '0'));
  EXPECT_EQ(text(dec("0", 5, 0), 150), "0." + std::string(150, '0'));

  // A failed stream gets nothing.
  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  failed << dec("1.5", 2, 1);
  EXPECT_EQ(failed.str(), "");
}

TEST(Dec128, HexAndOctalText) {
  struct {
    Dec128 d;
    std::ios_base::fmtflags flags;
    std::string want;
  } cases[] = {
      {dec("255", 5, 0), std::ios_base::hex, "ff"},
      {dec("2.55", 5, 2), std::ios_base::hex | std::ios_base::uppercase, "FF"},
      {dec("255", 5, 0), std::ios_base::hex | std::ios_base::showbase, "0xff"},
      {dec("255", 5, 0), std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase,
       "0XFF"},
      {dec("0", 5, 0), std::ios_base::hex | std::ios_base::showbase, "0"},
      {dec("-1", 5, 0), std::ios_base::hex, "ffffffffffffffffffffffffffffffff"},
      {dec("8", 5, 0), std::ios_base::oct, "10"},
      {dec("8", 5, 0), std::ios_base::oct | std::ios_base::showbase, "010"},
      {dec("-1", 5, 0), std::ios_base::oct, "3" + std::string(42, '7')},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os.setf(c.flags, std::ios_base::basefield | c.flags);
    os << c.d;
    EXPECT_EQ(os.str(), c.want);
  }
}

TEST(Dec128, PowersOfTenTable) {
  for (unsigned i = 0; i < 38; ++i) {
    EXPECT_EQ(Dec128::pow10[i].getPrecision(), 36);
    EXPECT_EQ(Dec128::pow10[i].getScale(), 0);
    EXPECT_EQ(coef(Dec128::pow10[i]), Int256::pow10(i)) << i;
    EXPECT_EQ(Dec128::iFloat[i], std::stod("1e" + std::to_string(i))) << i;
  }
}

TEST(Dec128, FlagsAreSeparateAndPerThread) {
  Dec128::resetErrFlg();
  Dec128::Coefficient::errflg = 0;
  int32_t seen = -1;
  std::thread t([&seen] {
    Dec128::resetErrFlg();
    (void)(dec("1", 1, 0) / dec("0", 1, 0));
    seen = Dec128::getErrFlg();
  });
  t.join();
  EXPECT_EQ(seen, 33);
  EXPECT_EQ(Dec128::getErrFlg(), 0);

  // An operation clears the integer flag it works with, and sets only its own.
  Dec128::Coefficient::errflg = 33;
  Dec128 d = dec("5", 1, 0);
  d.reScale(1);
  EXPECT_EQ(Dec128::getErrFlg(), 0);
  // Operations never clear the decimal flag.
  Dec128::errflg = 33;
  (void)(dec("1", 1, 0) + dec("2", 1, 0));
  EXPECT_EQ(Dec128::getErrFlg(), 33);
}

// The reference's text of coefficient c at scale s with s fraction digits.
std::string referenceText(const Int256& c, unsigned s) {
  const std::string digits = c.abs().decimal();
  // At least one digit before the point.
  const std::string padded =
      digits.size() <= s ? std::string(s + 1 - digits.size(), '0') + digits : digits;
  std::string out = c.negative() ? "-" : "";
  out.append(padded, 0, padded.size() - s);
  if (s > 0) out.append(".").append(padded, padded.size() - s, s);
  return out;
}

struct Operand {
  unsigned short p, s;
  Int256 c;
};

// A valid decimal: precision 1 to 36, scale up to it, up to p digits of
// either sign, with short and full-width coefficients both common.
Operand randomOperand(std::mt19937_64& rng) {
  Operand o;
  o.p = static_cast<unsigned short>(1 + rng() % 36);
  o.s = static_cast<unsigned short>(rng() % (o.p + 1));
  const unsigned digits = (rng() & 1) ? o.p : static_cast<unsigned>(rng() % (o.p + 1));
  const U128 r = U128(rng()) << 64 | rng();
  o.c = Int256::fromUnsigned128(r) % Int256::pow10(digits);
  if (rng() & 1) o.c = -o.c;
  return o;
}

bool overflows(const Int256& v) { return !(v.abs() < Int256::pow2(127)); }

// left + right as the reference computes it; r is the decimal's outcome, with
// the flag it left.
void expectSum(const Operand& left, const Operand& right, const Dec128& r) {
  const int32_t flag = Dec128::getErrFlg();
  const unsigned s = std::max(left.s, right.s);
  const int p =
      std::min<int>(36, std::max(left.p - left.s, right.p - right.s) + 1 + static_cast<int>(s));
  EXPECT_EQ(r.getPrecision(), p);
  EXPECT_EQ(r.getScale(), s);
  bool range = false;
  Int256 l = left.c, rt = right.c;
  if (left.s > right.s) {
    rt = right.c * Int256::pow10(left.s - right.s);
    range = overflows(rt) || !(rt.abs() < Int256::pow10(p));
  } else {
    l = left.c * Int256::pow10(right.s - left.s);
    range = overflows(l);
  }
  const Int256 sum = l + rt;
  if (range || overflows(sum)) {
    EXPECT_EQ(flag, 34);
  } else {
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(coef(r), sum);
  }
}

TEST(Dec128, RandomOperandsMatchWideReference) {
  const uint64_t seed = 0x43dec128;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    const Operand a = randomOperand(rng), b = randomOperand(rng);
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " case " << i << ": (" << a.p << "," << a.s << ") "
                 << a.c.hex128() << ", (" << b.p << "," << b.s << ") " << b.c.hex128());
    const Dec128 x = make(a.p, a.s, a.c), y = make(b.p, b.s, b.c);
    const unsigned S = std::max(a.s, b.s);
    const Int256 ax = a.c * Int256::pow10(S - a.s), by = b.c * Int256::pow10(S - b.s);

    // Addition and subtraction: exact, or 34 when the operand raised to the
    // larger scale needs more than 128 bits (the right one raised is also
    // checked against the result's precision), or when the sum does.
    Dec128::resetErrFlg();
    expectSum(a, b, x + y);
    Dec128::resetErrFlg();
    expectSum({b.p, b.s, -b.c}, a, x - y);

    // Multiplication: the coefficient product truncated to the result's
    // scale, flagged when that needs more than 128 bits.
    const unsigned short mulP = static_cast<unsigned short>(std::min(36, a.p + b.p));
    const unsigned mulS = std::min<unsigned>(mulP, a.s + b.s);
    const Int256 prod = (a.c * b.c) / Int256::pow10(a.s + b.s - mulS);
    Dec128::resetErrFlg();
    const Dec128 m = x * y;
    EXPECT_EQ(m.getPrecision(), mulP);
    EXPECT_EQ(m.getScale(), mulS);
    if (overflows(prod)) {
      EXPECT_EQ(Dec128::getErrFlg(), 34);
    } else {
      EXPECT_EQ(Dec128::getErrFlg(), 0);
      EXPECT_EQ(coef(m), prod);
    }
    // Into a type of its own: the product truncated to its scale directly,
    // flagged only when that does not fit its precision.
    const Operand target = randomOperand(rng);
    Dec128 into = make(target.p, target.s, Int256());
    Dec128::resetErrFlg();
    into.assignProduct(x, y);
    const Int256 exact = a.c * b.c;
    Int256 want;
    bool fits;
    if (target.s >= a.s + b.s) {
      // Raised: checked before raising, the reference's 256 bits being few.
      const unsigned up = target.s - a.s - b.s;
      fits = exact.abs() < Int256::pow10(target.p - up);
      if (fits) want = exact * Int256::pow10(up);
    } else {
      want = exact / Int256::pow10(a.s + b.s - target.s);
      fits = want.abs() < Int256::pow10(target.p);
    }
    EXPECT_EQ(into.getPrecision(), target.p);
    EXPECT_EQ(into.getScale(), target.s);
    if (fits) {
      EXPECT_EQ(Dec128::getErrFlg(), 0);
      EXPECT_EQ(coef(into), want);
    } else {
      EXPECT_EQ(Dec128::getErrFlg(), 34);
    }

    // Division and remainder at scale S: (a * 10^S) / b and a % b.
    const unsigned short divP = static_cast<unsigned short>(std::min(36, a.p + b.s));
    Dec128::resetErrFlg();
    const Dec128 q = x / y;
    const int32_t qFlag = Dec128::getErrFlg();
    Dec128::resetErrFlg();
    const Dec128 rem = x % y;
    const int32_t rFlag = Dec128::getErrFlg();
    EXPECT_EQ(q.getPrecision(), divP);
    EXPECT_EQ(q.getScale(), S);
    EXPECT_EQ(rem.getScale(), S);
    const Int256 n = ax * Int256::pow10(S);
    if (b.c.isZero()) {
      EXPECT_EQ(qFlag, 33);
      EXPECT_TRUE(q.isZero());
    } else if (overflows(ax) || overflows(n) || overflows(by)) {
      EXPECT_EQ(qFlag, 34);
    } else {
      EXPECT_EQ(qFlag, 0);
      EXPECT_EQ(coef(q), n / by);
    }
    if (overflows(ax) || overflows(by)) {
      EXPECT_EQ(rFlag, 34);
    } else if (b.c.isZero()) {
      EXPECT_EQ(rFlag, 33);
      EXPECT_EQ(coef(rem), ax.abs());
    } else {
      EXPECT_EQ(rFlag, 0);
      EXPECT_EQ(coef(rem), ax % by);
    }

    // Comparison is exact and unflagged.
    Dec128::resetErrFlg();
    EXPECT_EQ(x.doCompare(y), compare(ax, by));
    EXPECT_EQ(Dec128::getErrFlg(), 0);

    // Assignment into b's type: rescaled with truncation, then checked.
    Dec128 t = make(b.p, b.s, Int256());
    Dec128::resetErrFlg();
    t = x;
    const Int256 conv =
        b.s >= a.s ? a.c * Int256::pow10(b.s - a.s) : a.c / Int256::pow10(a.s - b.s);
    if (overflows(conv)) {
      EXPECT_EQ(Dec128::getErrFlg(), 34);
    } else {
      EXPECT_EQ(coef(t), conv);
      EXPECT_EQ(Dec128::getErrFlg(), conv.abs() < Int256::pow10(b.p) ? 0 : 34);
    }

    // Text, stored bytes and the integer conversion.
    EXPECT_EQ(text(x), referenceText(a.c, a.s));
    unsigned char bytes[16];
    Dec128::resetErrFlg();
    x.putBinary(bytes);
    Dec128 back(a.p, a.s);
    back.getBinary(bytes);
    EXPECT_EQ(coef(back), a.c);
    const Int256 whole = a.c / Int256::pow10(a.s);
    EXPECT_EQ(x.getIntValue(), whole.fits64() ? static_cast<long long>(whole.w[0]) : 0);
    EXPECT_EQ(Dec128::getErrFlg(), whole.fits64() ? 0 : 34);
  }
}

// assignSum is the assignment of operator+ without its temporary: the same
// coefficient and the same flag for every operand and target, the equal
// scales of its own path most of all, and with the target one of the
// operands.
TEST(Dec128, AssignSumIsTheAssignmentOfTheSum) {
  const uint64_t seed = 0x5a11dec;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 4000; ++i) {
    Operand a = randomOperand(rng), b = randomOperand(rng), t = randomOperand(rng);
    if (rng() % 4 != 0) {
      // Equal scales: each operand's precision raised to hold the scale.
      b.s = t.s = a.s;
      b.p = std::max(b.p, b.s);
      t.p = std::max(t.p, t.s);
      b.c = b.c % Int256::pow10(b.p);
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i);
    const Dec128 x = make(a.p, a.s, a.c), y = make(b.p, b.s, b.c);
    Dec128 viaSum = make(t.p, t.s, t.c), direct = viaSum;
    Dec128::resetErrFlg();
    viaSum = x + y;
    const int32_t sumFlag = Dec128::getErrFlg();
    Dec128::resetErrFlg();
    direct.assignSum(x, y);
    EXPECT_EQ(Dec128::getErrFlg(), sumFlag);
    EXPECT_EQ(coef(direct), coef(viaSum));
    EXPECT_EQ(direct.getPrecision(), t.p);
    EXPECT_EQ(direct.getScale(), t.s);
    // Into one of its operands.
    Dec128 self = x, selfViaSum = x;
    Dec128::resetErrFlg();
    selfViaSum = selfViaSum + y;
    const int32_t selfFlag = Dec128::getErrFlg();
    Dec128::resetErrFlg();
    self.assignSum(self, y);
    EXPECT_EQ(Dec128::getErrFlg(), selfFlag);
    EXPECT_EQ(coef(self), coef(selfViaSum));
  }
}

// Short coefficients at small scales, where division cancels the power of
// ten both sides share before dividing: the exact quotient truncated, as the
// wide reference gives it.
TEST(Dec128, DivisionOfShortOperandsMatchesWideReference) {
  const uint64_t seed = 0xd1f5;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 4000; ++i) {
    Operand a, b;
    for (Operand* o : {&a, &b}) {
      o->p = static_cast<unsigned short>(1 + rng() % 18);
      o->s = static_cast<unsigned short>(rng() % (std::min<unsigned>(o->p, 12) + 1));
      o->c =
          Int256::fromUnsigned128(rng()) % Int256::pow10(static_cast<unsigned>(rng() % (o->p + 1)));
      if (rng() & 1) o->c = -o->c;
    }
    if (b.c.isZero()) continue;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i << ": (" << a.p << ","
                                    << a.s << ") / (" << b.p << "," << b.s << ")");
    const Dec128 x = make(a.p, a.s, a.c), y = make(b.p, b.s, b.c);
    const unsigned S = std::max(a.s, b.s);
    Dec128::resetErrFlg();
    const Dec128 q = x / y;
    ASSERT_EQ(Dec128::getErrFlg(), 0);
    EXPECT_EQ(q.getScale(), S);
    const Int256 n = a.c * Int256::pow10(S - a.s) * Int256::pow10(S);
    EXPECT_EQ(coef(q), n / (b.c * Int256::pow10(S - b.s)));
  }
}

}  // namespace dec128_tests
}  // namespace
