// SQL over a cluster of three data servers as processes (the coordinator
// with node 0's and two "server -l"), a relation spread over all three:
// tables made, loaded from every node's own files and inserted into, and
// the joins and aggregates of tarvql's queries answered as their rows say;
// ORDER BY results of several fetch batches over two and three data
// servers, in the order of every key; a data server killed during a join
// or inside a statement's two-phase commit, and started again; and the
// whole cluster stopped by "shutdown" and started again at once, twice.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_error.h"
#include "process_cluster.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "row_form.h"
#include "server_cluster.h"
#include "split_hash.h"
#include "tarv_connect.h"
#include "tarvql_script.h"
#include "w_endian.h"

namespace {
namespace cluster_sql_tests {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

constexpr int kNodes = 3;
constexpr int kRowsPerNode = 200;

struct Query {
  std::string sql;
  Rows rows;  // in the order printed (the query orders them)
};

// A cluster of nodes data servers, started for each test, and the check of
// a script's printed rows.
class ClusterFixture : public testing::Test {
 protected:
  explicit ClusterFixture(int nodes, int dataKb = 8192,
                          std::vector<std::string> coordinatorArgs = {})
      : c(options(nodes, dataKb, std::move(coordinatorArgs))) {}
  static ServerCluster::Options options(int nodes, int dataKb,
                                        std::vector<std::string> coordinatorArgs) {
    ServerCluster::Options o;
    o.nodes = nodes;
    o.dataKb = dataKb;
    o.catQuota = "60000";
    o.opThreads = 16;
    o.coordinatorArgs = std::move(coordinatorArgs);
    return o;
  }
  void SetUp() override { ASSERT_TRUE(c.startAll()) << c.consoles(); }
  void TearDown() override {
    if (c.coordinator.running()) {
      EXPECT_TRUE(c.stop()) << c.consoles();
    }
  }

  // Node k's share of a relation in its data root; ids from first up.
  void writeShare(int k, const char* file, int first, int count) {
    std::ofstream out(c.dataRoot(k) + "/" + file);
    for (int id = first; id < first + count; ++id)
      out << id << "\n" << id % 7 << "\n" << id % 5 << "\n" << id % 11 << ".5\n\n";
  }

  // The script's output; each query must print the rows given.
  std::string expectRows(const std::string& setup, const std::vector<Query>& queries) {
    std::string script = setup;
    for (const Query& q : queries) script += q.sql + ";\n";
    const ProgramRun r = RunTarvqlScript(c.coordinator, script, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error in query"), std::string::npos) << r.err << r.out;
    std::vector<RowFormResult> blocks;
    std::string error;
    EXPECT_TRUE(ReadRowForm(r.out, blocks, error)) << error << r.out;
    size_t b = 0;
    for (const Query& q : queries) {
      SCOPED_TRACE(q.sql);
      if (b >= blocks.size()) {
        ADD_FAILURE() << "no rows printed\n" << r.out << c.consoles();
        break;
      }
      if (blocks[b].rows != q.rows) {
        // The first row that differs, and a few from there on each side:
        // results of thousands of rows are compared too.
        size_t i = 0;
        while (i < blocks[b].rows.size() && i < q.rows.size() && blocks[b].rows[i] == q.rows[i])
          ++i;
        ADD_FAILURE() << blocks[b].rows.size() << " rows for " << q.rows.size()
                      << ", first difference at row " << i << ": got "
                      << rowsFrom(blocks[b].rows, i) << "want " << rowsFrom(q.rows, i) << "\n"
                      << (r.out.size() < 20000 ? r.out : "") << c.consoles();
      }
      ++b;
    }
    return r.out;
  }

  // Up to three rows from row at on, as text.
  static std::string rowsFrom(const Rows& rows, size_t at) {
    std::string t;
    for (size_t j = at; j < rows.size() && j < at + 3; ++j) {
      for (const auto& cell : rows[j]) t += (cell ? *cell : "NULL") + " ";
      t += "; ";
    }
    return t;
  }

  ServerCluster c;
};

class ClusterSql : public ClusterFixture {
 protected:
  ClusterSql() : ClusterFixture(kNodes) {}

