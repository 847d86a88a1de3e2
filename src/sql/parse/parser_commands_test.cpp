// The parser commands: DEFINE, UNDEF, IFDEF and IFNDEF over the process's
// table of definitions, with its bounds, and SETENV, which sets a session's
// diagnostic switches and only the administrator's.
#include "sql/parse/parser_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "client_desc.h"
#include "sql/parse/testing/parse_fixture.h"
#include "session_fakes.h"

namespace {

using parse_testing::parse;

// Drives the parser commands through full parses, then looks at what they leave behind: the
// process-wide table of definitions and the issuing session's query globals. ParserCommands parses
// on the test's own thread except where it tests sharing. Setenv runs each statement on a session
// whose user the test picks, and reads the switches back from the same descriptor; EnvValue adds
// environment variables of known length to that. The tree "empty:2" marks both an accepted command
// and a query that IFDEF or IFNDEF dropped, so the tests also check the return code, the table or
// the switch fields.
class ParserCommands : public testing::Test {
 protected:
  // The table is the process's: every test starts and ends with it empty.
  void SetUp() override { Bifdef_pairs::undef_all(); }
  void TearDown() override { Bifdef_pairs::undef_all(); }

  // The tree of a query, to compare with what IFDEF keeps.
  static std::string query_tree() { return parse("SELECT a FROM t").tree; }
  // The checks are EXPECTs, so a refused command is reported with its text and the test runs on;
  // later checks of the table may then fail only as a consequence.
  static void accepted(const char* sql) {
    const auto p = parse(sql);
    EXPECT_EQ(p.rc, 0) << sql << ": " << p.error;
    EXPECT_EQ(p.tree, "empty:2") << sql;
  }
};

// Takes X from undefined to defined and back. Both commands are tried in each state, since they
// must give opposite answers: one returns the query's own tree, the other the empty one.
TEST_F(ParserCommands, IfdefAndIfndefFollowTheDefinitions) {
  const std::string query = query_tree();
  EXPECT_EQ(parse("IFDEF X SELECT a FROM t").tree, "empty:2");
  EXPECT_EQ(parse("IFNDEF X SELECT a FROM t").tree, query);
  accepted("DEFINE X");
  EXPECT_TRUE(Bifdef_pairs::is_defined("X"));
  EXPECT_EQ(parse("IFDEF X SELECT a FROM t").tree, query);
  EXPECT_EQ(parse("IFDEF x SELECT a FROM t").tree, query) << "a plain name is upper case";
  EXPECT_EQ(parse("IFNDEF X SELECT a FROM t").tree, "empty:2");
  accepted("UNDEF X");
  EXPECT_EQ(parse("IFDEF X SELECT a FROM t").tree, "empty:2");
  EXPECT_EQ(parse("IFNDEF X SELECT a FROM t").tree, query);
  // A delimited name keeps its case.
  accepted("DEFINE \"x\" 'v'");
  // The lookup compares case: the table now holds only the lower case x, and the plain X was
  // removed above.
  EXPECT_FALSE(Bifdef_pairs::is_defined("X"));
  EXPECT_TRUE(Bifdef_pairs::is_defined("x"));
  // The command that follows is parsed in full either way.
  EXPECT_EQ(parse("IFNDEF \"x\" SELECT a frm t").rc, 1);
  // The plain x is read as X, which is not defined, although the delimited x is; so the CREATE
  // TABLE is parsed and dropped.
  EXPECT_EQ(parse("IFDEF x CREATE TABLE t (a int)").tree, "empty:2");
}

TEST_F(ParserCommands, ValuesOfEveryForm) {
  // A number, a bare name, a quoted string and no value at all; the last one must still make an
  // entry.
  for (const char* sql : {"DEFINE A 12", "DEFINE B name", "DEFINE C 'a string'", "DEFINE D"})
    accepted(sql);
  EXPECT_EQ(Bifdef_pairs::count(), 4);
}

// The order of the four definitions matters, because removal fills the gap with the last entry. A1
// B2 A3 C4 becomes C4 B2 A3 after the first UNDEF A, and C4 B2 after the second.
TEST_F(ParserCommands, UndefRemovesTheFirstEntryByMovingTheLast) {
  accepted("DEFINE A 1");
  accepted("DEFINE B 2");
  accepted("DEFINE A 3");
  accepted("DEFINE C 4");
  EXPECT_EQ(Bifdef_pairs::count(), 4);
  accepted("UNDEF A");  // C moves into the first A's place
  EXPECT_EQ(Bifdef_pairs::count(), 3);
  EXPECT_TRUE(Bifdef_pairs::is_defined("A")) << "the second definition stays";
  accepted("UNDEF A");
  EXPECT_FALSE(Bifdef_pairs::is_defined("A"));
  EXPECT_TRUE(Bifdef_pairs::is_defined("B"));
  EXPECT_TRUE(Bifdef_pairs::is_defined("C"));
  // An unknown name is accepted and leaves the count at 2.
  accepted("UNDEF nobody");
  EXPECT_EQ(Bifdef_pairs::count(), 2);
  accepted("UNDEF ALL");
  EXPECT_EQ(Bifdef_pairs::count(), 0);
}

TEST_F(ParserCommands, NamesAndValuesFitTheirFieldsAndTheTableHoldsTwenty) {
  // A field of 20 characters keeps one for the NUL, so 19 is the longest length accepted and 20
  // the shortest refused.
  const std::string fits(19, 'N'), too_long(20, 'N');
  const struct {
    std::string sql;
    const char* error;  // null: accepted
  } cases[] = {
      {"DEFINE " + fits + " " + fits, nullptr},
      {"DEFINE " + too_long, "DEFINE name longer than 19 characters"},
      {"DEFINE v " + too_long, "DEFINE value longer than 19 characters"},
      {"DEFINE v '" + std::string(200, 'x') + "'", "DEFINE value longer than 19 characters"},
  };
  for (const auto& c : cases) {
    // Counted afresh for each case, because an accepted case leaves its entry in the table for the
    // cases after it.
    const int before = Bifdef_pairs::count();
    const auto p = parse(c.sql);
    if (c.error == nullptr) {
      EXPECT_EQ(p.rc, 0) << c.sql << ": " << p.error;
      EXPECT_EQ(Bifdef_pairs::count(), before + 1);
    } else {
      EXPECT_EQ(p.rc, 1) << c.sql;
      // Searched for as a part, since the parser puts the line number and the token it stopped at
      // before the command's own message.
      EXPECT_NE(p.error.find(c.error), std::string::npos) << c.sql << ": " << p.error;
      EXPECT_EQ(Bifdef_pairs::count(), before) << c.sql;
    }
  }
  EXPECT_TRUE(Bifdef_pairs::is_defined(fits.c_str()));
  // The first 19 characters of too_long are exactly the entry just checked, so this fails if a
  // lookup compares only as much as a field can hold.
  EXPECT_FALSE(Bifdef_pairs::is_defined(too_long.c_str()));
  // One case above was accepted, so the loop starts at 1 and adds N1 to N19, which brings the
  // table to exactly 20.
  for (int i = Bifdef_pairs::count(); i < Bifdef_pairs::max_entries; ++i)
    accepted(("DEFINE N" + std::to_string(i)).c_str());
  const auto p = parse("DEFINE ONE_TOO_MANY");
  EXPECT_EQ(p.rc, 1);
  EXPECT_NE(p.error.find("DEFINE table full (20 names)"), std::string::npos) << p.error;
  EXPECT_FALSE(Bifdef_pairs::is_defined("ONE_TOO_MANY"));
  EXPECT_EQ(Bifdef_pairs::count(), 20);
}

// The definition is stored before the parser reaches junk, and the syntax error does not take it
// back. A return code of 1 therefore does not mean that the table is unchanged.
TEST_F(ParserCommands, ADefinitionMadeBeforeALaterErrorStays) {
  const auto p = parse("DEFINE X 1 junk");
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.error, "Error: line 1. Parsing Error: at or near <junk>: parse error");
  EXPECT_TRUE(Bifdef_pairs::is_defined("X"));
}

