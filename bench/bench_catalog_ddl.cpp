// The catalog's data definition on a scratch system catalog, run on a client
// session thread: a permanent relation of ten attributes created and
// committed in a database, one shaped like such a relation through the
// facade, a temporary one entered into the session's
// caches, temporary relations made and dropped one after the other, and a
// database created and dropped, each committed. Beside them the facade's
// answers about a database of many relations: the list of their names, and
// the metadata reply of all their attributes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/cat_access.h"
#include "catalog_world.h"
#include "client_desc.h"
#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "new_catalog_access.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "plan_token.h"
#include "qv_reply.h"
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

// A permanent relation shaped like one of ten attributes, through the
// facade, and committed: the source's record and attributes read, the
// relation entered and the source's partitioning copied onto it.
void BM_CreateLike(benchmark::State& state) {
  const std::vector<AttrDesc> attrs = tenAttributes();
  onSession(state, "BENCH", [&](NewCatalog& c, FakeCatalogSession& schema) {
    SessionCatalog f(&schema);
    W_COERCE(os_m::begin_xct());
    // The data device's row, which the source's partitioning names.
    const int location = static_cast<int>(vol_map_t::bit(1));
    CvdevicesInfo v;
    v.set_name("BENCH_DEV");
    v.set_vdId(NewCatalog::DAT_VDID);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
    v.set_location(BaseCatalogInfo::InitInt4OneDArray(1, &location));
    if (f.openDb("BENCH") != 0 || A::ops(c).insert(v, GlobalCatName) != 0 ||
        f.createExtent("SRC", 10, attrs.data(), false) != 0) {
      state.SkipWithError("no source relation");
      W_COERCE(os_m::abort_xct());
      return;
    }
    W_COERCE(os_m::commit_xct());
    int n = 0;
    for (auto _ : state) {
      const std::string name = "LIKE" + std::to_string(n++);
      W_COERCE(os_m::begin_xct());
      if (f.createExtent(name.c_str(), "SRC", false) != 0) {
        state.SkipWithError("not created");
        W_COERCE(os_m::abort_xct());
        break;
      }
      W_COERCE(os_m::commit_xct());
      f.FlushCache(false);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateLike)->Unit(benchmark::kMicrosecond);

template <class T>
int entries(CatalogCache<T>& cache) {
  CatalogCacheIterator<T> it(cache);
  CacheKey key;
  CatalogArray<T> rows;
  bool dirty = false;
  int n = 0;
  while (it.Iter(key, rows, dirty)) ++n;
  return n;
}

// The entries of every cache of the catalog object.
int cacheEntries(NewCatalog& c) {
  return entries(A::relations(c)) + entries(A::attributes(c)) + entries(A::types(c)) +
         entries(A::partitions(c)) + entries(A::ordering(c)) + entries(A::indices(c)) +
         entries(A::stores(c)) + entries(A::attributeStores(c)) + entries(A::vdevices(c)) +
         entries(CatAccess::privileges(c)) + entries(A::statistics(c));
}

// 10 000 temporary relations of ten attributes, each created, read as a
// client reads its result (its relation, attributes and partitioning; with
// readIndices also its indices) and dropped, all in one transaction of
// one session. Reported: the time a pair takes in the first and in the
// last thousand, and the cache entries at the start and at the end, before
// the commit.
void tempChurn(benchmark::State& state, bool readIndices) {
  constexpr int kPairs = 10000;
  constexpr int kSlice = 1000;
  const std::vector<AttrDesc> attrs = tenAttributes();
  double first = 0, last = 0;
  int before = 0, left = 0;
  onSession(state, GlobalCatName, [&](NewCatalog& c, FakeCatalogSession&) {
    int n = 0;
    for (auto _ : state) {
      W_COERCE(os_m::begin_xct());
      before = cacheEntries(c);
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kPairs; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "__QTMPF_%d_0", n++);
        if (c.createExtent(name, 10, attrs.data(), true) != 0) {
          state.SkipWithError("not created");
          break;
        }
        CatalogArray<CrelationsInfo> rel;
        CatalogArray<CattributesInfo> attributes;
        CatalogArray<CpartitionsInfo> part;
        CatalogArray<CindicesInfo> indices;
        if (c.getExtentInfo(name, rel) != 0 || rel.GetNumberElements() != 1 ||
            c.getAttributesInfo(name, attributes) != 0 ||
            c.getPartitionsInfo(rel[0].get_relId(), part) != 0 ||
            (readIndices && c.getIndicesInfo(name, indices) != 0)) {
          state.SkipWithError("not read");
          break;
        }
        rel.flush();
        attributes.flush();
        part.flush();
        indices.flush();
        if (c.dropExtent(name, false) != 0) {
          state.SkipWithError("not dropped");
          break;
        }
        if ((i + 1) % kSlice == 0) {
          const auto now = std::chrono::steady_clock::now();
          const double us = std::chrono::duration<double, std::micro>(now - start).count() / kSlice;
          if (i + 1 == kSlice) first = us;
          last = us;
          start = now;
        }
      }
      state.PauseTiming();
      left = cacheEntries(c);
      W_COERCE(os_m::commit_xct());
      c.FlushCache(false);
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kPairs);
  state.counters["first_1000_us_per_pair"] = first;
  state.counters["last_1000_us_per_pair"] = last;
  state.counters["last_over_first"] = first > 0 ? last / first : 0;
  state.counters["cache_entries_at_start"] = before;
  state.counters["cache_entries_at_end"] = left;
}
void BM_TempChurn(benchmark::State& state) { tempChurn(state, false); }
BENCHMARK(BM_TempChurn)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_TempChurnIndexLookups(benchmark::State& state) { tempChurn(state, true); }
BENCHMARK(BM_TempChurnIndexLookups)
    ->Name("BM_TempChurn/index_lookups")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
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
// body with a facade open on a committed system catalog that holds
// the user relations R1001, R1002, ... of attrs INT attributes each,
// entered as rows (committed in batches, so no transaction grows large).
void onDatabase(benchmark::State& state, int relations, int attrs,
                const std::function<void(SessionCatalog&)>& body) {
  catalog_bench::overCatalog(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    for (int r = 0; r < relations; ++r) {
      const int id = 1001 + r;
      // Through a buffer: GCC 12 at -O3 takes a literal added to a string
      // for an overlapping copy.
      char name[16];
      std::snprintf(name, sizeof name, "R%d", id);
      CrelationsInfo rel;
      rel.set_name(name);
      rel.set_relId(id);
      rel.set_typeId(id);
      rel.InitNullFields();
      bool ok = ops.insert(rel, GlobalCatName) == 0;
      for (int a = 0; a < attrs && ok; ++a) {
        CattributesInfo attr;
        std::snprintf(name, sizeof name, "A%d", a);
        attr.set_name(name);
        attr.set_tupleTypeId(id);
        attr.set_attrTypeId(AdtInfo::_Int4Adt);
        attr.set_attrSeq(a);
        attr.set_offset(8 + 4 * a);
        attr.InitNullFields();
        ok = ops.insert(attr, GlobalCatName) == 0;
      }
      if (!ok) {
        state.SkipWithError("relation not entered");
        return;
      }
      if (r % 500 == 499) {
        W_COERCE(os_m::commit_xct());
        W_COERCE(os_m::begin_xct());
      }
    }
    SessionCatalog f(&session);
    if (f.openDb(GlobalCatName) != 0) {
      state.SkipWithError("not opened");
      return;
    }
    body(f);
  });
}

// The names of a database's relations (a full scan of SYS_RELATIONS);
// items are relations, so the rate stays flat while the listing is linear.
void BM_ListRelations(benchmark::State& state) {
  const int relations = static_cast<int>(state.range(0));
  onDatabase(state, relations, 0, [&](SessionCatalog& f) {
    for (auto _ : state) {
      int count = 0;
      char_array_t* names = nullptr;
      if (f.getExtNames(GlobalCatName, count, names) != 0 || count != relations) {
        state.SkipWithError("not listed");
        delete[] names;
        break;
      }
      benchmark::DoNotOptimize(names);
      delete[] names;
    }
  });
  state.SetItemsProcessed(state.iterations() * relations);
}
BENCHMARK(BM_ListRelations)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// The metadata reply of a database of 1 000 relations of ten attributes,
// as a request after a transaction's end meets it: the session's caches
// flushed (untimed) before each reply.
void BM_MetaData(benchmark::State& state) {
  constexpr int kRelations = 1000;
  constexpr int kAttrs = 10;
  onDatabase(state, kRelations, kAttrs, [&](SessionCatalog& f) {
    for (auto _ : state) {
      auto* reply = new metaDataReply;
      const int rc = f.getMetaData(*reply);
      const bool whole = rc == 0 && reply->numEntries == kRelations * kAttrs;
      QV_MetaDataRepl_t::Free(reply);
      if (!whole) {
        state.SkipWithError("no whole reply");
        break;
      }
      state.PauseTiming();
      f.FlushCache(false);
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kRelations);
}
BENCHMARK(BM_MetaData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
