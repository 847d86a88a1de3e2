// The query driver on a session thread over the fixture catalog: the codes
// and explanations of parse, check and execution failures, the implicit
// transaction, the statement's globals put back on every way out (also
// around a statement run inside another), relaxed security passed down, and
// the diagnostic switches from the session's settings and the environment.
#include "sql/driver/query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/check/testing/check_fixture.h"
#include "client_desc.h"
#include "error_manager.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "sql/optimize/search/asearch.h"

namespace {
namespace query_tests {

struct outcome {
  int rc = -1;
  std::string result;
  int user_code = 0;
  std::string explanation;
  std::string internal;
  bool globals_back = false;  // the session's record after Execute is the one before
  bool lock_free = false;     // the parse lock is free after Execute
  bool has_result = false;
};

class Driver : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(cat);
  }

  outcome run(const std::string& sql, bool relax = false) {
    outcome o;
    session_testing::run_session(desc, [&](tarvthread_t&) { o = execute(sql, relax); });
    return o;
  }
  // On the session thread already.
  outcome execute(const std::string& sql, bool relax = false) {
    outcome o;
    Aglob_vars_t* before = desc.qprocGlobVars;
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    if (em != nullptr) em->Reset();
    desc.has_result = false;
    Query q(sql.c_str(), relax);
    o.rc = q.Execute();
    o.result = q.GetResultFileName();
    if (em != nullptr) {
      o.user_code = em->GetUserErrorCode();
      o.explanation = em->GetExplanation();
      o.internal = em->GetInternalErrorString();
    }
    o.globals_back = desc.qprocGlobVars == before;
    o.lock_free = !scanAndParse.is_locked();
    o.has_result = desc.has_result;
    return o;
  }

  ClientDesc desc{-1};
};

TEST_F(Driver, FailuresCarryTheirCodeExplanationAndTransaction) {
  const struct {
    const char* sql;
    int rc;
    int user_code;
    const char* explained;  // within the explanation
    std::vector<std::string> calls;
  } cases[] = {
      // A parse error begins nothing.
      {"SELEC a FROM t", tarvQ_PARSE_ERROR, -1047, "Parsing Error", {}},
      {"SELECT a FROM t WHERE", tarvQ_PARSE_ERROR, -1047, "parse error", {}},
      // A check error after the implicit transaction began: it stays for
      // the creator to abort.
      {"SELECT nosuch FROM t",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "Unknown relation/attribute name 'NOSUCH'",
       {"begin"}},
      {"SELECT a FROM u",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "No permissions to SELECT from relation 'U'",
       {"begin", "has SELECT U"}},
      // A change refused by its check asked its right inside the implicit
      // transaction, which stays for the creator too.
      {"DELETE FROM t",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "No permission to DELETE from relation 'T'",
       {"begin", "has _DELETE T"}},
      {"UPDATE t SET a = 1 WHERE b > 2",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "No permission to UPDATE the relation 'T'",
       {"begin", "has UPDATE T"}},
      {"DELETE FROM nosuch WHERE a = 1",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "relation 'NOSUCH' not found",
       {"begin"}},
      // Its WHERE clause and values are checked against it alone.
      {"DELETE FROM t WHERE e = 1",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "Unknown relation/attribute name 'E'",
       {"begin"}},
      {"UPDATE t SET e = 1", tarvQ_TYPECHK_ERROR, -1048, "'E'", {"begin"}},
      {"UPDATE t SET a = 'x'", tarvQ_TYPECHK_ERROR, -1048, "", {"begin"}},
      // A data-definition statement refused by its check asked its right
      // inside the implicit transaction.
      {"DROP TABLE t",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "No permission to drop table T",
       {"begin", "drop_table T"}},
      {"CREATE DB x",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "No permission to create database",
       {"begin", "create_db"}},
      // Neither BEGIN nor END TRANSACTION gets an implicit one; ABORT does.
      // All three are refused by their check.
      {"BEGIN TRANSACTION", tarvQ_TYPECHK_ERROR, -1048, "Yo! buddy, who gave you permission", {}},
      {"END TRANSACTION", tarvQ_TYPECHK_ERROR, -1048, "Yo! buddy, who gave you permission", {}},
      {"ABORT TRANSACTION",
       tarvQ_TYPECHK_ERROR,
       -1048,
       "Yo! buddy, who gave you permission to use this statement?!",
       {"begin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    cat.calls.clear();
    outcome o = run(c.sql);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.user_code, c.user_code);
    EXPECT_NE(o.explanation.find(c.explained), std::string::npos) << o.explanation;
    EXPECT_EQ(o.result, "");
    EXPECT_TRUE(o.globals_back);
    EXPECT_TRUE(o.lock_free);
    EXPECT_EQ(cat.calls, c.calls);
  }
}

// A password the parser quotes as the token it stopped at, or that the
// error texts carry otherwise, is masked in all of them.
TEST_F(Driver, AFailedStatementsTextsHoldNoneOfItsPasswords) {
  for (const char* sql :
       {"ALTER USER bob IDENTIFIED BY hunter2 hunter2", "CREATE USER bob IDENTIFIED BY 'hunter2"}) {
    SCOPED_TRACE(sql);
    outcome o = run(sql);
    EXPECT_NE(o.rc, 0);
    EXPECT_EQ(o.explanation.find("hunter2"), std::string::npos) << o.explanation;
    EXPECT_NE(o.internal.find("Parsing Error"), std::string::npos) << o.internal;
    EXPECT_EQ(o.internal.find("hunter2"), std::string::npos) << o.internal;
  }
}

TEST_F(Driver, AStatementThatSucceedsCommitsWhatItBegan) {
  // A DEFINE runs at its parse and does nothing more: begun, checked,
  // executed and committed.
  outcome o = run("DEFINE driver_test_name 1");
  EXPECT_EQ(o.rc, 0) << o.explanation;
  EXPECT_EQ(o.result, "");
  EXPECT_TRUE(o.globals_back);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "commit"}));
  (void)run("UNDEF driver_test_name");
  // A failing begin or commit is the statement's error.
  cat.calls.clear();
  cat.fail_on = "begin";
  o = run("DEFINE driver_test_name 1");
  EXPECT_EQ(o.rc, tarvFAILURE);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin"}));
  cat.calls.clear();
  cat.fail_on = "commit";
  o = run("UNDEF driver_test_name");
  EXPECT_EQ(o.rc, tarvFAILURE);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "commit"}));
  EXPECT_TRUE(o.globals_back);
}