TEST_F(ParserCommands, DefinitionsAreSharedBySessions) {
  ClientDesc a(-1), b(-1);
  session_testing::run_session(a, [](tarvthread_t&) { accepted("DEFINE SHARED"); });
  // Session b made no definition of its own, so the query is kept only because the table belongs
  // to the process and outlives session a's run.
  session_testing::run_session(b, [](tarvthread_t&) {
    EXPECT_EQ(parse("IFDEF SHARED SELECT a FROM t").tree, query_tree());
  });
}

// SETENV on a session of the given user.
class Setenv : public testing::Test {
 protected:
  // Clears the switches' variables, so that values inherited from the shell neither reach the
  // readers nor upset the checks that SETENV left the environment alone.
  void SetUp() override {
    for (const char* v : {"KEL_YYDEBUG", "KEEP_DUPLICATE_PREDS", "DONT_EXECUTE", "UNPARSE_QUERIES",
                          "PRINT_ORIGINAL_PLAN", "PRINT_PLAN"})
      unsetenv(v);
  }
  // Runs sql on a session of user; the switches are read back from desc.
  parse_testing::parsed run(const char* user, const char* sql) {
    EXPECT_TRUE(desc.SetAuthId(user));
    parse_testing::parsed p{};
    // The lambda fills p by reference, so p is meaningful only once run_session has carried it
    // out. A wrong user name is reported above, but the statement still runs.
    session_testing::run_session(desc, [&](tarvthread_t&) { p = parse(sql); });
    return p;
  }
  // One descriptor serves all runs of a test, so a switch set by one statement is still in force
  // for the next, even under another user.
  ClientDesc desc{-1};
  Aglob_vars_t& g() { return *desc.qprocGlobVars; }
};

