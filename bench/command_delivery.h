// For the cluster and administration benchmarks: a server command delivered
// by the coordinator to every node of a cluster of data-server processes
// (ds_node) on loopback, step after step, as a server command is sent.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <iostream>
#include <memory>
#include <streambuf>

#include "framework/cmd_exec.h"
#include "process_cluster.h"

namespace command_delivery {

// Each step: step() on the coordinator of a cluster of range(0) ds_node
// processes, which delivers a command to every node and awaits all their
// replies; 0 when it did. Items are node runs with per_node (to compare with
// one round trip of a yardstick), commands otherwise. What the nodes write
// is taken every 256 steps, outside the timing; the coordinator's own lines
// are dropped.
inline void commandLoop(benchmark::State& state, const std::function<int()>& step, bool per_node) {
  struct : std::streambuf {
    int overflow(int ch) override { return ch; }
  } none;
  const int nodes = static_cast<int>(state.range(0));
  std::streambuf* out = std::cout.rdbuf(&none);
  auto cluster = std::make_unique<operators_testing::ProcessCluster>(nodes);
  std::cout.rdbuf(out);
  if (!cluster->ok) {
    state.SkipWithError("the cluster did not start");
    return;
  }
  cluster->run([&] {
    int64_t steps = 0;
    for (auto _ : state) {
      if (step() != 0) {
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
  state.SetItemsProcessed(state.iterations() * (per_node ? nodes : 1));
}

// The command c delivered as it is, each step.
inline void deliverLoop(benchmark::State& state, tarv_op_t::cmdId c, bool per_node) {
  commandLoop(
      state, [c] { return deliverServerCmd(c); }, per_node);
}

}  // namespace command_delivery
