// Rows named by object id through SQL against the server programs: a
// cluster whose relation lies on node 0's data disk and on the three disks
// of node 1, and a server of one disk. A select, update or delete by object
// id reaches the one row the id names, on the disk it names; an id naming a
// node or a disk that does not exist, or a disk that holds no part of the
// relation, is refused at once, changes no row and keeps no lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_reply.h"
#include "qv_text.h"
#include "row_form.h"
#include "server_cluster.h"
#include "server_process.h"
#include "tarvql_script.h"

namespace {

constexpr const char* kCatQuota = "60000";
// Replies wait this long: a statement that hangs fails the test instead.
constexpr int kReplyMs = 30000;

// An object id's six numbers.
struct Oid {
  unsigned node = 0, disk = 0, vol = 0, store = 0, page = 0, slot = 0;
  std::string text() const {
    return std::to_string(node) + "." + std::to_string(disk) + "." + std::to_string(vol) + "." +
           std::to_string(store) + "." + std::to_string(page) + "." + std::to_string(slot);
  }
};

bool parseOid(const std::string& s, Oid& o) {
  return std::sscanf(s.c_str(), "%u.%u.%u.%u.%u.%u", &o.node, &o.disk, &o.vol, &o.store, &o.page,
                     &o.slot) == 6;
}

// One row of the table: its object id and its two values.
struct Row {
  Oid oid;
  std::string a, b;
  bool operator==(const Row& o) const { return oid.text() == o.oid.text() && a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.oid.text() << " (" << r.a << ", " << r.b << ")";
}

// The rows of each query of the script (open db d1 first), in order; a
// query that prints no row gives an empty list. A script that fails, or a
// query that reports an error, fails the test.
std::vector<std::vector<std::vector<std::string>>> queryRows(const ServerProcess& s,
                                                             const std::vector<std::string>& sql) {
  std::string script = "open db d1;\n";
  for (const std::string& q : sql) script += q + ";\n";
  const ProgramRun r = RunTarvqlScript(s, script, kReplyMs / 1000);
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err << r.out;
  std::vector<std::vector<std::vector<std::string>>> out;
  for (const std::string& q : sql) {
    const std::string echo = "Evaluating the query: " + q + "\n";
    const size_t at = r.out.find(echo);
    const size_t next = at == std::string::npos ? at : r.out.find("Evaluating the query: ", at + 1);
    std::vector<std::vector<std::string>> rows;
    if (at == std::string::npos) {
      ADD_FAILURE() << "no answer to " << q << "\n" << r.out;
    } else {
      std::vector<RowFormResult> blocks;
      std::string error;
      const std::string part = r.out.substr(at, next == std::string::npos ? next : next - at);
      EXPECT_TRUE(ReadRowForm(part, blocks, error)) << error << part;
      for (const RowFormResult& b : blocks)
        for (const auto& cells : b.rows) {
          std::vector<std::string> row;
          for (const auto& c : cells) row.push_back(c ? *c : "NULL");
          rows.push_back(row);
        }
    }
    out.push_back(rows);
  }
  return out;
}

// Every row of sa, ordered by a.
std::vector<Row> tableRows(const ServerProcess& s) {
  std::vector<Row> rows;
  const auto got = queryRows(s, {"select \"__oid\", a, b from sa order by a"});
  for (const auto& cells : got.at(0)) {
    Row r;
    EXPECT_EQ(cells.size(), 3u);
    if (cells.size() != 3u || !parseOid(cells[0], r.oid)) {
      ADD_FAILURE() << "not a row of an object id and two values: " << cells.at(0);
      continue;
    }
    r.a = cells[1];
    r.b = cells[2];
    rows.push_back(r);
  }
  return rows;
}

// A logged-in client of the coordinator whose replies wait kReplyMs; sql
// gives a statement's error code (0 for success, 1 for no reply in time).
class Client {
 public:
  explicit Client(int port) : _c(port, nullptr, kReplyMs) {
    auto r = _c.login("_SYSTEM", ServerProcess::kPassword);
    ok = r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  }
  int sql(const std::string& statement, std::string* said = nullptr) {
    auto r = _c.sql(statement.c_str());
    if (r == nullptr) return 1;
    if (said != nullptr) *said = replyErrorText(r.get());
    return replyErrorCode(r.get());
  }
  bool ok = false;

