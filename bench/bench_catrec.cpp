// Catalog records: a SYS_RELATIONS row molded from its tuple and turned into
// a tuple again, and a record constructed over its warm schema, each beside
// a plain copy of the row's bytes.
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "record_bench.h"
#include "records/relation_records.h"

namespace {

// A user relation's row: every kind of column of the relations record set.
void fillRow(CrelationsInfo& r) {
  const int keys[] = {0, 2};
  r.set("EMPLOYEES_OF_THE_NORTHERN_REGION", 1042, 1043, "ALICE", false, 128.0, 25000,
        eRelationCategory::Relation, "", "", "", -1, BaseCatalogInfo::InitInt4OneDArray(0, nullptr),
        "2026-12-19", "2026-12-19", 0, BaseCatalogInfo::InitInt4OneDArray(2, keys), false,
        "staff of the northern offices");
}

void BM_MoldRelations(benchmark::State& state) {
  record_bench::mold<CrelationsInfo>(state, fillRow);
}
BENCHMARK(BM_MoldRelations);

void BM_CreateTupleRelations(benchmark::State& state) {
  record_bench::createTuple<CrelationsInfo>(state, fillRow);
}
BENCHMARK(BM_CreateTupleRelations);

void BM_ConstructCached(benchmark::State& state) {
  record_bench::types();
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
  record_bench::memcpyRow<CrelationsInfo>(state, fillRow);
}
BENCHMARK(BM_MemcpyRow);

}  // namespace
