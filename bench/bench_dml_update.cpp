// The update operators' working step against its yardstick, in one program
// run, over one stored relation of n rows (a INT4 with a B+-tree index, b
// INT4, c INT4 from 0 to 9, v STRING of 8 characters) on a volume of this
// process's storage manager. BM_UpdateInPlace: Update's scan driver (the
// operator alone, one instance) giving every row b = b + 1 where it lies;
// BM_HandUpdate: a hand loop over the same file stream overwriting the
// same 4 bytes of each row with os_m::update_rec; BM_UpdateGrow: v set to
// 300 characters where c = 0, a tenth of the rows, which cannot grow on
// their full pages and are made again after the scan with their index
// entries (rolled back after each run, outside the timing). Items are the
// rows scanned.
// A smoke run (TARV_BENCH_SMOKE) uses 10,000 rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bpthread.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "modify/update_in_place.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "standard_registry.h"
#include "storage/dml_steps.h"
#include "string_adt.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "volume/io.h"
#include "w_endian.h"

namespace {

const bool kSmoke = std::getenv("TARV_BENCH_SMOKE") != nullptr;

void must(int e, const char* what) {
  if (e == 0) return;
  const BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  std::fprintf(stderr, "bench_dml_update: %s failed (%d)\n%s\n", what, e,
               em != nullptr ? em->GetInternalErrorString() : "");
  std::abort();
}

void mustSm(const w_rc_t& rc, const char* what) {
  if (!rc.is_error()) return;
  std::fprintf(stderr, "bench_dml_update: %s failed\n", what);
  std::abort();
}

// The relation's attributes in the record layout.
struct Schema {
  Schema() {
    types();
    const AdtInfo::_AttrType kinds[4] = {AdtInfo::_Int4Adt, AdtInfo::_Int4Adt, AdtInfo::_Int4Adt,
                                         AdtInfo::_StringAdt};
    int32_t at = static_cast<int32_t>(Tuple::firstSlot(4));
    attrs.resize(4);
    for (uint32_t i = 0; i < 4; ++i) {
      AttrRec& a = attrs[i];
      std::snprintf(a.name, sizeof a.name, "%c", "abcv"[i]);
      a.type = AdtInfo::AttrType(kinds[i]);
      a.length = a.type.getSize();
      a.offset = at;
      a.attrId = static_cast<int32_t>(i);
      a.isNotNull = true;
      at += a.length == -1 ? 4 : a.length;
    }
    attrs[0].idx.type = IndexRec::BtreeIndex;
    fixedLen = at;
    rel.attrCnt = 4;
    rel.fixedObjLen = fixedLen;
  }
  std::unique_ptr<PredExpr> attribute(int i) const {
    const AttrRec& a = attrs[static_cast<size_t>(i)];
    auto e = std::make_unique<PredExpr>();
    must(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(i), a.length == -1, true, true),
         "an attribute expression");
    return e;
  }
  std::vector<AttrRec> attrs;
  int32_t fixedLen = 0;
  ExtentRec rel;
};

