// Tests of the number readers: the limits of 64-bit and 32-bit integers,
// signs, delimiters around numbers, decimals with their precision and scale,
// reals with their length and range limits; the same table again under a
// locale whose decimal separator is a comma.
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "dec128.h"
#include "text_fixture.h"

namespace {

using Numbers = TextTest;
using D = AsciiStream;

std::string decimalText(const Dec128& d) {
  std::ostringstream o;
  o.precision(d.getScale());
  o << d;
  return o.str();
}

struct BigintCase {
  const char* input;
  const AsciiStream::Delimiter* d;
  int rc;
  long long value;
  const char* error;
  const char* left;
};

const BigintCase kBigint[] = {
    {"-9223372036854775808", &D::none, 0, INT64_MIN, "", ""},
    {"9223372036854775807", &D::none, 0, INT64_MAX, "", ""},
    {"9223372036854775808", &D::none, 11, 0, "Invalid integer", ""},
    {"18446744073709551615", &D::none, 11, 0, "Invalid integer", ""},
    {"18446744073709551616", &D::none, 11, 0, "Invalid integer, too large", ""},
    {"184467440737095516160", &D::none, 11, 0, "Invalid integer, too large", "0"},
    {"- 5", &D::none, 11, 0, "Expected integer found non-digit", "5"},
    {"+12", &D::none, 0, 12, "", ""},
    {"12abc", &D::none, 0, 12, "", "abc"},
    {"  \n 007", &D::none, 0, 7, "", ""},
    {"", &D::none, 44, 0, "Expected integer, got EOF", ""},
    {"-", &D::none, 44, 0, "Expected integer, got EOF", ""},
    {"x", &D::none, 11, 0, "Expected integer found non-digit", ""},
    {"7 ,", &D::comma, 0, 7, "", ""},
    {"7;", &D::comma, 5, 0, "Expected ',' found ';'", ";"},
    {"<42>", &D::angles, 0, 42, "", ""},
    {"42\n9", &D::newline, 0, 42, "", "9"},
    {"9223372036854775808,", &D::comma, 11, 0, "Invalid integer", ""},  // range after the delimiter
    // Up to 18 digits ending inside the buffered text are read in place, the
    // others byte by byte: both read the same.
    {"123456789012345678 ", &D::none, 0, 123456789012345678, "", " "},
    {"-123456789012345678;", &D::none, 0, -123456789012345678, "", ";"},
    {"1234567890123456789 ", &D::none, 0, 1234567890123456789, "", " "},
    {"9999999999999999999 ", &D::none, 11, 0, "Invalid integer", " "},
    {"-9223372036854775808 ", &D::none, 0, INT64_MIN, "", " "},
    {"0000000000000000000000012 ", &D::none, 0, 12, "", " "},
    {"-0x", &D::none, 0, 0, "", "x"},
    {"+7 ,", &D::comma, 0, 7, "", ""},
    {"-x", &D::none, 11, 0, "Expected integer found non-digit", ""},
    {"+-1 ", &D::none, 11, 0, "Expected integer found non-digit", "1 "},
};

void checkBigints() {
  for (const auto& c : kBigint) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.input << (inPlace ? " in place" : " from a stream"));
      std::istringstream stream(c.input);
      AsciiReader text(c.input);
      AsciiReader fromStream(stream);
      AsciiReader& r = inPlace ? text : fromStream;
      long long v = -1;
      EXPECT_EQ(r.read_bigint(v, *c.d, false), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(v, c.value);
      }
      if (c.rc != 0) {
        EXPECT_EQ(v, -1);  // a failed read leaves the target alone
      }
      EXPECT_EQ(std::string(r.error().Text()), c.error);
      EXPECT_EQ(rest(r), c.left);
      text.clear_error();
      fromStream.clear_error();
    }
  }
}

struct Int32Case {
  const char* input;
  bool is_unsigned;
  int rc;
  long long value;
};

const Int32Case kInt32[] = {
    {"2147483647", false, 0, 2147483647},  {"-2147483648", false, 0, -2147483648LL},
    {"2147483648", false, 11, 0},          {"-2147483649", false, 11, 0},
    {"4294967295", true, 0, 4294967295LL}, {"4294967296", true, 11, 0},
    {"-1", true, 11, 0},                   {"-0", true, 0, 0},
};

