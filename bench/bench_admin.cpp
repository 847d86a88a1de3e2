// Administrative operators: the server command operator delivered by the
// coordinator to every node of a cluster of data-server processes on
// loopback (FORCEBUF on one and on three) beside a command that runs nothing
// delivered the same way, the disk report over two volumes of the data
// server of this process, and the yardstick, a lone no-op operator shipped
// to that data server and its final reply taken.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "command_delivery.h"
#include "framework/cmd_exec.h"
#include "local/operator_factory.h"
#include "local_thread.h"
#include "lone_operator.h"
#include "probe_operators.h"
#include "process_cluster.h"

namespace {

using lone_operator::shipLoop;

// FORCEBUF on every node.
void BM_CmdExecAllNodes(benchmark::State& state) {
  command_delivery::deliverLoop(state, tarv_op_t::FORCE_BUF, true);
}
BENCHMARK(BM_CmdExecAllNodes)->Arg(1)->Arg(3)->UseRealTime();

// The yardstick over the same processes: a command no data server knows,
// which runs nothing and replies as usual, delivered the same way; the
// messaging's round trip to data-server processes and the operator's
// shipping, without FORCEBUF's own work.
void BM_UnknownCmdAllNodes(benchmark::State& state) {
  command_delivery::deliverLoop(state, static_cast<tarv_op_t::cmdId>(tarv_op_t::DUMP_XCTS + 1),
                                true);
}
BENCHMARK(BM_UnknownCmdAllNodes)->Arg(1)->Arg(3)->UseRealTime();

// The yardstick: a no-op operator shipped to the data server of this
// process, as bench_scheduler's BM_ShipRoundTrip ships it.
void BM_ShipRoundTrip(benchmark::State& state) { lone_operator::noopRoundTrip(state); }
BENCHMARK(BM_ShipRoundTrip);

// The disk report of a data server with two volumes.
void BM_DiskStats(benchmark::State& state) {
  registerOperators();
  CmdExec op;
  (void)op.initialize(tarv_op_t::DISK_UTIL);
  shipLoop(state, 2, op);
  LocalThread::setFactory(nullptr);
}
BENCHMARK(BM_DiskStats);

}  // namespace

BENCHMARK_MAIN();
