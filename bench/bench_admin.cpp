// Administrative operators: the server command operator delivered to the
// data server of this process (FORCEBUF, and the disk report over two
// volumes) beside the yardstick, a lone no-op operator shipped the same way
// to the same data server and its final reply taken.
#include <benchmark/benchmark.h>

#include "framework/cmd_exec.h"
#include "local/operator_factory.h"
#include "local_thread.h"
#include "lone_operator.h"
#include "probe_operators.h"

namespace {

using lone_operator::NoopOperator;
using lone_operator::shipLoop;

// FORCEBUF on every node of a cluster of one.
void BM_CmdExecAllNodes(benchmark::State& state) {
  registerOperators();
  CmdExec op;
  (void)op.initialize(tarv_op_t::FORCE_BUF);
  shipLoop(state, 1, op);
  LocalThread::setFactory(nullptr);
}
BENCHMARK(BM_CmdExecAllNodes)->Arg(1);

// The yardstick: a no-op operator shipped the same way.
void BM_ShipRoundTrip(benchmark::State& state) {
  LocalThread::setFactory([](tarv_op_t::OpCode) -> WorkerOperator* { return new NoopOperator; });
  operators_testing::ProbeOperator op(tarv_op_t::LOADFILE, 0);
  shipLoop(state, 1, op);
  LocalThread::setFactory(nullptr);
}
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
