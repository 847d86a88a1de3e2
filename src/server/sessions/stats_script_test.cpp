// The statistics the catalog keeps, through SQL from tarvql against the
// server program: a relation's tuple and page counts after LOAD, INSERT,
// DELETE and UPDATE, the database's universe after a load, an index's key
// statistics after CREATE INDEX, and what RUNSTATS stores, all read back as
// catalog rows; the distinct-count and histogram values printed by tarvql;
// and the estimates the optimizer makes of them, read in the plans the
// server prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A statement and, for a query, the rows it prints.
struct Step {
  std::string sql;
  Rows rows;
};

class StatsScript : public testing::Test {
 protected:
  // What the server's environment adds.
  virtual std::vector<std::string> env() const { return {}; }
  void SetUp() override {
    s.start(s.standardArgs(true, kCatQuota), env());
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
    std::filesystem::create_directories(s.file("files"));
  }
  void TearDown() override {
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  }
  // A load file beneath the data root.
  void file(const std::string& name, const std::string& text) {
    std::ofstream(s.file(("files/" + name).c_str())) << text;
  }
  // Runs the steps in one session of a fresh database; every one must
  // succeed, and each step with rows prints exactly those, in order.
  void run(const std::vector<Step>& steps) {
    std::string script = "create db d1;\nopen db d1;\n";
    for (const Step& st : steps) script += st.sql + ";\n";
    const ProgramRun r = RunTarvqlScript(s, script, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Error in query"), std::string::npos) << r.out;
    std::vector<RowFormResult> blocks;
    std::string error;
    ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
    size_t b = 0;
    for (const Step& st : steps) {
      if (st.rows.empty()) continue;
      SCOPED_TRACE(st.sql);
      ASSERT_LT(b, blocks.size()) << r.out;
      EXPECT_EQ(blocks[b].rows, st.rows);
      ++b;
    }
    EXPECT_EQ(b, blocks.size()) << r.out;
  }

  ServerProcess s;
};

// n rows (i, 'ri') of (x INT, y STRING) in the load-file layout: each row
// stored in 20 bytes.
std::string rows(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\n\"r" + std::to_string(i) + "\"\n\n";
  return text;
}

// The tuples of a relation's row and the bytes of its pages: 1.2 times the
// bytes of its tuples (a page of 8192 bytes holds 1 / 1.2 of its bytes in
// tuples).
std::string countsOf(const char* relation) {
  return std::string("select numtuples, numpages * 8192 from sys_relations where name = '") +
         relation + "'";
}

// After each change the relation's row holds its tuples, and its pages
// grow and shrink by the pages the bytes the change wrote or removed fill
// (1.2 times 20 bytes a row here). A load counts its rows once, though its store reports
// them too; an update keeps the counts; a table made from a query and an
// INSERT ... SELECT count what they stored.
TEST_F(StatsScript, ChangesKeepTheRelationsCountsInTheCatalog) {
  file("t.load", rows(5));
  run({
      {"create table t (x int, y string)", {}},
      {countsOf("T"), {{"0", "0.000000"}}},
      {"load table t from 't.load'", {}},
      {countsOf("T"), {{"5", "120.000000"}}},
      {"insert into t values (6, 'r6')", {}},
      {countsOf("T"), {{"6", "144.000000"}}},
      {"delete from t where x < 3", {}},
      {countsOf("T"), {{"4", "96.000000"}}},
      {"delete from t where x > 100", {}},
      {"update t set x = x + 1 where x > 4", {}},
      {countsOf("T"), {{"4", "96.000000"}}},
      {"create table u (a, b) as select x, y from t", {}},
      {countsOf("U"), {{"4", "96.000000"}}},
      {"insert into u select x, y from t where x > 5", {}},
      {countsOf("U"), {{"6", "144.000000"}}},
      {"load table t from 't.load'", {}},
      {countsOf("T"), {{"9", "216.000000"}}},
      {"select count(*) from t", {{"9"}}},
  });
}

// The box of the spatial values a load read widens the database's universe.
TEST_F(StatsScript, ALoadWidensTheDatabasesUniverseByWhatItRead) {
  file("p.load", "<1 2>\n1\n\n<10 -5>\n2\n\n");
  run({
      {"create table s (p point, k int)", {}},
      {"load table s from 'p.load'", {}},
      {"select universe from sys_databases where dbname = 'D1'", {{"(1 -5, 10 2)"}}},
      {countsOf("S"), {{"2", "48.000000"}}},
  });
}

// An index made over rows, or rebuilt by a load, stores the smallest and
// largest key of a number, the count of distinct keys of every type, and
// the box of a spatial index's keys.
TEST_F(StatsScript, IndexBuildsStoreTheStatisticsOfTheirKeys) {
  file("g.load", "<0 0 5 5>\n\n<-2 1 3 9>\n\n");
  file("c.load", rows(5));
  const char* const kIndexes =
      "select name, minvalue, maxvalue, uniqkeys from sys_indices "
      "where name = 'TX' or name = 'TR' or name = 'TY' or name = 'CX' order by name";
  run({
      {"create table t (x int not null, y string not null, r real not null)", {}},
      {"insert into t values (5, 'b', 1.5)", {}},
      {"insert into t values (-3, 'a', 2.25)", {}},
      {"insert into t values (5, 'c', 0.5)", {}},
      {"create index tx on t (x)", {}},
      {"create index ty on t (y)", {}},
      {"create index tr on t (r)", {}},
      {"create table c (x int not null, y string)", {}},
      {"create index cx on c (x)", {}},
      {"load table c from 'c.load'", {}},
      {kIndexes,
       {{"CX", "1", "5", "5"},
        {"TR", "0.500000", "2.250000", "3"},
        {"TX", "-3", "5", "2"},
        {"TY", "0", "0", "3"}}},
      {"create table g (b rectangle not null)", {}},
      {"load table g from 'g.load'", {}},
      {"create index gb on g (b)", {}},
      {"select uniqkeys, universe from sys_indices where name = 'GB'", {{"2", "(-2 0, 5 9)"}}},
  });
}

// RUNSTATS stores each attribute's distinct count and an INT attribute's
// histogram; the aggregates behind them answer values, which tarvql prints,
// and NULL over no row.
TEST_F(StatsScript, RunstatsStoresDistinctCountsAndAHistogram) {
  file("t.load", rows(5));
  run({
      {"create table t (x int, y string)", {}},
      {"load table t from 't.load'", {}},
      {"insert into t values (3, 'r3')", {}},
      {"runstats t", {}},
      {"select attrseq, numunique, minvalue, maxvalue from sys_statistics order by attrseq",
       {{"0", "5", "1", "5"}, {"1", "5", "r1", "r5"}}},
      {"select histograms, histograms.estimate(1, 2), histograms.estimate(3, 3) "
       "from sys_statistics where attrseq = 0",
       {{"A Histogram", "2", "2"}}},
      {"select numtuples, numpages from sys_relations where name = 'T'", {{"6", "1.000000"}}},
      {"select countapprox(x) from t", {{"Count Approx (5) exact"}}},
      {"select histogram(x) from t", {{"A Histogram"}}},
      {"select countapprox(x), histogram(x) from t where x > 100", {{std::nullopt, std::nullopt}}},
  });
}

// RUNSTATS over one scan of several attributes of each type: a relation of
// one row, and one whose attributes hold NULLs and one value in every row.
// NULLs count as no value: a distinct count, extremes and an average over
// the others; an attribute of NULLs alone counts 0 and keeps the texts of
// NULL. The histogram counts the rows of a value but the last, which
// stands for one row.
TEST_F(StatsScript, RunstatsOverNullsOneRowAndEqualValuesCountsEachAttributeAlone) {
  const std::string of = "select sys_statistics.attrseq, numunique, minvalue, maxvalue, avgvalue "
                         "from sys_statistics, sys_relations "
                         "where sys_statistics.relid = sys_relations.relid and "
                         "sys_relations.name = ";
  run({
      {"create table e (a int, b int, c real, d string)", {}},
      {"insert into e values (7, null, 2.5, 'q')", {}},
      {"create table f (a int, b int, c real, d string, g int)", {}},
      {"insert into f values (4, 1, 0.5, 'x', null)", {}},
      {"insert into f values (4, null, 0.5, 'x', null)", {}},
      {"insert into f values (4, 3, null, null, null)", {}},
      {"insert into f values (4, 1, 1.5, 'y', null)", {}},
      {"runstats e", {}},
      {"runstats f", {}},
      {of + "'E' order by attrseq",
       {{"0", "1", "7", "7", "7"},
        {"1", "0", "__NULL__", "__NULL__", "__NULL__"},
        {"2", "1", "2.5", "2.5", "2.5"},
        {"3", "1", "q", "q", ""}}},
      {of + "'F' order by attrseq",
       {{"0", "1", "4", "4", "4"},
        {"1", "2", "1", "3", "1.6666666666666667"},
        {"2", "2", "0.5", "1.5", "0.8333333333333334"},
        {"3", "2", "x", "y", ""},
        {"4", "0", "__NULL__", "__NULL__", "__NULL__"}}},
      {"select name, numtuples from sys_relations where name = 'E' or name = 'F' order by name",
       {{"E", "1"}, {"F", "4"}}},
      {"select histograms.estimate(1, 1), histograms.estimate(2, 9) from sys_statistics, "
       "sys_relations where sys_statistics.relid = sys_relations.relid and "
       "sys_relations.name = 'F' and sys_statistics.attrseq = 1",
       {{"2", "1"}}},
  });
}

// The store-statistics view covers every disk, those CREATE PHYSICAL
// DEVICE added too, and so does RUNSTATS's page count: N, on the added
// disk alone, counts the pages O counts for the same rows on the first.
TEST_F(StatsScript, RunstatsCountsThePagesOfARelationOnAnAddedDisk) {
  file("t.load", rows(1000));
  const std::vector<Step> reads = {
      {"select disk_id from sys_v_disk_stats order by disk_id", {{"0"}, {"1"}}},
      {"select name, numpages from sys_relations where name = 'N' or name = 'O' order by name",
       {{"N", "5.000000"}, {"O", "5.000000"}}},
  };
  std::vector<Step> steps = {
      {"create table o (x int, y string)", {}},
      {"create physical device 5 as pd1 from 'd1.dev' on node 0 size 4000 type disk", {}},
      {"create virtual device vd using devices (pd1) strategy roundrobin", {}},
      {"create table n (x int, y string) on device vd", {}},
      {"load table n from 't.load'", {}},
      {"load table o from 't.load'", {}},
      {"runstats n", {}},
      {"runstats o", {}},
  };
  steps.insert(steps.end(), reads.begin(), reads.end());
  run(steps);
}

// RUNSTATS's distinct counts over 100 000 rows are within a tenth of the
// true ones, for a column of 1 000 distinct values and one of 100 000.
TEST_F(StatsScript, RunstatsCountsDistinctValuesOfALargeRelationWithinATenth) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += std::to_string(i % 1000) + "\n" + std::to_string(i) + "\n\n";
  file("big.load", text);
  const ProgramRun r = RunTarvqlScript(s,
                                       "create db d1;\nopen db d1;\n"
                                       "create table big (a int, b int);\n"
                                       "load table big from 'big.load';\n"
                                       "runstats big;\n"
                                       "select attrseq, numunique from sys_statistics, sys_relations "
                                       "where sys_statistics.relid = sys_relations.relid and "
                                       "sys_relations.name = 'BIG' order by attrseq;\n",
                                       300);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.find("Error in query"), std::string::npos) << r.out;
  std::vector<RowFormResult> blocks;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
  ASSERT_EQ(blocks.size(), 1u) << r.out;
  ASSERT_EQ(blocks[0].rows.size(), 2u) << r.out;
  const double truth[] = {1000, 100000};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(blocks[0].rows[i][1].has_value()) << r.out;
    const double got = std::stod(*blocks[0].rows[i][1]);
    EXPECT_NEAR(got, truth[i], truth[i] / 10) << "attribute " << i << "\n" << r.out;
  }
}

