// SELECT from tarvql against the server program: a script makes a database
// and a table, and the rows of its queries come back printed in row form,
// read here as cells: an empty table's queries, the rows of the catalog the
// session reads, and rows the session inserted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "row_form.h"
#include "server_process.h"
#include "tarvql_script.h"

namespace {

// Room on the catalog device for the databases the tests make.
constexpr const char* kCatQuota = "60000";

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// One query of a script and the rows it prints; none when empty (an empty
// result prints no block).
struct Query {
  const char* sql;
  std::vector<std::string> columns;
  Rows rows;
};

class SelectScript : public testing::Test {
 protected:
  void SetUp() override {
    s.start(s.standardArgs(true, kCatQuota));
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  }
  void TearDown() override {
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  }
  // Runs setup and then the queries, each of which must succeed; the
  // blocks printed are the queries' rows, in order.
  void expectRows(const std::string& setup, const std::vector<Query>& queries,
                  const std::vector<std::string>& extraArgs = {},
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::string script = setup;
    for (const Query& q : queries) script += std::string(q.sql) + ";\n";
    const ProgramRun r = RunTarvqlScript(s, script, 60, extraArgs, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err << s.out();
    std::vector<RowFormResult> blocks;
    std::string error;
    ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
    size_t b = 0;
    for (const Query& q : queries) {
      SCOPED_TRACE(q.sql);
      EXPECT_NE(r.out.find(std::string("Evaluating the query: ") + q.sql + "\n"),
                std::string::npos);
      if (q.rows.empty()) continue;
      ASSERT_LT(b, blocks.size()) << r.out;
      EXPECT_EQ(blocks[b].columns, q.columns);
      EXPECT_EQ(blocks[b].rows, q.rows);
      ++b;
    }
    EXPECT_EQ(b, blocks.size()) << "a query printed rows it should not have\n" << r.out;
  }

  ServerProcess s;
};

constexpr const char* kTable =
    "create db d1;\n"
    "open db d1;\n"
    "create table t (a int, b int);\n"
    "create table u (c int, d int);\n";

TEST_F(SelectScript, AnEmptyTablesQueriesPrintNoRowsAndItsScalarAggregatesOne) {
  expectRows(kTable, {
                         {"select * from t", {}, {}},
                         {"select a, b from t where a > 1", {}, {}},
                         {"select a from t order by a", {}, {}},
                         {"select distinct a from t", {}, {}},
                         {"select a, count(*) from t group by a", {}, {}},
                         {"select t.a, u.d from t, u where t.a = u.c", {}, {}},
                         // A count of nothing is 0, any other aggregate NULL.
                         {"select count(*) from t", {"count"}, {{"0"}}},
                         {"select count(a) from t", {"count"}, {{"0"}}},
                         {"select sum(a) from t", {"sum"}, {{std::nullopt}}},
                         {"select max(b) from t where a = 3", {"max"}, {{std::nullopt}}},
                     });
}

TEST_F(SelectScript, RowsOfTheCatalogComeBackInRowForm) {
  expectRows(
      kTable,
      {
          {"select * from sys_users", {"AUTHID"}, {{"_SYSTEM"}}},
          {"select authid from sys_users", {"SYS_USERS.AUTHID"}, {{"_SYSTEM"}}},
          {"select name from sys_relations where name = 'T'", {"SYS_RELATIONS.NAME"}, {{"T"}}},
          {"select name from sys_relations where name = 'T' or name = 'U' order by name",
           {"SYS_RELATIONS.NAME"},
           {{"T"}, {"U"}}},
          {"select count(*) from sys_users", {"count"}, {{"1"}}},
          {"select count(authid) from sys_users", {"count"}, {{"1"}}},
          // No row qualifies: the counts are 0, the rest NULL.
          {"select count(*), sum(relid), max(name), min(relid) from sys_relations "
           "where relid = 1",
           {"count", "sum", "max", "min"},
           {{"0", std::nullopt, std::nullopt, std::nullopt}}},
          {"select name, count(*) from sys_relations where name = 'T' or name = 'U' "
           "group by name order by name",
           {"SYS_RELATIONS.NAME", "count"},
           {{"T", "1"}, {"U", "1"}}},
      });
}

TEST_F(SelectScript, InsertedRowsComeBackFromEachQueryShape) {
  expectRows(
      std::string(kTable) +
          "insert into t values (1, 10);\n"
          "insert into t values (2, 20);\n"
          "insert into t values (1, 30);\n"
          "insert into u values (1, 7);\n",
      {
          {"select a, b from t order by b",
           {"T.A", "T.B"},
           {{"1", "10"}, {"2", "20"}, {"1", "30"}}},
          {"select b from t where a = 1 order by b", {"T.B"}, {{"10"}, {"30"}}},
          // A sort or distinct straight over the table projects the star.
          {"select * from t order by b", {"T.A", "T.B"}, {{"1", "10"}, {"2", "20"}, {"1", "30"}}},
          {"select * from t order by a, b",
           {"T.A", "T.B"},
           {{"1", "10"}, {"1", "30"}, {"2", "20"}}},
          {"select a, count(*), sum(b) from t group by a order by a",
           {"T.A", "count", "sum"},
           {{"1", "2", "40"}, {"2", "1", "20"}}},
          {"select distinct a from t order by a", {"T.A"}, {{"1"}, {"2"}}},
          {"select t.b, u.d from t, u where t.a = u.c order by b",
           {"T.B", "U.D"},
           {{"10", "7"}, {"30", "7"}}},
          {"select count(*), max(b) from t where a > 5", {"count", "max"}, {{"0", std::nullopt}}},
      });
}

// A count(*) over a selection (its scan carries a column though none is
// read), and RUNSTATS, whose sub-plans run on the data server, writing the
// relation's tuple count into the catalog.
TEST_F(SelectScript, ACountOverASelectionAndTheStatisticsOfATable) {
  expectRows(std::string(kTable) +
                 "insert into t values (1, 10);\n"
                 "insert into t values (2, 20);\n"
                 "insert into t values (3, 30);\n"
                 "runstats t;\n",
             {
                 {"select count(*) from t where a > 1", {"count"}, {{"2"}}},
                 {"select numtuples from sys_relations where name = 'T'",
                  {"SYS_RELATIONS.NUMTUPLES"},
                  {{"3"}}},
             });
}

// Indexes made over rows already inserted, before any statistics counted
// them: every bound through them finds the rows (such an index was made
// empty, and each index scan answered none); a clustered index over rows
// out of key order is refused and leaves no index behind. The selections
// are index scans (asked for: on four rows whose statistics the catalog
// holds a scan costs less), whose rows come in key order.
TEST_F(SelectScript, IndexesMadeOverInsertedRowsFindThemThroughEveryBound) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table h (i int not null, k int not null, s string not null);\n"
      "insert into h values (1, 2, 'a');\n"
      "insert into h values (-5, 1, 'b');\n"
      "insert into h values (3, 4, 'c');\n"
      "insert into h values (-20, 3, 'c');\n"
      "create index hi on h (i);\n"
      "create index hs on h (s);\n"
      "expect QA-000;\n"
      "create clustered index hk on h (k);\n"
      "runstats h;\n",
      {
          {"select i from h where i >= -8 hint '{ algorithm indexscan }'",
           {"H.I"},
           {{"-5"}, {"1"}, {"3"}}},
          {"select i from h where i > -100 hint '{ algorithm indexscan }'",
           {"H.I"},
           {{"-20"}, {"-5"}, {"1"}, {"3"}}},
          {"select i from h where i < 2 hint '{ algorithm indexscan }'",
           {"H.I"},
           {{"-20"}, {"-5"}, {"1"}}},
          {"select i from h where i <= 100 hint '{ algorithm indexscan }'",
           {"H.I"},
           {{"-20"}, {"-5"}, {"1"}, {"3"}}},
          {"select i from h where i > -6 and i < 3 hint '{ algorithm indexscan }'",
           {"H.I"},
           {{"-5"}, {"1"}}},
          {"select count(*) from sys_indices where name = 'HK'", {"count"}, {{"0"}}},
          {"select count(*) from sys_indices where name = 'HI'", {"count"}, {{"1"}}},
      });
}

