// Catalog records: a SYS_RELATIONS row molded from its tuple and turned into
// a tuple again, and a record constructed over its warm schema, each beside
// a plain copy of the row's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "catalog_fixture.h"
#include "relation_records.h"

namespace {

void types() {
  static bool done = [] {
    catalog_testing::useCatalogTypes();
    return true;
  }();
  (void)done;
}

// A user relation's row: every kind of column of the relations record set.
void fillRow(CrelationsInfo& r) {
  const int keys[] = {0, 2};
  r.set("EMPLOYEES_OF_THE_NORTHERN_REGION", 1042, 1043, "ALICE", false, 128.0, 25000,
        eRelationCategory::Relation, "", "", "", -1, BaseCatalogInfo::InitInt4OneDArray(0, nullptr),
        "2026-12-19", "2026-12-19", 0, BaseCatalogInfo::InitInt4OneDArray(2, keys), false,
        "staff of the northern offices");
}

void BM_MoldRelations(benchmark::State& state) {
  types();
  CrelationsInfo src;
  fillRow(src);
  Tuple t;
  if (src.CreateTuple(t) != 0) state.SkipWithError("no tuple");
  CrelationsInfo rec;
  for (auto _ : state) {
    const int rc = rec.load(t);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["row_bytes"] = t.length();
}
BENCHMARK(BM_MoldRelations);

void BM_CreateTupleRelations(benchmark::State& state) {
  types();
  CrelationsInfo rec;
  fillRow(rec);
  Tuple t;
  for (auto _ : state) {
    const int rc = rec.CreateTuple(t);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(t.body());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateTupleRelations);

void BM_ConstructCached(benchmark::State& state) {
  types();
  { CrelationsInfo warm; }  // builds the schema once
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    CrelationsInfo rec;
    benchmark::DoNotOptimize(rec.schema());
  }
  const uint64_t made = alloc_count::allocations.load() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_record"] =
      static_cast<double>(made) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConstructCached);

void BM_MemcpyRow(benchmark::State& state) {
  types();
  CrelationsInfo rec;
  fillRow(rec);
  Tuple t;
  if (rec.CreateTuple(t) != 0) state.SkipWithError("no tuple");
  std::vector<unsigned char> src(t.body(), t.body() + t.length()), dst(src.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.data());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["row_bytes"] = static_cast<double>(src.size());
}
BENCHMARK(BM_MemcpyRow);

}  // namespace
