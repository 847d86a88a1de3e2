// Plans over the cluster's own messaging: a coordinator's communication
// object with data servers that are ports of this process, served by
// threads of the test. Start messages reach each node's port with its disks;
// a data server whose port dies in the middle of a plan ends the plan with
// 72 through the messaging's own death notice, and the session's next plan
// runs on the node that lives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster_test_util.h"
#include "error_table.h"
#include "fake_plan.h"
#include "fn_bpthread.h"
#include "schedule/new_scheduler.h"
#include "schedule/op_exec_comm.h"
#include "schedule/plan_executor.h"
#include "scripted_port.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "w_endian.h"

namespace {

using operators_testing::FakeOperator;
using operators_testing::placementOf;

// A clean final reply of the instance on node's disk for operation opId to
// data, its statistics `tuples` tuples of 8 bytes.
void sendFinal(int node, int disk, int32_t opId, int32_t code, uint8_t tuples,
               const Endpoint& data) {
  svr_msg_header_t h;
  h._from_node = static_cast<uint16_t>(node);
  h._from_disk = static_cast<uint16_t>(disk);
  Valise body;
  body.packAnInt(code);
  uint8_t stats[8] = {0, 0, 0, tuples, 0, 0, 0, 8};
  body.packAPointer(stats, sizeof stats);
  reply_msg_t r;
  r.prepare(body, opId, 0, 0, nullptr);
  EndpointBox none(16);
  (void)r.send(body, h, data, none);
}

// A data server that is a port of this process: it answers `messages`
// start messages (an endpoint reply when asked for one, then a clean final
// reply of one tuple per disk named), or, when it is to die, destroys its
// port on the first one instead of answering, keeping where that message's
// instances were to reply.
class PortServer {
 public:
  PortServer(cluster_test::test_cluster& cluster, int node, int messages, bool dies)
      : _thread(
            20 + node, new BaseClientDesc(0),
            [this, &cluster, node, messages, dies] { serve(cluster, node, messages, dies); },
            &cluster.comm()) {
    W_COERCE(_thread.fork());
  }
  ~PortServer() {
    W_COERCE(_thread.wait());
    if (keptData.isValid()) W_COERCE(keptData.release());
  }

  std::vector<uint32_t> volumeWords;  // of each message received
  // When it died: the final replies' endpoint of the message (with a
  // reference of its own) and its operation id.
  Endpoint keptData;
  int32_t keptOpId = -1;

 private:
  void serve(cluster_test::test_cluster& cluster, int node, int messages, bool dies) {
    const Endpoint port = cluster.ports[static_cast<size_t>(node)];
    for (int m = 0; m < messages; ++m) {
      Buffer* buf = nullptr;
      EndpointBox box(16);
      if (port.receive_buffer(buf, box).is_error()) return;
      std::unique_ptr<Buffer> owned(buf);
      if (server_msg_t::check(buf->start(), static_cast<uint32_t>(buf->size())) != 0) continue;
      server_msg_t msg(buf, &box, nullptr);
      const vol_map_t vols = msg.getVids();
      volumeWords.push_back(vols.word());
      if (dies) {
        if (box.get(1, keptData).is_error()) keptData = Endpoint();
        if (keptData.isValid()) W_COERCE(keptData.acquire());
        keptOpId = msg.getOpId();
        W_COERCE(box.release());
        cluster.kill_port(node);
        return;
      }
      Endpoint control, data;
      (void)box.get(0, control);
      (void)box.get(1, data);
      for (int d = 0; d < vol_map_t::max_vols; ++d) {
        if (!vols.isSet(d)) continue;
        svr_msg_header_t h;
        h._from_node = static_cast<uint16_t>(node);
        h._from_disk = static_cast<uint16_t>(d);
        if (msg.getEp_return() == tarv_op_t::EP_RETURN) {
          ep_reply_msg_t r;
          r.prepare();
          EndpointBox mine(16);
          W_COERCE(mine.set(0, port));
          Valise empty;
          (void)r.send(empty, h, control, mine);
        }
        sendFinal(node, d, msg.getOpId(), static_cast<int32_t>(msg.type()), 1, data);
      }
      W_COERCE(box.release());
    }
  }

