// The scheduler's admission and rewriting: an uncontended request and
// release of one plan's pages on four nodes beside the same per-node
// arithmetic by hand; a join-and-aggregate tree of six operators on four
// nodes of two disks each placed, redeclustered and given its stores over
// a catalog of the benchmark's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "admission.h"
#include "fn_bpthread.h"
#include "framework/plan_placeholders.h"
#include "operator_world.h"
#include "rewrite_fakes.h"
#include "schedule/new_scheduler.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::InsertedMakers;
using operators_testing::journal;
using operators_testing::placementOf;
using operators_testing::plan_catalog_t;
using operators_testing::ShapedOperator;

constexpr int kNodes = 4;

// One plan's pages per node taken and given back through the manager.
void BM_Admission(benchmark::State& state) {
  run_in_bpthread([&](bpthread_t&) {
    MemManager memory(std::vector<uint32_t>(kNodes, 10000));
    NodeCounts request(kNodes);
    for (uint32_t n = 0; n < kNodes; ++n) request[n] = 100 + n;
    for (auto _ : state) {
      if (memory.requestMem(request) != 0 || memory.freeMem(request) != 0) {
        state.SkipWithError("refused");
        break;
      }
    }
    benchmark::DoNotOptimize(memory.freePages(0));
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Admission);

// The yardstick: the per-node test, subtraction and addition of the same
// request on a vector of free pages, written out.
void BM_HandPagesVector(benchmark::State& state) {
  std::vector<uint32_t> free(kNodes, 10000);
  std::vector<uint32_t> request(kNodes);
  for (uint32_t n = 0; n < kNodes; ++n) request[n] = 100 + n;
  for (auto _ : state) {
    benchmark::DoNotOptimize(request.data());
    bool fits = true;
    for (int n = 0; n < kNodes; ++n) fits = fits && request[n] <= free[n];
    if (!fits) {
      state.SkipWithError("refused");
      break;
    }
    for (int n = 0; n < kNodes; ++n) free[n] -= request[n];
    benchmark::ClobberMemory();
    for (int n = 0; n < kNodes; ++n) free[n] += request[n];
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(free.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandPagesVector);

// F(global(local(J(R, S)))): J one per node asking both inputs hashed on
// the join expressions, the local aggregation where J runs, the global one
// asking its input hashed on its grouping, F a temporary result.
void joinAndAggregate(NewScheduler& s) {
  const auto& w = operator_world::world();
  auto hashOn = [](const PredExpr& e) {
    SplitPolicy p;
    p.code = tarv_op_t::HASH;
    p.expr.copy(e);
    return p;
  };
  auto* r = new HeapFile;
  auto* sr = new HeapFile;
  if (r->initialize(char_array_t("R", nullptr)) != 0 ||
      sr->initialize(char_array_t("S", nullptr)) != 0)
    std::abort();
  auto* j = new ShapedOperator("J", tarv_op_t::HASHJOIN, 2);
  (void)j->init(r, sr);
  j->perNode = true;
  for (int i = 0; i < 2; ++i) {
    j->required[i] = true;
    j->split[i] = hashOn(*w.joinExprs[i]);
  }
  j->naturalSplit = hashOn(*w.joinExprs[0]);
  auto* local = new ShapedOperator("L", tarv_op_t::AGGREGATE, 1);
  (void)local->init(j, nullptr);
  auto* global = new ShapedOperator("G", tarv_op_t::AGGREGATE, 1);
  (void)global->init(local, nullptr);
  global->required[0] = true;
  global->split[0] = hashOn(*w.joinExprs[0]);
  global->naturalSplit = hashOn(*w.joinExprs[0]);
  auto* f = new FinalResult;
  if (f->initialize(global, char_array_t("RES", nullptr), true, true) != 0) std::abort();
  (void)s.addAnOperator(f, nullptr);
  (void)s.completeOperatorTree(true);
}

void BM_PlaceAndRewrite(benchmark::State& state) {
  operator_world::world();
  FixedPort port(kNodes, 2 * kNodes);
  ClusterPortScope scope(port);
  InsertedMakers makers;
  plan_catalog_t catalog;
  const Placement all = placementOf({{0, 1}, {0, 1}, {0, 1}, {0, 1}});
  catalog.add("R", all);
  catalog.add("S", placementOf({{0, 1}, {0, 1}, {}, {}}));
  for (const char* t : {"J", "L", "G", "RES"}) catalog.add(t, Placement(), true);
  run_in_bpthread([&](bpthread_t& t) {
    t.cd->catObj = &catalog;
    NewScheduler s;
    for (auto _ : state) {
      joinAndAggregate(s);
      if (s.modifyPlan() != 0) {
        state.SkipWithError("the rewriting failed");
        break;
      }
      (void)s.reset();
      journal().deleted.clear();
    }
    t.cd->catObj = nullptr;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceAndRewrite);

}  // namespace