// A stored -0.0 equals 0 by the index as by the scan: equal values are
// equal index keys (the index lookup of 0 missed a -0.0 the scan found).
TEST_F(SelectScript, ARealMinusZeroIsFoundByAnIndexLookupOfZero) {
  std::ofstream(s.file("files/zeros.load")) << "-0.0\n\n0.0\n\n1.5\n\n-0.0\n\n";
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table z (r real not null);\n"
      "load table z from 'zeros.load';\n"
      "create index zr on z (r);\n"
      "runstats z;\n",
      {
          {"select count(*) from z where r = 0", {"count"}, {{"3"}}},
          {"select count(*) from z where r = 0 hint '{ algorithm indexscan }'", {"count"}, {{"3"}}},
          {"select count(*) from z where r >= 0 and r <= 0 hint '{ algorithm indexscan }'",
           {"count"},
           {{"3"}}},
      });
}

// LOAD TABLE from a file of the server's data root and, through tarvql -r
// and its tarvftp helper, from the same file on the client's side: the two
// tables hold the same rows.
TEST_F(SelectScript, AClientSideLoadThroughItsHelperEqualsAServerSideLoad) {
  std::string rows;
  for (int i = 1; i <= 300; ++i)
    rows += std::to_string(i) + "\n\"r" + std::to_string(i % 17) + "\"\n\n";
  std::ofstream(s.file("files/rows.load")) << rows;
  const std::string served = s.file("client side");
  std::filesystem::create_directory(served);
  std::ofstream(served + "/rows.load") << rows;
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table a (x int, y string);\n"
      "create table b (x int, y string);\n"
      "load table a from 'rows.load';\n"
      "load table b from 'tarvftp:rows.load';\n",
      {
          {"select count(*) from a", {"count"}, {{"300"}}},
          {"select count(*) from b", {"count"}, {{"300"}}},
          {"select count(*) from a, b where a.x = b.x and a.y = b.y", {"count"}, {{"300"}}},
          {"select x, y from b where x > 298 order by x",
           {"B.X", "B.Y"},
           {{"299", "r10"}, {"300", "r11"}}},
      },
      {"-r"}, {{"TARVQL_FTPDIR", served}});
}

// A table with a large column (TEXT, its values kept in the attribute's
// own stores): made, filled from files of the data root, and read into a
// result twice — the first result's drop leaves the table's values whole.
TEST_F(SelectScript, ALargeColumnReadIntoResultsStaysTheTables) {
  std::ofstream(s.file("files/doc1.txt")) << "hello large world of words\n";
  std::ofstream(s.file("files/doc2.txt")) << "second document here\n";
  const Rows texts = {{"1", "(text:3 unique words)"}, {"2", "(text:1 unique words)"}};
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table p (id int, t text);\n"
      "insert into p values (1, 'doc1.txt');\n"
      "insert into p values (2, 'doc2.txt');\n",
      {
          {"select id, t from p where id > 0 order by id", {"P.ID", "P.T"}, texts},
          {"select id, t from p where id > 0 order by id", {"P.ID", "P.T"}, texts},
          {"select count(*) from p", {"count"}, {{"2"}}},
      });
}

// AVG over DECIMAL is the exact mean of the values, truncated to the
// column's scale, grouped or not: 0.01, 0.02, 0.02 and 0.03 average 0.02,
// where a running mean truncated at each row gives 0.01. A NULL is no value:
// it is not counted (dividing by the rows gives 0.01 and -0.25), and a group
// of NULLs alone averages to NULL.
TEST_F(SelectScript, AvgOverDecimalIsTheExactMean) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table n (g int, m decimal(10,2));\n"
      "insert into n values (1, 0.01);\n"
      "insert into n values (1, 0.02);\n"
      "insert into n values (1, NULL);\n"
      "insert into n values (1, 0.02);\n"
      "insert into n values (1, 0.03);\n"
      "insert into n values (3, -1.00);\n"
      "insert into n values (3, NULL);\n"
      "insert into n values (3, NULL);\n"
      "insert into n values (3, -0.01);\n"
      "insert into n values (5, NULL);\n",
      {
          {"select g, count(m), sum(m), avg(m) from n group by g order by g",
           {"N.G", "count", "sum", "avg"},
           {{"1", "4", "0.08", "0.02"},
            {"3", "2", "-1.01", "-0.50"},
            {"5", "0", std::nullopt, std::nullopt}}},
          {"select avg(m) from n where g = 1", {"avg"}, {{"0.02"}}},
          {"select avg(m) from n where g = 3", {"avg"}, {{"-0.50"}}},
          {"select avg(m) from n where g = 5", {"avg"}, {{std::nullopt}}},
          // -0.93 over six values, not ten rows.
          {"select count(*), count(m), avg(m) from n", {"count", "count", "avg"},
           {{"10", "6", "-0.15"}}},
      });
}

// COUNT(*) and SUM of a REAL per group, with and without a filter: a null
// v is a row but adds nothing, a group of null vs alone sums to NULL, and
// the rows the filter drops (a null v's among them) make no group.
TEST_F(SelectScript, ARowCountAndARealSumPerGroupWithAndWithoutAFilter) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table f (k int, v real);\n"
      "insert into f values (1, 2.5);\n"
      "insert into f values (1, NULL);\n"
      "insert into f values (1, -0.25);\n"
      "insert into f values (2, NULL);\n"
      "insert into f values (3, 7.5);\n"
      "insert into f values (3, 1.75);\n"
      "insert into f values (4, 300);\n",
      {
          {"select k, count(*), sum(v) from f group by k order by k",
           {"F.K", "count", "sum"},
           {{"1", "3", "2.250000"},
            {"2", "1", std::nullopt},
            {"3", "2", "9.250000"},
            {"4", "1", "300.000000"}}},
          {"select k, count(*), sum(v) from f where v < 5 group by k order by k",
           {"F.K", "count", "sum"},
           {{"1", "2", "2.250000"}, {"3", "1", "1.750000"}}},
      });
}