 private:
  TestClient _c;
};

// Node 0: the catalog's disk 0 and data disk 1; node 1: data disks 0 to 2.
class ObjectIdCluster : public testing::Test {
 protected:
  static constexpr int kRows = 12;

  ObjectIdCluster() : c(options()) {}
  static ServerCluster::Options options() {
    ServerCluster::Options o;
    o.nodes = 2;
    o.disks = 3;
    o.catQuota = kCatQuota;
    o.opThreads = 16;
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(c.startAll()) << c.consoles();
    client = std::make_unique<Client>(c.coordinator.port());
    ASSERT_TRUE(client->ok);
    for (const char* s : {"create db d1", "open db d1", "create table sa (a int, b int)"})
      ASSERT_EQ(client->sql(s), 0) << s;
    for (int i = 1; i <= kRows; ++i) {
      const std::string insert =
          "insert into sa values (" + std::to_string(i) + ", " + std::to_string(10 * i) + ")";
      ASSERT_EQ(client->sql(insert), 0) << insert;
    }
    before = tableRows(c.coordinator);
    ASSERT_EQ(before.size(), static_cast<size_t>(kRows));
    for (const Row& r : before) byDisk[{r.oid.node, r.oid.disk}].push_back(r);
    // The inserts go to the table's four disks in turn.
    for (const auto& disk : std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {1, 0}, {1, 1}}) {
      ASSERT_FALSE(byDisk[disk].empty())
          << "no row on disk " << disk.second << " of node " << disk.first;
    }
  }
  void TearDown() override {
    client.reset();
    if (c.coordinator.running()) {
      EXPECT_TRUE(c.stop()) << c.consoles();
    }
  }

