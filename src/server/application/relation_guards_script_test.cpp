// The guards of the statements that lay a relation out or remove it, and
// what a layout changed at run time does to plans, through tarvql against
// the server program: PARTITION TABLE and PUT TABLE take an empty relation
// only; the catalog's own relations are neither dropped, partitioned, moved
// nor changed by a user's rows; sorts follow where their input was placed
// once a device is added, also after a restart; a table is made from a
// sorted query.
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

// A statement, the code tarvql reports for it, the rows it prints (none
// checked when empty) and a text its output holds (when not null).
struct Step {
  std::string sql;
  int code = 0;
  Rows rows = {};
  const char* text = nullptr;
};

class RelationGuards : public testing::Test {
 protected:
  void SetUp() override {
    startServer(true);
    std::filesystem::create_directories(s.file("files"));
  }
  void TearDown() override {
    if (s.running()) {
      s.signal(SIGTERM);
      EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
    }
  }
  void startServer(bool format) {
    s.start(s.standardArgs(format, kCatQuota));
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  }
  void restartServer() {
    s.signal(SIGTERM);
    ASSERT_EQ(s.wait(), 0) << s.out() << s.err();
    startServer(false);
  }
  // A load file beneath the data root.
  void file(const std::string& name, const std::string& text) {
    std::ofstream(s.file(("files/" + name).c_str())) << text;
  }
  // Runs the steps in one session; each reports its code, prints its rows
  // and its text is among the errors reported.
  void run(const std::vector<Step>& steps) {
    std::string script;
    for (const Step& st : steps) script += st.sql + ";\n";
    const ProgramRun r = RunTarvqlScript(s, script, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mark = "Evaluating the query: ";
    size_t at = r.out.find(mark);
    for (const Step& st : steps) {
      SCOPED_TRACE(st.sql);
      ASSERT_NE(at, std::string::npos) << r.out;
      const size_t next = r.out.find(mark, at + mark.size());
      const std::string part = r.out.substr(at, next == std::string::npos ? next : next - at);
      at = next;
      ASSERT_EQ(part.rfind(mark + st.sql + "\n", 0), 0u) << part;
      EXPECT_NE(part.find("RETURN CODE " + std::to_string(st.code) + "\n"), std::string::npos)
          << part;
      // The server's texts of a failure reach tarvql's standard error.
      if (st.text != nullptr) {
        EXPECT_NE(r.err.find(st.text), std::string::npos) << r.err;
      }
      if (st.rows.empty()) continue;
      std::vector<RowFormResult> blocks;
      std::string error;
      ASSERT_TRUE(ReadRowForm(part, blocks, error)) << error << part;
      ASSERT_EQ(blocks.size(), 1u) << part;
      EXPECT_EQ(blocks[0].rows, st.rows);
    }
  }

  ServerProcess s;
};

// n rows (i, i % 7) of (a INT, b INT) in the load-file layout.
std::string rows(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + "\n" + std::to_string(i % 7) + "\n\n";
  return text;
}

const char* const kDevices =
    "create physical device 5 as pd1 from 'd1.dev' on node 0 size 4000 type disk";
const char* const kVirtual = "create virtual device vd using devices (pd1) strategy roundrobin";

// A relation whose stores hold tuples keeps its partitioning and its place:
// a second load then adds to the rows where they lie. Emptied, it takes
// both again.
TEST_F(RelationGuards, PartitionAndPutTakeOnlyARelationWhoseStoresAreEmpty) {
  file("k.load", rows(1000));
  run({
      {"create db d1"},
      {"open db d1"},
      {kDevices},
      {kVirtual},
      {"create table k (a int, b int)"},
      {"load table k from 'k.load'"},
      {"partition table k on a", -1030, {}, "relation K holds tuples"},
      {"put table k on device vd", -1071, {}, "holds tuples and stays where it lies"},
      {"load table k from 'k.load'"},
      {"select count(distinct a) from k", 0, {{"1000"}}},
      {"select count(*) from k", 0, {{"2000"}}},
      {"delete from k where a >= 0"},
      {"select count(*) from k", 0, {{"0"}}},
      {"partition table k on b"},
      {"put table k on device vd"},
      {"load table k from 'k.load'"},
      {"select count(distinct a) from k", 0, {{"1000"}}},
      {"select count(*) from k", 0, {{"1000"}}},
  });
}

// The catalog's relations change only through the catalog: a drop would
// leave their rows and take their stores, after which the relation and
// every ORDER BY (which records its sort order there) failed.
TEST_F(RelationGuards, TheCatalogsRelationsAreNotDroppedMovedOrChangedByStatements) {
  run({
      {"create db d1"},
      {"open db d1"},
      {kDevices},
      {kVirtual},
      {"create table t (a int, b int)"},
      {"insert into t values (2, 1)"},
      {"insert into t values (1, 2)"},
  });
  const struct {
    const char* sql;
    int code;
    const char* text;
  } refused[] = {
      {"drop table sys_ordering", -1071, "drops the catalog relation SYS_ORDERING"},
      {"drop table sys_relations", -1071, "drops the catalog relation SYS_RELATIONS"},
      {"partition table sys_ordering on relid", -1071,
       "partitions the catalog relation SYS_ORDERING"},
      {"put table sys_ordering on device vd", -1071, "moves the catalog relation SYS_ORDERING"},
      {"delete from sys_ordering where relid > 0", -1048,
       "No DELETE from the catalog relation 'SYS_ORDERING'"},
      {"update sys_relations set numtuples = 7 where name = 'T'", -1048,
       "No UPDATE of the catalog relation 'SYS_RELATIONS'"},
      {"insert into sys_users values ('EVE')", -1048,
       "No INSERT into the catalog relation 'SYS_USERS'"},
      {"insert into sys_users select name from sys_relations where name = 'T'", -1048,
       "No INSERT into the catalog relation 'SYS_USERS'"},
      {"load table sys_users from 'u.load'", -1048,
       "No LOAD into the catalog relation 'SYS_USERS'"},
  };
  std::vector<Step> steps = {{"open db d1"}};
  for (const auto& c : refused) steps.push_back({c.sql, c.code, {}, c.text});
  // Everything is as it was.
  steps.push_back({"select numtuples from sys_relations where name = 'T'", 0, {{"2"}}});
  steps.push_back({"select count(*) from sys_users", 0, {{"1"}}});
  steps.push_back({"select a from t order by a", 0, {{"1"}, {"2"}}});
  steps.push_back({"select count(*) from sys_ordering where relid < 0", 0, {{"0"}}});
  run(steps);
}

// The output of a sort is laid where the sort ran, on the disks its placed
// input lies on: relations made before a device was added lie on the first
// disk alone, while the catalog's spread at plan-reading time covers every
// disk; the sort's output once looked for its parts on the new disk too.
TEST_F(RelationGuards, ASortsOutputLiesWhereItsInputWasPlacedAfterADeviceIsAdded) {
  const std::vector<Step> queries = {
      {"select z, count(*) from q group by z order by z", 0, {{"1", "2"}, {"2", "1"}}},
      {"select z, y from q order by y desc, z", 0, {{"1", "3"}, {"1", "2"}, {"2", "2"}}},
      {"select z, count(*) from r group by z order by z", 0, {{"1", "2"}, {"2", "1"}}},
      {"select y, z from r order by y, z", 0, {{"2", "1"}, {"2", "2"}, {"3", "1"}}},
  };
  std::vector<Step> steps = {
      {"create db d1"},
      {"open db d1"},
      {"create table q (z int, y int)"},
      {"insert into q values (1, 2)"},
      {"insert into q values (2, 2)"},
      {"insert into q values (1, 3)"},
      {kDevices},
      // r is spread over both disks.
      {"create table r (z int, y int)"},
      {"insert into r select z, y from q"},
  };
  steps.insert(steps.end(), queries.begin(), queries.end());
  run(steps);
  ASSERT_NO_FATAL_FAILURE(restartServer());
  steps = {{"open db d1"}};
  steps.insert(steps.end(), queries.begin(), queries.end());
  run(steps);
}

// A table made from a sorted query holds the rows itself, in the sort's
// order on each disk, and counts them; the sorted tuples' temporary
// relation goes with the plan. The target list may rename and reorder the
// columns the rows are sorted on. S2 lies on one disk, and reads back in
// its order; S3 and S4, made once a second disk is there, are spread over
// both.
TEST_F(RelationGuards, ATableMadeFromASortedQueryHoldsItsRows) {
  const std::vector<Step> reads = {
      {"select * from s2", 0, {{"2", "1"}, {"3", "2"}, {"1", "3"}}},
      {"select numtuples from sys_relations where name = 'S2'", 0, {{"3"}}},
      {"select c, d from s3 order by d desc", 0, {{"2", "3"}, {"1", "2"}, {"3", "1"}}},
      {"select z, y from s4 order by y", 0, {{"2", "1"}, {"3", "2"}, {"1", "3"}}},
      {"select numtuples from sys_relations where name = 'S4'", 0, {{"3"}}},
      // T, R and the three tables; no sorted tuples' relation is left.
      {"select count(*) from sys_relations where numtuples = 3", 0, {{"5"}}},
  };
  std::vector<Step> steps = {
      {"create db d1"},
      {"open db d1"},
      {"create table t (a int, b int)"},
      {"insert into t values (1, 3)"},
      {"insert into t values (2, 1)"},
      {"insert into t values (3, 2)"},
      {"create table s2 (a, b) as select a, b from t order by b"},
      {kDevices},
      {"create table r (z int, y int)"},
      {"insert into r select a, b from t"},
      {"create table s3 (c, d) as select b, a from t order by a desc"},
      {"create table s4 (z, y) as select z, y from r order by y"},
  };
  steps.insert(steps.end(), reads.begin(), reads.end());
  run(steps);
  ASSERT_NO_FATAL_FAILURE(restartServer());
  steps = {{"open db d1"}};
  steps.insert(steps.end(), reads.begin(), reads.end());
  steps.push_back({"drop table s2"});
  steps.push_back({"select count(*) from sys_relations where numtuples = 3", 0, {{"4"}}});
  run(steps);
}

}  // namespace
