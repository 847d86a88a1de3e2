// The bulk load and the index build on one and on three data-server
// processes of two disks each (loopback): BM_ClusterLoad, LoadFile's load
// of rows of (INT, INT) from one data file per disk beneath the nodes' data
// root, and BM_ClusterIndexBuild, BuildIndex's build of a B+-tree on the
// first INT on every disk over the loaded relation. The same rows on either
// cluster: items per second compare the two. Each run starts its own
// processes, outside the timing; a run is one load or one build.
// A smoke run (TARV_BENCH_SMOKE) uses 6,000 rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cluster_world.h"
#include "indexed_relations.h"
#include "relation_world.h"

namespace {

using operators_testing::run_result_t;

const bool kSmoke = std::getenv("TARV_BENCH_SMOKE") != nullptr;
const int64_t kRows = kSmoke ? 6000 : 300000;
// Room for the relation, its index and the build's key files and sort runs
// on a disk of the one-node cluster, and for the load's log.
constexpr int32_t kDeviceKb = 96 * 1024;
constexpr int32_t kLogKb = 96 * 1024;
// Pages for the two builds of a node's disks side by side, each sorting in
// runs of the 100 pages it is granted.
constexpr int32_t kBufKb = 8 * 1024;

// The types the relations' attributes take, as the operators' tests
// register them.
class Types : public TupleTest {
 public:
  Types() { SetUp(); }
  ~Types() override { TearDown(); }
  void TestBody() override {}
};

// T (a, b), on both disks of every node, with an index on a.
class ClusterRelations : public operators_testing::IndexedRelations {
 public:
  ClusterRelations(FakeCatalog& types, int nodes) : IndexedRelations(types), nodes(nodes) {
    indexes = {{{"T", "a"}, "T_A"}};
    add("T", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, true}}, 1);
  }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    const Placement all = operators_testing::placementOf(
        std::vector<std::vector<int>>(static_cast<size_t>(nodes), {0, 1}));
    rec.init(tarv_op_t::RR, "");
    rec.partMap = all.map;
    rec.numParts = static_cast<int>(all.count);
    return 0;
  }
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  int nodes;
};

std::vector<std::string> rowTexts() {
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(kRows));
  // Keys in an order the build must sort.
  for (int64_t i = 0; i < kRows; ++i)
    rows.push_back(std::to_string((i * 7919) % kRows - kRows / 2) + "\n" + std::to_string(i) +
                   "\n");
  return rows;
}

bool succeeded(benchmark::State& state, const run_result_t& r, const char* what) {
  if (r.send == 0 && r.wait == 0) return true;
  state.SkipWithError((std::string(what) + " failed: " + r.errorText).c_str());
  return false;
}

// body once per step on a fresh cluster of range(0) nodes whose relation T
// has its data files written (and, with loaded, is loaded), outside the
// timing.
void onCluster(benchmark::State& state, bool loaded,
               const std::function<run_result_t(operators_testing::ClusterWorld&)>& body,
               const char* what) {
  const int nodes = static_cast<int>(state.range(0));
  Types types;
  FakeCatalog names;
  ClusterRelations rels(names, nodes);
  const std::vector<std::string> rows = rowTexts();
  for (auto _ : state) {
    state.PauseTiming();
    {
      operators_testing::ClusterWorld w(nodes, rels, kDeviceKb, kLogKb, kBufKb);
      if (!w.cluster.ok) {
        state.SkipWithError("the cluster did not start");
        return;
      }
      const std::vector<char_array_t> files = w.writeLoadFiles("T", rows);
      if (loaded && !succeeded(state, w.loadFiles("T", files), "the load")) return;
      state.ResumeTiming();
      const run_result_t r = loaded ? body(w) : w.loadFiles("T", files);
      state.PauseTiming();
      if (!succeeded(state, r, what)) return;
      if (!w.stop()) {
        state.SkipWithError("a node did not stop in order");
        return;
      }
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(kRows * state.iterations());
}

void BM_ClusterLoad(benchmark::State& state) { onCluster(state, false, nullptr, "the load"); }
BENCHMARK(BM_ClusterLoad)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ClusterIndexBuild(benchmark::State& state) {
  onCluster(
      state, true, [](operators_testing::ClusterWorld& w) { return w.buildIndexes("T"); },
      "the index build");
}
BENCHMARK(BM_ClusterIndexBuild)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