// The line "Tuples affected: n" tarvql prints above a SELECT's rows gives
// the number of rows the result holds, whatever operator ends the plan (a
// sort reports the tuples of its result), also over large columns (TEXT,
// an array), whose whole relation is the result as it stands.
TEST_F(SelectScript, ASelectReportsTheRowsOfItsResultAsTuplesAffected) {
  std::ofstream(s.file("files/doc1.txt")) << "hello large world of words\n";
  {
    std::ofstream big(s.file("files/big.txt"));
    for (int i = 0; i < 2000; ++i) big << "word" << i << ' ';
  }
  const std::vector<std::string> queries = {
      "select a, b from t",
      "select a, b from t where a = 1",
      "select a, b from t order by b",
      "select * from t order by a",
      "select distinct a from t",
      "select a, count(*) from t group by a",
      "select a, count(*) from t group by a order by a",
      "select count(*) from t",
      "select t.b, u.d from t, u where t.a = u.c",
      "select * from t where a = 9",
      // A whole relation, a view and a derived table: the count is the
      // rows the statement gave (it was the catalog's count of the rows
      // loaded, 0 after INSERTs).
      "select * from t",
      "select * from tv",
      "select * from (select b from t) as q (x)",
      "select count(*) from t, u",
      // Large columns: the table, a view, a view over it and derived
      // tables read whole (a view's and a derived table's said 0), and
      // their selections.
      "select * from p",
      "select * from p where id > 1",
      "select * from pv",
      "select * from pw",
      "select * from pe",
      "select * from (select id, t from p) as q (x, y)",
      "select * from (select a from p where id < 3) as q (x)",
      "select x from pv where x > 2",
  };
  std::string script = std::string(kTable) +
                       "insert into t values (1, 10);\n"
                       "insert into t values (2, 20);\n"
                       "insert into t values (1, 30);\n"
                       "insert into u values (1, 7);\n"
                       "create view tv (x) as select a from t where b > 15;\n"
                       "create table p (id int, t text, a onedarrayint4);\n"
                       "insert into p values (1, 'doc1.txt', '3;<1, 2, 3>');\n"
                       "insert into p values (2, 'big.txt', '1;<4>');\n"
                       "insert into p values (3, 'doc1.txt', '2;<5, 6>');\n"
                       "insert into p values (4, 'big.txt', '0;<>');\n"
                       "delete from p where id = 4;\n"
                       "create view pv (x, y, z) as select id, t, a from p where id > 1;\n"
                       "create view pw (y) as select y from pv where x < 3;\n"
                       "create view pe (x, y) as select id, t from p where id > 9;\n";
  for (const std::string& q : queries) script += q + ";\n";
  const ProgramRun r = RunTarvqlScript(s, script, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    const std::string echo = "Evaluating the query: " + q + "\n";
    const size_t at = r.out.find(echo);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t next = r.out.find("Evaluating the query: ", at + echo.size());
    const std::string part = r.out.substr(at, next == std::string::npos ? next : next - at);
    std::vector<RowFormResult> blocks;
    std::string error;
    ASSERT_TRUE(ReadRowForm(part, blocks, error)) << error << part;
    size_t rows = 0;
    for (const RowFormResult& b : blocks) rows += b.rows.size();
    EXPECT_NE(part.find("\nTuples affected: " + std::to_string(rows) + "\n"), std::string::npos)
        << part;
  }
}

// A row found by its object id alone is read back by the client: the id's
// selection writes its one row on the disk the id names, and the result is
// recorded on that disk's device, where the client's fetch looks for it.
TEST_F(SelectScript, ARowSelectedByItsObjectIdAloneIsReadBack) {
  const ProgramRun ids = RunTarvqlScript(s, std::string(kTable) +
                                                "insert into t values (1, 10);\n"
                                                "insert into t values (2, 20);\n"
                                                "select \"__oid\", a from t order by a;\n");
  ASSERT_EQ(ids.status, 0) << ids.err;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(ids.out, blocks, error)) << error << ids.out;
  ASSERT_EQ(blocks.size(), 1u) << ids.out;
  ASSERT_EQ(blocks[0].rows.size(), 2u) << ids.out;
  for (const auto& row : blocks[0].rows) {
    ASSERT_TRUE(row[0].has_value() && row[1].has_value()) << ids.out;
    const std::string sql = "select b from t where oid = '" + *row[0] + "'";
    // Beside another test the id is read by the scan's predicate.
    const std::string scanned = "select b from t where a = 0 or oid = '" + *row[0] + "'";
    const char* b = *row[1] == "1" ? "10" : "20";
    expectRows("open db d1;\n", {{sql.c_str(), {"T.B"}, {{b}}}, {scanned.c_str(), {"T.B"}, {{b}}}});
  }
}

// A function with a large result (TEXT's upper) at the root of a
// select's item writes into a store the plan's header made: inside the
// function's store list literal the reader put the same store the
// association lines name. The client reads the result's text, and the
// store goes with the result when it is dropped after the read; the
// table's own stores and values stay whole.
TEST_F(SelectScript, ALargeFunctionResultIsReadAndItsStoreGoesWithTheResult) {
  // The replaced plans on the server's output.
  s.signal(SIGTERM);
  ASSERT_EQ(s.wait(), 0) << s.out() << s.err();
  s.start(s.standardArgs(false, kCatQuota), {"PRINT_PLAN=1"});
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  std::ofstream(s.file("files/doc1.txt")) << "hello large world of words\n";
  const std::string table =
      "create db d1;\n"
      "open db d1;\n"
      "create table p (id int, t text);\n"
      "insert into p values (1, 'doc1.txt');\n";
  const Rows stores = {{"T%P.0"}, {"T%P.1"}};
  expectRows(table, {
                        {"select t.upper() from p", {"P.T.upper"}, {{"(text:3 unique words)"}}},
                        {"select name from sys_stores where relid > 1000 order by name",
                         {"SYS_STORES.NAME"},
                         stores},
                        {"select id, t from p", {"P.ID", "P.T"}, {{"1", "(text:3 unique words)"}}},
                    });
  // The plan of the first select: its header's store is the one the
  // literal names under the database and the one the output is
  // associated with.
  const std::string out = s.out();
  const size_t plan = out.find("associateTmpStore ");
  ASSERT_NE(plan, std::string::npos) << out;
  std::istringstream line(out.substr(plan));
  std::string word, store, relation;
  line >> word >> store >> relation;
  EXPECT_EQ(store.rfind("__QTMPF", 0), 0u) << store;
  EXPECT_NE(out.find("associateTmpStorePartitionWithPrevOp " + store + "\n"), std::string::npos);
  EXPECT_NE(out.find("associateStoreWithAttr " + store + " T.upper^FUNC$P%0.0 " + relation),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("literal LARGESTORES '1;<\"D1." + store + "\";"), std::string::npos) << out;
  EXPECT_EQ(out.find("$$__tmpfile"), std::string::npos) << "a reference left unreplaced\n" << out;
}

}  // namespace

namespace {

// The part of a script's output from the echo of query q to the next echo.
std::string OutputOf(const std::string& out, const std::string& q) {
  const std::string echo = "Evaluating the query: " + q + "\n";
  const size_t at = out.find(echo);
  if (at == std::string::npos) return "";
  const size_t next = out.find("Evaluating the query: ", at + echo.size());
  return out.substr(at, next == std::string::npos ? next : next - at);
}

// NULL in an INSERT's values and the null form of a load file become nulls
// of the column's type, read back as NULL cells and left out of the
// aggregates; a NOT NULL column refuses both, and the session goes on.
// ORDER BY over more rows than a sort run holds (50 000 keys): the runs
// merge into one order of REAL, BIGINT and SMALLINT keys in either
// direction, nulls below every value, ties of the first key (few distinct
// values) ordered by the second.
TEST_F(SelectScript, AnOrderOverSeveralRunsIsTheOrderOfItsKeys) {
  struct Row {
    int64_t id;
    std::optional<double> v;
    std::optional<int> sm;
  };
  constexpr int64_t kRows = 120000;
  std::vector<Row> rows;
  std::string load;
  for (int64_t i = 1; i <= kRows; ++i) {
    // Every id once, not in their order; quarters from -100 to 100.
    Row r{(i * 7919) % kRows + 1, std::nullopt, std::nullopt};
    if (i % 13 != 0) r.v = static_cast<double>((i * 31) % 801 - 400) / 4;
    if (i % 17 != 0) r.sm = static_cast<int>((i * 13) % 601) - 300;
    char v[32] = "NULL";
    if (r.v) std::snprintf(v, sizeof v, "%.2f", *r.v);
    load += std::to_string(r.id) + "\n" + v + "\n" + (r.sm ? std::to_string(*r.sm) : "NULL") +
            "\n\n";
    rows.push_back(r);
  }
  std::ofstream(s.file("files/many.load")) << load;
  const auto real = [](const std::optional<double>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", *v);
    return std::string(b);
  };
  const auto small = [](const std::optional<int>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::to_string(*v);
  };
  // Nulls last descending; ties by id ascending.
  std::vector<Row> byV = rows;
  std::sort(byV.begin(), byV.end(), [](const Row& a, const Row& b) {
    if (a.v.has_value() != b.v.has_value()) return a.v.has_value();
    if (a.v && *a.v != *b.v) return *a.v > *b.v;
    return a.id < b.id;
  });
  // Nulls first ascending; ties by id descending.
  std::vector<Row> bySm = rows;
  std::sort(bySm.begin(), bySm.end(), [](const Row& a, const Row& b) {
    if (a.sm.has_value() != b.sm.has_value()) return !a.sm.has_value();
    if (a.sm && *a.sm != *b.sm) return *a.sm < *b.sm;
    return a.id > b.id;
  });
  Rows wantV, wantSm;
  for (const Row& r : byV) wantV.push_back({std::to_string(r.id), real(r.v)});
  for (const Row& r : bySm) wantSm.push_back({small(r.sm), std::to_string(r.id)});
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table q (id bigint, v real, sm smallint);\n"
      "load table q from 'many.load';\n",
      {
          {"select id, v from q order by v desc, id", {"Q.ID", "Q.V"}, wantV},
          {"select sm, id from q order by sm, id desc", {"Q.SM", "Q.ID"}, wantSm},
      });
}