  // Node k's share of f: rows id = k * kRowsPerNode + i, in the load-file
  // layout, in its own data root.
  void writeShares() {
    for (int k = 0; k < kNodes; ++k) writeShare(k, "f.load", k * kRowsPerNode, kRowsPerNode);
  }
};

std::string text(int64_t v) { return std::to_string(v); }
std::string real(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// Rows loaded on every node from its own files and inserted through the
// coordinator: counts, grouped sums, a join with a small table and an
// ordered read come back whole, as one server would give them.
TEST_F(ClusterSql, LoadedAndInsertedRowsAnswerJoinsAndAggregates) {
  writeShares();
  std::string setup =
      "create db d1;\n"
      "open db d1;\n"
      "create table f (id bigint, k int, dk int, v real);\n"
      "create table d (dk int, cat int);\n"
      "load table f from 'f.load', 'f.load', 'f.load';\n";
  for (int dk = 0; dk < 5; ++dk)
    setup += "insert into d values (" + text(dk) + ", " + text(dk % 2) + ");\n";
  // The expected answers, from the same rows.
  const int total = kNodes * kRowsPerNode;
  std::map<int, std::pair<int64_t, double>> byK, byCat;
  for (int id = 0; id < total; ++id) {
    const double v = id % 11 + 0.5;
    auto& k = byK[id % 7];
    ++k.first;
    k.second += v;
    auto& cat = byCat[(id % 5) % 2];
    ++cat.first;
    cat.second += v;
  }
  Rows kRows, catRows;
  for (const auto& [k, cs] : byK) kRows.push_back({text(k), text(cs.first), real(cs.second)});
  for (const auto& [cat, cs] : byCat)
    catRows.push_back({text(cat), text(cs.first), real(cs.second)});
  expectRows(setup, {
                        {"select count(*) from f", {{text(total)}}},
                        {"select count(*), min(id), max(id) from f where id >= 200 and id < 400",
                         {{"200", "200", "399"}}},
                        {"select k, count(*), sum(v) from f group by k order by k", kRows},
                        {"select d.cat, count(*), sum(f.v) from f, d where f.dk = d.dk "
                         "group by d.cat order by cat",
                         catRows},
                        // Grouped on the join attribute, which the join's
                        // output is split on already.
                        {"select d.dk, count(*) from f, d where f.dk = d.dk "
                         "group by d.dk order by dk",
                         {{"0", "120"}, {"1", "120"}, {"2", "120"}, {"3", "120"}, {"4", "120"}}},
                        {"select id, v from f where id < 3 or id > 597 order by v, id",
                         {{"0", real(0.5)},
                          {"1", real(1.5)},
                          {"2", real(2.5)},
                          {"598", real(598 % 11 + 0.5)},
                          {"599", real(599 % 11 + 0.5)}}},
                        {"select count(*) from d", {{"5"}}},
                    });
}

// Long on every node: each row of f against each.
constexpr const char* kLongQuery = "select count(*) from f x, f y where x.v < y.v";

constexpr const char* kLoaded =
    "create db d1;\n"
    "open db d1;\n"
    "create table f (id bigint, k int, dk int, v real);\n"
    "create table d (dk int, cat int);\n"
    "load table f from 'f.load', 'f.load', 'f.load';\n";

// A load whose share on node 2 cannot be read fails after nodes 0 and 1
// wrote theirs: the statement's abort reaches every node of its
// transaction, and no node keeps a row of it. The committed load before it
// stays on every node, also after the whole cluster starts again.
TEST_F(ClusterSql, AStatementThatFailsOnOneNodeChangesNoNode) {
  writeShares();
  const int total = kNodes * kRowsPerNode;
  const int64_t sum = int64_t{total} * (total - 1) / 2;
  const Rows committed = {{text(total), text(sum)}};
  expectRows(kLoaded, {{"select count(*), sum(id) from f", committed}});

  writeShare(0, "g.load", 1000, 50);
  writeShare(1, "g.load", 2000, 50);
  const ProgramRun failed = RunTarvqlScript(
      c.coordinator, "open db d1;\nload table f from 'g.load', 'g.load', 'g.load';\n");
  const size_t load = failed.out.find("Evaluating the query: load table f");
  ASSERT_NE(load, std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("RETURN CODE 0\n", load), std::string::npos) << failed.out;
  EXPECT_NE((failed.out + failed.err).find("g.load"), std::string::npos)
      << failed.out << failed.err;
  expectRows("open db d1;\n", {{"select count(*), sum(id) from f", committed}});

  ASSERT_TRUE(c.stop()) << c.consoles();
  ASSERT_TRUE(c.restartAll()) << c.consoles();
  expectRows("open db d1;\n", {{"select count(*), sum(id) from f", committed},
                               {"select count(*) from f where id >= 400", {{"200"}}}});
}

// Stopped by the "shutdown" command and started again at once by the same
// command lines (the same messaging ports and name service, while the
// stopped processes' connections still linger on those ports), twice in a
// row, the cluster comes up whole: every data server rejoins, and every
// row of tables spread over all of them is there, loaded, inserted and
// hashed, by counts, sums and a join across the servers. With a disk
// added to each node before the tables are made, each node mounts it
// again and the tables lie on six disks.
class ClusterRestart : public ClusterFixture, public testing::WithParamInterface<bool> {
 protected:
  ClusterRestart() : ClusterFixture(kNodes) {}
};

TEST_P(ClusterRestart, AShutDownClusterStartedAgainAtOnceHoldsEveryRowTwice) {
  constexpr int kShare = 3000;
  constexpr int kRows = kNodes * kShare;
  for (int k = 0; k < kNodes; ++k) writeShare(k, "f.load", k * kShare, kShare);
  // A device is made with a database open, any.
  std::string setup = GetParam() ? "create db disks;\nopen db disks;\n" +
                                       c.addDeviceStatements(8192) + "close db disks;\n"
                                 : std::string();
  setup += std::string(kLoaded) +
           "create table g (id bigint, v real);\n"
           "partition table g on id;\n"
           "insert into g select id, v from f;\n";
  for (int dk = 0; dk < 5; ++dk)
    setup += "insert into d values (" + text(dk) + ", " + text(dk % 2) + ");\n";
  int64_t ks = 0, dks = 0;
  double v = 0;
  for (int id = 0; id < kRows; ++id) {
    ks += id % 7;
    dks += id % 5;
    v += id % 11 + 0.5;
  }
  const std::string disks = text(kNodes * (GetParam() ? 2 : 1));
  const std::vector<Query> whole = {
      {"select count(*), sum(id), sum(k), sum(dk), sum(v), min(id), max(id) from f",
       {{text(kRows), text(int64_t{kRows} * (kRows - 1) / 2), text(ks), text(dks), real(v), "0",
         text(kRows - 1)}}},
      {"select count(*), sum(id), sum(v) from g",
       {{text(kRows), text(int64_t{kRows} * (kRows - 1) / 2), real(v)}}},
      {"select count(*), sum(cat) from d", {{"5", "2"}}},
      {"select count(*), sum(g.v) from f, g where f.id = g.id", {{text(kRows), real(v)}}},
      {"select r.name, p.numfrags from sys_relations r, sys_partitions p "
       "where r.relid = p.storeid and (r.name = 'F' or r.name = 'G') order by name",
       {{"F", disks}, {"G", disks}}},
  };
  expectRows(setup, whole);
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE("start " + text(start));
    const ProgramRun down = RunTarvqlScript(c.coordinator, "shutdown;\n", 120);
    EXPECT_EQ(down.status, 0) << down.out << down.err;
    ASSERT_TRUE(c.awaitStop()) << c.consoles();
    ASSERT_TRUE(c.startAll(false)) << c.consoles();
    expectRows("open db d1;\n", whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, ClusterRestart, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("ADiskAddedToEachNode")
                                          : std::string("OneDiskEach");
                         });

// A data server killed while a long query runs on every node: the client
// gets an error reply, not a hang; the coordinator stays up and answers a
// later statement, and its stop still ends.
TEST_F(ClusterSql, ADataServerKilledMidQueryGivesAnErrorWhileTheCoordinatorStaysUp) {
  constexpr int kShare = 4500;
  for (int k = 0; k < kNodes; ++k) writeShare(k, "f.load", k * kShare, kShare);
  expectRows(kLoaded, {{"select count(*) from f", {{text(kNodes * kShare)}}}});

  TestClient client(c.coordinator.port(), nullptr, 120000);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(replyErrorCode(client.login("_SYSTEM", ServerProcess::kPassword).get()), 0);
  ASSERT_EQ(replyErrorCode(client.sql("open db d1").get()), 0);
  QV_QueryExecData_t query(const_cast<char*>(kLongQuery),
                           static_cast<uint32_t>(std::strlen(kLongQuery) + 1), 1);
  ASSERT_EQ(client.send(query), 1);
  // The query runs some seconds here; it must still run at the kill.
  pollfd pending{client.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, 1000), 0) << "the query ended before the kill";
  c.server(2).signal(SIGKILL);
  EXPECT_NE(c.server(2).wait(), 0);
  std::unique_ptr<QV_Data_t> reply = client.receive();
  ASSERT_NE(reply, nullptr) << "no reply\n" << c.consoles();
  EXPECT_NE(replyErrorCode(reply.get()), 0) << c.consoles();
  EXPECT_NE(replyErrorText(reply.get()).find("Local server died"), std::string::npos)
      << replyErrorText(reply.get());
  EXPECT_TRUE(c.coordinator.running());

  // A later statement over the relations node 2 held: a clear error, not
  // silence, and the session goes on.
  std::unique_ptr<QV_Data_t> later = client.sql("select count(*) from d");
  ASSERT_NE(later, nullptr) << c.consoles();
  if (replyErrorCode(later.get()) != 0) {
    EXPECT_NE(replyErrorText(later.get()), "|");
  }
  EXPECT_EQ(replyErrorCode(client.sql("select count(*) from sys_users").get()), 0) << c.consoles();
  client.drop();

  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.consoles();
  EXPECT_EQ(c.server(1).wait(), 0) << c.consoles();
}

// "Tuples affected" of a SELECT * of a table with a large column (an
// array), of a view of it and of a derived table over it is the number of
// rows printed, with the rows spread over three data servers: the view's
// and the derived table's said 0.
TEST_F(ClusterSql, ASelectOfALargeColumnReportsTheRowsItPrinted) {
  std::string script =
      "create db d1;\nopen db d1;\ncreate table p (id int, a onedarrayint4);\n"
      "create view pv (x, y) as select id, a from p where id > 2;\n";
  for (int id = 1; id <= 9; ++id)
    script += "insert into p values (" + text(id) + ", '2;<" + text(id) + ", 7>');\n";
  const std::vector<std::string> queries = {
      "select * from p",
      "select * from pv",
      "select * from (select id, a from p where id < 6) as q (x, y)",
  };
  for (const std::string& q : queries) script += q + ";\n";
  const ProgramRun r = RunTarvqlScript(c.coordinator, script, 120);
  ASSERT_EQ(r.err.find("Error in query"), std::string::npos) << r.err << r.out;
  const std::vector<size_t> printed = {9, 7, 5};
  for (size_t k = 0; k < queries.size(); ++k) {
    SCOPED_TRACE(queries[k]);
    const std::string echo = "Evaluating the query: " + queries[k] + "\n";
    const size_t at = r.out.find(echo);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t next = r.out.find("Evaluating the query: ", at + echo.size());
    const std::string part = r.out.substr(at, next == std::string::npos ? next : next - at);
    std::vector<RowFormResult> blocks;
    std::string error;
    ASSERT_TRUE(ReadRowForm(part, blocks, error)) << error << part;
    size_t rows = 0;
    for (const RowFormResult& b : blocks) rows += b.rows.size();
    EXPECT_EQ(rows, printed[k]) << part;
    EXPECT_NE(part.find("\nTuples affected: " + text(static_cast<int64_t>(rows)) + "\n"),
              std::string::npos)
        << part;
  }
}

// The pairs x of f, y of g with x.v < y.v, both of ids 0 .. rows - 1 in
// writeShare's layout.
int64_t pairsBelow(int rows) {
  int64_t of[11] = {};
  for (int id = 0; id < rows; ++id) ++of[id % 11];
  int64_t n = 0;
  for (int a = 0; a < 11; ++a)
    for (int b = a + 1; b < 11; ++b) n += of[a] * of[b];
  return n;
}

// A data server killed while a join of two relations spread over every
// node runs: the client gets an error within a minute, never a count; the
// coordinator answers on; and with the killed server started again by its
// own command line, the same join and one that ships rows between the data
// servers give every row's answer again.
TEST_F(ClusterSql, ADataServerKilledMidJoinGivesAnErrorAndItsRestartGivesTheWholeAnswer) {
  constexpr int kShare = 4500;
  constexpr int kRows = kNodes * kShare;
  for (int k = 0; k < kNodes; ++k) {
    writeShare(k, "f.load", k * kShare, kShare);
    writeShare(k, "g.load", k * kShare, kShare);
  }
  expectRows(
      std::string(kLoaded) + "create table g (id bigint, k int, dk int, v real);\n" +
          "load table g from 'g.load', 'g.load', 'g.load';\n",
      {{"select count(*) from f", {{text(kRows)}}}, {"select count(*) from g", {{text(kRows)}}}});
  const char* join = "select count(*) from f, g where f.v < g.v";

  TestClient client(c.coordinator.port(), nullptr, 120000);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(replyErrorCode(client.login("_SYSTEM", ServerProcess::kPassword).get()), 0);
  ASSERT_EQ(replyErrorCode(client.sql("open db d1").get()), 0);
  QV_QueryExecData_t query(const_cast<char*>(join), static_cast<uint32_t>(std::strlen(join) + 1),
                           1);
  ASSERT_EQ(client.send(query), 1);
  pollfd pending{client.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, 1000), 0) << "the join ended before the kill";
  const auto killed = std::chrono::steady_clock::now();
  c.server(2).signal(SIGKILL);
  EXPECT_NE(c.server(2).wait(), 0);
  std::unique_ptr<QV_Data_t> reply = client.receive();
  const auto waited = std::chrono::steady_clock::now() - killed;
  ASSERT_NE(reply, nullptr) << "no reply\n" << c.consoles();
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_EQ(reply->GetPktType(), QV_ErrorMsg_t::kPktType)
      << "a reply other than an error for a join that lost a node\n"
      << c.consoles();
  EXPECT_NE(replyErrorCode(reply.get()), 0);
  EXPECT_NE(replyErrorText(reply.get()).find("Local server died"), std::string::npos)
      << replyErrorText(reply.get());
  // The coordinator answers on the surviving servers.
  EXPECT_EQ(replyErrorCode(client.sql("select count(*) from sys_users").get()), 0) << c.consoles();
  client.drop();

