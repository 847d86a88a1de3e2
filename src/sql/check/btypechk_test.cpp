// The checks of SELECT statements, their expressions, literals, conversions
// and select lists, run on statements over the fixture catalog on a session
// thread, as the query driver checks them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "aptree.h"
#include "sql/check/testing/check_fixture.h"
#include "sql/parse/bop.h"
#include "stack_room.h"

namespace {
namespace btypechk_tests {

using check_testing::checked_text;
using B = Bastnode_t;

class Check : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(cat);
  }
  check_testing::checked run(const std::string& sql,
                             const std::function<void(Bparser_state_t&)>& look = {}) {
    return check_testing::check(desc, sql, look);
  }
  // The checked text of the first select-list element of "SELECT expr FROM t".
  std::string first_item(const std::string& expr, std::string* error = nullptr) {
    std::string text;
    auto c = run("SELECT " + expr + " FROM t", [&](Bparser_state_t& s) {
      text = checked_text(s.root.args[0].args[0].args[0].args[0]);
    });
    if (error != nullptr) *error = c.error;
    return text;
  }
  std::string where_text(const std::string& sql) {
    std::string text;
    run(sql, [&](Bparser_state_t& s) { text = checked_text(s.root.args[0].args[2]); });
    return text;
  }
  ClientDesc desc{-1};
};

const std::string kError = "Error: line 1. ";

TEST_F(Check, AFailedCheckIsTheTypecheckErrorWithTheFirstMessage) {
  auto c = run("SELECT nosuch FROM t WHERE nosuch2 = 1");
  EXPECT_EQ(c.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_EQ(c.error, kError + "Unknown relation/attribute name 'NOSUCH'");
  EXPECT_EQ(c.user_code, -1048);
  EXPECT_EQ(c.explained.find("Unknown relation/attribute name 'NOSUCH'") != std::string::npos, true)
      << c.explained;
  // The line is the offending node's.
  c = run("SELECT a\nFROM t\nWHERE\n  nosuch = 1");
  EXPECT_EQ(c.error, "Error: line 4. Unknown relation/attribute name 'NOSUCH'");
  c = run("SELECT a FROM t");
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.user_code, 0);
}

