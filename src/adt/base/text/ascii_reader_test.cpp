// Tests of the text value reader: delimiters under each scheme, escapes,
// line counting with carriage returns, look-ahead, NULL, delimited texts,
// booleans, the scheme switch of nested values, the report of a pending
// failure with its file and line, and double-quoted strings read in runs
// against the byte-at-a-time reading.
#include "ascii_reader.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "text_fixture.h"

namespace {

using Reader = TextTest;
using D = AsciiStream;

TEST_F(Reader, DelimiterReadingTable) {
  struct {
    const AsciiStream::Delimiter* d;
    const char* input;
    int rc;
    const char* error;
    const char* left;
  } cases[] = {
      {&D::comma, "  x", 5, "Expected ',' found 'x'", "x"},
      {&D::comma, " \t,y", 0, "", "y"},
      {&D::semicolon, "", 5, "Expected ';' found 'EOF'", ""},
      {&D::newline, " \t\n5", 0, "", "5"},
      {&D::newline, "5", 5, "Expected <\n>, got <5>", ""},
      {&D::newline, "  ", 44, "Expected <\n>, got EOF", ""},
      {&D::emptyline, " \n\nz", 0, "", "z"},
      {&D::emptyline, "\n \n", 5, "Expected <\n> found < >", "\n"},
      {&D::emptyline, "\n", 44, "Unexpected EOF while trying to read <\n\n>", ""},
      {&D::space, "7", 0, "", "7"},
      {&D::space, " \r\n\t7", 0, "", "7"},
      {&D::doublequotes, " \"r", 0, "", "r"},
      {&D::doublequotes, "a", 5, "Expected <\">, got <a>", ""},
      {&D::angles, " >", 0, "", ""},
      {&D::none, "abc", 0, "", "abc"},
      {&D::barenull, "NULLx", 0, "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    EXPECT_EQ(c.d->read_close(r), c.rc);
    EXPECT_EQ(std::string(r.error().Text()), c.error);
    EXPECT_EQ(rest(r), c.left);
    r.clear_error();
  }
}

TEST_F(Reader, LookingAtTakesNothing) {
  struct {
    const AsciiStream::Delimiter* d;
    const char* input;
    bool at;
  } cases[] = {
      {&D::angles, "<", false},   {&D::none, "", true},      {&D::none, " ", false},
      {&D::space, "\t", true},    {&D::space, "", false},    {&D::comma, ",", true},
      {&D::barenull, "NUL ", false}, {&D::barenull, "NULL", true}, {&D::emptyline, "\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    EXPECT_EQ(c.d->looking_at(r), c.at);
    EXPECT_EQ(r.line_number(), 0);
    EXPECT_EQ(rest(r), std::string(c.input).find('\r') == std::string::npos ? c.input : "\n\n");
  }
}

// Looking at a byte or a text takes nothing and counts no line, a line end
// included (a carriage return before a line feed is seen as the line feed),
// and the number after it reads as it would have.
TEST_F(Reader, LookingAtAByteOrATextTakesNothing) {
  struct {
    const char* input;
    char c;
    const char* text;
    bool atByte, atText;
  } cases[] = {
      {"x12", 'x', "x1", true, true},
      {"x12", 'y', "xy", false, false},
      {"", 'x', "x", false, false},
      // Once seen as a line feed, the pair stays one line feed.
      {"\r\n7", '\n', "\n7", true, true},
      {"\r7", '\r', "\r7", true, true},
      {"\n7", '\r', "\n8", false, false},
      {"7", '7', "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    EXPECT_EQ(r.looking_at(c.c), c.atByte);
    EXPECT_EQ(r.looking_at(c.text), c.atText);
    EXPECT_EQ(r.line_number(), 0);
    const std::string in = c.input;
    EXPECT_EQ(rest(r), in.rfind("\r\n", 0) == 0 ? in.substr(1) : in);
  }
  AsciiReader r("  42 7");
  EXPECT_FALSE(r.looking_at('4'));
  EXPECT_FALSE(r.looking_at("4"));
  int v = 0;
  ASSERT_EQ(r.read_integer(v, D::none, false), 0);
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(r.looking_at(' '));
  ASSERT_EQ(r.read_integer(v, D::none, false), 0);
  EXPECT_EQ(v, 7);
}

TEST_F(Reader, EscapesInsideQuotedStrings) {
  struct {
    const char* input;
    int rc;
    std::string value;
  } cases[] = {
      {R"("\101")", 0, "A"},
      {R"("\0")", 0, std::string(1, '\0')},
      {R"("\400")", 0, std::string(1, '\0')},
      {R"("\1012")", 0, "A2"},  // at most three octal digits
      {R"("\x41")", 0, "x41"},
      {R"("a\"b")", 0, "a\"b"},
      {R"("\\")", 0, "\\"},
      {R"("\n\t\r\b\f")", 0, "\n\t\r\b\f"},
      {"\"abc\\", 44, ""},  // a backslash at the end is the end
      {"  \"x\"", 0, "x"},
      {"x\"\"", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (bool direct : {true, false}) {
      AsciiReader r(c.input);
      r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
      char* text = nullptr;
      int length = -1;
      const int rc = direct ? r.allocate_and_read_string(text, length)
                            : r.allocate_and_read_delimited_chunk(text, length, AsciiStream::doublequotes);
      EXPECT_EQ(rc, c.rc) << direct;
      if (rc == 0) {
        EXPECT_EQ(std::string(text, length), c.value) << direct;
        EXPECT_EQ(text[length], '\0');
      }
      delete[] text;
      r.clear_error();
    }
  }
}

TEST_F(Reader, StringFormIsTheRestOfTheInput) {
  AsciiReader r("a;b \"c\" \\101");
  char* text = nullptr;
  int length = 0;
  ASSERT_EQ(r.allocate_and_read_string(text, length), 0);
  EXPECT_EQ(std::string(text, length), "a;b \"c\" A");
  delete[] text;
}

TEST_F(Reader, LinesCountLineFeedsAndFoldCarriageReturns) {
  {
    AsciiReader r("\r\n");
    EXPECT_EQ(r.get_char(), '\n');
    EXPECT_EQ(r.get_char(), -1);
    EXPECT_EQ(r.line_number(), 1);
  }
  {
    AsciiReader r("\ra");
    EXPECT_EQ(r.get_char(), '\r');
    EXPECT_EQ(r.get_char(), 'a');
    EXPECT_EQ(r.line_number(), 0);
  }
  {
    AsciiReader r("\nx");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.peek_char(), '\n');
    EXPECT_EQ(r.line_number(), 0);
    EXPECT_EQ(r.get_char(), '\n');
    EXPECT_EQ(r.line_number(), 1);
    r.putback_char('\n');
    EXPECT_EQ(r.line_number(), 0);
    r.putback_string("ab\ncd");
    EXPECT_EQ(r.line_number(), -1);
    EXPECT_EQ(rest(r), "ab\ncd\nx");
    EXPECT_EQ(r.line_number(), 1);
  }
  {
    AsciiReader r("\xff\xe9");
    EXPECT_EQ(r.peek_char(), 255);
    EXPECT_EQ(r.get_char(), 255);
    EXPECT_FALSE(AsciiReader::is_space('\xe9'));
    EXPECT_EQ(r.get_char(), 0xe9);
    EXPECT_EQ(r.get_char(), -1);
    EXPECT_TRUE(r.eof());
  }
}

TEST_F(Reader, PushBackStackGrowsPastItsFirstSize) {
  AsciiReader r("");
  std::string many(1000, 'q');
  many[500] = 'z';
  r.putback_string(many.c_str());
  EXPECT_EQ(rest(r), many);
}

TEST_F(Reader, DelimitedChunkIntoABuffer) {
  char buf[4];
  {
    AsciiReader r("\"abc\"x");
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::doublequotes, true), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(rest(r), "x");
  }
  {
    AsciiReader r("\"abcd\"");
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::doublequotes, true), 5);
    EXPECT_EQ(std::string(r.error().Text()), "Chunk too long");
    r.clear_error();
  }
  {
    AsciiReader r("\"ab");
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::doublequotes, true), 44);
    EXPECT_EQ(std::string(r.error().Text()), "Unexpected EOF");
    r.clear_error();
  }
  {
    AsciiReader r("ab");
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::none, true), 0);
    EXPECT_STREQ(buf, "ab");
  }
  {
    AsciiReader r("ab cd");
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::space, false), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(rest(r), " cd");
  }
}

