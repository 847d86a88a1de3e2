// The delete and insert operators beside their yardsticks, in one program
// run, over R (a INT, b INT, c STRING of 79 characters: 100 bytes a tuple)
// of 1,000,000 tuples on one disk with a B+-tree on a and one on b.
// BM_DeleteOp: DELETE FROM R WHERE a >= 0 (every tuple), shipped by the
// harness to a data server of this process, started there through the
// operator factory; BM_HandDelete: a loop by hand that destroys every
// record of the same file and its two index entries through os_m. Each run
// is taken back by the abort of its transaction, outside the timing.
// BM_InsertOp: one INSERT of literal values into R, packed, shipped,
// started and answered; BM_ShipRoundTrip: a lone operator that does nothing
// packed, shipped, started and answered the same way (as bench_scheduler
// has it). A smoke run (TARV_BENCH_SMOKE) uses 10,000 tuples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adt_key.h"
#include "bpthread.h"
#include "client_desc.h"
#include "integer_adt.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "modify/delete.h"
#include "modify/insert.h"
#include "one_disk_world.h"
#include "pcomm.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_r.h"
#include "rid_element.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "server_msg.h"
#include "session_fakes.h"
#include "storage/dml_steps.h"
#include "string_adt.h"
#include "tuple.h"
#include "vec_t.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {

const int kTuples = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 10000 : 1000000;

// What cannot be set up stops the program.
void must(int e, const char* what) {
  if (e == 0) return;
  const BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  std::fprintf(stderr, "bench_dml: %s failed (%d)\n%s\n", what, e,
               em != nullptr ? em->GetInternalErrorString() : "");
  std::abort();
}

void mustSm(const w_rc_t& rc, const char* what) {
  if (!rc.is_error()) return;
  std::fprintf(stderr, "bench_dml: %s failed\n", what);
  std::abort();
}

// R's attributes with a's index R_A and b's index R_B.
const std::vector<AttrRec>& indexedAttrs() {
  static const std::vector<AttrRec> attrs = [] {
    std::vector<AttrRec> a = attrsOfR();
    for (int i : {0, 1}) {
      a[static_cast<size_t>(i)].idx.type = IndexRec::BtreeIndex;
      std::snprintf(a[static_cast<size_t>(i)].idx.name, sizeof a[0].idx.name, "R_%c", "AB"[i]);
    }
    return a;
  }();
  return attrs;
}

// The session's catalog of R, with its two indexes.
class IndexedCatalog : public BenchCatalog {
 public:
  int getAttrRec(const char* rel, int n, AttrRec& rec) override {
    if (int e = BenchCatalog::getAttrRec(rel, n, rec)) return e;
    rec = indexedAttrs()[static_cast<size_t>(n)];
    return 0;
  }
  int getAttrRec(const char* rel, const char* name, AttrRec& rec) override {
    if (int e = BenchCatalog::getAttrRec(rel, name, rec)) return e;
    rec = indexedAttrs()[static_cast<size_t>(rec.attrId)];
    return 0;
  }
};

// Row j: a = j, b a permutation of the rows (j * 7919 mod n), c 79 c's.
void rowOf(Tuple& t, int j) {
  Int4Adt a(j), b(static_cast<int32_t>((int64_t{j} * 7919) % kTuples));
  StringAdt c(std::string(79, 'c').c_str());
  baseAdt* values[3] = {&a, &b, &c};
  must(t.buildTupleData(3, attrsOfR().data(), values, kFixed, true), "a tuple");
}

// Where the fill put each row.
std::vector<rid_t>& placed() {
  static std::vector<rid_t> rids;
  return rids;
}

// R filled once, its two indexes holding every row's entries (their
// building not logged, in transactions of 10,000 rows), and the session's
// catalog that names them.
struct World : OneDiskWorld {
  World()
      : OneDiskWorld("bench_dml_dev", 79, kTuples, rowOf,
                     [](int, const rid_t& rid) { placed().push_back(rid); },
                     // A delete of every row and its abort are logged in
                     // one transaction, beside the pool's page images.
                     {{"sm_logsize", "3145728"}}) {
    session.catObj = &indexed;
    const std::vector<AttrRec>& attrs = indexedAttrs();
    harness->world.run([&](bpthread_t&) {
      const LocalOps ops(harness->world.rt, 0);
      W_COERCE(os_m::begin_xct());
      ::must(ops.createIndex("db.R_A", attrs[0].type, indexes[0]), "db.R_A");
      ::must(ops.createIndex("db.R_B", attrs[1].type, indexes[1]), "db.R_B");
      W_COERCE(os_m::commit_xct());
      Tuple t;
      for (int i = 0; i < kTuples; i += 10000) {
        W_COERCE(os_m::begin_xct());
        {
          xct_log_switch_t off(xct_t::OFF);
          for (int j = i; j < kTuples && j < i + 10000; ++j) {
            rowOf(t, j);
            for (int k : {0, 1})
              ::must(dml::indexEntry(true, indexes[k], attrs[static_cast<size_t>(k)], t,
                                     placed()[static_cast<size_t>(j)]),
                     "an index entry");
          }
        }
        W_COERCE(os_m::commit_xct());
      }
    });
    placed().clear();
  }

  IndexedCatalog indexed;
  stid_t indexes[2];
};

World& world() { return worldOf<World>(); }

// Aborts the session's branch on the data server and waits until it is
// gone, so that the next run finds R as it was and no lock of the branch.
void abortBranch(World& w) {
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    svr_msg_header_t h;
    server_msg_t abort;
    abort.xct_prepare(h, tarv_op_t::ABORT, 0);
    W_COERCE(LocalPComm->my_ep.send(*abort.bufMsg, *abort.pBox));
    abort.destroy();
    for (;;) {
      tid_t tid;
      if (Local->tids.gtid2tid(w.session.xct_id, tid).is_error()) break;
      sthread_t::me()->sleep(1);
    }
  });
}

