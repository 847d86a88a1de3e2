// The loops of the catalog record benchmarks, over any generated record
// class R and a function that fills a record with a representative row:
// mold from that row's tuple, build the tuple, and a plain copy of its
// bytes to set beside them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "catalog_fixture.h"
#include "records/base_catalog_info.h"
#include "tuple.h"

namespace record_bench {

// The catalog's types, once for the program.
inline void types() {
  static bool done = [] {
    catalog_testing::useCatalogTypes();
    return true;
  }();
  (void)done;
}

template <class R>
void mold(benchmark::State& state, void (*fill)(R&)) {
  types();
  R src;
  fill(src);
  Tuple t;
  if (src.CreateTuple(t) != 0) state.SkipWithError("no tuple");
  R rec;
  for (auto _ : state) {
    const int rc = rec.load(t);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["row_bytes"] = t.length();
}

template <class R>
void createTuple(benchmark::State& state, void (*fill)(R&)) {
  types();
  R rec;
  fill(rec);
  Tuple t;
  for (auto _ : state) {
    const int rc = rec.CreateTuple(t);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(t.body());
  }
  state.SetItemsProcessed(state.iterations());
}

template <class R>
void memcpyRow(benchmark::State& state, void (*fill)(R&)) {
  types();
  R rec;
  fill(rec);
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

}  // namespace record_bench
