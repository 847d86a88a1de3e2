// Tests of the quoted strings: the escape table both ways, reading back what
// was written for every byte, the reader's stream state on damaged input
// (unterminated texts, escapes cut by the end), the in-place decoding and the
// plan-text writer that refuses what the reader would cut.
#include "quoted_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/recording_errors.h"

namespace {

using namespace std::string_literals;

std::string written(const char* text, bool force, char quote) {
  std::ostringstream out;
  EXPECT_EQ(writeQuotedString(out, text, force, quote), 0);
  return out.str();
}

TEST(WriteQuotedString, EscapeTable) {
  struct {
    std::string text;
    bool force;
    char quote;
    std::string out;
  } cases[] = {
      {"abc_12", false, '"', "abc_12"},
      {"ABC", true, '\'', "'ABC'"},
      {"a b", false, '"', "\"a b\""},
      {"", false, '"', ""},
      {"", true, '\'', "''"},
      {"it's", true, '\'', "'it\\'s'"},
      {"say \"hi\"", true, '\'', "'say \"hi\"'"},  // the other quote is plain
      {"x\"y", false, '"', "\"x\\\"y\""},
      {"back\\slash", false, '"', "\"back\\\\slash\""},
      {"\r\b\f\n\t", true, '\'', "'\\r\\b\\f\\n\\t'"},
      {"\x01", true, '\'', "'\\001'"},
      {"\xff", true, '\'', "'\\377'"},
      {"\x7f~ ", true, '\'', "'\\177~ '"},
      {"\v\x1b", false, '"', "\"\\013\\033\""},
      {"caf\xc3\xa9", false, '"', "\"caf\\303\\251\""},
      {"a-b", false, '"', "\"a-b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written(c.text.c_str(), c.force, c.quote), c.out);
  }
  EXPECT_EQ(written(nullptr, false, '"'), "");
  EXPECT_EQ(written(nullptr, true, '\''), "''");
}

TEST(WriteQuotedString, AFailedOutputShowsInItsState) {
  std::ostream out(nullptr);
  EXPECT_EQ(writeQuotedString(out, "a b", true, '\''), 0);
  EXPECT_TRUE(out.bad());
}

struct read_result {
  int rc;
  std::string out;  // what was written, terminator included when written
  std::string rest;
  bool eof;
  bool fail;
};

read_result read(const std::string& text, char quote) {
  std::istringstream in(text);
  std::ostringstream out;
  read_result r;
  r.rc = readQuotedString(in, out, quote);
  r.out = out.str();
  r.eof = in.eof();
  r.fail = in.fail();
  in.clear();
  r.rest.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

TEST(ReadQuotedString, EscapeTable) {
  struct {
    std::string in;
    char quote;
    std::string out;  // decoded, without the terminator
    std::string rest;
  } cases[] = {
      {"'abc' next", '\'', "abc", " next"},
      {"'it''s'", '\'', "it's", ""},
      {"'it\\'s'", '\'', "it's", ""},
      {"\"a'b\"", '"', "a'b", ""},
      {"\"a\"\"b\"x", '"', "a\"b", "x"},
      {"'\\r\\b\\f\\n\\t'", '\'', "\r\b\f\n\t", ""},
      {"'\\\\'", '\'', "\\", ""},
      {"'\\001'", '\'', "\x01", ""},
      {"'\\377'", '\'', "\xff", ""},
      {"'\\18'", '\'',
       "\x01"
       "8",
       ""},
      {"'\\1234'", '\'', "S4", ""},  // octal 123 is 83
      {"'\\7'", '\'', "\x07", ""},
      {"'\\777'", '\'', "\xff", ""},  // the low 8 bits
      {"'\\400x'", '\'', "\0x"s, ""},
      {"'\\q\\\"'", '\'', "q\"", ""},
      {"''x", '\'', "", "x"},
      {"'a b'\n", '\'', "a b", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const read_result r = read(c.in, c.quote);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, c.out + '\0');
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_FALSE(r.fail);
    EXPECT_EQ(r.eof, c.rest.empty());
  }
}

// The end of the input inside the text: what was decoded stays written, no
// terminator follows, and the stream says the input ended.
TEST(ReadQuotedString, InputEndingInsideTheText) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"'abc", "abc"},   {"'", ""},        {"'ab\\", "ab"},
      {"'a\\12", "a\n"}, {"'it''", "it'"}, {"'" + std::string(5000, 'z'), std::string(5000, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 10));
    const read_result r = read(c.in, '\'');
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.eof);
    EXPECT_TRUE(r.fail);
  }
}

