// Grouped aggregation in memory: the hash aggregation engine over a stream
// of tuples of 1 024 INT groups with SUM and COUNT, beside a
// std::unordered_map over the same record bytes; the engine's allocations
// per run are reported, so that existing groups are seen to take none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "agg_world.h"
#include "alloc_count.h"
#include "error_manager.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "memory_streams.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "session/attr_rec.h"
#include "sortagg/hash_agg.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_bitmap.h"
#include "w_endian.h"

namespace {

using namespace agg_bench;

// n tuples, the world's records in turn, each lent as it lies.
class CyclingInput : public InputStream {
 public:
  CyclingInput(const World& w, uint64_t n) : _w(w), _n(n) { isOpen = 1; }
  int getNextTuple(Tuple& t, bool& eof) override {
    eof = _next == _n;
    if (!eof) t.setData(const_cast<unsigned char*>(_w.record(_next++)), kFixed);
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }

 private:
  const World& _w;
  uint64_t _n;
  uint64_t _next = 0;
};

void BM_HashAggBuild(benchmark::State& state) {
  World& w = world();
  const auto n = static_cast<uint64_t>(state.range(0));
  uint64_t allocations = 0, results = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TupleProcessor p;
    w.groupSumCount(p);
    PredExpr group;
    if (group.initAttrExpr(w.attrs[1]) != 0) std::abort();
    CyclingInput in(w, n);
    operators_testing::MemoryOutput out;
    out.keep = false;
    HashAggregation h;
    state.ResumeTiming();
    const uint64_t before = alloc_count::allocations.load();
    // 4 096 pages: every group stays in memory.
    if (h.execute(&in, &out, p, 1, &group, false, kGroups, 4096, true) != 0) std::abort();
    allocations = alloc_count::allocations.load() - before;
    results = out.tupleCount;
    if (h.counts.overflowFiles != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["groups"] = static_cast<double>(results);
  state.counters["allocs_per_run"] = static_cast<double>(allocations);
  state.counters["allocs_per_tuple"] = static_cast<double>(allocations) / static_cast<double>(n);
}
BENCHMARK(BM_HashAggBuild)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The yardstick: the same record bytes decoded by hand into a
// std::unordered_map of group to (sum, count).
void BM_UnorderedMapAgg(benchmark::State& state) {
  World& w = world();
  const auto n = static_cast<uint64_t>(state.range(0));
  size_t results = 0;
  for (auto _ : state) {
    struct Sums {
      int64_t sum = 0;
      int32_t count = 0;
    };
    std::unordered_map<int32_t, Sums> groups;
    groups.reserve(kGroups);
    for (uint64_t i = 0; i < n; ++i) {
      const unsigned char* r = w.record(i);
      if (w_bits::is_set(r + 4, 1)) continue;
      Sums& s = groups[static_cast<int32_t>(w_be::load32(r + 12))];
      if (w_bits::is_set(r + 4, 0)) continue;
      s.sum += static_cast<int32_t>(w_be::load32(r + 8));
      ++s.count;
    }
    results = groups.size();
    benchmark::DoNotOptimize(groups);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["groups"] = static_cast<double>(results);
}
BENCHMARK(BM_UnorderedMapAgg)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
