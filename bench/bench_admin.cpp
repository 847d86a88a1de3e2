// Administrative operators: the server command operator delivered by the
// coordinator to every node of a cluster of data-server processes on
// loopback (FORCEBUF on one and on three) beside a command that runs nothing
// delivered the same way, the disk report over two volumes of the data
// server of this process, and the yardstick, a lone no-op operator shipped
// to that data server and its final reply taken.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "framework/cmd_exec.h"
#include "local/operator_factory.h"
#include "local_thread.h"
#include "lone_operator.h"
#include "probe_operators.h"
#include "process_cluster.h"

namespace {

using lone_operator::NullBuf;
using lone_operator::shipLoop;

// Each step: the command c delivered to every node of a cluster of
// range(0) ds_node processes and all their replies awaited, as the server
// command sends it. Items are node runs, so that items per second compare
// with one round trip of a yardstick. What the nodes write is taken every
// 256 steps, outside the timing.
void deliverLoop(benchmark::State& state, tarv_op_t::cmdId c) {
  const int nodes = static_cast<int>(state.range(0));
  NullBuf none;
  std::streambuf* out = std::cout.rdbuf(&none);  // the coordinator's lines
  auto cluster = std::make_unique<operators_testing::ProcessCluster>(nodes);
  std::cout.rdbuf(out);
  if (!cluster->ok) {
    state.SkipWithError("the cluster did not start");
    return;
  }
  cluster->run([&] {
    int64_t steps = 0;
    for (auto _ : state) {
      if (deliverServerCmd(c) != 0) {
        state.SkipWithError("the command failed");
        break;
      }
      if (++steps % 256 == 0) {
        state.PauseTiming();
        cluster->drain();
        state.ResumeTiming();
      }
    }
  });
  out = std::cout.rdbuf(&none);
  cluster.reset();
  std::cout.rdbuf(out);
  state.SetItemsProcessed(state.iterations() * nodes);
}

// FORCEBUF on every node.
void BM_CmdExecAllNodes(benchmark::State& state) { deliverLoop(state, tarv_op_t::FORCE_BUF); }
BENCHMARK(BM_CmdExecAllNodes)->Arg(1)->Arg(3)->UseRealTime();

// The yardstick over the same processes: a command no data server knows,
// which runs nothing and replies as usual, delivered the same way; the
// messaging's round trip to data-server processes and the operator's
// shipping, without FORCEBUF's own work.
void BM_UnknownCmdAllNodes(benchmark::State& state) {
  deliverLoop(state, static_cast<tarv_op_t::cmdId>(tarv_op_t::DUMP_XCTS + 1));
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
