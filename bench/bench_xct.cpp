// Benchmarks of transactions: beginning and ending one that changes
// nothing, and rolling back ten page inserts to a save point (the records
// fetched from the log, undone on the page and compensated). Pages live in
// a one-page stand-in for the buffer pool; the log is real.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "lock/lock.h"
#include "log/log.h"
#include "page/page.h"
#include "page/page_env.h"
#include "scratch_log.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// One page image serves every fix.
struct one_page_pool : page_bf_i {
  page_s image;
  w_rc_t fix(int32_t, page_s*& page, const lpid_t&, uint16_t, latch_mode_t, bool,
             smlevel_0::store_flag_t&, bool, smlevel_0::store_flag_t) override {
    page = &image;
    return RCOK;
  }
  w_rc_t refix(const page_s*, latch_mode_t) override { return RCOK; }
  void unfix(const page_s*, bool, int) override {}
  void discard_pinned_page(const page_s*) override {}
  void upgrade_latch(page_s*&, latch_mode_t) override {}
  void upgrade_latch_if_not_block(const page_s*, bool& would_block) override {
    would_block = false;
  }
  latch_mode_t latch_mode(const page_s*) override { return LATCH_EX; }
  bool fixed_by_me(const page_s*) override { return true; }
  bool is_bf_page(const page_s* page, bool) override { return page == &image; }
  void set_dirty(const page_s*) override {}
  bool is_dirty(const page_s*) override { return true; }
};

// A log in a fresh folder beside the working directory, and the page layer
// wired to transactions and the stand-in pool.
class bench_env {
 public:
  bench_env() {
    page_env::bf = &pool;
    xct_install_page_env();
  }
  ~bench_env() { page_env::bf = nullptr; }
  void checkpoint() { _log.checkpoint(); }

  one_page_pool pool;

 private:
  scratch_log _log{"bench_xct", 4 << 20};
};

// Commits a transaction that logged nothing and deletes it, as the
// interface layer does.
void commit_and_delete(xct_t* x) {
  W_COERCE(x->commit(false));
  delete x;
}

void BM_BeginCommitReadOnly(benchmark::State& state) {
  lock_m locks(64000);
  smlevel_0::lm = &locks;
  run_in_smthread([&] {
    for (auto _ : state) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      benchmark::DoNotOptimize(x);
      commit_and_delete(x);
    }
  });
  smlevel_0::lm = nullptr;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeginCommitReadOnly);

void BM_RollbackToSavepoint(benchmark::State& state) {
  bench_env env;
  lock_m locks(64000);
  smlevel_0::lm = &locks;
  run_in_smthread([&] {
    const lpid_t pid(vid_t(1), 5, 1);
    page_p page;
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    W_COERCE(page.fix(pid, page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, flags));
    page.persistent_part().set_store_flags(smlevel_0::st_regular);
    W_COERCE(page.format(pid, page_p::t_keyed_p, 0, false));
    const std::string text(40, 'r');
    xct_t* x = nullptr;
    uint32_t partition = 0;
    int64_t in_xct = 0;
    for (auto _ : state) {
      state.PauseTiming();
      // A fresh transaction now and then keeps its log within the
      // partitions a checkpoint frees.
      if (x == nullptr || ++in_xct == 2000) {
        if (x) commit_and_delete(x);
        x = new xct_t(nullptr, WAIT_FOREVER);
        in_xct = 0;
        if (smlevel_0::log->curr_lsn().hi() != partition) {
          env.checkpoint();
          partition = smlevel_0::log->curr_lsn().hi();
        }
      }
      lsn_t sp;
      W_COERCE(x->save_point(sp));
      for (int i = 0; i < 10; ++i) {
        cvec_t v(text.data(), text.size());
        W_COERCE(page.insert_expand(0, 1, &v));
      }
      state.ResumeTiming();
      W_COERCE(x->rollback(sp));
    }
    if (x) commit_and_delete(x);
  });
  smlevel_0::lm = nullptr;
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_RollbackToSavepoint);

}  // namespace

BENCHMARK_MAIN();