TEST_F(Check, StatementsAndTheirMessages) {
  const struct {
    const char* sql;
    const char* message;  // "" when the statement passes
  } cases[] = {
      // Relations and range variables.
      {"SELECT a FROM nosuch", "non existent relation 'NOSUCH' in from clause"},
      {"SELECT a FROM t, t", "relation name/var 'T' repeated in from clause"},
      {"SELECT x.a FROM t x, u x", "relation name/var 'X' repeated in from clause"},
      {"SELECT x.a FROM t x, t y", ""},
      {"SELECT X.a FROM t \"x\"", "Unknown relation/attribute name 'X'"},
      {"SELECT \"x\".a FROM t \"x\", t x", ""},
      // A view whose text the catalog cannot give is no table to read.
      {"SELECT a FROM w",
       "View materailization failed for 'W': this catalog keeps no views or temporary relations"},
      // Names.
      {"SELECT t FROM t", "Unknown relation/attribute name 'T'"},
      {"SELECT count(*) FROM t GROUP BY t", "Unknown relation/attribute name 'T'"},
      {"SELECT a FROM t WHERE t = 1", "Unknown relation/attribute name 'T'"},
      {"SELECT t.a FROM t", ""},
      {"SELECT a FROM t, u",
       "Ambiguous relation/attribute name 'A' use tuple-variable to disambiguate"},
      {"SELECT t.a, s2 FROM t, s", ""},
      {"SELECT a FROM t a",
       "Ambiguous relation/attribute name 'A' use tuple-variable to disambiguate"},
      {"SELECT a.b FROM t a",
       "Ambiguous relation/attribute name 'A' use tuple-variable to disambiguate"},
      {"SELECT x.nosuch FROM t x", "attribute 'NOSUCH' not found"},
      {"SELECT b.a FROM t", "no references allowed"},
      // Predicates, operators and functions.
      {"SELECT a FROM t WHERE a", "Predicate is not boolean"},
      {"SELECT a FROM t WHERE a = 1 AND (b > 2 OR NOT c = 'x')", ""},
      {"SELECT a FROM t WHERE c = 1", "Unable to resolve operator/function '='"},
      {"SELECT a FROM t WHERE a BETWEEN b AND 2", "constant expression expected"},
      {"SELECT a FROM t WHERE a IS NULL AND d IS NOT NULL", ""},
      // A constant that fails says why.
      {"SELECT 1 / 0 FROM t",
       "Execution of operator/function '/': Division by zero evaluating a numeric expression."},
      {"SELECT 2147483647 * 2 FROM t",
       "Execution of operator/function '*': Overflow while evaluating a numeric expression."},
      // Literals alone compute at least as INT.
      {"SELECT (1 + 2) * 100 FROM t", ""},
      {"SELECT f(a) FROM t", "Function 'F' not found (argument type mismatch?)"},
      {"SELECT date('nonsense') FROM t",
       "Execution of constant function 'DATE' failed: 'nonsense' is no DATE: Expected integer "
       "found non-digit"},
      {"SELECT pt.nosuch() FROM p", "Function 'NOSUCH' not found"},
      {"SELECT c.upper() FROM t", ""},
      // Aggregates and grouping.
      {"SELECT a FROM t WHERE count(*) = 1", "Aggregate 'COUNT' allowed only in target list"},
      {"SELECT a, count(*) FROM t", "select clause cannot contain aggregates and non-aggregates"},
      {"SELECT a FROM t GROUP BY a",
       "Group-by without aggregates not currently supported\nUse select distinct instead"},
      {"SELECT b, count(*) FROM t GROUP BY a",
       "select clause attributes not contained in an aggregate\nmust be grouping columns"},
      {"SELECT a + 1, count(*) FROM t GROUP BY a",
       "Elements in select clause must be aggregates or\nattributes from the group by clause"},
      {"SELECT a, count(*), sum(b) FROM t GROUP BY a", ""},
      {"SELECT t.a, COUNT(DISTINCT b) FROM t GROUP BY t.a", ""},
      // The rows a DISTINCT aggregate sees are the distinct ones: no other
      // aggregate beside it.
      {"SELECT count(*), COUNT(DISTINCT b) FROM t",
       "A DISTINCT aggregate must be the only aggregate of its select clause"},
      {"SELECT sum(a), COUNT(DISTINCT b) FROM t",
       "A DISTINCT aggregate must be the only aggregate of its select clause"},
      {"SELECT COUNT(DISTINCT a), COUNT(DISTINCT b) FROM t",
       "A DISTINCT aggregate must be the only aggregate of its select clause"},
      {"SELECT * FROM t GROUP BY a", "Group by clause specified, for a select * statement"},
      {"SELECT * FROM t WHERE a = 1", ""},
      // ORDER BY.
      {"SELECT a FROM t ORDER BY nosuch", "Column NOSUCH not found in select clause"},
      {"SELECT t.a, u.a FROM t, u ORDER BY a", "Ambiguous column 'A' in order by clause"},
      {"SELECT * FROM t, u ORDER BY a", "Ambiguous column 'A' in order by clause"},
      {"SELECT * FROM t, s ORDER BY s2 DESC", ""},
      {"SELECT a + 1 FROM t ORDER BY a", "Column A not found in select clause"},
      {"SELECT pt FROM p ORDER BY pt", "Column 'PT' is not of a sortable type"},
      // FOR UPDATE.
      {"SELECT a FROM t FOR UPDATE OF u",
       "Relation 'U' in \"for update\" clause not found in from clause"},
      {"SELECT t.a FROM t, r FOR UPDATE",
       "Must specify relation in \"for update\" clause of a multi-relation query"},
      // Object ids.
      {"SELECT t.a FROM t, r WHERE OID = '2.0.1.12.7.3'", "ambiguous oid reference"},
      {"SELECT a FROM t WHERE z->OID = '2.0.1.12.7.3'", "unknown rel_var 'Z' in oid reference"},
      {"SELECT a FROM t WHERE t->OID = '2.0.1.12.7.3'", ""},
      // Literals.
      {"SELECT 9223372036854775809 FROM t", "Improper integer value '9223372036854775809'"},
      {"SELECT 99999999999999999999999 FROM t", "Improper integer value '99999999999999999999999'"},
      {"SELECT TARV_LITERAL(nosuch, 'x') FROM t", "Improper literal type name 'NOSUCH'"},
      {"SELECT TARV_LITERAL(point, '(1,2)') FROM t", "Improper literal value '(1,2)'"},
      // Rights, checked after every clause.
      {"SELECT a FROM u", "No permissions to SELECT from relation 'U'"},
      {"SELECT nosuch FROM u", "Unknown relation/attribute name 'NOSUCH'"},
      {"SELECT e FROM u ORDER BY nosuch", "Column NOSUCH not found in select clause"},
      {"SELECT t.a FROM t, u", "No permissions to SELECT from relation 'U'"},
  };
  for (const auto& c : cases) {
    auto r = run(c.sql);
    ASSERT_EQ(r.parse_rc, 0) << c.sql << ": " << r.error;
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.error, "") << c.sql;
      EXPECT_EQ(r.rc, 0) << c.sql;
    } else {
      EXPECT_EQ(r.error, kError + c.message) << c.sql;
      EXPECT_EQ(r.rc, tarvQ_TYPECHK_ERROR) << c.sql;
    }
  }
}