  c.ports[2] = operators_testing::ProcessCluster::freePorts(1)[0];
  c.startDataServer(2, false);
  ASSERT_TRUE(c.server(2).waitForOutput(ServerCluster::ready(2))) << c.consoles();
  ASSERT_TRUE(
      c.coordinator.waitForOutput("(QC) every data server knows data server 2's new endpoint"))
      << c.consoles();
  const int64_t ids = int64_t{kRows} * (kRows - 1) / 2;
  expectRows("open db d1;\n", {{join, {{text(pairsBelow(kRows))}}},
                               {"select count(*), sum(f.id) from f, g where f.id = g.id",
                                {{text(kRows), text(ids)}}}});
  EXPECT_TRUE(c.stop()) << c.consoles();
}

// A data server killed while a client reads a join's result through the
// client library over several fetch batches: the read ends either with
// every row or with an error, never with the end of a shorter result; with
// the server started again the join is whole.
TEST_F(ClusterSql, ADataServerKilledBetweenFetchBatchesNeverEndsAShortResult) {
  constexpr int kShare = 20000;
  constexpr int kRows = kNodes * kShare;
  for (int k = 0; k < kNodes; ++k) {
    writeShare(k, "f.load", k * kShare, kShare);
    writeShare(k, "g.load", k * kShare, kShare);
  }
  expectRows(std::string(kLoaded) + "create table g (id bigint, k int, dk int, v real);\n" +
                 "load table g from 'g.load', 'g.load', 'g.load';\n",
             {{"select count(*) from f, g where f.id = g.id", {{text(kRows)}}}});

  ClientAdtInfo::initTypes();  // the client's values of every type, as tarvql has them
  TarvErrorStatus status{TarvErrorStatus::kExtended};
  status.UseAsDefault(true);
  TarvConnect conn("127.0.0.1", c.coordinator.port());
  TarvCursor cursor{conn, TarvErrorStatus::kExtended};
  ASSERT_EQ(conn.authenticate("_SYSTEM", ServerProcess::kPassword), 0);
  ASSERT_EQ(cursor.declare("open db d1", false), 0);
  ASSERT_EQ(cursor.exec(), 0);
  ASSERT_EQ(cursor.declare("select f.id, g.v from f, g where f.id = g.id", false), 0);
  ASSERT_EQ(cursor.open(), 0) << cursor.ErrorStatus().GetExtendedErrorString();
  ASSERT_EQ(cursor.fetch(), 0);
  int batch = 0;
  ASSERT_EQ(cursor.numTuples(batch), 0);
  ASSERT_LT(batch, kRows) << "the whole result came in one batch";
  c.server(2).signal(SIGKILL);
  EXPECT_NE(c.server(2).wait(), 0);
  // The rest of the read within 60 s, at the coordinator's default commit
  // time-out (120 s): a transaction over the dead node 2 aborts at once. A
  // fetch never answered fails the test, and the coordinator is killed so
  // that the client's wait ends.
  std::atomic<int> read = 1;
  int rc = 0;
  std::promise<void> over;
  std::future<void> done = over.get_future();
  std::thread reader([&] {
    while ((rc = cursor.fetch()) == 0) ++read;
    over.set_value();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to a fetch within 60 s after " << read << " rows\n"
                  << c.consoles();
    c.coordinator.signal(SIGKILL);
    reader.join();
    (void)c.coordinator.wait();
    return;
  }
  reader.join();
  if (rc == clNO_MORE_TUPLES) {
    EXPECT_EQ(read, kRows) << "the end of a result without node 2's rows\n" << c.consoles();
  }
  (void)cursor.close();
  ASSERT_TRUE(c.coordinator.running());

  c.ports[2] = operators_testing::ProcessCluster::freePorts(1)[0];
  c.startDataServer(2, false);
  ASSERT_TRUE(c.server(2).waitForOutput(ServerCluster::ready(2))) << c.consoles();
  expectRows("open db d1;\n", {{"select count(*) from f, g where f.id = g.id", {{text(kRows)}}}});
}

// A grouped result consumed by a grouping or a join on another of its
// columns: the consumer must split it on that column, not take the inner
// aggregation's split, whose locator may name the same place in the
// inner's input (count c0 of the groups of a lies where a lay in t).
TEST_F(ClusterSql, AGroupedResultIsSplitAgainForAConsumerOnAnotherColumn) {
  std::string setup =
      "create db d1;\n"
      "open db d1;\n"
      "create table t (a int, b int);\n"
      "create table u (a int, b int);\n"
      "insert into u values (1, 0);\n"
      "insert into u values (2, 0);\n"
      "insert into u values (3, 0);\n";
  // a occurs a % 3 + 1 times: ten groups of each count 1, 2 and 3.
  for (int a = 0; a < 30; ++a)
    for (int r = 0; r <= a % 3; ++r)
      setup += "insert into t values (" + text(a) + ", " + text(r) + ");\n";
  expectRows(setup, {
                        {"select c0, count(*) from (select count(*), a from t group by a) as x "
                         "(c0, a) group by c0 order by c0",
                         {{"1", "10"}, {"2", "10"}, {"3", "10"}}},
                        {"select u.a, count(*) from (select count(*), a from t group by a) as x "
                         "(c0, a), u where x.c0 = u.a group by u.a order by a",
                         {{"1", "10"}, {"2", "10"}, {"3", "10"}}},
                    });
}

// AVG over rows whose NULLs lie unevenly on the disks: the table is hashed
// on p, and v is NULL in three of four rows of p = 0, in none of p = 1 and
// in one of four of p = 2. Each disk's partial mean weighs by the values it
// averaged, not by its rows, for every numeric type, over the whole table
// and per group; weighed by rows, or a DECIMAL sum divided by the rows, the
// means come out smaller.
TEST_F(ClusterSql, AnAverageOverNodesWithUnevenNullsIsTheMeanOfTheValues) {
  auto isNull = [](int id) {
    const int p = id % 3;
    return p == 0 ? id % 4 != 0 : p == 2 && id % 4 == 1;
  };
  for (int k = 0; k < kNodes; ++k) {
    std::ofstream out(c.dataRoot(k) + "/a.load");
    for (int id = k * kRowsPerNode; id < (k + 1) * kRowsPerNode; ++id) {
      out << id << "\n" << id % 2 << "\n" << id % 3 << "\n";
      for (const char* suffix : {"", ".25", "", "", ""})
        if (isNull(id))
          out << "NULL\n";
        else
          out << id << suffix << "\n";
      out << "\n";
    }
  }
  // The means from the same rows; DECIMAL's truncated to its scale.
  auto means = [&](int group) {
    int64_t n = 0, sum = 0;
    for (int id = 0; id < kNodes * kRowsPerNode; ++id)
      if (!isNull(id) && (group < 0 || id % 2 == group)) {
        ++n;
        sum += id;
      }
    const int64_t cents = (sum * 100 + 25 * n) / n;
    return std::vector<std::optional<std::string>>{
        text(n), real(double(sum) / double(n)),
        text(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + text(cents % 100),
        real(double(sum) / double(n)), real(double(sum) / double(n)),
        real(double(sum) / double(n))};
  };
  Rows all = {means(-1)};
  Rows byG;
  for (int g = 0; g < 2; ++g) {
    byG.push_back(means(g));
    byG.back().insert(byG.back().begin(), text(g));
  }
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table a (id int, g int, p int, v int, d decimal(10,2), r real, b bigint, "
      "s smallint);\n"
      "partition table a on p;\n"
      "load table a from 'a.load', 'a.load', 'a.load';\n",
      {
          {"select count(v), avg(v), avg(d), avg(r), avg(b), avg(s) from a", all},
          {"select g, count(v), avg(v), avg(d), avg(r), avg(b), avg(s) from a group by g "
           "order by g",
           byG},
      });
}

// ORDER BY over the data servers: each sorts its own partition and the
// coordinator merges the sorted partitions into the client's fetch
// batches. A result of several batches must come in the order of every
// key at each batch's boundary too, whatever the partition counts of the
// sorted table and of the result.
class ClusterOrderBy : public ClusterFixture, public testing::WithParamInterface<int> {
 protected:
  // Room on node 0's data device for the one-disk table, its sorted copy
  // and the sort's runs.
  ClusterOrderBy() : ClusterFixture(GetParam(), 32768) {}

  using VOf = int64_t (*)(int64_t);
  // The v of row id: a hundred values, each of rows / 100 ids spread over
  // every node.
  static int64_t evenV(int64_t id) { return id * 37 % 100; }

  // Rows id = first .. first + count - 1 of a table (id bigint, v int) in
  // the load-file layout, in node k's data root; only the ids that are k
  // modulo every, when every is given.
  void writeRows(int k, const char* file, int first, int count, int every = 1, VOf vOf = evenV) {
    std::ofstream out(c.dataRoot(k) + "/" + file);
    for (int id = first; id < first + count; ++id)
      if (id % every == k % every) out << id << "\n" << vOf(id) << "\n\n";
  }

  // Ids 0 .. count - 1 in the order of v (descending when asked), then id.
  static Rows expected(int count, bool vDescending, VOf vOf = evenV) {
    std::vector<int64_t> ids(static_cast<size_t>(count));
    for (int id = 0; id < count; ++id) ids[static_cast<size_t>(id)] = id;
    std::sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) {
      if (vOf(a) != vOf(b)) return vDescending ? vOf(a) > vOf(b) : vOf(a) < vOf(b);
      return a < b;
    });
    Rows rows;
    for (int64_t id : ids) rows.push_back({text(id), text(vOf(id))});
    return rows;
  }
};

// 48 000 rows of some 36 bytes in a batch's count: three batches of the
// merge, the first ending inside a run of equal v.
constexpr int kOrderedRows = 48000;

TEST_P(ClusterOrderBy, TwoKeysWithManyEqualFirstKeysComeInOrderOverSeveralBatches) {
  const int nodes = GetParam();
  std::string setup =
      "create db d1;\n"
      "open db d1;\n"
      "create table t1 (id bigint, v int);\n"
      "partition table t1 on id;\n"
      "load table t1 from ";
  for (int k = 0; k < nodes; ++k) {
    writeRows(k, "t1.load", 0, kOrderedRows, nodes);
    setup += std::string(k == 0 ? "" : ", ") + "'t1.load'";
  }
  setup += ";\n";
  expectRows(setup, {
                        {"select count(*) from t1", {{text(kOrderedRows)}}},
                        {"select id, v from t1 order by v, id", expected(kOrderedRows, false)},
                        {"select id, v from t1 order by v desc, id", expected(kOrderedRows, true)},
                    });
}

// One partition's rows all sort after the others': it delivers nothing of
// the first batches and resumes from its start (its disk's null record in
// the resume list the client sends back), and the others' rows come before
// all of its own. The table is hashed on p: the high rows share one p, the
// others take values that the hash sends elsewhere.
TEST_P(ClusterOrderBy, APartitionWhoseRowsAllSortLastResumesFromItsStart) {
  const auto nodes = static_cast<uint32_t>(GetParam());
  constexpr int kHigh = 18000;  // ids 0 .. kHigh - 1
  constexpr int kRows = 36000;
  static constexpr VOf skewed = [](int64_t id) -> int64_t {
    return id < kHigh ? 1000 + id % 100 : id % 100;
  };
  // The partition of a p, as a hash split routes it.
  const auto partitionOf = [&](int32_t p) {
    unsigned char key[4];
    w_be::store32(key, static_cast<uint32_t>(p));
    return static_cast<uint32_t>(
               genericHashFunc(key, 4, AdtInfo::AttrType(AdtInfo::_Int4Adt), HashHints::null)) %
           nodes;
  };
  std::vector<int32_t> others;
  for (int32_t p = 1; others.size() < 10; ++p)
    if (partitionOf(p) != partitionOf(0)) others.push_back(p);
  std::ofstream out(c.dataRoot(0) + "/t3.load");
  for (int id = 0; id < kRows; ++id)
    out << id << "\n"
        << skewed(id) << "\n"
        << (id < kHigh ? 0 : others[static_cast<size_t>(id) % others.size()]) << "\n\n";
  out.close();
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table t3 (id bigint, v int, p int);\n"
      "partition table t3 on p;\n"
      "load table t3 from 't3.load';\n",
      {
          {"select count(*) from t3 where v >= 1000", {{text(kHigh)}}},
          {"select id, v from t3 order by v, id", expected(kRows, false, skewed)},
      });
}

// The sorted table on one disk of node 0 and the result over every data
// server's: the resume list of each batch is the sorted table's, one entry.
TEST_P(ClusterOrderBy, ASortedTableOnOneDiskIsFetchedWholeOverSeveralBatches) {
  constexpr int kRows = 60000;
  writeRows(0, "t2.load", 0, kRows);
  // Node 0's data device is number 2 (the catalog's is 1).
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table t2 (id bigint, v int) on device PDISK2;\n"
      "load table t2 from 't2.load';\n",
      {
          {"select count(*) from t2", {{text(kRows)}}},
          {"select id, v from t2 order by v desc, id", expected(kRows, true)},
      });
}

