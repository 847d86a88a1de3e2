// SQL text from parse trees: the text of the grammar's query forms parses
// back into the tree it came from (checked trees compared), names, strings
// and typed literals survive the trip, and passwords are never written.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/check/testing/check_fixture.h"
#include "sql/parse/bop.h"
#include "sql/parse/testing/parse_fixture.h"

namespace {

struct unparsed {
  int rc = -1;  // of the parse, then of the check when one was asked
  std::string text;
  std::string error;
};

// The text of sql's tree, written before the check (as views and nested
// statements write it) or after it.
unparsed unparse_sql(ClientDesc& desc, const std::string& sql, bool after_check) {
  unparsed u;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    Bparser_state_t state;
    u.rc = state.ParseStatement(sql.c_str());
    if (u.rc == 0 && after_check) u.rc = Btypecheck_statement(state);
    if (u.rc != 0) {
      u.error = state.errstream.text();
      return;
    }
    void* before = desc.qprocGlobVars->parser_state;
    desc.qprocGlobVars->parser_state = &state;
    std::ostringstream out;
    state.root.op->unparse(state.root, out);
    desc.qprocGlobVars->parser_state = before;
    u.text = out.str();
    u.error = state.errstream.text();
  });
  return u;
}

// A relation named alone is written as its name twice, which reads back
// as the same relation under the range variable of its own name.
std::string as_range_variables(const std::string& tree) {
  static const std::regex alone(R"(rel_name:12\(identifier:32\[([^\]]*)\]\))");
  return std::regex_replace(tree, alone, "rel_var:12(identifier:32[$1], identifier:32[$1])");
}

class Unparse : public acat_testing::AcatTest {
 protected:
  void SetUp() override {
    AcatTest::SetUp();
    check_testing::add_relations(cat);
    check_testing::add_flag_relation(cat);
    // Names that only a delimited identifier gives: lower case, a keyword,
    // a leading underscore.
    int id = 60;
    for (const char* name : {"low", "ORDER", "_tmp1"}) {
      auto& r = cat.relation(name, 10);
      r.rec.extentId = id++;
      for (const char* attr : {"x", "FROM", "_c"})
        r.add(attr, AdtInfo::AttrType(AdtInfo::_Int4Adt)).extentId = r.rec.extentId;
      cat.granted.insert(std::string("has SELECT ") + name);
    }
  }
  ClientDesc desc{-1};
};

// The checked tree's text reads back too, unless the check converted a
// value (a call of the conversion the next check makes again), made a
// GROUP BY name a reference, or added FOR UPDATE's object-id column.
bool checked_reads_back(const std::string& sql) {
  for (const char* converts : {"1.50", "-7.125", "GROUP BY", "FOR UPDATE"})
    if (sql.find(converts) != std::string::npos) return false;
  return true;
}

// Every query form: the text written before the check (as views and
// nested statements write it) parses and checks into the same checked tree
// as the statement itself, and so does the text of the checked tree.
TEST_F(Unparse, QueryFormsReadBackAsTheSameCheckedTree) {
  const char* forms[] = {
      "SELECT a, b FROM t",
      "SELECT * FROM t",
      "SELECT DISTINCT * FROM t",
      "SELECT DISTINCT a, b FROM t WHERE a = 1 ORDER BY b DESC",
      "SELECT a, b FROM t ORDER BY b DESC, a",
      "SELECT -a + 2 FROM t",
      "SELECT +a * (b - 3) / 2 FROM t",
      "SELECT a FROM t WHERE a > 1.50",
      "SELECT a FROM t WHERE a = -7.125 OR a < 0.5",
      "SELECT a FROM t WHERE a BETWEEN 1 AND 2",
      "SELECT a FROM t WHERE a NOT BETWEEN 1 AND 2",
      "SELECT a FROM t WHERE NOT (a = 1 AND b <> 2) OR c IS NULL",
      "SELECT a FROM t WHERE c IS NOT NULL AND a <= 3 AND b >= 4",
      "SELECT a FROM t WHERE c = 'it''s a \\\\ and \"q\"'",
      "SELECT a FROM t WHERE c = 'two\nlines'",
      "SELECT a FROM t WHERE d > 1.5e3 AND d < 0.1e0",
      // More digits than the value's text form keeps (six).
      "SELECT a FROM t WHERE d > 1.23456789e0 OR d = -2.5e-300",
      "SELECT a FROM t WHERE a = 200 OR a = 100000 OR b = -128 OR b = 127",
      "SELECT n FROM f WHERE flag = TRUE OR flag = FALSE",
      "SELECT n FROM f WHERE flag",
      "SELECT x.r1, y.s2 FROM r x, s y WHERE x.r1 = y.s1",
      "SELECT r1 FROM r AS q WHERE q.r2 = 1",
      "SELECT COUNT(*), SUM(a), MAX(b) FROM t",
      "SELECT COUNT(DISTINCT a) FROM t",
      "SELECT COUNT(DISTINCT a), b FROM t GROUP BY b",
      "SELECT a, COUNT(*) FROM t GROUP BY t.a",
      "SELECT a FROM t FOR UPDATE",
      "SELECT a FROM t FOR UPDATE OF t",
      "SELECT \"x\", \"FROM\" FROM \"low\" WHERE \"x\" = 1",
      "SELECT \"_c\" FROM \"ORDER\" \"select\"",
      "SELECT * FROM \"_tmp1\"",
      "SELECT a FROM t WHERE c = tarv_literal(STRING, 'x')",
  };
  for (const char* sql : forms) {
    SCOPED_TRACE(sql);
    const check_testing::checked original = check_testing::check(desc, sql);
    ASSERT_EQ(original.rc, 0) << original.error;
    for (bool after_check : {false, true}) {
      if (after_check && !checked_reads_back(sql)) continue;
      SCOPED_TRACE(after_check ? "checked tree" : "tree before the check");
      const unparsed u = unparse_sql(desc, sql, after_check);
      ASSERT_EQ(u.rc, 0) << u.error;
      EXPECT_EQ(u.error, "");
      const check_testing::checked again = check_testing::check(desc, u.text);
      ASSERT_EQ(again.rc, 0) << again.error << "\n" << u.text;
      EXPECT_EQ(again.tree, as_range_variables(original.tree)) << u.text;
    }
  }
}

