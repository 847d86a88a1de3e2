// Views, derived tables and scalar sub-queries from tarvql against the server
// program: each is read by a nested statement of the session while the
// statement that names it is checked, and leaves no relation behind; a view
// stores its query's SQL text and reads the rows of its relations as they
// are when it is used.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "row_form.h"
#include "server_process.h"
#include "tarvql_script.h"

namespace {

constexpr const char* kCatQuota = "60000";

using Rows = std::vector<std::vector<std::optional<std::string>>>;

struct Query {
  std::string sql;
  Rows rows;  // the cells of the rows it prints, the columns left aside
};

class ViewScript : public testing::Test {
 protected:
  void SetUp() override {
    s.start(s.standardArgs(true, kCatQuota));
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  }
  void TearDown() override {
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  }
  // Runs setup and then the queries, each of which must succeed and print
  // its rows (a query without rows prints no block).
  void expectRows(const std::string& setup, const std::vector<Query>& queries) {
    std::string script = setup;
    for (const Query& q : queries) script += q.sql + ";\n";
    const ProgramRun r = RunTarvqlScript(s, script, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err.find("Error"), std::string::npos) << r.err << r.out << s.out();
    std::vector<RowFormResult> blocks;
    std::string error;
    ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
    size_t b = 0;
    for (const Query& q : queries) {
      SCOPED_TRACE(q.sql);
      if (q.rows.empty()) continue;
      ASSERT_LT(b, blocks.size()) << r.out;
      EXPECT_EQ(blocks[b].rows, q.rows) << r.out;
      ++b;
    }
    EXPECT_EQ(b, blocks.size()) << "a query printed rows it should not have\n" << r.out;
  }
  // Runs the script, whose last statement must fail saying message.
  void expectFailure(const std::string& script, const std::string& message) {
    const ProgramRun r = RunTarvqlScript(s, script, 120);
    // The client prints the failure's code; the server's log its text.
    const std::string all = r.out + r.err + s.out() + s.err();
    EXPECT_NE(all.find(message), std::string::npos) << all;
  }

  ServerProcess s;
};

constexpr const char* kRows =
    "create db d1;\n"
    "open db d1;\n"
    "create table t (a int, b int);\n"
    "insert into t values (1, 10);\n"
    "insert into t values (2, 20);\n"
    "insert into t values (3, 30);\n";

TEST_F(ViewScript, AViewReturnsItsQuerysRowsAndAViewOverAViewToo) {
  expectRows(
      std::string(kRows) +
          "create view v (x, y) as select a, b from t where a > 1;\n"
          "create view w (z) as select x from v where y > 20;\n",
      {
          {"select x, y from v order by x", {{"2", "20"}, {"3", "30"}}},
          {"select count(*) from v", {{"2"}}},
          {"select z from w", {{"3"}}},
          // The stored text names V, the view, as the statement did: not
          // the temporary relation its check read V into.
          {"select name from sys_relations where viewsource = "
           "'select X\n from V V\n where (Y) > (20)\n     '",
           {{"W"}}},
          {"select v.x, t.b from v, t where v.x = t.a order by x", {{"2", "20"}, {"3", "30"}}},
          // Rows inserted after the view was made are read too.
          {"insert into t values (4, 40)", {}},
          {"select z from w order by z", {{"3"}, {"4"}}},
      });
}

TEST_F(ViewScript, AViewOverARelationDroppedAndMadeAgainReadsTheNewRelation) {
  expectRows(std::string(kRows) +
                 "create view v (x) as select a from t where b >= 20;\n"
                 "drop table t;\n"
                 "create table t (a int, b int);\n"
                 "insert into t values (7, 70);\n"
                 "insert into t values (8, 5);\n",
             {
                 {"select x from v", {{"7"}}},
             });
}

// A view's literals and names are stored as SQL text that reads back as
// the same query: a DECIMAL, a string with a quote, a lower-case name.
TEST_F(ViewScript, AViewsStoredTextKeepsItsLiteralsAndNames) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table \"low\" (\"n\" int, s string, d decimal(6, 2));\n"
      "insert into \"low\" values (1, 'it''s', 1.25);\n"
      "insert into \"low\" values (2, 'plain', 2.50);\n"
      "create view v (k) as select \"n\" from \"low\" where s = 'it''s' or d > 2.25;\n"
      "create view c (k) as select count(distinct \"n\") from \"low\";\n",
      {
          {"select k from v order by k", {{"1"}, {"2"}}},
          {"select k from c", {{"2"}}},
      });
}

TEST_F(ViewScript, AViewWithOrderByIsRefusedWhenItIsMade) {
  expectFailure(std::string(kRows) + "create view v (x) as select a from t order by a;\n",
                "A view cannot have an ORDER BY clause");
}

// The catalog's refusal of a view's name (as of a view in GLOBAL, which a
// session never has open) reaches the client's statement with its text.
TEST_F(ViewScript, TheCatalogsRefusalOfAViewIsTheStatementsError) {
  expectFailure(std::string(kRows) + "create view sys_mine (x) as select a from t;\n",
                "begins with SYS_, which names only the catalog's own relations");
}

TEST_F(ViewScript, ADerivedTableWithColumnNames) {
  expectRows(std::string(kRows),
             {
                 {"select q.m from (select a, b from t where b > 10) as q (m, n) order by m",
                  {{"2"}, {"3"}}},
                 {"select m, n from (select a, b from t) q (m, n) where n = 30", {{"3", "30"}}},
             });
  expectFailure("open db d1;\nselect m from (select a from t) as q;\n",
                "Query execution failed for table expression 'Q'");
}

