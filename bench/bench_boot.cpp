// The catalog's start-up work on a scratch catalog volume: opening a
// database whose catalog holds a given number of relations (each with its
// relation, store and type row), where the opening marks every stored id.
#include <benchmark/benchmark.h>

#include <string>

#include "catalog_world.h"
#include "new_catalog.h"
#include "scratch_catalog.h"

namespace {

constexpr const char* kDb = "BENCH";

// The database kDb with its row in the system catalog and count relations
// of ids 1001 upwards. 0 or the first error.
int makeDatabase(CatalogOps& ops, FakeCatalogSession& session, int count) {
  if (int e = createDbFiles(ops, session, kDb)) return e;
  session.setName(GlobalCatName);
  CdatabasesInfo db;
  db.set_dbName(kDb);
  db.set_owner("_SYSTEM");
  db.InitNullFields();
  if (int e = ops.insert(db, GlobalCatName)) return e;
  for (int i = 0; i < count; ++i) {
    const int id = 1001 + i;
    const std::string name = "BENCH_REL_" + std::to_string(i);
    CrelationsInfo rel;
    rel.set_name(name.c_str());
    rel.set_relId(id);
    rel.set_typeId(id);
    rel.InitNullFields();
    if (int e = ops.insert(rel, kDb)) return e;
    CstoresInfo store;
    store.set(name.c_str(), id, id, 1);
    if (int e = ops.insert(store, kDb)) return e;
    CtypesInfo type;
    type.set_name(name.c_str());
    type.set_typeId(id);
    type.InitNullFields();
    if (int e = ops.insert(type, kDb)) return e;
  }
  return 0;
}

// One opening of kDb by a new session's catalog object an item; its
// registration ends with the object.
void BM_OpenDb(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  catalog_bench::overCatalog(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    if (makeDatabase(ops, session, count) != 0) {
      state.SkipWithError("database not made");
      return;
    }
    for (auto _ : state) {
      NewCatalog c(&session);
      if (c.openDb(kDb) != 0) {
        state.SkipWithError("not opened");
        break;
      }
    }
    // The check that the marks were made: the next id lies above them all.
    NewCatalog c(&session);
    if (c.openDb(kDb) != 0) return;
    Database probe;
    bool first = false;
    probe.Open(kDb, first);
    if (probe.GetUniqueId() != 1001 + count) state.SkipWithError("ids not marked");
  });
  state.SetItemsProcessed(state.iterations());
  state.counters["relations"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenDb)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
