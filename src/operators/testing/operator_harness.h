// For the operator tests and benchmarks: the whole life of an operator in
// one process. A data server of node 0 (ds_world) with its workers runs
// the factory that registerOperators installs; DsPort is the cluster port
// that ships start messages (first and second phases) to that data server,
// sends its consumers' abort pages and receives its replies;
// OperatorHarness drives, on a session thread of its own descriptor, pack,
// the common part and the send (op_exec_comm_t), the factory, start and end
// on the data server, the wait for the final replies and their sum into the
// operator's statistics (collectStats).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "buffer.h"
#include "client_desc.h"
#include "ds_world.h"
#include "endpoint.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "local/operator_factory.h"
#include "net_stream.h"
#include "pcomm.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "server_msg.h"
#include "session_fakes.h"

namespace operators_testing {

// Node 0 is the data server of the test's process, with `disks` disks; the
// cluster has `nodes` data-server nodes, of which no other answers.
class DsPort : public ClusterPort {
 public:
  explicit DsPort(int disks, int nodes = 1) : disks(disks), nodes(nodes) {}
  int numLocals() const override { return nodes; }
  int numDatDevs() const override { return disks; }
  int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& running) override {
    running = 0;
    const vol_map_t* vols = map.node(0);
    for (int n = 1; n < map.node_count(); ++n)
      if (!map[n].isAllReset()) return saveError(tarvNODE_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (vols == nullptr || vols->isAllReset()) return 0;
    msg.setVidsInTail(*vols);
    msg.setLogicalThreadIdInTail(0);
    msg.setTo(0);
    w_rc_t rc = LocalPComm->my_ep.send(*msg.bufMsg, *msg.pBox);
    if (rc.is_error()) return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
    running[0] = vols->count(vol_map_t::max_vols);
    ++sent;
    return 0;
  }
  int receive(const Endpoint& ep, Buffer*& buf, EndpointBox& box, int& deadNode) override {
    deadNode = -1;
    Origin from;
    if (int e = LocalPComm->receiveExt(ep, buf, box, &from)) return e;
    int node = -1;
    if (PComm::deathNoticeNode(*buf, from, node)) deadNode = node;
    return 0;
  }
  int notifyDeath(Endpoint&, int) override { return 0; }
  int stopNotifyDeath(Endpoint&, int) override { return 0; }
  // A second phase goes to the endpoint its first phase named, on node 0.
  int startOpAtEp(server_msg_t& msg, const Endpoint& ep, int node) override {
    if (node != 0) return saveError(tarvNODE_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (int e = LocalPComm->startOpAtEp(msg, ep, false, nullptr, node)) return e;
    ++sent;
    return 0;
  }
  int abortStream(Endpoint& consumer, unsigned id) override {
    return NetStream::abort_stream(consumer, id);
  }

  int disks;
  int nodes;
  int sent = 0;
};

// The results of one run.
struct run_result_t {
  int send = -1;
  int wait = -1;
  std::vector<int> collected;  // collectReplyStats of each final reply without an error
  std::string errorText;       // the session's internal error text after the run
};

// On a session thread: op (already placed) packed, its message naming
// numConsumers consumers (consumers.size() when negative) and carrying the
// endpoints of consumers sent through the installed port with its replies
// to replies, its final replies waited for and summed into its statistics.
inline run_result_t shipAndWait(RealOperator& op, Endpoint& replies, Endpoint& control,
                                const std::vector<Endpoint>& consumers = {},
                                int numConsumers = -1) {
  run_result_t r;
  exec_op_t record(&op, nullptr);
  if (int e = op.pack(record.body)) {
    r.send = e;
    return r;
  }
  record.numConsumers = numConsumers >= 0 ? numConsumers : static_cast<int32_t>(consumers.size());
  std::vector<Endpoint> eps = consumers;
  r.send = op_exec_comm_t::send(record, replies, control, eps.empty() ? nullptr : eps.data());
  if (r.send != 0) return r;
  std::vector<Buffer*> kept(static_cast<size_t>(record.running()), nullptr);
  r.wait =
      op_exec_comm_t::wait(record, replies, 0, true, static_cast<int>(kept.size()), kept.data());
  // Only the replies of instances that ran carry statistics.
  for (Buffer* b : kept) {
    if (b == nullptr) continue;
    reply_msg_t reply(b);
    if (reply.getErr1() == 0 && reply.getErr2() == 0)
      r.collected.push_back(collectReplyStats(record, *b));
    delete b;
  }
  if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
    r.errorText = em->GetInternalErrorString();
  return r;
}

class OperatorHarness {
 public:
  // A data server of node 0 with `disks` disks and `workers` operator
  // workers in a cluster of `nodes` nodes (its storage manager started with
  // sm_options over the defaults), the factory registered, this harness's
  // port installed.
  explicit OperatorHarness(int disks, int workers = 3, int nodes = 1,
                           const std::map<std::string, std::string>& sm_options = {})
      : world(disks, workers, 1, sm_options), port(disks, nodes), scope(port) {
    EXPECT_EQ(world.start_result, 0);
    world.start();
    replies = world.port();
    control = world.port();
    registerOperators();
  }
  ~OperatorHarness() { LocalThread::setFactory(nullptr); }
  OperatorHarness(const OperatorHarness&) = delete;
  OperatorHarness& operator=(const OperatorHarness&) = delete;

  // op (already placed) packed, sent, run on its instances and its final
  // replies summed, on a session thread serving session. The message names
  // numConsumers consumers (consumers.size() when negative) and carries the
  // endpoints of consumers.
  run_result_t run(RealOperator& op, ClientDesc& session,
                   const std::vector<Endpoint>& consumers = {}, int numConsumers = -1) {
    run_result_t r;
    session_testing::run_session(session, [&](tarvthread_t&) {
      r = shipAndWait(op, replies, control, consumers, numConsumers);
    });
    return r;
  }

  ds_testing::ds_world world;
  DsPort port;
  ClusterPortScope scope;
  Endpoint replies;
  Endpoint control;
};

}  // namespace operators_testing