TEST(ReadQuotedString, AWrongFirstCharacterIsDataTypeError5) {
  recording_errors rec;
  read_result r = read("x'abc'", '\'');
  EXPECT_EQ(r.rc, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.rest, "'abc'");  // the wrong character is consumed
  EXPECT_FALSE(r.fail);
  r = read("\"abc\"", '\'');
  EXPECT_EQ(r.rc, 5);
  EXPECT_EQ(r.rest, "abc\"");
  r = read(" 'abc'", '\'');  // white space is not skipped
  EXPECT_EQ(r.rc, 5);
  r = read("", '\'');
  EXPECT_EQ(r.rc, 5);
  EXPECT_TRUE(r.eof);
  EXPECT_TRUE(r.fail);
  ASSERT_EQ(recording_errors::typed().size(), 4u);
  EXPECT_EQ(recording_errors::typed()[0].n, 5);
  EXPECT_EQ(recording_errors::typed()[0].file, "quoted_string.cpp");
  EXPECT_TRUE(rec.saved.empty());  // a data-type error, not an internal one

  // A stream that has failed already reads nothing.
  std::istringstream in("'abc'");
  in.setstate(std::ios_base::failbit);
  std::ostringstream out;
  EXPECT_EQ(readQuotedString(in, out, '\''), 5);
  EXPECT_EQ(out.str(), "");
  in.clear();
  EXPECT_EQ(in.peek(), '\'');
}

// The reading into a string decodes as the reading into a stream does, with
// the same answer and stream state, only without the terminator.
TEST(ReadQuotedString, IntoAStringAsIntoAStream) {
  recording_errors rec;
  const std::string inputs[] = {
      "'abc' next", "'it''s'",  "'it\\'s'", "\"a\"\"b\"x", "'\\r\\b\\f\\n\\t'",
      "'\\400x'",   "'\\1234'", "''x",      "'abc",        "'ab\\",
      "'it''",      "x'abc'",   "",         " 'abc'",      "'" + std::string(5000, 'z') + "'",
  };
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text.substr(0, 12));
    const read_result want = read(text, '\'');
    std::istringstream in(text);
    std::string got = "stale";
    EXPECT_EQ(readQuotedString(in, got, '\''), want.rc);
    std::string decoded = want.out;
    if (!want.fail && want.rc == 0) decoded.pop_back();  // the terminator
    EXPECT_EQ(got, want.rc == 0 ? decoded : "");
    EXPECT_EQ(in.eof(), want.eof);
    EXPECT_EQ(in.fail(), want.fail);
    in.clear();
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want.rest);
  }
}

TEST(ReadQuotedString, TheCallerReadsOnAfterTheClosingQuote) {
  std::istringstream in("'one' \"two\"'three'");
  std::ostringstream a, b, c;
  EXPECT_EQ(readQuotedString(in, a, '\''), 0);
  EXPECT_EQ(in.get(), ' ');
  EXPECT_EQ(readQuotedString(in, b, '"'), 0);
  EXPECT_EQ(readQuotedString(in, c, '\''), 0);
  EXPECT_EQ(a.str(), "one"s + '\0');
  EXPECT_EQ(b.str(), "two"s + '\0');
  EXPECT_EQ(c.str(), "three"s + '\0');
}

