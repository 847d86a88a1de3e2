// The parser state: the error stream that keeps a statement's first error,
// reset between statements, the list of unique attribute references, and
// the parse lock around parsing.
#include "sql/parse/parser_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql/parse/bsem_rec.h"
#include "sql/parse/testing/parse_fixture.h"

namespace {

// Checks what one statement may leave for the next: nothing in the error stream, the state or the
// lock. The Berrstream tests write messages straight into small buffers, in the order _B_err_line,
// text, _B_err_set. The ParserState tests parse real statements, dirty the fields by hand as a
// check would, and reset. The death test calls DoParse without the lock that ParseStatement would
// have taken.
TEST(Berrstream, AMessageReplacesTheTextBeforeIt) {
  char buffer[64];
  Berrstream_t es(buffer, sizeof buffer);
  EXPECT_STREQ(es.text(), "");
  EXPECT_EQ(es.error, 0);
  _B_err_line(es, 3) << "first";
  _B_err_set(es, 1);
  EXPECT_STREQ(es.text(), "Error: line 3. first");
  EXPECT_EQ(es.error, 1);
  _B_err_line(es, 12) << "second " << 2;
  _B_err_set(es, 1);
  EXPECT_STREQ(es.text(), "Error: line 12. second 2");
  es.clear_error();
  EXPECT_STREQ(es.text(), "");
  EXPECT_EQ(es.error, 0);
}

TEST(Berrstream, TextBeyondTheBufferIsDropped) {
  char buffer[32];
  // Filled with a visible character, so that a missing NUL shows up as a wrong length.
  std::memset(buffer, 'x', sizeof buffer);
  Berrstream_t es(buffer, sizeof buffer);
  _B_err_line(es, 1) << std::string(100, 'm') << " and more";
  _B_err_set(es, 1);
  EXPECT_EQ(std::strlen(es.text()), sizeof buffer - 1);
  EXPECT_EQ(std::string(es.text()), "Error: line 1. " + std::string(16, 'm'));
  // The stream still takes the next message.
  _B_err_line(es, 2) << "short";
  _B_err_set(es, 1);
  EXPECT_STREQ(es.text(), "Error: line 2. short");
}

TEST(ParserState, ResetClearsWhatAStatementLeft) {
  Bparser_state_t state;
  // The HINT clause makes the parse itself leave an owned text behind, besides the tree.
  ASSERT_EQ(state.ParseStatement("SELECT a FROM t HINT 'h'"), 0);
  ASSERT_NE(state.hint_text, nullptr);
  state.in_target_list = state.select_distinct = state.has_aggregates = 1;
  state.has_distinct_aggregate = 1;
  std::strcpy(state.result_name, "TMP1");
  state.plan_body() << "body";
  state.plan_header() << "header";
  _B_err_line(state.errstream, 1) << "check failed";
  _B_err_set(state.errstream, 1);
  state.reset();
  EXPECT_EQ(state.errstream.error, 0);
  EXPECT_STREQ(state.errstream.text(), "");
  // One sum serves for four flags because each was set to 1 above; a flag left over makes it
  // positive.
  EXPECT_EQ(state.in_target_list + state.select_distinct + state.has_aggregates +
                state.has_distinct_aggregate,
            0);
  EXPECT_STREQ(state.result_name, "");
  EXPECT_EQ(state.hint_text, nullptr);
  EXPECT_EQ(state.root.nargs, 0);
  EXPECT_EQ(state.plan_body().str(), "");
  EXPECT_EQ(state.plan_header().str(), "");
  // A statement after the reset parses afresh: the end of the text before,
  // which came right after a literal, and its lines are not carried over.
  ASSERT_EQ(state.ParseStatement("DROP TABLE t"), 0);
  EXPECT_EQ(parse_testing::tree_text(state.root), "utility:2(drop_table:4(identifier:32[t|T]))");
  ASSERT_EQ(state.ParseStatement("SELECT a\nFROM t WHERE 'open"), 1);
  ASSERT_EQ(state.ParseStatement("SELECT a FRM t"), 1);
  EXPECT_STREQ(state.errstream.text(),
               "Error: line 1. Parsing Error: at or near <FRM>: parse error");
}

// A checked attribute reference of attribute attr under range variable var.
Bastnode_t attref(const char* attr, const char* var) {
  Bastnode_t n;
  n.re_init(Bastnode_t::k_expr, Bastnode_t::attref, 0, nullptr, 1);
  // Every node gets a record of its own, so equal attributes can be recognised only by their
  // names, not by a shared pointer.
  n.sem = new Bsem_rec_t;
  std::strcpy(n.sem->attr.name, attr);
  std::strcpy(n.sem->var_name, var);
  return n;
}

TEST(ParserState, UniqueAttributesByNameAndRangeVariable) {
  Bparser_state_t state;
  Bastnode_t a = attref("A", "T"), again = attref("A", "T"), other = attref("A", "U"),
             b = attref("B", "T");
  // Five additions leave three elements: A under T, A under U and B under T. The node again has
  // equal names in another record, and the last a is the very node added first.
  for (Bastnode_t* n : {&a, &again, &other, &b, &a}) state.add_uniq_attr(n);
  ASSERT_EQ(state.uniq_attrs.Length(), 3);
  EXPECT_EQ(state.uniq_attrs.FirstElement()->sem, a.sem) << "a shallow copy of the first";
  EXPECT_NE(state.uniq_attrs.FirstElement(), &a);
  state.reset();  // frees the copies, not the records they point to
  EXPECT_TRUE(state.uniq_attrs.IsEmpty());
  // The originals still hold their records after the reset, so they are disposed of here, each
  // once; a appears twice in the list above but not in this one.
  for (Bastnode_t* n : {&a, &again, &other, &b}) n->shallow_delete();
}

TEST(ParserState, TheParseHoldsTheLockAndReleasesIt) {
  Bparser_state_t state;
  EXPECT_FALSE(scanAndParse.is_locked());
  EXPECT_EQ(state.ParseStatement("SELECT a FROM t"), 0);
  EXPECT_FALSE(scanAndParse.is_locked()) << "released before the check";
  // The error path matters most here: a lock kept after a syntax error would block every later
  // parse in the process.
  EXPECT_EQ(state.ParseStatement("SELECT a FRM t"), 1);
  EXPECT_FALSE(scanAndParse.is_locked()) << "released after a failed parse too";
  EXPECT_NE(std::string(scanAndParse.name()).find("Sql Scanner and Parser"), std::string::npos);
}

TEST(ParserStateDeathTest, ParsingWithoutTheLockIsAConsistencyFailure) {
  // This style runs the statement in a freshly started process instead of a bare fork, which is
  // more reliable where threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Bparser_state_t state;
        std::istringstream in("SELECT a FROM t");
        state.DoParse(&in);
      },
      "KEL checking failed in \"parser_state.cpp");
}

}  // namespace
