// The store and scan operators, each beside its yardstick in this program.
// BM_StoreOp: Store's loop writing 1,000,000 tuples of 100 bytes from an
// in-memory producer into a file through the processor its message carries
// (every attribute NOT NULL, so the tuples pass through); BM_RawAppend: the
// file output stream alone given the same tuples. BM_ScanOp: Scan's loop
// over the stored relation into a sink that only counts; BM_RawFileInputStream:
// the file input stream alone over the same file. BM_ManualPlanQuery: the
// session's scheduler driven by hand on the loopback data server, a plan
// creating the result relation's store, then HeapFile -> Select (a > -1,
// every tuple) -> FinalResult with the Store the rewriting inserts, the
// result removed outside the timing; its yardsticks BM_HandFilterLoop (a
// loop written by hand over the file stream testing a) and BM_RawAppend.
// BM_CreateDropRelation: CreateExtent then RemoveFile of a relation over
// the data server's three disks, each a volume of its own.
// BM_IndexedStore/2: IndexedStore's loop storing the same tuples into a new
// file with two INT B+-trees (over a and b), each tuple's entries made as it
// is stored; its yardsticks BM_RawAppend and BM_RawBTreeInsert/0 and /1,
// the storage manager's inserts alone of the same keys (a, then b) with
// the same record-id elements into a new B+-tree. BM_IdxSelect: the index
// select's work over a B+-tree on R's b, a range of 1,000 keys opened and
// its tuples selected (every attribute kept) into a counting sink; its
// yardstick BM_RawIndexStreamRange, the index stream alone over the same
// ranges.
// A smoke run (TARV_BENCH_SMOKE) uses 10,000 tuples.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/indexed_store.h"
#include "access/scan.h"
#include "access/select.h"
#include "access/store.h"
#include "admission.h"
#include "aptree.h"
#include "bpthread.h"
#include "client_desc.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "framework/plan_placeholders.h"
#include "in_stream.h"
#include "indexed_file_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "load/create_stores.h"
#include "load/remove_stores.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "operator_harness.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "relation_r.h"
#include "rid_element.h"
#include "schedule/new_scheduler.h"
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
// The data server's disks: R lies on disk 0, the relation made and dropped
// on all three.
constexpr int kDisks = 3;

void must(int e, const char* what) {
  if (e == 0) return;
  const BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  std::fprintf(stderr, "bench_store: %s failed (%d)\n%s\n", what, e,
               em != nullptr ? em->GetInternalErrorString() : "");
  std::abort();
}

// The producer: the same records handed out from memory, in place.
class MemoryInput : public InputStream {
 public:
  explicit MemoryInput(std::vector<std::vector<unsigned char>>& rows) : rows(rows) {}
  int getNextTuple(Tuple& t, bool& eof) override {
    eof = next == rows.size();
    if (eof) return 0;
    std::vector<unsigned char>& r = rows[next++];
    t.setData(r.data(), static_cast<uint32_t>(r.size()));
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }

 private:
  std::vector<std::vector<unsigned char>>& rows;
  size_t next = 0;
};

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

