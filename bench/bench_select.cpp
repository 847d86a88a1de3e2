// The filtering scan and the read by object id, each beside its yardstick in
// this program. BM_Select: SELECT * FROM R WHERE a > k over 1,000,000 tuples
// of 100 bytes on one disk (warm pool), shipped by the harness to a data
// server of this process, started there through the operator factory and
// sending what it keeps (1 % or all; R's attributes are NOT NULL, so the
// projection of all of them passes each tuple on as it is) to a consumer of
// the benchmark; BM_HandFilterLoop: a loop written by hand over the same
// file stream that tests the same attribute. BM_SelectRid: SelectRid's read
// of one record by its id (SELECT *) into a sink that only counts, and
// BM_SelectRidProjected the same with the projection (a, b, c) built of the
// record; BM_RawPin: the same record pinned and unpinned through the storage
// manager's pin iterator. A smoke run (TARV_BENCH_SMOKE) uses 10,000 tuples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/select.h"
#include "aptree.h"
#include "bpthread.h"
#include "client_desc.h"
#include "expr_catalog.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "net_stream.h"
#include "one_disk_world.h"
#include "operator_harness.h"
#include "pcomm.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "relation_r.h"
#include "session_fakes.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {

const int kTuples = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 10000 : 1000000;

// R's a holds 0 to 99, each value on 1 % of the tuples.
constexpr int32_t kOnePercent = 98;  // a > 98 keeps a = 99
constexpr int32_t kEverything = -1;  // a > -1 keeps all

// What cannot be set up stops the program.
void must(int e, const char* what) {
  if (e == 0) return;
  std::fprintf(stderr, "bench_select: %s failed (%d)\n", what, e);
  std::abort();
}

std::unique_ptr<PredExpr> attribute(const AttrRec& a) {
  auto e = std::make_unique<PredExpr>();
  must(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1, true,
              false),
       "an attribute reference");
  return e;
}

// a > k.
std::unique_ptr<PredTreeNode> aAbove(int32_t k) {
  auto c = std::make_unique<PredExpr>();
  Int4Adt v(k);
  must(c->put(&v), "a constant");
  auto p = std::make_unique<PredTreeNode>();
  must(p->setPredicate(AdtInfo::_gt, attribute(attrsOfR()[0]), std::move(c)), "a > k");
  return p;
}

// (a, b, c), each element also an attribute of "$1" as a plan names it.
std::unique_ptr<ProjList> everyAttribute() {
  auto p = std::make_unique<ProjList>();
  p->initialize(3);
  int i = 0;
  for (const AttrRec& a : attrsOfR()) {
    must(p->put(a.name, attribute(a).release(), ""), "a projection");
    auto* tree = new Aptree_t;
    tree->init(new Arelattr_t(ParserLeftExtentName, a.name, "", "R"), 0, nullptr);
    p->elem(i++).ptree = tree;
  }
  return p;
}

// The record id of R's middle tuple, as the fill places it.
rid_t placedMiddle;

// R on one disk, filled once, with the record id of its middle tuple.
struct World : OneDiskWorld {
  World()
      : OneDiskWorld(
            "bench_select_dev", 77, kTuples,
            [](Tuple& t, int j) {
              Int4Adt a(j % 100), b(j);
              StringAdt c(std::string(79, 'c').c_str());
              baseAdt* values[3] = {&a, &b, &c};
              must(t.buildTupleData(3, attrsOfR().data(), values, kFixed, true), "a tuple");
            },
            [](int j, const rid_t& rid) {
              if (j == kTuples / 2) placedMiddle = rid;
            }) {
    middle = placedMiddle;
  }

  rid_t middle;
};

World& world() { return worldOf<World>(); }

// Reads a network stream of one producer at port to its end, each page's
// records counted, not copied: the number of tuples, or -1.
int64_t drain(const Endpoint& port) {
  NetInputStream in(port, 1, 1);
  if (in.openResult() != 0) return -1;
  int64_t n = 0;
  for (;;) {
    NetPage* page = nullptr;
    bool eof = false;
    if (in.getPage(page, eof) != 0) return -1;
    if (eof) break;
    n += page->records();
    page->setReadPos(page->count());
  }
  in.close();
  return n;
}

// R's part on disk 0, as a HeapFile stands for it.
HeapFile* heapFile() {
  auto* heap = new HeapFile;
  heap->outputName = "R";
  heap->setPlacement(operators_testing::placementOf({{0}}));
  heap->setOutputInfo(SplitPolicy(), operators_testing::placementOf({{0}}), true);
  return heap;
}

