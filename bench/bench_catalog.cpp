// Catalog storage: a SYS_INDICES record molded from its tuple and turned
// into a tuple again, each against a plain copy of the row's bytes; a whole
// system catalog, and a database's catalog files, made on a scratch catalog
// volume; one row found by name through a catalog index against the same
// key looked up in the B+-tree directly; and rows inserted with their index
// entries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bpthread.h"
#include "caches/catalog_array.h"
#include "catalog_fixture.h"
#include "catalog_world.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "option.h"
#include "record_bench.h"
#include "records/catalog_records.h"
#include "records/indices_info.h"
#include "scratch_catalog.h"
#include "string_adt.h"
#include "testing/sm_test_thread.h"
#include "volume/io.h"

namespace {

using catalog_bench::CatalogWorld;
using catalog_bench::overCatalog;
using catalog_bench::types;

void fillRow(CindicesInfo& r) {
  const int key[] = {1};
  RectangleAdt box(TarvRectangle(0, 0, 0, 0));
  r.set("SYS_ATTRIBUTE_STORES_RELATTR", 989, 989, BaseCatalogInfo::InitInt4OneDArray(1, key), 0,
        false, true, 1, "", "", 0, box);
}

void BM_Mold(benchmark::State& state) { record_bench::mold<CindicesInfo>(state, fillRow); }
BENCHMARK(BM_Mold);

void BM_CreateTuple(benchmark::State& state) {
  record_bench::createTuple<CindicesInfo>(state, fillRow);
}
BENCHMARK(BM_CreateTuple);

void BM_MemcpyRow(benchmark::State& state) {
  record_bench::memcpyRow<CindicesInfo>(state, fillRow);
}
BENCHMARK(BM_MemcpyRow);

// Every catalog relation loaded from its image and the 21 indexes built,
// in one transaction that is aborted afterwards (not timed).
void BM_BootstrapGlobal(benchmark::State& state) {
  CatalogWorld world;
  for (auto _ : state) {
    double seconds = 0;
    bool failed = false;
    run_in_bpthread([&](bpthread_t&) {
      W_COERCE(os_m::begin_xct());
      FakeCatalogSession session;
      CatalogOps ops(&session);
      const auto t0 = std::chrono::steady_clock::now();
      CatalogOps::init(true);
      failed = bootstrapGlobal(ops, session) != 0;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      W_COERCE(os_m::abort_xct());
    });
    if (failed) state.SkipWithError("bootstrap failed");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BootstrapGlobal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A database's catalog files: copies of every relation, the shared names of
// the global ones and its indexes, over a system catalog made before (not
// timed).
void BM_CreateDbFiles(benchmark::State& state) {
  CatalogWorld world;
  for (auto _ : state) {
    double seconds = 0;
    bool failed = false;
    run_in_bpthread([&](bpthread_t&) {
      W_COERCE(os_m::begin_xct());
      FakeCatalogSession session;
      CatalogOps ops(&session);
      CatalogOps::init(true);
      failed = bootstrapGlobal(ops, session) != 0;
      const auto t0 = std::chrono::steady_clock::now();
      failed = failed || createDbFiles(ops, session, "DB") != 0;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      W_COERCE(os_m::abort_xct());
    });
    if (failed) state.SkipWithError("database files failed");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDbFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One SYS_STORES row by name through its index: the quark, the scan, the
// record's pin and its copy into a record of the array.
void BM_IndexSelect(benchmark::State& state) {
  overCatalog(state, [&](CatalogOps& ops) {
    CatalogArray<CstoresInfo> a;
    StringAdt name("INDICES");
    for (auto _ : state) {
      if (ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name) != 0 ||
          a.GetNumberElements() != 1) {
        state.SkipWithError("lookup failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_IndexSelect);

// The same key in the same index through os_m alone.
void BM_BTreeLookupRaw(benchmark::State& state) {
  overCatalog(state, [&](CatalogOps& ops) {
    stid_t index;
    if (ops.fnameToFid("GLOBAL.SYS_STORES_NAME", index) != 0) {
      state.SkipWithError("no index");
      return;
    }
    const char key[] = "INDICES";
    for (auto _ : state) {
      unsigned char el[16];
      uint32_t elen = sizeof(el);
      bool found = false;
      W_COERCE(os_m::find_assoc(index, cvec_t(key, sizeof(key) - 1), el, elen, found));
      if (!found) {
        state.SkipWithError("key not found");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_BTreeLookupRaw);

// SYS_STORES rows of new names, each with its entries in the relation's
// three indexes.
void BM_CatalogInsert(benchmark::State& state) {
  overCatalog(state, [&](CatalogOps& ops) {
    int n = 0;
    CstoresInfo row;
    for (auto _ : state) {
      const std::string name = "BENCH_STORE_" + std::to_string(n);
      row.set(name.c_str(), 5000 + n, 5000 + n, 1);
      ++n;
      if (ops.insert(row, GlobalCatName) != 0) {
        state.SkipWithError("insert failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_CatalogInsert);

}  // namespace