// A zero byte, as it stands or escaped, would end the chunk's text early for
// whoever parses it (a file name, a number, an identifier): refused.
TEST_F(Reader, ADelimitedChunkHoldingAZeroByteIsRefused) {
  const std::string cases[] = {
      std::string("\"a\0b\"x", 6),
      "\"a\\000b\"x",
      "\"\\0\"x",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    AsciiReader r(in);
    char buf[8] = "before";
    EXPECT_EQ(r.read_delimited_chunk(buf, sizeof buf, AsciiStream::doublequotes, true),
              adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(std::string(r.error().Text()), "Chunk holds a zero byte");
    r.clear_error();
  }
}

TEST_F(Reader, BooleansAndNull) {
  struct {
    const AsciiStream::DelimiterScheme* scheme;
    const char* input;
    int rc;
    bool value;
    const char* error;
    const char* left;
  } cases[] = {
      {&AsciiStream::tarv_string, "TRUE", 0, true, "", ""},
      {&AsciiStream::tarv_string, " fAlse x", 0, false, "", " x"},
      {&AsciiStream::tarv_string, "yes", 13, false, "unrecognized string yes", ""},
      {&AsciiStream::tarv_string, "falsey", 5, false, "Chunk too long", ""},
      {&AsciiStream::tarv_loadfiles, " \"false\"\n", 0, false, "", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    r.set_delimiter_scheme(c.scheme);
    bool v = !c.value;
    EXPECT_EQ(r.read_boolean(v), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(std::string(r.error().Text()), c.error);
    EXPECT_EQ(rest(r), c.left);
    r.clear_error();
  }

  struct {
    const AsciiStream::DelimiterScheme* scheme;
    const char* input;
    bool null;
    const char* left;
  } nulls[] = {
      {&AsciiStream::tarv_string, "__NULL__", true, ""},
      {&AsciiStream::tarv_string, "NULL", false, "NULL"},
      {&AsciiStream::tarv_loadfiles, "NULL\n", true, "\n"},
      {&AsciiStream::tarv_loadfiles, "NULLx", true, "x"},
      {&AsciiStream::tarv_loadfiles, "null", false, "null"},
      {&AsciiStream::tarv_loadfiles, "Null", false, "Null"},
  };
  for (const auto& c : nulls) {
    SCOPED_TRACE(c.input);
    AsciiReader r(c.input);
    r.set_delimiter_scheme(c.scheme);
    EXPECT_EQ(r.had_NULL(), c.null);
    EXPECT_EQ(rest(r), c.left);
  }
}

TEST_F(Reader, NestedConversionsSwitchTheStringScheme) {
  AsciiReader r("");
  r.set_error_suffix("PolygonAdt");
  r.increment_nesting_level();
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_string);
  r.increment_nesting_level();
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_embedded_string);
  r.increment_nesting_level();
  r.decrement_nesting_level();
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_embedded_string);
  r.decrement_nesting_level();
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_string);
  EXPECT_STREQ(r.error_suffix(), "PolygonAdt");
  r.decrement_nesting_level();
  EXPECT_EQ(r.error_suffix(), nullptr);

  r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
  r.increment_nesting_level();
  r.increment_nesting_level();
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_loadfiles);
}