TEST_F(Driver, TheResultFlagFollowsTheStatementWrapper) {
  EXPECT_TRUE(run("SELECT a FROM t").has_result);
  EXPECT_FALSE(run("DROP TABLE t").has_result);
  cat.granted.insert("has _DELETE T");
  EXPECT_TRUE(run("DELETE FROM t").has_result);
}

// Relaxed security: a statement run inside a relaxed one is relaxed too, as
// is one whose creator asked for it; a client's is not.
TEST_F(Driver, RelaxedSecurityPassesToTheStatementsInside) {
  EXPECT_EQ(run("SELECT a FROM u").rc, tarvQ_TYPECHK_ERROR);
  EXPECT_EQ(run("SELECT a FROM u", true).rc, 0);
  desc.qprocGlobVars->relax_security = 1;
  EXPECT_EQ(run("SELECT a FROM u").rc, 0);
  EXPECT_EQ(desc.qprocGlobVars->relax_security, 1);
  desc.qprocGlobVars->relax_security = 0;
}

// A catalog whose transaction call, made between a statement's parse and
// its check (where a view's query would run), runs what the test gives it.
class HookCatalog : public acat_testing::FixtureCatalog {
 public:
  int begin() override {
    if (on_begin) {
      auto hook = std::move(on_begin);
      on_begin = nullptr;
      hook();
    }
    return FixtureCatalog::begin();
  }
  std::function<void()> on_begin;
};

// The hook catalog, made after the fixture's own, is the facade's backend.
class HookedDriver : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(hooked);
  }
  // Runs sql on a session thread: its code and explanation.
  int run(const char* sql, std::string* explanation = nullptr) {
    int rc = -1;
    session_testing::run_session(desc, [&](tarvthread_t&) {
      em.Reset();
      Query q(sql, false);
      rc = q.Execute();
      if (explanation != nullptr) *explanation = em.GetExplanation();
    });
    return rc;
  }
  HookCatalog hooked;
  ClientDesc desc{-1};
};

