// The plan reader's hot paths beside their yardsticks in this program.
// BM_KeywordLookup: the 48 plan keywords looked up in the compile-time table,
// one per iteration in turn; BM_UnorderedMapKeyword: the same words in a
// std::unordered_map<std::string, int>. BM_ReplaceDefines: a plan body of
// about 64 KB holding references to 49 definitions (and quoted tokens the
// replacement copies as written) through replaceDefines; BM_MemcpyPlan: the
// same text copied. BM_ReadJoin5Plan: a five-way hash join of 15 nodes
// (five relations, a selection over each, four joins, the result) read,
// scheduled and dropped again over a fake catalog in memory, nothing run;
// BM_RawPlanTokens: the same text split into plan tokens alone.
// BM_ReadAggPlan: a grouped aggregation over a selection read the same way;
// BM_ReadSelectPlan: a selection of eight items under three conjuncts.
// BM_InsertValuesNode: the body of one INSERTVALUES into a hashed relation
// read by its node, the Insert built on its tuple's partition and packed; BM_RawInsertPack: the
// same Insert built from values read once and packed alone. BM_UpdateNode: one SEQ_UPDATE in place
// read and scheduled.
// BM_CreateDropIndexNodes: CREATEINDEX on an empty relation, then DROPINDEX,
// read and scheduled over a scratch catalog on a fake cluster of two nodes,
// the operators dropped; BM_RawIndexRows: the catalog calls those two nodes
// make, called directly. Both commit every 100 pairs, untimed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascii_plan.h"
#include "bpthread.h"
#include "catalog_fixture.h"
#include "catalog_world.h"
#include "client_desc.h"
#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "fake_catalog.h"
#include "fn_bpthread.h"
#include "fn_table.h"
#include "framework/cluster_port.h"
#include "modify/insert.h"
#include "modify_nodes.h"
#include "new_catalog_access.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "plan_keywords.h"
#include "plan_token.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "relation_fixture.h"
#include "schedule/new_scheduler.h"
#include "session_fakes.h"
#include "standard_registry.h"
#include "valise.h"