// A NULL written by INSERT ... VALUES or UPDATE ... SET is a null of every
// column type: a DECIMAL's once came back as 0.
TEST_F(SelectScript, ANullOfEachColumnTypeFromValuesAndSetStaysNull) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table m (id int not null, d decimal(12,2), e decimal, v varchar(5), c char(3),"
      " t date, r real, b bigint, s string, g smallint, f double precision);\n"
      "insert into m values (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"
      "insert into m values (2, 2.50, 7, 'ab', 'xyz', '2026-01-02', 1.5, 9, 'q', 3, 0.5);\n"
      "insert into m values (3, 4.25, 8, 'cd', 'uvw', '2026-01-03', 2.5, 10, 'r', 4, 1.5);\n"
      "update m set d = NULL, v = NULL where id = 2;\n",
      {
          {"select count(*), count(d), count(e), count(v), count(c), count(t), count(r),"
           " count(b), count(s), count(g), count(f) from m",
           std::vector<std::string>(11, "count"),
           {{"3", "1", "2", "1", "2", "2", "2", "2", "2", "2", "2"}}},
          {"select id from m where d is null order by id", {"M.ID"}, {{"1"}, {"2"}}},
          {"select id, d, e, v from m order by id",
           {"M.ID", "M.D", "M.E", "M.V"},
           {{"1", std::nullopt, std::nullopt, std::nullopt},
            {"2", std::nullopt, "7", std::nullopt},
            {"3", "4.25", "8", "cd"}}},
          {"select sum(d), max(d) from m", {"sum", "max"}, {{"4.25", "4.25"}}},
      });
}

// One UPDATE that changes the NULL state of several columns keeps every
// change, whether the columns' bits share a byte of the row's bitmap (a, b)
// or not (a, k: the ninth and later columns), and over fixed-size columns
// alone or beside a VARCHAR: a NULL set next to a value, a swap of a value
// and a NULL, and NULLs cleared. A bit written from the row's old bitmap
// took back the one set before it: a swap left 7 and 7, or NULL and NULL.
TEST_F(SelectScript, AnUpdateOfTheNullsOfSeveralColumnsKeepsEachOne) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table n (id int not null, a int, b int, c int, d int, e int, f int, g int, "
      "k int, v varchar(5));\n"
      "insert into n values (1, 7, NULL, 1, 1, 1, 1, 1, NULL, 'x');\n"
      "insert into n values (2, NULL, 5, 1, 1, 1, 1, 1, 9, NULL);\n"
      "insert into n values (3, 1, 2, 1, 1, 1, 1, 1, 3, 'y');\n"
      "insert into n values (4, NULL, NULL, 1, 1, 1, 1, 1, NULL, NULL);\n"
      "insert into n values (5, 6, NULL, 1, 1, 1, 1, 1, 8, 'z');\n"
      "update n set a = b, b = a where id < 3;\n"
      "update n set a = NULL, b = 4 where id = 3;\n"
      "update n set a = 1, b = 2, k = 3 where id = 4;\n"
      "update n set a = k, k = a, v = NULL where id = 5;\n",
      {
          {"select id, a, b, k, v from n order by id",
           {"N.ID", "N.A", "N.B", "N.K", "N.V"},
           {{"1", std::nullopt, "7", std::nullopt, "x"},
            {"2", "5", std::nullopt, "9", std::nullopt},
            {"3", std::nullopt, "4", "3", "y"},
            {"4", "1", "2", "3", std::nullopt},
            {"5", "8", std::nullopt, "6", std::nullopt}}},
          {"select count(a), count(b), count(k), count(v) from n",
           {"count", "count", "count", "count"},
           {{"3", "3", "4", "2"}}},
      });
}

TEST_F(SelectScript, NullsFromValuesAndLoadFilesAreNullsOfTheColumn) {
  std::ofstream(s.file("files/nulls.load")) << "3\nNULL\n\"c\"\n\nNULL\n40\nNULL\n\n";
  std::ofstream(s.file("files/null_key.load")) << "NULL\n1\n\n";
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table n (a int, b int, s string);\n"
      "create table k (a int not null, b int);\n"
      "insert into n values (NULL, 10, 'a');\n"
      "insert into n values (2, NULL, NULL);\n"
      "insert into n values (NULL, NULL, 'b');\n"
      "load table n from 'nulls.load';\n",
      {
          // Nulls sort below every value.
          {"select a, b, s from n where b > 0 or s = 'b' or s = 'c' order by b, s",
           {"N.A", "N.B", "N.S"},
           {{std::nullopt, std::nullopt, "b"},
            {"3", std::nullopt, "c"},
            {std::nullopt, "10", "a"},
            {std::nullopt, "40", std::nullopt}}},
          {"select count(*), sum(a), sum(b), max(b), min(a) from n",
           {"count", "sum", "sum", "max", "min"},
           {{"5", "5", "50", "40", "2"}}},
          // Without grouping the count of a column is combined from the
          // data server's partial counts of values, not of rows.
          {"select count(a), count(b), count(s), count(*) from n",
           {"count", "count", "count", "count"},
           {{"2", "2", "3", "5"}}},
          {"select count(a) from n where s = 'b'", {"count"}, {{"0"}}},
          {"select b, count(a) from n where s = 'b' or s = 'c' group by b",
           {"N.B", "count"},
           {{std::nullopt, "1"}}},
          {"select sum(a), avg(a), max(a) from n where s = 'b'",
           {"sum", "avg", "max"},
           {{std::nullopt, std::nullopt, std::nullopt}}},
      });
  const ProgramRun r = RunTarvqlScript(s,
                                       "open db d1;\n"
                                       "insert into k values (NULL, 1);\n"
                                       "load table k from 'null_key.load';\n"
                                       "insert into k values (5, NULL);\n"
                                       "select a, b from k;\n",
                                       60);
  // Both refused on the data server with the NOT NULL error.
  EXPECT_NE(OutputOf(r.out, "insert into k values (NULL, 1)").find("RETURN CODE -1057"),
            std::string::npos)
      << r.out;
  EXPECT_NE(OutputOf(r.out, "load table k from 'null_key.load'").find("RETURN CODE -1057"),
            std::string::npos)
      << r.out;
  const std::string log = s.err();
  size_t refusals = 0;
  for (size_t at = log.find("NOT NULL contraint has failed"); at != std::string::npos;
       at = log.find("NOT NULL contraint has failed", at + 1))
    ++refusals;
  EXPECT_GE(refusals, 2u) << log;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(OutputOf(r.out, "select a, b from k"), blocks, error)) << error;
  ASSERT_EQ(blocks.size(), 1u) << r.out;
  EXPECT_EQ(blocks[0].rows, (Rows{{"5", std::nullopt}}));
}

}  // namespace

