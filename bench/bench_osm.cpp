// Benchmarks of the storage manager's interface object: the cost of the
// call frame every operation opens, measured on a call that does nothing
// else, inside a transaction over a real log.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lock.h"
#include "log.h"
#include "prologue.h"
#include "sm.h"
#include "sm_test_thread.h"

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

}  // namespace

BENCHMARK_MAIN();