namespace {

std::vector<std::string> keywords() {
  std::vector<std::string> w;
  for (const plan_keywords::vop_word_t& r : plan_keywords::kTable.words) w.emplace_back(r.keyword);
  return w;
}

void BM_KeywordLookup(benchmark::State& state) {
  const std::vector<std::string> words = keywords();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_keywords::lookup(words[i].c_str()));
    if (++i == words.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeywordLookup);

void BM_UnorderedMapKeyword(benchmark::State& state) {
  const std::vector<std::string> words = keywords();
  std::unordered_map<std::string, int> map;
  for (const plan_keywords::vop_word_t& r : plan_keywords::kTable.words) map[r.keyword] = r.code;
  size_t i = 0;
  for (auto _ : state) {
    // The lookup takes a word as the reader holds it: a NUL-terminated buffer.
    benchmark::DoNotOptimize(map.find(words[i].c_str())->second);
    if (++i == words.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapKeyword);

// 49 definitions and a body of lines that use them, as the plan writer's
// temporary relation names are used.
struct DefinedPlan {
  AsciiPlan::define_array_t defs;
  std::string body;
  DefinedPlan() {
    for (int i = 0; i < 49; ++i) {
      const std::string n = "$$__tmpfile" + std::to_string(i);
      (void)defs.add(char_array_t(n.c_str(), nullptr),
                     char_array_t(("__QTMPF_" + std::to_string(1000 + i)).c_str(), nullptr));
    }
    for (int i = 0; body.size() < 64 * 1024; ++i) {
      const std::string a = std::to_string(i % 49), b = std::to_string((i + 7) % 49);
      body += "filescan $$__tmpfile" + a + " TEMPORARY YES $$__tmpfile" + b +
              "\n1\nX $NULL attribute A relation $1\nEMPTY INT 0\n"
              "\"=\" 0 0 BOOL 2attribute A relation \"$1\" literal STRING 'v'\n"
              "OPTIONAL PARTITIONING HASH A\nOPTIONAL ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n";
    }
    body += "END_OF_PLAN\n";
  }
};

void BM_ReplaceDefines(benchmark::State& state) {
  const DefinedPlan plan;
  std::ostringstream out;
  for (auto _ : state) {
    std::istringstream in(plan.body);
    out.str(std::string());
    if (AsciiPlan::replaceDefines(in, out, plan.defs) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.tellp());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plan.body.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceDefines);

void BM_MemcpyPlan(benchmark::State& state) {
  const DefinedPlan plan;
  std::string copy(plan.body.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), plan.body.data(), plan.body.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plan.body.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPlan);

// The relations of the plans, each (K INT, V INT) but S8 (I0 to I7),
// hashed on their first attribute over disk 1 of node 1; the outputs of the plans' nodes exist
// already, so that every reading does the same work: the attribute checks of existing outputs.
class PlanCatalog : public FakeRelations {
 public:
  explicit PlanCatalog(FakeCatalog& types) : FakeRelations(types) {
    const char* names[] = {"R1", "R2", "R3", "R4", "R5", "F1", "F2", "F3",
                           "F4", "F5", "J1", "J2", "J3", "J4", "G1"};
    int id = 1;
    for (const char* n : names) add(n, {{"K", AdtInfo::_Int4Adt}, {"V", AdtInfo::_Int4Adt}}, id++);
    add("S8",
        {{"I0", AdtInfo::_Int4Adt},
         {"I1", AdtInfo::_Int4Adt},
         {"I2", AdtInfo::_Int4Adt},
         {"I3", AdtInfo::_Int4Adt},
         {"I4", AdtInfo::_Int4Adt},
         {"I5", AdtInfo::_Int4Adt},
         {"I6", AdtInfo::_Int4Adt},
         {"I7", AdtInfo::_Int4Adt}},
        id++);
  }
  const char* name() const override { return "BENCH"; }
  int extentExists(const char* relation, bool& exists, ExtentRec& rec) override {
    exists = getExtentRec(relation, rec) == 0;
    if (!exists) clearError();
    return 0;
  }
  int isTempExtent(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  int getPartitionInfo(const char* relation, PartRec& rec) override {
    ExtentRec r;
    if (const int rc = getExtentRec(relation, r)) return rc;
    rec = PartRec::null;
    (void)rec.init(tarv_op_t::HASH, attrsOf(relation).front().name);
    rec.numParts = 1;
    rec.partMap[1].set(1);
    rec.vdId = 10100;
    return 0;
  }
};

const char* const kEstimates = "OPTIONAL ESTIMATES 1000 10 8 1000 10 8 1000 10 8 0 0\n";

// "<letter><i>", by snprintf: GCC 12 at -O3 reports a false overlap in a
// literal + std::to_string(i).
std::string named(char letter, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%d", letter, i);
  return name;
}

std::string filescan(int i) {
  const std::string n = std::to_string(i);
  return "heapfile R" + n + "\nfilescan F" + n + " TEMPORARY no R" + n +
         "\n2\nK $NULL attribute K relation $1\nV $NULL attribute V relation $1\n"
         "> 0 0 BOOL 2 attribute V relation $1 literal INT '0'\n"
         "OPTIONAL PARTITIONING HASH K\n" +
         kEstimates;
}

// J1 = F1 x F2 on K, J2 = J1 x F3, ..., J4 = J3 x F5; the result J4.
std::string join5Plan() {
  std::string text = "EMPTY_HEADER\n" + filescan(1);
  for (int i = 2; i <= 5; ++i) {
    const std::string left = i == 2 ? named('F', 1) : named('J', i - 2);
    text += filescan(i) + "hashjoin " + named('J', i - 1) + " TEMPORARY no " + left + " " +
            named('F', i) +
            "\n2\nK $NULL attribute K relation $1\nV $NULL attribute V relation $2\n"
            "= 0 0 BOOL 2 attribute K relation $1 attribute K relation $2\nEMPTY INT 0\n"
            "OPTIONAL PARTITIONING HASH K HASH K\n" +
            kEstimates;
  }
  return text + "outputalgo J4 TEMPORARY no\nEND_OF_PLAN\n";
}

// G1 = the sum of K for each V of F1, in one phase.
std::string aggPlan() {
  FnEntry sum(nullptr, AdtInfo::AttrType(), AdtInfo::funcAggregate, false, AdtInfo::AttrType(), 0,
              nullptr, 0, nullptr);
  const AdtInfo::AttrType arg(AdtInfo::_Int4Adt);
  if (tarvAdtInfo.findFunEntry(AdtInfo::_sum_agg_integers, AdtInfo::funcAggregate, 1, &arg, sum))
    return "";
  return "EMPTY_HEADER\n" + filescan(1) +
         "aggralgo G1 TEMPORARY no F1\n2\nK $NULL attribute V relation $1\n"
         "V $NULL aggregate sum " +
         std::to_string(sum.funcNum()) + " " + std::to_string(AdtInfo::_sum_agg_integers) +
         " INT 1 attribute K relation $1\nEMPTY INT 0\n1 V\nOPTIONAL PARTITIONING HASH V\n"
         "OPTIONAL ESTIMATES 100 1 8 1000 10 8 0 0 0 0 0\n"
         "outputalgo G1 TEMPORARY no\nEND_OF_PLAN\n";
}

// S8 = eight items of R1 under three conjuncts.
std::string selectPlan() {
  std::string items;
  for (int i = 0; i < 8; ++i)
    items += named('I', i) +
             (i % 2 == 0 ? " $NULL attribute K relation $1\n" : " $NULL attribute V relation $1\n");
  return "EMPTY_HEADER\nheapfile R1\nfilescan S8 TEMPORARY no R1\n8\n" + items +
         "and > 0 0 BOOL 2 attribute K relation $1 literal INT '0' "
         "and < 0 0 BOOL 2 attribute V relation $1 literal INT '100' "
         "!= 0 0 BOOL 2 attribute K relation $1 literal INT '5'\n"
         "OPTIONAL PARTITIONING HASH K\n" +
         kEstimates + "outputalgo S8 TEMPORARY no\nEND_OF_PLAN\n";
}

// The plan read and scheduled, then its operators dropped, per iteration,
// on a server thread whose session's catalog is the fake one.
void readPlan(benchmark::State& state, const std::string& text) {
  (void)types();
  run_in_bpthread([&](bpthread_t& t) {
    FakeCatalog exprTypes;
    PlanCatalog cat(exprTypes);
    t.GetCd()->catObj = &cat;
    NewScheduler s;
    for (auto _ : state) {
      AsciiPlan reader(&s);
      std::istringstream in(text);
      if (reader.scheduleAsciiPlan(in) != 0 || s.pending.Length() != 1) {
        printError("the plan was refused");
        state.SkipWithError("the plan was refused");
        break;
      }
      (void)s.reset();
    }
    while (char_array_t* n = s.tmpNames.PopFirstElement()) delete n;
    t.GetCd()->catObj = nullptr;
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadSelectPlan(benchmark::State& state) { readPlan(state, selectPlan()); }
BENCHMARK(BM_ReadSelectPlan);

void BM_ReadJoin5Plan(benchmark::State& state) { readPlan(state, join5Plan()); }
BENCHMARK(BM_ReadJoin5Plan);

void BM_ReadAggPlan(benchmark::State& state) {
  (void)types();
  readPlan(state, aggPlan());
}
BENCHMARK(BM_ReadAggPlan);

// The yardstick: the same text cut into its plan tokens, nothing else.
void BM_RawPlanTokens(benchmark::State& state) {
  const std::string text = join5Plan();
  char token[kPlanTokenSize];
  for (auto _ : state) {
    std::istringstream in(text);
    int n = 0;
    while (getPlanToken(in, token, false) == 0 && token[0] != '\0') ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPlanTokens);

// One INSERTVALUES node into R1 (hashed on K): its body read, its Insert
// built and packed, per iteration; the yardstick packs the same Insert, built
// from values read once, alone.
// Two data servers of two disks each, as the fake catalog's partitioning
// needs to name a partition's node and disk.
class TwoNodeCluster {
 public:
  TwoNodeCluster() {
    PCommTestAccess::setNodeCount(2);
    for (int n = 0; n < 2; ++n) comm.devMap[n].setN(2);
    saved = MasterPComm;
    MasterPComm = &comm;
  }
  ~TwoNodeCluster() {
    MasterPComm = saved;
    PCommTestAccess::setNodeCount(0);
  }
  TwoNodeCluster(const TwoNodeCluster&) = delete;
  TwoNodeCluster& operator=(const TwoNodeCluster&) = delete;

 private:
  PComm comm;
  PComm* saved = nullptr;
};

const char* const kInsertValues = "2\nK $NULL literal INT '42'\nV $NULL literal INT '7'\n";

void BM_InsertValuesNode(benchmark::State& state) {
  (void)types();
  const std::string body = std::string("R1\n") + kInsertValues;
  TwoNodeCluster cluster;
  run_in_bpthread([&](bpthread_t& t) {
    FakeCatalog exprTypes;
    PlanCatalog cat(exprTypes);
    t.GetCd()->catObj = &cat;
    std::istringstream in;
    for (auto _ : state) {
      in.clear();
      in.str(body);
      VirtualInsert node;
      RealOperator* first = nullptr;
      RealOperator* last = nullptr;
      Alist_t<char_array_t> names;
      Valise v;
      const bool built = node.initialize(in, 0, nullptr) == 0 &&
                         node.replaceOperator(first, last, names) == 0 && first != nullptr;
      if (!built || first->pack(v) != 0) {
        delete first;
        printError("the insert was refused");
        state.SkipWithError("the insert was refused");
        break;
      }
      benchmark::DoNotOptimize(v.size());
      delete first;
    }
    t.GetCd()->catObj = nullptr;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertValuesNode);

void BM_RawInsertPack(benchmark::State& state) {
  (void)types();
  run_in_bpthread([&](bpthread_t& t) {
    FakeCatalog exprTypes;
    PlanCatalog cat(exprTypes);
    t.GetCd()->catObj = &cat;
    ProjList values;
    std::istringstream in(kInsertValues);
    if (values.read(in, "R1", nullptr) != 0) {
      state.SkipWithError("the values were refused");
    } else {
      for (auto _ : state) {
        Insert op;
        Valise v;
        if (op.initialize(values, char_array_t("R1", nullptr), 1, 1) != 0 || op.pack(v) != 0) {
          printError("the insert was refused");
          state.SkipWithError("the insert was refused");
          break;
        }
        benchmark::DoNotOptimize(v.size());
      }
    }
    values.purge();
    t.GetCd()->catObj = nullptr;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertPack);

// One SEQ_UPDATE of R1 that sets V (in place: K is the partitioning
// attribute), read and scheduled, its input deleted, per iteration.
void BM_UpdateNode(benchmark::State& state) {
  const std::string text =
      "EMPTY_HEADER\nheapfile R1\nseq_update R1\n1\nV $NULL literal INT '9'\n"
      "> 0 0 BOOL 2 attribute K relation $1 literal INT '0'\nEND_OF_PLAN\n";
  readPlan(state, text);
}
BENCHMARK(BM_UpdateNode);

// ---- index creation and drop over a scratch catalog

constexpr int kIndexPairsPerCommit = 100;

// body on a session thread whose catalog is a facade open on a committed
// database holding S (K, a not-null INT, hashed on K over disk 1 of both
// nodes of a fake cluster), in a transaction that body may commit.
void onIndexSession(benchmark::State& state, const std::function<void(SessionCatalog&)>& body) {
  catalog_bench::CatalogWorld world;
  PComm comm;
  PCommTestAccess::setNodeCount(2);
  for (int n = 0; n < 2; ++n) {
    comm.devMap[n].setN(2);
    comm.datDevMap[n].set(1);
  }
  PComm* saved = MasterPComm;
  MasterPComm = &comm;
  operators_testing::FixedPort port(2, 2);
  ClusterPortScope scope(port);
  ClientDesc client(-1);
  client.SetAuthId("BENCH");
  session_testing::run_session(client, [&](tarvthread_t&) {
    FakeCatalogSession session;
    CatalogOps ops(&session);
    if (!catalog_bench::bootCommitted(state, ops, session)) return;
    W_COERCE(os_m::begin_xct());
    {
      SessionCatalog maker(&session);
      if (maker.createDatabase("IDX") != 0) {
        state.SkipWithError("database not created");
        W_COERCE(os_m::abort_xct());
        return;
      }
    }
    W_COERCE(os_m::commit_xct());
    W_COERCE(os_m::begin_xct());
    {
      // Row removals read their predicate texts against the catalog's
      // relations.
      FakePredCatalog plan;
      catalog_testing::knowCatalogRelations(plan, session);
      SessionCatalog f(&session);
      AttrDesc k;
      std::snprintf(k.name, sizeof k.name, "K");
      k.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
      k.length = 4;
      k.isNotNull = true;
      const int location[2] = {static_cast<int>(vol_map_t::bit(1)),
                               static_cast<int>(vol_map_t::bit(1))};
      CvdevicesInfo v;
      v.set_name("IDX_DEV");
      v.set_vdId(NewCatalog::DAT_VDID);
      v.set_subCount(0);
      v.set_strategy("HORIZONTAL");
      v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
      v.set_location(BaseCatalogInfo::InitInt4OneDArray(2, location));
      PartRec rec = PartRec::null;
      rec.numParts = 2;
      rec.partMap[0].set(1);
      rec.partMap[1].set(1);
      rec.vdId = NewCatalog::DAT_VDID;
      if (f.openDb("IDX") != 0 ||
          NewCatalogTestAccess::ops(*f.GetNewCatalog()).insert(v, GlobalCatName) != 0 ||
          f.createExtent("S", 1, &k, false) != 0 || !rec.init(tarv_op_t::HASH, "K") ||
          f.setPartitionInfo("S", rec) != 0) {
        printError("no relation S");
        state.SkipWithError("no relation S");
      } else {
        client.catObj = &f;
        body(f);
        client.catObj = nullptr;
      }
      f.FlushCache(true);
    }
    W_COERCE(os_m::abort_xct());
  });
  MasterPComm = saved;
  PCommTestAccess::setNodeCount(0);
}

// The work of every kIndexPairsPerCommit iterations committed, untimed.
void commitNow(benchmark::State& state, SessionCatalog& f) {
  state.PauseTiming();
  f.FlushCache(false);
  W_COERCE(os_m::commit_xct());
  W_COERCE(os_m::begin_xct());
  state.ResumeTiming();
}

void BM_CreateDropIndexNodes(benchmark::State& state) {
  const std::string create = "createIndex S K clustered no S_K 1\n1 1 32 1 1 32 0 0 0 0 0\n";
  const std::string drop = "dropIndex S_K\n";
  onIndexSession(state, [&](SessionCatalog& f) {
    NewScheduler s;
    int n = 0;
    for (auto _ : state) {
      for (const std::string* text : {&create, &drop}) {
        AsciiPlan reader(&s);
        std::istringstream in(*text);
        if (reader.scheduleSimpleAsciiPlan(in) != 0 || s.pending.Length() != 1) {
          printError("the index node was refused");
          state.SkipWithError("the index node was refused");
          return;
        }
        (void)s.reset();
      }
      if (++n % kIndexPairsPerCommit == 0) commitNow(state, f);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDropIndexNodes)->Unit(benchmark::kMicrosecond);

// The yardstick: the nodes' catalog calls (the relation's row and kind,
// the index entered; the index's row, its relation's row and kind, the row
// removed) made directly.
void BM_RawIndexRows(benchmark::State& state) {
  onIndexSession(state, [&](SessionCatalog& f) {
    NewCatalog& c = *f.GetNewCatalog();
    int n = 0;
    for (auto _ : state) {
      CatalogArray<CrelationsInfo> rows;
      bool system = false;
      int position = -1;
      AdtInfo::AttrType type;
      if (c.getExtentInfo("S", rows) != 0 || rows.GetNumberElements() != 1 ||
          f.IsCatalogRelation("S", system) != 0 ||
          f.createIndex("S", "K", "S_K", false, position, type) != 0) {
        state.SkipWithError("not created");
        return;
      }
      CatalogArray<CindicesInfo> indexes;
      CatalogArray<CrelationsInfo> owner;
      bool unused = false;
      if (c.getIndicesInfoByIndexName("S_K", indexes) != 0 || indexes.GetNumberElements() != 1 ||
          c.getExtentInfo(indexes[0].get_relId(), owner) != 0 ||
          f.IsCatalogRelation(owner[0].get_name(), system) != 0 ||
          f.dropIndex("S_K", unused) != 0) {
        state.SkipWithError("not dropped");
        return;
      }
      if (++n % kIndexPairsPerCommit == 0) commitNow(state, f);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawIndexRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
