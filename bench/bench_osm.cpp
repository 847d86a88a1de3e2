// Benchmarks of the storage manager's interface object: the cost of the
// call frame every operation opens, measured on a call that does nothing
// else, inside a transaction over a real log; pinning records by id and
// scanning a file of a million records, from a warm buffer pool.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interface/pin.h"
#include "interface/prologue.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "scratch_log.h"
#include "testing/pin_test_env.h"
#include "testing/sm_test_thread.h"

namespace {

// A log in a fresh folder under the working directory and a lock manager.
class bench_env {
 public:
  bench_env() : _locks(64000) { smlevel_0::lm = &_locks; }
  ~bench_env() { smlevel_0::lm = nullptr; }

 private:
  lock_m _locks;  // made before the log and gone after it
  scratch_log _log{"bench_osm", 1 << 20};
};

// An interface call that opens its frame, finds its transaction fit, and
// returns.
[[gnu::noinline]] w_rc_t empty_call() {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return RCOK;
}

void BM_EmptyCall(benchmark::State& state) {
  bench_env env;
  run_in_smthread([&] {
    W_COERCE(os_m::begin_xct());
    for (auto _ : state) {
      w_rc_t rc = empty_call();
      benchmark::DoNotOptimize(rc);
    }
    W_COERCE(os_m::commit_xct());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyCall);

// Pins a 100-byte record by its id in share mode and reads its body, over
// 10,000 records whose pages stay in the pool.
void BM_PinRecord(benchmark::State& state) {
  constexpr int kRecords = 10000;
  pin_testing::rec_world w(4096, 1024);
  std::vector<rid_t> rids;
  run_in_smthread([&] {
    const std::string body = pin_testing::pattern(100);
    W_COERCE(os_m::begin_xct());
    for (int i = 0; i < kRecords; ++i) rids.push_back(w.create("", body));
    W_COERCE(os_m::commit_xct());
    W_COERCE(os_m::begin_xct());
    pin_i p;
    int64_t sum = 0;
    size_t i = 0;
    for (auto _ : state) {
      W_COERCE(p.pin(rids[i], 0, SH));
      sum += p.body()[99];
      if (++i == rids.size()) i = 0;
    }
    benchmark::DoNotOptimize(sum);
    p.unpin();
    W_COERCE(os_m::commit_xct());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PinRecord);

// Scans a file of 1,000,000 records of 100 bytes with file-level locking
// (as the server's file streams do), reading each body; every page is in
// the pool.
void BM_ScanFile(benchmark::State& state) {
  constexpr int kRecords = 1000000;
  constexpr int kPerXct = 10000;
  pin_testing::rec_world w(20000, 16384);
  int64_t seen = 0;
  run_in_smthread([&] {
    const std::string body = pin_testing::pattern(100);
    for (int i = 0; i < kRecords; i += kPerXct) {
      W_COERCE(os_m::begin_xct());
      {
        // Building the file is not what is measured.
        xct_log_switch_t off(xct_t::OFF);
        for (int j = 0; j < kPerXct; ++j) w.create("", body);
      }
      W_COERCE(os_m::commit_xct());
    }
    W_COERCE(os_m::begin_xct());
    int64_t sum = 0;
    for (auto _ : state) {
      scan_file_i scan(w.fid, smlevel_0::t_cc_file);
      for (;;) {
        pin_i* p = nullptr;
        bool eof = false;
        W_COERCE(scan.next(p, 0, eof));
        if (eof) break;
        sum += p->body()[99];
        ++seen;
      }
    }
    benchmark::DoNotOptimize(sum);
    W_COERCE(os_m::commit_xct());
  });
  if (seen != int64_t{kRecords} * state.iterations()) state.SkipWithError("records missing");
  state.SetItemsProcessed(seen);
}
BENCHMARK(BM_ScanFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