TEST_F(Reader, TupleOfALoadFile) {
  put("t.txt", "  12\r\n\"a\\\"b\"\r\n\r\n\r\nNULL\n\"x\"\n\n");
  AsciiReader r;
  ASSERT_EQ(r.open("t.txt"), 0);
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_loadfiles);
  EXPECT_TRUE(r.is_bulkload_file());
  int v = 0;
  char* s = nullptr;
  int len = 0;
  EXPECT_EQ(r.read_open_tuple_delimiter(), 0);
  EXPECT_FALSE(r.had_NULL());
  EXPECT_EQ(r.read_integer(v, AsciiStream::none, false), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(r.read_attr_separator(), 0);
  EXPECT_EQ(r.allocate_and_read_string(s, len), 0);
  EXPECT_EQ(std::string(s), "a\"b");
  delete[] s;
  EXPECT_EQ(r.read_attr_separator(), 0);
  EXPECT_EQ(r.line_number(), 2);
  // The empty line after the last value's own line end closes the tuple.
  EXPECT_EQ(r.read_close_tuple_delimiter(), 0) << r.error().Text();
  EXPECT_TRUE(r.had_NULL());
  EXPECT_EQ(r.read_attr_separator(), 0);
  EXPECT_EQ(r.allocate_and_read_string(s, len), 0);
  EXPECT_EQ(std::string(s), "x");
  delete[] s;
  EXPECT_EQ(r.read_attr_separator(), 0);
  EXPECT_EQ(r.read_close_tuple_delimiter(), 44);  // only one line end is left
  r.clear_error();
}