namespace {

// INSERT ... SELECT of aggregates and group columns into columns of other
// types: the aggregation computes them and a scan of its result converts
// them into the table; the statements after it go on in the session.
TEST_F(SelectScript, AnInsertOfAggregatesConvertsThemIntoTheTargetsTypes) {
  expectRows(
      std::string(kTable) +
          "insert into t values (1, 10);\n"
          "insert into t values (2, 20);\n"
          "insert into t values (1, 30);\n"
          "create table w (x bigint, y real);\n"
          "insert into w select a, count(*) from t group by a;\n"
          "insert into w select count(*), sum(b) from t;\n"
          "insert into w select a, b from t where a = 2;\n",
      {
          {"select x, y from w order by x, y",
           {"W.X", "W.Y"},
           {{"1", "2.000000"}, {"2", "1.000000"}, {"2", "20.000000"}, {"3", "60.000000"}}},
          {"select count(*), sum(x) from w", {"count", "sum"}, {{"4", "8"}}},
          {"select * from t order by b", {"T.A", "T.B"}, {{"1", "10"}, {"2", "20"}, {"1", "30"}}},
      });
}

// A TEXT too long for the tuple (2 000 distinct words, over 1 064
// characters) lives in chunks and index page records of the column's
// stores: INSERT ... VALUES and UPDATE make them on the data server, the
// select reads them back, DELETE drops them.
TEST_F(SelectScript, ALargeTextInsertedUpdatedAndDeletedThroughSql) {
  std::ofstream(s.file("files/small.txt")) << "some words\n";
  {
    std::ofstream big(s.file("files/big.txt"));
    for (int i = 0; i < 2000; ++i) big << "word" << i << ' ';
  }
  const Rows both = {{"1", "(text:1 unique words)"}, {"2", "(text:2000 unique words)"}};
  const Rows updated = {{"1", "(text:2000 unique words)"}, {"2", "(text:2000 unique words)"}};
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table t (a int, b text);\n"
      "insert into t values (1, 'small.txt');\n"
      "insert into t values (2, 'big.txt');\n",
      {
          {"select a, b from t where a > 0 order by a", {"T.A", "T.B"}, both},
          {"update t set b = 'big.txt' where a = 1", {}, {}},
          {"select a, b from t where a > 0 order by a", {"T.A", "T.B"}, updated},
          {"delete from t where a = 2", {}, {}},
          {"select a, b from t", {"T.A", "T.B"}, {{"1", "(text:2000 unique words)"}}},
          {"delete from t where a = 1", {}, {}},
          {"select count(*) from t", {"count"}, {{"0"}}},
      });
}

// TEXT's functions of its characters through a plan: their memory
// estimate on the coordinator and on the data server is the value's own,
// in the select list and in the predicate alike.
TEST_F(SelectScript, TextFunctionsOfTheCharactersRunThroughAPlan) {
  std::ofstream(s.file("files/doc1.txt")) << "hello large world of words\n";
  std::ofstream(s.file("files/doc2.txt")) << "second document here\n";
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table p (id int, t text, s string);\n"
      "insert into p values (1, 'doc1.txt', 'abc');\n"
      "insert into p values (2, 'doc2.txt', 'xyz');\n",
      {
          {"select id, t.char_length(), t.octet_length() from p where id > 0 order by id",
           {"P.ID", "P.T.char_length", "P.T.octet_length"},
           {{"1", "27", "27"}, {"2", "21", "21"}}},
          {"select id, t.position('large'), t.position('x') from p where id > 0 order by id",
           {"P.ID", "P.T.position", "P.T.position"},
           {{"1", "7", "0"}, {"2", "0", "0"}}},
          {"select t.char_length() from p where id = 2", {"P.T.char_length"}, {{"21"}}},
          {"select id from p where t.char_length() > 21", {"P.ID"}, {{"1"}}},
          {"select id from p where t.position('document') = 8", {"P.ID"}, {{"2"}}},
          {"select id from p where t.contains_word('world')", {"P.ID"}, {{"1"}}},
          {"select id, s.char_length() from p where id = 1",
           {"P.ID", "P.S.char_length"},
           {{"1", "3"}}},
      });
}