void checkInt32() {
  for (const auto& c : kInt32) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    int rc;
    long long v;
    if (c.is_unsigned) {
      unsigned u = 99;
      rc = r.read_uinteger(u, D::none, false);
      v = u;
    } else {
      int i = 99;
      rc = r.read_integer(i, D::none, false);
      v = i;
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(v, c.rc == 0 ? c.value : 99);
    EXPECT_EQ(std::string(r.error().Text()), c.rc == 0 ? "" : "Out of range");
    r.clear_error();
  }
}

struct DecimalCase {
  const char* input;
  int prec, scale;  // the target's type when keep_type; -1: the literal's own
  int rc;
  const char* text;
  int gotPrec, gotScale;
  const char* left;
};

const std::string k36 = std::string(36, '9');
const std::string k37 = "1" + std::string(36, '0');
const std::string kZeros37 = std::string(36, '0') + "1";
const std::string k126 = std::string(126, '1');
const std::string k125 = std::string(125, '1');

const DecimalCase kDecimal[] = {
    {"12.340", -1, -1, 0, "12.34", 4, 2, ""},
    {"007", -1, -1, 0, "7", 3, 0, ""},
    {"0.05", -1, -1, 0, "0.05", 2, 2, ""},
    {"-.5", -1, -1, 0, "-0.5", 1, 1, ""},
    {"+100", -1, -1, 0, "100", 3, 0, ""},
    {"1.2.3", -1, -1, 0, "1.2", 2, 1, ".3"},
    {"5-3", -1, -1, 0, "5", 1, 0, "-3"},
    {"abc", -1, -1, 0, "0", 0, 0, "abc"},
    {k36.c_str(), -1, -1, 0, k36.c_str(), 36, 0, ""},
    {k37.c_str(), -1, -1, 12, "", 0, 0, ""},
    {kZeros37.c_str(), -1, -1, 12, "", 0, 0, ""},
    {"1.5", 5, 2, 0, "1.50", 5, 2, ""},
    {"-1.567", 5, 2, 0, "-1.56", 5, 2, ""},
    {"12345.6", 5, 2, 12, "", 0, 0, ""},
    {"999.99", 5, 2, 0, "999.99", 5, 2, ""},
    {"000", -1, -1, 0, "0", 3, 0, ""},
    {"00.0100x", -1, -1, 0, "0.01", 2, 2, "x"},
    {"0012.5", -1, -1, 0, "12.5", 5, 1, ""},
    {"-0", -1, -1, 0, "0", 1, 0, ""},
    {".", -1, -1, 0, "0", 0, 0, ""},
    {".-5", -1, -1, 0, "-0.5", 1, 1, ""},
    {"120", -1, -1, 0, "120", 3, 0, ""},
    {"1200.00,", -1, -1, 0, "1200", 4, 0, ","},
};

