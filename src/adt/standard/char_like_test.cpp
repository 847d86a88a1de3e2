// Tests of LIKE: the table of wildcards and escapes, the nesting limit at 31
// levels, the pathological pattern answered, values read in windows, calls
// through dispatch, and random patterns against a plain reference matcher.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bool_adt.h"
#include "char_based_adt.h"
#include "char_values.h"
#include "like_reference.h"
#include "standard_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
// The answers, apart from the error codes (all positive).
constexpr int kNoMatch = -1, kMatch = -2;

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A row whose answer is positive expects the call itself to fail, so only the two negative answers
// say anything about matching.
struct LikeCase {
  std::string value, pattern;
  const char* escape;  // null: the default backslash
  int answer;          // kMatch, kNoMatch or an error code
};

// In the nesting rows a '%' with more pattern behind it calls match one level deeper, while a
// final '%' answers at once. So 32 '%' alone reach depth 31 and match, and a 33rd makes the one
// before it ask for depth 32, which fails. "b" against 32 times "%a" is a plain mismatch: the
// first level finds no 'a' to start from and never goes deeper.
const std::vector<LikeCase>& likeCases() {
  static const std::vector<LikeCase> kCases = {
      {"", "", nullptr, kMatch},
      {"", "%", nullptr, kMatch},
      {"", "_", nullptr, kNoMatch},
      {"a", "", nullptr, kNoMatch},
      {"", "%%", nullptr, kMatch},
      {"abc", "abc%%", nullptr, kMatch},
      {"abc", "a%c", nullptr, kMatch},
      {"abc", "a%b", nullptr, kNoMatch},
      {"abc", "a_c", nullptr, kMatch},
      {"ABC", "abc", nullptr, kNoMatch},
      {"ab", "%b%", nullptr, kMatch},
      {"aXbXc", "%b%c", nullptr, kMatch},
      {"abcbc", "%bc", nullptr, kMatch},
      {"abcb", "%bc", nullptr, kNoMatch},
      {"abc", "%", nullptr, kMatch},
      {"abc", "___", nullptr, kMatch},
      {"abc", "____", nullptr, kNoMatch},
      {"a_c", "a\\_c", nullptr, kMatch},
      {"abc", "a\\_c", nullptr, kNoMatch},
      {"a%", "a\\%", nullptr, kMatch},
      {"ab", "a\\%", nullptr, kNoMatch},
      {"\\", "\\\\", nullptr, kMatch},
      {"\\a", "\\a", nullptr, kMatch},
      {"a", "\\a", nullptr, kNoMatch},
      {"\\", "\\a", nullptr, kNoMatch},
      {"abc", "abc\\", nullptr, kNoMatch},
      {"abc\\", "abc\\", nullptr, kNoMatch},
      {"", "\\", nullptr, kNoMatch},
      {"x%y", "%\\%%", nullptr, kMatch},
      {"xy", "%\\%%", nullptr, kNoMatch},
      {"50%", "50#%", "#", kMatch},
      {"500", "50#%", "#", kNoMatch},
      {"5#0", "5##0", "#", kMatch},
      {"a\\b", "a\\b", "#", kMatch},
      {"a%", "a%%", "%", kMatch},
      {"ab", "a%%", "%", kNoMatch},
      {"a_", "a__", "_", kMatch},
      {"ab", "a__", "_", kNoMatch},
      {"x", "x", "ab", adtSTRING_INVALID},
      {"x", "x", "", adtSTRING_INVALID},
      // 31 nested levels are allowed, the 32nd fails the call.
      {repeat("a", 31), repeat("%a", 31), nullptr, kMatch},
      {repeat("a", 32), repeat("%a", 32), nullptr, adtFAILURE},
      {repeat("a", 30), repeat("%a", 31), nullptr, kNoMatch},
      {repeat("a", 31), repeat("%a", 32), nullptr, adtFAILURE},
      {"b", repeat("%a", 32), nullptr, kNoMatch},
      {"abc", repeat("%", 32), nullptr, kMatch},
      {"abc", repeat("%", 33), nullptr, adtFAILURE},
      // Exponential for a plain backtracking search.
      {repeat("a", 1000), repeat("%a", 30) + "b", nullptr, kNoMatch},
      {repeat("a", 1000) + "b", repeat("%a", 30) + "b", nullptr, kMatch},
      {repeat("ab", 500), repeat("%a%b", 15) + "%c", nullptr, kNoMatch},
  };
  return kCases;
}

// LIKE of value against pattern, through EvalLike; the result's value, or
// the failure (the result then must be untouched).
int like(const CharBasedAdt& value, const CharBasedAdt& pattern, const char* escape) {
  BoolAdt result;
  // A marker that shows whether the call wrote its result: CharBasedAdt::like sets the result only
  // after the search has returned 0, so every failure must leave the 7 in place.
  result.setIntVal(7);
  int rc;
  // The two overloads are both under test: the first supplies the backslash itself, the second
  // first checks that the escape is exactly one character long.
  if (escape == nullptr) {
    rc = value.EvalLike(pattern, result);
  } else {
    StringAdt e(escape);
    rc = value.EvalLike(pattern, e, result);
  }
  if (rc != 0) {
    EXPECT_EQ(result.getIntVal(), 7);
    return rc;
  }
  return result.isTrue() ? kMatch : kNoMatch;
}

