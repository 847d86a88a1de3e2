// The SQL layer's catalog facade over a real session catalog with warm
// caches, on a cluster of 4 nodes with 2 data disks each: a relation by
// name, an attribute by name and a user's SELECT right granted to him, each
// beside BM_RawCatalogCacheProbe, the bare lookup of the relation in the
// session's relations cache that every one of them ends in.
#include <benchmark/benchmark.h>

#include <functional>

#include "catalog_world.h"
#include "facade/session_catalog.h"
#include "new_catalog_access.h"
#include "sql/catalog/acat.h"
#include "records/relation_records.h"
#include "session_user.h"
#include "sql_cluster.h"

namespace {

using catalog_bench::kStmtRelation;
constexpr int kNodes = sql_bench::Cluster::kNodes;
constexpr int kDisks = sql_bench::Cluster::kDisks;

// body with the session's facade open on a system catalog that holds T and
// carol's SELECT on it, logged in as carol, the caches warmed by one round
// of the lookups the benchmarks time.
void onSession(benchmark::State& state, const std::function<void(SessionCatalog&)>& body) {
  sql_bench::Cluster cluster;
  catalog_bench::overCatalog(
      state,
      [&](CatalogOps& ops, FakeCatalogSession& session) {
        SessionCatalog f(&session);
        CprivilegesInfo grant;
        grant.set_grantee("CAROL");
        grant.set_grantor("_SYSTEM");
        grant.set_table_name(kStmtRelation);
        grant.set_privilege_type("SELECT");
        grant.set_grantOption(false);
        if (f.openDb(GlobalCatName) != 0 ||
            catalog_bench::makeStatementRelation(ops, kNodes * kDisks) != 0 ||
            ops.insert(grant, GlobalCatName) != 0) {
          state.SkipWithError("relation not entered");
          return;
        }
        catalog_testing::SessionUser carol("CAROL", &f);
        const ExtentRec rel = Acat_t::relid(kStmtRelation);
        bool allowed = false;
        if (rel.objCnt != 1000 / (kNodes * kDisks) || Acat_t::attrid(rel, "e").name[0] == '\0' ||
            Acat_t::current_user_has_privilege(kStmtRelation, ePrivilegeType::SELECT, allowed) !=
                0 ||
            !allowed) {
          state.SkipWithError("the facade does not answer");
          return;
        }
        body(f);
        f.FlushCache(true);
      },
      &cluster.comm);
}

void BM_RawCatalogCacheProbe(benchmark::State& state) {
  onSession(state, [&](SessionCatalog& f) {
    CatalogCache<CrelationsInfo>& cache = NewCatalogTestAccess::relations(*f.GetNewCatalog());
    const CacheKey key(kStmtRelation);
    for (auto _ : state) {
      CatalogArray<CrelationsInfo> rows;
      if (!cache.Find(key, rows)) {
        state.SkipWithError("not cached");
        break;
      }
      benchmark::DoNotOptimize(rows.GetNumberElements());
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCatalogCacheProbe);

void BM_FacadeRelLookup(benchmark::State& state) {
  onSession(state, [&](SessionCatalog&) {
    for (auto _ : state) {
      const ExtentRec rel = Acat_t::relid(kStmtRelation);
      if (rel.empty()) {
        state.SkipWithError("not found");
        break;
      }
      benchmark::DoNotOptimize(rel.objCnt);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeRelLookup);

void BM_FacadeAttrLookup(benchmark::State& state) {
  onSession(state, [&](SessionCatalog&) {
    const ExtentRec rel = Acat_t::relid(kStmtRelation);
    for (auto _ : state) {
      const AttrRec a = Acat_t::attrid(rel, "e");
      if (a.name[0] == '\0') {
        state.SkipWithError("not found");
        break;
      }
      benchmark::DoNotOptimize(a.offset);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeAttrLookup);

// Carol is neither the administrator nor T's owner: her right comes from
// the privilege rows of T.
void BM_PrivilegeTest(benchmark::State& state) {
  onSession(state, [&](SessionCatalog&) {
    for (auto _ : state) {
      bool allowed = false;
      if (Acat_t::current_user_has_privilege(kStmtRelation, ePrivilegeType::SELECT, allowed) != 0 ||
          !allowed) {
        state.SkipWithError("refused");
        break;
      }
      benchmark::DoNotOptimize(allowed);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrivilegeTest);

}  // namespace