// A statement run while another is in progress has globals of its own; the
// outer statement's are back when it returns, and its check and execution
// go on with its own tree, whatever became of the inner one.
TEST_F(HookedDriver, AnInnerStatementPutsTheOuterGlobalsBack) {
  const struct {
    const char* inner;
    int inner_rc;
  } cases[] = {
      {"SELEC", tarvQ_PARSE_ERROR},
      {"SELECT nosuch FROM r", tarvQ_TYPECHK_ERROR},
      {"SELECT r1 FROM r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    Aglob_vars_t* session = desc.qprocGlobVars;
    int inner_rc = -1;
    bool outer_back = false;
    bool inner_own = false;
    hooked.on_begin = [&] {
      ClientDesc* d = Bsession_desc();
      Aglob_vars_t* outer = d->qprocGlobVars;
      const Aglob_vars_t saved = *outer;
      // The inner statement's check sees a record of its own.
      hooked.on_begin = [&] { inner_own = Bsession_desc()->qprocGlobVars != outer; };
      Query inner(c.inner, false);
      inner_rc = inner.Execute();
      outer_back = d->qprocGlobVars == outer && outer->parser_state == saved.parser_state &&
                   outer->hashtable == saved.hashtable && outer->query == saved.query &&
                   outer->search == saved.search && outer->cat == saved.cat;
      em.Reset();
    };
    std::string explanation;
    const int outer_rc = run("SELECT b FROM t WHERE a = 1", &explanation);
    EXPECT_EQ(inner_rc, c.inner_rc);
    EXPECT_TRUE(outer_back);
    if (c.inner_rc != tarvQ_PARSE_ERROR) {
      EXPECT_TRUE(inner_own);
    }
    // Checked over the inner statement's state, B of T would be unknown.
    EXPECT_EQ(outer_rc, 0) << explanation;
    EXPECT_EQ(desc.qprocGlobVars, session);
    EXPECT_EQ(desc.qprocGlobVars->parser_state, nullptr);
  }
}

// DONT_EXECUTE as the statement sees it: the session's setting (SETENV),
// else the environment; the environment's value never becomes the
// session's setting.
TEST_F(HookedDriver, TheStatementSeesTheSessionsSettingThenTheEnvironment) {
  ASSERT_TRUE(desc.SetAuthId("_SYSTEM"));
  int32_t seen = -1;
  auto during = [&](const char* sql) {
    seen = -1;
    hooked.on_begin = [&] { seen = Bsession_desc()->qprocGlobVars->dont_execute_queries; };
    (void)run(sql);
    return seen;
  };
  ::unsetenv("DONT_EXECUTE");
  EXPECT_EQ(during("DROP TABLE t"), 0);
  ::setenv("DONT_EXECUTE", "yes", 1);
  EXPECT_EQ(during("DROP TABLE t"), 1);
  EXPECT_EQ(desc.qprocGlobVars->dont_execute_queries, 0);
  ::setenv("DONT_EXECUTE", "", 1);
  EXPECT_EQ(during("DROP TABLE t"), 0) << "set but empty counts as not set";
  ::unsetenv("DONT_EXECUTE");
  EXPECT_EQ(run("SETENV DONT_EXECUTE 1"), 0);
  EXPECT_EQ(desc.qprocGlobVars->dont_execute_queries, 1) << "the session's from now on";
  EXPECT_EQ(run("SETENV UNPARSE_QUERIES ''"), 0);
  EXPECT_EQ(desc.qprocGlobVars->dont_execute_queries, 1) << "a switch not touched stays";
  EXPECT_EQ(during("DROP TABLE t"), 1);
  EXPECT_EQ(run("SETENV DONT_EXECUTE ''"), 0);
  EXPECT_EQ(desc.qprocGlobVars->dont_execute_queries, 0);
}

// The "The query was: " line: from the session's setting, the environment
// or a verbose session; the statement's passwords masked.
TEST_F(Driver, TheQueryLineComesFromSettingsAndMasksPasswords) {
  ASSERT_TRUE(desc.SetAuthId("_SYSTEM"));
  const char* statement = "CREATE USER bob IDENTIFIED BY hunter2";
  const std::string line = "The query was: \nCREATE USER bob IDENTIFIED BY ********\n\n";
  auto printed = [&](const std::string& sql) {
    testing::internal::CaptureStdout();
    (void)run(sql);
    return testing::internal::GetCapturedStdout();
  };
  ::unsetenv("PRINT_ORIGINAL_PLAN");
  EXPECT_EQ(printed(statement), "");
  // SETENV in one statement is the session's for the next ones.
  EXPECT_EQ(run("SETENV PRINT_ORIGINAL_PLAN 1").rc, 0);
  EXPECT_EQ(desc.qprocGlobVars->print_plan, 1);
  std::string out = printed(statement);
  EXPECT_EQ(out, line);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_EQ(printed("SETENV PRINT_ORIGINAL_PLAN ''"),
            "The query was: \nSETENV PRINT_ORIGINAL_PLAN ''\n\n");
  EXPECT_EQ(desc.qprocGlobVars->print_plan, 0);
  EXPECT_EQ(printed(statement), "");
  // The environment, when the session has no setting.
  ::setenv("PRINT_ORIGINAL_PLAN", "1", 1);
  EXPECT_EQ(printed(statement), line);
  ::unsetenv("PRINT_ORIGINAL_PLAN");
  // A verbose session.
  desc.verbose(2);
  EXPECT_EQ(printed(statement), line);
  desc.verbose(1);
  EXPECT_EQ(printed(statement), "");
  desc.verbose(0);
}

// A SELECT is optimized and its plan written and run; the run's result
// relation is the statement's.
TEST_F(Driver, ASelectRunsItsWrittenPlanAndNamesItsResult) {
  cat.statement_result = "__QTMPF_9_1";
  cat.calls.clear();
  outcome o = run("SELECT a FROM t WHERE b > 1");
  EXPECT_EQ(o.rc, 0) << o.internal;
  EXPECT_EQ(o.result, "__QTMPF_9_1");
  EXPECT_TRUE(o.has_result);
  // A query's work need not outlive a crash: its commit forces no log.
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "has SELECT T", "run_statement_plan",
                                                 "commit unforced"}));
  ASSERT_EQ(cat.plans.size(), 1u);
  const std::string& plan = cat.plans[0];
  EXPECT_EQ(plan.rfind("createTmpFile $$__tmpfile", 0), 0u) << plan;
  EXPECT_NE(plan.find("\nheapfile T\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("> 309 110 BOOL 2 attribute B relation"), std::string::npos) << plan;
  EXPECT_TRUE(plan.ends_with("END_OF_PLAN\n\n\n")) << plan;
}

// DONT_EXECUTE writes the plan and runs nothing: success, no result;
// PRINT_ORIGINAL_PLAN prints the plan written.
TEST_F(Driver, DontExecuteWritesThePlanAndRunsNothing) {
  cat.statement_result = "__QTMPF_9_2";
  ::setenv("DONT_EXECUTE", "1", 1);
  ::setenv("PRINT_ORIGINAL_PLAN", "1", 1);
  testing::internal::CaptureStdout();
  outcome o = run("SELECT a FROM t");
  const std::string printed = testing::internal::GetCapturedStdout();
  ::unsetenv("DONT_EXECUTE");
  ::unsetenv("PRINT_ORIGINAL_PLAN");
  EXPECT_EQ(o.rc, 0) << o.internal;
  EXPECT_EQ(o.result, "");
  EXPECT_TRUE(cat.plans.empty());
  const size_t at = printed.find("The plan produced was: \ncreateTmpFile $$__tmpfile");
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_NE(printed.find("\nfilescan $$__tmpfile", at), std::string::npos) << printed;
  EXPECT_NE(printed.find("END_OF_PLAN", at), std::string::npos) << printed;
}

// A failed run is the statement's error: no result, and the transaction
// stays for the creator to abort. A search that finds no plan (a FROM list
// wider than the search takes) is an error too, and nothing runs.
TEST_F(Driver, AFailedRunOrAMissingPlanIsTheStatementsError) {
  cat.statement_result = "__QTMPF_9_3";
  cat.fail_on = "run_statement_plan";
  cat.fail_code = tarvCORRUPT_ASCII_PLAN;
  cat.calls.clear();
  outcome o = run("SELECT a FROM t");
  EXPECT_EQ(o.rc, tarvCORRUPT_ASCII_PLAN);
  EXPECT_EQ(o.result, "");
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "has SELECT T", "run_statement_plan"}));
  cat.fail_on.clear();
  cat.plans.clear();
  std::string wide = "SELECT t0.a FROM t t0";
  for (int i = 1; i <= Asearch_t::kMaxRelations; ++i) wide += ", t t" + std::to_string(i);
  o = run(wide);
  EXPECT_EQ(o.rc, tarvFAILURE);
  EXPECT_NE(o.explanation.find("the optimizer found no plan"), std::string::npos)
      << o.explanation << o.internal;
  EXPECT_EQ(o.result, "");
  EXPECT_TRUE(cat.plans.empty());
}