// Each decimal is read from a text, whose buffered bytes the reader scans in
// place, and from a caller's stream, read a byte at a time: both must agree.
void checkDecimals() {
  for (const auto& c : kDecimal) {
   for (bool inPlace : {true, false}) {
    SCOPED_TRACE(std::string(c.input) + (inPlace ? " in place" : " from a stream"));
    // A blank after the literal ends it inside the buffered bytes.
    const std::string text = std::string(c.input) + " ";
    std::istringstream stream(text);
    AsciiReader fromText(text.c_str());
    AsciiReader fromStream(stream);
    AsciiReader& r = inPlace ? fromText : fromStream;
    Dec128 v = c.prec < 0 ? Dec128(20, 3) : Dec128(static_cast<unsigned short>(c.prec), static_cast<unsigned short>(c.scale));
    EXPECT_EQ(r.read_decimal(v, D::none, false, c.prec >= 0), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(decimalText(v), c.text);
      EXPECT_EQ(v.getPrecision(), c.gotPrec);
      EXPECT_EQ(v.getScale(), c.gotScale);
    } else {
      EXPECT_EQ(std::string(r.error().Text()), "Error reading decimal literal");
    }
    EXPECT_EQ(rest(r), std::string(c.left) + " ");
    r.clear_error();
   }
  }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RealCase {
  const char* input;
  int rc;
  double value;
  const char* error;
  const char* left;
};

const RealCase kReal[] = {
    {"3", 0, 3.0, "", ""},
    {"1.5e3", 0, 1500.0, "", ""},
    {"-2.5E-3x", 0, -0.0025, "", "x"},
    {"1.2.3", 0, 1.2, "", ""},
    {"0.1", 0, 0.1, "", ""},
    {"1e400", 10, 0, "Improper real number <1e400>", ""},
    {"1e-400", 10, 0, "Improper real number <1e-400>", ""},
    {"e5", 10, 0, "Improper real number <e5>", ""},
    {"+", 10, 0, "Improper real number <+>", ""},
    {"-1e-400", 10, 0, "Improper real number <-1e-400>", ""},
    {"1.7976931348623159e308", 10, 0, "Improper real number <1.7976931348623159e308>", ""},
    // Subnormals, as the writer writes them.
    {"4.94066e-324", 0, std::numeric_limits<double>::denorm_min(), "", ""},
    {"-5e-324", 0, -std::numeric_limits<double>::denorm_min(), "", ""},
    {"2.2250738585072009e-308", 0, 2.2250738585072009e-308, "", ""},
    {"1e-310", 0, 1e-310, "", ""},
    // The writer's words for infinities and NaNs, and what lies beside them.
    {"inf", 0, kInf, "", ""},
    {"-inf", 0, -kInf, "", ""},
    {"+inf,", 0, kInf, "", ","},
    {"nan", 0, kNaN, "", ""},
    {"-nan", 0, -kNaN, "", ""},
    {"infinity", 0, kInf, "", "inity"},
    {"in", 10, 0, "Expected real number found <i>", "in"},
    {"-na", 10, 0, "Improper real number <->", "na"},
    {"Inf", 10, 0, "Expected real number found <I>", "Inf"},
    {"NaN", 10, 0, "Expected real number found <N>", "NaN"},
    {"1inf", 0, 1.0, "", "inf"},
    {"0x1p3", 0, 0, "", "x1p3"},
    {"", 44, 0, "Expected real number, got EOF", ""},
    {k125.c_str(), 0, std::strtod(k125.c_str(), nullptr), "", ""},
    {k126.c_str(), 10, 0, "Real number too long", ""},
};

// Each real is read from the bare text (ending with the input) and, after
// a blank, from a text scanned in place and from a caller's stream.
void checkReals() {
  for (const auto& c : kReal) {
   for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(std::string(c.input) + " way " + std::to_string(way));
    const std::string text = std::string(c.input) + (way > 0 ? " " : "");
    std::istringstream stream(text);
    AsciiReader fromText(text.c_str());
    AsciiReader fromStream(stream);
    AsciiReader& r = way == 2 ? fromStream : fromText;
    double v = -7;
    EXPECT_EQ(r.read_real(v, D::none, false), c.rc);
    // Bit for bit: the sign of a zero or a NaN counts.
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.rc == 0 ? c.value : -7.0));
    EXPECT_EQ(std::string(r.error().Text()), c.error);
    if (c.input != k126.c_str()) {
      // The blank after an empty input is passed over looking for a number.
      EXPECT_EQ(rest(r), std::string(c.left) + (way > 0 && *c.input != '\0' ? " " : ""));
    }
    r.clear_error();
   }
  }
}

TEST_F(Numbers, Bigints) { checkBigints(); }
TEST_F(Numbers, ThirtyTwoBitRanges) { checkInt32(); }
TEST_F(Numbers, Decimals) { checkDecimals(); }
TEST_F(Numbers, Reals) { checkReals(); }