void runSelect(benchmark::State& state, int32_t k, int64_t kept) {
  World& w = world();
  const Endpoint port = w.harness->world.port();
  auto pred = aAbove(k);
  auto proj = everyAttribute();
  SplitPolicy rr;
  rr.code = tarv_op_t::RR;
  // What is measured is SELECT *: the processor the Select packs passes
  // its input on.
  bool passes = false;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    TupleProcessor proc;
    passes = proc.init(*pred, *proj, w.catalog.r, nullExtRec) == 0 && proc.wholeLeftTuple();
  });
  if (!passes) {
    state.SkipWithError("the projection of every attribute does not pass tuples on");
    return;
  }
  for (auto _ : state) {
    Select op;
    must(op.initialize(heapFile(), char_array_t("OUT", ""), true, *pred, *proj,
                       OptimizerEstimates()),
         "the Select");
    op.setPlacement(operators_testing::placementOf({{0}}));
    op.setOutputInfo(rr, operators_testing::placementOf({{0}}), false);
    int64_t got = -1;
    auto* consumer = new fn_bpthread(
        9, new BaseClientDesc(0), [&] { got = drain(port); }, LocalPComm);
    W_COERCE(consumer->fork());
    const operators_testing::run_result_t r = w.harness->run(op, w.session, {port});
    W_COERCE(consumer->wait());
    delete consumer;
    if (r.wait != 0 || got != kept) {
      state.SkipWithError(("the Select failed: " + r.errorText).c_str());
      break;
    }
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }
  state.SetItemsProcessed(state.iterations() * kTuples);
}

void BM_Select(benchmark::State& state, bool all) {
  runSelect(state, all ? kEverything : kOnePercent, all ? kTuples : kTuples / 100);
}
BENCHMARK_CAPTURE(BM_Select, 1pct, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Select, 100pct, true)->Unit(benchmark::kMillisecond);

// The yardstick: the same file stream, a's slot tested where it lies, the
// record's bounds and a's null bit checked first.
void BM_HandFilterLoop(benchmark::State& state) {
  World& w = world();
  int64_t hits = 0;
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    for (auto _ : state) {
      FileInputStream in;
      if (in.open(w.file) != 0) {
        state.SkipWithError("open failed");
        break;
      }
      Tuple t;
      for (;;) {
        bool eof = false;
        if (in.getNextTuple(t, eof) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        if (eof) break;
        const unsigned char* r = t.body();
        if (t.length() >= 12 && (r[4] & 1) == 0 &&
            static_cast<int32_t>(w_be::load32(r + 8)) > kOnePercent)
          ++hits;
      }
    }
    W_COERCE(os_m::commit_xct());
  });
  if (hits != state.iterations() * (kTuples / 100)) state.SkipWithError("tuples missing");
  state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_HandFilterLoop)->Unit(benchmark::kMillisecond);

// An output that only counts what it is given.
class CountingSink : public OutputStream {
 public:
  CountingSink() : OutputStream(kFileStream) {}
  int putTuple(const Tuple& t) override {
    ++tupleCount;
    byteCount += t.length();
    return 0;
  }
  int putTuple(const Tuple& t, bool) override { return putTuple(t); }
  int putTupleNoid(const Tuple& t, const TV_Oid&) override { return putTuple(t); }
  int close() override { return 0; }
};

// SelectRid's read of the middle record in one transaction, into the sink;
// with asSession the processor is made where the session's catalog tells
// an identity projection (SELECT *: the record passes on as it is),
// otherwise the projection (a, b, c) is built of each record.
void readByRid(benchmark::State& state, bool asSession) {
  World& w = world();
  auto proj = everyAttribute();
  PredTreeNode none;
  w.harness->world.run([&](bpthread_t& t) {
    TupleProcessor proc;
    t.cd->catObj = asSession ? &w.catalog : nullptr;
    must(proc.init(none, *proj, w.catalog.r, nullExtRec), "the tuple processor");
    t.cd->catObj = nullptr;
    if (proc.wholeLeftTuple() != asSession) {
      state.SkipWithError("not the projection asked for");
      return;
    }
    CountingSink sink;
    W_COERCE(os_m::begin_xct());
    must(SelectRid::execute(w.middle, sink, proc, 0, 0), "a first read");
    for (auto _ : state) {
      if (SelectRid::execute(w.middle, sink, proc, 0, 0) != 0) {
        state.SkipWithError("the read failed");
        break;
      }
    }
    W_COERCE(os_m::commit_xct());
    if (sink.tupleCount != state.iterations() + 1) state.SkipWithError("tuples missing");
  });
  state.SetItemsProcessed(state.iterations());
}

void BM_SelectRid(benchmark::State& state) { readByRid(state, true); }
BENCHMARK(BM_SelectRid);
void BM_SelectRidProjected(benchmark::State& state) { readByRid(state, false); }
BENCHMARK(BM_SelectRidProjected);

void BM_RawPin(benchmark::State& state) {
  World& w = world();
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    pin_i pin;
    for (auto _ : state) {
      W_COERCE(pin.pin(w.middle, 0, SH));
      benchmark::DoNotOptimize(pin.body()[8]);
      pin.unpin();
    }
    W_COERCE(os_m::commit_xct());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPin);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksEndingWorld<World>(argc, argv); }