// Sub-queries cannot be checked without a session's catalog behind them:
// their text parses back into the same tree.
TEST_F(Unparse, SubQueriesReadBackAsTheSameTree) {
  const char* forms[] = {
      "SELECT a FROM (SELECT a, b FROM t WHERE b = 2) AS d (a, b)",
      "SELECT x FROM (SELECT a FROM t) q",
      "SELECT a FROM t WHERE a = (SELECT MAX(r1) FROM r)",
      "SELECT (SELECT COUNT(*) FROM r) + 1 FROM t",
      "SELECT v.\"lower\" FROM (SELECT a FROM t) AS v (\"lower\")",
  };
  for (const char* sql : forms) {
    SCOPED_TRACE(sql);
    const parse_testing::parsed original = parse_testing::parse(sql);
    ASSERT_EQ(original.rc, 0) << original.error;
    const unparsed u = unparse_sql(desc, sql, false);
    ASSERT_EQ(u.rc, 0) << u.error;
    const parse_testing::parsed again = parse_testing::parse(u.text);
    ASSERT_EQ(again.rc, 0) << again.error << "\n" << u.text;
    EXPECT_EQ(again.internal, as_range_variables(original.internal)) << u.text;
  }
}

TEST_F(Unparse, TextsOfTheFixedForm) {
  const struct {
    const char* sql;
    bool after_check;
    const char* text;
  } cases[] = {
      {"SELECT DISTINCT a, b FROM t WHERE a = 1 ORDER BY b DESC", false,
       "select distinct A, B\n from T T\n where (A) = (1)\n  order by B  desc\n   "},
      {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 2", false,
       "select A\n from T T\n where (A) not between(1) and (2)\n     "},
      {"SELECT -a + 2 FROM t", false, "select (-(A)) + (2)\n from T T\n      "},
      {"SELECT * FROM \"_tmp1\"", false, "select *\n from \"_tmp1\" \"_tmp1\"\n      "},
      // A checked reference names its range variable and attribute; a
      // literal the check made an INT is written in the typed form, as a
      // bare 5 would read back as a TINYINT.
      {"SELECT a FROM t x WHERE b = 5", true,
       "select X.A\n from T X\n where (X.B) = (tarv_literal (\"INT\", '5'))\n     "},
      {"SELECT \"_c\" FROM \"low\"", true, "select \"low\".\"_c\"\n from \"low\" \"low\"\n      "},
      // A DECIMAL keeps its precision and scale through the typed form.
      {"SELECT a FROM t WHERE a > 1.50", false,
       "select A\n from T T\n where (A) > (tarv_literal (\"DECIMAL[2][1]3[1]2\", '1.50'))\n     "},
      {"SELECT a FROM t WHERE c = 'a''b\\\\c'", false,
       "select A\n from T T\n where (C) = ('a''b\\\\c')\n     "},
      {"SELECT COUNT(DISTINCT a) FROM t", false, "select COUNT (distinct A)\n from T T\n      "},
      // A REAL keeps every digit of its double (its text form keeps six),
      // with an exponent, so that it reads back as a REAL.
      {"SELECT a FROM t WHERE d > 1.23456789e0 AND d < 1e20", false,
       "select A\n from T T\n where ((D) > (1.23456789e0)) and ((D) < (1e+20))\n     "},
      {"SELECT a FROM (SELECT b FROM t) AS d (a)", false,
       "select A\n from  (select B\n from T T\n     ) AS D (A)\n      "},
      {"SELECT a FROM t WHERE a = (SELECT r1 FROM r)", false,
       "select A\n from T T\n where (A) = ((select R1\n from R R\n     ))\n     "},
      {"SELECT a FROM t FOR UPDATE", true,
       "select T.A, T.\"__oid\"\n from T T\n    for update of T\n  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const unparsed u = unparse_sql(desc, c.sql, c.after_check);
    ASSERT_EQ(u.rc, 0) << u.error;
    EXPECT_EQ(u.text, c.text);
  }
}

TEST_F(Unparse, APasswordIsNeverWritten) {
  for (const char* sql : {"CREATE USER someone IDENTIFIED BY s3cretword",
                          "ALTER USER someone IDENTIFIED BY s3cretword2"}) {
    SCOPED_TRACE(sql);
    const unparsed u = unparse_sql(desc, sql, false);
    ASSERT_EQ(u.rc, 0) << u.error;
    EXPECT_EQ(u.text.find("s3cret"), std::string::npos) << u.text;
    EXPECT_NE(u.text.find("SOMEONE"), std::string::npos) << u.text;
  }
}

TEST_F(Unparse, NamesAreQuotedWhenTheScannerWouldReadThemOtherwise) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"T", "T"},
      {"A_1", "A_1"},
      {"low", "\"low\""},
      {"SELECT", "\"SELECT\""},
      {"__oid", "\"__oid\""},
      {"_T", "\"_T\""},
      {"1A", "\"1A\""},
      {"A\"B", "\"A\"\"B\""},
      {"A\\B", "\"A\\\\B\""},
      {"COUNT", "\"COUNT\""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Bop_t::unparse_name(c.name, out);
    EXPECT_EQ(out.str(), c.text) << c.name;
  }
}

}  // namespace
