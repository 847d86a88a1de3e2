// Tests of a cluster of processes over loopback: the coordinator (and in
// one test the data server of its node) in this process, data servers in
// pcomm_node processes that register through the name service this process
// runs. Registration lines and configurations, a refused node id, the
// greetings of four data servers, the death notice of a data server that
// exits, down confirmations, and a registration that waits without
// holding up its process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_test_util.h"
#include "comm_test_util.h"
#include "config_info.h"
#include "error_table.h"
#include "local_endpoint.h"
#include "mepid.h"
#include "pcomm.h"
#include "w_endian.h"

namespace {

using cluster_test::coordinator;
using cluster_test::data_server;
using Peer = CommSystemPeer;

std::string hex(const Buffer& b) {
  return comm_test::hex(b.start(), static_cast<size_t>(b.size()));
}

class ClusterOfProcesses : public testing::Test {
 protected:
  void start(int n) {
    cluster_test::make_config(n, config);
    c = std::make_unique<coordinator>(n, config);
    ASSERT_EQ(c->start_result, 0);
    ASSERT_EQ(c->init_result, 0);
  }
  // Sends SHUTDOWN to every data server still running and counts their
  // down confirmations.
  void shut_down() {
    c->run([&] {
      for (auto& d : ds) {
        if (d->child == nullptr) continue;
        EXPECT_EQ(c->comm->send_msg(tarv_op_t::SHUTDOWN, d->node), 0);
        EXPECT_NE(d->line_starting("down"), "");
        EXPECT_EQ(d->child->wait(), 0);
        int node = 5;
        EXPECT_EQ(c->comm->receive_reg(node), 0);
        EXPECT_EQ(node, -1);
      }
    });
    ds.clear();
  }
  void TearDown() override {
    ds.clear();
    c.reset();
  }

  config_info_t config;
  std::unique_ptr<coordinator> c;
  std::vector<std::unique_ptr<data_server>> ds;
};

TEST_F(ClusterOfProcesses, TwoDataServersRegisterAndReceiveTheirConfiguration) {
  start(2);
  testing::internal::CaptureStdout();
  c->collect();
  ds = cluster_test::start_data_servers({0, 1}, cluster_test::ns_text());
  for (auto& d : ds) {
    SCOPED_TRACE(d->node);
    const int i = d->node;
    EXPECT_NE(d->line_starting("(DS: " + std::to_string(i) + ") registering data server"), "");
    // The configuration of its node; the death-notice messages of a process
    // without a coordinator are the short form; it keeps master_node -1.
    EXPECT_EQ(d->line_starting("config"),
              "config name=node" + std::to_string(i) + " node=" + std::to_string(i) +
                  " ip=127.0.0.1 buf=" + std::to_string(20480 + i) +
                  " devs=2 log=" + std::to_string(4000 + i) + " logdir=/log/" + std::to_string(i) +
                  " bindir=/bin/" + std::to_string(i) +
                  " locals=2 mem=" + std::to_string(20480 + i) + " num_devs=2 master_node=-1");
    // Data servers 0 and 1 and the commit coordinator as 2; the deadlock
    // server as 0.
    EXPECT_EQ(d->child->line(), "services 2pc=1 dlk=1 commit_map=3 dlk_map=1");
    const std::string v = std::to_string(10 * i + 1), w = std::to_string(10 * i + 2);
    EXPECT_EQ(d->child->line(), "dev " + v + " /dev/" + std::to_string(i) + ".0 1000 0 " +
                                    std::to_string(i) + " 0 " + (i == 0 ? "1" : "0"));
    EXPECT_EQ(d->child->line(), "dev " + w + " /dev/" + std::to_string(i) + ".1 1000 0 " +
                                    std::to_string(i) + " 1 0");
    EXPECT_EQ(d->child->line(), "deathmsg 0 000000020000000000000000");
    EXPECT_EQ(d->child->line(), "deathmsg 1 000000020000000100000001");
    EXPECT_EQ(d->child->line(), "ready");
  }
  c->finish();
  const std::string out = testing::internal::GetCapturedStdout();
  // Failures above were reported into the captured output.
  if (HasFailure()) std::cout << out;
  EXPECT_EQ(c->collect_result, 0);
  EXPECT_EQ(out.rfind("(QC) waiting for 2 data servers...\n", 0), 0u) << out;
  EXPECT_NE(out.find("(QC) receiving registration from data server 0\n"), std::string::npos);
  EXPECT_NE(out.find("(QC) receiving registration from data server 1\n"), std::string::npos);
  EXPECT_NE(out.find("(QC) All data servers are up. \n"), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(Peer::mep(*c->comm->getLocalEp(i))->isProxy(), nullptr) << "in another process";
  }
  shut_down();
}

TEST_F(ClusterOfProcesses, ALoneDataServerTakesNoServiceEndpoints) {
  start(1);
  c->collect();
  ds = cluster_test::start_data_servers({0}, cluster_test::ns_text());
  EXPECT_NE(ds[0]->line_starting("config").find(" locals=1 "), std::string::npos);
  EXPECT_EQ(ds[0]->child->line(), "services 2pc=0 dlk=0 commit_map=0 dlk_map=0");
  EXPECT_NE(ds[0]->line_starting("ready"), "");
  c->finish();
  EXPECT_EQ(c->collect_result, 0);
  shut_down();
}

TEST_F(ClusterOfProcesses, ABadNodeIdIsRefusedWhileTheCoordinatorWaits) {
  start(2);
  testing::internal::CaptureStderr();
  c->collect();
  // Node 5 first: it is told "invalid node id" and stops; the collection
  // waits on.
  {
    auto bad = cluster_test::start_data_servers({5}, cluster_test::ns_text());
    EXPECT_NE(bad[0]->line_starting("Error: invalid node id"), "");
    EXPECT_EQ(bad[0]->child->wait(), -1) << "stopped by its fatal error";
  }
  EXPECT_TRUE(c->collecting());
  ds = cluster_test::start_data_servers({1, 0}, cluster_test::ns_text());
  for (auto& d : ds) EXPECT_NE(d->line_starting("ready"), "") << d->node;
  c->finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->collect_result, 0);
  EXPECT_NE(err.find("Invalid registration msg from node 5\n"), std::string::npos) << err;
  shut_down();
}