TEST_F(Reader, PendingFailureIsReportedWithFileAndLine) {
  put("data.txt", "1\n2\n3\nx");
  {
    AsciiReader r;
    ASSERT_EQ(r.open("data.txt"), 0);
    r.set_error_suffix("Int4Adt");
    int v;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(r.read_integer(v, AsciiStream::newline, false), 0);
    EXPECT_EQ(r.read_integer(v, AsciiStream::none, false), adtBAD_INTEGER);
    // Until the reader ends only the pass-on trace has been recorded.
    EXPECT_EQ(internal().find("Error at"), std::string::npos);
  }
  EXPECT_EQ(em.GetInternalErrorCode(), adtBAD_INTEGER);
  EXPECT_NE(internal().find("\nError at data.txt:3, Expected integer found non-digit while reading Int4Adt\n"),
            std::string::npos)
      << internal();

  em.Reset();
  {
    AsciiReader r("\n\nq");
    double d;
    EXPECT_EQ(r.read_real(d, AsciiStream::none, false), adtBAD_REAL);
  }
  EXPECT_EQ(internal().rfind("Error at line 2, Expected real number found <q>", 0), 0u) << internal();

  em.Reset();
  {
    AsciiReader r("x");
    int v;
    EXPECT_EQ(r.read_integer(v, AsciiStream::none, false), adtBAD_INTEGER);
    r.clear_error();
  }
  // A failure the caller recovered from is not reported.
  EXPECT_EQ(internal().find("Error at"), std::string::npos);
}

TEST_F(Reader, OpenFailureLeavesNoSource) {
  AsciiReader r;
  EXPECT_EQ(r.open("nothing.txt"), adtFILE_OPEN_FAILURE);
  EXPECT_EQ(r.delimiter_scheme(), &AsciiStream::tarv_string);
  EXPECT_FALSE(r.is_bulkload_file());
  EXPECT_EQ(r.get_char(), -1);
  EXPECT_TRUE(r.eof());
}