// A failed lookup of whether a relation is a view is reported, never read
// as "a table": nothing reads the view's relation in its place.
TEST_F(Check, AFailingViewLookupIsReported) {
  cat.failing_view_lookups.insert("W");
  auto r = run("SELECT a FROM w");
  EXPECT_EQ(r.rc, tarvQ_TYPECHK_ERROR);
  EXPECT_EQ(r.error.rfind(kError + "View materailization failed for 'W'", 0), 0u) << r.error;
  EXPECT_EQ(r.tree.find("attref"), std::string::npos) << "nothing read over W: " << r.tree;
}

// A scalar sub-query prints its text, then runs; a derived table without
// the session's catalog cannot be read into a relation.
TEST_F(Check, ASubQueryPrintsItsTextAndRunsAsANestedStatement) {
  testing::internal::CaptureStdout();
  auto r = run("SELECT a FROM t WHERE a = (SELECT r1 FROM r WHERE r2 = 'x''y')");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("The inner query is <select R1\n from R R\n where (R2) = ('x''y')\n    >"),
            std::string::npos)
      << printed;
  EXPECT_EQ(r.rc, tarvQ_TYPECHK_ERROR);
  r = run("SELECT a FROM (SELECT r1 FROM r) AS d (a)");
  EXPECT_EQ(r.error.rfind(kError + "Query execution failed for table expression 'D'", 0), 0u)
      << r.error;
  r = run("SELECT a FROM t WHERE a IN (SELECT r1 FROM r)");
  EXPECT_EQ(r.parse_rc, 1);
}

