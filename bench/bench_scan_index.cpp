// Index benchmarks of whole trees: BM_ScanIndex reads every entry of a
// B+-tree of 1 M entries (4-byte integer keys, 4-byte elements) through the
// interface's index scan, copying each key and element out; BM_ScanIndexKvl
// does the same under key-value locking. The tree lives
// on a volume mounted through the disk helper; its pages are held by a
// memory-resident pool in this program, so the figures are those of the
// scan's own code on warm pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "btree/btree.h"
#include "file/dir.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "mem_pool.h"
#include "page/page_env.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

using S = smlevel_0;

constexpr int kEntries = 1000000;
const key_type_s int_kc[] = {{'i', 0, 4}};

// The program's volume, with its store directory, in memory.
mem_index_env& world_env() {
  static mem_index_env e(12000, "tarv_bench_scan", true);
  return e;
}

// The indexes scanned.
struct scan_env {
  scan_env() {
    run_in_smthread([&] {
      index = make_index(S::t_cc_none);
      kvl_index = make_index(S::t_cc_kvl);
    });
  }
  // Entries (i, i), inserted in order without locks; logging is off while
  // they go in, as the filling is not what is measured. cc is the level the
  // index is entered with in the directory, which its scans follow.
  static stid_t make_index(S::concurrency_t cc) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t s = world_env().new_store();
    lpid_t root;
    W_COERCE(btree_m::create(stpgid_t(s), root, false));
    {
      xct_log_switch_t off(xct_t::OFF);
      for (int32_t i = 0; i < kEntries; ++i) {
        W_COERCE(btree_m::insert(root, 1, int_kc, true, S::t_cc_none, cvec_t(&i, 4), cvec_t(&i, 4),
                                 100));
      }
    }
    W_COERCE(world_env().store_dir.insert(
        stpgid_t(s), sinfo_s(s.store, sinfo_s::t_index, 100, sinfo_s::t_uni_btree,
                             static_cast<uint8_t>(cc), root.page, serial_t::null, 1, int_kc)));
    W_COERCE(x->commit());
    delete x;
    return s;
  }

  stid_t index;      // entered at t_cc_none
  stid_t kvl_index;  // entered at t_cc_kvl
};

scan_env& env() {
  static scan_env e;
  return e;
}

// One scan from -infinity to +infinity per iteration, each entry's key and
// element copied into the caller's vectors, in one transaction per scan.
// The caller asks for t_cc_none; the index's own level decides the locks.
void scan_all(benchmark::State& state, const stid_t& index) {
  int64_t n = 0;
  run_in_smthread([&] {
    for (auto _ : state) {
      state.PauseTiming();
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
      int64_t seen = 0;
      {
        scan_index_i scan(index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                          S::t_cc_none);
        int32_t key = 0, el = 0;
        vec_t kv(&key, sizeof key), ev(&el, sizeof el);
        uint32_t klen = 0, elen = 0;
        for (;;) {
          bool eof = false;
          W_COERCE(scan.next(eof));
          if (eof) break;
          W_COERCE(scan.curr(&kv, klen, &ev, elen));
          benchmark::DoNotOptimize(key);
          benchmark::DoNotOptimize(el);
          ++seen;
        }
      }
      if (seen != kEntries) state.SkipWithError("entries missed");
      n += seen;
      // The commit releases the key-value locks of the kvl scan.
      state.PauseTiming();
      W_COERCE(os_m::commit_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(n);
}

// The scan's own cost: no key-value locks.
void BM_ScanIndex(benchmark::State& state) { scan_all(state, env().index); }
BENCHMARK(BM_ScanIndex)->Unit(benchmark::kMillisecond);

// The same over an index entered at t_cc_kvl: a share lock on every entry.
void BM_ScanIndexKvl(benchmark::State& state) { scan_all(state, env().kvl_index); }
BENCHMARK(BM_ScanIndexKvl)->Unit(benchmark::kMillisecond);

}  // namespace
