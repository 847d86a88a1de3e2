// For the workers' tests and benchmarks: a data server in this process over
// a real storage manager. Every disk of the node is the one volume of the
// storage manager; LocalPComm runs with the name service in this process and
// its coordinator endpoint is a port of this process (so the test speaks
// for the coordinator); the runtime Local holds the queues and the pools,
// and the receiver reads the node's endpoint. Messages are built and sent
// through send_op on a server thread of the test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bpthread.h"
#include "cluster_test_util.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "local.h"
#include "lpthread.h"
#include "pcomm.h"
#include "server_msg.h"
#include "service_handles.h"
#include "testing/sm_test_env.h"
#include "valise.h"
#include "w_endian.h"

namespace ds_testing {

using cluster_test::queued;
using cluster_test::take;
using taken_t = cluster_test::received;

// How send_op builds an operator message.
struct op_msg {
  tarv_op_t::OpCode code = tarv_op_t::SELECT;
  std::vector<int32_t> args;  // packed after the code
  gtid_t xct;
  uint32_t vols = vol_map_t::bit(0);  // the map word
  int32_t first = 0;
  int32_t op_id = 7;
  tarv_op_t::endpoint_return_t ep_rt = tarv_op_t::EP_NO_RETURN;
  uint16_t priority = 0;
  int32_t num_split = 0;         // the tail's count
  std::vector<Endpoint> splits;  // slots 2 onwards
};

class ds_world {
 public:
  // sm_options replace the test storage manager's defaults (a benchmark's
  // larger pool).
  ds_world(int disks, int op_workers, int sys_workers,
           const std::map<std::string, std::string>& sm_options = {}) {
    for (const auto& [name, value] : sm_options) env.options[name] = value;
    env.start();
    env.make_volume();
    comm_test::cluster_key_file();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    rt.num_disks = disks;
    rt.server_op_threads = op_workers;
    rt.server_sys_threads = sys_workers;
    for (vid_t& v : rt.vols) v = env.vid;
    Local = &rt;
    LocalPComm = new PComm;
    run([&](bpthread_t&) {
      start_result = LocalPComm->start(nullptr);
      if (start_result == 0) W_COERCE(PComm::getCommSystem()->make_endpoint(LocalPComm->master_ep));
    });
  }
  ~ds_world() {
    stop();
    for (Endpoint& p : _ports) (void)p.destroy();
    run([&](bpthread_t&) {
      delete LocalPComm;
      LocalPComm = nullptr;
    });
    Local = nullptr;
    BaseErrorManager::SetLookup(nullptr);
  }
  ds_world(const ds_world&) = delete;
  ds_world& operator=(const ds_world&) = delete;

  // The node's subordinate on its own endpoint (participant 0), with the
  // coordinator's commit endpoint coord as participant 1.
  void start_subordinate(const Endpoint& coord) {
    ep_map* m = PComm::twopc_handle()->twopc_ep_map();
    W_COERCE(m->add(0, LocalPComm->my_ep));
    W_COERCE(m->add(1, coord));
    env.run([&] {
      W_COERCE(PComm::twopc_handle()->start_subord(presumed_abort, &rt.tids, LocalPComm->my_ep));
    });
  }

  // Forks the pools and the receiver.
  void start() {
    ASSERT_EQ(rt.start_pools(), 0);
    receiver = std::make_unique<lpthread_t>();
    W_COERCE(receiver->fork());
  }
  // A SHUTDOWN to the node; waits for the receiver and every worker.
  void stop() {
    if (receiver == nullptr) return;
    run([&](bpthread_t&) {
      Buffer b(4);
      w_be::store32(b.start(), tarv_op_t::SHUTDOWN);
      EndpointBox none(16);
      W_COERCE(LocalPComm->my_ep.send(b, none));
    });
    W_COERCE(receiver->wait());
    receiver.reset();
    rt.wait_pools();
  }

  // Runs body on a server thread with a descriptor of its own.
  void run(const std::function<void(bpthread_t&)>& body) { run_in_bpthread(body, 0, LocalPComm); }

  // A port of this process, destroyed with the world.
  Endpoint port() {
    Endpoint ep;
    W_COERCE(PComm::getCommSystem()->make_endpoint(ep));
    _ports.push_back(ep);
    return ep;
  }

  // Sends an operator message from the calling server thread to `to` (the
  // node's endpoint by default) with control and data in slots 0 and 1.
  void send_op(bpthread_t& t, const op_msg& m, const Endpoint& control, const Endpoint& data,
               const Endpoint* to = nullptr) {
    t.cd->xct_id = m.xct;
    Valise v;
    v.packAnInt(static_cast<int32_t>(m.code));
    for (int32_t a : m.args) v.packAnInt(a);
    svr_msg_header_t h;
    h._priority = m.priority;
    h._type = m.code;
    server_msg_t msg;
    msg.prepare(h, v, data, control, m.op_id, m.ep_rt, static_cast<int32_t>(m.splits.size()),
                m.splits.empty() ? nullptr : m.splits.data(), 1);
    // The count as given, which may disagree with the endpoints sent.
    w_be::store32(msg.bufMsg->start() + server_msg_t::off_num_split,
                  static_cast<uint32_t>(m.num_split));
    vol_map_t vols;
    vols.import(static_cast<int32_t>(m.vols));
    msg.setVidsInTail(vols);
    msg.setLogicalThreadIdInTail(m.first);
    W_COERCE((to != nullptr ? *to : LocalPComm->my_ep).send(*msg.bufMsg, *msg.pBox));
    msg.destroy();
  }

  sm_testing::sm_env env;
  local_t rt;
  int start_result = -1;
  std::unique_ptr<lpthread_t> receiver;

 private:
  std::vector<Endpoint> _ports;
};

// A global transaction id of the test.
inline gtid_t gtid(const char* text) { return gtid_t(text); }

}  // namespace ds_testing
