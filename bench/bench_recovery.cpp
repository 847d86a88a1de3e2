// Benchmark of restart recovery: the time to redo a log of committed page
// inserts whose pages never reached the disk, reported as MB of log redone
// per second (and log records per second). Pages live in a memory disk;
// the log is real, in a folder beside the working directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "scratch_root.h"
#include "errlog.h"
#include "lock/lock.h"
#include "log/log.h"
#include "page/page.h"
#include "recovery/chkpt.h"
#include "recovery/restart.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// Page images by page number; a page never written reads as zeros.
class memory_disk_t : public bf_io_i {
 public:
  w_rc_t read_page(const lpid_t& pid, page_s& page) override {
    auto it = pages.find(pid.page);
    if (it == pages.end()) {
      std::memset(page.bytes(), 0, page_s::page_sz);
    } else {
      std::memcpy(page.bytes(), it->second.bytes(), page_s::page_sz);
    }
    return RCOK;
  }
  void write_many_pages(page_s** p, int n) override {
    for (int i = 0; i < n; ++i)
      std::memcpy(pages[p[i]->pid().page].bytes(), p[i]->bytes(), page_s::page_sz);
  }
  w_rc_t get_store_flags(const stid_t&, smlevel_0::store_flag_t& flags) override {
    flags = smlevel_0::st_regular;
    return RCOK;
  }
  std::map<uint32_t, page_s> pages;
};

constexpr int kFrames = 512;
constexpr uint32_t kPages = 256;

class bench_env {
 public:
  bench_env() {
    _dir = make_scratch_folder("bench_recovery");
    smlevel_0::stats = &_stats;
    smlevel_0::errlog = &_errlog;
    _saved_io = bf_m::io;
    bf_m::io = &disk;
    open();
    xct_install_page_env();
    xct_install_vol_env();
  }
  ~bench_env() {
    close();
    bf_m::io = _saved_io;
    smlevel_0::errlog = nullptr;
    smlevel_0::stats = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }
  void open() {
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = uint64_t{64} << 20;
    smlevel_0::chkpt_displacement = 0x1000000;
    W_COERCE(log_m::new_log_m(smlevel_0::log, _dir.c_str(), smlevel_0::max_logsz, kBuf, kBuf,
                              reinterpret_cast<char*>(_shm.data()), false));
    smlevel_0::lm = new lock_m(64);
    _area.reset(new page_s[kFrames]);
    _pool = std::make_unique<bf_m>(kFrames, reinterpret_cast<char*>(_area.get()), 0);
  }
  // Pages in the pool and unforced log are lost; the disk and the forced
  // log stay.
  void close() {
    smlevel_0::shutdown_clean = false;
    _pool.reset();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }

  memory_disk_t disk;

 private:
  static constexpr int kBuf = 4 << 20;
  std::string _dir;
  sm_stats_info_t _stats;
  ErrLog _errlog{"bench_recovery", log_to_ether};
  bf_io_i* _saved_io = nullptr;
  std::vector<uint64_t> _shm;
  std::unique_ptr<page_s[]> _area;
  std::unique_ptr<bf_m> _pool;
};

// Committed transactions of ten inserts of 100 bytes each, spread over the
// pages; returns the log bytes written after the checkpoint.
uint64_t fill(int64_t xcts) {
  uint64_t bytes = 0;
  run_in_smthread([&] {
    for (uint32_t p = 0; p < kPages; ++p) {
      page_p page;
      smlevel_0::store_flag_t flags = smlevel_0::st_regular;
      W_COERCE(
          page.fix(lpid_t(1, 5, 10 + p), page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, flags));
      page.persistent_part().set_store_flags(smlevel_0::st_regular);
      W_COERCE(page.format(lpid_t(1, 5, 10 + p), page_p::t_keyed_p, 0, false));
      page.unfix_dirty();
    }
    W_COERCE(bf_m::force_all());
    chkpt_m().take();
    const lsn_t start = smlevel_0::log->curr_lsn();
    const std::string text(100, 'r');
    for (int64_t i = 0; i < xcts; ++i) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      for (int k = 0; k < 10; ++k) {
        page_p page;
        smlevel_0::store_flag_t flags = smlevel_0::st_bad;
        const uint32_t p = 10 + uint32_t(i * 10 + k) % kPages;
        W_COERCE(page.fix(lpid_t(1, 5, p), page_p::t_keyed_p, LATCH_EX, 0, flags));
        // Records are removed again once a page fills, so the pages never
        // run out of room.
        if (page.nslots() >= 40) W_COERCE(page.remove_compress(0, page.nslots()));
        cvec_t v(text.data(), text.size());
        W_COERCE(page.insert_expand(page.nslots(), 1, &v));
        page.unfix_dirty();
      }
      W_COERCE(x->commit(true));
      delete x;
    }
    W_COERCE(smlevel_0::log->flush_all());
    const lsn_t end = smlevel_0::log->curr_lsn();
    bytes = end.hi() == start.hi() ? end.lo() - start.lo() : 0;
  });
  return bytes;
}

void BM_RestartRedo(benchmark::State& state) {
  bench_env env;
  const uint64_t bytes = fill(state.range(0));
  uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    env.close();
    env.open();
    state.ResumeTiming();
    run_in_smthread([] { W_COERCE(restart_m().recover(smlevel_0::log->master_lsn())); });
    records += uint64_t(state.range(0)) * 12;  // ten inserts, freeing space and end
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.SetItemsProcessed(int64_t(records));
  state.counters["MB_per_s"] =
      benchmark::Counter(double(bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["log_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_RestartRedo)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