TEST_F(Setenv, TheAdministratorSetsTheSessionsSwitches) {
  const struct {
    const char* sql;
    // A member pointer ties each switch to its field, because the names do not match:
    // PRINT_ORIGINAL_PLAN is kept in print_plan, while PRINT_PLAN is kept in print_ascii_plan.
    int32_t Aglob_vars_t::*field;
    int32_t value;
  } cases[] = {
      {"SETENV DONT_EXECUTE 1", &Aglob_vars_t::dont_execute_queries, 1},
      {"SETENV DONT_EXECUTE", &Aglob_vars_t::dont_execute_queries, 0},
      // The number 0 turns a switch off, as it reads; any other value is on.
      {"SETENV DONT_EXECUTE 0", &Aglob_vars_t::dont_execute_queries, 0},
      {"SETENV DONT_EXECUTE 00", &Aglob_vars_t::dont_execute_queries, 0},
      {"SETENV DONT_EXECUTE 2", &Aglob_vars_t::dont_execute_queries, 1},
      {"SETENV UNPARSE_QUERIES yes", &Aglob_vars_t::unparse_queries, 1},
      {"SETENV UNPARSE_QUERIES 'off'", &Aglob_vars_t::unparse_queries, 1},
      {"SETENV PRINT_ORIGINAL_PLAN '0'", &Aglob_vars_t::print_plan, 0},
      {"SETENV PRINT_ORIGINAL_PLAN '0.0'", &Aglob_vars_t::print_plan, 1},
      {"SETENV PRINT_PLAN 1", &Aglob_vars_t::print_ascii_plan, 1},
      {"SETENV KEEP_DUPLICATE_PREDS 1", &Aglob_vars_t::keep_duplicate_preds, 1},
      {"SETENV kel_yydebug 3", &Aglob_vars_t::kel_yydebug, 3},
      {"SETENV KEL_YYDEBUG ''", &Aglob_vars_t::kel_yydebug, 0},
  };
  // A trace level set by one case traces the next one's parse.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    // No case expects 7, so a command that is accepted but leaves the field alone fails, also
    // where the expected value is 0.
    g().*c.field = 7;
    const auto p = run("_SYSTEM", c.sql);
    EXPECT_EQ(p.rc, 0) << c.sql << ": " << p.error;
    EXPECT_EQ(p.tree, "empty:2");
    EXPECT_EQ(g().*c.field, c.value) << c.sql;
  }
  testing::internal::GetCapturedStderr();
  // The process environment is left alone.
  EXPECT_EQ(std::getenv("DONT_EXECUTE"), nullptr);
  EXPECT_EQ(std::getenv("PRINT_PLAN"), nullptr);
}