// A data server of three disks, each its own volume, over a pool that holds
// R on disk 0, R filled once (its building not logged), the same tuples in
// memory, and the session.
struct World {
  World() {
    useStandardTypes();
    initTypeSystem();
    harness = std::make_unique<operators_testing::OperatorHarness>(
        kDisks, 2, 1,
        std::map<std::string, std::string>{
            {"sm_bufpoolsize", "393216"},  // 384 MB
            // 2.5 GB: each query logs its result, and one IndexedStore
            // run of a million tuples logs two million index entries in one
            // transaction, whose undo room and the pool's dirty page images
            // the log keeps free besides.
            {"sm_logsize", "2621440"},
            {"sm_logbufsize", "4096"},
            {"sm_locktablesize", "65536"}});
    local_t& rt = harness->world.rt;
    harness->world.run([&](bpthread_t&) {
      for (int d = 0; d < kDisks; ++d) {
        // R's disk holds 100 MB; the others only the relation made and dropped.
        const int64_t r_kb = std::getenv("TARV_BENCH_SMOKE") != nullptr ? int64_t{1} << 16 : int64_t{1} << 20;
        const int64_t kb = d == 0 ? r_kb : int64_t{1} << 16;
        const std::string dev = harness->world.env.path("bench_store_dev" + std::to_string(d));
        W_COERCE(os_m::format_dev(dev.c_str(), kb, true));
        uint32_t count = 0;
        devid_t id;
        W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
        const lvid_t lvid(0x7f000001, static_cast<uint32_t>(78 + d));
        W_COERCE(os_m::create_vol(dev.c_str(), lvid, kb));
        rt.vols[d] = io_m::get_vid(lvid);
      }
      W_COERCE(os_m::begin_xct());
      for (int d = 0; d < kDisks; ++d)
        must(create_root_entry(rt.vols[d], rt.root_index[d], static_cast<uint16_t>(d), true),
             "a name index");
      must(LocalOps(rt, 0).createFile("db.R", file, false, false), "db.R");
      W_COERCE(os_m::commit_xct());
      fill();
    });
    self = harness->world.port();
    control = harness->world.port();
    session.catObj = &catalog;
    memManager = &memory;
    threadManager = &threads;
  }
  // The admission managers are this world's: the messaging, which would
  // delete what the globals point at, is stopped with them cleared.
  ~World() {
    memManager = nullptr;
    threadManager = nullptr;
  }

  void fill() {
    Int4Adt a, b;
    StringAdt c(std::string(79, 'c').c_str());
    baseAdt* values[3] = {&a, &b, &c};
    Tuple t;
    rows.reserve(static_cast<size_t>(kTuples));
    for (int i = 0; i < kTuples; i += 10000) {
      W_COERCE(os_m::begin_xct());
      {
        xct_log_switch_t off(xct_t::OFF);
        append_file_i app(file);
        for (int j = i; j < kTuples && j < i + 10000; ++j) {
          a.setIntVal(j % 100);
          b.setIntVal(j);
          must(t.buildTupleData(3, attrsOfR().data(), values, kFixed, true), "a tuple");
          rows.emplace_back(t.body(), t.body() + t.length());
          rid_t rid;
          W_COERCE(app.create_rec(cvec_t(), t.length(), cvec_t(t.body(), t.length()), rid));
        }
      }
      W_COERCE(os_m::commit_xct());
    }
  }

  // The coordinator's admission managers, outliving the harness.
  MemManager memory{{100000}};
  ThreadManager threads{1};
  std::unique_ptr<operators_testing::OperatorHarness> harness;
  // The session's own endpoints for the hand-driven plans: ports of the
  // world, gone before it.
  Endpoint self;
  Endpoint control;
  BenchCatalog catalog{"R", "RES"};
  ClientDesc session{-1};
  stid_t file;
  std::vector<std::vector<unsigned char>> rows;
};

// Made by the first benchmark and ended by main before the program's
// statics go: the log's helper threads, started on the first force made
// while other threads are ready, are statics made after the world, and
// the storage manager's shutdown forces the log through them.
std::unique_ptr<World> theWorld;

World& world() {
  if (!theWorld) theWorld = std::make_unique<World>();
  return *theWorld;
}

