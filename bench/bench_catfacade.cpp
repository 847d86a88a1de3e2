// The catalog's placement answers on a cluster of 32 nodes with 4 disks
// each: the facade's partitioning of a relation with its device map on
// warm caches, beside a std::unordered_map lookup of the same name; a
// partitioning record written and read as plan text; the maps of the five
// standard virtual devices; an attribute record packed into an operator
// message and unpacked from it; a relation's record from warm caches, and
// the catalog reads of planning one statement after a transaction's flush.
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "attr_rec.h"
#include "catalog_world.h"
#include "core/new_catalog.h"
#include "extent_rec.h"
#include "facade/session_catalog.h"
#include "fn_bpthread.h"
#include "new_catalog_access.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "records/catalog_enums.h"
#include "relation_catalog.h"
#include "standard_devices.h"
#include "string_array.h"
#include "valise.h"

namespace {

using A = NewCatalogTestAccess;

constexpr int kNodes = 32;
constexpr int kDisks = 4;
constexpr int kRelId = 1001;
constexpr const char* kRelation = "BENCH_RELATION";
constexpr const char* kKey = "BENCH_KEY";

// The cluster as system initialisation enters it: nodes, disks, a terminal
// device per disk, the five standard devices; and one relation hashed on
// its attribute over SYS_ALL_DEV. 0 or the first error.
int makeCluster(NewCatalog& c, CatalogOps& ops) {
  std::vector<int> all, dat, perNode;
  for (int n = 0; n < kNodes; ++n) {
    CnodesInfo node;
    node.set_name(("node" + std::to_string(n)).c_str());
    node.set_nodeId(n);
    node.set_devCount(kDisks);
    node.InitNullFields();
    if (int e = ops.insert(node, GlobalCatName)) return e;
    for (int d = 0; d < kDisks; ++d) {
      const int vol = n * kDisks + d;
      CdevicesInfo dev;
      dev.set_vol(vol);
      dev.set_name(("disk" + std::to_string(vol)).c_str());
      dev.set_nodeId(n);
      dev.set_offset(d);
      dev.set_isCatalog(vol == 0);
      dev.InitNullFields();
      if (int e = ops.insert(dev, GlobalCatName)) return e;
      int id = vol;
      if (int e = c.AddVDevice(("PDISK" + std::to_string(vol)).c_str(), id, 1, &vol, "TERMINAL"))
        return e;
      all.push_back(vol);
      if (vol != 0) dat.push_back(vol);
    }
    perNode.push_back(n * kDisks + kDisks - 1);
  }
  if (int e = catalog_testing::addStandardDevices(c, {0}, dat, all, perNode, perNode)) return e;
  CrelationsInfo rel;
  rel.set_name(kRelation);
  rel.set_relId(kRelId);
  rel.set_typeId(kRelId);
  rel.InitNullFields();
  if (int e = ops.insert(rel, GlobalCatName)) return e;
  CattributesInfo key;
  key.set_name(kKey);
  key.set_tupleTypeId(kRelId);
  key.set_attrSeq(0);
  key.InitNullFields();
  if (int e = ops.insert(key, GlobalCatName)) return e;
  return catalog_bench::hashOnFirstAttribute(ops, kRelId, kNodes * kDisks);
}

// body on a server thread of the cluster, over a system catalog that holds
// it, in a transaction aborted afterwards.
void inCluster(benchmark::State& state,
               const std::function<void(CatalogOps&, FakeCatalogSession&)>& body) {
  const catalog_testing::SavedDeviceIds saved;
  PComm comm;
  for (int n = 0; n < kNodes; ++n) comm.devMap[n].setN(kDisks);
  PCommTestAccess::setNodeCount(kNodes);
  catalog_bench::overCatalog(state, body, &comm);
  PCommTestAccess::setNodeCount(0);
  saved.restore();
}

// body with a catalog object open on the cluster's system catalog.
void onCluster(benchmark::State& state, const std::function<void(NewCatalog&)>& body) {
  inCluster(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    NewCatalog c(&session);
    A::open(c, GlobalCatName);
    if (makeCluster(c, ops) != 0)
      state.SkipWithError("cluster not entered");
    else
      body(c);
  });
}

// body with the session's facade open on the cluster's system catalog.
void onFacade(benchmark::State& state, const std::function<void(SessionCatalog&)>& body) {
  inCluster(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    SessionCatalog f(&session);
    if (f.openDb(GlobalCatName) != 0 || makeCluster(*f.GetNewCatalog(), ops) != 0)
      state.SkipWithError("cluster not entered");
    else
      body(f);
  });
}