TEST_F(StandardTest, LikeTable) {
  for (const LikeCase& c : likeCases()) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.value.substr(0, 40) << "' LIKE '" << c.pattern.substr(0, 40) << "' "
                 << (c.escape ? c.escape : "\\"));
    StringAdt v(c.value.c_str()), p(c.pattern.c_str());
    EXPECT_EQ(like(v, p, c.escape), c.answer);
    // The reference answers only yes or no and takes a single escape character, so rows that
    // expect an error, such as the escapes "ab" and "", are left out.
    if (c.answer == kMatch || c.answer == kNoMatch) {
      EXPECT_EQ(referenceLike(c.value, c.pattern, c.escape ? c.escape[0] : '\\'),
                c.answer == kMatch);
    }
    // Read in windows of 3 bytes, the attempts move across windows.
    WindowedText wv(c.value), wp(c.pattern);
    wv.window = wp.window = 3;
    EXPECT_EQ(like(wv, wp, c.escape), c.answer);
  }
}

// Each of the 32 '%' has an 'a' behind it and the value has an 'a' for each, so the first attempt
// runs straight down until the last '%' asks for depth 32. The error then passes back through
// every open level.
TEST_F(StandardTest, LikeNestedTooDeeplyFailsThroughEveryLevel) {
  StringAdt v(repeat("a", 32).c_str()), p(repeat("%a", 32).c_str());
  BoolAdt result;
  ASSERT_EQ(call(T::_string_like, v, {&p}, &result), adtFAILURE);
  EXPECT_EQ(em.GetUserErrorCode(), -8001);
  const std::string text = internal();
  EXPECT_NE(text.find("deeper than 31 levels"), std::string::npos);
  // Counts the trace entries in the error text; searching on from one past the last hit counts
  // each entry once.
  size_t entries = 0;
  for (size_t at = text.find("called "); at != std::string::npos; at = text.find("called ", at + 1))
    ++entries;
  // One per level, EvalLike's, InvokeStringMethod's, invoke's and dispatch's.
  EXPECT_GE(entries, 32u);
}

TEST_F(StandardTest, LikeThroughDispatch) {
  // With '#' as escape, "50#% %" takes "50%" and the blank literally and its last '%' takes "off".
  // In "50%" under the default escape the '%' is a wildcard and takes "% off".
  StringAdt v("50% off"), p("50#% %"), escape("#"), plain("50%");
  BoolAdt result;
  ASSERT_EQ(call(T::_string_like, v, {&p, &escape}, &result), 0);
  EXPECT_TRUE(result.isTrue());
  ASSERT_EQ(call(T::_string_like, v, {&plain}, &result), 0);
  EXPECT_TRUE(result.isTrue());
  // Two characters are no escape: EvalLike returns its own code before any search starts.
  StringAdt wrong("##");
  em.Reset();
  EXPECT_EQ(call(T::_string_like, v, {&p, &wrong}, &result), adtSTRING_INVALID);
}

TEST_F(StandardTest, LikeFindsTheEndOfALongValueAcrossWindows) {
  // With "xyz" added the value has 5000 characters, and the only 'x' is at index 4997.
  std::string t(4997, 'q');
  t += "xyz";
  WindowedText v(t);
  StringAdt p("%xyz"), miss("%xyy");
  EXPECT_EQ(like(v, p, nullptr), kMatch);
  // Two windows of 2048 bytes cover only 4096 of the 5000, so reaching the end takes a third read.
  EXPECT_GE(v.reads.size(), 3u);
  // The one start at 'x' fails on the last character, and no later 'x' is left to try.
  EXPECT_EQ(like(v, miss, nullptr), kNoMatch);
  // "q_q" matches at indexes 0 to 2, then the second '%' skips to the 'y' at 4998 and "yz" ends
  // the value.
  StringAdt s(t.c_str()), infix("%q_q%yz");
  EXPECT_EQ(like(s, infix, nullptr), kMatch);
  EXPECT_EQ(like(v, infix, nullptr), kMatch);
}

TEST_F(StandardTest, LikeAgreesWithAPlainMatcherOnRandomPatterns) {
  // The fixed seed, used with plain remainders instead of a library distribution, gives the same
  // words on every run, so a failure can be repeated.
  std::mt19937 rng(4711);
  struct Alphabet {
    const char* escape;
    std::string chars;
  };
  // With '%' or '_' as escape that character is no longer a wildcard, since match tests for the
  // escape first. In the '#' row the backslash is an ordinary character.
  const Alphabet kAlphabets[] = {
      {nullptr, "ab%_\\"}, {"#", "ab%_#\\"}, {"%", "ab%_"}, {"_", "ab%_"}};
  for (const Alphabet& a : kAlphabets) {
    const char e = a.escape ? a.escape[0] : '\\';
    for (int i = 0; i < 3000; ++i) {
      // The length runs from 0 to most inclusive, so empty values and empty patterns occur too.
      auto word = [&](size_t most, const std::string& from) {
        std::string s(rng() % (most + 1), ' ');
        for (char& c : s) c = from[rng() % from.size()];
        return s;
      };
      // The value also holds the escape, '%' and '_'; without them an escaped character in a
      // pattern could never match.
      const std::string value = word(9, "ab" + std::string(1, e) + "%_");
      const std::string pattern = word(9, a.chars);
      SCOPED_TRACE(testing::Message() << "'" << value << "' LIKE '" << pattern << "' " << e);
      const int expect = referenceLike(value, pattern, e) ? kMatch : kNoMatch;
      StringAdt v(value.c_str()), p(pattern.c_str());
      ASSERT_EQ(like(v, p, a.escape), expect);
      WindowedText wv(value), wp(pattern);
      // Different window sizes make the value and the pattern cross their window ends at different
      // steps of the search.
      wv.window = 2;
      wp.window = 3;
      ASSERT_EQ(like(wv, wp, a.escape), expect);
    }
  }
}

}  // namespace