TEST_F(ViewScript, AScalarSubQueryBecomesItsOneValue) {
  expectRows(std::string(kRows),
             {
                 {"select a from t where b = (select max(b) from t)", {{"3"}}},
                 {"select a from t where b < (select b from t where a = 2) + 1 order by a",
                  {{"1"}, {"2"}}},
             });
  EXPECT_NE(s.out().find("The inner query is <select "), std::string::npos) << s.out();
}

TEST_F(ViewScript, AScalarSubQueryOfTwoRowsOrNoneIsRefused) {
  expectFailure(std::string(kRows) + "select a from t where b = (select b from t where a > 1);\n",
                "Multiple tuples produced by scalar sub-query expression");
  expectFailure("open db d1;\nselect a from t where b = (select b from t where a > 9);\n",
                "No tuples produced by scalar sub-query expression");
}

// The temporary relations of views and sub-queries go with their statement:
// the catalog counts as many relations after them as before.
TEST_F(ViewScript, NoTemporaryRelationIsLeftAfterTheStatement) {
  const std::string count = "select count(*) from sys_relations;\n";
  const ProgramRun r =
      RunTarvqlScript(s,
                      std::string(kRows) + "create view v (x) as select a from t;\n" + count +
                          "select x from v where x = 1;\n"
                          "select a from t where b = (select max(b) from t);\n"
                          "select m from (select a from t where a = 2) as q (m);\n" +
                          count,
                      120);
  ASSERT_EQ(r.err.find("Error"), std::string::npos) << r.err << r.out;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
  ASSERT_EQ(blocks.size(), 5u) << r.out;
  EXPECT_EQ(blocks[1].rows, (Rows{{"1"}}));
  EXPECT_EQ(blocks[2].rows, (Rows{{"3"}}));
  EXPECT_EQ(blocks[3].rows, (Rows{{"2"}}));
  EXPECT_EQ(blocks[4].rows, blocks[0].rows) << r.out;
}

// A view's and a derived table's temporary relation lies on every data disk
// as they are when it is read, a store on each, wherever the rows it reads
// lie: on a disk added by CREATE PHYSICAL DEVICE, on the first disk alone,
// on both, or on both through a join. The view WM was made while the
// first disk was the only data disk, its relation made again on the added
// disk after.
TEST_F(ViewScript, ViewsAndDerivedTablesOverRelationsOnAnAddedDisk) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table m (a int);\n"
      "create view wm (a) as select a from m where a > 1;\n"
      "create physical device 5 as pd1 from 'd1.dev' on node 0 size 4000 type disk;\n"
      "create virtual device vd using devices (pd1) strategy roundrobin;\n"
      "drop table m;\n"
      "create table m (a int) on device vd;\n"
      "insert into m values (1);\n"
      "insert into m values (2);\n"
      "insert into m values (3);\n"
      "create table t (a int, c char(10), v varchar(20)) on device vd;\n"
      "insert into t values (1, 'x', 'one');\n"
      "insert into t values (2, 'y', 'two');\n"
      "insert into t values (3, 'z', 'three');\n"
      // s lies on the first disk alone (PDISK1, the device of the start's
      // disk, id 1), b on the two data disks.
      "create table s (a int, v varchar(20)) on device pdisk1;\n"
      "insert into s values (2, 'deux');\n"
      "insert into s values (3, 'trois');\n"
      "insert into s values (4, 'quatre');\n"
      "create table b (a int, v varchar(20));\n"
      "insert into b values (1, 'b1');\n"
      "insert into b values (2, 'b2');\n"
      "insert into b values (3, 'b3');\n"
      "insert into b values (4, 'b4');\n"
      "insert into b values (5, 'b5');\n"
      "insert into b values (6, 'b6');\n"
      "create view w (a, v) as select a, v from t where a > 1;\n"
      "create view ws (a, v) as select a, v from s where a > 2;\n"
      "create view wb (a, v) as select a, v from b where a > 3;\n"
      "create view wj (a, v, u) as select t.a, t.v, s.v from t, s where t.a = s.a;\n",
      {
          {"select a, v from w order by a", {{"2", "two"}, {"3", "three"}}},
          {"select count(*) from t, w", {{"6"}}},
          {"select a, v from ws order by a", {{"3", "trois"}, {"4", "quatre"}}},
          {"select a, v from wb order by a", {{"4", "b4"}, {"5", "b5"}, {"6", "b6"}}},
          {"select a, v, u from wj order by a", {{"2", "two", "deux"}, {"3", "three", "trois"}}},
          {"select w.a, ws.v from w, ws where w.a = ws.a", {{"3", "trois"}}},
          {"select a from wm order by a", {{"2"}, {"3"}}},
          {"select a, v from (select a, v from t where a > 1) as d (a, v) order by a",
           {{"2", "two"}, {"3", "three"}}},
          {"select count(*) from (select a from wb) as d (a), w", {{"6"}}},
      });
}

// Each view of a chain runs inside the check of the next: a chain as deep
// as the cap is read, a deeper one refused with a clear message.
TEST_F(ViewScript, AChainOfViewsNestsUpToTheCap) {
  std::string chain = std::string(kRows) + "create view v1 (x) as select a from t;\n";
  for (int i = 2; i <= 9; ++i)
    chain += "create view v" + std::to_string(i) + " (x) as select x from v" +
             std::to_string(i - 1) + ";\n";
  expectRows(chain, {{"select count(*) from v8", {{"3"}}}});
  expectFailure("open db d1;\nselect count(*) from v9;\n", "nest more than 8 levels");
}

}  // namespace
