// Benchmarks of the nested-loops joins, each beside a yardstick in the same
// program. BM_BlockNLJoin: 10,000 x 10,000 stored tuples of 100 bytes joined
// on the theta predicate a < b by NlJoin's loop over the block stream of
// one file and the scan of the other, one block holding the whole outer
// input; BM_HandNestedLoop: the same pairs tested by a loop over two
// vectors of the same tuples, each hit's two values copied out.
// BM_IndexNLJoin: 100,000 probes of NlIdxJoin into the B+-tree of a
// 1,000,000-tuple file; BM_RawBTreeLookup: the same keys looked up through
// os_m (find_assoc, then the record pinned and its values copied).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adt_key.h"
#include "attr_rec.h"
#include "blk_file_in_stream.h"
#include "bpthread.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "join_bench.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "rid_element.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "vec_t.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {

constexpr uint32_t kTupleBytes = 100;
constexpr int32_t kAOffset = 8;   // a (or x) INT
constexpr int32_t kBOffset = 12;  // b (or n) INT

bool smoke() { return std::getenv("TARV_BENCH_SMOKE") != nullptr; }
int blockRows() { return smoke() ? 1000 : 10000; }
int indexRows() { return smoke() ? 20000 : 1000000; }
int probes() { return smoke() ? 2000 : 100000; }

AttrRec intAttr(int32_t offset, int32_t id) {
  AttrRec a;
  a.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  a.length = 4;
  a.offset = offset;
  a.attrId = id;
  return a;
}

// Tuples of 100 bytes: two INTs at 8 and 12, then bytes no attribute reads.
std::vector<unsigned char> makeTuples(const std::vector<std::pair<int32_t, int32_t>>& values) {
  std::vector<unsigned char> bytes(values.size() * kTupleBytes, 0);
  AttrRec attrs[2] = {intAttr(kAOffset, 0), intAttr(kBOffset, 1)};
  Tuple t;
  for (size_t i = 0; i < values.size(); ++i) {
    Int4Adt a(values[i].first), b(values[i].second);
    baseAdt* v[2] = {&a, &b};
    if (t.buildTupleData(2, attrs, v, 16, true) != 0) std::abort();
    unsigned char* at = bytes.data() + i * kTupleBytes;
    std::memcpy(at, t.body(), t.length());
    w_be::store32(at + 60, static_cast<uint32_t>(i));
  }
  return bytes;
}

// (left's attribute at leftOffset, right's at rightOffset).
void projectTwo(ProjList& proj, int32_t leftOffset, int32_t rightOffset) {
  proj.initialize(2);
  if (proj.put("v", intAttribute(leftOffset, 1, true).release(), "") != 0 ||
      proj.put("w", intAttribute(rightOffset, 1, false).release(), "") != 0)
    std::abort();
}

void twoIntRelation(ExtentRec& e) {
  e.attrCnt = 2;
  e.fixedObjLen = 16;
}

stid_t storeFile(const vid_t& vid, const std::vector<unsigned char>& bytes) {
  stid_t fid;
  W_COERCE(os_m::create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0));
  for (size_t at = 0; at < bytes.size(); at += kTupleBytes) {
    rid_t rid;
    W_COERCE(os_m::create_rec(fid, vec_t(), kTupleBytes, vec_t(bytes.data() + at, kTupleBytes), rid,
                              serial_t::null));
  }
  return fid;
}

struct World {
  sm_testing::sm_env env;
  vid_t vid;
  // The block join's relations, in memory and stored.
  std::vector<unsigned char> outer, inner;
  stid_t outerFile, innerFile;
  // The index join's: the probes' file and keys, the indexed file.
  std::vector<int32_t> probeKeys;
  stid_t probeFile, indexedFile, index;

