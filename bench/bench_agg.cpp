// Grouped aggregation in memory: the hash aggregation engine over a stream
// of tuples of 1 024 INT groups with SUM and COUNT, beside a
// std::unordered_map over the same record bytes; the engine's allocations
// per run are reported, so that existing groups are seen to take none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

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

constexpr int kRecords = 1 << 16;  // distinct records, read over and over
constexpr uint32_t kFixed = 16;    // v INT at 8, g INT at 12
constexpr int32_t kGroups = 1024;

AttrRec attr(const char* name, int32_t offset, int32_t id) {
  AttrRec r;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  r.length = 4;
  r.offset = offset;
  r.attrId = id;
  return r;
}

struct World {
  World() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new StringAdt});
    attrs = {attr("v", 8, 0), attr("g", 12, 1)};
    rel.attrCnt = 2;
    rel.fixedObjLen = kFixed;
    Tuple t;
    Int4Adt v, g;
    baseAdt* values[2] = {&v, &g};
    for (int i = 0; i < kRecords; ++i) {
      v.setIntVal((i * 7919) % 1000 - 300);
      g.setIntVal(static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kGroups));
      if (t.buildTupleData(2, attrs.data(), values, kFixed, true) != 0) std::abort();
      arena.insert(arena.end(), t.body(), t.body() + t.length());
    }
  }
  std::unique_ptr<PredExpr> col(int c) const {
    auto e = std::make_unique<PredExpr>();
    if (e->initAttrExpr(attrs[static_cast<size_t>(c)]) != 0) std::abort();
    return e;
  }
  std::unique_ptr<PredExpr> agg(AdtInfo::FuncId f) const {
    auto* entry = new PredFuncEntry;
    if (entry->init("agg", 1, f, 3, PredFuncEntry::_aggregate,
                    AdtInfo::AttrType(AdtInfo::_Int4Adt)) != 0)
      std::abort();
    entry->getArgs()[0].copy(*col(0));
    Int4Adt zero(0), empty;
    if (entry->getArgs()[1].put(&zero) != 0 || entry->getArgs()[2].put(&empty) != 0) std::abort();
    auto e = std::make_unique<PredExpr>();
    if (e->put(entry) != 0) std::abort();
    return e;
  }
  // (g, SUM(v), COUNT(v)).
  void groupSumCount(TupleProcessor& p) const {
    ProjList l;
    l.initialize(3);
    if (l.put("g", col(1).release(), NullStoreName) ||
        l.put("S", agg(AdtInfo::_sum_agg_integers).release(), NullStoreName) ||
        l.put("C", agg(AdtInfo::_count_agg).release(), NullStoreName) ||
        p.init(PredTreeNode(), l, rel, nullExtRec) != 0)
      std::abort();
  }
  const unsigned char* record(uint64_t i) const {
    return arena.data() + size_t{kFixed} * static_cast<size_t>(i % kRecords);
  }

  ServerErrorManager em;
  std::vector<AttrRec> attrs;
  ExtentRec rel;
  std::vector<unsigned char> arena;
};

World& world() {
  static World w;
  return w;
}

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