TEST_F(Check, TheSessionsCatalogAndRights) {
  cat.open = false;
  EXPECT_EQ(run("SELECT a FROM t").error, kError + "No catalog is open");
  cat.open = true;
  cat.fail_on = "has SELECT T";
  EXPECT_EQ(run("SELECT a FROM t").error,
            kError + "Security check failure on SELECT from relation 'T'");
  cat.fail_on.clear();
  cat.calls.clear();
  desc.qprocGlobVars->relax_security = 1;
  EXPECT_EQ(run("SELECT a FROM u").error, "");
  EXPECT_TRUE(cat.calls.empty()) << "no right is asked with relaxed security";
  desc.qprocGlobVars->relax_security = 0;
  // Each relation of the from list is asked for, in order.
  cat.calls.clear();
  EXPECT_EQ(run("SELECT r1 FROM r, s").error, "");
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"has SELECT R", "has SELECT S"}));
}

TEST_F(Check, LiteralsAreTypedAndConstantsFolded) {
  const struct {
    const char* expr;
    const char* checked;
  } cases[] = {
      {"127", "literal:17<TINYINT>=127"},
      {"128", "literal:17<SMALLINT>=128"},
      {"32767", "literal:17<SMALLINT>=32767"},
      {"32768", "literal:17<INT>=32768"},
      {"2147483648", "literal:17<BIGINT>=2147483648"},
      {"9223372036854775807", "literal:17<BIGINT>=9223372036854775807"},
      {"9223372036854775808", "literal:17<DECIMAL>=9223372036854775808"},
      {"-9223372036854775808", "literal:17<DECIMAL>=-9223372036854775808"},
      {"-5", "literal:17<TINYINT>=-5"},
      // Arithmetic on literals alone is INT's at least.
      {"2 * 3", "literal:17<INT>=6"},
      {"(1 + 2) * 10", "literal:17<INT>=30"},
      {"60 * 60", "literal:17<INT>=3600"},
      {"100 + 100", "literal:17<INT>=200"},
      {"2147483648 + 1", "literal:17<BIGINT>=2147483649"},
      {"7.0 / 2", "literal:17<DECIMAL>=3.5"},
      {"2.0", "literal:17<DECIMAL>=2.0"},
      {"0.05", "literal:17<DECIMAL>=0.05"},
      {"1 + 2.5", "literal:17<DECIMAL>=3.5"},
      {"1.5e3", "literal:17<REAL>=1500"},
      {"'x'", "literal:17<STRING>=x"},
      {"TRUE", "literal:17<BOOL>=true"},
      {"date('2000-01-01')", "literal:17<DATE>=2000-1-1"},
      {"TARV_LITERAL(point, '1 2')", "literal:17<POINT>=1 2"},
      // A literal converted to its operand's type is folded; an attribute
      // is converted by a call, at run time.
      {"a + 1", "plus:17<INT>(attref:17{T.A}<INT>, literal:17<INT>=1)"},
      {"a + d",
       "plus:17<REAL>(func_call:17<REAL>(identifier:32[REAL], "
       "arg_list:20(attref:17{T.A}<INT>)), attref:17{T.D}<REAL>)"},
      // A call named after a type is its nearest conversion (INT to
      // DECIMAL, not through REAL).
      {"decimal(a)",
       "func_call:17<DECIMAL>(identifier:32[DECIMAL], arg_list:20(attref:17{T.A}<INT>))"},
      {"int(d)",
       "builtin_func_call:17<INT>(identifier:32[INT], arg_list:20(attref:17{T.D}<REAL>))"},
      {"c.upper()",
       "invoke_method:17<STRING>(attref:17{T.C}<STRING>, identifier:32[UPPER], arg_list:20)"},
      {"sum(a)", "builtin_func_call:17<INT>(identifier:32[SUM], arg_list:20(attref:17{T.A}<INT>))"},
      {"count(*)", "builtin_func_call:17<INT>(identifier:32[COUNT], arg_list:20)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(first_item(c.expr, &error), c.checked) << c.expr << ": " << error;
  }
}

TEST_F(Check, AnObjectIdComparedWithATextComparesObjectIds) {
  EXPECT_EQ(where_text("SELECT a FROM t WHERE \"__oid\" = '2.0.1.12.7.3'"),
            "where_clause:13(equal:14<BOOL>(attref:17{T.__oid}<TVOID>, "
            "literal:17<TVOID>=2.0.1.12.7.3))");
  EXPECT_EQ(where_text("SELECT a FROM t WHERE '2.0.1.12.7.3' = \"__oid\""),
            "where_clause:13(equal:14<BOOL>(literal:17<TVOID>=2.0.1.12.7.3, "
            "attref:17{T.__oid}<TVOID>))");
  EXPECT_EQ(where_text("SELECT a FROM t x WHERE x->OID = '2.0.1.12.7.3'"),
            "where_clause:13(oid_ref:14(rel_oid:19(identifier:32[X]), "
            "literal:17<TVOID>=2.0.1.12.7.3))");
  // A text that is no object id fails the check, quoted.
  EXPECT_EQ(run("SELECT a FROM t WHERE \"__oid\" = '2.0.1'").error,
            kError +
                "Execution of arithmetic operation failed: '2.0.1' is no TVOID: Bad object "
                "identifier \"2.0.1\"");
  EXPECT_EQ(run("SELECT a FROM t WHERE OID = 'zz'").error,
            kError +
                "Execution of arithmetic operation failed: 'zz' is no TVOID: Bad object "
                "identifier \"zz\"");
}

// resolveTypes on the checked select list of "SELECT 5, a, 'x', 300, 1.5,
// 'zz' FROM t".
TEST_F(Check, ConversionsThatExistAndThatAreRefused) {
  const AdtInfo::AttrType dec_10_2 = [] {
    const char* words[] = {"10", "2"};
    return Acat_t::construct_type(AdtInfo::AttrType(AdtInfo::_DecAdt), AdtInfo::params, words, 2);
  }();
  ASSERT_EQ(dec_10_2.baseType(), AdtInfo::_DecAdt);
  const struct {
    int item;
    AdtInfo::AttrType target;
    int result;
    std::string text;  // the item afterwards, or the message
  } cases[] = {
      {0, AdtInfo::AttrType(AdtInfo::_Int4Adt), 1, "literal:17<INT>=5"},
      {0, AdtInfo::AttrType(AdtInfo::_Int1Adt), 1, "literal:17<TINYINT>=5"},
      {0, AdtInfo::AttrType(AdtInfo::_AnyAdt), 1, "literal:17<TINYINT>=5"},
      {1, AdtInfo::AttrType(AdtInfo::_RealAdt), 1,
       "func_call:17<REAL>(identifier:32[REAL], arg_list:20(attref:17{T.A}<INT>))"},
      {1, AdtInfo::AttrType(AdtInfo::_Int4Adt), 1, "attref:17{T.A}<INT>"},
      {2, AdtInfo::AttrType(AdtInfo::_Int4Adt), 0,
       "Error: line 1. No conversion available from 'STRING' to 'INT'"},
      {2, AdtInfo::AttrType(AdtInfo::_DateAdt), 0,
       "Error: line 1. Execution of arithmetic operation failed: 'x' is no DATE: Expected "
       "integer found non-digit"},
      {3, AdtInfo::AttrType(AdtInfo::_Int1Adt), 0,
       "Error: line 1. Execution of arithmetic operation failed: Overflow while evaluating a "
       "numeric expression."},
      {3, AdtInfo::AttrType(AdtInfo::_DecAdt), 1, "literal:17<DECIMAL>=300"},
      {4, dec_10_2, 1, "literal:17<DECIMAL>=1.50"},
      {5, AdtInfo::AttrType(AdtInfo::_OidAdt), 0,
       "Error: line 1. Execution of arithmetic operation failed: 'zz' is no TVOID: Bad object "
       "identifier \"zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    int result = -1;
    std::string text, type_params;
    auto r = run("SELECT 5, a, 'x', 300, 1.5, 'zz' FROM t", [&](Bparser_state_t& s) {
      Bastnode_t& e = s.root.args[0].args[0].args[0].args[c.item];
      result = resolveTypes(c.target, e);
      text = result == 1 ? checked_text(e) : s.errstream.text();
      if (result == 1 && e.sem->type.isParameterized())
        type_params = e.sem->type.params()->GetCount() == 2 ? "2" : "?";
    });
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
    if (c.target.isParameterized()) {
      EXPECT_EQ(type_params, "2") << "the target's precision stays";
    }
  }
}

TEST_F(Check, SelectStarAndForUpdate) {
  const struct {
    const char* sql;
    const char* clause;  // the checked select clause
  } cases[] = {
      {"SELECT * FROM r, s", "select_star:9(all:46)"},
      {"SELECT * FROM r, s FOR UPDATE OF s",
       "select_list:9(expr_list:10(attref:17{R.R1}<INT>, attref:17{R.R2}<INT>, "
       "attref:17{R.R3}<INT>, attref:17{S.S1}<INT>, attref:17{S.S2}<STRING>, "
       "attref:17{S.__oid}<TVOID>), all:46)"},
      {"SELECT r1 FROM r x, s FOR UPDATE OF s, x",
       "select_list:9(expr_list:10(attref:17{X.R1}<INT>, attref:17{S.__oid}<TVOID>, "
       "attref:17{X.__oid}<TVOID>), all:46)"},
      {"SELECT DISTINCT a FROM t FOR UPDATE",
       "select_list:9(expr_list:10(attref:17{T.A}<INT>, attref:17{T.__oid}<TVOID>), distinct:46)"},
  };
  for (const auto& c : cases) {
    std::string clause;
    auto r = run(c.sql, [&](Bparser_state_t& s) { clause = checked_text(s.root.args[0].args[0]); });
    EXPECT_EQ(r.error, "") << c.sql;
    EXPECT_EQ(clause, c.clause) << c.sql;
  }
  // FOR UPDATE without names gains the one relation's range variable.
  std::string names;
  run("SELECT a FROM t x FOR UPDATE",
      [&](Bparser_state_t& s) { names = checked_text(s.root.args[0].args[5]); });
  EXPECT_EQ(names, "rel_var_list:16(identifier:32[X])");
}

TEST_F(Check, TheResultColumnsOfAStatement) {
  const struct {
    const char* sql;
    std::vector<const char*> types;
    bool distinct;
  } cases[] = {
      {"SELECT * FROM r, s", {"INT", "INT", "INT", "INT", "STRING"}, false},
      {"SELECT DISTINCT * FROM s", {"INT", "STRING"}, true},
      {"SELECT ALL a, d, c FROM t", {"INT", "REAL", "STRING"}, false},
      {"SELECT DISTINCT a + d FROM t", {"REAL"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> types;
    std::string beyond;
    bool distinct = false, clause_distinct = false;
    auto r = run(c.sql, [&](Bparser_state_t& s) {
      Bastnode_t& stmt = s.root.args[0];
      auto* op = static_cast<Bquery_stmt_op_t*>(stmt.op);
      for (int i = 0; i < op->num_target_exprs(stmt); ++i)
        types.emplace_back(op->nth_target_expr_type(stmt, i).AttrTypeToAdtName());
      beyond = op->nth_target_expr_type(stmt, op->num_target_exprs(stmt)).AttrTypeToAdtName();
      distinct = s.select_distinct != 0;
      Bastnode_t& clause = op->select_clause(stmt);
      clause_distinct = static_cast<Bselect_clause_op_t*>(clause.op)->is_distinct(clause);
    });
    ASSERT_EQ(r.error, "") << c.sql;
    EXPECT_EQ(types, std::vector<std::string>(c.types.begin(), c.types.end())) << c.sql;
    EXPECT_EQ(beyond, "dummyAdt") << c.sql;
    EXPECT_EQ(distinct, c.distinct) << c.sql;
    EXPECT_EQ(clause_distinct, c.distinct) << c.sql;
  }
}

// Names are matched against the attributes a statement reads of each from
// relation; a relation not read whole (too wide, or a position that cannot
// be read) is asked name by name, with the same answers and no error left.
TEST_F(Check, NamesResolveHoweverTheRelationIsRead) {
  auto& wide = cat.relation("WIDE", 10);
  wide.rec.extentId = 99;
  for (int i = 0; i < 100; ++i) {
    // Formatted in place: GCC 12 at -O3 takes "W" + std::to_string for an
    // overlapping copy and the Release build stops on it.
    char name[16];
    std::snprintf(name, sizeof name, "W%d", i);
    wide.add(name, AdtInfo::_Int4Adt);
  }
  cat.granted.insert("has SELECT WIDE");
  const struct {
    const char* sql;
    const char* select;  // the checked select list, or the message
  } cases[] = {
      {"SELECT w99, w0 FROM wide",
       "expr_list:10(attref:17{WIDE.W99}<INT>, attref:17{WIDE.W0}<INT>)"},
      {"SELECT w100 FROM wide", "Error: line 1. Unknown relation/attribute name 'W100'"},
      {"SELECT b, t.c, a FROM t",
       "expr_list:10(attref:17{T.B}<INT>, attref:17{T.C}<STRING>, attref:17{T.A}<INT>)"},
      {"SELECT nosuch FROM t", "Error: line 1. Unknown relation/attribute name 'NOSUCH'"},
  };
  for (bool failing : {false, true}) {
    if (failing) cat.failing_positions = {1};
    for (const auto& c : cases) {
      std::string text;
      auto r = run(c.sql, [&](Bparser_state_t& s) {
        text = s.errstream.error != 0 ? s.errstream.text()
                                      : checked_text(s.root.args[0].args[0].args[0]);
      });
      EXPECT_EQ(text, c.select) << c.sql << (failing ? " (a position failing)" : "");
      if (r.rc == 0) {
        EXPECT_EQ(r.user_code, 0) << c.sql << ": no error is left behind";
      }
    }
  }
  // The expansion of a star keeps an attribute it cannot read, nameless.
  std::string clause;
  run("SELECT * FROM s FOR UPDATE",
      [&](Bparser_state_t& s) { clause = checked_text(s.root.args[0].args[0].args[0]); });
  EXPECT_EQ(clause, "expr_list:10(attref:17{S.S1}<INT>, attref:17{S.}, attref:17{S.__oid}<TVOID>)");
}

TEST(StatementAccessors, TheTargetsAndClausesOfUpdatesDeletesAndInserts) {
  Bparser_state_t state;
  ASSERT_EQ(state.ParseStatement("UPDATE t SET a = a + 1, b = NULL WHERE c <> 2"), 0);
  Bastnode_t& update = state.root.args[0];
  auto* u = static_cast<Bupdate_stmt_op_t*>(update.op);
  ASSERT_EQ(u->num_target_exprs(update), 2);
  EXPECT_EQ(u->nth_target_expr(update, 0).op, B::plus);
  EXPECT_EQ(u->nth_target_expr(update, 1).op, B::attr_null);
  EXPECT_EQ(u->where_clause(update).args[0].op, B::not_equal);
  ASSERT_EQ(state.ParseStatement("DELETE FROM t WHERE a = 1"), 0);
  Bastnode_t& del = state.root.args[0];
  auto* d = static_cast<Bdelete_stmt_op_t*>(del.op);
  EXPECT_EQ(&d->nth_target_expr(del, 0), &del);
  EXPECT_EQ(d->where_clause(del).args[0].op, B::equal);
  for (const char* sql : {"INSERT INTO t SELECT * FROM u", "CREATE TABLE t2 AS SELECT * FROM t"}) {
    ASSERT_EQ(state.ParseStatement(sql), 0) << sql;
    Bastnode_t& stmt = state.root.args[0];
    EXPECT_EQ(static_cast<Binsert_query_op_t*>(stmt.op)->query_node(stmt).op, B::query_stmt) << sql;
  }
}

TEST_F(Check, CheckedReferencesAreKeptOnceEach) {
  std::vector<std::string> kept;
  run("SELECT a, t.a, b FROM t WHERE a = 1 AND b > 2", [&](Bparser_state_t& s) {
    for (bool done = s.uniq_attrs.StartTraversal(); !done; done = s.uniq_attrs.Advance())
      kept.push_back(std::string(s.uniq_attrs.Element()->sem->var_name) + "." +
                     s.uniq_attrs.Element()->sem->attr.name);
  });
  EXPECT_EQ(kept, (std::vector<std::string>{"T.A", "T.B"}));
}

// Conversions wrap their arguments: a statement the parser took can grow
// deeper in its check, and is refused when the walks after it would go
// beyond the parser's cap. Near the cap the check itself runs on a session
// thread's stack.
TEST_F(Check, CheckedTreesStayWithinTheDepthCap) {
  auto nested = [](const char* open, const char* inner, const char* close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // Each INT(...) of an INT takes its argument as BIGINT: two levels more.
  auto r = run("SELECT " + nested("int(", "d", ")", 700) + " FROM t");
  ASSERT_EQ(r.parse_rc, 0) << r.error;
  EXPECT_EQ(r.error, kError +
                         "Statement nested too deeply once its values are converted (more "
                         "than " +
                         std::to_string(kMaxTreeDepth) + " levels)");
  r = run("SELECT " + nested("int(", "d", ")", 20) + " FROM t");
  EXPECT_EQ(r.error, "");
  // Signs at the parser's cap (query, query_stmt, select_list, expr_list,
  // the signs, the reference and its identifier), and sums near it.
  r = run("SELECT " + std::string(kMaxTreeDepth - 6, '-') + "a FROM t");
  ASSERT_EQ(r.parse_rc, 0) << r.error;
  EXPECT_EQ(r.error, "");
  r = run("SELECT a FROM t WHERE " + nested("(1 + ", "a", ")", kMaxTreeDepth - 10) + " = 1");
  ASSERT_EQ(r.parse_rc, 0) << r.error;
  EXPECT_EQ(r.error, "");
}

// Runs f once the running thread has at most `left` bytes of stack below
// it, as the check of a statement nested in another's runs.
[[gnu::noinline]] void with_stack_left(size_t left, const std::function<void()>& f) {
  volatile char pad[8192];
  pad[0] = 1;
  if (sthread_stack_left() > left + sizeof pad)
    with_stack_left(left, f);
  else
    f();
  pad[1] = pad[0];
}

// The check measures the statement against the stack its thread has left:
// deep in the stack, a statement nested deeper than the rest can hold is
// refused as too deep (the check, or the walks after it, ran into the
// guard page), and the same statement checks at the top of the stack.
TEST_F(Check, AStatementDeeperThanTheStackLeftIsRefusedAsTooDeep) {
  std::string sql = "SELECT a";
  for (int i = 0; i < 1500; ++i) sql += " + a";
  sql += " FROM t";
  EXPECT_EQ(run(sql).error, "");
  int rc = 0;
  std::string error;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    with_stack_left(256 * 1024, [&] {
      Bparser_state_t state;
      ASSERT_EQ(state.ParseStatement(sql.c_str()), 0) << state.errstream.text();
      rc = Btypecheck_statement(state);
      error = state.errstream.text();
      if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Reset();
    });
  });
  EXPECT_EQ(rc, tarvQ_TYPECHK_ERROR);
  EXPECT_EQ(
      error.rfind(kError + "Expression too deep: the statement is nested deeper than the ", 0), 0u)
      << error;
}

}  // namespace btypechk_tests
}  // namespace
