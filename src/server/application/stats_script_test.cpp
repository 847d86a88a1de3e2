// The statistics the catalog keeps, through SQL from tarvql against the
// server program: a relation's tuple and page counts after LOAD, INSERT,
// DELETE and UPDATE, the database's universe after a load, an index's key
// statistics after CREATE INDEX, and what RUNSTATS stores, all read back as
// catalog rows; the distinct-count and histogram values printed by tarvql.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
  void SetUp() override {
    s.start(s.standardArgs(true, kCatQuota));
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

std::string countsOf(const char* relation) {
  return std::string("select numtuples, numpages from sys_relations where name = '") + relation +
         "'";
}

// After each change the relation's row holds its tuples, and its pages
// grow and shrink by 1.2 times the bytes the change wrote or removed
// (24 per row here). A load counts its rows once, though its store reports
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
      {countsOf("T"), {{"6", "1.000000"}}},
      {"select countapprox(x) from t", {{"Count Approx (5) exact"}}},
      {"select histogram(x) from t", {{"A Histogram"}}},
      {"select countapprox(x), histogram(x) from t where x > 100", {{std::nullopt, std::nullopt}}},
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

}  // namespace
