// For the operator benchmarks: a lone operator shipped to the data server
// of this process (ds_world) through the cluster port over it, one round
// trip to its final reply per step, and the no-op operator the yardstick's
// data server builds for every code.
#pragma once

#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>

#include "ds_world.h"
#include "endpoint.h"
#include "framework/cluster_port.h"
#include "framework/real_operator.h"
#include "local_thread.h"
#include "operator_harness.h"
#include "probe_operators.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "server_msg.h"

namespace lone_operator {

using operators_testing::placementOf;

// Swallows what the commands write on the standard output.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// What the yardstick's data server builds for every code.
class NoopOperator : public WorkerOperator {
 public:
  int start(Valise&) override { return 0; }
  int end(Valise&) override { return 0; }
};

// One lone operator per step to the data server of this process, placed on
// its disk 0, until its final reply; the branch then ends with the
// coordinator's abort.
inline void shipLoop(benchmark::State& state, int disks, RealOperator& op) {
  ds_testing::ds_world w(disks, 1, 1);
  w.start();
  operators_testing::DsPort port(disks);
  ClusterPortScope scope(port);
  const Endpoint replies = w.port();
  const Endpoint control = w.port();
  NullBuf none;
  std::streambuf* out = std::cout.rdbuf(&none);
  w.run([&](bpthread_t& t) {
    t.cd->xct_id = gtid_t("bench");
    op.setPlacement(placementOf({{0}}));
    for (auto _ : state) {
      exec_op_t record(&op, nullptr);
      Endpoint r = replies, c = control;
      if (op.pack(record.body) != 0 || op_exec_comm_t::send(record, r, c, nullptr) != 0 ||
          op_exec_comm_t::wait(record, r, 0, false, 0, nullptr) != 0) {
        state.SkipWithError("the operator did not run");
        break;
      }
    }
    svr_msg_header_t h;
    server_msg_t abort;
    abort.xct_prepare(h, tarv_op_t::ABORT, 0);
    W_COERCE(LocalPComm->my_ep.send(*abort.bufMsg, *abort.pBox));
    abort.destroy();
  });
  std::cout.rdbuf(out);
  w.stop();
  state.SetItemsProcessed(state.iterations());
}

// The yardstick of a lone operator's shipping: a no-op operator, packed, its
// message sent to the data server of this process, run by a worker through
// a factory that builds it for every code, its final reply taken.
inline void noopRoundTrip(benchmark::State& state) {
  LocalThread::setFactory([](tarv_op_t::OpCode) -> WorkerOperator* { return new NoopOperator; });
  operators_testing::ProbeOperator op(tarv_op_t::LOADFILE, 0);
  shipLoop(state, 1, op);
  LocalThread::setFactory(nullptr);
}

}  // namespace lone_operator