// A caller's stream buffer that hands out its text a few bytes at a time,
// so a string's bytes straddle many refills, and that may fail (not end)
// after fail_at bytes. Its bytes can be scanned in place.
class TrickleBuf : public WindowBuf {
 public:
  TrickleBuf(std::string text, size_t step, size_t fail_at = std::string::npos)
      : text_(std::move(text)),
        step_(step),
        end_(std::min(fail_at, text_.size())),
        fails_(fail_at <= text_.size()) {
    setg(text_.data(), text_.data(), text_.data());
  }
  bool failed() const override { return fails_ && egptr() == text_.data() + end_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    char* at = egptr();
    const size_t left = static_cast<size_t>(text_.data() + end_ - at);
    if (left == 0) return traits_type::eof();
    setg(at, at, at + std::min(step_, left));
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  size_t step_;
  size_t end_;
  bool fails_;
};

// What reading one double-quoted string left behind.
struct StringRead {
  int rc = 0;
  std::string value, error, left;
  int line = 0;
  bool operator==(const StringRead&) const = default;
};
std::ostream& operator<<(std::ostream& os, const StringRead& r) {
  return os << "rc " << r.rc << " value [" << r.value << "] error [" << r.error << "] line "
            << r.line << " left [" << r.left << "]";
}

// The string read a character at a time, as the reader always did: the
// results the buffered runs must reproduce byte for byte.
int readStringByteByByte(AsciiReader& r, std::string& s) {
  if (const int rc = r.skip_spaces_till('"')) return rc;
  for (;;) {
    int c = r.get_char();
    if (c == '"') return 0;
    if (c == '\\') c = r.get_escape_sequence();
    if (c < 0) {
      if (r.io_error()) {
        r.set_error(adtINPUT_DATA_CORRUPT) << "Unexpected istream error";
        return adtINPUT_DATA_CORRUPT;
      }
      r.set_error(adtEND_OF_FILE) << "Unexpected EOF";
      return adtEND_OF_FILE;
    }
    s.push_back(static_cast<char>(c));
  }
}

StringRead readOne(AsciiReader& r, bool byte_by_byte) {
  r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
  StringRead out;
  if (byte_by_byte) {
    out.rc = readStringByteByByte(r, out.value);
    if (out.rc != 0) out.value.clear();  // a failed read hands out nothing
  } else {
    char* text = nullptr;
    int length = -1;
    out.rc = r.allocate_and_read_string(text, length);
    if (out.rc == 0) {
      out.value.assign(text, length);
      EXPECT_EQ(text[length], '\0');
    }
    delete[] text;
  }
  out.error = r.error().Text();
  out.line = r.line_number();
  out.left = rest(r);
  r.clear_error();
  return out;
}

// The string through each kind of source: a text in place, a caller's
// stream read a byte at a time, and trickled buffers of several widths,
// each also failing halfway and just after the opening quote.
std::vector<StringRead> readEachWay(const std::string& input, bool byte_by_byte) {
  std::vector<StringRead> out;
  if (input.find('\0') == std::string::npos) {
    AsciiReader r(input.c_str());
    out.push_back(readOne(r, byte_by_byte));
  }
  {
    std::istringstream in(input);
    AsciiReader r(in);
    out.push_back(readOne(r, byte_by_byte));
  }
  const size_t quote = input.find('"');
  for (size_t step : {1, 2, 3, 7, 64}) {
    for (size_t fail_at :
         {std::string::npos, input.size() / 2, quote == std::string::npos ? 0 : quote + 1}) {
      TrickleBuf buf(input, step, fail_at);
      std::istream in(&buf);
      AsciiReader r(in);
      out.push_back(readOne(r, byte_by_byte));
    }
  }
  return out;
}

TEST_F(Reader, StringsReadInRunsMatchTheByteByByteReading) {
  std::string longText = "\"";
  for (int i = 0; i < 3000; ++i)
    longText += "row " + std::to_string(i) + (i % 7 == 0 ? "\\\"q\\\\\n" : "\r\n");
  longText += "\"\n7";
  const std::string cases[] = {
      "\"plain\"rest",
      "  \n \"two\nlines\n\"\nx",
      "\"\"",
      "\"\\\"\"after",
      "\"\\\\\"",
      "\"ends in a backslash\\",
      "\"octal \\101\\1012 \\7x \\400\"",
      "\"\\n\\t\\r\\b\\f\\q\"",
      "\"escaped\\\nline end\\\r\nand pair\\\rx\"\n",
      "\"octal at the end \\1",
      "\"crlf\r\ninside\r\n\"\r\n",
      "\"lone\rcr\r\"\r",
      "\"cr at the end\r",
      "\"unterminated",
      "\"",
      "",
      "   ",
      "x\"a\"",
      std::string("\"zero\0byte\"z", 12),
      std::string("\"\\0\"", 4),
      longText,
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(input.substr(0, 40));
    const auto expected = readEachWay(input, true);
    const auto got = readEachWay(input, false);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "source " << i;
  }
  // Fixed points of the comparison, so that it cannot pass on two equal faults.
  AsciiReader r(longText.c_str());
  const StringRead l = readOne(r, false);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.line, 3000);
  EXPECT_EQ(l.left, "\n7");
  EXPECT_EQ(std::count(l.value.begin(), l.value.end(), '\n'), 3000);
  EXPECT_EQ(l.value.find('\r'), std::string::npos);
  TrickleBuf failing("  \"abc", 2, 4);
  std::istream in(&failing);
  AsciiReader f(in);
  const StringRead e = readOne(f, false);
  EXPECT_EQ(e.rc, adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(e.error, "Unexpected istream error");
  AsciiReader u("\"abc\ndef");
  const StringRead eof = readOne(u, false);
  EXPECT_EQ(eof.rc, adtEND_OF_FILE);
  EXPECT_EQ(eof.error, "Unexpected EOF");
  EXPECT_EQ(eof.line, 1);
}

// A load file's strings around its source's buffer refills (64 KiB): the
// closing quote, an escape, a carriage return before a line feed and a line
// feed each fall on either side of the boundary, and an error after them
// reports the line it is on.
TEST_F(Reader, StringsAcrossTheFileBufferRefills) {
  constexpr size_t kRefill = 1 << 16;
  for (size_t shift = 0; shift < 12; ++shift) {
    SCOPED_TRACE(shift);
    // The first string's bytes are the file's from index 1; its end lands
    // on kRefill - 6 + shift.
    std::string body(kRefill - 7 + shift, 'a');
    for (size_t i = 100; i < body.size(); i += 1000) body[i] = '\n';
    const size_t n = body.size();
    body.replace(n - 6, 6, "\r\n\n\\\"b");
    const std::string file = "\"" + body + "\"\n\"" + body + "\"\nx";
    put("s.txt", file);
    std::string expected;
    int expectedLine = 0, errorLine = 0;
    {
      std::istringstream in(file);
      AsciiReader r(in);
      r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
      ASSERT_EQ(readStringByteByByte(r, expected), 0);
      std::string second;
      ASSERT_EQ(readStringByteByByte(r, second), 0);
      ASSERT_EQ(second, expected);
      expectedLine = r.line_number();
      int v = 0;
      EXPECT_EQ(r.read_integer(v, AsciiStream::none, false), adtBAD_INTEGER);
      errorLine = r.line_number();
      r.clear_error();
    }
    ASSERT_EQ(expected.size(), n - 2);  // the folded pair and the escape
    em.Reset();
    {
      AsciiReader r;
      ASSERT_EQ(r.open("s.txt"), 0);
      for (int i = 0; i < 2; ++i) {
        char* text = nullptr;
        int length = 0;
        ASSERT_EQ(r.allocate_and_read_string(text, length), 0);
        EXPECT_EQ(std::string(text, length), expected);
        delete[] text;
      }
      EXPECT_EQ(r.line_number(), expectedLine);
      int v = 0;
      EXPECT_EQ(r.read_integer(v, AsciiStream::none, false), adtBAD_INTEGER);
    }
    const std::string where = "Error at s.txt:" + std::to_string(errorLine) + ", Expected integer";
    EXPECT_NE(internal().find(where), std::string::npos) << internal();
  }
}

}  // namespace