  fn_bpthread _thread;
};

// Two data servers that are ports of this process, registered with the
// coordinator's communication object; a session thread runs body with
// endpoints of its own.
class PortClusterPlans : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    cluster = std::make_unique<cluster_test::test_cluster>(2);
    cluster->register_ports(2);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cluster->c->init_result, 0);
    ASSERT_EQ(cluster->c->collect_result, 0);
  }
  void onSession(const std::function<void(tarvthread_t&)>& body) {
    session_testing::run_session(session, [&](tarvthread_t& t) {
      ASSERT_EQ(cluster->comm().makeEndpoint(t.epSelf), 0);
      ASSERT_EQ(cluster->comm().makeEndpoint(t.epControl), 0);
      body(t);
      W_COERCE(t.epSelf.destroy());
      W_COERCE(t.epControl.destroy());
      t.epSelf = Endpoint();
      t.epControl = Endpoint();
    });
  }
  // A new data server, a port of this process, registers for node (whose
  // port is dead) and is taken.
  void registerAgain(int node) {
    Endpoint again = cluster_test::port();
    cluster_test::registration(cluster->master_ep(), node, again);
    int registered = -2;
    testing::internal::CaptureStdout();
    const int received = cluster->comm().receive_reg(registered);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(received, 0);
    ASSERT_EQ(registered, node);
    ASSERT_EQ(cluster->comm().reply_reg(node, true), 0);
    (void)cluster_test::take(again);
    cluster->ports[static_cast<size_t>(node)] = again;
  }
  // The plan of one operator placed so: its result.
  static int runPlan(const std::vector<std::vector<int>>& disks) {
    std::unique_ptr<FakeOperator> s(new FakeOperator("S"));
    s->setPlacement(placementOf(disks));
    exec_plan_t plan(4);
    plan_executor_t executor;
    if (int e = executor.genExecPlan(s.get(), plan)) return e;
    return executor.run(plan);
  }

  cluster_test::server_errors errors;
  std::unique_ptr<cluster_test::test_cluster> cluster;
  ClientDesc session{-1};
};

TEST_F(PortClusterPlans, ADataServerThatDiesMidPlanEndsItWith72AndTheNextPlanRuns) {
  // The device map, as the catalog fills it at its start: two disks a node.
  for (int n = 0; n < 2; ++n)
    for (int d = 0; d < 2; ++d) cluster->comm().devMap[n].set(d);
  int first = -1, second = -1;
  std::string firstErrors;
  onSession([&](tarvthread_t&) {
    // The scheduler sees the cluster through the coordinator's object.
    NewScheduler scheduler;
    EXPECT_EQ(scheduler.nodeCount(), 2);
    EXPECT_EQ(scheduler.devCount(0), 2);
    EXPECT_EQ(scheduler.devCount(7), 0);
    {
      // Node 0 answers; node 1 takes the message and dies.
      PortServer n0(*cluster, 0, 1, false), n1(*cluster, 1, 1, true);
      first = runPlan({{0, 1}, {1}});
      firstErrors = session.GetErrMan()->GetInternalErrorString();
      EXPECT_EQ(n0.volumeWords, (std::vector<uint32_t>{0x03000000u})) << "disks 0 and 1";
    }
    session.GetErrMan()->Reset();
    PortServer n0(*cluster, 0, 1, false);
    second = runPlan({{0}});
    EXPECT_EQ(session.stats_queue.size(), 1u);
  });
  EXPECT_EQ(first, tarvLOCAL_DIED) << firstErrors;
  EXPECT_NE(firstErrors.find(InternalErrorMap::table[tarvLOCAL_DIED].message), std::string::npos)
      << firstErrors;
  EXPECT_EQ(second, 0) << session.GetErrMan()->GetInternalErrorString();
}

