// The bulk load and the index build against their yardsticks, in one program
// run. BM_LoadOp: LoadFile's load (the operator alone, one instance) of a
// text data file of n rows of (INT, INT, STRING of 20 characters, REAL) into
// a new file; BM_HandParseAppend: the text reader and the file output stream
// by hand over the same data file, each row read value by value, built and
// appended. BM_IndexBuild/BTree1M: BuildIndex's build of a B+-tree on the
// first INT over the stored relation of a million rows; BM_IndexBuild/RTree1M:
// its build of an R-tree over a million stored points; BM_RawSortBulkLoad:
// the storage manager's sort of the same key file and its bulk load into an
// empty B+-tree, with the time the key file took to make (key_file_ms,
// from the stored relation, outside the timing). The stores made are
// removed outside the timing.
// Through SQL, against the server program of one data server: BM_LoadRows,
// LOAD TABLE of the table f (id BIGINT, k INT, dk INT, v REAL) from a file
// of its data root, beside BM_RawParseLoadFile, the same file through the
// load's text reader and value parsing alone, without storage;
// BM_InsertValues/autocommit, one INSERT ... VALUES a statement, beside
// BM_RawDurableCommit, an empty explicit transaction begun and committed,
// and BM_RawFdatasync8K, an 8 KB write and its fdatasync on the server's
// disk; BM_DeleteAll, DELETE of every row of a loaded f (the load outside
// the timing).
// A smoke run (TARV_BENCH_SMOKE) uses 10,000 rows.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adt_info.h"
#include "adt_key.h"
#include "ascii_reader.h"
#include "base/key_type.h"
#include "base/sm_du_stats.h"
#include "bpthread.h"
#include "btree/lexify.h"
#include "data_source.h"
#include "empty_commit.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "load/build_index.h"
#include "load/load_file.h"
#include "point_adt.h"
#include "pred_expr.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "raw_sync.h"
#include "real_adt.h"
#include "rid_element.h"
#include "server_process.h"
#include "sort/sort.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "string_adt.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "volume/io.h"