// The facade's answer for a relation hashed on an attribute: the relation
// by name, its partitioning row by store id and its attribute rows (all from
// the session's caches once read), and the map of its virtual device, into
// a new record as the callers pass one.
void BM_PartitionInfoHit(benchmark::State& state) {
  onFacade(state, [&](SessionCatalog& f) {
    // Warms the caches; every later call is served from them.
    PartRec first;
    if (f.getPartitionInfo(kRelation, first) != 0 ||
        first.partMap.dev_set_count() != kNodes * kDisks ||
        std::strcmp(first.partAttrName, kKey) != 0) {
      state.SkipWithError("no partitioning");
      return;
    }
    for (auto _ : state) {
      PartRec rec;
      if (f.getPartitionInfo(kRelation, rec) != 0) {
        state.SkipWithError("lookup failed");
        break;
      }
      benchmark::DoNotOptimize(rec.partMap[kNodes - 1].word());
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartitionInfoHit);

// The same name among the system catalog's relation names.
void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, PartRec> map;
  for (int i = 0; i < 41; ++i) map.emplace("SYS_RELATION_" + std::to_string(i), PartRec());
  map.emplace(kRelation, PartRec());
  const std::string key = kRelation;
  for (auto _ : state) {
    auto it = map.find(key);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFind);

// One record written and read back per item, as plans carry it.
void BM_PartRecText(benchmark::State& state) {
  PartRec out(tarv_op_t::HASH, "CUSTOMER_KEY");
  PartRec in;
  std::stringstream text;
  for (auto _ : state) {
    text.str(std::string());
    text.clear();
    out.write(text);
    if (in.read(text) != 0) {
      state.SkipWithError("not read back");
      break;
    }
    benchmark::DoNotOptimize(in.partAttrName[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartRecText);

// The five standard maps, from their stored locations (0) or expanded
// through their members down to the disks (1); an item is one map.
void BM_DevMap(benchmark::State& state) {
  const bool expand = state.range(0) != 0;
  onCluster(state, [&](NewCatalog& c) {
    const int ids[] = {NewCatalog::CAT_VDID, NewCatalog::DAT_VDID, NewCatalog::ALL_VDID,
                       NewCatalog::ALL_NODE_VDID, NewCatalog::ALL_PHY_NODE_VDID};
    partition_map_t map(kNodes);
    for (auto _ : state) {
      for (int id : ids) {
        map.clear();
        if (c.GetDevMap(id, map, expand) != 0) {
          state.SkipWithError("no map");
          return;
        }
        benchmark::DoNotOptimize(map[0].word());
      }
    }
  });
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_DevMap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// An attribute of a parameterised type with an index packed into a fresh
// message and unpacked from its bytes as a data server receives them; an
// item is one pack and one unpack.
void BM_ValiseAttrRec(benchmark::State& state) {
  AttrRec a;
  std::strcpy(a.name, "CUSTOMER_NAME");
  a.length = 40;
  StringArray params(1);
  params[0] = "40";
  a.type = AdtInfo::AttrType(AdtInfo::_StringAdt, params);
  a.offset = 16;
  a.attrId = 2;
  a.extentId = 1007;
  std::strcpy(a.idx.name, "CUSTOMER_NAME_IDX");
  a.idx.type = IndexRec::BtreeIndex;
  a.idx.minValue.Set(1);
  a.idx.maxValue.Set(99.5);
  AttrRec in;
  for (auto _ : state) {
    // An operator's message is sized once for all its items; the record's
    // own cost is the figure here, not the buffer's growth.
    Valise out;
    out.reserve(256);
    a.pack(out);
    Valise r(out.data(), out.size(), Valise::Source::received);
    if (in.unpack(r) != 0) {
      state.SkipWithError("not unpacked");
      break;
    }
    benchmark::DoNotOptimize(in.attrId);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValiseAttrRec);

// --- relation records and the reads of planning a statement ---

using catalog_bench::kStmtAttrs;
using catalog_bench::kStmtRelation;

// body with a facade open on a system catalog that holds T.
void onStatementRelation(benchmark::State& state,
                         const std::function<void(SessionCatalog&)>& body) {
  inCluster(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    SessionCatalog f(&session);
    if (f.openDb(GlobalCatName) != 0 || makeCluster(*f.GetNewCatalog(), ops) != 0 ||
        catalog_bench::makeStatementRelation(ops, kNodes * kDisks) != 0) {
      state.SkipWithError("relation not entered");
      return;
    }
    body(f);
    f.FlushCache(true);
  });
}

// T's record from the session's caches, once they hold it.
void BM_ExtentRecHit(benchmark::State& state) {
  onStatementRelation(state, [&](SessionCatalog& f) {
    ExtentRec rec;
    if (f.getExtentRec(kStmtRelation, rec) != 0 || rec.attrCnt != kStmtAttrs || rec.indexCnt != 2) {
      state.SkipWithError("no relation record");
      return;
    }
    for (auto _ : state) {
      if (f.getExtentRec(kStmtRelation, rec) != 0) {
        state.SkipWithError("lookup failed");
        break;
      }
      benchmark::DoNotOptimize(rec.avgObjLen);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtentRecHit);

// What planning "select * from t where a=1" asks of the catalog, after the
// flush of the last transaction's end (the buffer pool stays warm): T's
// record, its attributes walked for the select list, "a" by name for the
// predicate, and its partitioning for the placement. index_lookups is the catalog index lookups per
// statement; more than 12 fails the benchmark.
void BM_StmtCold(benchmark::State& state) {
  constexpr double kMaxLookups = 12;
  uint64_t lookups = 0;
  onStatementRelation(state, [&](SessionCatalog& f) {
    for (auto _ : state) {
      f.FlushCache(false);
      const uint64_t before = CatalogOps::indexLookups();
      ExtentRec rel;
      int rc = f.getExtentRec(kStmtRelation, rel);
      int walked = 0;
      {
        AttributeIterator it(&f, kStmtRelation);
        AttrRec a;
        while (it.Iter(a) != 0) ++walked;
        if (rc == 0) rc = it.error();
      }
      AttrRec a;
      if (rc == 0) rc = f.getAttrRec(kStmtRelation, "a", a);
      PartRec part;
      if (rc == 0) rc = f.getPartitionInfo(kStmtRelation, part);
      lookups += CatalogOps::indexLookups() - before;
      if (rc != 0 || walked != kStmtAttrs || std::strcmp(a.idxName(), "T_A") != 0 ||
          part.numParts != kNodes * kDisks) {
        state.SkipWithError("the statement's reads failed");
        break;
      }
    }
  });
  const double perStmt = state.iterations() == 0 ? 0
                                                 : static_cast<double>(lookups) /
                                                       static_cast<double>(state.iterations());
  state.counters["index_lookups"] = perStmt;
  if (perStmt > kMaxLookups) state.SkipWithError("more than 12 catalog index lookups a statement");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StmtCold)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