TEST_F(ClusterOfProcesses, EachDataServerGreetsTheOnesAboveIt) {
  start(4);
  c->collect();
  ds = cluster_test::start_data_servers({0, 1, 2, 3}, cluster_test::ns_text(), {"greet"});
  for (auto& d : ds) ASSERT_NE(d->line_starting("ready"), "") << d->node;
  c->finish();
  ASSERT_EQ(c->collect_result, 0);
  // Node k is greeted by the k nodes below it, each message telling it its
  // own number as the first logical thread, for volume 0.
  for (auto& d : ds) {
    SCOPED_TRACE(d->node);
    for (int from = 0; from < d->node; ++from) {
      EXPECT_EQ(d->line_starting("op"),
                "op NO_OP to=0 first=" + std::to_string(d->node) + " vols=01000000");
    }
  }
  shut_down();
}

TEST_F(ClusterOfProcesses, TheCoordinatorLearnsOfADataServersExit) {
  start(2);
  c->collect();
  ds = cluster_test::start_data_servers({0, 1}, cluster_test::ns_text());
  for (auto& d : ds) ASSERT_NE(d->line_starting("ready"), "");
  c->finish();
  ASSERT_EQ(c->collect_result, 0);
  c->run([&] {
    PComm& m = *c->comm;
    Endpoint watcher;
    ASSERT_EQ(m.makeEndpoint(watcher), 0);
    ASSERT_EQ(m.notifyAllDeath(watcher), 0);
    const Endpoint dead_one = *m.getLocalEp(1);
    ds[1]->kill();
    Buffer* b = nullptr;
    EndpointBox box(16);
    Origin from = Origin::peer(1, 1);
    ASSERT_EQ(m.receiveExt(watcher, b, box, &from), 0);
    EXPECT_EQ(hex(*b), "000000020000000000000000000000010000000100000000");
    int node = -1;
    EXPECT_TRUE(PComm::deathNoticeNode(*b, from, node));
    EXPECT_EQ(node, 1);
    Endpoint slot0;
    ASSERT_FALSE(box.get(0, slot0).is_error());
    EXPECT_TRUE(slot0 == dead_one);
    EXPECT_TRUE(dead_one.isDead());
    delete b;
    W_COERCE(box.release());
    EXPECT_EQ(m.stopNotifyAllDeath(watcher), 0);
    EXPECT_EQ(m.send_msg(tarv_op_t::NO_OP, 1), tarvSM_ERROR) << "node 1 is dead";
    W_COERCE(watcher.destroy());
  });
  ds[1].reset();
  ds.erase(ds.begin() + 1);
  shut_down();
}

