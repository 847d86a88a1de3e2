// The sorts of the sort operator against their yardsticks, in one program
// run: BM_MultiKeySort orders the keys of n tuples (an INT and a 20-byte
// STRING) in memory through QuickSort_multiKey, beside BM_StdSortMultiKey,
// std::sort of the same (int, string) pairs in a vector; BM_MultiKeyCompare
// is one comparison of two such keys that tie on the INT; BM_SingleKeySort
// sorts a stored file of n tuples on a not-null INT through
// TarvSort::sort, beside BM_RawSortFile, the storage manager's sort of the
// same file on the same key alone; BM_MultiKeySortFile sorts a stored file
// of n tuples of (id BIGINT, v REAL), both nullable, on (v, id) through
// TarvSort::multiKeySort (v of 4000 values, as the SQL sort benchmark's),
// its runs written and merged, beside BM_RawSortFile of the same count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base_adt.h"
#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "multi_key.h"
#include "real_adt.h"
#include "sort/sort.h"
#include "sortagg/tarv_sort.h"
#include "standard_registry.h"
#include "string_adt.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "volume/io.h"

namespace {

uint32_t nextRand(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(x >> 33);
}

// Tuples of (a INT not null, s STRING): a slots at 8, s's offset word at 12.
std::vector<AttrRec> keyAttrs() {
  std::vector<AttrRec> attrs(2);
  const AdtInfo::_AttrType types[2] = {AdtInfo::_Int4Adt, AdtInfo::_StringAdt};
  for (uint32_t i = 0; i < 2; ++i) {
    attrs[i].type = AdtInfo::AttrType(types[i]);
    attrs[i].length = i == 0 ? 4 : -1;
    attrs[i].offset = static_cast<int32_t>(8 + 4 * i);
    attrs[i].attrId = i;
    attrs[i].isNotNull = true;
  }
  return attrs;
}

// n pairs of an INT below n / 4 (many ties) and 20 random letters.
std::vector<std::pair<int32_t, std::string>> pairsOf(int64_t n) {
  std::vector<std::pair<int32_t, std::string>> out;
  uint64_t x = 42;
  for (int64_t i = 0; i < n; ++i) {
    std::string s(20, 'a');
    for (char& c : s) c = static_cast<char>('a' + nextRand(x) % 26);
    out.emplace_back(static_cast<int32_t>(nextRand(x) % static_cast<uint32_t>(n / 4 + 1)), s);
  }
  return out;
}

// The keys of those pairs, each set from its tuple, in the pairs' order.
struct KeySet {
  std::vector<AttrRec> attrs = keyAttrs();
  std::unique_ptr<MultiKey[]> keys;
  std::vector<MultiKey*> order;
  explicit KeySet(const std::vector<std::pair<int32_t, std::string>>& pairs) {
    keys = std::make_unique<MultiKey[]>(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      Int4Adt a(pairs[i].first);
      StringAdt s(pairs[i].second.c_str());
      baseAdt* values[2] = {&a, &s};
      Tuple t;
      if (t.buildTupleData(2, attrs.data(), values, 16, true) != 0) std::abort();
      keys[i].prepare(2, attrs.data());
      if (keys[i].setKeyValues(t, attrs.data(), rid_t()) != 0) std::abort();
      order.push_back(&keys[i]);
    }
  }
};

void BM_MultiKeySort(benchmark::State& state) {
  types();
  const KeySet set(pairsOf(state.range(0)));
  const bool up[2] = {true, true};
  std::vector<MultiKey*> ptrs;
  for (auto _ : state) {
    state.PauseTiming();
    ptrs = set.order;
    state.ResumeTiming();
    if (QuickSort_multiKey(ptrs.data(), static_cast<int>(ptrs.size()), up) != 0) std::abort();
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_MultiKeySort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StdSortMultiKey(benchmark::State& state) {
  const auto pairs = pairsOf(state.range(0));
  std::vector<std::pair<int32_t, std::string>> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = pairs;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_StdSortMultiKey)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MultiKeyCompare(benchmark::State& state) {
  types();
  const KeySet set({{7, "abcdefghijklmnopqrst"}, {7, "abcdefghijklmnopqrsu"}});
  const bool up[2] = {true, true};
  int result = 0;
  for (auto _ : state) {
    if (set.order[0]->compare(set.order[1], up, result) != 0) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiKeyCompare);

// A storage manager with a volume large enough for a file of n tuples of
// (INT, INT), its sorted copy and their runs, and that file unless intFile
// is false.
class SortWorld {
 public:
  explicit SortWorld(int64_t n, bool intFile = true) {
    types();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "131072";  // 128 MB
    env.options["sm_logsize"] = "262144";
    env.options["sm_locktablesize"] = "64000";
    env.start();
    const int64_t kb = n * 48 * 4 / 1024 + 64 * 1024;
    env.run([&] {
      env.device = env.path("opsort");
      W_COERCE(os_m::format_dev(env.device.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(env.device.c_str(), count, id));
      env.lvid = lvid_t(0x7f000001, 9);
      W_COERCE(os_m::create_vol(env.device.c_str(), env.lvid, kb));
      env.vid = io_m::get_vid(env.lvid);
    });
    attr.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
    attr.length = 4;
    attr.offset = 8;
    attr.isNotNull = true;
    if (!intFile) return;
    run([&] {
      W_COERCE(os_m::create_file(env.vid, file, smlevel_3::t_temporary, serial_t::null, 0));
      uint64_t x = 7;
      unsigned char body[16] = {0, 0, 0, 2};
      for (int64_t i = 0; i < n; ++i) {
        w_be::store32(body + 8, nextRand(x));
        w_be::store32(body + 12, static_cast<uint32_t>(i));
        rid_t rid;
        W_COERCE(os_m::create_rec(file, vec_t(), 16, vec_t(body, 16), rid, serial_t::null));
      }
      W_COERCE(os_m::force_buffers());
    });
  }
  ~SortWorld() { BaseErrorManager::SetLookup(nullptr); }
  // Destroys a sorted file outside the timing, in a transaction of its own:
  // a destroyed file's space comes back only when its transaction ends.
  static void destroyUntimed(benchmark::State& state, const stid_t& out) {
    state.PauseTiming();
    W_COERCE(os_m::destroy_file(out));
    W_COERCE(os_m::commit_xct());
    W_COERCE(os_m::begin_xct());
    state.ResumeTiming();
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
  stid_t file;
  AttrRec attr;
};

void BM_SingleKeySort(benchmark::State& state) {
  SortWorld world(state.range(0));
  world.run([&] {
    for (auto _ : state) {
      stid_t out;
      if (TarvSort::sort(world.file, out, world.attr, false, false, TarvRectangle(), false, false,
                         false, 0) != 0)
        std::abort();
      SortWorld::destroyUntimed(state, out);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_SingleKeySort)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawSortFile(benchmark::State& state) {
  SortWorld world(state.range(0));
  key_info_t key;
  key.type = sortorder::kt_i4;
  key.offset = 8;
  key.length = 4;
  world.run([&] {
    for (auto _ : state) {
      stid_t out;
      W_COERCE(os_m::sort_file(world.file, world.file.vol, out, smlevel_3::t_temporary, key, 3,
                               false, false, serial_t::null, false));
      SortWorld::destroyUntimed(state, out);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_RawSortFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A storage manager with a file of n tuples of (id BIGINT, v REAL), both
// nullable, id rising and v one of 4000 quarters in random order.
class PairWorld {
 public:
  explicit PairWorld(int64_t n) : world(n, false) {
    attrs.resize(2);
    const AdtInfo::_AttrType types[2] = {AdtInfo::_Int8Adt, AdtInfo::_RealAdt};
    for (uint32_t i = 0; i < 2; ++i) {
      attrs[i].type = AdtInfo::AttrType(types[i]);
      attrs[i].length = 8;
      attrs[i].offset = static_cast<int32_t>(8 + 8 * i);
      attrs[i].attrId = i;
      attrs[i].isNotNull = false;
    }
    world.run([&] {
      W_COERCE(os_m::create_file(world.env.vid, file, smlevel_3::t_temporary, serial_t::null, 0));
      uint64_t x = 11;
      for (int64_t i = 0; i < n; ++i) {
        Int8Adt id(i + 1);
        RealAdt v(static_cast<double>(nextRand(x) % 4000) / 4);
        baseAdt* values[2] = {&id, &v};
        Tuple t;
        if (t.buildTupleData(2, attrs.data(), values, 24, true) != 0) std::abort();
        rid_t rid;
        W_COERCE(os_m::create_rec(file, vec_t(), t.length(), vec_t(t.body(), t.length()), rid,
                                  serial_t::null));
      }
      W_COERCE(os_m::force_buffers());
    });
  }

  SortWorld world;
  std::vector<AttrRec> attrs;
  stid_t file;
};

void BM_MultiKeySortFile(benchmark::State& state) {
  PairWorld pairs(state.range(0));
  // (v, id), both ascending; a grant of 1000 pages, runs of 50000 keys.
  const AttrRec keys[2] = {pairs.attrs[1], pairs.attrs[0]};
  const bool up[2] = {true, true};
  pairs.world.run([&] {
    for (auto _ : state) {
      stid_t out;
      if (TarvSort::multiKeySort(pairs.file, out, 2, keys, up, false, 1000) != 0) std::abort();
      SortWorld::destroyUntimed(state, out);
    }
  });
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_MultiKeySortFile)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
