// Buffer-manager benchmarks: the cost of a fix and unfix of a resident page
// (one thread, and eight threads over 1000 hot pages), and the rate of
// reading a file larger than the pool through fixes that all miss, beside
// the raw sequential read of the same file through the same disk helper;
// the drop of a small temporary store from a small and a large pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "cached_file.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

constexpr int page_sz = page_s::page_sz;
constexpr vid_t bench_vol = 1;

// Page reads of one volume file through the thread file interface; with a
// helper-served handle the read blocks only the fixing thread.
class file_io_t : public bf_io_i {
 public:
  explicit file_io_t(int fd) : _fd(fd) {}
  w_rc_t read_page(const lpid_t& pid, page_s& page) override {
    if (_fd < 0) {
      std::memset(page.bytes(), 0, page_sz);
      return RCOK;
    }
    return sthread_t::pread(_fd, page.bytes(), page_sz, int64_t{pid.page} * page_sz);
  }
  void write_many_pages(page_s**, int) override { abort(); }  // the benchmarks only read
  w_rc_t get_store_flags(const stid_t&, smlevel_0::store_flag_t& flags) override {
    flags = smlevel_0::st_regular;
    return RCOK;
  }

 private:
  int _fd;
};

// The helpers' shared buffer can be made once per process: it holds the
// pool of the miss benchmark and, after it, one page for the raw reads.
constexpr int miss_frames = 512;
char* shared_buffer() {
  static char* buf = [] {
    sthread_t::set_vexlor_name(VEXLOR_PATH);
    char* b = nullptr;
    W_COERCE(sthread_t::set_bufsize((miss_frames + 1) * page_sz, b));
    return b;
  }();
  return buf;
}

// A buffer manager over n frames at area, with the statistics it counts in.
class pool_t {
 public:
  pool_t(int n, char* area, bf_io_i* io) {
    smlevel_0::stats = &_stats;
    smlevel_0::shutdown_clean = false;
    _saved_io = bf_m::io;
    bf_m::io = io;
    _bf = std::make_unique<bf_m>(n, area, 0);
  }
  ~pool_t() {
    _bf.reset();
    bf_m::io = _saved_io;
    smlevel_0::stats = nullptr;
  }

 private:
  sm_stats_info_t _stats;
  bf_io_i* _saved_io;
  std::unique_ptr<bf_m> _bf;
};

lpid_t page_id(uint32_t n) { return lpid_t(bench_vol, 1, n); }

inline bool fix_unfix(uint32_t n) {
  page_s* p = nullptr;
  smlevel_0::store_flag_t flags;
  if (bf_m::fix(p, page_id(n), 0, LATCH_SH, false, flags).is_error()) return false;
  const page_s* q = p;
  bf_m::unfix(q, false, 1);
  return true;
}