// The coordinator and the data server of its node in this process, and
// data server 1 in another: the normal start of a cluster of two nodes.
TEST_F(ClusterOfProcesses, TheCoordinatorsProcessRunsTheDataServerOfItsNode) {
  start(2);
  cluster_test::own_data_server own(*c);
  ASSERT_EQ(own.start_result, 0);
  c->collect();
  testing::internal::CaptureStdout();
  own.register_node();
  ds = cluster_test::start_data_servers({1}, cluster_test::ns_text());
  ASSERT_NE(ds[0]->line_starting("ready"), "");
  const int init_result = own.wait();
  c->finish();
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(init_result, 0);
  ASSERT_EQ(c->collect_result, 0);
  EXPECT_EQ(PComm::objects(), 2);
  EXPECT_TRUE(*LocalPComm->getLocalEp(0) == LocalPComm->my_ep);
  EXPECT_TRUE(*LocalPComm->getLocalEp(1) == *c->comm->getLocalEp(1));
  // Node 0 greets node 1 across the processes.
  run_in_bpthread([](bpthread_t&) { EXPECT_EQ(LocalPComm->greetings(0), 0); }, 0, LocalPComm);
  EXPECT_EQ(ds[0]->line_starting("op"), "op NO_OP to=0 first=1 vols=01000000");
  shut_down();
}

// A registration from another process that names a port of this one (not
// the sender's own) is not taken; the sender's own registration that
// follows on the same connection is.
TEST_F(ClusterOfProcesses, ARegistrationNamingAnotherProcesssPortIsNotTaken) {
  start(1);
  testing::internal::CaptureStderr();
  c->collect();
  comm_test::Child forger({"forge"});
  (void)forger.line();
  std::ostringstream master_text, mine_text;
  master_text << c->comm->master_ep;
  forger.say(master_text.str());
  Endpoint mine;
  ASSERT_EQ(c->comm->makeEndpoint(mine), 0);
  mine_text << mine;
  forger.say("sendwith " + mine_text.str() + " 00000000");
  EXPECT_EQ(forger.line(), "sent");
  forger.say("send 00000000");
  EXPECT_EQ(forger.line(), "sent");
  c->finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->collect_result, 0);
  EXPECT_NE(err.find("Invalid endpoint received from node: 0"), std::string::npos) << err;
  EXPECT_FALSE(*c->comm->getLocalEp(0) == mine);
  EXPECT_NE(Peer::mep(*c->comm->getLocalEp(0))->isProxy(), nullptr) << "the forger's own port";
  EXPECT_EQ(Peer::local(mine).queued(), 0);
  forger.say("quit");
  EXPECT_EQ(forger.wait(), 0);
  W_COERCE(mine.release());
}

// A loopback port nobody listens on.
uint16_t closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  ::close(s);
  return ntohs(a.sin_port);
}

// A data server whose name service cannot be reached says so and tries
// again later; meanwhile its process's other threads run on.
TEST(ClusterRegistration, ARetryWaitsWithoutHoldingUpTheProcess) {
  comm_test::cluster_key_file();
  std::ostringstream text;
  text << *comm_test::port_spec(1, 1, INADDR_LOOPBACK, closed_port());
  data_server d(0, text.str(), {"tick"});
  d.child->say("go");
  ASSERT_NE(d.line_starting("KEL query coordinator not found. Retry in 5 seconds."), "");
  // Within the five seconds of the wait the ticker goes on.
  int ticks = 0;
  for (std::string l = d.child->line(); l == "tick" && ticks < 10; l = d.child->line()) ++ticks;
  EXPECT_EQ(ticks, 10);
}

}  // namespace