namespace {

const bool kSmoke = std::getenv("TARV_BENCH_SMOKE") != nullptr;

void must(int e, const char* what) {
  if (e == 0) return;
  const BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  std::fprintf(stderr, "bench_load: %s failed (%d)\n%s\n", what, e,
               em != nullptr ? em->GetInternalErrorString() : "");
  std::abort();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_load: %s\n", what);
  std::abort();
}

void mustSm(const w_rc_t& rc, const char* what) {
  if (!rc.is_error()) return;
  std::ostringstream text;
  text << rc;
  std::fprintf(stderr, "bench_load: %s failed: %s\n", what, text.str().c_str());
  std::abort();
}

// The standard and spatial types, registered once with the calling thread's
// error manager.
struct Registry {
  Registry() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};
Registry& types() {
  static Registry t;
  return t;
}

uint32_t nextRand(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(x >> 33);
}

// The relation's attributes (a INT, b INT, s STRING(20), r REAL, all NOT
// NULL) laid out from the first slot, with a B+-tree marked on a; or, for
// the R-tree build, one POINT p with an R-tree marked on it.
struct Schema {
  explicit Schema(bool points) : exprs(points ? 1u : 4u) {
    types();
    if (points) {
      attrs.resize(1);
      AttrRec& p = attrs[0];
      std::snprintf(p.name, sizeof p.name, "p");
      p.type = AdtInfo::AttrType(AdtInfo::_PointAdt);
      p.length = p.type.getSize();
      p.offset = static_cast<int32_t>(Tuple::firstSlot(1));
      p.attrId = 0;
      p.isNotNull = true;
      p.idx.type = IndexRec::RtreeIndex;
      fixedLen = p.offset + p.length;
      must(exprs[0].put(p.type, p.offset, p.length, 0, false, true, true), "the point expression");
      return;
    }
    StringArray twenty(1);
    twenty[0] = "20";
    const AdtInfo::AttrType types[4] = {
        AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::AttrType(AdtInfo::_Int4Adt),
        AdtInfo::AttrType(AdtInfo::_StringAdt, twenty), AdtInfo::AttrType(AdtInfo::_RealAdt)};
    int32_t at = static_cast<int32_t>(Tuple::firstSlot(4));
    attrs.resize(4);
    for (uint32_t i = 0; i < 4; ++i) {
      AttrRec& a = attrs[i];
      std::snprintf(a.name, sizeof a.name, "%c", "absr"[i]);
      a.type = types[i];
      a.length = a.type.getSize();
      a.offset = at;
      a.attrId = static_cast<int32_t>(i);
      a.isNotNull = true;
      at += a.length == -1 ? 4 : a.length;
    }
    attrs[0].idx.type = IndexRec::BtreeIndex;
    fixedLen = at;
    for (uint32_t i = 0; i < 4; ++i) {
      const AttrRec& a = attrs[i];
      must(exprs[i].put(a.type, a.offset, a.length, i, a.length == -1, true, true),
           "an attribute expression");
    }
  }
  std::vector<AttrRec> attrs;
  std::vector<PredExpr> exprs;
  int32_t fixedLen = 0;
};

// A storage manager with one volume large enough for the relation, its
// loaded copies, its key files and their sorts; a data root holding the
// text data file of n rows, one value a line and a blank line after each
// row; and, for the index builds, the relation stored.
class LoadWorld {
 public:
  LoadWorld(int64_t n, bool stored, bool points = false) : rows(n), schema(points) {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "262144";  // 256 MB
    env.options["sm_logsize"] = "524288";
    env.options["sm_locktablesize"] = "64000";
    env.start();
    const int64_t kb = n * 64 * 8 / 1024 + 64 * 1024;
    env.run([&] {
      env.device = env.path("load");
      W_COERCE(os_m::format_dev(env.device.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(env.device.c_str(), count, id));
      env.lvid = lvid_t(0x7f000001, 9);
      W_COERCE(os_m::create_vol(env.device.c_str(), env.lvid, kb));
      env.vid = io_m::get_vid(env.lvid);
    });
    char pattern[] = "/tmp/tarv_bench_load_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    must(DataFiles::setRoot(root.c_str()), "the data root");
    writeText();
    if (stored) run([&] { file = load(); });
  }
  ~LoadWorld() {
    (void)DataFiles::setRoot(nullptr);
    std::filesystem::remove_all(root);
    BaseErrorManager::SetLookup(nullptr);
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

  // The rows loaded by the operator into a new file.
  stid_t load() {
    stid_t out;
    mustSm(os_m::create_file(env.vid, out, smlevel_3::t_temporary, serial_t::null, 0), "a file");
    FileOutputStream stream;
    must(stream.open(out), "the output");
    LoadFile op;
    const char* names[1] = {kName};
    must(op.execute(stream, static_cast<int>(schema.attrs.size()), schema.exprs.data(),
                    schema.fixedLen, 1, names),
         "the load");
    must(stream.close(), "close");
    if (stream.tupleCount != static_cast<uint64_t>(rows)) {
      std::fprintf(stderr, "bench_load: %llu rows loaded of %lld\n",
                   static_cast<unsigned long long>(stream.tupleCount),
                   static_cast<long long>(rows));
      std::abort();
    }
    return out;
  }

  static constexpr const char* kName = "rows.txt";
  sm_testing::sm_env env;
  const int64_t rows;
  Schema schema;
  std::string root;
  stid_t file;

 private:
  void writeText() {
    std::string text;
    text.reserve(static_cast<size_t>(rows) * 48);
    uint64_t x = 11;
    char buf[32];
    if (schema.attrs.size() == 1) {
      // Points spread over a square of 2^20 units on a side.
      for (int64_t i = 0; i < rows; ++i) {
        std::snprintf(buf, sizeof buf, "<%u %u>\n\n", nextRand(x) >> 11, nextRand(x) >> 11);
        text += buf;
      }
      std::ofstream(root + "/" + kName) << text;
      return;
    }
    for (int64_t i = 0; i < rows; ++i) {
      text += std::to_string(static_cast<int32_t>(nextRand(x)) / 2) + "\n";
      text += std::to_string(i) + "\n\"";
      for (int c = 0; c < 20; ++c) text += static_cast<char>('a' + nextRand(x) % 26);
      text += "\"\n";
      auto e =
          std::to_chars(buf, buf + sizeof buf, static_cast<double>(nextRand(x) % 1000000) / 8.0);
      text.append(buf, e.ptr) += "\n\n";
    }
    std::ofstream(root + "/" + kName) << text;
  }
};

void BM_LoadOp(benchmark::State& state) {
  LoadWorld w(state.range(0), false);
  w.run([&] {
    for (auto _ : state) {
      const stid_t out = w.load();
      state.PauseTiming();
      W_COERCE(os_m::destroy_file(out));
      W_COERCE(os_m::commit_xct());
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_LoadOp)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whether two files hold the same records in the same order.
bool sameRecords(const stid_t& x, const stid_t& y) {
  FileInputStream a, b;
  must(a.open(x), "a file");
  must(b.open(y), "a file");
  for (;;) {
    Tuple s, t;
    bool endA = false, endB = false;
    must(a.getNextTuple(s, endA), "getNextTuple");
    must(b.getNextTuple(t, endB), "getNextTuple");
    if (endA || endB) return endA && endB;
    if (s.length() != t.length() || std::memcmp(s.body(), t.body(), s.length()) != 0) return false;
  }
}

void BM_HandParseAppend(benchmark::State& state) {
  LoadWorld w(state.range(0), false);
  const std::vector<AttrRec>& attrs = w.schema.attrs;
  w.run([&] {
    // The operator's records, which the hand-built ones must equal.
    const stid_t loaded = w.load();
    bool compared = false;
    for (auto _ : state) {
      stid_t out;
      mustSm(os_m::create_file(w.env.vid, out, smlevel_3::t_temporary, serial_t::null, 0),
             "a file");
      FileOutputStream stream;
      must(stream.open(out), "the output");
      AsciiReader r;
      must(r.open(LoadWorld::kName), "the data file");
      Int4Adt a, b;
      // Each value already of its attribute's type: the tuple is built
      // unchecked.
      StringAdt s;
      RealAdt real;
      baseAdt* values[4] = {&a, &b, &s, &real};
      Tuple t;
      char text[64];
      must(r.skip_spaces(), "white space");
      while (!r.eof()) {
        int ia = 0, ib = 0;
        double d = 0;
        must(r.read_integer(ia, AsciiStream::none, false), "a");
        must(r.read_attr_separator(), "a separator");
        must(r.read_integer(ib, AsciiStream::none, false), "b");
        must(r.read_attr_separator(), "a separator");
        must(r.read_string(text, sizeof text), "s");
        must(r.read_attr_separator(), "a separator");
        must(r.read_real(d, AsciiStream::none, false), "r");
        a.setIntVal(ia);
        b.setIntVal(ib);
        s.setStrVal(text);
        real.setRealVal(d);
        must(t.buildTupleData(4, attrs.data(), values, static_cast<uint32_t>(w.schema.fixedLen),
                              false),
             "a tuple");
        must(stream.putTuple(t), "putTuple");
        must(r.skip_spaces(), "white space");
      }
      r.close();
      must(stream.close(), "close");
      state.PauseTiming();
      if (!compared && !sameRecords(loaded, out))
        fail("the hand-built rows differ from the operator's");
      compared = true;
      W_COERCE(os_m::destroy_file(out));
      W_COERCE(os_m::commit_xct());
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
    }
    W_COERCE(os_m::destroy_file(loaded));
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_HandParseAppend)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The store an index of the first attribute is built into: a B+-tree, or an
// R-tree of two dimensions for the points.
stid_t newTree(const LoadWorld& w) {
  if (w.schema.attrs[0].idx.type == IndexRec::RtreeIndex) {
    stid_t tree;
    mustSm(os_m::create_md_index(w.env.vid, os_m::t_rtree, smlevel_3::t_regular, tree, 2,
                                 serial_t::null),
           "an R-tree");
    return tree;
  }
  char desc[32] = {};
  must(tarvAdtInfo.getIndexType(w.schema.attrs[0].type, desc, sizeof(desc) - 1), "the key type");
  stid_t tree;
  mustSm(os_m::create_index(w.env.vid, os_m::t_btree, smlevel_3::t_regular, desc, tree,
                            serial_t::null),
         "an index");
  return tree;
}

// The sort's pages: those of the stored relation and one, the most a
// build is granted.
unsigned sortPages(const LoadWorld& w) {
  sm_du_stats_t stats;
  W_COERCE(os_m::get_du_statistics(w.file, stats, false));
  return static_cast<unsigned>(stats.file.file_pg_cnt + 1);
}

void indexBuild(benchmark::State& state, int64_t n, bool points = false) {
  LoadWorld w(n, true, points);
  w.run([&] {
    const unsigned pages = sortPages(w);
    const unsigned position = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const stid_t tree = newTree(w);
      FileInputStream in;
      must(in.open(w.file), "the input");
      state.ResumeTiming();
      BuildIndex op;
      must(op.execute(in, static_cast<int>(w.schema.attrs.size()), w.schema.attrs.data(), &tree, 1,
                      &position, pages),
           "the build");
      state.PauseTiming();
      (void)in.close();
      if (op.indexUnis.size() != 1 || op.indexUnis[0] <= 0) fail("a build without keys");
      if (points)
        W_COERCE(os_m::destroy_md_index(tree));
      else
        W_COERCE(os_m::destroy_index(tree));
      W_COERCE(os_m::commit_xct());
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(n * state.iterations());
}
void BM_IndexBuild_BTree1M(benchmark::State& state) { indexBuild(state, 1000000); }
void BM_IndexBuild_BTree10K(benchmark::State& state) { indexBuild(state, 10000); }
BENCHMARK(BM_IndexBuild_BTree1M)
    ->Name("BM_IndexBuild/BTree1M")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IndexBuild_BTree10K)
    ->Name("BM_IndexBuild/BTree10K")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_IndexBuild_RTree1M(benchmark::State& state) { indexBuild(state, 1000000, true); }
void BM_IndexBuild_RTree10K(benchmark::State& state) { indexBuild(state, 10000, true); }
BENCHMARK(BM_IndexBuild_RTree1M)
    ->Name("BM_IndexBuild/RTree1M")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IndexBuild_RTree10K)
    ->Name("BM_IndexBuild/RTree10K")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The key file the build sorts: per stored row a's key in the tree's
// stored form as header, the row's record id (stored form) as body.
stid_t keyFile(const LoadWorld& w) {
  char desc[32] = {};
  must(tarvAdtInfo.getIndexType(w.schema.attrs[0].type, desc, sizeof(desc) - 1), "the key type");
  key_type_s kc[20];
  uint32_t nkc = sizeof(kc) / sizeof(kc[0]);
  mustSm(key_type_s::parse_key_type(desc, nkc, kc), "the key type");
  stid_t keys;
  mustSm(os_m::create_file(w.env.vid, keys, smlevel_3::t_temporary, serial_t::null, 0), "a file");
  // Appended as the build appends its key files.
  append_file_i out(keys);
  mustSm(out.error_code(), "the key file");
  FileInputStream in;
  must(in.open(w.file), "the input");
  const AttrRec& a = w.schema.attrs[0];
  const AttrPredExpr loc(a.offset, a.length, 0, false, true);
  Int4Adt value;
  std::vector<char> buf(4096);
  for (;;) {
    Tuple t;
    bool eof = false;
    must(in.getNextTuple(t, eof), "getNextTuple");
    if (eof) break;
    unsigned char rid[kRidElementBytes];
    storeRidElement(in.getRid(), rid);
    must(t.getAttribute(&value, loc, false), "a key");
    AdtKey key;
    must(value.indexKey(key), "a key");
    const cvec_t given(key.getValue(), static_cast<size_t>(key.getLen()));
    const cvec_t* scrambled = nullptr;
    cvec_t vec;
    mustSm(scramble_key(scrambled, given, static_cast<int>(nkc), kc, buf.data(),
                        static_cast<int>(buf.size()), vec),
           "a stored key");
    std::vector<char> bytes(scrambled->size());
    scrambled->copy_to(bytes.data(), bytes.size());
    rid_t at;
    mustSm(out.append_to_own_file(vec_t(bytes.data(), bytes.size()), sizeof rid,
                                  vec_t(rid, sizeof rid), at),
           "a key record");
  }
  (void)in.close();
  return keys;
}

void BM_RawSortBulkLoad(benchmark::State& state) {
  const int64_t n = kSmoke ? 10000 : 1000000;
  LoadWorld w(n, true);
  w.run([&] {
    const unsigned pages = sortPages(w);
    key_info_t ki;
    ki.where = key_info_t::t_hdr;
    ki.offset = 0;
    ki.type = sortorder::kt_b;
    ki.length = 0;
    double keyFileMs = 0;
    for (auto _ : state) {
      state.PauseTiming();
      // The sort takes its key file away: each step makes its own. The
      // making, which the build does in its scan, is reported beside the
      // timing.
      const auto begin = std::chrono::steady_clock::now();
      const stid_t keys = keyFile(w);
      keyFileMs +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
              .count();
      W_COERCE(os_m::commit_xct());
      W_COERCE(os_m::begin_xct());
      const stid_t tree = newTree(w);
      state.ResumeTiming();
      stid_t sorted;
      mustSm(os_m::sort_file(keys, keys.vol, sorted, smlevel_3::t_temporary, ki,
                             static_cast<int>(pages), false, true, serial_t::null, false),
             "the sort");
      sm_du_stats_t stats;
      mustSm(os_m::bulkld_index(tree, sorted, stats, true, false), "the bulk load");
      mustSm(os_m::destroy_file(sorted), "the sorted file");
      state.PauseTiming();
      if (stats.btree.leaf_pg.unique_cnt == 0) fail("a build without keys");
      W_COERCE(os_m::destroy_index(tree));
      W_COERCE(os_m::commit_xct());
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
    }
    state.counters["key_file_ms"] = keyFileMs / static_cast<double>(state.iterations());
  });
  state.SetItemsProcessed(n * state.iterations());
}
BENCHMARK(BM_RawSortBulkLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Through SQL ----

// The server program with database D open in one logged-in session, for
// the program's run, with a catalog device (which is also the one data
// server's) large enough for ten million rows of f and their deletion
// (a smoke run's standard one);
// stopped and its directory removed at the end.
class SqlServer {
 public:
  SqlServer() {
    std::vector<std::string> args = s.standardArgs(true, kSmoke ? "60000" : "3000000");
    if (!kSmoke) {
      for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-sm_bufpoolsize") args[i + 1] = "262144";  // 256 MB
      args.insert(args.end(), {"-sm_logsize", "1000000"});
    }
    s.start(args);
    if (!s.waitForOutput("(QC) KEL Ready", 120000)) return;
    client = std::make_unique<TestClient>(s.port());
    auto r = client->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return;
    ok = sql("create db d") && sql("open db d");
  }
  ~SqlServer() {
    client.reset();
    s.signal(SIGTERM);
    (void)s.wait(600000);
  }
  bool sql(const std::string& text) {
    auto r = client->sql(text.c_str());
    return r != nullptr && replyErrorCode(r.get()) == 0;
  }
  // The statement's affected-row count, -1 when it failed.
  int64_t count(const std::string& text) {
    auto r = client->sql(text.c_str());
    if (r == nullptr || r->GetPktType() != QV_SqlReply_t::kPktType) {
      if (r != nullptr)
        std::fprintf(stderr, "bench_load: %s: %s\n", text.c_str(), replyErrorText(r.get()).c_str());
      return -1;
    }
    return static_cast<QV_SqlReply_t*>(r.get())->ResultCnt();
  }
  // The data file of n rows of f in the data root, written once: its name.
  std::string rowsFile(int64_t n) {
    const std::string name = "f" + std::to_string(n) + ".load";
    const std::string path = s.file("files/") + name;
    if (std::filesystem::exists(path)) return name;
    std::ofstream out(path, std::ios::binary);
    std::string text;
    uint64_t x = 5;
    char buf[32];
    for (int64_t i = 0; i < n; ++i) {
      text += std::to_string(i) + '\n';
      text += std::to_string(static_cast<int32_t>(nextRand(x) % 1000000)) + '\n';
      text += std::to_string(static_cast<int32_t>(i % 1000)) + '\n';
      auto e =
          std::to_chars(buf, buf + sizeof buf, static_cast<double>(nextRand(x) % 1000000) / 8.0);
      text.append(buf, e.ptr) += "\n\n";
      if (text.size() > (1u << 20)) {
        out << text;
        text.clear();
      }
    }
    out << text;
    return name;
  }
  std::string root() const { return s.file("files"); }

  ServerProcess s;
  std::unique_ptr<TestClient> client;
  bool ok = false;
};

SqlServer& sqlServer() {
  static SqlServer d;
  return d;
}

constexpr const char* kMakeF = "create table f (id bigint, k int, dk int, v real)";

// f made for each step (and, for the delete, loaded) outside the timing;
// the timed statement, the load or the delete, must report n rows; f
// dropped again outside the timing.
void stepsOnF(benchmark::State& state, int64_t n, bool deleting) {
  SqlServer& d = sqlServer();
  if (!d.ok) {
    state.SkipWithError("no server with an open database");
    return;
  }
  const std::string load = "load table f from '" + d.rowsFile(n) + "'";
  const std::string timed = deleting ? std::string("delete from f") : load;
  for (auto _ : state) {
    state.PauseTiming();
    if (!d.sql(kMakeF) || (deleting && d.count(load) != n)) {
      state.SkipWithError("f could not be made or loaded");
      break;
    }
    state.ResumeTiming();
    const int64_t rows = d.count(timed);
    state.PauseTiming();
    if (rows != n || !d.sql("drop table f")) {
      std::fprintf(stderr, "bench_load: %s: %lld rows of %lld\n", timed.c_str(),
                   static_cast<long long>(rows), static_cast<long long>(n));
      state.SkipWithError("the statement or the drop failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(n * static_cast<int64_t>(state.iterations()));
}
void loadRows(benchmark::State& state, int64_t n) { stepsOnF(state, n, false); }

void BM_LoadRows_10M(benchmark::State& state) { loadRows(state, 10000000); }
void BM_LoadRows_10K(benchmark::State& state) { loadRows(state, 10000); }
BENCHMARK(BM_LoadRows_10M)
    ->Name("BM_LoadRows/10M")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadRows_10K)->Name("BM_LoadRows/10K")->Unit(benchmark::kMillisecond)->UseRealTime();

// f's attributes as the load lays them out (nullable, from the first
// slot).
struct FSchema {
  FSchema() : exprs(4) {
    types();
    const AdtInfo::AttrType kinds[4] = {
        AdtInfo::AttrType(AdtInfo::_Int8Adt), AdtInfo::AttrType(AdtInfo::_Int4Adt),
        AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::AttrType(AdtInfo::_RealAdt)};
    int32_t at = static_cast<int32_t>(Tuple::firstSlot(4));
    for (uint32_t i = 0; i < 4; ++i) {
      attrTypes[i] = kinds[i];
      const int32_t length = kinds[i].getSize();
      must(exprs[i].put(kinds[i], at, length, i, false, true, false), "an attribute expression");
      at += length;
    }
    fixedLen = at;
  }
  std::vector<PredExpr> exprs;
  AdtInfo::AttrType attrTypes[4];
  int32_t fixedLen = 0;
};

// The yardstick of the load: the data source and the text reader over the
// same file, each row's values parsed into a tuple as the load does, nothing
// stored.
void rawParseLoadFile(benchmark::State& state, int64_t n) {
  SqlServer& d = sqlServer();
  if (!d.ok) {
    state.SkipWithError("no server with an open database");
    return;
  }
  const std::string name = d.rowsFile(n);
  must(DataFiles::setRoot(d.root().c_str()), "the data root");
  FSchema f;
  for (auto _ : state) {
    AsciiReader r;
    must(r.open(name.c_str()), "the data file");
    Tuple t;
    TarvRectangle box;
    int64_t rows = 0;
    must(r.skip_spaces(), "white space");
    while (!r.eof()) {
      must(t.load(4, f.exprs.data(), f.attrTypes, static_cast<uint32_t>(f.fixedLen), r, box),
           "a row");
      benchmark::DoNotOptimize(t.body());
      ++rows;
      must(r.skip_spaces(), "white space");
    }
    r.close();
    if (rows != n) fail("the raw parse read another number of rows");
  }
  (void)DataFiles::setRoot(nullptr);
  state.SetItemsProcessed(n * static_cast<int64_t>(state.iterations()));
}
void BM_RawParseLoadFile_10M(benchmark::State& state) { rawParseLoadFile(state, 10000000); }
void BM_RawParseLoadFile_10K(benchmark::State& state) { rawParseLoadFile(state, 10000); }
BENCHMARK(BM_RawParseLoadFile_10M)
    ->Name("BM_RawParseLoadFile/10M")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawParseLoadFile_10K)
    ->Name("BM_RawParseLoadFile/10K")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One INSERT ... VALUES a statement, each in its own (implicit) transaction.
void BM_InsertValues(benchmark::State& state) {
  SqlServer& d = sqlServer();
  if (!d.ok || !d.sql("create table g (id bigint, k int, dk int, v real)")) {
    state.SkipWithError("no server with an open database, or no table g");
    return;
  }
  int64_t i = 0;
  for (auto _ : state) {
    const std::string insert = "insert into g values (" + std::to_string(i++) + ", 7, 3, 0.5)";
    if (d.count(insert) != 1) {
      state.SkipWithError("an insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)d.sql("drop table g");
}
BENCHMARK(BM_InsertValues)
    ->Name("BM_InsertValues/autocommit")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The yardstick of the insert: an empty explicit transaction, begun and
// committed, on the same connection.
void BM_RawDurableCommit(benchmark::State& state) {
  SqlServer& d = sqlServer();
  emptyCommits(state, d.ok ? d.client.get() : nullptr);
}
BENCHMARK(BM_RawDurableCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a forced commit on the disk of the server's data directory,
// which an insert's commit pays and an empty one does not.
void BM_RawFdatasync8K(benchmark::State& state) {
  raw_fdatasync_8k(state, std::filesystem::path(sqlServer().s.dir()).parent_path());
}
BENCHMARK(BM_RawFdatasync8K)->Unit(benchmark::kMicrosecond)->UseRealTime();

// DELETE of every row of f, loaded before each step outside the timing.
void deleteAll(benchmark::State& state, int64_t n) { stepsOnF(state, n, true); }
void BM_DeleteAll_1M(benchmark::State& state) { deleteAll(state, 1000000); }
void BM_DeleteAll_10K(benchmark::State& state) { deleteAll(state, 10000); }
BENCHMARK(BM_DeleteAll_1M)->Name("BM_DeleteAll/1M")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteAll_10K)->Name("BM_DeleteAll/10K")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
