// Administrative operators: the server command operator delivered by the
// coordinator to every node of a cluster of data-server processes on
// loopback (FORCEBUF on one and on three) beside a command that runs nothing
// delivered the same way, the disk report over two volumes of the data
// server of this process, and the yardstick, a lone no-op operator shipped
// to that data server and its final reply taken. The administrator's
// diagnostic command as the session runs it, on one and four data servers;
// the resource-usage meter beside one getrusage call.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <iostream>
#include <memory>

#include "command_delivery.h"
#include "framework/cmd_exec.h"
#include "local/operator_factory.h"
#include "local_thread.h"
#include "lone_operator.h"
#include "probe_operators.h"
#include "process_cluster.h"
#include "rusagemeter.h"
#include "server_command.h"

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

// "dumplocks" as a session runs it once its privilege is checked: the
// command recognised in its text, then run, its lock tables written by
// every data server.
void BM_DiagCommand(benchmark::State& state) {
  command_delivery::commandLoop(
      state,
      [] {
        ServerCommandProc p;
        if (p.GetCommand("dumplocks") != 0) return -1;
        return p.command()->Run();
      },
      false);
}
BENCHMARK(BM_DiagCommand)->Arg(1)->Arg(4)->UseRealTime();

// One measurement: start and stop of the meter.
void BM_RusageMeter(benchmark::State& state) {
  rusagemeter m;
  for (auto _ : state) {
    m.start();
    m.stop(1);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RusageMeter);

// The yardstick: one getrusage call.
void BM_RawGetrusage(benchmark::State& state) {
  rusage u{};
  for (auto _ : state) {
    getrusage(RUSAGE_SELF, &u);
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawGetrusage);

}  // namespace

BENCHMARK_MAIN();