// Every byte but the zero byte, alone and all together, forced and not,
// with either quote, reads back as it was.
TEST(QuotedString, EveryByteReadsBackAsWritten) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::vector<std::string> texts = {all, "", "plain_word", "''''", "\\\\\"", "\\0"};
  for (int b = 1; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  for (const std::string& t : texts) {
    for (char quote : {'\'', '"'}) {
      for (bool force : {false, true}) {
        SCOPED_TRACE(testing::Message() << "text " << t.size() << " bytes, first "
                                        << (t.empty() ? 0 : int(static_cast<unsigned char>(t[0])))
                                        << ", quote " << quote << ", force " << force);
        const std::string w = written(t.c_str(), force, quote);
        if (w.empty() || w[0] != quote) {
          EXPECT_EQ(w, t);  // a plain word, written bare
          continue;
        }
        const read_result r = read(w + " rest", quote);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, t + '\0');
        EXPECT_EQ(r.rest, " rest");
      }
    }
  }
}

TEST(RemoveEscapeSequences, DecodesInPlace) {
  struct {
    std::string buffer;  // the whole buffer, its terminator included
    int rc;
    std::string after;  // the whole buffer afterwards
  } cases[] = {
      {"\"ab\"\0"s, 0, "ab\0\"\0"s},
      {"\"a\\\"b\" tail\0"s, 0, "a\"b\0b\" tail\0"s},
      {"\"\\101\\n\"\0"s, 0,
       "A\n\0"
       "01\\n\"\0"s},
      {"\"\"\0"s, 0, "\0\"\0"s},
      {"\"ab\0"s, 0, "abb\0"s},  // no closing quote: the rest stays
      {"\"ab\\\0"s, 0, "abb\\\0"s},
      {"ab\"\0"s, 5, "ab\"\0"s},
      {"\0"s, 5, "\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    std::string buf = c.buffer;
    char* text = buf.data();
    char* const before = text;
    EXPECT_EQ(removeEscapeSequences(text), c.rc);
    EXPECT_EQ(text, before);
    EXPECT_EQ(buf, c.after);
  }
  char* none = nullptr;
  EXPECT_EQ(removeEscapeSequences(none), 5);
}

TEST(WritePlanToken, RefusesWhatTheReaderWouldCut) {
  recording_errors rec;
  const std::string longest(kPlanNameMax, 'n');
  const std::string too_long(kPlanNameMax + 1, 'n');
  const std::string controls(kPlanNameMax, '\x01');
  std::string controls_written = "'";
  for (int i = 0; i < kPlanNameMax; ++i) controls_written += "\\001";
  controls_written += "'";
  struct {
    std::string text;
    bool force;
    char quote;
    int rc;
    std::string out;
  } cases[] = {
      {"name", false, '"', 0, "name"},
      {"two words", false, '"', 0, "\"two words\""},
      {"", false, '"', 0, "\"\""},  // still a token
      {"", true, '\'', 0, "''"},
      {longest, false, '"', 0, longest},
      {longest, true, '\'', 0, "'" + longest + "'"},
      {too_long, false, '"', 22, ""},
      {too_long, true, '\'', 22, ""},
      {controls, true, '\'', 0, controls_written},
      // A '$' goes out in octal, so no definition reference is read in it.
      {"$1", false, '"', 0, "\"\\0441\""},
      {"a$r", true, '\'', 0, "'a\\044r'"},
      {"$$__tmpfile3", false, '"', 0, "\"\\044\\044__tmpfile3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    EXPECT_EQ(writePlanToken(out, c.text.c_str(), c.force, c.quote), c.rc);
    EXPECT_EQ(out.str(), c.out);
  }
  ASSERT_EQ(rec.saved.size(), 2u);
  EXPECT_EQ(rec.saved[0].n, 22);
  EXPECT_EQ(rec.saved[0].file, "quoted_string.cpp");
  std::ostringstream out;
  EXPECT_EQ(writePlanToken(out, nullptr, false, '"'), 0);
  EXPECT_EQ(out.str(), "\"\"");
  // What it writes reads back as the text.
  std::ostringstream written;
  ASSERT_EQ(writePlanToken(written, "x $$a y", false, '"'), 0);
  std::istringstream in(written.str());
  std::string back;
  ASSERT_EQ(readQuotedString(in, back, '"'), 0);
  EXPECT_EQ(back, "x $$a y");
}

}  // namespace