// A storage manager with one volume holding, for each size asked for, the
// relation of that many rows and its index, made once and committed.
class UpdateWorld {
 public:
  UpdateWorld() {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "262144";  // 256 MB
    env.options["sm_logsize"] = "1048576";
    env.options["sm_locktablesize"] = "64000";
    env.start();
    const int64_t kb = 512 * 1024;
    env.run([&] {
      env.device = env.path("dml");
      W_COERCE(os_m::format_dev(env.device.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(env.device.c_str(), count, id));
      env.lvid = lvid_t(0x7f000001, 9);
      W_COERCE(os_m::create_vol(env.device.c_str(), env.lvid, kb));
      env.vid = io_m::get_vid(env.lvid);
    });
  }
  ~UpdateWorld() { BaseErrorManager::SetLookup(nullptr); }

  struct Relation {
    stid_t file, index;
  };
  // The relation of n rows, made at the first ask.
  const Relation& relation(int64_t n) {
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    Relation r;
    run([&] {
      mustSm(os_m::create_file(env.vid, r.file, smlevel_3::t_regular, serial_t::null, 0), "a file");
      char desc[16] = {};
      must(tarvAdtInfo.getIndexType(AdtInfo::AttrType(AdtInfo::_Int4Adt), desc, 15), "a key");
      mustSm(os_m::create_index(env.vid, os_m::t_btree, smlevel_3::t_regular, desc,
                                smlevel_0::t_cc_kvl, r.index),
             "an index");
      Int4Adt a, b, c;
      StringAdt v;
      v.setStrVal("abcdefgh");
      baseAdt* values[4] = {&a, &b, &c, &v};
      Tuple t;
      for (int64_t i = 0; i < n; ++i) {
        a.setIntVal(static_cast<int32_t>(i));
        b.setIntVal(static_cast<int32_t>(i * 7));
        c.setIntVal(static_cast<int32_t>(i % 10));
        must(t.buildTupleData(4, schema.attrs.data(), values,
                              static_cast<uint32_t>(schema.fixedLen), true),
             "a row");
        rid_t rid;
        mustSm(os_m::create_rec(r.file, vec_t(), t.length(), vec_t(t.body(), t.length()), rid,
                                serial_t::null),
               "a record");
        must(dml::indexEntry(true, r.index, schema.attrs[0], t, rid), "an entry");
      }
    });
    return made.emplace(n, r).first->second;
  }

  // body on a server thread, in a transaction it commits.
  void run(const std::function<void()>& body) {
    run_in_bpthread(
        [&](bpthread_t&) {
          W_COERCE(os_m::begin_xct());
          body();
          W_COERCE(os_m::commit_xct());
        },
        0);
  }

  sm_testing::sm_env env;
  Schema schema;

 private:
  std::map<int64_t, Relation> made;
};

// Made at the first benchmark, stopped before the program ends.
std::unique_ptr<UpdateWorld> theWorld;

UpdateWorld& world() {
  if (theWorld == nullptr) theWorld = std::make_unique<UpdateWorld>();
  return *theWorld;
}

// A processor of the assignment set (named for the attribute it sets) under
// pred (null: every row).
void processorOf(TupleProcessor& p, const Schema& s, const char* name,
                 std::unique_ptr<PredExpr> set, PredTreeNode* pred) {
  set->setName(name);
  ProjList l;
  l.initialize(1);
  must(l.put(name, set.release(), NullStoreName), "an assignment");
  must(p.init(PredTreeNode(), l, s.rel, ExtentRec()), "the processor");
  if (pred != nullptr) must(p.init(pred), "the predicate");
}

// One driver run over the relation, checked.
void updateOnce(const UpdateWorld::Relation& r, const Schema& s, TupleProcessor& proc,
                int64_t expected) {
  FileInputStream scan;
  must(scan.open(r.file), "the scan");
  const stid_t indexes[4] = {r.index, stid_t::null, stid_t::null, stid_t::null};
  Statistics changed;
  must(Update::update(scan, 4, s.attrs.data(), indexes, s.fixedLen, proc, changed), "the update");
  if (changed._objCnt != expected) {
    std::fprintf(stderr, "bench_dml_update: %d rows updated of %lld\n", changed._objCnt,
                 static_cast<long long>(expected));
    std::abort();
  }
}

// Outside the timing: the run's changes committed (or rolled back) and the
// log's space given back.
void endRun(benchmark::State& state, bool keep) {
  state.PauseTiming();
  W_COERCE(keep ? os_m::commit_xct() : os_m::abort_xct());
  W_COERCE(os_m::checkpoint());
  W_COERCE(os_m::begin_xct());
  state.ResumeTiming();
}

void BM_UpdateInPlace(benchmark::State& state) {
  UpdateWorld& w = world();
  const UpdateWorld::Relation& r = w.relation(state.range(0));
  w.run([&] {
    // b = b + 1.
    auto* entry = new PredFuncEntry;
    must(entry->init("+", 1, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                     AdtInfo::AttrType(AdtInfo::_Int4Adt)),
         "the function");
    entry->getArgs()[0].copy(*w.schema.attribute(1));
    Int4Adt one(1);
    must(entry->getArgs()[1].put(&one), "a constant");
    auto plus = std::make_unique<PredExpr>();
    must(plus->put(entry), "the expression");
    TupleProcessor proc;
    processorOf(proc, w.schema, "b", std::move(plus), nullptr);
    for (auto _ : state) {
      updateOnce(r, w.schema, proc, state.range(0));
      endRun(state, true);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_UpdateInPlace)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandUpdate(benchmark::State& state) {
  UpdateWorld& w = world();
  const UpdateWorld::Relation& r = w.relation(state.range(0));
  const auto at = static_cast<uint32_t>(w.schema.attrs[1].offset);
  w.run([&] {
    for (auto _ : state) {
      FileInputStream scan;
      must(scan.open(r.file), "the scan");
      int64_t rows = 0;
      for (;;) {
        Tuple t;
        bool eof = false;
        must(scan.getNextTuple(t, eof), "a row");
        if (eof) break;
        unsigned char word[4];
        w_be::store32(word, w_be::load32(t.body() + at) + 1);
        mustSm(os_m::update_rec(scan.getRid(), at, vec_t(word, sizeof word)), "update_rec");
        ++rows;
      }
      scan.close();
      benchmark::DoNotOptimize(rows);
      endRun(state, true);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_HandUpdate)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateGrow(benchmark::State& state) {
  UpdateWorld& w = world();
  const UpdateWorld::Relation& r = w.relation(state.range(0));
  w.run([&] {
    StringAdt longer;
    longer.setStrVal(std::string(300, 'L').c_str());
    auto value = std::make_unique<PredExpr>();
    must(value->put(&longer), "a constant");
    auto* pred = new PredTreeNode;
    Int4Adt zero(0);
    auto k = std::make_unique<PredExpr>();
    must(k->put(&zero), "a constant");
    must(pred->setPredicate(AdtInfo::_eq, w.schema.attribute(2), std::move(k)), "c = 0");
    TupleProcessor proc;
    processorOf(proc, w.schema, "v", std::move(value), pred);
    for (auto _ : state) {
      updateOnce(r, w.schema, proc, (state.range(0) + 9) / 10);
      endRun(state, false);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_UpdateGrow)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theWorld.reset();
  return 0;
}