// The server prints every plan it reads (PRINT_PLAN=1).
class PlanEstimates : public StatsScript {
 protected:
  std::vector<std::string> env() const override { return {"PRINT_PLAN=1"}; }

  struct Ran {
    std::string plans;  // the plans the server read meanwhile
    std::vector<RowFormResult> results;
  };
  // Runs the script; every statement must succeed.
  Ran script(const std::string& text) {
    const size_t before = s.out().size();
    const ProgramRun r = RunTarvqlScript(s, text, 300);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Error in query"), std::string::npos) << r.out;
    Ran ran;
    std::string error;
    EXPECT_TRUE(ReadRowForm(r.out, ran.results, error)) << error << r.out;
    ran.plans = s.out().substr(before);
    return ran;
  }
};

// The nine estimates of the last node of plans whose line begins with
// node: tuples, pages and tuple width of its result, then of its inputs.
std::vector<long> estimatesOf(const std::string& plans, const std::string& node) {
  std::istringstream in(plans);
  std::string line;
  bool found = false;
  std::vector<long> last;
  while (std::getline(in, line)) {
    if (line.rfind(node, 0) == 0) {
      found = true;
      continue;
    }
    const std::string mark = "optional estimates ";
    if (!found || line.rfind(mark, 0) != 0) continue;
    found = false;
    std::istringstream numbers(line.substr(mark.size()));
    std::vector<long> e(9);
    for (long& v : e) numbers >> v;
    last = numbers ? e : std::vector<long>{};
  }
  return last;
}