// Statements the checks refuse, as tarvql prints them by default: the
// server's message and the check's text, the return code and the state. A
// DATE column compares with DATEs only (no conversion links a text to a
// date: DATE('...') makes one); a text that is no date fails as the DATE's
// own error, before the check's message.
TEST_F(SelectScript, RefusedStatementsTellTheUserWhy) {
  const ProgramRun made = RunTarvqlScript(s,
                                          "create db d1;\n"
                                          "open db d1;\n"
                                          "create table x (id int, d date);\n"
                                          "insert into x values (1, '2024-01-31');\n"
                                          "insert into x values (2, DATE('2024-02-29'));\n");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.err.find("Error in query"), std::string::npos) << made.err;
  constexpr const char* kCheck = "-1048: KEL Error \"Query Typechecking Failed.\"";
  const struct {
    const char* sql;
    const char* code;
    const char* state;
    std::vector<std::string> said;
  } cases[] = {
      {"select id from x where d = '2024-01-31'",
       "-1048",
       "QA-000",
       {"-1048: KEL Error \"Query Typechecking Failed.\"",
        "Error: line 1. Unable to resolve operator/function '='"}},
      // A value computed by the check that fails fails the check, which
      // says why; the statement never reaches a data server.
      {"select DATE('2024-02-30') from x",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of constant function 'DATE' failed: 2024-2-30 is no date "
        "(years 1 to 9999, months 1 to 12, the month's days)"}},
      {"select id from x where d = DATE('2023-02-29')",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of constant function 'DATE' failed: 2023-2-29 is no date "
        "(years 1 to 9999, months 1 to 12, the month's days)"}},
      {"insert into x values (3, '2024-13-01')",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of arithmetic operation failed: 2024-13-1 is no date "
        "(years 1 to 9999, months 1 to 12, the month's days)"}},
      {"select 1 / 0 from x",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of operator/function '/': "
        "Division by zero evaluating a numeric expression."}},
      // A text that is no date says so (it said the integer literal was
      // invalid).
      {"insert into x values (3, 'nonsense')",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of arithmetic operation failed: 'nonsense' is no DATE: "
        "Expected integer found non-digit"}},
      {"select id from x where d = DATE('1998-3')",
       "-1048",
       "QA-000",
       {kCheck,
        "Error: line 1. Execution of constant function 'DATE' failed: '1998-3' is no DATE: "
        "Expected <->, got EOF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const ProgramRun r = RunTarvqlScript(s, std::string("open db d1;\n") + c.sql + ";\n");
    EXPECT_NE(r.out.find(std::string("RETURN CODE ") + c.code + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(std::string("SQLSTATE ") + c.state + "\n"), std::string::npos) << r.err;
    size_t at = r.err.find("Error in query ending on line 2");
    ASSERT_NE(at, std::string::npos) << r.err;
    for (const std::string& line : c.said) {
      at = r.err.find("\n" + line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
    }
  }
  // The dates that are dates are found, and nothing was added.
  expectRows("open db d1;\n",
             {
                 {"select id from x where d = DATE('2024-01-31')", {"X.ID"}, {{"1"}}},
                 {"select id from x where d > DATE('2024-02-01')", {"X.ID"}, {{"2"}}},
                 {"select count(*) from x", {"count"}, {{"2"}}},
             });
}

// Every column type of the dialect takes its literals in INSERT ... VALUES
// and in UPDATE ... SET, and reads them back: a CHAR(n) or VARCHAR(n) column
// took none (its type has a length that the literal's has not).
TEST_F(SelectScript, EveryColumnTypeTakesItsLiteralsInInsertAndUpdate) {
  const std::string columns = "i, si, ti, bi, r, b, d, c, v, s, dt, tm, ts";
  const std::vector<std::string> names = {"TY.I",  "TY.SI", "TY.TI", "TY.BI", "TY.R",
                                          "TY.B",  "TY.D",  "TY.C",  "TY.V",  "TY.S",
                                          "TY.DT", "TY.TM", "TY.TS"};
  const std::string select = "select " + columns + " from ty";
  const std::string update =
      "update ty set i = 8, si = -300, ti = -100, bi = -5000000000, r = -0.5, b = false, "
      "d = -0.05, c = 'x', v = 'yz', s = 'k', dt = '1-1-1', tm = '0:0:0', "
      "ts = '9999-12-31;23:59:59' where id = 1";
  const std::string script =
      "create db d1;\n"
      "open db d1;\n"
      "create table ty (id int, i int, si smallint, ti byteint, bi bigint, r real, "
      "b boolean, d decimal(7,2), c char(10), v varchar(20), s string, dt date, tm time, "
      "ts timestamp);\n"
      "insert into ty values (1, -7, 300, 100, 5000000000, 2.5, true, 12345.67, 'abc', "
      "'defg', 'hij', '2024-02-29', '13:05:07', '1998-3-7;13:05:00');\n" +
      select + ";\n" + update + ";\n" + select + ";\n";
  const ProgramRun r = RunTarvqlScript(s, script, 60);
  EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err << r.out;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
  ASSERT_EQ(blocks.size(), 2u) << r.out;
  for (const RowFormResult& b : blocks) EXPECT_EQ(b.columns, names);
  const Rows inserted = {{"-7", "300", "100", "5000000000", "2.500000", "1", "12345.67", "abc",
                          "defg", "hij", "2024-2-29", "13:05:7.000", "1998-3-7:13:05:0.000"}};
  const Rows updated = {{"8", "-300", "-100", "-5000000000", "-0.500000", "0", "-0.05", "x", "yz",
                         "k", "1-1-1", "00:00:0.000", "9999-12-31:23:59:59.000"}};
  EXPECT_EQ(blocks[0].rows, inserted);
  EXPECT_EQ(blocks[1].rows, updated);
}

// Runs each statement on database d1 and expects it refused with code and
// the lines said, in order, after the shell's error line.
void ExpectRefused(const ServerProcess& s, const char* sql, const char* code,
                   const std::vector<std::string>& said) {
  SCOPED_TRACE(sql);
  const ProgramRun r = RunTarvqlScript(s, std::string("open db d1;\n") + sql + ";\n");
  EXPECT_NE(r.out.find(std::string("RETURN CODE ") + code + "\n"), std::string::npos) << r.out;
  size_t at = r.err.find("Error in query ending on line 2");
  ASSERT_NE(at, std::string::npos) << r.err;
  for (const std::string& line : said) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
  }
}

constexpr const char* kCheckFailed = "-1048: KEL Error \"Query Typechecking Failed.\"";
constexpr const char* kOverflow = "Overflow while evaluating a numeric expression.";

// Arithmetic on literals alone is computed at least as INT (BIGINT where a
// literal is one), so 60 * 60 and 100 + 100 answer; a column's arithmetic
// keeps its type, and its overflow stays an error of the row.
TEST_F(SelectScript, ArithmeticOnLiteralsIsComputedAtLeastAsInt) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table z (a tinyint, w int);\n"
      "insert into z values (100, 3600);\n"
      "insert into z values (5, 7);\n",
      {
          {"select 100 + 100 from z where a = 5", {"ANONYMOUS"}, {{"200"}}},
          {"select a from z where w < 60 * 60", {"Z.A"}, {{"5"}}},
          {"select w from z where w = 60 * 60", {"Z.W"}, {{"3600"}}},
          {"select 127 * 127 * 127, 32767 + 1, 0 - 128 - 1, 2147483648 + 1 from z where a = 5",
           {"ANONYMOUS", "ANONYMOUS", "ANONYMOUS", "ANONYMOUS"},
           {{"2048383", "32768", "-129", "2147483649"}}},
          {"select a + 1 from z where a = 5", {"plus"}, {{"6"}}},
      });
  // TINYINT + TINYINT stays TINYINT: 100 + 100 of the column overflows.
  ExpectRefused(
      s, "select a + a from z", "-1057",
      {"There are errs from local servers.", std::string("-8008: ADT Error ") + kOverflow});
}

// A constant expression that fails is refused by the check with its
// reason, never by a data server at run time.
TEST_F(SelectScript, ConstantsThatFailAreRefusedByTheCheckWithTheirReason) {
  const ProgramRun made = RunTarvqlScript(s,
                                          "create db d1;\n"
                                          "open db d1;\n"
                                          "create table k (id int, d decimal(5,2), v varchar(5), "
                                          "p swcheesepoly);\n"
                                          "insert into k values (1, 1.5, 'a', "
                                          "'<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>');\n");
  ASSERT_EQ(made.err.find("Error in query"), std::string::npos) << made.err;
  const struct {
    const char* sql;
    std::string said;
  } cases[] = {
      {"select 2147483647 + 1 from k",
       std::string("Execution of operator/function '+': ") + kOverflow},
      {"select 2147483647 * 2 from k",
       std::string("Execution of operator/function '*': ") + kOverflow},
      {"select id from k where id = 9223372036854775807 + 1",
       std::string("Execution of operator/function '+': ") + kOverflow},
      {"select DATE('1900-02-29') from k",
       "Execution of constant function 'DATE' failed: 1900-2-29 is no date"},
      {"select TIME('24:00:00') from k",
       "Execution of constant function 'TIME' failed: 24:0:0 is no time of day"},
      {"select TIMESTAMP('1998-3-7 13:05') from k",
       "Execution of constant function 'TIMESTAMP' failed: a TIMESTAMP is its date, ';' and its "
       "time of day"},
      {"insert into k values (2, 12345.67, 'b', NULL)",
       std::string("Execution of arithmetic operation failed: ") + kOverflow},
      {"insert into k values (3, 1.5, 'abcdefgh', NULL)",
       "The value does not fit the type 'STRING(5)': a text of 8 characters is longer than the "
       "5 of its type"},
      {"update k set v = 'abcdef'",
       "The value does not fit the type 'STRING(5)': a text of 6 characters is longer than the "
       "5 of its type"},
      // A text its type refuses is quoted with the reader's reason (the
      // reader's own error speaks of a corrupt input file and its line);
      // a hole that crosses its outline is refused where it is written.
      {"insert into k values (4, 1.5, 'c', '<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>, <8 8,11 8,8 9>')",
       "Execution of arithmetic operation failed: '<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>, <8 8,11 "
       "8,8 9>' is no SWCHEESEPOLY: Hole not contained in enclosing polygon"},
      {"update k set p = '<0 0,10 0,10 10,0 10>, <2 2,12 2,2 8>' where id = 1",
       "Execution of arithmetic operation failed: '<0 0,10 0,10 10,0 10>, <2 2,12 2,2 8>' is no "
       "SWCHEESEPOLY: Hole not contained in enclosing polygon"},
      {"select id from k where p = SWCHEESEPOLY('<0 0,10 0,10 10,0 10>, <2 2,12 2,2 8>')",
       "Execution of constant function 'SWCHEESEPOLY' failed: '<0 0,10 0,10 10,0 10>, <2 2,12 "
       "2,2 8>' is no SWCHEESEPOLY: Hole not contained in enclosing polygon"},
      {"select id from k where p > SWCHEESEPOLY('<0 0,1000 0,1000 1000,0 1000>, <1 1,2 1,2 2>, "
       "<500 500,1500 500,500 600>').mbr()",
       "Execution of constant function 'SWCHEESEPOLY' failed: '<0 0,1000 0,1000 1000,0 1000>, <1 "
       "1,2 1,2 2>, <500 500,1500 ...' is no SWCHEESEPOLY: Hole not contained in enclosing "
       "polygon"},
      {"select id from k where p < CLOSEDPOLYGON('0 0,10 0,10')",
       "Execution of constant function 'CLOSEDPOLYGON' failed: '0 0,10 0,10' is no CLOSEDPOLYGON: "
       "Expected integer, got EOF"},
      {"select DATE('nonsense') from k",
       "Execution of constant function 'DATE' failed: 'nonsense' is no DATE: Expected integer "
       "found non-digit"},
      {"select TIME('noon') from k",
       "Execution of constant function 'TIME' failed: 'noon' is no TIME"},
  };
  for (const auto& c : cases)
    ExpectRefused(s, c.sql, "-1048", {kCheckFailed, "Error: line 1. " + c.said});
  expectRows("open db d1;\n",
             {{"select id, d, v from k", {"K.ID", "K.D", "K.V"}, {{"1", "1.50", "a"}}}});
}

