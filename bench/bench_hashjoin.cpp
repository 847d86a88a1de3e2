// Benchmarks of the hybrid hash join, each beside a yardstick in the same
// program: 1,000,000 tuples of 100 bytes joined with 1,000,000 on an INT key
// by one HybridJoiner with its whole input 0 in memory, the same with a
// budget of a tenth of input 0 (most partitions spilled), and a
// std::unordered_multimap built over the same tuples, probed with the same
// keys and the pairs copied out. The join reports its partitions and the
// chain lengths of its in-memory table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "attr_rec.h"
#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "join/hybrid_joiner.h"
#include "join_bench.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

constexpr uint32_t kTupleBytes = 100;
constexpr int32_t kKeyOffset = 8;
constexpr int32_t kValueOffset = 12;

bool smoke() { return std::getenv("TARV_BENCH_SMOKE") != nullptr; }
int rows() { return smoke() ? 20000 : 1000000; }

// A relation's tuples, 100 bytes each: k INT at 8, v INT at 12, then bytes
// no attribute reads.
struct Relation {
  std::vector<unsigned char> bytes;
  int n = 0;
  unsigned char* tuple(int i) { return bytes.data() + static_cast<size_t>(i) * kTupleBytes; }
};

Relation makeRelation(const std::vector<int32_t>& keys, int32_t base) {
  Relation r;
  r.n = static_cast<int>(keys.size());
  r.bytes.assign(static_cast<size_t>(r.n) * kTupleBytes, 0);
  AttrRec attrs[2];
  for (int i = 0; i < 2; ++i) {
    attrs[i].type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
    attrs[i].length = 4;
    attrs[i].offset = i == 0 ? kKeyOffset : kValueOffset;
    attrs[i].attrId = i;
  }
  Tuple t;
  for (int i = 0; i < r.n; ++i) {
    Int4Adt k(keys[static_cast<size_t>(i)]), v(base + i);
    baseAdt* values[2] = {&k, &v};
    if (t.buildTupleData(2, attrs, values, 16, true) != 0) std::abort();
    std::memcpy(r.tuple(i), t.body(), t.length());
    w_be::store32(r.tuple(i) + 60, static_cast<uint32_t>(i));  // padding that differs
  }
  return r;
}

// Tuples of a relation lent to their reader, as a network page lends them.
class RelationInput : public InputStream {
 public:
  explicit RelationInput(Relation& r) : rel(r) { isOpen = 1; }
  int getNextTuple(Tuple& t, bool& eof) override {
    if (next == rel.n) {
      eof = true;
      return 0;
    }
    t.setData(rel.tuple(next++), kTupleBytes);
    eof = false;
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }
  Relation& rel;
  int next = 0;
};

struct World {
  sm_testing::sm_env env;
  vid_t vid;
  Relation inner, outer;

  World() {
    useStandardTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "262144";  // 256 MB
    env.options["sm_logsize"] = "262144";
    env.options["sm_logbufsize"] = "4096";
    env.options["sm_locktablesize"] = "65536";
    env.start();
    // Room for both inputs spilled: 1 GB, 256 MB for the smoke run's.
    const int64_t kDeviceKB = smoke() ? 256 << 10 : 1 << 20;
    run_in_bpthread([&](bpthread_t&) {
      const std::string dev = env.path("bench_dev");
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 115);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
    });
    // Input 0: every key once, shuffled; input 1: keys drawn at random.
    const int n = rows();
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i;
    std::mt19937 rng(115);
    std::shuffle(keys.begin(), keys.end(), rng);
    inner = makeRelation(keys, 0);
    for (int32_t& k : keys) k = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
    outer = makeRelation(keys, 10000000);
  }
  int64_t innerBytes() const { return int64_t{inner.n} * (kTupleBytes + 16); }
};

// Made by the first benchmark and ended by main before the program's
// statics go: the storage manager's shutdown uses statics made after it.
std::unique_ptr<World> theWorld;

World& world() {
  if (!theWorld) theWorld = std::make_unique<World>();
  return *theWorld;
}

