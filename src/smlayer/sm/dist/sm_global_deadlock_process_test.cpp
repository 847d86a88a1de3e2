// Global deadlock detection between processes on loopback: a deadlock server
// process and two data-server processes (deadlock_peer), each node with its
// own lock manager. A cycle of waits that spans both nodes is broken by one
// victim within the detection interval, also after the deadlock server was
// killed and a new one started, which the nodes find and register with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/sm_errors.h"
#include "comm_test_util.h"
#include "dist/sm_global_deadlock_msg.h"
#include "sthread.h"

namespace {
namespace sm_global_deadlock_process_tests {

using comm_test::Child;

// Time-outs of the nodes and the server, in milliseconds.
constexpr int lock_timeout = 100;
constexpr int msg_timeout = 100;
constexpr int tick = 20;
constexpr int collect_timeout = 1000;
// A cycle is found once a wait has outlasted the lock time-out and the pass
// it asks for has collected every node's list (at worst after the collection
// time-out); the rest is room for a loaded machine.
constexpr int detection_interval = lock_timeout + msg_timeout + collect_timeout + 3000;

std::unique_ptr<Child> start(std::vector<std::string> args) {
  return std::make_unique<Child>(std::move(args), comm_test::helper_program("deadlock_peer"));
}

std::unique_ptr<Child> start_server() {
  return start({"server", std::to_string(tick), std::to_string(collect_timeout)});
}

std::unique_ptr<Child> start_node(const std::string& server_text) {
  auto n = start(
      {"node", std::to_string(lock_timeout), std::to_string(msg_timeout), std::to_string(tick)});
  n->say(server_text);
  return n;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The next line of whichever child writes one first; -1 after 20 seconds.
int first_line(Child& a, Child& b, std::string& line) {
  for (int waited = 0; waited < 20000; waited += 2) {
    if (a.try_line(line)) return 0;
    if (b.try_line(line)) return 1;
    sthread_t::me()->sleep(2);
  }
  return -1;
}

class GlobalDeadlockProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OCOMM_TCP", "127.0.0.1/any", 1);
    unsetenv("OCOMM_COST_TCP");
  }

  // `a` holds lock 1 on node 1 and `b` lock 2 on node 2; then b waits for
  // lock 1 on node 1 and a for lock 2 on node 2.
  static void form(Child& n1, Child& n2, const std::string& a, const std::string& b) {
    n1.say("hold " + a + " 1");
    EXPECT_EQ(n1.line(), a + " held 1");
    n2.say("hold " + b + " 2");
    EXPECT_EQ(n2.line(), b + " held 2");
    n1.say("wait " + b + " 1");
    n2.say("wait " + a + " 2");
  }

  // Exactly one of a and b gets the deadlock error: b where it waits on
  // node 1, a on node 2. Returns the node (0 or 1) where the victim waited,
  // -1 when nothing came.
  static int broken(Child& n1, Child& n2, const std::string& a, const std::string& b) {
    std::string line;
    const int where = first_line(n1, n2, line);
    EXPECT_NE(where, -1) << "the cycle was not broken";
    if (where == -1) return -1;
    const std::string victim = where == 0 ? b : a;
    EXPECT_EQ(line, victim + " error " + std::to_string(eDEADLOCK));
    return where;
  }

  // The victim lets go on both nodes; the survivor is then granted the lock
  // it waited for, and lets go too.
  static void settle(Child& n1, Child& n2, int where, const std::string& a, const std::string& b) {
    const std::string victim = where == 0 ? b : a;
    const std::string survivor = where == 0 ? a : b;
    Child& victim_waits = where == 0 ? n1 : n2;
    Child& victim_holds = where == 0 ? n2 : n1;
    victim_waits.say("release " + victim);
    EXPECT_EQ(victim_waits.line(), victim + " released");
    victim_holds.say("release " + victim);
    std::set<std::string> after{victim_holds.line(), victim_holds.line()};
    EXPECT_EQ(after, (std::set<std::string>{victim + " released",
                                            survivor + " granted " + (where == 0 ? "2" : "1")}));
    victim_holds.say("release " + survivor);
    EXPECT_EQ(victim_holds.line(), survivor + " released");
    victim_waits.say("release " + survivor);
    EXPECT_EQ(victim_waits.line(), survivor + " released");
  }

