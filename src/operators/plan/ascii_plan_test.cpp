// The plan reader without a catalog: definitions and their replacement
// (quoted tokens untouched), the header's entries and limits, keywords in
// any case, unknown keywords, OPTIONAL lines, the end marker and the plan
// printed under PRINT_PLAN.
#include "ascii_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "error_manager.h"
#include "error_table.h"
#include "quoted_string.h"
#include "schedule/new_scheduler.h"
#include "schedule/virtual_operator.h"

namespace {

// Gives each test an error manager of its own, so that the user error codes read from em come from
// that test's calls alone. No catalog or session is set up, which is why the tests stay with
// headers, OPTIONAL lines, end markers and single keywords.
class PlanReader : public testing::Test {
 protected:
  void SetUp() override { BaseErrorManager::SetCurrent(&em); }
  // Cleared before em is destroyed with the fixture, so that no pointer to a dead manager stays
  // current.
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }

  // replaceDefines of text over defs: its answer and what it wrote.
  static std::pair<int, std::string> replaced(const std::string& text,
                                              const AsciiPlan::define_array_t& defs) {
    std::istringstream in(text);
    std::ostringstream out;
    const int rc = AsciiPlan::replaceDefines(in, out, defs);
    return {rc, out.str()};
  }
  // Adds the pairs in the order given. A failed add is reported with EXPECT, because gtest's
  // ASSERT macros return without a value and cannot stand in a function that returns one.
  static AsciiPlan::define_array_t defsOf(
      std::initializer_list<std::pair<const char*, const char*>> pairs) {
    AsciiPlan::define_array_t d;
    for (const auto& [n, v] : pairs) {
      char_array_t name(n, nullptr), value(v, nullptr);
      EXPECT_EQ(d.add(name, value), 0);
    }
    return d;
  }

  ServerErrorManager em;
};

// References are replaced wherever they stand. Inside a quoted token (a
// store list literal naming a temporary store) a value goes in with the
// token's escapes, so that the token stays one token and reads back with
// the value in the reference's place; a "$" a writer escaped is no
// reference.
TEST_F(PlanReader, ReplacementInsertsValuesOutsideAndInsideQuotedTokens) {
  // The names $$v and $$V differ only in case and hold different values. The value of $$q carries
  // both quote marks and a backslash, and that of $$d looks like a reference itself.
  const AsciiPlan::define_array_t d = defsOf({{"$$__tmpfile3", "TMP_7"},
                                              {"$$v", "two words"},
                                              {"$$e", ""},
                                              {"$$V", "upper"},
                                              {"$$q", "it's \"a\"\\"},
                                              {"$$d", "a$$v"}});
  // A value is escaped for the quote mark around it: $$q inside single quotes gets a backslash
  // before its apostrophe and keeps its double quotes, inside double quotes the other way round,
  // and its backslash is doubled in both. A dollar sign in a value goes into a quoted token as the
  // octal escape \044, which cannot be taken for a reference later.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"heapfile $$__tmpfile3\n", "heapfile TMP_7\n"},
      {"x $$v y", "x \"two words\" y"},
      {"x $$e y", "x  y"},
      {"$$V $$v\n", "upper \"two words\"\n"},  // names differ in case
      {"a $1 $x $ b", "a $1 $x $ b"},
      {"'$$__tmpfile3' \"$$v\" '$$e'", "'TMP_7' \"two words\" ''"},
      {"'<\"db.$$__tmpfile3\";>' ", "'<\"db.TMP_7\";>' "},
      {"'it''s $$v' $$e.", "'it''s two words' ."},
      {"\"a\\\"$$v\" $$V ", "\"a\\\"two words\" upper "},
      {"ab'$$e' ", "ab'' "},  // a quote inside a word opens no quoted token
      {"'$$q' \"$$q\" ", "'it\\'s \"a\"\\\\' \"it's \\\"a\\\"\\\\\" "},
      {"'$$d' ", "'a\\044\\044v' "},  // a value is never read again
      {"'\\044\\044v' $x ", "'\\044\\044v' $x "},
      {"'a$' '$'", "'a$' '$'"},
      {"END_OF_PLAN $$__tmpfile3 ", "END_OF_PLAN TMP_7 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [rc, out] = replaced(c.text, d);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, c.want);
  }
  // Each quoted token reads back as one token holding the value.
  const auto [rc, out] = replaced("'x $$q y' ", d);
  // The table above compares text only; this reads the written token back, so that escapes which
  // look right but decode to something else would show.
  ASSERT_EQ(rc, 0);
  std::istringstream in(out);
  std::string back;
  ASSERT_EQ(readQuotedString(in, back, '\''), 0);
  EXPECT_EQ(back, "x it's \"a\"\\ y");
}