void set_pair_counters(benchmark::State& state, int64_t pairs) {
  state.SetItemsProcessed(pairs);
  state.counters["per_pair"] =
      benchmark::Counter(double(pairs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Fix in LATCH_SH and unfix of a page that stays resident.
void BM_FixUnfixHit(benchmark::State& state) {
  constexpr int frames = 1024;
  constexpr uint32_t hot = 1000;
  std::unique_ptr<page_s[]> area(new page_s[frames]);
  file_io_t io(-1);
  pool_t pool(frames, reinterpret_cast<char*>(area.get()), &io);
  for (uint32_t i = 1; i <= hot; ++i) fix_unfix(i);
  const int threads = static_cast<int>(state.range(0));

  if (threads == 1) {
    for (auto _ : state) {
      if (!fix_unfix(7)) state.SkipWithError("fix failed");
    }
    set_pair_counters(state, state.iterations());
    return;
  }
  // Each pass: every thread fixes and unfixes each hot page once, starting at
  // its own place and yielding every 100 pages so the threads interleave.
  bool failed = false;
  for (auto _ : state) {
    std::vector<std::unique_ptr<fn_thread_t>> ts;
    for (int t = 0; t < threads; ++t) {
      ts.push_back(std::make_unique<fn_thread_t>([t, &failed] {
        for (uint32_t i = 0; i < hot; ++i) {
          if (!fix_unfix(1 + (i + t * (hot / 8)) % hot)) failed = true;
          if (i % 100 == 99) sthread_t::yield();
        }
      }));
      W_COERCE(ts.back()->fork());
    }
    for (auto& t : ts) W_COERCE(t->wait());
  }
  if (failed) state.SkipWithError("fix failed");
  set_pair_counters(state, state.iterations() * threads * hot);
}
BENCHMARK(BM_FixUnfixHit)->Arg(1)->Arg(8);

// The volume file: 4096 zeroed pages (32 MB, eight times the pool), cached
// by the operating system so that the comparison shows the buffer manager's
// cost, not the disk's.
constexpr uint32_t file_pages = 4096;

// Every fix misses: the pool holds an eighth of the file and it is read in
// order. Reported beside the raw sequential read of the same file, 8 KB at a
// time through the same helper, timed in the same run. Both rates are by the
// wall clock: the reads run in the helper process.
void BM_FixMissSequential(benchmark::State& state) {
  cached_file_t file(page_sz * 64, file_pages / 64, 0);
  char* buf = shared_buffer();
  int fd = -1;
  W_COERCE(sthread_t::open(file.path(), sdisk_base_t::io_rdonly, 0, fd));
  {
    file_io_t io(fd);
    pool_t pool(miss_frames, buf, &io);
    for (auto _ : state) {
      for (uint32_t i = 1; i < file_pages; ++i) {
        if (!fix_unfix(i)) {
          state.SkipWithError("fix failed");
          break;
        }
      }
    }
  }
  const double bytes_per_pass = double(file_pages - 1) * page_sz;
  state.SetBytesProcessed(int64_t(state.iterations() * bytes_per_pass));
  state.counters["fix_MB/s"] =
      benchmark::Counter(state.iterations() * bytes_per_pass / 1e6, benchmark::Counter::kIsRate);

  // The raw read, timed by hand after the benchmark loop.
  char* raw = buf + miss_frames * page_sz;
  const int passes = 4;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (uint32_t i = 1; i < file_pages; ++i) {
      W_COERCE(sthread_t::pread(fd, raw, page_sz, int64_t{i} * page_sz));
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["raw_MB/s"] = passes * bytes_per_pass / 1e6 / secs;
  W_COERCE(sthread_t::close(fd));
}
BENCHMARK(BM_FixMissSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// The io of BM_DiscardStore: no disk behind it; the store's extents listed
// or, for the yardstick, not known (the pool then looks at every frame).
class discard_io_t : public file_io_t {
 public:
  explicit discard_io_t(bool listed) : file_io_t(-1), _listed(listed) {}
  w_rc_t store_exts(const stid_t& stid, std::vector<uint32_t>& exts) override {
    if (!_listed) return bf_io_i::store_exts(stid, exts);
    exts.assign(1, 1);
    return RCOK;
  }

 private:
  bool _listed;
};

// Dropping a temporary store of four pages (extent 1, all dirty in the
// pool) from a pool of range(0) frames, looking up the pages of its
// extents (range(1) 1) or scanning every frame (0, the yardstick). One item
// is one store's pages fixed, changed and dropped: with the lookup its cost
// should not grow with the pool.
void BM_DiscardStore(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::unique_ptr<page_s[]> area(new page_s[frames]);
  discard_io_t io(state.range(1) != 0);
  pool_t pool(frames, reinterpret_cast<char*>(area.get()), &io);
  const stid_t store(bench_vol, 2);
  for (auto _ : state) {
    for (uint32_t n = 8; n < 12; ++n) {
      const lpid_t pid(bench_vol, store.store, n);
      page_s* p = nullptr;
      smlevel_0::store_flag_t flags;
      if (bf_m::fix(p, pid, 0, LATCH_EX, true, flags).is_error()) {
        state.SkipWithError("fix failed");
        return;
      }
      p->set_pid(pid);
      const page_s* q = p;
      bf_m::unfix(q, true);
    }
    if (bf_m::discard_store(store).is_error()) {
      state.SkipWithError("discard failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiscardStore)
    ->ArgNames({"frames", "lookup"})
    ->Args({1024, 1})
    ->Args({131072, 1})
    ->Args({1024, 0})
    ->Args({131072, 0});

}  // namespace