// INSERT INTO ... SELECT over three data servers, node 2 killed inside the
// statement's two-phase commit at a fail point of its subordinate, between
// its prepare and the decision; started again over its log, it learns the
// outcome. The target then holds all of the source's rows or none, after
// the restart and after a restart of the whole cluster, and a reply of
// success comes only with all. Node 2 starts again at once, only after
// the reply, or once the commit has timed out and the coordinator's
// resolver carries the decision out: a node that dies before its vote came
// in aborts the transaction (at once, on its death notice), a vote to
// commit that came in stands when its node dies after it, and a decision to
// commit reaches a node that comes back after it. The coordinator's commit
// time-out is 30 s (sm_dcommit_timeout): a commit whose acknowledgement
// stays away times out that long after the vote, resent every 10 s
// meanwhile.
enum class Back { atOnce, afterReply, afterCommitTimeout };
struct KilledBranch {
  const char* point;  // node 2's fail point
  Back back;          // when node 2 starts again
  const char* name;
};

void PrintTo(const KilledBranch& b, std::ostream* os) { *os << b.name; }

class ClusterKilledBranch : public ClusterFixture,
                            public testing::WithParamInterface<KilledBranch> {
 protected:
  static constexpr int kCommitTimeoutSeconds = 30;
  ClusterKilledBranch()
      : ClusterFixture(kNodes, 8192,
                       {"-sm_dcommit_timeout", std::to_string(kCommitTimeoutSeconds)}) {}

  // The rows a query prints, by tarvql; none when it failed.
  std::optional<Rows> rowsOf(const std::string& sql) {
    const ProgramRun r = RunTarvqlScript(c.coordinator, "open db d1;\n" + sql + ";\n", 120);
    std::vector<RowFormResult> blocks;
    std::string error;
    if (r.status != 0 || r.err.find("Error in query") != std::string::npos ||
        !ReadRowForm(r.out, blocks, error) || blocks.empty())
      return std::nullopt;
    return blocks[0].rows;
  }
  // t2's count once it can be read (an in-doubt branch holds its locks).
  std::optional<Rows> countOnceReadable() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      if (std::optional<Rows> r = rowsOf("select count(*) from t2")) return r;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return std::nullopt;
  }
  // t2 holds all of t1's rows (true) or none (false), each whole; a count
  // of any other kind fails the test.
  bool allOrNone() {
    const std::optional<Rows> count = countOnceReadable();
    if (!count.has_value()) {
      ADD_FAILURE() << "t2 could not be read\n" << c.consoles();
      return false;
    }
    if (*count == Rows{{"0"}}) return false;
    EXPECT_EQ(*count, Rows{{text(kRows)}}) << "neither all rows nor none\n" << c.consoles();
    Rows all;
    for (int id = 0; id < kRows; ++id) all.push_back({text(id), text(vOf(id))});
    EXPECT_EQ(rowsOf("select id, v from t2 order by id"), all) << c.consoles();
    return true;
  }
  static int64_t vOf(int64_t id) { return id * 7 % 1000; }
  // Waits up to two minutes for text on p's standard error.
  static bool waitForText(const ServerProcess& p, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (p.err().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  static constexpr int kShare = 300;
  static constexpr int kRows = kNodes * kShare;
};

TEST_P(ClusterKilledBranch, TheTargetHoldsAllRowsOrNoneAfterTheRestart) {
  const std::string point = GetParam().point;
  for (int k = 0; k < kNodes; ++k) {
    std::ofstream out(c.dataRoot(k) + "/t1.load");
    for (int id = k * kShare; id < (k + 1) * kShare; ++id) out << id << "\n" << vOf(id) << "\n\n";
  }
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table t1 (id bigint, v int);\n"
      "partition table t1 on id;\n"
      "create table t2 (id bigint, v int);\n"
      "partition table t2 on id;\n"
      "load table t1 from 't1.load', 't1.load', 't1.load';\n",
      {{"select count(*) from t1", {{text(kRows)}}}, {"select count(*) from t2", {{"0"}}}});
  // Node 2 runs again as the build whose fail points the environment arms:
  // the first vote to commit it prepares is its last.
  ASSERT_TRUE(c.stop()) << c.consoles();
  c.server(2).useProgram(FAIL_POINT_SERVER_PATH, {"TARV_FAIL_POINT=" + point + ":1"});
  ASSERT_TRUE(c.restartAll()) << c.consoles();

  TestClient client(c.coordinator.port(), nullptr, 240000);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(replyErrorCode(client.login("_SYSTEM", ServerProcess::kPassword).get()), 0);
  ASSERT_EQ(replyErrorCode(client.sql("open db d1").get()), 0);
  const char* insert = "insert into t2 select id, v from t1";
  QV_QueryExecData_t query(const_cast<char*>(insert),
                           static_cast<uint32_t>(std::strlen(insert) + 1), 1);
  ASSERT_EQ(client.send(query), 1);
  ASSERT_EQ(c.server(2).wait(), 128 + SIGKILL) << "node 2 did not stop at " << point << "\n"
                                               << c.consoles();
  const auto stopped = std::chrono::steady_clock::now();
  std::unique_ptr<QV_Data_t> reply;
  const auto restart = [&] {
    c.server(2).useProgram("");
    c.ports[2] = operators_testing::ProcessCluster::freePorts(1)[0];
    c.startDataServer(2, false);
    return c.server(2).waitForOutput(ServerCluster::ready(2));
  };
  const Back back = GetParam().back;
  if (back == Back::afterCommitTimeout) {
    ASSERT_TRUE(waitForText(c.coordinator, "2pc commit timed out")) << c.consoles();
    // The time-out the option gave, not one resend's pause (10 s); the
    // default of 120 s would have outlasted the wait for the text.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - stopped);
    EXPECT_GE(waited.count(), kCommitTimeoutSeconds - 5) << c.consoles();
  }
  if (back != Back::afterReply) {
    ASSERT_TRUE(restart()) << c.consoles();
  }
  reply = client.receive();
  ASSERT_NE(reply, nullptr) << "no reply\n" << c.consoles();
  if (back == Back::afterReply) {
    ASSERT_TRUE(restart()) << c.consoles();
  }
  const bool succeeded = replyErrorCode(reply.get()) == 0;
  client.drop();

  const bool all = allOrNone();
  if (succeeded) {
    EXPECT_TRUE(all) << "success, and the rows are not there\n" << c.consoles();
  }
  if (back == Back::afterReply) {
    // Node 2 never voted while the coordinator waited.
    EXPECT_FALSE(succeeded);
    EXPECT_FALSE(all);
  }
  if (back == Back::afterCommitTimeout) {
    // Decided after every vote, and carried out once node 2 is back.
    EXPECT_TRUE(succeeded) << replyErrorText(reply.get()) << c.consoles();
    EXPECT_TRUE(all);
  }
  // The same on every node after a restart of the whole cluster.
  ASSERT_TRUE(c.stop()) << c.consoles();
  ASSERT_TRUE(c.restartAll()) << c.consoles();
  EXPECT_EQ(allOrNone(), all);
}