// DELETE and UPDATE are optimized and their plans written and run as a
// SELECT's, after their own right is asked: a delete names no projection,
// an update writes into its relation under the columns it assigns. Neither
// leaves a result relation. Under relaxed security the right is still
// asked.
TEST_F(Driver, DeletesAndUpdatesRunTheirWrittenPlans) {
  cat.granted.insert("has _DELETE T");
  cat.granted.insert("has UPDATE T");
  const struct {
    const char* sql;
    const char* right;
    std::vector<std::string> in_plan;
  } cases[] = {
      {"DELETE FROM t WHERE a > 5",
       "has _DELETE T",
       {"\nheapfile T\n", "\nseq_delete T > 309 110 BOOL 2 attribute A relation"}},
      {"DELETE FROM t", "has _DELETE T", {"\nseq_delete T "}},
      {"UPDATE t SET b = 7 WHERE a > 5",
       "has UPDATE T",
       {"\nseq_update T 1\nB $NULL literal INT '7'\n", "attribute A relation"}},
      {"UPDATE t SET d = 2, b = a + 1",
       "has UPDATE T",
       {"\nseq_update T 2\nD $NULL literal REAL '2'\n", "\nB $NULL func_apply plus "}},
  };
  for (const bool relax : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (relax ? " relaxed" : ""));
      cat.statement_result = "";
      cat.calls.clear();
      cat.plans.clear();
      outcome o = run(c.sql, relax);
      EXPECT_EQ(o.rc, 0) << o.explanation << o.internal;
      EXPECT_EQ(o.result, "");
      EXPECT_TRUE(o.globals_back);
      EXPECT_EQ(cat.calls,
                (std::vector<std::string>{"begin", c.right, "run_statement_plan", "commit"}));
      ASSERT_EQ(cat.plans.size(), 1u);
      const std::string& plan = cat.plans[0];
      for (const std::string& part : c.in_plan)
        EXPECT_NE(plan.find(part), std::string::npos) << part << "\n" << plan;
      EXPECT_TRUE(plan.ends_with("END_OF_PLAN\n\n\n")) << plan;
    }
  }
}

// A failed change is the statement's error, its transaction left to the
// creator; under DONT_EXECUTE it is written and nothing runs.
TEST_F(Driver, AFailedOrUnrunChangeRunsNothingFurther) {
  cat.granted.insert("has _DELETE T");
  cat.fail_on = "run_statement_plan";
  cat.fail_code = tarvCORRUPT_ASCII_PLAN;
  cat.calls.clear();
  outcome o = run("DELETE FROM t WHERE a = 1");
  EXPECT_EQ(o.rc, tarvCORRUPT_ASCII_PLAN);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"begin", "has _DELETE T", "run_statement_plan"}));
  cat.fail_on.clear();
  cat.plans.clear();
  ::setenv("DONT_EXECUTE", "1", 1);
  o = run("DELETE FROM t WHERE a = 1");
  ::unsetenv("DONT_EXECUTE");
  EXPECT_EQ(o.rc, 0) << o.internal;
  EXPECT_TRUE(cat.plans.empty());
}

}  // namespace query_tests
}  // namespace