// One timed append of every row into a new temporary file (its writes not
// logged, like a temporary store's), by Store's loop or by the stream
// alone; the file is destroyed outside the timing.
template <bool kStoreOp>
void runAppend(benchmark::State& state) {
  World& w = world();
  TupleProcessor proc;
  bool passes = false;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    Store op;
    op.outputName = "R";
    passes = op.createStoreTpProc(tarv_op_t::SELECT, proc) == 0 && proc.wholeLeftTuple();
  });
  if (!passes) {
    state.SkipWithError("the store projection does not pass tuples through");
    return;
  }
  w.harness->world.run([&](bpthread_t&) {
    for (auto _ : state) {
      state.PauseTiming();
      W_COERCE(os_m::begin_xct());
      stid_t sink;
      W_COERCE(os_m::create_file(w.harness->world.rt.vols[0], sink, smlevel_3::t_temporary,
                                 serial_t::null, 0));
      MemoryInput in(w.rows);
      FileOutputStream out;
      must(out.open(sink), "the output");
      state.ResumeTiming();
      if constexpr (kStoreOp) {
        must(Store::execute(in, out, proc), "Store::execute");
      } else {
        Tuple t;
        for (;;) {
          bool eof = false;
          must(in.getNextTuple(t, eof), "the producer");
          if (eof) break;
          must(out.putTuple(t), "putTuple");
        }
      }
      must(out.close(), "close");
      state.PauseTiming();
      if (out.tupleCount != static_cast<uint32_t>(kTuples)) state.SkipWithError("tuples missing");
      W_COERCE(os_m::destroy_file(sink));
      W_COERCE(os_m::commit_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kTuples);
}

void BM_StoreOp(benchmark::State& state) { runAppend<true>(state); }
void BM_RawAppend(benchmark::State& state) { runAppend<false>(state); }

template <bool kScanOp>
void runRead(benchmark::State& state) {
  World& w = world();
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    for (auto _ : state) {
      FileInputStream in;
      must(in.open(w.file), "the input");
      CountingSink out;
      if constexpr (kScanOp) {
        must(Scan::execute(in, out, false, 0, 0), "Scan::execute");
      } else {
        Tuple t;
        for (;;) {
          bool eof = false;
          must(in.getNextTuple(t, eof), "getNextTuple");
          if (eof) break;
          benchmark::DoNotOptimize(t.body());
          ++out.tupleCount;
        }
      }
      if (out.tupleCount != static_cast<uint32_t>(kTuples)) state.SkipWithError("tuples missing");
    }
    W_COERCE(os_m::commit_xct());
  });
  state.SetItemsProcessed(state.iterations() * kTuples);
}

void BM_ScanOp(benchmark::State& state) { runRead<true>(state); }
void BM_RawFileInputStream(benchmark::State& state) { runRead<false>(state); }

// A plan of one tree made by build, run by the session's scheduler; 0 or
// its error.
int runPlan(World& w, Endpoint& self, Endpoint& control,
            const std::function<void(NewScheduler&)>& build) {
  int result = -1;
  session_testing::run_session(w.session, [&](tarvthread_t& t) {
    W_COERCE(self.acquire());
    W_COERCE(control.acquire());
    t.epSelf = self;
    t.epControl = control;
    NewScheduler s;
    build(s);
    result = s.executePlan();
    (void)s.reset();
  });
  for (stats_entry_t* e : w.session.stats_queue) delete e;
  w.session.stats_queue.clear();
  return result;
}

// (a, b, c) of "$1" with their executable references.
std::unique_ptr<ProjList> everyAttribute() {
  auto p = std::make_unique<ProjList>();
  p->initialize(3);
  int i = 0;
  for (const AttrRec& a : attrsOfR()) {
    auto e = std::make_unique<PredExpr>();
    must(e->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1, true,
                false),
         "an attribute reference");
    must(p->put(a.name, e.release(), ""), "a projection");
    auto* tree = new Aptree_t;
    tree->init(new Arelattr_t(ParserLeftExtentName, a.name, "", "R"), 0, nullptr);
    p->elem(i++).ptree = tree;
  }
  return p;
}