// The refusals turn on exact spelling: _system is not _SYSTEM, and the delimited "dont_execute"
// keeps its lower case and so names no switch. 99999999999 is all digits but exceeds the
// 2147483647 that an int32_t holds, so it is refused like a word.
TEST_F(Setenv, AnyoneElseAndAnyOtherNameAreRefused) {
  const char* home = std::getenv("HOME");
  const std::string home_before = home != nullptr ? home : "";
  const struct {
    const char *user, *sql, *error;
  } cases[] = {
      {"alice", "SETENV DONT_EXECUTE 1", "SETENV is the administrator's only"},
      {"_system", "SETENV DONT_EXECUTE 1", "SETENV is the administrator's only"},
      {"_SYSTEM", "SETENV HOME '/tmp'", "SETENV takes KEL_YYDEBUG, KEEP_DUPLICATE_PREDS"},
      {"_SYSTEM", "SETENV LD_PRELOAD 'x.so'", "SETENV takes KEL_YYDEBUG"},
      {"_SYSTEM", "SETENV \"dont_execute\" 1", "SETENV takes KEL_YYDEBUG"},
      {"_SYSTEM", "SETENV KEL_YYDEBUG lots", "SETENV KEL_YYDEBUG takes a number"},
      {"_SYSTEM", "SETENV KEL_YYDEBUG '99999999999'", "SETENV KEL_YYDEBUG takes a number"},
  };
  for (const auto& c : cases) {
    const auto p = run(c.user, c.sql);
    EXPECT_EQ(p.rc, 1) << c.user << " " << c.sql;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << c.sql << ": " << p.error;
    // Both fields are checked after every case, since a refused command must not leave a setting
    // half made; the shared descriptor would carry it into the following cases.
    EXPECT_EQ(g().dont_execute_queries, 0) << c.sql;
    EXPECT_EQ(g().kel_yydebug, 0) << c.sql;
  }
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "", home_before);
  // Outside a session there is no administrator.
  const auto p = parse("SETENV DONT_EXECUTE 1");
  EXPECT_EQ(p.rc, 1);
  EXPECT_NE(p.error.find("SETENV is the administrator's only"), std::string::npos) << p.error;
}

// ENV() on a session of the given user.
class EnvValue : public Setenv {
 protected:
  // The base class clears the switches' variables but not the table, which the DEFINE statements
  // here fill, so it is emptied as well.
  void SetUp() override {
    Setenv::SetUp();
    Bifdef_pairs::undef_all();
    setenv("TARV_PARSER_TEST_SHORT", "short", 1);
    // 38 characters, twice what a value field can take: a DEFINE that really reads the variable
    // must fail on length.
    setenv("TARV_PARSER_TEST_LONG", "a value of more than twenty characters", 1);
    unsetenv("TARV_PARSER_TEST_UNSET");
  }
  void TearDown() override {
    Bifdef_pairs::undef_all();
    unsetenv("TARV_PARSER_TEST_SHORT");
    unsetenv("TARV_PARSER_TEST_LONG");
  }
  // One variable that fits, one that is too long and one that is absent: the three outcomes that a
  // refusal must not let a caller tell apart.
  static constexpr const char* variables[] = {"TARV_PARSER_TEST_SHORT", "TARV_PARSER_TEST_LONG",
                                              "TARV_PARSER_TEST_UNSET"};
};

TEST_F(EnvValue, TheAdministratorReadsTheEnvironment) {
  for (const char* sql :
       {"DEFINE S ENV(TARV_PARSER_TEST_SHORT)", "DEFINE U ENV(TARV_PARSER_TEST_UNSET)"}) {
    const auto p = run("_SYSTEM", sql);
    EXPECT_EQ(p.rc, 0) << sql << ": " << p.error;
    EXPECT_EQ(p.tree, "empty:2") << sql;
  }
  EXPECT_TRUE(Bifdef_pairs::is_defined("S"));
  // An unset variable gives a null value, which is stored as an empty one, so the name is defined
  // all the same.
  EXPECT_TRUE(Bifdef_pairs::is_defined("U"));
  // The text "short" is neither empty nor the number 0, so it switches the setting on, which shows
  // that ENV() passes its value to SETENV too.
  const auto set = run("_SYSTEM", "SETENV DONT_EXECUTE ENV(TARV_PARSER_TEST_SHORT)");
  EXPECT_EQ(set.rc, 0) << set.error;
  EXPECT_EQ(g().dont_execute_queries, 1);
  // The value is read: this one is too long for the table.
  const auto p = run("_SYSTEM", "DEFINE L ENV(TARV_PARSER_TEST_LONG)");
  EXPECT_EQ(p.rc, 1);
  EXPECT_NE(p.error.find("DEFINE value longer than 19 characters"), std::string::npos) << p.error;
  EXPECT_FALSE(Bifdef_pairs::is_defined("L"));
}

