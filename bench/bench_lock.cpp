// Benchmarks of the lock manager: a record lock under a page the
// transaction already holds in its lock cache, released with the rest at
// commit; record locks under a store lock that covers them; eight
// transactions locking disjoint records; the key locks of a
// load of 1 M keys into a B+-tree and of a scan of 1 M keys, each in one
// transaction; and the extent locks a large load takes on one volume.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/sm_base.h"
#include "kvl_t.h"
#include "lock/lock.h"
#include "testing/sm_test_thread.h"
#include "xct/xct.h"

namespace {

constexpr int kBatch = 100;  // record locks per transaction

struct lock_manager {
  explicit lock_manager(int size = 64000) { smlevel_0::lm = new lock_m(size); }
  ~lock_manager() {
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }
};

void end_xct(xct_t* x) {
  xct_t::detach_from_me(x);
  delete x;
}

// One transaction: kBatch EX record locks on one page, then the release of
// every lock up to t_long as commit does it.
void lock_batch(uint32_t page) {
  lock_m& lm = *smlevel_0::lm;
  for (int16_t s = 0; s < kBatch; s++) {
    W_COERCE(lm.lock(lockid_t(rid_t(lpid_t(1, 5, page), s)), EX, t_long, WAIT_FOREVER));
  }
  W_COERCE(lm.unlock_duration(t_long, true, true));
}

void BM_LockRecordCached(benchmark::State& state) {
  lock_manager m;
  fn_smthread t([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    for (auto _ : state) lock_batch(20);
    end_xct(x);
  });
  run_together({&t});
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LockRecordCached);

// Record locks under a file lock that already covers them, as a scan of a
// file held SH asks for each record it hands on (SH) and a load into a file
// held EX for each record it creates (EX, without waiting): every call is
// answered from the store's cache entry, nothing enters the table.
void BM_LockRecordCovered(benchmark::State& state) {
  const lock_mode_t mode = state.range(0) == 0 ? SH : EX;
  const timeout_in_ms timeout = mode == SH ? WAIT_SPECIFIED_BY_XCT : WAIT_IMMEDIATE;
  lock_manager m;
  fn_smthread t([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    lock_m& lm = *smlevel_0::lm;
    W_COERCE(lm.lock(lockid_t(stid_t(1, 5)), mode, t_long, WAIT_FOREVER));
    uint32_t page = 20;
    for (auto _ : state) {
      for (int16_t s = 1; s <= kBatch; s++) {
        W_COERCE(lm.lock(lockid_t(rid_t(lpid_t(1, 5, page), s)), mode, t_long, timeout));
      }
      page++;
    }
    W_COERCE(lm.unlock_duration(t_long, true, true));
    end_xct(x);
  });
  run_together({&t});
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LockRecordCovered)->ArgName("ex")->Arg(0)->Arg(1);

void BM_LockTableConflictFree(benchmark::State& state) {
  lock_manager m;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<fn_smthread>> threads;
    for (int i = 0; i < n; i++) {
      threads.push_back(std::make_unique<fn_smthread>([i] {
        xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
        for (int round = 0; round < 10; round++) {
          lock_batch(100 + i);
          sthread_t::yield();
        }
        end_xct(x);
      }));
    }
    for (auto& t : threads) W_COERCE(t->fork());
    for (auto& t : threads) W_COERCE(t->wait());
  }
  state.SetItemsProcessed(state.iterations() * n * 10 * kBatch);
}
BENCHMARK(BM_LockTableConflictFree)->Arg(8)->UseRealTime();