// DECIMAL keeps its precision and scale through conversions, arithmetic
// and literals: DECIMAL(id) converted through REAL lost a fraction and its
// scale, and a decimal literal lost its scale.
TEST_F(SelectScript, DecimalArithmeticKeepsItsPrecisionAndScale) {
  std::string rows;
  for (int i = 1; i <= 5; ++i) rows += "insert into cust values (" + std::to_string(i) + ");\n";
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table cust (id int);\n" +
          rows,
      {
          {"select id, decimal(id) + 1, decimal(id) * 2, decimal(id) - 1 from cust where id < 6 "
           "order by id",
           {"CUST.ID", "plus", "times", "minus"},
           {{"1", "2", "2", "0"},
            {"2", "3", "4", "1"},
            {"3", "4", "6", "2"},
            {"4", "5", "8", "3"},
            {"5", "6", "10", "4"}}},
          {"select decimal(id) from cust where id = 3", {"decimal"}, {{"3"}}},
          // A quotient has the larger scale of its operands.
          {"select decimal(id) / 4, decimal(id) / 4.00 from cust where id = 5",
           {"div", "div"},
           {{"1", "1.25"}}},
          {"select 7.0 / 2 from cust where id = 1", {"ANONYMOUS"}, {{"3.5"}}},
          {"select id, id / 2.0 from cust where id < 4 order by id",
           {"CUST.ID", "div"},
           {{"1", "0.5"}, {"2", "1.0"}, {"3", "1.5"}}},
          {"select 2.0, 0.05, 7. from cust where id = 1",
           {"ANONYMOUS", "ANONYMOUS", "ANONYMOUS"},
           {{"2.0", "0.05", "7"}}},
      });
}

// BIGINT reports its overflow as every other width does: it wrapped to a
// negative number.
TEST_F(SelectScript, BigintArithmeticReportsItsOverflow) {
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table orders (ono bigint);\n"
      "insert into orders values (1000000000);\n",
      {{"select ono * 1000000000, ono * -9223372036 from orders",
        {"times", "times"},
        {{"1000000000000000000", "-9223372036000000000"}}}});
  ExpectRefused(
      s, "select ono * 10000000000 from orders", "-1057",
      {"There are errs from local servers.", std::string("-8008: ADT Error ") + kOverflow});
  ExpectRefused(s, "select ono - 9223372036854775807 - 1000000002 from orders", "-1057",
                {std::string("-8008: ADT Error ") + kOverflow});
}

// LOAD TABLE takes a text longer than its VARCHAR column as INSERT does:
// it refuses it (it stored it whole), and the load's rows with it.
TEST_F(SelectScript, ALoadRefusesATextLongerThanItsColumn) {
  std::ofstream(s.file("files/long.load")) << "1\n\"abcdefgh\"\n\n2\n\"abc\"\n\n";
  std::ofstream(s.file("files/fits.load")) << "3\n\"abcde\"\n\n4\n\"\"\n\n";
  const ProgramRun r = RunTarvqlScript(s,
                                       "create db d1;\n"
                                       "open db d1;\n"
                                       "create table lv (id int, v varchar(5));\n"
                                       "load table lv from 'long.load';\n",
                                       60);
  const std::string refused = OutputOf(r.out, "load table lv from 'long.load'");
  EXPECT_NE(refused.find("RETURN CODE -1057"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("a text of 8 characters is longer than the 5 of its type"),
            std::string::npos)
      << r.err;
  expectRows(
      "open db d1;\nload table lv from 'fits.load';\n",
      {{"select id, v from lv order by id", {"LV.ID", "LV.V"}, {{"3", "abcde"}, {"4", ""}}}});
}

// A failure of a row's value says what was wrong with the statement: a
// REAL divided by zero said "General failure" alone (the row it keeps), a
// date that is no date in a load file that data stored with the database is
// corrupt, and a row's text that is no date that an integer literal was
// invalid.
TEST_F(SelectScript, ARowsFailedValueSaysWhatWasWrong) {
  std::ofstream(s.file("files/dates.load")) << "2\n0.0\n2023-02-29\n\n";
  const ProgramRun made = RunTarvqlScript(s,
                                          "create db d1;\n"
                                          "open db d1;\n"
                                          "create table rz (id int, r real, d date);\n"
                                          "insert into rz values (1, 0.0, '2024-01-31');\n"
                                          "create table rs (id int, s string);\n"
                                          "insert into rs values (1, 'nonsense');\n");
  ASSERT_EQ(made.err.find("Error in query"), std::string::npos) << made.err;
  ExpectRefused(s, "select 1.5 / r from rz", "-1057",
                {"division of a REAL by zero", "-8001: ADT Error General failure."});
  ExpectRefused(s, "select real(1) / real(0) from rz", "-1048",
                {kCheckFailed,
                 "Error: line 1. Execution of operator/function '/': division of a "
                 "REAL by zero"});
  // A row's text that is no date, on the data server.
  ExpectRefused(s, "select id, DATE(s) from rs", "-1057",
                {"There are errs from local servers.",
                 "'nonsense' is no DATE: Expected integer found non-digit"});
  ExpectRefused(s, "load table rz from 'dates.load'", "-1057",
                {"2023-2-29 is no date (years 1 to 9999, months 1 to 12, the month's days)"});
}

// Expressions nested deep answer, as a user may send them: long OR lists,
// sums and conjunctions, NOTs and parentheses (16 OR terms, 17 terms of a
// sum or 16 NOTs ended the server with a segmentation fault, and anything
// past 256 levels was refused). One deeper than the parser's cap is
// refused, and the server answers the next statement.
TEST_F(SelectScript, DeepExpressionsAnswerAndOneTooDeepIsRefusedWithTheServerUp) {
  auto list = [](int n, const std::string& sep, const std::function<std::string(int)>& term) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i > 0 ? sep : "") + term(i);
    return s;
  };
  auto equals = [](int i) { return "a = " + std::to_string(i); };
  auto column = [](int) { return std::string("a"); };
  const std::string ors16 = "select a from t where " + list(16, " or ", equals);
  const std::string ors1000 = "select a from t where " + list(1000, " or ", equals);
  const std::string ands1000 = "select a from t where " + list(1000, " and ", [](int i) {
                                 return "a <> " + std::to_string(i + 3);
                               });
  const std::string sum17 = "select " + list(17, "+", column) + " from t";
  const std::string sum1000 = "select " + list(1000, "+", column) + " from t";
  const std::string nots16 =
      "select a from t where " + list(16, "", [](int) { return std::string("not "); }) + "a = 1";
  const std::string nots1001 =
      "select a from t where " + list(1001, "", [](int) { return std::string("not "); }) + "a = 1";
  const std::string parens200 =
      "select a from t where " + std::string(200, '(') + "a" + std::string(200, ')') + " = 2";
  const std::string rows = std::string(kTable) +
                           "insert into t values (1, 10);\n"
                           "insert into t values (2, 20);\n";
  expectRows(rows, {
                       {ors16.c_str(), {"T.A"}, {{"1"}, {"2"}}},
                       {ors1000.c_str(), {"T.A"}, {{"1"}, {"2"}}},
                       {ands1000.c_str(), {"T.A"}, {{"1"}, {"2"}}},
                       {sum17.c_str(), {"plus"}, {{"17"}, {"34"}}},
                       {sum1000.c_str(), {"plus"}, {{"1000"}, {"2000"}}},
                       {nots16.c_str(), {"T.A"}, {{"1"}}},
                       {nots1001.c_str(), {"T.A"}, {{"2"}}},
                       {parens200.c_str(), {"T.A"}, {{"2"}}},
                   });
  const std::string sum3000 = "select " + list(3000, "+", column) + " from t";
  const ProgramRun r =
      RunTarvqlScript(s, "open db d1;\n" + sum3000 + ";\nselect count(*) from t;\n", 120);
  EXPECT_NE(r.err.find("parser stack overflow"), std::string::npos) << r.err;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
  ASSERT_EQ(blocks.size(), 1u) << r.out << s.err();
  EXPECT_EQ(blocks[0].rows, (Rows{{"2"}}));
}