TEST_F(PlanReader, ReplacementRefusesUndefinedNamesAndTextEndingInAReference) {
  const AsciiPlan::define_array_t d = defsOf({{"$$a", "A"}});
  // With its "$$" this name has 80 characters, one more than a definition's name can have.
  const std::string longRun(78, 'n');
  // Most texts name something undefined, "$$A" among them since only "$$a" exists. "x $$a" fails
  // although its name is defined: a name counts as finished only when another character follows
  // it, and here the text ends first. The same holds for a trailing "$" or "$$".
  for (const std::string& text : std::initializer_list<std::string>{
           "x $$b ", "x $$A ", "x $", "x $$", "x $$a", "END_OF_PLAN $$zz\n", "$$" + longRun + " ",
           "'$$b' ", "\"$$a"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(replaced(text, d).first, tarvCORRUPT_ASCII_PLAN);
  }
  // The longest name a definition can have is found.
  const std::string name = "$$" + std::string(77, 'n');
  // Two dollar signs and 77 letters make 79 characters, the most a name can have. The blank added
  // after the name ends the reference and is kept in the output.
  const AsciiPlan::define_array_t longest = defsOf({{name.c_str(), "L"}});
  EXPECT_EQ(replaced(name + " ", longest), std::make_pair(0, std::string("L ")));
}

// Entries 0 to 48 are accepted. The 50th is written to the last slot before it is refused, so
// count stands at 50 after the failure, and the earlier entries can still be looked up.
TEST_F(PlanReader, FortyNineDefinitionsFitAndTheFiftiethOverflows) {
  AsciiPlan::define_array_t d;
  char_array_t value("v", nullptr);
  for (int i = 0; i < 49; ++i) {
    char_array_t name("$$d", std::to_string(i).c_str());
    ASSERT_EQ(d.add(name, value), 0) << i;
  }
  EXPECT_EQ(d.add(char_array_t("$$d49", nullptr), value), tarvINTERNAL_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -1022);
  EXPECT_EQ(d.count, 50);
  char_array_t got;
  EXPECT_TRUE(d.get(char_array_t("$$d48", nullptr), got));
  EXPECT_FALSE(d.get(char_array_t("$$D48", nullptr), got));
  AsciiPlan::define_array_t other;
  // One dollar sign is not the prefix; the entry is refused before it is stored, so count stays 0.
  EXPECT_EQ(other.add(char_array_t("$x", nullptr), value), tarvCORRUPT_ASCII_PLAN);
  EXPECT_EQ(other.count, 0);
}

TEST_F(PlanReader, HeaderEntriesAndTheirLimits) {
  const std::string v79(79, 'q'), v80(80, 'q');
  // The count tells how far reading came before it failed. A value of 79 characters fits and one
  // of 80 is an overflow, while a name of 80 characters (two dollar signs and 78 letters) is
  // corrupt text. The last text stores its definition and only then misses END_OF_HEADER, hence a
  // failure with count 1.
  const struct {
    std::string text;
    int rc;
    int count;
  } cases[] = {
      {"define $$a 'x y' Define $$b 'it''s' end_of_header", 0, 2},
      {"EMPTY_HEADER", 0, 0},
      {"DEFINE $$a '" + v79 + "' END_OF_HEADER", 0, 1},
      {"DEFINE $$a '" + v80 + "' END_OF_HEADER", tarvINTERNAL_OVERFLOW, 0},
      {"DEFINE a 'x' END_OF_HEADER", tarvCORRUPT_ASCII_PLAN, 0},
      {"DEFINE $$a x END_OF_HEADER", tarvCORRUPT_ASCII_PLAN, 0},
      {"DEFINE $$a 'x", tarvCORRUPT_ASCII_PLAN, 0},
      {"HEAPFILE R", tarvCORRUPT_ASCII_PLAN, 0},
      {"DEFINE $$" + std::string(78, 'n') + " 'x' END_OF_HEADER", tarvCORRUPT_ASCII_PLAN, 0},
      {"DEFINE $$a 'x'", tarvCORRUPT_ASCII_PLAN, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AsciiPlan reader;
    AsciiPlan::define_array_t d;
    std::istringstream in(c.text);
    EXPECT_EQ(reader.processPlanHeader(in, d), c.rc);
    EXPECT_EQ(d.count, c.count);
  }
  // The table checks codes and counts only; here the stored value is looked at, with its doubled
  // quote read as one.
  AsciiPlan reader;
  AsciiPlan::define_array_t d;
  std::istringstream in("DEFINE $$a 'x y' DEFINE $$b 'it''s' END_OF_HEADER");
  ASSERT_EQ(reader.processPlanHeader(in, d), 0);
  char_array_t got;
  ASSERT_TRUE(d.get(char_array_t("$$b", nullptr), got));
  EXPECT_STREQ(got, "it's");
}

// The limit of add seen through the header: the 50th DEFINE ends the reading with add's own code,
// before END_OF_HEADER is reached.
TEST_F(PlanReader, FiftyDefinitionsFailThePlanAtTheFiftieth) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "DEFINE $$d" + std::to_string(i) + " 'v'\n";
  AsciiPlan reader;
  AsciiPlan::define_array_t d;
  std::istringstream in(text + "END_OF_HEADER");
  EXPECT_EQ(reader.processPlanHeader(in, d), tarvINTERNAL_OVERFLOW);
  EXPECT_EQ(d.count, 50);
}

TEST_F(PlanReader, KeywordsInAnyCaseUnknownOnesRefusedWithTheirLine) {
  for (const char* w : {"filescan", "FileScan", "FILESCAN"}) {
    char_array_t word(w, nullptr);
    // Folded to upper case first, so find gets the same word for all three spellings.
    for (char* p = word.data; *p; ++p) *p = static_cast<char>(std::toupper(*p));
    AsciiPlan::VOpCode code{};
    VirtualOperator* node = nullptr;
    ASSERT_EQ(AsciiPlan::find(word, code, node), 0) << w;
    EXPECT_EQ(code, plan_keywords::FILESCAN);
    EXPECT_NE(node, nullptr);
    // The node find makes belongs to the caller.
    delete node;
  }
  NewScheduler s;
  AsciiPlan reader(&s);
  // One letter more than a known keyword: the whole word must match, not its beginning.
  std::istringstream in("FILESCANS T");
  int end = 0;
  // Capturing has to start before the call, since the unknown word is written while the node is
  // being read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.processOneNode(in, end), tarvCORRUPT_ASCII_PLAN);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNKNOWN OPERATOR: FILESCANS\n");
  EXPECT_EQ(em.GetUserErrorCode(), -1023);
  EXPECT_EQ(s.pending.Length(), 0);
}

TEST_F(PlanReader, OptionalLinesAreSkippedWholeAndTheEndMarkerEndsThePlan) {
  NewScheduler s;
  AsciiPlan reader(&s);
  // The first call must take the whole OPTIONAL line with its newline; if it stopped earlier, the
  // second would take one of the numbers for a keyword.
  std::istringstream in("optional ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n  End_Of_Plan HEAPFILE");
  int end = 0;
  ASSERT_EQ(reader.processOneNode(in, end), 0);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(reader.processOneNode(in, end), 0);
  EXPECT_EQ(end, 1);
  std::string rest;
  std::getline(in, rest);
  // Reading stops right behind the marker, so even the blank after it is still in the stream.
  EXPECT_EQ(rest, " HEAPFILE");
}

TEST_F(PlanReader, FullPlansEndAtTheirMarkerAndTokensAreWhole) {
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"EMPTY_HEADER END_OF_PLAN", 0},
      {"EMPTY_HEADER\nEND_OF_PLAN\nnot read $ at all", 0},
      {"EMPTY_HEADER", tarvCORRUPT_ASCII_PLAN},
      {"EMPTY_HEADER OPTIONAL x\n", tarvCORRUPT_ASCII_PLAN},
      {"EMPTY_HEADER " + std::string(80, 'K') + " END_OF_PLAN", tarvCORRUPT_ASCII_PLAN},
      {"", tarvCORRUPT_ASCII_PLAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NewScheduler s;
    AsciiPlan reader(&s);
    std::istringstream in(c.text);
    EXPECT_EQ(reader.scheduleAsciiPlan(in), c.rc);
    EXPECT_EQ(s.pending.Length(), 0);
  }
}

TEST_F(PlanReader, PrintPlanShowsTheReplacedText) {
  NewScheduler s;
  AsciiPlan reader(&s);
  // The reference stands on an OPTIONAL line, which the reader skips, so the value can show up
  // only in the printed text. The header's definitions are not printed.
  std::istringstream in("DEFINE $$n 'R' END_OF_HEADER\nOPTIONAL $$n\nEND_OF_PLAN");
  ::setenv("PRINT_PLAN", "1", 1);
  testing::internal::CaptureStdout();
  const int rc = reader.scheduleAsciiPlan(in);
  const std::string out = testing::internal::GetCapturedStdout();
  ::unsetenv("PRINT_PLAN");
  // Checked after the variable is unset, so that a failing check cannot leave printing on for
  // later tests.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "The plan is:\nOPTIONAL R\nEND_OF_PLAN\n");
}

}  // namespace