  // A whole cycle, broken within the detection interval.
  static void cycle(Child& n1, Child& n2, const std::string& a, const std::string& b) {
    const int64_t start = now_ms();
    form(n1, n2, a, b);
    const int where = broken(n1, n2, a, b);
    ASSERT_NE(where, -1);
    EXPECT_LT(now_ms() - start, detection_interval);
    settle(n1, n2, where, a, b);
  }
};

TEST_F(GlobalDeadlockProcessTest, CycleAcrossTwoNodesLosesOneVictim) {
  auto server = start_server();
  const std::string text = server->line();
  ASSERT_FALSE(text.empty());
  auto n1 = start_node(text);
  auto n2 = start_node(text);
  n1->say("registered 1");
  n2->say("registered 1");
  const std::string r1 = n1->line(), r2 = n2->line();
  EXPECT_NE(r1, r2);
  EXPECT_TRUE(r1 == "registered 0" || r1 == "registered 1") << r1;
  cycle(*n1, *n2, "A", "B");
  server->say("stats");
  const std::string stats = server->line();
  EXPECT_NE(stats.find("victims=1 clients=2"), std::string::npos) << stats;
  for (Child* n : {n1.get(), n2.get()}) {
    n->say("quit");
    EXPECT_EQ(n->wait(), 0);
  }
  // Both nodes said goodbye before they ended. The goodbyes reach the
  // server on their own connections, so the stats asked for on its input
  // may come first: ask until they are counted.
  std::string last;
  for (int waited = 0; waited < 10000; waited += 10) {
    server->say("stats");
    last = server->line();
    if (last.find("clients=0") != std::string::npos) break;
    sthread_t::me()->sleep(10);
  }
  EXPECT_NE(last.find("clients=0"), std::string::npos) << last;
  server->say("quit");
  EXPECT_EQ(server->wait(), 0);
}

// The server is killed; a cycle forms while no server runs, so nobody can
// be told of it. The nodes find the new server, register with it and, as
// their blocked waits ask again, the new server breaks the cycle.
TEST_F(GlobalDeadlockProcessTest, NodesFollowARestartedServer) {
  auto first = start_server();
  const std::string text = first->line();
  auto n1 = start_node(text);
  auto n2 = start_node(text);
  n1->say("registered 1");
  n2->say("registered 1");
  EXPECT_NE(n1->line().find("registered"), std::string::npos);
  EXPECT_NE(n2->line().find("registered"), std::string::npos);
  first.reset();  // killed: no goodbye, only the death of its process
  auto second = start_server();
  const std::string text2 = second->line();
  ASSERT_FALSE(text2.empty());
  ASSERT_NE(text2, text);
  form(*n1, *n2, "C", "D");
  // Let the waits outlast their time-out while no server is known.
  std::string early;
  for (const int64_t until = now_ms() + 3 * lock_timeout / 2; now_ms() < until;) {
    ASSERT_FALSE(n1->try_line(early)) << early;
    ASSERT_FALSE(n2->try_line(early)) << early;
    sthread_t::me()->sleep(2);
  }
  n1->say("server " + text2);
  n2->say("server " + text2);
  const int where = broken(*n1, *n2, "C", "D");
  ASSERT_NE(where, -1) << "the new server did not break the cycle";
  second->say("stats");
  EXPECT_NE(second->line().find("victims=1 clients=2"), std::string::npos);
  // Each node registered twice: with the first server and with the second.
  n1->say("registered 2");
  n2->say("registered 2");
  EXPECT_NE(n1->line().find("registered"), std::string::npos);
  EXPECT_NE(n2->line().find("registered"), std::string::npos);
  settle(*n1, *n2, where, "C", "D");
  // Later cycles are broken by the new server too.
  cycle(*n1, *n2, "E", "F");
  for (Child* n : {n1.get(), n2.get()}) {
    n->say("quit");
    EXPECT_EQ(n->wait(), 0);
  }
  second->say("quit");
  EXPECT_EQ(second->wait(), 0);
}

// A process of the cluster that speaks for a node's deadlock client (a
// comm_peer "forge" process) changes nothing at the server: its "client
// died" does not remove the client, a waits-for list or check request in the
// client's id is not filed, and a registration of the client's port is not
// taken. The client's own goodbye still removes it.
TEST_F(GlobalDeadlockProcessTest, AnotherProcessCannotSpeakForAClient) {
  auto server = start_server();
  const std::string text = server->line();
  auto n1 = start_node(text);
  n1->say("registered 1");
  const std::string registered = n1->line();
  ASSERT_EQ(registered.rfind("registered ", 0), 0u) << registered;
  const uint32_t id = static_cast<uint32_t>(std::stoul(registered.substr(11)));
  n1->say("endpoint");
  const std::string client_port = n1->line();
  ASSERT_FALSE(client_port.empty());
  Child forger({"forge"});
  EXPECT_FALSE(forger.line().empty());
  forger.say(text);
  auto hex = [](const DeadlockMsg& m) {
    uint8_t bytes[DeadlockMsgLayout::size];
    m.Encode(bytes);
    return comm_test::hex(bytes, sizeof bytes);
  };
  DeadlockMsg list(msgWaitForList, id, true);
  list.AddGtid(gtid_t("P"));
  list.AddGtid(gtid_t("Q"));
  list.AddGtid(gtid_t("Q"));
  list.AddGtid(gtid_t("P"));
  const std::string sends[] = {
      "sendwith " + client_port + " " + hex(DeadlockMsg(msgClientEndpointDied, id)),
      "send " + hex(DeadlockMsg(msgRequestDeadlockCheck, id)),
      "send " + hex(list),
      "sendwith " + client_port + " " + hex(DeadlockMsg(msgRequestClientId)),
  };
  // Each is refused in turn, and the client stays registered throughout.
  std::string last;
  uint32_t refused = 0;
  for (const std::string& s : sends) {
    forger.say(s);
    EXPECT_EQ(forger.line(), "sent") << s;
    const std::string want = "clients=1 dropped=" + std::to_string(++refused);
    for (int waited = 0; waited < 5000; waited += 10) {
      server->say("stats");
      last = server->line();
      if (last.find(want) != std::string::npos) break;
      sthread_t::me()->sleep(10);
    }
    EXPECT_NE(last.find("passes=0 victims=0 " + want), std::string::npos) << s << ": " << last;
  }
  forger.say("quit");
  EXPECT_EQ(forger.wait(), 0);
  n1->say("quit");
  EXPECT_EQ(n1->wait(), 0);
  for (int waited = 0; waited < 10000; waited += 10) {
    server->say("stats");
    last = server->line();
    if (last.find("clients=0") != std::string::npos) break;
    sthread_t::me()->sleep(10);
  }
  EXPECT_NE(last.find("clients=0"), std::string::npos) << "the client's own goodbye: " << last;
  server->say("quit");
  EXPECT_EQ(server->wait(), 0);
}

}  // namespace sm_global_deadlock_process_tests
}  // namespace