// Anyone else learns nothing of the server's environment: one refusal,
// the same whether the variable is set, short, long or absent, and no
// definition made.
TEST_F(EnvValue, AnyoneElseIsRefusedWithoutTheVariableBeingRead) {
  // Compared as a whole below, not searched for as a part, so any difference between the variables
  // would show. The token <)> tells that the refusal comes once the call is complete.
  const std::string refused =
      "Error: line 1. Parsing Error: at or near <)>: ENV() is the administrator's only";
  for (const char* user : {"alice", "_system"}) {
    for (const char* variable : variables) {
      // Two users, three variables and two commands give twelve statements, which must all end in
      // the same text.
      for (const std::string form : {"DEFINE X ENV(", "SETENV DONT_EXECUTE ENV("}) {
        const std::string sql = form + variable + ")";
        const auto p = run(user, sql.c_str());
        EXPECT_EQ(p.rc, 1) << user << ": " << sql;
        EXPECT_EQ(p.error, refused) << user << ": " << sql;
      }
    }
  }
  EXPECT_EQ(Bifdef_pairs::count(), 0);
  EXPECT_EQ(g().dont_execute_queries, 0);
  // Outside a session there is no administrator.
  const auto p = parse("DEFINE X ENV(TARV_PARSER_TEST_SHORT)");
  EXPECT_EQ(p.error, refused);
  EXPECT_FALSE(Bifdef_pairs::is_defined("X"));
}

TEST_F(Setenv, ReadersTakeTheSessionsSwitchBeforeTheEnvironment) {
  std::vector<int32_t> seen;
  // Each call appends two values, first unparse_queries and then kel_yydebug, so the expected list
  // below reads in pairs: 0 0, then 0 2, then 1 2, then 1 5.
  const auto read = [&] {
    session_testing::run_session(desc, [&](tarvthread_t&) {
      seen.push_back(Bswitch_value(Bswitch::unparse_queries));
      seen.push_back(Bswitch_value(Bswitch::kel_yydebug));
    });
  };
  read();  // neither
  setenv("UNPARSE_QUERIES", "", 1);
  setenv("KEL_YYDEBUG", "2", 1);
  read();  // an empty variable counts as not set
  // In the environment a "0" is merely a value that is not empty, so it counts as on and reads as
  // 1, whereas SETENV takes 0 as off.
  setenv("UNPARSE_QUERIES", "0", 1);
  read();
  // The session's 5 wins over the 2 still set in the environment.
  g().kel_yydebug = 5;
  read();
  unsetenv("UNPARSE_QUERIES");
  unsetenv("KEL_YYDEBUG");
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 2, 1, 2, 1, 5}));
  // Read on the test's own thread, so the session's settings cannot answer, and both variables are
  // gone by now.
  EXPECT_EQ(Bswitch_value(Bswitch::unparse_queries), 0) << "no session, no environment";
}

TEST_F(Setenv, TheTraceLevelTracesTheParsesOfTheSession) {
  // An ASSERT, since without the trace level the checks below would say nothing.
  ASSERT_EQ(run("_SYSTEM", "SETENV KEL_YYDEBUG 1").rc, 0);
  testing::internal::CaptureStderr();
  run("_SYSTEM", "SELECT a FROM t");
  const std::string traced = testing::internal::GetCapturedStderr();
  EXPECT_NE(traced.find("Starting parse"), std::string::npos) << traced.substr(0, 200);
  EXPECT_NE(traced.find("Reducing"), std::string::npos);
  // The level is still 1 when this statement's parse starts, so switching it off is itself traced.
  // That output is captured and dropped to keep it out of the last capture, which must be empty.
  testing::internal::CaptureStderr();
  ASSERT_EQ(run("_SYSTEM", "SETENV KEL_YYDEBUG").rc, 0);  // traced still
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  run("_SYSTEM", "SELECT a FROM t");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
