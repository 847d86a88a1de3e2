// The text queries on the fixture "Databases index databases; indexing
// rules": CONTAINS_WORD, CONTAINS_NR and CONTAINS_QUERY with their modes,
// comparisons, deciding terms and errors, and the term reader.
#include "text_query.h"

#include <gtest/gtest.h>

#include <string>

#include "bool_adt.h"
#include "func_id.h"
#include "integer_adt.h"
#include "lob_fixture.h"
#include "string_adt.h"
#include "text_adt.h"

namespace {

using T = AdtInfo;

// The tests in this fixture share one loaded text. Databases and databases reduce to one term, as
// do index and indexing, so the counts that the tables below rely on are database 2, index 2 and
// rule 1.
class TextQuery : public LobTest {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs its expectations against
  // an unloaded text.
  void SetUp() override {
    LobTest::SetUp();
    ASSERT_EQ(loadFile(text, "q.txt", "Databases index databases; indexing rules"), 0);
  }
  TextAdt text;
};

TEST_F(TextQuery, WordsAndCounts) {
  // A word that is well formed but absent, such as xyzzy, or a stop word such as the, answers 0
  // with a count of 0. An empty word, one with a blank or punctuation inside, or one that starts
  // with a digit is refused instead. The count -1 in those rows is a filler that is not compared.
  struct Case {
    const char* word;
    int rc;
    int count;
  } cases[] = {
      {"database", 0, 2},
      {"Indexed", 0, 2},
      {"databases", 0, 2},
      {"xyzzy", 0, 0},
      {"the", 0, 0},
      {"rule", 0, 1},
      {"data base", adtTEXT_BAD_WORD, -1},
      {"", adtTEXT_BAD_WORD, -1},
      {"2nd", adtTEXT_BAD_WORD, -1},
      {"index!", adtTEXT_BAD_WORD, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    StringAdt w(k.word);
    BoolAdt found(1);
    // 7 is no count in the table, so a result left unwritten on success, or overwritten on
    // failure, shows up.
    Int4Adt nr(7);
    EXPECT_EQ(call(text, T::_contains_word, {&w}, &found), k.rc);
    EXPECT_EQ(call(text, T::_contains_nr, {&w}, &nr), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(found.getIntVal(), k.count != 0);
      EXPECT_EQ(nr.getIntVal(), k.count);
    } else {
      // Unchanged on a failure.
      EXPECT_EQ(found.getIntVal(), 1);
      EXPECT_EQ(nr.getIntVal(), 7);
    }
  }
}

TEST_F(TextQuery, Queries) {
  // Without a prefix each term has to hold, as with ALL. In the row with five comparisons the
  // counts give 2=2, 1<2, 2<=2, 2>1 and, for the absent xyzzy, 0<1, so the answer is true. The
  // prefix is case-sensitive but may follow blanks. A number ends at its first non-digit, so
  // rule=1index=2 is two terms. The largest number accepted is 2147483646.
  struct Case {
    const char* query;
    int rc;
    bool result;
  } cases[] = {
      {"database index", 0, true},
      {"ALL: database>=3 index", 0, false},
      {"SOME: xyzzy rule=1", 0, true},
      {"NONE: xyzzy rule", 0, false},
      {"NONE: xyzzy", 0, true},
      {"index != 2", 0, false},
      {"index=2 rule<2 database<=2 database>1 xyzzy<1", 0, true},
      {"  ALL:database=2", 0, true},
      {"SOME: xyzzy qqq", 0, false},
      {"database 2", adtTEXT_BAD_QUERY, false},
      {"database, index", adtTEXT_BAD_QUERY, false},
      {"all: database", adtTEXT_BAD_QUERY, false},
      {"", adtTEXT_BAD_QUERY, false},
      {"   ", adtTEXT_BAD_QUERY, false},
      {"ALL:", adtTEXT_BAD_QUERY, false},
      // Decided by the first term: the broken rest is never read. A "!"
      // without "=" after a word is itself broken.
      {"SOME: database xyzzy, !", 0, true},
      {"ALL: xyzzy database 2", 0, false},
      {"SOME: database !", adtTEXT_BAD_QUERY, false},
      {"database >= 2147483647", adtTEXT_BAD_QUERY, false},
      {"database >= 2147483646", 0, false},
      {"database >= 99999999999999999999", adtTEXT_BAD_QUERY, false},
      {"database >", adtTEXT_BAD_QUERY, false},
      {"database ! 2", adtTEXT_BAD_QUERY, false},
      {"rule=1index=2", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    StringAdt q(k.query);
    // The result starts as the opposite of the expected one, so a successful call has to write it.
    // Failing rows carry false, so theirs starts at 1 and must still be 1 afterwards.
    BoolAdt r(k.result ? 0 : 1);
    EXPECT_EQ(call(text, T::_contains_query, {&q}, &r), k.rc);
    // Unchanged on a failure.
    EXPECT_EQ(r.getIntVal(), k.rc == 0 ? k.result : !k.result);
  }
}

TEST_F(TextQuery, LongWordsNeitherOverflowNorMatch) {
  // A word far longer than any in the text must be read to its end and simply count 0, with no
  // error.
  const std::string longWord(5000, 'w');
  StringAdt w(longWord.c_str());
  BoolAdt r;
  ASSERT_EQ(call(text, T::_contains_word, {&w}, &r), 0);
  EXPECT_EQ(r.getIntVal(), 0);
  // The long word does not decide a SOME query, so the reader has to step over all 5000 letters to
  // reach rule, which makes the answer true.
  StringAdt q(("SOME: " + longWord + " rule").c_str());
  ASSERT_EQ(call(text, T::_contains_query, {&q}, &r), 0);
  EXPECT_EQ(r.getIntVal(), 1);
}

TEST_F(TextQuery, AStopWordIsFoundThroughAnotherWordsStem) {
  TextAdt t;
  // The text never contains work itself. The lookup succeeds because workings is reduced to the
  // same term when the text is loaded.
  ASSERT_EQ(loadFile(t, "w.txt", "workings"), 0);
  StringAdt w("work");
  BoolAdt r;
  ASSERT_EQ(call(t, T::_contains_word, {&w}, &r), 0);
  EXPECT_EQ(r.getIntVal(), 1);
}

TEST_F(TextQuery, OtherCallsAreTheClobsAndWrongArgumentsAreRefused) {
  Int4Adt len;
  ASSERT_EQ(call(text, T::_string_char_length, {}, &len), 0);
  // The fixture string is 41 characters long, counted with its blanks and the semicolon.
  EXPECT_EQ(len.getIntVal(), 41);
  StringAdt pattern("%rules");
  BoolAdt like;
  ASSERT_EQ(call(text, T::_string_like, {&pattern}, &like), 0);
  EXPECT_EQ(like.getIntVal(), 1);
  Int4Adt notAString(3);
  BoolAdt r;
  // Here the argument has the wrong type: an integer where a word is expected.
  EXPECT_EQ(call(text, T::_contains_word, {&notAString}, &r), adtFAILURE);
  StringAdt w("rule");
  // Here the word is fine and the result is wrong: _contains_nr delivers a count, which a BoolAdt
  // cannot take.
  EXPECT_EQ(call(text, T::_contains_nr, {&w}, &r), adtFAILURE);
}

TEST(TermReader, TermsAndNumbers) {
  // A bare word means at least 1. The number 1234567890123456789 has 19 digits, so it is kept
  // whole and refused for its range, not for overflow. For answers 0 and -1 the op and count
  // columns are not compared.
  struct Case {
    const char* text;
    int answer;
    int32_t op, count;
  } cases[] = {
      {"word", 1, text_query::kAtLeast, 1},
      {"w > 3", 1, text_query::kGreater, 3},
      {"w>=0", 1, text_query::kAtLeast, 0},
      {"w = 7", 1, text_query::kEqual, 7},
      {"w <4", 1, text_query::kLess, 4},
      {"w<= 5", 1, text_query::kAtMost, 5},
      {"w != 6", 1, text_query::kNotEqual, 6},
      {"  ", 0, 0, 0},
      {"9w", -1, 0, 0},
      {"w !", -1, 0, 0},
      {"w = ", -1, 0, 0},
      {"w = 1234567890123456789", -1, 0, 0},
      {"w = 2147483646", 1, text_query::kEqual, 2147483646},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const char* p = k.text;
    text_query::Term t{};
    EXPECT_EQ(text_query::nextTerm(p, t), k.answer);
    if (k.answer == 1) {
      EXPECT_EQ(t.op, k.op);
      EXPECT_EQ(t.count, k.count);
      // Only the first row's text begins with "wo"; the other rows that yield a term all have the
      // word w.
      EXPECT_EQ(t.word_hash, text_hash(k.text[0] == 'w' && k.text[1] == 'o' ? "word" : "w"));
    }
  }
  // Two terms in a row, the cursor after each.
  const char* p = "Connected>2 index";
  text_query::Term t{};
  ASSERT_EQ(text_query::nextTerm(p, t), 1);
  // The hashes are literals, not text_hash calls, so a change in lowercasing, stemming or hashing
  // fails here even if reader and hash function change together.
  EXPECT_EQ(t.word_hash, 473670u);
  ASSERT_EQ(text_query::nextTerm(p, t), 1);
  EXPECT_EQ(t.word_hash, 698632u);
  EXPECT_EQ(text_query::nextTerm(p, t), 0);
}

TEST(TermReader, AccumulatorKeeps19Digits) {
  text_query::IntegerAccumulator a;
  for (char c : std::string(19, '1')) a.nextChar(c);
  int v = 0;
  EXPECT_EQ(a.getResult(v), 0);  // 19 digits, far beyond 32 bits
  text_query::IntegerAccumulator b;
  // Twenty zeros would have the value 0, so it is the digit count alone that causes the refusal.
  for (char c : std::string(20, '0')) b.nextChar(c);
  EXPECT_EQ(b.getResult(v), 0);  // overflowed
  EXPECT_EQ(b.getResult(v), 1);  // cleared: no digits read as 0
  EXPECT_EQ(v, 0);
}

}  // namespace