  World() {
    useStandardTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "524288";  // 512 MB: every page stays in the pool
    env.options["sm_logsize"] = "524288";
    env.options["sm_logbufsize"] = "8192";
    env.options["sm_locktablesize"] = "65536";
    env.start();
    const int64_t kDeviceKB = smoke() ? 128 << 10 : 1 << 20;
    std::mt19937 rng(116);
    // a and b drawn from the same range: a < b holds for about half the
    // pairs.
    const int n = blockRows();
    std::vector<std::pair<int32_t, int32_t>> o, i;
    for (int k = 0; k < n; ++k) o.emplace_back(static_cast<int32_t>(rng() % 100000), k);
    for (int k = 0; k < n; ++k) i.emplace_back(k, static_cast<int32_t>(rng() % 100000));
    outer = makeTuples(o);
    inner = makeTuples(i);
    // The indexed relation: x every key once, shuffled; the probes' keys
    // drawn from them.
    std::vector<int32_t> keys(static_cast<size_t>(indexRows()));
    for (size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<int32_t>(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<std::pair<int32_t, int32_t>> indexed, probing;
    for (size_t k = 0; k < keys.size(); ++k) indexed.emplace_back(keys[k], static_cast<int32_t>(k));
    for (int k = 0; k < probes(); ++k) {
      probeKeys.push_back(static_cast<int32_t>(rng() % keys.size()));
      probing.emplace_back(probeKeys.back(), k);
    }
    const std::vector<unsigned char> indexedBytes = makeTuples(indexed);
    const std::vector<unsigned char> probeBytes = makeTuples(probing);
    run_in_bpthread([&](bpthread_t&) {
      const std::string dev = env.path("bench_dev");
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 116);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
      W_COERCE(os_m::begin_xct());
      outerFile = storeFile(vid, outer);
      innerFile = storeFile(vid, inner);
      probeFile = storeFile(vid, probeBytes);
      char keyType[16] = {};
      if (tarvAdtInfo.getIndexType(AdtInfo::AttrType(AdtInfo::_Int4Adt), keyType, sizeof keyType))
        std::abort();
      W_COERCE(os_m::create_index(vid, os_m::t_btree, smlevel_3::t_regular, keyType, index,
                                  serial_t::null));
      W_COERCE(os_m::create_file(vid, indexedFile, smlevel_3::t_regular, serial_t::null, 0));
      W_COERCE(os_m::commit_xct());
      // The indexed file is appended without the log, 10,000 tuples a
      // transaction; its index is bulk-loaded from a file of (key, record
      // id) in key order, each key's record id noted as it is placed.
      std::vector<rid_t> ridOf(keys.size());
      for (size_t i = 0; i < keys.size();) {
        W_COERCE(os_m::begin_xct());
        {
          xct_log_switch_t off(xct_t::OFF);
          append_file_i app(indexedFile);
          for (size_t end = i + 10000; i < end && i < keys.size(); ++i) {
            const unsigned char* at = indexedBytes.data() + i * kTupleBytes;
            W_COERCE(app.create_rec(cvec_t(), kTupleBytes, cvec_t(at, kTupleBytes),
                                    ridOf[static_cast<size_t>(keys[i])]));
          }
        }
        W_COERCE(os_m::commit_xct());
      }
      W_COERCE(os_m::begin_xct());
      stid_t source;
      W_COERCE(os_m::create_file(vid, source, smlevel_3::t_regular, serial_t::null, 0));
      {
        // In key order, converted to the stored form by the load.
        xct_log_switch_t off(xct_t::OFF);
        append_file_i app(source);
        for (size_t k = 0; k < keys.size(); ++k) {
          Int4Adt v(static_cast<int32_t>(k));
          AdtKey key;
          if (v.indexKey(key) != 0) std::abort();
          unsigned char element[kRidElementBytes];
          storeRidElement(ridOf[k], element);
          rid_t placed;
          W_COERCE(app.create_rec(cvec_t(key.getValue(), static_cast<size_t>(key.getLen())),
                                  kRidElementBytes, cvec_t(element, kRidElementBytes), placed));
        }
      }
      sm_du_stats_t stats;
      W_COERCE(os_m::bulkld_index(index, source, stats, true, true));
      W_COERCE(os_m::destroy_file(source));
      W_COERCE(os_m::commit_xct());
    });
  }
};

// Made by the first benchmark and ended by main before the program's
// statics go: the storage manager's shutdown uses statics made after it.
std::unique_ptr<World> theWorld;

World& world() {
  if (!theWorld) theWorld = std::make_unique<World>();
  return *theWorld;
}

void BM_BlockNLJoin(benchmark::State& state) {
  World& w = world();
  PredTreeNode pred;
  if (pred.setPredicate(AdtInfo::_lt, intAttribute(kAOffset, 0, true),
                        intAttribute(kBOffset, 1, false)) != 0)
    std::abort();
  ProjList proj;
  projectTwo(proj, kBOffset, kAOffset);
  ExtentRec left, right;
  twoIntRelation(left);
  twoIntRelation(right);
  const int64_t n = blockRows();
  // One block for the whole outer input, as a correct estimate gives.
  const unsigned blockBytes = static_cast<unsigned>(n * (kTupleBytes + 64));
  int64_t results = 0;
  for (auto _ : state) {
    run_in_bpthread([&](bpthread_t&) {
      TupleProcessor proc;
      if (proc.init(pred, proj, left, right) != 0) std::abort();
      W_COERCE(os_m::begin_xct());
      BlkFileInputStream outer;
      FileInputStream inner;
      if (outer.open(w.outerFile) != 0 || inner.open(w.innerFile) != 0) std::abort();
      CopyOutput out;
      if (NlJoin::join(
              outer, inner, [&inner] { return inner.reopen(); }, out, proc, blockBytes,
              [] { return 0; }) != 0)
        state.SkipWithError(bpthread_t::me()->GetErrMan()->GetInternalErrorString());
      results = out.tupleCount;
      (void)inner.close();
      (void)outer.close();
      W_COERCE(os_m::abort_xct());
    });
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_BlockNLJoin)->Unit(benchmark::kMillisecond);

// The yardstick: the same tuples in two vectors, the same test and the
// same two values copied out of each qualifying pair, in the same order.
void BM_HandNestedLoop(benchmark::State& state) {
  World& w = world();
  const int64_t n = blockRows();
  int64_t results = 0;
  for (auto _ : state) {
    unsigned char out[16];
    results = 0;
    for (int64_t i = 0; i < n; ++i) {
      const unsigned char* s = w.inner.data() + i * kTupleBytes;
      const auto b = static_cast<int32_t>(w_be::load32(s + kBOffset));
      for (int64_t k = 0; k < n; ++k) {
        const unsigned char* r = w.outer.data() + k * kTupleBytes;
        if (static_cast<int32_t>(w_be::load32(r + kAOffset)) >= b) continue;
        std::memcpy(out + 8, r + kBOffset, 4);
        std::memcpy(out + 12, s + kAOffset, 4);
        benchmark::DoNotOptimize(out);
        ++results;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_HandNestedLoop)->Unit(benchmark::kMillisecond);

void BM_IndexNLJoin(benchmark::State& state) {
  World& w = world();
  PredTreeNode none;
  ProjList proj;
  projectTwo(proj, kBOffset, kBOffset);
  ExtentRec left, right;
  twoIntRelation(left);
  twoIntRelation(right);
  auto probe = intAttribute(kAOffset, 0, true);
  const AdtInfo::AttrType key(AdtInfo::_Int4Adt);
  int64_t results = 0;
  for (auto _ : state) {
    run_in_bpthread([&](bpthread_t&) {
      TupleProcessor proc;
      if (proc.init(none, proj, left, right) != 0) std::abort();
      W_COERCE(os_m::begin_xct());
      FileInputStream in0;
      if (in0.open(w.probeFile) != 0) std::abort();
      CopyOutput out;
      if (NlIdxJoin::execute(in0, out, *probe, w.index, key, AdtInfo::_eq, false, proc,
                             [] { return 0; }) != 0)
        state.SkipWithError(bpthread_t::me()->GetErrMan()->GetInternalErrorString());
      results = out.tupleCount;
      (void)in0.close();
      W_COERCE(os_m::abort_xct());
    });
  }
  state.SetItemsProcessed(state.iterations() * probes());
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_IndexNLJoin)->Unit(benchmark::kMillisecond);

// The yardstick: the same keys through os_m alone, each found entry's
// record pinned and its two values copied out.
void BM_RawBTreeLookup(benchmark::State& state) {
  World& w = world();
  int64_t results = 0;
  for (auto _ : state) {
    run_in_bpthread([&](bpthread_t&) {
      W_COERCE(os_m::begin_xct());
      results = 0;
      unsigned char out[16];
      for (const int32_t k : w.probeKeys) {
        Int4Adt v(k);
        AdtKey key;
        if (v.indexKey(key) != 0) std::abort();
        unsigned char el[kRidElementBytes];
        uint32_t elen = sizeof el;
        bool found = false;
        W_COERCE(os_m::find_assoc(
            w.index, cvec_t(key.getValue(), static_cast<size_t>(key.getLen())), el, elen, found));
        if (!found) continue;
        pin_i pin;
        W_COERCE(pin.pin(loadRidElement(el), 0));
        std::memcpy(out, pin.body() + kBOffset, 4);
        benchmark::DoNotOptimize(out);
        ++results;
      }
      W_COERCE(os_m::abort_xct());
    });
  }
  state.SetItemsProcessed(state.iterations() * probes());
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_RawBTreeLookup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theWorld.reset();
  return 0;
}