// a >= 0: every row.
std::unique_ptr<PredTreeNode> everyRow() {
  const AttrRec& a = attrsOfR()[0];
  auto ref = std::make_unique<PredExpr>();
  must(ref->put(a.type, a.offset, a.length, 0, false, true, false), "a reference to a");
  auto zero = std::make_unique<PredExpr>();
  Int4Adt v(0);
  must(zero->put(&v), "a constant");
  auto p = std::make_unique<PredTreeNode>();
  must(p->setPredicate(AdtInfo::_ge, std::move(ref), std::move(zero)), "a >= 0");
  return p;
}

void BM_DeleteOp(benchmark::State& state) {
  World& w = world();
  auto pred = everyRow();
  for (auto _ : state) {
    Delete op;
    must(op.initialize(*pred, char_array_t("R", "")), "the Delete");
    op.setPlacement(operators_testing::placementOf({{0}}));
    const operators_testing::run_result_t r = w.harness->run(op, w.session);
    if (r.wait != 0 || w.session.stats_queue.empty() ||
        w.session.stats_queue.back()->updateStats._objCnt != -kTuples) {
      state.SkipWithError(("the Delete failed: " + r.errorText).c_str());
      break;
    }
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
    state.PauseTiming();
    abortBranch(w);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_DeleteOp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the record ids by a scan of the file, then each record
// pinned for its a and b, their two entries and the record destroyed.
void BM_HandDelete(benchmark::State& state) {
  World& w = world();
  const std::vector<AttrRec>& attrs = indexedAttrs();
  w.harness->world.run([&](bpthread_t&) {
    for (auto _ : state) {
      W_COERCE(os_m::begin_xct());
      std::vector<rid_t> rids;
      {
        scan_file_i scan(w.file, smlevel_0::t_cc_file);
        for (;;) {
          pin_i* pin = nullptr;
          bool eof = false;
          mustSm(scan.next(pin, 0, eof), "the scan of R");
          if (eof) break;
          rids.push_back(pin->rid());
        }
      }
      int64_t gone = 0;
      for (const rid_t& rid : rids) {
        int32_t keys[2];
        {
          pin_i pin;
          mustSm(pin.pin(rid, 0), "a pin");
          const auto* body = reinterpret_cast<const unsigned char*>(pin.body());
          for (int i : {0, 1})
            keys[i] =
                static_cast<int32_t>(w_be::load32(body + attrs[static_cast<size_t>(i)].offset));
        }
        unsigned char element[kRidElementBytes];
        storeRidElement(rid, element);
        for (int i : {0, 1}) {
          Int4Adt v(keys[i]);
          AdtKey k;
          must(v.indexKey(k), "a key");
          mustSm(os_m::destroy_assoc(w.indexes[i],
                                     cvec_t(k.getValue(), static_cast<size_t>(k.getLen())),
                                     cvec_t(element, sizeof element)),
                 "an entry's destruction");
        }
        mustSm(os_m::destroy_rec(rid), "a record's destruction");
        ++gone;
      }
      if (gone != kTuples) {
        state.SkipWithError("rows missing");
        W_COERCE(os_m::abort_xct());
        break;
      }
      state.PauseTiming();
      W_COERCE(os_m::abort_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_HandDelete)->Unit(benchmark::kMillisecond)->UseRealTime();

// One operator per step to the data server of this process, on a session
// thread, until its final reply (the loop of bench_scheduler's round trip).
void shipLoop(benchmark::State& state, World& w, RealOperator& op) {
  op.setPlacement(operators_testing::placementOf({{0}}));
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    for (auto _ : state) {
      exec_op_t record(&op, nullptr);
      Endpoint r = w.harness->replies, c = w.harness->control;
      if (op.pack(record.body) != 0 || op_exec_comm_t::send(record, r, c, nullptr) != 0 ||
          op_exec_comm_t::wait(record, r, 0, false, 0, nullptr) != 0) {
        state.SkipWithError("the operator did not run");
        break;
      }
    }
  });
  for (stats_entry_t* s : w.session.stats_queue) delete s;
  w.session.stats_queue.clear();
  abortBranch(w);
  state.SetItemsProcessed(state.iterations());
}

void BM_InsertOp(benchmark::State& state) {
  World& w = world();
  Int4Adt a(-1), b(-2);
  StringAdt c(std::string(79, 'i').c_str());
  ProjList values;
  values.initialize(3);
  int i = 0;
  for (baseAdt* v :
       {static_cast<baseAdt*>(&a), static_cast<baseAdt*>(&b), static_cast<baseAdt*>(&c)}) {
    auto* e = new PredExpr;
    must(e->put(v), "a value");
    must(values.put(attrsOfR()[static_cast<size_t>(i++)].name, e, "$NULL"), "a value");
  }
  Insert op;
  must(op.initialize(values, char_array_t("R", ""), 0, 0), "the Insert");
  shipLoop(state, w, op);
}
BENCHMARK(BM_InsertOp)->Unit(benchmark::kMicrosecond);

// What a data server makes of the no-op's code: an operator that starts and
// answers with nothing done.
class Noop : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    return 0;
  }
  int start(Valise&) override { return 0; }
};

void BM_ShipRoundTrip(benchmark::State& state) {
  World& w = world();
  const OperatorMaker before =
      setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new Noop); });
  Noop op;
  shipLoop(state, w, op);
  (void)setOperatorMaker(tarv_op_t::SCAN, before);
}
BENCHMARK(BM_ShipRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksEndingWorld<World>(argc, argv); }
