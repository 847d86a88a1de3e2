// A statement that runs without end on a cluster of three data servers as
// processes (the coordinator with node 0's and two "server -l"), its join
// spread over every node: a client that leaves takes its statement down on
// every node (each process's processor time falls, its locks are freed),
// and SIGTERM to the coordinator ends every process of the cluster in
// order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process_cluster.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "server_cluster.h"

namespace {
namespace cluster_runaway_tests {

using std::chrono::seconds;
using steady = std::chrono::steady_clock;

constexpr int kNodes = 3;
// 50 000 rows on each node joined with all 150 000: 7.5·10^9 pairs on each
// node, none of which qualifies, so the join writes nothing and, once it
// has its inner input, never waits for anything. (A join of three would
// store the 2.25·10^10 pairs of its first join.)
constexpr int kRowsPerNode = 50000;
constexpr const char* kRunaway = "select count(*) from t a0, t a1 where a0.k + a1.k < 0";
// Generous: the machine running the tests may be loaded, with two cores
// for three busy processes.
constexpr int kAnswerMs = 30000;
constexpr int kStopMs = 60000;

class ClusterRunaway : public testing::Test {
 protected:
  ClusterRunaway() : c(options()) {}
  static ServerCluster::Options options() {
    ServerCluster::Options o;
    o.nodes = kNodes;
    o.catQuota = "60000";
    o.opThreads = 16;  // a three-way join plans many operators per node
    o.dataKb = 65536;  // the table and its copies for the join's inner input
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(c.startAll()) << c.consoles();
    admin = session(kAnswerMs, false);
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(replyErrorCode(admin->sql("create db d").get()), 0);
    ASSERT_EQ(replyErrorCode(admin->sql("open db d").get()), 0);
    for (int k = 0; k < kNodes; ++k) {
      std::ofstream rows(c.dataRoot(k) + "/t.load");
      for (int i = 1; i <= kRowsPerNode; ++i) {
        const int key = k * kRowsPerNode + i;
        rows << key << "\n" << key << "\n\n";
      }
    }
    ASSERT_EQ(replyErrorCode(admin->sql("create table t (k int not null, v int)").get()), 0);
    auto r = admin->sql("load table t from 't.load', 't.load', 't.load'");
    ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get()) << c.consoles();
    for (int k = 0; k < kNodes; ++k) {
      pids.push_back(pidOf(k));
      ASSERT_GT(pids.back(), 0) << c.consoles();
    }
  }
  void TearDown() override {
    admin.reset();
    if (runawayThread.joinable()) {
      for (int k = 0; k < kNodes; ++k)
        if (c.process(k).running()) c.process(k).signal(SIGKILL);
      runawayThread.join();
    }
    if (c.coordinator.running()) {
      EXPECT_TRUE(c.stop()) << c.consoles();
    }
  }

