// B+-tree benchmarks over 1 M keys of 4 bytes (signed integers, stored in
// their order-preserving form) with 16-byte elements: point lookups, inserts
// in random and ascending order, and a range scan through a cursor. The tree
// lives on a volume mounted through the disk helper; its pages are held by a
// memory-resident pool kept inside this program, so the figures are those
// of the tree's own code on warm pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/smthread.h"
#include "btree/btree.h"
#include "lock/lock.h"
#include "log/log.h"
#include "mem_pool.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

using S = smlevel_0;

constexpr int kKeys = 1000000;
const key_type_s int_kc[] = {{'i', 0, 4}};

// The shared setting, and fresh trees in it.
struct bench_env : mem_index_env {
  bench_env() : mem_index_env(40000, "tarv_bench_btree") {}
  lpid_t new_tree() {
    stid_t stid;
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1));
    lpid_t root;
    W_COERCE(btree_m::create(stpgid_t(stid), root, false));
    return root;
  }
};

bench_env& env() {
  static bench_env e;
  return e;
}

w_rc_t insert_key(const lpid_t& root, int32_t k) {
  alignas(4) int32_t key = k;
  char el[16] = {};
  std::memcpy(el, &k, 4);
  return btree_m::insert(root, 1, int_kc, true, S::t_cc_none, cvec_t(&key, 4), cvec_t(el, 16));
}

std::vector<int32_t> shuffled(int n, unsigned seed) {
  std::vector<int32_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

// The tree of 1 M keys the lookups and the scan read, built once.
const lpid_t& full_tree() {
  static lpid_t root = [] {
    lpid_t r;
    run_in_smthread([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      r = env().new_tree();
      int n = 0;
      for (int32_t k : shuffled(kKeys, 1)) {
        W_COERCE(insert_key(r, k));
        if (++n % 10000 == 0) {
          W_COERCE(x->commit());
          delete x;
          x = new xct_t(nullptr, WAIT_FOREVER);
        }
      }
      W_COERCE(x->commit());
      delete x;
    });
    return r;
  }();
  return root;
}

// Point lookups under key-value locking, committing every 10 K.
void BM_FindAssocKvl(benchmark::State& state) {
  const lpid_t root = full_tree();
  run_in_smthread([&] {
    std::mt19937 rng(7);
    char el[16];
    int n = 0;
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    std::vector<xct_t*> ended;
    for (auto _ : state) {
      alignas(4) int32_t key = static_cast<int32_t>(rng() % kKeys);
      uint32_t len = sizeof el;
      bool found = false;
      W_COERCE(
          btree_m::lookup(root, 1, int_kc, true, S::t_cc_kvl, cvec_t(&key, 4), el, len, found));
      if (!found) state.SkipWithError("key not found");
      if (++n % 10000 == 0) {
        W_COERCE(x->commit());
        ended.push_back(x);
        x = new xct_t(nullptr, WAIT_FOREVER);
      }
    }
    W_COERCE(x->commit());
    ended.push_back(x);
    for (xct_t* e : ended) delete e;
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAssocKvl);

void BM_FindAssoc(benchmark::State& state) {
  const lpid_t root = full_tree();
  std::mt19937 rng(7);
  char el[16];
  for (auto _ : state) {
    alignas(4) int32_t key = static_cast<int32_t>(rng() % kKeys);
    uint32_t len = sizeof el;
    bool found = false;
    W_COERCE(btree_m::lookup(root, 1, int_kc, true, S::t_cc_none, cvec_t(&key, 4), el, len, found));
    if (!found) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(el);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAssoc);

// Inserts into a fresh tree per run, in the order given, in transactions
// of 10 K inserts with logging on.
void insert_run(benchmark::State& state, bool ascending) {
  std::vector<int32_t> keys = shuffled(kKeys, 2);
  if (ascending) std::sort(keys.begin(), keys.end());
  size_t i = 0;
  run_in_smthread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    lpid_t root = env().new_tree();
    std::vector<xct_t*> ended;
    for (auto _ : state) {
      if (i % 10000 == 0 && i != 0) {
        W_COERCE(x->commit());
        ended.push_back(x);
        x = new xct_t(nullptr, WAIT_FOREVER);
      }
      if (i == keys.size()) {
        state.PauseTiming();
        root = env().new_tree();
        i = 0;
        state.ResumeTiming();
      }
      w_rc_t rc = insert_key(root, keys[i++]);
      if (rc.is_error()) {
        fprintf(stderr, "insert failed: %x after %zu\n", rc.err_num(), i);
        W_COERCE(rc);
      }
    }
    W_COERCE(x->commit());
    ended.push_back(x);
    for (xct_t* e : ended) delete e;
  });
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateAssocRandom(benchmark::State& state) { insert_run(state, false); }
BENCHMARK(BM_CreateAssocRandom)->Iterations(kKeys);

void BM_CreateAssocAscending(benchmark::State& state) { insert_run(state, true); }
BENCHMARK(BM_CreateAssocAscending)->Iterations(kKeys);

void BM_ScanRange(benchmark::State& state) {
  const lpid_t root = full_tree();
  int64_t n = 0;
  for (auto _ : state) {
    bt_cursor_t cur;
    W_COERCE(btree_m::fetch_init(cur, root, 1, int_kc, true, S::t_cc_none, cvec_t::neg_inf,
                                 cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf));
    for (;;) {
      W_COERCE(btree_m::fetch(cur));
      if (!cur.key()) break;
      benchmark::DoNotOptimize(cur.elem());
      ++n;
    }
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_ScanRange)->Unit(benchmark::kMillisecond);

}  // namespace
