// Benchmarks of the storage manager's interface object: the cost of the
// call frame every operation opens, measured on a call that does nothing
// else, inside a transaction over a real log; pinning records by id and
// scanning a file of a million records, from a warm buffer pool.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/pin.h"
#include "interface/prologue.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "testing/pin_test_env.h"
#include "testing/sm_test_thread.h"

namespace {

// A log in a fresh folder under the working directory and a lock manager.
class bench_env {
 public:
  bench_env() : _shm(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1), _locks(64000) {
    std::string templ = (std::filesystem::current_path() / "bench_osm.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    _dir = templ;
    smlevel_0::max_logsz = kPartition;
    smlevel_0::chkpt_displacement = 0x100000;
    W_COERCE(log_m::new_log_m(smlevel_0::log, _dir.c_str(), kPartition, kBuf, kBuf,
                              reinterpret_cast<char*>(_shm.data()), false));
    smlevel_0::lm = &_locks;
  }
  ~bench_env() {
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }

 private:
  static constexpr uint64_t kPartition = uint64_t{64} << 20;
  static constexpr int kBuf = 1 << 20;
  std::string _dir;
  std::vector<uint64_t> _shm;
  lock_m _locks;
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
