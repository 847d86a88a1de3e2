// Catalog caches and record arrays: a hit in a cache of 10, 100 and 1000
// entries against a std::unordered_map lookup of the same keys (and the
// allocations a hit makes); the cold lookup of a relation, its attributes
// and its partitioning after a flush, with a warm buffer pool; and arrays
// filled row by row from tuples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "alloc_count.h"
#include "bpthread.h"
#include "caches/cache_key.h"
#include "caches/catalog_cache.h"
#include "catalog_world.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "new_catalog_access.h"
#include "records/catalog_records.h"
#include "scratch_catalog.h"

namespace {

using catalog_bench::types;

// Made without a string concatenation GCC's Release build warns about
// falsely.
std::string numbered(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%d", prefix, i);
  return text;
}
std::string relName(int i) { return numbered("RELATION_", i); }

// Every key of an n-entry cache looked up in turn: the average hit walks
// half the list.
void BM_CacheFindHit(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  CatalogCache<CstoresInfo> cache(nullptr, CacheKey::kName);
  std::vector<CacheKey> keys;
  for (int i = 0; i < n; ++i) {
    CatalogArray<CstoresInfo> a;
    a.addNewRec().set_storeId(i);
    cache.Add(CacheKey(relName(i).c_str()), a, false);
    keys.emplace_back(relName(i).c_str());
  }
  CatalogArray<CstoresInfo> got;
  int k = 0;
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    const bool hit = cache.Find(keys[static_cast<size_t>(k)], got);
    benchmark::DoNotOptimize(hit);
    if (++k == n) k = 0;
  }
  state.counters["allocs_per_hit"] = static_cast<double>(alloc_count::allocations.load() - before) /
                                     static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheFindHit)->Arg(10)->Arg(100)->Arg(1000);

void BM_UnorderedMapFind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unordered_map<std::string, int> map;
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    map.emplace(relName(i), i);
    keys.push_back(relName(i));
  }
  int k = 0;
  for (auto _ : state) {
    auto it = map.find(keys[static_cast<size_t>(k)]);
    benchmark::DoNotOptimize(it);
    if (++k == n) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFind)->Arg(10)->Arg(100)->Arg(1000);

// n rows added one by one from one tuple, growth included.
void BM_ArrayFill(benchmark::State& state) {
  types();
  const int n = static_cast<int>(state.range(0));
  CstoresInfo row;
  row.set("SOME_STORE_NAME", 1001, 1002, 1);
  Tuple t;
  if (row.CreateTuple(t) != 0) state.SkipWithError("no tuple");
  for (auto _ : state) {
    CatalogArray<CstoresInfo> a;
    for (int i = 0; i < n; ++i)
      if (a.add(t) != 0) state.SkipWithError("a row did not mold");
    benchmark::DoNotOptimize(a.GetNumberElements());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayFill)->Arg(319)->Arg(5000);

// The relation, its 10 attributes and its partitioning looked up again
// after each commit's flush, with the pages already in the buffer pool.
void BM_LookupCold(benchmark::State& state) {
  catalog_bench::overCatalog(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    {
      NewCatalog c(&session);
      NewCatalogTestAccess::open(c, "GLOBAL");
      constexpr int kId = 1001;
      CrelationsInfo rel;
      rel.set_name("BENCH_RELATION");
      rel.set_relId(kId);
      rel.set_typeId(kId);
      rel.InitNullFields();
      bool failed = ops.insert(rel, "GLOBAL") != 0;
      for (int i = 0; i < 10; ++i) {
        CattributesInfo a;
        a.set_name(numbered("ATTR_", i).c_str());
        a.set_tupleTypeId(kId);
        a.set_attrSeq(i);
        failed = failed || ops.insert(a, "GLOBAL") != 0;
      }
      CpartitionsInfo p;
      p.set_storeId(kId);
      p.InitNullFields();
      failed = failed || ops.insert(p, "GLOBAL") != 0;
      if (failed) state.SkipWithError("rows not inserted");
      Int4Adt store(kId);
      for (auto _ : state) {
        c.FlushCache(false);
        CatalogArray<CrelationsInfo> r;
        CatalogArray<CattributesInfo> attrs;
        CatalogArray<CpartitionsInfo> parts;
        if (c.getExtentInfo("BENCH_RELATION", r) != 0 ||
            c.getAttributesInfo("BENCH_RELATION", attrs) != 0 ||
            NewCatalogTestAccess::IndexSelect(c, parts, CpartitionsInfo::e_storeId, AdtInfo::_eq,
                                              store) != 0 ||
            r.GetNumberElements() != 1 || attrs.GetNumberElements() != 10 ||
            parts.GetNumberElements() != 1) {
          state.SkipWithError("lookup failed");
          break;
        }
      }
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupCold)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