// A query's branches on the data servers change only its temporary
// relations, which a crash takes with the session: they vote read-only and
// never prepare, so no log is forced for them. Nodes 1 and 2 run the build
// that stops at the first branch prepared to commit: the queries (grouped,
// joined, ordered, each twice, their results dropped after) leave both
// running; an INSERT ... SELECT, whose rows go to every node, stops both.
// Killed after the queries, the cluster starts again clean and answers
// them alike; a committed INSERT is whole on every node after a kill.
TEST_F(ClusterKilledBranch, AQuerysBranchesNeverPrepareAndAnInsertsBranchesDo) {
  for (int k = 0; k < kNodes; ++k) {
    std::ofstream out(c.dataRoot(k) + "/t1.load");
    for (int id = k * kShare; id < (k + 1) * kShare; ++id)
      out << id << "\n" << vOf(id) << "\n" << vOf(id) % 7 << "\n\n";
  }
  Rows byGroup, joined, ordered;
  std::map<int64_t, int64_t> groups;
  for (int id = 0; id < kRows; ++id) groups[vOf(id) % 7] += 1;
  for (const auto& [g, n] : groups) byGroup.push_back({text(g), text(n)});
  for (int id = 0; id < kRows; ++id) ordered.push_back({text(id), text(vOf(id))});
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return std::make_pair(std::stoll(*a[1]), std::stoll(*a[0])) <
           std::make_pair(std::stoll(*b[1]), std::stoll(*b[0]));
  });
  joined.push_back({text(kRows)});
  const std::vector<Query> queries = {
      {"select k, count(*) from t1 group by k order by k", byGroup},
      {"select count(*) from t1, t3 where t1.id = t3.id", joined},
      {"select id, v from t1 order by v, id", ordered},
  };
  std::vector<Query> twice = queries;
  twice.insert(twice.end(), queries.begin(), queries.end());
  expectRows(
      "create db d1;\n"
      "open db d1;\n"
      "create table t1 (id bigint, v int, k int);\n"
      "partition table t1 on id;\n"
      "create table t2 (id bigint, v int);\n"
      "partition table t2 on id;\n"
      "create table t3 (id bigint, v int, k int);\n"
      "load table t1 from 't1.load', 't1.load', 't1.load';\n"
      "load table t3 from 't1.load', 't1.load', 't1.load';\n",
      {{"select count(*) from t1", {{text(kRows)}}}});
  ASSERT_TRUE(c.stop()) << c.consoles();
  for (int k = 1; k < kNodes; ++k)
    c.server(k).useProgram(FAIL_POINT_SERVER_PATH, {"TARV_FAIL_POINT=subord_prepared:1"});
  ASSERT_TRUE(c.restartAll()) << c.consoles();

  expectRows("open db d1;\n", twice);
  for (int k = 1; k < kNodes; ++k) {
    int status = 0;
    EXPECT_EQ(::waitpid(c.server(k).pid(), &status, WNOHANG), 0)
        << "node " << k << " prepared a query's branch\n"
        << c.consoles();
  }
  // The insert's branches prepare: both nodes stop there, and the
  // statement fails.
  const ProgramRun failed =
      RunTarvqlScript(c.coordinator, "open db d1;\ninsert into t2 select id, v from t1;\n", 240);
  for (int k = 1; k < kNodes; ++k)
    EXPECT_EQ(c.server(k).wait(), 128 + SIGKILL) << "node " << k << "\n" << c.consoles();

  // Every process killed: the queries' unforced commits are all a restart
  // has of them.
  c.coordinator.signal(SIGKILL);
  (void)c.coordinator.wait();
  for (int k = 1; k < kNodes; ++k) c.server(k).useProgram("");
  ASSERT_TRUE(c.restartAll()) << c.consoles();
  EXPECT_FALSE(allOrNone()) << failed.out << failed.err;
  expectRows("open db d1;\n", queries);
  expectRows("open db d1;\ninsert into t2 select id, v from t1;\n", {});
  for (int k = 1; k < kNodes; ++k) {
    c.server(k).signal(SIGKILL);
    (void)c.server(k).wait();
  }
  c.coordinator.signal(SIGKILL);
  (void)c.coordinator.wait();
  ASSERT_TRUE(c.restartAll()) << c.consoles();
  EXPECT_TRUE(allOrNone());
  expectRows("open db d1;\n", queries);
}

INSTANTIATE_TEST_SUITE_P(
    FailPoints, ClusterKilledBranch,
    testing::Values(
        KilledBranch{"subord_prepared", Back::atOnce, "PreparedVoteUnsentBackAtOnce"},
        KilledBranch{"subord_prepared", Back::afterReply, "PreparedVoteUnsentBackAfterTheReply"},
        KilledBranch{"subord_voted", Back::atOnce, "VoteSentBackAtOnce"},
        KilledBranch{"subord_voted", Back::afterCommitTimeout, "VoteSentBackAfterCommitTimeout"}),
    [](const testing::TestParamInfo<KilledBranch>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(DataServers, ClusterOrderBy, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "Nodes";
                         });

}  // namespace cluster_sql_tests
}  // namespace