  ServerCluster c;
  std::unique_ptr<Client> client;
  std::vector<Row> before;
  std::map<std::pair<unsigned, unsigned>, std::vector<Row>> byDisk;
};

// The selection by object id of a relation spread over several disks and
// nodes reads the one row, wherever it lies; so do an update and a delete.
TEST_F(ObjectIdCluster, EachRowIsSelectedUpdatedAndDeletedByItsObjectId) {
  std::vector<std::string> selects;
  std::vector<Row> chosen;
  for (const auto& [disk, rows] : byDisk) {
    chosen.push_back(rows.front());
    selects.push_back("select a, b from sa where \"__oid\" = '" + rows.front().oid.text() + "'");
  }
  const auto got = queryRows(c.coordinator, selects);
  ASSERT_EQ(got.size(), chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(selects[i]);
    EXPECT_EQ(got[i], (std::vector<std::vector<std::string>>{{chosen[i].a, chosen[i].b}}));
  }

  // On node 1's disk 1 and 0: one row changed, another gone, the rest kept.
  const Row changed = byDisk[{1, 1}].front(), gone = byDisk[{1, 0}].front();
  std::string said;
  EXPECT_EQ(
      client->sql("update sa set b = -1 where \"__oid\" = '" + changed.oid.text() + "'", &said), 0)
      << said;
  EXPECT_EQ(client->sql("delete from sa where \"__oid\" = '" + gone.oid.text() + "'", &said), 0)
      << said;
  std::vector<Row> want;
  for (Row r : before) {
    if (r == gone) continue;
    if (r == changed) r.b = "-1";
    want.push_back(r);
  }
  EXPECT_EQ(tableRows(c.coordinator), want);
}

// Object ids of a row's place on disk 0 of node 1 named on another node or
// disk, and the codes a select and a change are refused with. A disk that
// holds no part of the relation is refused by the coordinator (-1021); one
// that holds a part, by its data server (-1057, the record not found there).
struct Refusal {
  const char* what;
  unsigned node, disk;
  int select, change;
};
const Refusal kRefusals[] = {
    {"a disk past node 1's three", 1, 7, -1083, -1083},
    {"the disk after node 1's last", 1, 3, -1083, -1083},
    {"a disk past any node's", 1, 40, -1083, -1083},
    {"a disk node 0 lacks", 0, 2, -1083, -1083},
    {"a node past the cluster's two", 2, 0, -1079, -1079},
    {"a node past any cluster's", 70, 0, -1079, -1079},
    {"node 0's catalog disk, without a part of the table", 0, 0, -1021, -1021},
    {"another disk of node 1, whose volume is not the id's", 1, 1, -1057, -1057},
};

std::string whereOid(Oid id, const Refusal& r) {
  id.node = r.node;
  id.disk = r.disk;
  return " where \"__oid\" = '" + id.text() + "'";
}

// An update or a delete by an object id whose node or disk does not exist,
// or whose disk holds no part of the relation, is refused; no row changes,
// on the disk named or any other.
TEST_F(ObjectIdCluster, AnUpdateOrDeleteOfNoDiskOfTheRelationIsRefusedAndChangesNoRow) {
  const Oid row = byDisk[{1, 0}].front().oid;
  for (const Refusal& r : kRefusals) {
    for (const std::string& statement :
         {"delete from sa" + whereOid(row, r), "update sa set b = -1" + whereOid(row, r)}) {
      SCOPED_TRACE(std::string(r.what) + ": " + statement);
      std::string said;
      EXPECT_EQ(client->sql(statement, &said), r.change) << said;
    }
  }
  EXPECT_EQ(tableRows(c.coordinator), before);
}

// A select by such an object id answers with its refusal at once and keeps
// no lock: the statistics, an update and a delete of the table run after
// it, and the cluster stops in order.
TEST_F(ObjectIdCluster, ASelectOfNoDiskOfTheRelationIsRefusedAndLeavesTheTableFree) {
  const Oid row = byDisk[{1, 0}].front().oid;
  for (const Refusal& r : kRefusals) {
    const std::string statement = "select a from sa" + whereOid(row, r);
    SCOPED_TRACE(std::string(r.what) + ": " + statement);
    std::string said;
    const int code = client->sql(statement, &said);
    ASSERT_NE(code, 1) << "no answer within " << kReplyMs << " ms";
    EXPECT_EQ(code, r.select) << said;
  }
  std::string said;
  EXPECT_EQ(client->sql("runstats sa", &said), 0) << said;
  EXPECT_EQ(client->sql("update sa set b = -1 where a = 1", &said), 0) << said;
  EXPECT_EQ(client->sql("delete from sa where a = 2", &said), 0) << said;
  std::vector<Row> want;
  for (Row r : before) {
    if (r.a == "2") continue;
    if (r.a == "1") r.b = "-1";
    want.push_back(r);
  }
  EXPECT_EQ(tableRows(c.coordinator), want);
}

// The case on a server of one disk: a selection by an object id of
// a disk the node lacks answers with its refusal and keeps no lock, so the
// statistics, an update and a delete of the table run, and the server stops
// in order.
TEST(ObjectIdOneDisk, ASelectOfADiskTheNodeLacksIsRefusedAndLeavesTheTableFree) {
  ServerProcess s;
  s.start(s.standardArgs(true, kCatQuota));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  {
    Client client(s.port());
    ASSERT_TRUE(client.ok);
    for (const char* q : {"create db d1", "open db d1", "create table sa (a int, b int)",
                          "insert into sa values (1, 10)", "insert into sa values (2, 20)"})
      ASSERT_EQ(client.sql(q), 0) << q;
    const std::vector<Row> rows = tableRows(s);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].oid.disk, 0u);
    Oid other = rows[0].oid;
    other.disk = 1;
    std::string said;
    const int code = client.sql("select a from sa where \"__oid\" = '" + other.text() + "'", &said);
    ASSERT_NE(code, 1) << "no answer within " << kReplyMs << " ms";
    EXPECT_EQ(code, -1083) << said;
    EXPECT_EQ(client.sql("runstats sa", &said), 0) << said;
    EXPECT_EQ(client.sql("update sa set b = 11 where a = 1", &said), 0) << said;
    EXPECT_EQ(client.sql("delete from sa where a = 2", &said), 0) << said;
    const std::vector<Row> after = tableRows(s);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].a, "1");
    EXPECT_EQ(after[0].b, "11");
  }
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
}

}  // namespace