// n rows (i, i mod 7, 'str' and i in eight digits) in the load-file layout:
// tuples of 32 bytes.
std::string wideRows(int n) {
  std::string text;
  char s[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(s, sizeof s, "str%08d", i);
    text += std::to_string(i) + "\n" + std::to_string(i % 7) + "\n\"" + s + "\"\n\n";
  }
  return text;
}

// n rows (i, i mod m) of two INT columns in the load-file layout.
std::string pairRows(int n, int m) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + "\n" + std::to_string(i % m) + "\n\n";
  return text;
}

// A relation with a STRING column is as wide as its tuples' bytes say: the
// fixed part and 64 bytes before any statistics, the average the loads
// counted (1.2 times 32 bytes), then the bytes of the pages RUNSTATS
// measured over the tuples; its pages follow, and a DISTINCT over it is
// planned for them (a width of -1 made every estimate one page, and the
// DISTINCT of 200 000 such rows spilled until the device was full).
TEST_F(PlanEstimates, VariableLengthTuplesAreAsWideAsTheirStatisticsSay) {
  constexpr int kRows = 2000;
  file("w.load", wideRows(kRows));
  const std::string open = "open db d1;\n";
  const char* const kScan = "select a, s from t where a > 0;\n";
  const Ran empty =
      script("create db d1;\n" + open + "create table t (a int, b int, s string);\n" + kScan);
  // The fixed part: 8 bytes of header and 4 for each column, the STRING's
  // offset included.
  EXPECT_EQ(estimatesOf(empty.plans, "filescan "), (std::vector<long>{1, 1, 84, 1, 1, 84, 0, 0, 0}))
      << empty.plans;

  const Ran loaded =
      script(open + "load table t from 'w.load';\n" + kScan + "select distinct a, b from t;\n");
  const long pages = (kRows * 38 + 8191) / 8192;
  const std::vector<long> scan = estimatesOf(loaded.plans, "filescan ");
  ASSERT_EQ(scan.size(), 9u) << loaded.plans;
  EXPECT_EQ(std::vector<long>(scan.begin() + 3, scan.begin() + 6),
            (std::vector<long>{kRows, pages, 38}))
      << loaded.plans;
  const std::vector<long> distinct = estimatesOf(loaded.plans, "distinctalgo ");
  ASSERT_EQ(distinct.size(), 9u) << loaded.plans;
  EXPECT_EQ(distinct[0], kRows) << loaded.plans;
  EXPECT_EQ(distinct[1], pages) << loaded.plans;
  ASSERT_EQ(loaded.results.size(), 2u);
  EXPECT_EQ(loaded.results[1].rows.size(), static_cast<size_t>(kRows));

  const Ran measured = script(open + "runstats t;\n" +
                              "select numpages from sys_relations where name = 'T';\n" + kScan);
  ASSERT_EQ(measured.results.size(), 2u) << measured.plans;
  ASSERT_EQ(measured.results[0].rows.size(), 1u);
  const double stored = std::stod(measured.results[0].rows[0][0].value_or("0"));
  EXPECT_GT(stored, 1.0) << "the pages RUNSTATS counted";
  const long width = static_cast<long>(stored * 8192 / kRows);
  const std::vector<long> after = estimatesOf(measured.plans, "filescan ");
  ASSERT_EQ(after.size(), 9u) << measured.plans;
  EXPECT_EQ(after[5], width) << measured.plans;
  EXPECT_GE(width, 32) << "at least the tuple's own bytes";
}