// The key locks a B+-tree takes under key-value locking while one
// transaction inserts 1 M keys in no order (16-byte keys, as in the
// side-by-side load): per key an instant IX on the key that will follow it
// (one the transaction locked earlier, or the end of the index for the
// first), then the key's own EX lock, held to the end; then the release of
// every lock as commit does it. The table is sized for the load.
void BM_LockKeysOfOneLoad(benchmark::State& state) {
  constexpr int64_t kKeys = 1000000;
  lock_manager m(2 * kKeys);
  const stid_t store(1, 5);
  const auto key_lock = [&](uint64_t i) {
    // Eight bytes of a hash of i, then i: distinct and in no order.
    uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    unsigned char k[16];
    for (int b = 0; b < 8; b++) {
      k[b] = static_cast<unsigned char>(h >> (56 - 8 * b));
      k[8 + b] = static_cast<unsigned char>(i >> (56 - 8 * b));
    }
    return lockid_t(kvl_t(store, cvec_t(k, sizeof k)));
  };
  for (auto _ : state) {
    fn_smthread t([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      lock_m& lm = *smlevel_0::lm;
      const lockid_t eof(kvl_t(store, kvl_t::eof));
      for (int64_t i = 0; i < kKeys; i++) {
        // An earlier key, picked at random.
        const uint64_t u = static_cast<uint64_t>(i);
        const lockid_t next = i == 0 ? eof : key_lock(((u * 0x9E3779B97F4A7C15ull) >> 20) % u);
        W_COERCE(lm.lock(next, IX, t_instant, WAIT_FOREVER));
        W_COERCE(lm.lock(key_lock(static_cast<uint64_t>(i)), EX, t_long, WAIT_FOREVER));
      }
      W_COERCE(lm.unlock_duration(t_long, true, true));
      end_xct(x);
    });
    run_together({&t});
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LockKeysOfOneLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// The key locks of a scan under key-value locking that reads 1 M keys of
// one index in key order in one transaction, holding each key's SH lock to
// the end (no escalation to the store), in a table of the default size
// (64 K buckets, so about fifteen heads to a bucket at the end); then the
// release at commit.
void BM_LockKeysOfOneScan(benchmark::State& state) {
  constexpr uint32_t kKeys = 1000000;
  lock_manager m;
  const stid_t store(1, 5);
  for (auto _ : state) {
    fn_smthread t([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      x->SetEscalationThresholds(xct_t::dontEscalate, xct_t::dontEscalate, xct_t::dontEscalate);
      lock_m& lm = *smlevel_0::lm;
      for (uint32_t i = 0; i < kKeys; i++) {
        unsigned char k[8];  // big-endian: key order is i's order
        for (int b = 0; b < 8; b++) k[b] = static_cast<unsigned char>(uint64_t{i} >> (56 - 8 * b));
        W_COERCE(lm.lock(lockid_t(kvl_t(store, cvec_t(k, sizeof k))), SH, t_long, WAIT_FOREVER));
      }
      W_COERCE(lm.unlock_duration(t_long, true, true));
      end_xct(x);
    });
    run_together({&t});
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LockKeysOfOneScan)->Iterations(1)->Unit(benchmark::kMillisecond);

// The extent locks of a large load into one volume, as the volume's
// allocator takes them: per extent a query of the lock (a free extent is
// taken only when no transaction holds it), then IX for t_long without
// waiting, and the same lock again when a page of it is allocated; at
// commit every lock is released. 40 000 extents are the store of a load of about 10 M
// records; all of them are locks of one volume, in the default-sized table.
void BM_ExtentLocksOneVolume(benchmark::State& state) {
  constexpr uint32_t kExtents = 40000;
  lock_manager m;
  const vid_t vol(1);
  for (auto _ : state) {
    fn_smthread t([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      lock_m& lm = *smlevel_0::lm;
      for (uint32_t e = 1; e <= kExtents; e++) {
        const lockid_t name(extid_t{vol, e});
        lock_mode_t held = NL;
        W_COERCE(lm.query(name, held, tid_t::null, false));
        if (held != NL) W_FATAL(fcINTERNAL);  // a fresh table holds none
        lockid_t* in_head = nullptr;
        W_COERCE(lm.lock(name, IX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, &in_head));
        // A page of the extent is allocated under the lock; again through
        // the table, as every page allocation finds the extent's lock.
        W_COERCE(lm.lock(name, IX, t_long, WAIT_IMMEDIATE, nullptr, nullptr, &in_head));
        in_head->set_ext_has_page_alloc(true);
      }
      W_COERCE(lm.unlock_duration(t_long, true, false));
      end_xct(x);
    });
    run_together({&t});
  }
  state.SetItemsProcessed(state.iterations() * kExtents);
}
BENCHMARK(BM_ExtentLocksOneVolume)->Unit(benchmark::kMillisecond);

}  // namespace