  // Node k's process id, as its data server prints it at its start.
  int pidOf(int k) {
    const std::string out = c.process(k).out();
    const std::string key = "(DS: " + std::to_string(k) + ") Process ID : ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
  }
  // A session of the administrator, on d when open; its waits end after
  // timeoutMs (0: never).
  std::unique_ptr<TestClient> session(int timeoutMs, bool open = true) {
    auto t = std::make_unique<TestClient>(c.coordinator.port(), nullptr, timeoutMs);
    EXPECT_TRUE(t->connected());
    auto r = t->login("_SYSTEM", ServerProcess::kPassword);
    EXPECT_TRUE(r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType);
    if (open) {
      EXPECT_EQ(replyErrorCode(t->sql("open db d").get()), 0);
    }
    return t;
  }
  // Each node's processor time over the next two seconds, in ticks.
  std::vector<long> cpuOverTwoSeconds() {
    std::vector<long> before;
    for (int pid : pids) before.push_back(cpuTicks(pid));
    std::this_thread::sleep_for(seconds(2));
    std::vector<long> used;
    for (size_t k = 0; k < pids.size(); ++k) used.push_back(cpuTicks(pids[k]) - before[k]);
    return used;
  }
  static std::string text(const std::vector<long>& ticks) {
    std::string s;
    for (size_t k = 0; k < ticks.size(); ++k)
      s += "node " + std::to_string(k) + ": " + std::to_string(ticks[k]) + " ticks; ";
    return s;
  }
  // Starts the runaway statement on a session of its own and waits until
  // every node works on it; its reply, when it comes, is left in
  // runawayReply.
  void startRunaway() {
    std::vector<long> start;
    for (int pid : pids) start.push_back(cpuTicks(pid));
    runaway = session(0);
    runawayThread = std::thread([this] { runawayReply = runaway->sql(kRunaway); });
    // Every node busy: each has spent at least 0.4 s of processor time on
    // it. A loaded machine gives the nodes their time later, so the check
    // waits for it up to a deadline rather than over a fixed span.
    const long busy = 2 * ::sysconf(_SC_CLK_TCK) / 5;
    const auto give_up = steady::now() + std::chrono::milliseconds(kAnswerMs);
    std::vector<long> used(pids.size(), 0);
    for (;;) {
      bool all = true;
      for (size_t k = 0; k < pids.size(); ++k) {
        used[k] = cpuTicks(pids[k]) - start[k];
        all = all && used[k] > busy;
      }
      if (all) return;
      ASSERT_LT(steady::now(), give_up)
          << "the join does not run on every node: " << text(used) << c.consoles();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  ServerCluster c;
  std::vector<int> pids;  // node k's process
  std::unique_ptr<TestClient> admin;
  std::unique_ptr<TestClient> runaway;
  std::thread runawayThread;
  std::unique_ptr<QV_Data_t> runawayReply;
};

TEST_F(ClusterRunaway, AClientThatLeavesStopsItsStatementOnEveryNode) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  // The client leaves without a word.
  ::shutdown(runaway->fd(), SHUT_RDWR);
  runawayThread.join();
  runaway->drop();
  // Within seconds no node works on it any more: each uses less than half a
  // second of processor time in two.
  const auto give_up = steady::now() + std::chrono::milliseconds(kAnswerMs);
  std::vector<long> used;
  bool quiet = false;
  while (!quiet && steady::now() < give_up) {
    used = cpuOverTwoSeconds();
    quiet = true;
    for (long ticks : used) quiet = quiet && ticks < ::sysconf(_SC_CLK_TCK) / 2;
  }
  EXPECT_TRUE(quiet) << "still working after " << kAnswerMs << " ms: " << text(used)
                     << c.consoles();
  // The statement's transaction is aborted on every node: its locks are
  // free for a drop.
  auto r = session(kAnswerMs)->sql("drop table t");
  ASSERT_NE(r, nullptr) << "the drop waited for the runaway statement's locks\n" << c.consoles();
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  // The statement failed as given up. Which node's failure the coordinator
  // reports first decides the reason it names: its own ("its client is
  // gone") or another node's, stopped by the abort that followed ("its
  // transaction was aborted").
  const std::string& err = c.coordinator.err();
  EXPECT_TRUE(err.find("the statement was given up: its client is gone") != std::string::npos ||
              err.find("the statement was given up: its transaction was aborted") !=
                  std::string::npos)
      << c.consoles();
}

TEST_F(ClusterRunaway, SigtermToTheCoordinatorEndsEveryProcessInOrder) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  admin.reset();
  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(kStopMs), 0) << c.consoles();
  for (int k = 1; k < kNodes; ++k) EXPECT_EQ(c.server(k).wait(kStopMs), 0) << k << c.consoles();
  if (c.coordinator.running()) return;  // TearDown ends the rest and the wait
  runawayThread.join();
  ASSERT_NE(runawayReply, nullptr) << c.consoles();
  EXPECT_NE(replyErrorCode(runawayReply.get()), 0);
  // Its reason is the first that reached the coordinator: its own stop's
  // or a data server's for its aborted branch.
  EXPECT_NE(c.coordinator.err().find("the statement was given up: "), std::string::npos)
      << c.consoles();
}

// SIGTERM to a data server alone (server -l) stops it in order while the
// coordinator runs on: its part of the statement running there is given up
// and its branch aborted, so it stops without waiting for the statement's
// end, confirms its stop and ends with status 0; the coordinator goes on
// serving, the data server started again registers and serves its part of
// the table, and the cluster then stops in order, every node confirmed.
TEST_F(ClusterRunaway, SigtermToADataServerAloneGivesUpItsWorkAndStopsItInOrder) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  c.server(1).signal(SIGTERM);
  EXPECT_EQ(c.server(1).wait(kStopMs), 0) << c.consoles();
  // The other nodes work on until the client leaves.
  ::shutdown(runaway->fd(), SHUT_RDWR);
  runawayThread.join();
  runaway->drop();
  const std::string out = c.server(1).out();
  EXPECT_NE(out.find("(DS: 1) Stopping: the statements running here are given up"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(DS: 1) Shutdown complete"), std::string::npos) << out;
  ASSERT_TRUE(c.coordinator.running()) << c.consoles();
  EXPECT_EQ(replyErrorCode(session(kAnswerMs)->sql("define in_transaction 0").get()), 0);

  // Started again, it registers and serves its part of the table.
  c.ports[1] = static_cast<int>(operators_testing::ProcessCluster::freePorts(1)[0]);
  c.startDataServer(1, false);
  ASSERT_TRUE(c.server(1).waitForOutput(ServerCluster::ready(1))) << c.consoles();
  ASSERT_TRUE(
      c.coordinator.waitForOutput("(QC) every data server knows data server 1's new endpoint"))
      << c.consoles();
  auto r = session(kAnswerMs)->sql("select count(*) from t");
  ASSERT_NE(r, nullptr) << c.consoles();
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get()) << c.consoles();
  admin.reset();
  EXPECT_TRUE(c.stop()) << c.consoles();
  const std::string down = c.coordinator.out();
  EXPECT_NE(down.find("(QC) All locals are confirmed down"), std::string::npos) << c.consoles();
  EXPECT_EQ(down.find("ended without confirming"), std::string::npos) << c.consoles();
}

}  // namespace cluster_runaway_tests
}  // namespace