// One join of the world's relations under budget; its counters reported.
void runJoin(benchmark::State& state, double budgetShare) {
  World& w = world();
  PredTreeNode pred;
  if (pred.setPredicate(AdtInfo::_eq, intAttribute(kKeyOffset, 0, true),
                        intAttribute(kKeyOffset, 0, false)) != 0)
    std::abort();
  ProjList proj;
  proj.initialize(2);
  if (proj.put("v", intAttribute(kValueOffset, 1, true).release(), "") != 0 ||
      proj.put("w", intAttribute(kValueOffset, 1, false).release(), "") != 0)
    std::abort();
  ExtentRec left, right;
  for (ExtentRec* e : {&left, &right}) {
    e->attrCnt = 2;
    e->fixedObjLen = 16;
  }
  auto key0 = intAttribute(kKeyOffset, 0, true), key1 = intAttribute(kKeyOffset, 0, true);
  const int64_t budget = static_cast<int64_t>(static_cast<double>(w.innerBytes()) * budgetShare);
  int64_t results = 0;
  std::vector<int64_t> chains;
  int partitions = 0, spilled = 0;
  for (auto _ : state) {
    run_in_bpthread([&](bpthread_t&) {
      TupleProcessor proc;
      if (proc.init(pred, proj, left, right) != 0) std::abort();
      W_COERCE(os_m::begin_xct());
      RelationInput in(w.inner), out(w.outer);
      CopyOutput result;
      HybridJoiner j(in, out, result, *key0, *key1, proc, w.vid, static_cast<float>(w.innerBytes()),
                     budget, 40, [] { return 0; });
      j.countChains = true;
      if (j.Start() != 0) {
        state.SkipWithError(bpthread_t::me()->GetErrMan()->GetInternalErrorString());
      }
      results = result.tupleCount;
      chains = j.chainHistogram;
      partitions = j.numPartitions;
      spilled = j.lastFrozen + 1;
      W_COERCE(os_m::abort_xct());
    });
  }
  state.SetItemsProcessed(state.iterations() * (w.inner.n + w.outer.n));
  state.counters["results"] = static_cast<double>(results);
  state.counters["partitions"] = partitions;
  state.counters["spilled"] = spilled;
  for (size_t k = 0; k < chains.size() && k <= 4; ++k)
    state.counters["chain" + std::to_string(k) + (k == 4 ? "+" : "")] =
        static_cast<double>(k < 4 ? chains[k] : [&] {
          int64_t s = 0;
          for (size_t m = 4; m < chains.size(); ++m) s += chains[m];
          return s;
        }());
}

void BM_HybridJoin_InMemory(benchmark::State& state) { runJoin(state, 2.0); }
BENCHMARK(BM_HybridJoin_InMemory)->Name("BM_HybridJoin/InMemory")->Unit(benchmark::kMillisecond);

void BM_HybridJoin_Spill10(benchmark::State& state) { runJoin(state, 0.1); }
BENCHMARK(BM_HybridJoin_Spill10)->Name("BM_HybridJoin/Spill10")->Unit(benchmark::kMillisecond);

// The yardstick: the same tuples in a multimap by key, probed with input
// 1's keys, each pair's two values copied out.
void BM_UnorderedMapJoin(benchmark::State& state) {
  World& w = world();
  int64_t results = 0;
  for (auto _ : state) {
    std::unordered_multimap<int32_t, const unsigned char*> table;
    table.reserve(static_cast<size_t>(w.inner.n));
    for (int i = 0; i < w.inner.n; ++i) {
      const unsigned char* t = w.inner.tuple(i);
      table.emplace(static_cast<int32_t>(w_be::load32(t + kKeyOffset)), t);
    }
    unsigned char out[16];
    results = 0;
    for (int i = 0; i < w.outer.n; ++i) {
      const unsigned char* s = w.outer.tuple(i);
      auto [from, to] = table.equal_range(static_cast<int32_t>(w_be::load32(s + kKeyOffset)));
      for (auto it = from; it != to; ++it) {
        std::memcpy(out + 8, it->second + kValueOffset, 4);
        std::memcpy(out + 12, s + kValueOffset, 4);
        benchmark::DoNotOptimize(out);
        ++results;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * (w.inner.n + w.outer.n));
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_UnorderedMapJoin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theWorld.reset();
  return 0;
}