// After LOAD TABLE alone the optimizer knows both relations' sizes and
// joins 50 000 rows to 30 000 by hashing.
TEST_F(PlanEstimates, AnEquiJoinOfLoadedRelationsIsAHashJoin) {
  file("r.load", wideRows(50000));
  file("u.load", pairRows(30000, 5));
  const Ran ran = script(
      "create db d1;\nopen db d1;\n"
      "create table r (k int, m int, s string);\n"
      "create table u (k int, g int);\n"
      "load table r from 'r.load';\n"
      "load table u from 'u.load';\n"
      "select count(*) from r, u where r.k = u.k;\n");
  const std::vector<long> join = estimatesOf(ran.plans, "hashjoin ");
  ASSERT_EQ(join.size(), 9u) << ran.plans;
  EXPECT_EQ(ran.plans.find("loopsjoin "), std::string::npos) << ran.plans;
  // The inputs in either order: 50 000 tuples of 38 bytes, 30 000 of 16.
  const std::vector<long> r = {50000, (50000 * 38 + 8191) / 8192, 38};
  const std::vector<long> u = {30000, (30000 * 16 + 8191) / 8192, 16};
  const std::vector<long> in0(join.begin() + 3, join.begin() + 6);
  const std::vector<long> in1(join.begin() + 6, join.begin() + 9);
  EXPECT_TRUE((in0 == r && in1 == u) || (in0 == u && in1 == r)) << ran.plans;
  ASSERT_EQ(ran.results.size(), 1u);
  EXPECT_EQ(ran.results[0].rows, (Rows{{"30000"}}));
}