// A death notice of a node's earlier data server, received after a new one
// registered for the node, says nothing of the node now: the plan on the
// new data server runs.
TEST_F(PortClusterPlans, ANoticeOfANodesEarlierDataServerIsDropped) {
  int result = -1;
  std::string dropped;
  onSession([&](tarvthread_t& t) {
    // A notice that outlived the wait that asked for it: node 1's data
    // server died while the session watched, and nobody took the notice.
    ASSERT_EQ(cluster->comm().notifyDeath(t.epSelf, 1), 0);
    cluster->kill_port(1);
    ASSERT_NO_FATAL_FAILURE(registerAgain(1));
    PortServer n1(*cluster, 1, 1, false);
    testing::internal::CaptureStderr();
    result = runPlan({{}, {0}});
    dropped = testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(result, 0) << session.GetErrMan()->GetInternalErrorString();
  EXPECT_NE(dropped.find("earlier data server of node 1"), std::string::npos) << dropped;
}

// Node 1's data server loses its port while an instance of a plan runs
// there, and a new one registers for the node; the old instance still
// answers the earlier plan's operation, through this process's messaging,
// after that plan ended. The next plan on node 1 counts only its own
// instance's reply: the late one is dropped, the statistics are the new
// instance's, and the wait ends on the reply that belongs to it.
TEST_F(PortClusterPlans, ALateReplyOfAnEarlierPlanCountsForNoLaterOne) {
  int first = -1, second = -1;
  std::string dropped;
  int64_t tuples = -1;
  onSession([&](tarvthread_t&) {
    Endpoint oldData;
    int32_t oldOpId = -1;
    {
      PortServer n1(*cluster, 1, 1, true);
      first = runPlan({{}, {0}});
      oldData = n1.keptData;  // its reference now the test's
      n1.keptData = Endpoint();
      oldOpId = n1.keptOpId;
    }
    ASSERT_TRUE(oldData.isValid());
    ASSERT_NO_FATAL_FAILURE(registerAgain(1));
    // The old instance's reply, of 99 tuples, waits at the session's
    // endpoint before the next plan starts.
    sendFinal(1, 0, oldOpId, tarv_op_t::SELECT, 99, oldData);
    W_COERCE(oldData.release());
    session.GetErrMan()->Reset();
    for (stats_entry_t* e : session.stats_queue) delete e;
    session.stats_queue.clear();
    PortServer n1(*cluster, 1, 1, false);
    testing::internal::CaptureStderr();
    second = runPlan({{}, {0}});
    dropped = testing::internal::GetCapturedStderr();
    if (session.stats_queue.size() == 1) tuples = session.stats_queue.back()->updateStats._objCnt;
  });
  EXPECT_EQ(first, tarvLOCAL_DIED);
  EXPECT_EQ(second, 0) << session.GetErrMan()->GetInternalErrorString();
  EXPECT_NE(dropped.find("a final reply of another plan"), std::string::npos) << dropped;
  EXPECT_EQ(tuples, 1) << "the statistics of the new instance's own reply";
}

// Data servers in processes of their own: a reply that claims node 1 but
// comes from another process than node 1's data server is dropped, and the
// wait takes the data server's own.
TEST(ProcessClusterPlans, AReplyFromAnotherProcessThanTheNodesIsDropped) {
  cluster_test::server_errors errors;
  config_info_t config;
  cluster_test::make_config(2, config);
  testing::internal::CaptureStdout();
  cluster_test::coordinator c(2, config);
  ASSERT_EQ(c.init_result, 0);
  c.collect();
  auto servers = cluster_test::start_data_servers({0, 1}, cluster_test::ns_text(), {"quiet"});
  for (auto& d : servers) ASSERT_NE(d->line_starting("ready"), "");
  c.finish();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(c.collect_result, 0);
  ClientDesc session(-1);
  int result = -1;
  std::string dropped;
  session_testing::run_session(session, [&](tarvthread_t&) {
    Endpoint replies;
    ASSERT_EQ(c.comm->makeEndpoint(replies), 0);
    // This process speaks for node 1 first, with an error.
    Valise none;
    const std::vector<uint8_t> forged = operators_testing::ScriptedPort::finalBytes(
        1, 0, 0, none, tarvINVALID_OPCODE, 0, "forged\n");
    Buffer b(const_cast<uint8_t*>(forged.data()), static_cast<int32_t>(forged.size()), false);
    EndpointBox empty(16);
    W_COERCE(replies.send(b, empty));
    FakeOperator lone("LONE");
    lone.setPlacement(placementOf({{}, {0}}));
    exec_op_t record(&lone, nullptr);
    ASSERT_EQ(lone.pack(record.body), 0);
    testing::internal::CaptureStderr();
    // A lone operator: its one endpoint for both replies and the split.
    ASSERT_EQ(op_exec_comm_t::send(record, replies, replies, &replies), 0);
    result = op_exec_comm_t::wait(record, replies, 1, false, 0, nullptr);
    dropped = testing::internal::GetCapturedStderr();
    W_COERCE(replies.destroy());
  });
  EXPECT_EQ(result, 0) << session.GetErrMan()->GetInternalErrorString();
  EXPECT_NE(dropped.find("not the data server of the node it names"), std::string::npos) << dropped;
  c.run([&] {
    for (auto& d : servers) {
      (void)c.comm->send_msg(tarv_op_t::SHUTDOWN, d->node);
      (void)d->child->wait();
      int node = 0;
      (void)c.comm->receive_reg(node);
    }
  });
}

}  // namespace
