// Benchmarks of the lock manager: a record lock under a page the
// transaction already holds in its lock cache, released with the rest at
// commit; and eight transactions locking disjoint records.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "lock.h"
#include "sm_base.h"
#include "sm_test_thread.h"
#include "xct.h"

namespace {

constexpr int kBatch = 100;  // record locks per transaction

struct lock_manager {
  lock_manager() { smlevel_0::lm = new lock_m(64000); }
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

}  // namespace