void BM_ManualPlanQuery(benchmark::State& state) {
  World& w = world();
  Endpoint& self = w.self;
  Endpoint& control = w.control;
  auto pred = std::make_unique<PredTreeNode>();
  {
    auto a = std::make_unique<PredExpr>();
    const AttrRec& ra = attrsOfR()[0];
    must(a->put(ra.type, ra.offset, ra.length, 0, false, true, false), "a");
    auto k = std::make_unique<PredExpr>();
    Int4Adt minus(-1);
    must(k->put(&minus), "a constant");
    must(pred->setPredicate(AdtInfo::_gt, std::move(a), std::move(k)), "a > -1");
  }
  auto proj = everyAttribute();
  for (auto _ : state) {
    int e = runPlan(w, self, control, [](NewScheduler& s) {
      auto* create = new CreateExtent;
      must(create->initialize(char_array_t("RES", ""), false), "CreateExtent");
      must(s.addAnOperator(create, nullptr), "addAnOperator");
      must(s.completeOperatorTree(false), "completeOperatorTree");
    });
    if (e == 0)
      e = runPlan(w, self, control, [&](NewScheduler& s) {
        auto* heap = new HeapFile;
        must(heap->initialize(char_array_t("R", "")), "HeapFile");
        auto* select = new Select;
        must(select->initialize(heap, char_array_t("RES", ""), false, *pred, *proj,
                                OptimizerEstimates()),
             "Select");
        auto* final = new FinalResult;
        must(final->initialize(select, char_array_t("RES", ""), false, true), "FinalResult");
        must(s.addAnOperator(final, nullptr), "addAnOperator");
        must(s.completeOperatorTree(true), "completeOperatorTree");
      });
    state.PauseTiming();
    // The statistics of the plan's last operator, the Store, say what the
    // result holds.
    const bool whole = w.session.row_count == static_cast<uint32_t>(kTuples);
    RemoveFile drop;
    drop.relationNames = {char_array_t("RES", "")};
    drop.setPlacement(operators_testing::placementOf({{0}}));
    const auto removed = w.harness->run(drop, w.session);
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
    state.ResumeTiming();
    if (e != 0 || removed.wait != 0 || !whole) {
      state.SkipWithError("the plan failed or stored too little");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTuples);
}

// Ends the node's branch of g with the ABORT a session's abort sends, and
// waits until the node has let it go.
void endBranch(World& w, const gtid_t& g) {
  ds_testing::ds_world& ds = w.harness->world;
  ds.run([&](bpthread_t& t) {
    ds_testing::op_msg m;
    m.code = tarv_op_t::ABORT;
    m.xct = g;
    ds.send_op(t, m, w.harness->control, w.harness->replies);
    for (;;) {
      tid_t tid;
      W_COERCE(ds.rt.join_mutex.acquire());
      const bool open = !ds.rt.tids.gtid2tid(g, tid).is_error();
      ds.rt.join_mutex.release();
      if (!open) break;
      sthread_t::yield();
    }
  });
}

// A relation's stores made on each of the three disks and removed again,
// each step one operator shipped to the data server and its replies
// collected. Every iteration is a global transaction of its own, aborted
// outside the timing: a removed store keeps its number and its extents
// until its transaction ends, so one transaction over every iteration
// would fill the volumes.
void BM_CreateDropRelation(benchmark::State& state) {
  World& w = world();
  const Placement everyDisk = operators_testing::placementOf({{0, 1, 2}});
  ClientDesc session{-1};
  session.catObj = &w.catalog;
  int n = 0;
  for (auto _ : state) {
    session.xct_id = gtid_t(("create_drop." + std::to_string(n++)).c_str());
    CreateExtent create;
    must(create.initialize(char_array_t("T", ""), false), "CreateExtent");
    create.setPlacement(everyDisk);
    const auto made = w.harness->run(create, session);
    RemoveFile drop;
    drop.relationNames = {char_array_t("T", "")};
    drop.setPlacement(everyDisk);
    const auto removed = w.harness->run(drop, session);
    state.PauseTiming();
    for (stats_entry_t* s : session.stats_queue) delete s;
    session.stats_queue.clear();
    endBranch(w, session.xct_id);
    state.ResumeTiming();
    if (made.wait != 0 || removed.wait != 0 || made.collected.size() != size_t{kDisks} ||
        removed.collected.size() != size_t{kDisks}) {
      std::fprintf(stderr, "%s%s\n", made.errorText.c_str(), removed.errorText.c_str());
      state.SkipWithError("a disk did not make or remove the relation's store");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The yardstick: the same file stream, a tested where it lies.
void BM_HandFilterLoop(benchmark::State& state) {
  World& w = world();
  int64_t hits = 0;
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    for (auto _ : state) {
      FileInputStream in;
      must(in.open(w.file), "the input");
      Tuple t;
      for (;;) {
        bool eof = false;
        must(in.getNextTuple(t, eof), "getNextTuple");
        if (eof) break;
        const unsigned char* r = t.body();
        if (t.length() >= 12 && (r[4] & 1) == 0 && static_cast<int32_t>(w_be::load32(r + 8)) > -1)
          ++hits;
      }
    }
    W_COERCE(os_m::commit_xct());
  });
  if (hits != state.iterations() * kTuples) state.SkipWithError("tuples missing");
  state.SetItemsProcessed(state.iterations() * kTuples);
}

// ---------------------------------------------------------------- indexes

// A new B+-tree over INT keys on disk 0, regular (its inserts logged).
stid_t newIntIndex(World& w) {
  char desc[16] = {};
  must(tarvAdtInfo.getIndexType(AdtInfo::AttrType(AdtInfo::_Int4Adt), desc, 15), "a key type");
  stid_t index;
  W_COERCE(os_m::create_index(w.harness->world.rt.vols[0], os_m::t_btree, smlevel_3::t_regular,
                              desc, index));
  return index;
}

// R's attributes with B+-tree indexes on a and b.
std::vector<AttrRec> indexedAttrsOfR() {
  std::vector<AttrRec> attrs = attrsOfR();
  attrs[0].idx.type = IndexRec::BtreeIndex;
  attrs[1].idx.type = IndexRec::BtreeIndex;
  return attrs;
}

void BM_IndexedStore(benchmark::State& state) {
  World& w = world();
  const int indexCount = static_cast<int>(state.range(0));
  TupleProcessor proc;
  bool passes = false;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    IndexedStore op;
    op.outputName = "R";
    passes = op.createStoreTpProc(tarv_op_t::SELECT, proc) == 0 && proc.wholeLeftTuple();
  });
  if (!passes) {
    state.SkipWithError("the store projection does not pass tuples through");
    return;
  }
  std::vector<AttrRec> attrs = indexedAttrsOfR();
  for (size_t i = static_cast<size_t>(indexCount); i < attrs.size(); ++i)
    attrs[i].idx.type = IndexRec::NoIndex;
  w.harness->world.run([&](bpthread_t&) {
    for (auto _ : state) {
      state.PauseTiming();
      W_COERCE(os_m::begin_xct());
      stid_t sink;
      W_COERCE(os_m::create_file(w.harness->world.rt.vols[0], sink, smlevel_3::t_temporary,
                                 serial_t::null, 0));
      std::vector<stid_t> indexes(attrs.size(), stid_t::null);
      for (int i = 0; i < indexCount; ++i) indexes[static_cast<size_t>(i)] = newIntIndex(w);
      MemoryInput in(w.rows);
      Statistics stored;
      state.ResumeTiming();
      must(IndexedStore::execute(in, sink, proc, static_cast<int>(attrs.size()), attrs.data(),
                                 indexes.data(), stored),
           "IndexedStore::execute");
      state.PauseTiming();
      if (stored._objCnt != kTuples) state.SkipWithError("tuples missing");
      for (int i = 0; i < indexCount; ++i) W_COERCE(os_m::destroy_index(indexes[i]));
      W_COERCE(os_m::destroy_file(sink));
      W_COERCE(os_m::commit_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kTuples);
}

// The keys of attribute 0 (a) or 1 (b) of every row with a record id each,
// inserted into a new B+-tree by the storage manager alone.
void BM_RawBTreeInsert(benchmark::State& state) {
  World& w = world();
  const size_t at = static_cast<size_t>(attrsOfR()[static_cast<size_t>(state.range(0))].offset);
  w.harness->world.run([&](bpthread_t&) {
    const stid_t some = w.file;
    for (auto _ : state) {
      state.PauseTiming();
      W_COERCE(os_m::begin_xct());
      const stid_t index = newIntIndex(w);
      state.ResumeTiming();
      uint32_t n = 0;
      for (const std::vector<unsigned char>& r : w.rows) {
        const int32_t key = static_cast<int32_t>(w_be::load32(r.data() + at));
        unsigned char element[kRidElementBytes];
        storeRidElement(rid_t(lpid_t(some, n + 1), static_cast<int16_t>(n % 64)), element);
        ++n;
        W_COERCE(
            os_m::create_assoc(index, cvec_t(&key, sizeof key), cvec_t(element, kRidElementBytes)));
      }
      state.PauseTiming();
      W_COERCE(os_m::destroy_index(index));
      W_COERCE(os_m::commit_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations() * kTuples);
}

constexpr int kRange = 1000;

// The B+-tree over R's b, built once and committed.
stid_t rIndexOnB(World& w) {
  static stid_t index = stid_t::null;
  if (index != stid_t::null) return index;
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    index = newIntIndex(w);
    FileInputStream in;
    must(in.open(w.file), "R");
    Tuple t;
    for (;;) {
      bool eof = false;
      must(in.getNextTuple(t, eof), "R's tuples");
      if (eof) break;
      const int32_t b = static_cast<int32_t>(w_be::load32(t.body() + 12));
      unsigned char element[kRidElementBytes];
      storeRidElement(in.getRid(), element);
      W_COERCE(os_m::create_assoc(index, cvec_t(&b, sizeof b), cvec_t(element, kRidElementBytes)));
    }
    in.close();
    W_COERCE(os_m::commit_xct());
  });
  return index;
}

// Ranges [k, k + 1000) of b, k stepping through the keys, read by the index
// select's loop or by the index stream alone.
template <bool kSelect>
void runIndexRange(benchmark::State& state) {
  World& w = world();
  const stid_t index = rIndexOnB(w);
  TupleProcessor proc;
  bool passes = false;
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    Store op;
    op.outputName = "R";
    passes = op.createStoreTpProc(tarv_op_t::SELECT, proc) == 0;
  });
  if (!passes) {
    state.SkipWithError("no processor for R");
    return;
  }
  const AdtInfo::AttrType type(AdtInfo::_Int4Adt);
  int64_t found = 0;
  w.harness->world.run([&](bpthread_t&) {
    W_COERCE(os_m::begin_xct());
    int32_t k = 0;
    for (auto _ : state) {
      const Int4Adt low(k), high(k + kRange);
      k = (k + 7 * kRange) % (kTuples - kRange);
      IndexedFileStream in;
      must(in.open(index, type, AdtInfo::_ge, AdtInfo::_lt, low, high), "the range");
      CountingSink out;
      if constexpr (kSelect) {
        must(Select::execute(in, out, proc, 0, 0), "Select::execute");
      } else {
        Tuple t;
        for (;;) {
          bool eof = false;
          must(in.getNextTuple(t, eof), "getNextTuple");
          if (eof) break;
          benchmark::DoNotOptimize(t.body());
          ++out.tupleCount;
        }
      }
      in.close();
      found += out.tupleCount;
    }
    W_COERCE(os_m::commit_xct());
  });
  if (found != state.iterations() * kRange) state.SkipWithError("tuples missing");
  state.SetItemsProcessed(found);
}

void BM_IdxSelect(benchmark::State& state) { runIndexRange<true>(state); }
void BM_RawIndexStreamRange(benchmark::State& state) { runIndexRange<false>(state); }

// Target and yardstick registered in turn, so that repetitions alternate.
BENCHMARK(BM_StoreOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileInputStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualPlanQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandFilterLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateDropRelation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedStore)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBTreeInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdxSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawIndexStreamRange)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theWorld.reset();
  return 0;
}