// A derived table and a view are read into temporary relations before the
// statement around them is planned; what they hold reaches that plan, and
// the join over them hashes (estimated at one row, they were joined by
// nested loops: 152 s at 2 M rows where the plain join took 1.6 s).
TEST_F(PlanEstimates, DerivedTablesAndViewsCarryTheirRowsIntoTheOuterPlan) {
  file("sales.load", pairRows(20000, 2000));
  file("cust.load", pairRows(2000, 10));
  const std::string setup =
      "create db d1;\nopen db d1;\n"
      "create table sales (id int, cust int);\n"
      "create table cust (cid int, region int);\n"
      "load table sales from 'sales.load';\n"
      "load table cust from 'cust.load';\n"
      "create view v (cid) as select cid from cust where region = 7;\n";
  (void)script(setup);
  struct Case {
    const char* what;
    const char* sql;
  };
  for (const Case& k : {
           Case{"derived table",
                "select count(*) from sales s, (select cid from cust where region = 7) as c (cid) "
                "where s.cust = c.cid;\n"},
           Case{"view", "select count(*) from sales s, v where s.cust = v.cid;\n"},
       }) {
    SCOPED_TRACE(k.what);
    const Ran ran = script(std::string("open db d1;\n") + k.sql);
    const std::vector<long> join = estimatesOf(ran.plans, "hashjoin ");
    ASSERT_EQ(join.size(), 9u) << ran.plans;
    EXPECT_EQ(ran.plans.find("loopsjoin "), std::string::npos) << ran.plans;
    // The 200 customers of region 7 on one side, the 20 000 sales on the
    // other.
    const long small = std::min(join[3], join[6]);
    const long large = std::max(join[3], join[6]);
    EXPECT_EQ(small, 200) << ran.plans;
    EXPECT_EQ(large, 20000) << ran.plans;
    ASSERT_EQ(ran.results.size(), 1u);
    EXPECT_EQ(ran.results[0].rows, (Rows{{"2000"}}));
  }
}

}  // namespace
