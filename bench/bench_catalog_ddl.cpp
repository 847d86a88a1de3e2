// The catalog's data definition on a scratch system catalog, run on a client
// session thread: a permanent relation of ten attributes created and
// committed in a database, a temporary one entered into the session's
// caches, and a database created and dropped, each committed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog_world.h"
#include "client_desc.h"
#include "new_catalog.h"
#include "new_catalog_access.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "session_catalog.h"
#include "session_fakes.h"

namespace {

using A = NewCatalogTestAccess;

// Ten attributes: INT, REAL and STRING in turn.
std::vector<AttrDesc> tenAttributes() {
  std::vector<AttrDesc> attrs(10);
  for (int i = 0; i < 10; ++i) {
    std::snprintf(attrs[i].name, sizeof attrs[i].name, "A%d", i);
    const auto type = i % 3 == 0   ? AdtInfo::_Int4Adt
                      : i % 3 == 1 ? AdtInfo::_RealAdt
                                   : AdtInfo::_StringAdt;
    attrs[i].type = AdtInfo::AttrType(type);
    attrs[i].length = attrs[i].type.getSize();
  }
  return attrs;
}

// A database made by the session's facade, committed; false, the benchmark
// skipped, when that fails.
bool createCommitted(benchmark::State& state, CatalogSession& schema, const std::string& db) {
  W_COERCE(os_m::begin_xct());
  SessionCatalog request(&schema);
  if (request.createDatabase(db.c_str()) != 0) {
    state.SkipWithError("database not created");
    W_COERCE(os_m::abort_xct());
    return false;
  }
  W_COERCE(os_m::commit_xct());
  return true;
}

// body on a session thread with a catalog object open on db (made and
// committed first unless it is the system catalog) over a committed system
// catalog, on a cluster of one node with one data disk.
void onSession(benchmark::State& state, const char* db,
               const std::function<void(NewCatalog&, FakeCatalogSession&)>& body) {
  catalog_bench::CatalogWorld world;
  PComm comm;
  PCommTestAccess::setNodeCount(1);
  comm.devMap[0].setN(2);
  comm.datDevMap[0].set(1);
  PComm* saved = MasterPComm;
  MasterPComm = &comm;
  ClientDesc client(-1);
  client.SetAuthId("BENCH");
  session_testing::run_session(client, [&](tarvthread_t&) {
    FakeCatalogSession session;
    CatalogOps ops(&session);
    if (!catalog_bench::bootCommitted(state, ops, session)) return;
    if (std::strcmp(db, GlobalCatName) != 0 && !createCommitted(state, session, db)) return;
    NewCatalog c(&session);
    W_COERCE(os_m::begin_xct());
    if (c.openDb(db) != 0) state.SkipWithError("not opened");
    W_COERCE(os_m::commit_xct());
    body(c, session);
  });
  MasterPComm = saved;
  PCommTestAccess::setNodeCount(0);
}

void BM_CreateRelationPerm(benchmark::State& state) {
  const std::vector<AttrDesc> attrs = tenAttributes();
  onSession(state, "BENCH", [&](NewCatalog& c, FakeCatalogSession&) {
    int n = 0;
    for (auto _ : state) {
      const std::string name = "REL" + std::to_string(n++);
      W_COERCE(os_m::begin_xct());
      if (c.createExtent(name.c_str(), 10, attrs.data(), false) != 0) {
        state.SkipWithError("not created");
        W_COERCE(os_m::abort_xct());
        break;
      }
      W_COERCE(os_m::commit_xct());
      c.FlushCache(false);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateRelationPerm)->Name("BM_CreateRelation/perm")->Unit(benchmark::kMicrosecond);

// Batches of temporary relations; between batches, untimed, their entries
// leave the caches (as their drop would take them), so the caches stay the
// size of one batch.
void BM_CreateRelationTemp(benchmark::State& state) {
  constexpr int kBatch = 100;
  const std::vector<AttrDesc> attrs = tenAttributes();
  // Temporary relations live in the system catalog's sessions too.
  onSession(state, GlobalCatName, [&](NewCatalog& c, FakeCatalogSession&) {
    W_COERCE(os_m::begin_xct());
    int n = 0;
    std::vector<std::pair<std::string, int>> made;
    for (auto _ : state) {
      for (int k = 0; k < kBatch; ++k) {
        const std::string name = "__QTMPF_" + std::to_string(n++) + "_0";
        if (c.createExtent(name.c_str(), 10, attrs.data(), true) != 0) {
          state.SkipWithError("not created");
          break;
        }
        // Without parameterized types each relation draws one id.
        made.emplace_back(name, -n);
      }
      state.PauseTiming();
      bool dirty = false;
      for (const auto& [name, id] : made) {
        A::relations(c).Flush(CacheKey(name.c_str()), dirty);
        A::attributes(c).Flush(CacheKey(name.c_str()), dirty);
        A::types(c).Flush(CacheKey(id), dirty);
        A::partitions(c).Flush(CacheKey(id), dirty);
      }
      made.clear();
      state.ResumeTiming();
    }
    W_COERCE(os_m::abort_xct());
  });
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CreateRelationTemp)->Name("BM_CreateRelation/temp")->Unit(benchmark::kMicrosecond);

// A database created through the session's facade and committed: the copies
// of the system catalog's files, their indexes, the bindings of the global
// relations and the database's row.
void BM_CreateDb(benchmark::State& state) {
  onSession(state, GlobalCatName, [&](NewCatalog&, FakeCatalogSession& schema) {
    int n = 0;
    for (auto _ : state)
      if (!createCommitted(state, schema, "DB" + std::to_string(n++))) break;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDb)->Unit(benchmark::kMillisecond);

// A database dropped by the one session that has it open, and committed
// (the stores are destroyed then); each is made and opened untimed.
void BM_DropDb(benchmark::State& state) {
  onSession(state, GlobalCatName, [&](NewCatalog&, FakeCatalogSession& schema) {
    int n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const std::string db = "DB" + std::to_string(n++);
      if (!createCommitted(state, schema, db)) break;
      W_COERCE(os_m::begin_xct());
      auto f = std::make_unique<SessionCatalog>(&schema);
      if (f->openDb(db.c_str()) != 0) {
        state.SkipWithError("not opened");
        W_COERCE(os_m::abort_xct());
        break;
      }
      // The session's catalog, as a session with a database open has it:
      // the predicate texts of the removals are read against it.
      BaseClientDesc* cd = bpthread_t::me()->GetCd();
      cd->catObj = f.get();
      state.ResumeTiming();
      const int e = f->dropDatabase(db.c_str());
      state.PauseTiming();
      cd->catObj = nullptr;
      state.ResumeTiming();
      if (e != 0) {
        state.SkipWithError("not dropped");
        W_COERCE(os_m::abort_xct());
        break;
      }
      W_COERCE(os_m::commit_xct());
      state.PauseTiming();
      f.reset();
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DropDb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
