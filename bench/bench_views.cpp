// System-view benchmarks: the locks view over 100 K lock requests (rows per
// second and the bytes it holds per row), a lock call's latency idle and
// while the view is read, the buffer-pool view over a 1 GiB pool (time and
// peak memory of one open and read), and the threads view's rows per second.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "error_manager.h"
#include "in_func_stream.h"
#include "lock/lock.h"
#include "standard_types.h"
#include "sthread_test_util.h"
#include "testing/sm_test_thread.h"
#include "view_read.h"
#include "xct/xct.h"

// ---- live heap bytes, for the memory a view holds

namespace {
// Counted only while a peak is measured, so that the timed loops pay for no
// counting; a block freed later is taken off only when it was counted
// (its size is then asked of the allocator, which knows it either way).
std::atomic<bool> counting{false};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (!counting.load(std::memory_order_relaxed)) return p;
  const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed))
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
#pragma GCC diagnostic pop

namespace {

void useTypes() {
  static bool done = [] {
    useStandardTypes();
    initTypeSystem();
    return true;
  }();
  (void)done;
}

// The heap bytes one open and read of the view adds at its peak.
// Only blocks made and freed within the read are counted: the stream's own
// and its rows'.
int64_t peakOf(const char* name, int64_t& rows) {
  liveBytes.store(0);
  peakBytes.store(0);
  counting.store(true);
  rows = readView(name);
  counting.store(false);
  return peakBytes.load();
}

struct LockManager {
  explicit LockManager(int size = 64000) { smlevel_0::lm = new lock_m(size); }
  ~LockManager() {
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }
};

constexpr uint32_t kLocks = 100000;

// A transaction holding kLocks user locks, for as long as body runs.
void withLocks(const std::function<void()>& body) {
  fn_smthread holder([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    for (uint32_t i = 0; i < kLocks; ++i)
      W_COERCE(smlevel_0::lm->lock(lockid_t(lockid_t::user2_t(1, i)), SH, t_long, WAIT_FOREVER));
    body();
    W_COERCE(smlevel_0::lm->unlock_duration(t_long, true, false));
    xct_t::detach_from_me(x);
    delete x;
  });
  run_together({&holder});
}

void BM_ViewLocks(benchmark::State& state) {
  useTypes();
  LockManager m;
  withLocks([&] {
    int64_t rows = 0;
    for (auto _ : state) {
      rows = readView("SYS_V_LOCKS");
      if (rows < int64_t{kLocks}) state.SkipWithError("too few rows");
    }
    state.SetItemsProcessed(state.iterations() * rows);
    int64_t peakRows = 0;
    const int64_t peak = peakOf("SYS_V_LOCKS", peakRows);
    state.counters["rows"] = double(rows);
    state.counters["bytes_per_row"] = double(peak) / double(std::max<int64_t>(peakRows, 1));
  });
}
BENCHMARK(BM_ViewLocks)->Unit(benchmark::kMillisecond);

// One lock and release of a name of its own, timed call by call, by a
// thread that yields after each call; with Arg(1) a second thread reads the
// locks view over the 100 K held locks over and over meanwhile, yielding
// every 16 rows.
void BM_LockAcquire(benchmark::State& state) {
  useTypes();
  LockManager m;
  const bool duringScan = state.range(0) != 0;
  withLocks([&] {
    std::vector<double> ns;
    bool stop = false;
    int64_t scans = 0;
    fn_smthread scanner([&] {
      while (!stop) {
        FunctionInputStream s;
        if (s.open("SYS_V_LOCKS") != 0) return;
        Tuple t;
        for (int64_t i = 0;; ++i) {
          bool eof = false;
          if (s.getNextTuple(t, eof) != 0 || eof) break;
          if (i % 16 == 15) sthread_t::yield();
        }
        ++scans;
      }
    });
    fn_smthread acquirer([&] {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      const lockid_t name(lockid_t::user2_t(2, 1));
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        W_COERCE(smlevel_0::lm->lock(name, EX, t_long, WAIT_FOREVER));
        W_COERCE(smlevel_0::lm->unlock(name));
        ns.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
        sthread_t::yield();
      }
      stop = true;
      xct_t::detach_from_me(x);
      delete x;
    });
    if (duringScan) W_COERCE(scanner.fork());
    W_COERCE(acquirer.fork());
    W_COERCE(acquirer.wait());
    if (duringScan) W_COERCE(scanner.wait());
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
      state.counters["p50_ns"] = ns[ns.size() / 2];
      state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    }
    state.counters["scans"] = double(scans);
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_LockAcquire)->Arg(0)->Arg(1)->Iterations(20000);

// Page reads that only zero the page: frames filled without a disk.
class ZeroIo : public bf_io_i {
 public:
  w_rc_t read_page(const lpid_t&, page_s& page) override {
    std::memset(page.bytes(), 0, page_s::page_sz);
    return RCOK;
  }
  void write_many_pages(page_s**, int) override { std::abort(); }
  w_rc_t get_store_flags(const stid_t&, smlevel_0::store_flag_t& flags) override {
    flags = smlevel_0::st_regular;
    return RCOK;
  }
};

// A pool of 1 GiB (131 072 frames), every frame holding a page.
void BM_ViewBufferPool(benchmark::State& state) {
  useTypes();
  constexpr int frames = 131072;
  // The statistics outlive the thread, which adds its own into them as it
  // ends.
  sm_stats_info_t stats;
  smlevel_0::stats = &stats;
  auto t = std::make_unique<fn_smthread>([&] {
    std::unique_ptr<page_s[]> area(new page_s[frames]);
    ZeroIo io;
    bf_io_i* saved = bf_m::io;
    bf_m::io = &io;
    {
      auto bf = std::make_unique<bf_m>(frames, reinterpret_cast<char*>(area.get()), 0);
      for (uint32_t n = 1; n <= frames; ++n) {
        page_s* p = nullptr;
        smlevel_0::store_flag_t flags;
        W_COERCE(bf_m::fix(p, lpid_t(1, 5, n), 0, LATCH_SH, false, flags));
        const page_s* q = p;
        bf_m::unfix(q, false, 1);
      }
      int64_t rows = 0;
      for (auto _ : state) rows = readView("SYS_V_BP_STATISTICS");
      if (rows < frames / 2) state.SkipWithError("too few rows");
      state.SetItemsProcessed(state.iterations() * rows);
      int64_t peakRows = 0;
      const int64_t peak = peakOf("SYS_V_BP_STATISTICS", peakRows);
      state.counters["rows"] = double(rows);
      state.counters["peak_MB"] = double(peak) / 1e6;
    }
    bf_m::io = saved;
  });
  run_together({t.get()});
  t.reset();
  smlevel_0::stats = nullptr;
}
BENCHMARK(BM_ViewBufferPool)->Unit(benchmark::kMillisecond);

// The threads view of a process of about 200 threads.
void BM_ViewThreads(benchmark::State& state) {
  useTypes();
  bool stop = false;
  std::vector<std::unique_ptr<fn_thread_t>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<fn_thread_t>([&] {
      while (!stop) sthread_t::me()->sleep(1);
    }));
    W_COERCE(idle.back()->fork());
  }
  fn_smthread t([&] {
    int64_t rows = 0;
    for (auto _ : state) rows = readView("SYS_V_THREADS");
    if (rows < 200) state.SkipWithError("too few rows");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows"] = double(rows);
  });
  run_together({&t});
  stop = true;
  for (auto& i : idle) W_COERCE(i->wait());
}
BENCHMARK(BM_ViewThreads);

}  // namespace
