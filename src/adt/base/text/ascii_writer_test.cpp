// Tests of the text value writer: the forms of integers, reals and decimals,
// booleans and NULL by scheme, delimiters, escapes, a writer without a sink,
// names refused for output, and a load file with quotes and backslashes in
// its strings that reads back to the same values.
#include "ascii_writer.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "dec128.h"
#include "text_fixture.h"
#include "w_endian.h"

namespace {

using Writer = TextTest;

// The decimal coefficient / 10^s of type (p, s).
Dec128 decimal(long long coefficient, unsigned short p, unsigned short s) {
  unsigned char bytes[16];
  // The coefficient is laid out as a 128-bit two's complement number, high half first. The high
  // half repeats the sign: -5 gives eight 0xFF bytes, then the eight bytes of 0xFFFFFFFFFFFFFFFB.
  w_be::store64(bytes, coefficient < 0 ? ~uint64_t{0} : 0);
  w_be::store64(bytes + 8, static_cast<uint64_t>(coefficient));
  // Precision 36 has room for the 19 digits of a long long, so the bytes load whole; the
  // assignment below then brings the value to precision p at the same scale.
  Dec128 wide(36, s);
  wide.getBinary(bytes);
  Dec128 d(p, s);
  d = wide;
  return d;
}

// Runs f on a writer over a string stream and returns the text. The stream is attached, not owned,
// so it outlives close() and can still be read.
template <typename F>
std::string written(F f, const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string) {
  std::ostringstream o;
  AsciiWriter w;
  w.attach(o, scheme);
  f(w);
  w.close();
  return o.str();
}

// The reals follow %g: the exponent form is used when the exponent is below -4 or not below the
// digit count. 123456000 reads back from six digits, and exponent 8 is not below 6, so it prints
// as 1.23456e+08; 123456789 needs nine digits, and 8 is below 9, so it prints plain.
TEST_F(Writer, NumberForms) {
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {written([](AsciiWriter& w) { w.write_integer(INT32_MIN); }), "-2147483648"},
      {written([](AsciiWriter& w) { w.write_integer(42); }), "42"},
      {written([](AsciiWriter& w) { w.write_bigint(INT64_MIN); }), "-9223372036854775808"},
      {written([](AsciiWriter& w) { w.write_uinteger(4294967295u); }), "4294967295"},
      {written([](AsciiWriter& w) { w.write_real(0.1); }), "0.1"},
      // Six digits, more where the value needs them to read back as itself.
      {written([](AsciiWriter& w) { w.write_real(123456789.0); }), "123456789"},
      {written([](AsciiWriter& w) { w.write_real(123456000.0); }), "1.23456e+08"},
      {written([](AsciiWriter& w) { w.write_real(-0.0); }), "-0"},
      {written([](AsciiWriter& w) { w.write_real(3.14159265); }), "3.14159265"},
      {written([](AsciiWriter& w) { w.write_real(0.1 + 0.2); }), "0.30000000000000004"},
      {written([](AsciiWriter& w) { w.write_real(1.0 / 3); }), "0.3333333333333333"},
      {written([](AsciiWriter& w) { w.write_real(std::nextafter(1.0, 2.0)); }),
       "1.0000000000000002"},
      {written([](AsciiWriter& w) { w.write_real(1500000); }), "1.5e+06"},
      {written([](AsciiWriter& w) { w.write_real(0.0001); }), "0.0001"},
      {written([](AsciiWriter& w) { w.write_real(0.00001); }), "1e-05"},
      {written([](AsciiWriter& w) { w.write_real(100000); }), "100000"},
      {written([](AsciiWriter& w) { w.write_real(1e-300); }), "1e-300"},
      {written([](AsciiWriter& w) { w.write_decimal(decimal(12345, 5, 2)); }), "123.45"},
      {written([](AsciiWriter& w) { w.write_decimal(decimal(12345, 5, 0)); }), "12345"},
      {written([](AsciiWriter& w) { w.write_decimal(decimal(-5, 3, 3)); }), "-0.005"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Writer, EveryRealReadsBackAsItself) {
  // Doubles of every magnitude the reader takes, from random bits: the text
  // written reads back to the same bits.
  std::mt19937_64 rng(104);
  int checked = 0;
  while (checked < 20000) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Zeros, subnormals, infinities and NaNs are skipped before the count, so 20000 normal values
    // are really tested.
    if (!std::isnormal(v)) continue;
    ++checked;
    const std::string text = written([v](AsciiWriter& w) { w.write_real(v); });
    AsciiReader r(text.c_str());
    double back = 0;
    ASSERT_EQ(r.read_real(back, AsciiStream::none, false), 0) << text;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

TEST_F(Writer, TextsThatBeginWithTheNullWordReadBackAsThemselves) {
  // A text written where a reader first looks for the null word gets its
  // first character escaped when it begins with the word; a quoted text
  // needs nothing.
  const struct {
    const char* text;
    const char* str;   // written in the string scheme
    const char* load;  // in a load file
  } cases[] = {
      {"__NULL__", "\\__NULL__", "\"__NULL__\""},
      {"__NULL__x", "\\__NULL__x", "\"__NULL__x\""},
      {"__NULL", "__NULL", "\"__NULL\""},
      {"x__NULL__", "x__NULL__", "\"x__NULL__\""},
      {"NULL", "NULL", "\"NULL\""},
      {"", "", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
      const std::string text = written([&c](AsciiWriter& w) { w.write_string(c.text); }, scheme);
      EXPECT_EQ(text, scheme == &AsciiStream::tarv_string ? c.str : c.load);
      std::istringstream in(text);
      AsciiReader r(in);
      // The null word depends on the scheme, __NULL__ in one and NULL in the other, so the reader
      // needs the writer's scheme before had_NULL() is asked.
      r.set_delimiter_scheme(scheme);
      EXPECT_FALSE(r.had_NULL());
      char* back = nullptr;
      int len = 0;
      ASSERT_EQ(r.allocate_and_read_string(back, len), 0);
      EXPECT_EQ(std::string(back, len), c.text);
      delete[] back;
    }
  }
}

TEST_F(Writer, BooleansNullAndDelimitersByScheme) {
  const auto* load = &AsciiStream::tarv_loadfiles;
  const auto* str = &AsciiStream::tarv_string;
  const auto* emb = &AsciiStream::tarv_embedded_string;
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {written([](AsciiWriter& w) { w.write_boolean(true); }, load), "\"true\""},
      {written([](AsciiWriter& w) { w.write_boolean(true); }, str), "true"},
      {written([](AsciiWriter& w) { w.write_boolean(false); }, emb), "\"false\""},
      {written([](AsciiWriter& w) { w.write_NULL(); }, load), "NULL"},
      {written([](AsciiWriter& w) { w.write_NULL(); }, str), "__NULL__"},
      {written([](AsciiWriter& w) { w.write_open_list_delimiter(); }, str), ""},
      {written([](AsciiWriter& w) { w.write_open_list_delimiter(); }, load), "<"},
      {written([](AsciiWriter& w) { w.write_string("a;b"); }, str), "a;b"},
      {written(
           [](AsciiWriter& w) {
             // Two levels down, the string scheme writes the text in double quotes; the same text
             // at the outer level, in the case above, goes out bare.
             w.increment_nesting_level();
             w.increment_nesting_level();
             w.write_string("a;b");
           },
           str),
       "\"a;b\""},
      {written(
           [](AsciiWriter& w) {
             // In a load file the tuple's opening writes nothing, the attribute separator is one
             // line feed and the tuple's close is two. The three line feeds after "x" are
             // therefore its separator and then the close.
             w.write_open_tuple_delimiter();
             w.write_integer(1);
             w.write_attr_separator();
             w.write_string("x");
             w.write_attr_separator();
             w.write_close_tuple_delimiter();
           },
           load),
       "1\n\"x\"\n\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Writer, StringsAreEscapedSoTheyReadBack) {
  EXPECT_EQ(written([](AsciiWriter& w) { w.write_string("say \"hi\" \\o/"); }, &AsciiStream::tarv_loadfiles),
            R"("say \"hi\" \\o/")");
  EXPECT_EQ(written([](AsciiWriter& w) { w.write_string("C:\\dir"); }), R"(C:\\dir)");
  // The carriage return becomes the two characters backslash and r, while the line feed stays as
  // it is. Left bare, the pair would read back as one line feed.
  EXPECT_EQ(written([](AsciiWriter& w) { w.write_string("a\r\nb"); }), "a\\r\nb");
}

TEST_F(Writer, WithoutASinkNothingIsWrittenAndTheFailureIsReported) {
  {
    // The inner scope matters: the report is made by the writer's destructor, so em is looked at
    // after the brace.
    AsciiWriter w;
    EXPECT_EQ(w.write_integer(5), 0);
    EXPECT_EQ(std::string(w.error().Text()), "Error writing integer");
    // Without a sink put_number() records the error and still returns 0, while
    // write_delimited_chunk() returns adtINPUT_DATA_CORRUPT, the 5 expected here.
    EXPECT_EQ(w.write_string("x"), 5);
    EXPECT_EQ(w.write_real(1.0), 0);
    EXPECT_EQ(w.write_decimal(Dec128(1, 1, 0)), 0);
  }
  EXPECT_EQ(em.GetInternalErrorCode(), adtINPUT_DATA_CORRUPT);
  // rfind with position 0 matches at the very start, so the first failure has to lead the report;
  // the later ones are looked for anywhere in it.
  EXPECT_EQ(internal().rfind("Write Error: Error writing integer", 0), 0u) << internal();
  EXPECT_NE(internal().find("Error writing real"), std::string::npos);
  EXPECT_NE(internal().find("Error writing decimal"), std::string::npos);
}

TEST_F(Writer, BufferSinkAndRefusedNames) {
  char buf[16];
  {
    AsciiWriter w(buf, sizeof buf);
    w.write_integer(-12);
    w.write_list_separator();
    w.write_real(2.5);
  }
  // No NUL is added to the buffer, so the length is given: three characters for -12, one for the
  // separator, three for 2.5.
  EXPECT_EQ(std::string(buf, 7), "-12,2.5");

  // These names are refused before a file is opened or created, and open() then leaves the writer
  // with no sink and the default scheme.
  for (const char* name : {"out.gz", "tarvftp:x", "http://x"}) {
    AsciiWriter w;
    EXPECT_EQ(w.open(name), adtNOT_IMPLEMENTED);
    EXPECT_FALSE(w.has_sink());
    EXPECT_EQ(w.delimiter_scheme(), &AsciiStream::tarv_string);
  }
  AsciiWriter w;
  EXPECT_EQ(w.open("../escape.txt"), adtFILE_OPEN_FAILURE);
}

// A dump of tuples whose strings hold quotes, backslashes, line ends, the
// null word and a would-be tuple end reloads to the same values.
TEST_F(Writer, DumpWithQuotesAndBackslashesReloads) {
  const std::vector<std::string> strings = {
      "plain", "with \"quotes\"", "back\\slash", "\\\"", "\"\n\n\"NULL\"\n", "NULL", "", "trailing\\",
      "\\101 not an escape", "crlf\r\nkept", "lone\r",
  };
  {
    AsciiWriter w;
    ASSERT_EQ(w.open("dump.txt"), 0);
    int i = 0;
    for (const auto& s : strings) {
      w.write_open_tuple_delimiter();
      // i goes up here, so the tests on it below see the row number plus one: row 0 ends in NULL,
      // row 1 in 2 * 1.5 = 3. The reading loop mirrors this with i + 1.
      w.write_integer(i++);
      w.write_attr_separator();
      w.write_string(s.c_str());
      w.write_attr_separator();
      if (i % 2) {
        w.write_NULL();
      } else {
        w.write_real(i * 1.5);
      }
      w.write_attr_separator();
      w.write_close_tuple_delimiter();
    }
    // Closing by hand brings back the result of the last flush, which the destructor would drop.
    EXPECT_EQ(w.close(), 0);
  }
  AsciiReader r;
  ASSERT_EQ(r.open("dump.txt"), 0);
  for (int i = 0; i < static_cast<int>(strings.size()); ++i) {
    SCOPED_TRACE(i);
    int n = -1;
    ASSERT_EQ(r.read_open_tuple_delimiter(), 0);
    ASSERT_EQ(r.read_integer(n, AsciiStream::none, false), 0);
    EXPECT_EQ(n, i);
    ASSERT_EQ(r.read_attr_separator(), 0);
    // The quoted text NULL in row 5 must not count as a null, so this is asked before the string
    // is read.
    EXPECT_FALSE(r.had_NULL());
    char* text = nullptr;
    int len = 0;
    ASSERT_EQ(r.allocate_and_read_string(text, len), 0);
    EXPECT_EQ(std::string(text, len), strings[i]);
    delete[] text;
    ASSERT_EQ(r.read_attr_separator(), 0);
    if ((i + 1) % 2) {
      EXPECT_TRUE(r.had_NULL());
    } else {
      double d = 0;
      ASSERT_EQ(r.read_real(d, AsciiStream::none, false), 0);
      EXPECT_EQ(d, (i + 1) * 1.5);
    }
    ASSERT_EQ(r.read_attr_separator(), 0);
    ASSERT_EQ(r.read_close_tuple_delimiter(), 0) << r.error().Text();
  }
  // -1 is the end of input: the close of the last tuple used up the remaining bytes.
  EXPECT_EQ(r.peek_char(), -1);
}

}  // namespace
