// Tests of the plan tokenizer and the name buffer: the token table (words,
// quoted texts, upper-casing, where each token leaves the stream), the cut
// at 79 characters, hostile input (unterminated quotes, escapes at the end,
// overlong names) and names written as tokens reading back unchanged.
#include "plan_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "testing/recording_errors.h"

namespace {
namespace plan_token_tests {

// One read: the answer, the token, and what the stream still holds.
struct token_read {
  int rc;
  std::string token;
  std::string rest;
};

// A token buffer with a guard after it, so that a write past the 80 bytes
// shows.
struct guarded_buffer {
  char token[kPlanTokenSize];
  char guard[16];
  guarded_buffer() { std::memset(this, '#', sizeof *this); }
  bool guard_intact() const {
    for (char g : guard)
      if (g != '#') return false;
    return true;
  }
};

token_read next(std::istream& in, bool upper) {
  guarded_buffer b;
  token_read r;
  r.rc = getPlanToken(in, b.token, upper);
  EXPECT_TRUE(b.guard_intact());
  EXPECT_NE(std::memchr(b.token, '\0', sizeof b.token), nullptr);
  r.token = b.token;
  return r;
}

token_read first(const std::string& text, bool upper) {
  std::istringstream in(text);
  token_read r = next(in, upper);
  in.clear();
  r.rest.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

TEST(GetPlanToken, TokenTable) {
  recording_errors rec;
  const std::string word100 = std::string(79, 'a') + std::string(21, 'b');
  struct {
    std::string text;
    bool upper;
    std::string token;
    std::string rest;
  } cases[] = {
      {"  select x", true, "SELECT", " x"},
      {"  select x", false, "select", " x"},
      {"'a b c' next", true, "a b c", " next"},
      {"ab(cd),ef gh", false, "ab(cd),ef", " gh"},
      {"'it''s'", false, "it's", ""},
      {"\"Mixed Case\"", true, "Mixed Case", ""},  // quoted: never upper-cased
      {"\"tab\\there\" x", false, "tab\there", " x"},
      {"\t\n\v\f\r word\n", false, "word", "\n"},
      {"x", true, "X", ""},
      {"-12.5e3;", false, "-12.5e3;", ""},
      {"a'b'c d", true, "A'B'C", " d"},  // a quote inside a word belongs to it
      {"stra\xc3\x9f"
       "e x",
       true,
       "STRA\xc3\x9f"
       "E",
       " x"},  // only ASCII letters change
      {"a\xa0"
       "b c",
       false,
       "a\xa0"
       "b",
       " c"},  // byte 160 is not white space here
      {word100, false, std::string(79, 'a'), std::string(21, 'b')},
      {"'" + word100 + "' next", false, std::string(79, 'a'), " next"},
      {"\"\" x", true, "", " x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const token_read r = first(c.text, c.upper);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.token, c.token);
    EXPECT_EQ(r.rest, c.rest);
  }
  EXPECT_TRUE(rec.saved.empty());
}

TEST(GetPlanToken, ReadsATextTokenByTokenToItsEnd) {
  recording_errors rec;
  std::istringstream in("  SCAN 'emp loyee' \"a\"\"b\" 3,4\n" + std::string(100, 'w') + " end");
  std::vector<std::string> tokens;
  for (;;) {
    const token_read r = next(in, false);
    if (r.rc != 0) {
      EXPECT_EQ(r.rc, tarvCORRUPT_ASCII_PLAN);
      break;
    }
    tokens.push_back(r.token);
  }
  const std::vector<std::string> want = {
      "SCAN", "emp loyee", "a\"b", "3,4", std::string(79, 'w'), std::string(21, 'w'), "end"};
  EXPECT_EQ(tokens, want);
  // Asking once more than there are tokens is the one error.
  ASSERT_EQ(rec.saved.size(), 1u);
  EXPECT_EQ(rec.saved[0].n, 23);
  EXPECT_EQ(rec.saved[0].file, "plan_token.cpp");
}

TEST(GetPlanToken, AWordAtTheEndIsReturnedAndTheNextReadFails) {
  recording_errors rec;
  std::istringstream in("last");
  EXPECT_EQ(next(in, false).token, "last");
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(rec.saved.empty());
  EXPECT_EQ(next(in, false).rc, 23);
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(rec.saved.size(), 1u);
}

TEST(GetPlanToken, UsedUpOrFailedStreamsAreError23) {
  recording_errors rec;
  for (const std::string text : {"", "   ", "\n\t\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first(text, true).rc, 23);
  }
  std::istringstream failed("word");
  failed.setstate(std::ios_base::failbit);
  EXPECT_EQ(next(failed, false).rc, 23);
  failed.clear();
  EXPECT_EQ(failed.peek(), 'w');  // nothing was taken
  EXPECT_EQ(rec.saved.size(), 4u);
  for (const auto& s : rec.saved) EXPECT_EQ(s.n, 23);
}

// Damaged quoted texts: the end of the text before the closing quote is a
// damaged plan, whatever the text cut holds; the token stays within its
// buffer.
TEST(GetPlanToken, UnterminatedQuotedTextsAreError23) {
  recording_errors rec;
  const std::string cases[] = {
      "'abc",
      "\"abc",
      "'",
      "'ab\\",   // an escape cut by the end
      "'ab\\1",  // an octal escape cut by the end
      "'it''",   // a doubled quote, then the end
      "'" + std::string(100000, 'q'),
      "\"" + std::string(300, '\\'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 12));
    rec.saved.clear();
    const token_read r = first(text, false);
    EXPECT_EQ(r.rc, 23);
    EXPECT_LE(r.token.size(), 79u);
    ASSERT_EQ(rec.saved.size(), 1u);
    EXPECT_EQ(rec.saved[0].n, 23);
  }
}

TEST(GetPlanToken, OverlongQuotedTextIsCutAndItsRestConsumed) {
  recording_errors rec;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "\\t''\\101";
  std::istringstream in("'" + body + "' after");
  token_read r = next(in, false);
  EXPECT_EQ(r.rc, 0);
  std::string want;
  while (want.size() < 79) want += "\t'A";
  want.resize(79);
  EXPECT_EQ(r.token, want);
  r = next(in, true);
  EXPECT_EQ(r.token, "AFTER");
  EXPECT_TRUE(rec.saved.empty());
}

// A whole token is a token that fits: exactly 79 characters pass, bare or
// quoted, and one more character is refused with 23 instead of being taken
// for the shorter name.
TEST(GetWholePlanToken, RefusesWhatGetPlanTokenWouldCut) {
  recording_errors rec;
  const std::string a79(79, 'a');
  struct {
    std::string text;
    int rc;
  } cases[] = {
      {a79 + " next", 0},
      {a79, 0},  // ended by the end of the text
      {a79 + "\tx", 0},
      {"'" + a79 + "' next", 0},
      {"'" + std::string(78, 'a') + "''' x", 0},  // 79 characters once decoded
      {a79 + "b next", 23},
      {"'" + a79 + "b' next", 23},
      {"'" + std::string(80, 'a') + "' x", 23},
      {"", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rec.saved.clear();
    std::istringstream in(c.text);
    guarded_buffer b;
    EXPECT_EQ(getWholePlanToken(in, b.token, true), c.rc);
    EXPECT_TRUE(b.guard_intact());
    if (c.rc == 0) {
      EXPECT_EQ(std::strlen(b.token), 79u);
      EXPECT_TRUE(rec.saved.empty());
    } else {
      ASSERT_EQ(rec.saved.size(), 1u);
      EXPECT_EQ(rec.saved[0].n, 23);
    }
  }
}

// A stream buffer over a text that shows it `piece` bytes at a time (its
// get area refilled by underflow), or, with piece 0, keeps no get area at
// all and hands out one character per call.
class piecewise_buf : public std::streambuf {
 public:
  piecewise_buf(std::string t, size_t piece) : text(std::move(t)), piece(piece) {}

 protected:
  int_type underflow() override {
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (at >= text.size()) return traits_type::eof();
    if (piece == 0) return traits_type::to_int_type(text[at]);
    const size_t n = std::min(piece, text.size() - at);
    char* b = text.data() + at;
    setg(b, b, b + n);
    at += n;
    return traits_type::to_int_type(*b);
  }
  int_type uflow() override {
    if (piece != 0) return std::streambuf::uflow();
    if (at >= text.size()) return traits_type::eof();
    return traits_type::to_int_type(text[at++]);
  }

 private:
  std::string text;
  size_t piece;
  size_t at = 0;
};

// Every token with its answer and the stream's state after it, to the
// first failure.
std::vector<std::string> all_tokens(std::istream& in, bool whole) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    guarded_buffer b;
    // Every other token upper-cased.
    const bool upper = i % 2 == 0;
    const int rc = whole ? getWholePlanToken(in, b.token, upper) : getPlanToken(in, b.token, upper);
    EXPECT_TRUE(b.guard_intact());
    out.push_back(std::to_string(rc) + ":" + b.token + (in.eof() ? ":eof" : "") +
                  (in.fail() ? ":fail" : ""));
    if (rc != 0) break;
  }
  return out;
}

// Words and white space that straddle a refill of the stream buffer, and a
// buffer that keeps no get area, give the tokens, the cuts and the states
// that the text held whole gives.
TEST(GetPlanToken, RefilledAndUnbufferedStreamsGiveTheSameTokens) {
  recording_errors rec;
  const std::string a79(79, 'a');
  const std::string texts[] = {
      "and \"=\" 0 0 BOOL 2attribute name relation \"$1\" literal STRING 'x y'",
      "   \n\t spaced    out\r\n words   ",
      a79 + " " + a79 + "b " + std::string(200, 'c') + "\tend",
      "'quoted ''text''' mixed\"q\"word last",
      "unended 'quote",
      "trailing ",
      // The bytes next to the letters and to white space, and bytes of 128
      // and more, in words longer than sixteen bytes.
      "MiXeD_`az{@AZ[_\x08\x0e\x1f!\x7f\x80\xa0\xe9\xff_" + std::string(40, 'q') +
          " lower_case_word_of_more_than_sixteen Upper_Case_Word_Of_More_Than_Sixteen",
      // Words and quoted texts of every length about the limits of the
      // ways a token is read (sixteen bytes, a token's size).
      [] {
        std::string t;
        for (int n = 1; n <= 34; ++n) t += std::string(n, n % 2 ? 'w' : 'W') + (n % 3 ? " " : "\n");
        for (int n = 0; n <= 82; ++n)
          if (n <= 18 || n >= 76)
            t += "'" + std::string(n, 'q') + "' \"" + std::string(n, 'Q') + "\"\t";
        return t + "x";
      }(),
      // Runs of white space of every length before words and quoted texts.
      [] {
        std::string t;
        for (int n = 0; n <= 20; ++n)
          t += std::string(n, n % 2 ? ' ' : '\t') + "w" + std::to_string(n) + "\n" +
               std::string(n, ' ') + "'q" + std::to_string(n) + "'";
        return t + std::string(60, ' ') + "end";
      }(),
  };
  for (const std::string& text : texts) {
    for (const bool whole : {false, true}) {
      std::istringstream held(text);
      const std::vector<std::string> want = all_tokens(held, whole);
      for (const size_t piece : {0, 1, 2, 3, 7, 64, 79, 80, 81}) {
        SCOPED_TRACE(text.substr(0, 20) + " piece " + std::to_string(piece) +
                     (whole ? " whole" : ""));
        piecewise_buf buf(text, piece);
        std::istream in(&buf);
        EXPECT_EQ(all_tokens(in, whole), want);
      }
    }
  }
}

// White space is skipped up to the next character, which stays, across
// refills; the end sets eofbit alone, and a failed stream is left failed
// with nothing taken.
TEST(SkipPlanSpace, StopsAtTheNextCharacterOrTheEnd) {
  const struct {
    std::string text;
    std::string rest;
    bool eof;
  } cases[] = {
      {"   \n\t\v\f\r'x' y", "'x' y", false},
      {"'x'", "'x'", false},
      {std::string(40, ' ') + "\xa0", "\xa0", false},
      {"  \n ", "", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {0, 1, 3, 64}) {
      SCOPED_TRACE(c.text + " piece " + std::to_string(piece));
      piecewise_buf buf(c.text, piece);
      std::istream in(&buf);
      skipPlanSpace(in);
      EXPECT_EQ(in.eof(), c.eof);
      EXPECT_FALSE(in.fail());
      in.clear();
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
    }
  }
  std::istringstream failed("  x");
  failed.setstate(std::ios_base::failbit);
  skipPlanSpace(failed);
  EXPECT_TRUE(failed.fail());
  failed.clear();
  EXPECT_EQ(failed.peek(), ' ');
}

TEST(CharArray, InitAssignAndCompare) {
  const std::string longest(79, 'z');
  struct {
    const char* a;
    const char* b;
    std::string text;
  } cases[] = {
      {"ab", "cd", "abcd"},
      {nullptr, "x", "x"},
      {"x", nullptr, "x"},
      {nullptr, nullptr, ""},
      {longest.c_str(), "more", longest},
      {"head", longest.c_str(), "head" + longest.substr(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char_array_t n(c.a, c.b);
    EXPECT_EQ(std::string(static_cast<const char*>(n)), c.text);
    EXPECT_EQ(n.length(), static_cast<int>(c.text.size()));
    char_array_t m("", "");
    m.init(c.a, c.b);
    EXPECT_TRUE(m == n);
    EXPECT_FALSE(m != n);
  }

  char_array_t a("emp", "");
  char_array_t b("dept", "");
  EXPECT_TRUE(a != b);
  b = a;
  EXPECT_TRUE(a == b);
  b = std::string(200, 'y').c_str();
  EXPECT_EQ(b.length(), 79);
  b = nullptr;
  EXPECT_EQ(b.length(), 0);
  a = "relation_name";
  a = static_cast<const char*>(a) + 9;  // a tail of its own text
  EXPECT_STREQ(a, "name");
  a = a;
  EXPECT_STREQ(a, "name");
  static_cast<char*>(a)[0] = 'N';
  const std::unique_ptr<char_array_t> copy(a.clone());
  EXPECT_STREQ(*copy, "Name");
  const char_array_t copied(a);
  EXPECT_TRUE(copied == a);
}

// Whatever a name holds, written as a token it reads back as itself.
TEST(CharArray, WrittenNamesReadBack) {
  recording_errors rec;
  std::string controls;
  for (int i = 1; i <= 79; ++i) controls += static_cast<char>(i % 32 == 0 ? 127 : i % 32);
  const std::vector<std::string> names = {
      "EMP",   "lower_case", "two words", "",          "it's \"quoted\"",    "a\\b",
      "(1,2)", "x\ty\nz",    controls,    "\xe9t\xe9", std::string(79, 'k'), "'",
      "\"",
  };
  std::ostringstream out;
  for (const std::string& n : names) {
    const char_array_t name(n.c_str(), nullptr);
    EXPECT_EQ(name.write(out), 0);
    out << ' ';
  }
  std::istringstream in(out.str());
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    char_array_t back("unset", nullptr);
    EXPECT_EQ(back.read(in), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(back)), n);
  }
  EXPECT_TRUE(rec.saved.empty());
  EXPECT_TRUE(rec.traced.empty());

  // One read too many: error 23 from the tokenizer and a trace of the read.
  char_array_t none("", "");
  EXPECT_EQ(none.read(in), 23);
  ASSERT_EQ(rec.saved.size(), 1u);
  EXPECT_EQ(rec.saved[0].n, 23);
  ASSERT_EQ(rec.traced.size(), 1u);
  EXPECT_EQ(rec.traced[0].n, 23);
  EXPECT_EQ(rec.traced[0].file, "plan_token.cpp");
}

TEST(CharArray, ReadNeverUpperCases) {
  std::istringstream in("emp 'dept'");
  char_array_t a("", "");
  char_array_t b("", "");
  EXPECT_EQ(a.read(in), 0);
  EXPECT_EQ(b.read(in), 0);
  EXPECT_STREQ(a, "emp");
  EXPECT_STREQ(b, "dept");
}

}  // namespace plan_token_tests
}  // namespace