// The 32-bit reader takes up to nine digits in place; longer, signed,
// blank-led or delimited numbers, and those that end the input, go the
// general way. Either way the value, the code and what is left agree with
// the same number read from a caller's stream.
TEST_F(Numbers, IntegersInPlaceAndFromAStream) {
  struct Case {
    const char* input;
    const AsciiStream::Delimiter* d;
    int rc;
    int value;
    const char* left;
  };
  const Case cases[] = {
      {"7-", &D::none, 0, 7, "-"},
      {"123456789;", &D::none, 0, 123456789, ";"},
      {"1234567890;", &D::none, 0, 1234567890, ";"},
      {"2147483648;", &D::none, 11, 99, ""},
      {"0000000000042 ", &D::none, 0, 42, " "},
      {"007:", &D::none, 0, 7, ":"},
      {"+5x", &D::none, 0, 5, "x"},
      {"-5x", &D::none, 0, -5, "x"},
      {"  \r\n 12 ", &D::none, 0, 12, " "},
      {"12,3", &D::comma, 0, 12, "3"},
      {"12", &D::none, 0, 12, ""},
      {"x1", &D::none, 11, 99, "1"},
  };
  for (const Case& c : cases) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(c.input) + (inPlace ? " in place" : " from a stream"));
      std::istringstream stream(c.input);
      AsciiReader fromText(c.input);
      AsciiReader fromStream(stream);
      AsciiReader& r = inPlace ? fromText : fromStream;
      int v = 99;
      EXPECT_EQ(r.read_integer(v, *c.d, false), c.rc);
      EXPECT_EQ(v, c.value);
      if (c.rc == 0) {
        EXPECT_EQ(rest(r), c.left);
      }
      r.clear_error();
    }
  }
}

// Plain decimals are converted in place without a general number reader;
// random texts of every shape near that path give, bit for bit, what the
// reader of a caller's stream gives (std::from_chars or strtod) and what
// strtod itself gives.
TEST_F(Numbers, RealsInPlaceMatchTheGeneralReader) {
  uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int digits = 1 + static_cast<int>(next(18));
    const int point = static_cast<int>(next(static_cast<uint64_t>(digits) + 2));
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      text += static_cast<char>('0' + next(k == 0 && next(4) == 0 ? 1 : 10));
    }
    if (point == digits && next(2) == 0) text += '.';
    if (next(16) == 0) text += "e" + std::to_string(static_cast<int>(next(40)) - 20);
    SCOPED_TRACE(text);
    const std::string input = text + ";";
    std::istringstream stream(input);
    AsciiReader fromText(input.c_str());
    AsciiReader fromStream(stream);
    double inPlace = -7, general = -7;
    ASSERT_EQ(fromText.read_real(inPlace, D::none, false), 0);
    ASSERT_EQ(fromStream.read_real(general, D::none, false), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(inPlace), std::bit_cast<uint64_t>(general));
    EXPECT_EQ(inPlace, std::strtod(text.c_str(), nullptr));
    EXPECT_EQ(rest(fromText), ";");
    EXPECT_EQ(rest(fromStream), ";");
  }
}

TEST_F(Numbers, IntegerPairs) {
  AsciiReader r("10 20>x");
  r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
  int x = 0, y = 0;
  EXPECT_EQ(r.read_integer_pair(x, y, AsciiStream::space, r.close_list_delimiter(), false), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(rest(r), "x");

  AsciiReader p("(3, 4)");
  EXPECT_EQ(p.read_integer_pair(x, y, AsciiStream::comma, AsciiStream::parens, false), 0);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);

  AsciiReader bad("(3; 4)");
  EXPECT_EQ(bad.read_integer_pair(x, y, AsciiStream::comma, AsciiStream::parens, false), 5);
  bad.clear_error();
}

// The same tables with the process in a locale whose decimal separator is
// a comma: numbers are read in the C locale all the same. The locale is
// compiled into the test's folder when the system has none installed.
TEST_F(Numbers, LocaleDoesNotChangeNumbers) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  const char* chosen = nullptr;
  for (const char* n : names) {
    if (locale_t l = newlocale(LC_ALL_MASK, n, static_cast<locale_t>(nullptr))) {
      freelocale(l);
      chosen = n;
    }
  }
  if (chosen == nullptr && access("/usr/share/i18n/locales/de_DE", R_OK) == 0) {
    const std::string dir = base + "/locales";
    std::filesystem::create_directory(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      setenv("LOCPATH", dir.c_str(), 1);
      chosen = "de_DE.UTF-8";
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, chosen), nullptr);
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is really in force
  checkBigints();
  checkInt32();
  checkDecimals();
  checkReals();
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
}

}  // namespace