// A condition that names no column is decided once for the statement:
// false or unknown leaves no row, true is dropped (they were dropped
// whatever their value, and one inside an OR failed the plan with -1023).
// NOT BETWEEN is the two comparisons, unknown where the range test is (it
// failed every time with -1023), and a product without a condition counts
// its pairs (it failed with -1023).
TEST_F(SelectScript, ConditionsWithoutAColumnNotBetweenAndProductsAnswer) {
  const std::string rows = std::string(kTable) +
                           "insert into t values (1, 10);\n"
                           "insert into t values (2, 20);\n"
                           "insert into t values (1, 30);\n"
                           "insert into u values (1, 7);\n"
                           "create table n (x int);\n"
                           "insert into n values (1);\n"
                           "insert into n values (5);\n"
                           "insert into n values (NULL);\n";
  expectRows(
      rows,
      {
          {"select a, b from t where 1 = 2", {}, {}},
          {"select a from t where a = 1 and 1 = 2", {}, {}},
          {"select a from t where (select count(*) from u) = 0", {}, {}},
          {"select a from t where (select max(d) from u where d > 100) = 7", {}, {}},
          {"select a from t where not ((select max(d) from u where d > 100) = 7)", {}, {}},
          {"select count(*) from t where 1 = 2", {"count"}, {{"0"}}},
          {"select count(*) from t, u where 2 < 1", {"count"}, {{"0"}}},
          {"select b from t where (select count(*) from u) = 1 order by b",
           {"T.B"},
           {{"10"}, {"20"}, {"30"}}},
          {"select b from t where 1 = 1 and a = 2", {"T.B"}, {{"20"}}},
          {"select b from t where not (1 = 2) and a = 2", {"T.B"}, {{"20"}}},
          {"select b from t where a = 2 or 1 = 2", {"T.B"}, {{"20"}}},
          {"select b from t where a = 2 or 1 = 1 order by b", {"T.B"}, {{"10"}, {"20"}, {"30"}}},
          {"select b from t where a not between 1 and 1", {"T.B"}, {{"20"}}},
          {"select b from t where not (a between 2 and 5) order by b", {"T.B"}, {{"10"}, {"30"}}},
          {"select x from n where x not between 2 and 4 order by x", {"N.X"}, {{"1"}, {"5"}}},
          // An unknown bound: x < 2 decides 1, nothing decides 5.
          {"select x from n where x not between 2 and (select max(d) from u where d > 9)",
           {"N.X"},
           {{"1"}}},
          {"select count(*) from t, u", {"count"}, {{"3"}}},
          {"select count(*) from t, u, n", {"count"}, {{"9"}}},
      });
}

// SELECT * over a view or a derived table is a result of its own: the
// view's temporary, dropped before the commit, was the result the client
// then failed to read (-1018), and inside a transaction the failure lost
// the transaction's earlier insert.
TEST_F(SelectScript, SelectStarOverAViewOrADerivedTableKeepsItsTransaction) {
  const std::string rows = std::string(kTable) +
                           "insert into t values (1, 10);\n"
                           "insert into t values (2, 20);\n"
                           "create view tv (x, y) as select a, b from t where b > 15;\n";
  expectRows(rows, {
                       {"select * from tv", {"X", "Y"}, {{"2", "20"}}},
                       {"select * from (select b, a from t) as q (m, n) order by m",
                        {"Q.M", "Q.N"},
                        {{"10", "1"}, {"20", "2"}}},
                       {"select * from t", {"A", "B"}, {{"1", "10"}, {"2", "20"}}},
                   });
  expectRows("open db d1;\nbegin;\ninsert into t values (3, 30);\n",
             {
                 {"select * from tv", {"X", "Y"}, {{"2", "20"}, {"3", "30"}}},
                 {"commit", {}, {}},
             });
  expectRows("open db d1;\n", {{"select b from t where a = 3", {"T.B"}, {{"30"}}}});
  // A view of a large column is read whole as the view's own relation: it
  // stays the client's until read, then goes as every temporary result.
  std::ofstream(s.file("files/doc1.txt")) << "hello large world of words\n";
  expectRows(
      "open db d1;\n"
      "create table p (id int, t text);\n"
      "insert into p values (1, 'doc1.txt');\n"
      "create view pv (i, x) as select id, t from p;\n",
      {
          {"select * from pv", {"I", "X"}, {{"1", "(text:3 unique words)"}}},
          {"select * from (select t, id from p) as q (y, j)",
           {"Y", "J"},
           {{"(text:3 unique words)", "1"}}},
          {"select count(*) from sys_relations where name = 'PV'", {"count"}, {{"1"}}},
      });
}

// FOR UPDATE over a join carries each row's own object id (it gave the
// null object id on every row), the ids a selection of the table gives.
TEST_F(SelectScript, ForUpdateOverAJoinCarriesTheRowsObjectIds) {
  const ProgramRun r = RunTarvqlScript(s, std::string(kTable) +
                                              "insert into t values (1, 10);\n"
                                              "insert into t values (2, 20);\n"
                                              "insert into t values (1, 30);\n"
                                              "insert into u values (1, 7);\n"
                                              "select b from t where a = 1 for update of t;\n"
                                              "select t.b from t, u where t.a = u.c for update "
                                              "of t;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
  ASSERT_EQ(blocks.size(), 2u) << r.out;
  auto sorted = [](Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  ASSERT_EQ(blocks[0].rows.size(), 2u) << r.out;
  EXPECT_EQ(sorted(blocks[1].rows), sorted(blocks[0].rows)) << r.out;
  for (const auto& row : blocks[1].rows) {
    ASSERT_EQ(row.size(), 2u) << r.out;
    EXPECT_NE(row[1], std::optional<std::string>("65535.65535.0.4294967295.4294967295.-1"))
        << r.out;
  }
}

}  // namespace
