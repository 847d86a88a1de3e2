// Record file benchmarks: creating 100-byte records (in a transaction
// writing to a real log, and without either), reading one by its id,
// scanning every record of a file, and appending 64 KB chunks to one large
// record, on a volume mounted through the disk helper with the volume
// tests' buffer pool of 192 frames (no locks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "log/log.h"
#include "scratch_log.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// A log in a fresh folder beside the working directory; page changes are
// logged through the transaction's log buffer.
class log_env {
 public:
  log_env() { xct_install_page_env(); }
  ~log_env() {
    page_env::xct = nullptr;
    page_env::log = nullptr;
  }
  void checkpoint() { _log.checkpoint(); }

 private:
  scratch_log _log{"bench_file", 4 << 20};
};

// The end of a transaction as far as the transaction object goes (the
// commit protocol is not part of what is measured).
void end_xct(xct_t* x) {
  x->change_state(xct_ended);
  x->detach_thread();
  smthread_t::me()->tcb().xct = nullptr;
  delete x;
}

constexpr vid_t kVol(1);

// A mounted volume with one file and its large-record store.
struct file_world {
  explicit file_world(uint32_t pages) : world(false) {
    world.make_volume("bench", pages, kVol, lvid_t(1, 1));
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, fid));
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, lgid));
    W_COERCE(file_m::create(fid, first));
    sinfo_s s(fid.store, sinfo_s::t_file, 100, 0, 2, first.page, serial_t::null);
    s.set_large_store(lgid.store);
    sd.init(stpgid_t(fid), s);
  }
  rid_t create(const cvec_t& body) {
    rid_t rid;
    W_COERCE(
        file_m::create_rec(fid, lpid_t::null, 0, cvec_t(), body, serial_t::null, sd, rid, true));
    return rid;
  }

  vol_testing::vol_world world;
  file_m fm;
  stid_t fid, lgid;
  lpid_t first;
  sdesc_t sd;
};

// 100-byte records placed at the file's end by one transaction whose page
// records go into a real log. The file and the transaction are started
// afresh (outside the timing) before the volume fills.
void BM_CreateRec100B(benchmark::State& state) {
  constexpr uint32_t kRecs = 400000;  // about 5800 pages
  auto w = std::make_unique<file_world>(8000);
  log_env log;
  const std::string body(100, 'r');
  const cvec_t v(body.data(), body.size());
  run_in_smthread([&] {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    uint32_t n = 0;
    for (auto _ : state) {
      if (n == kRecs) {
        state.PauseTiming();
        end_xct(x);
        w.reset();
        w = std::make_unique<file_world>(8000);
        log.checkpoint();
        x = new xct_t(nullptr, WAIT_FOREVER);
        n = 0;
        state.ResumeTiming();
      }
      benchmark::DoNotOptimize(w->create(v));
      n++;
    }
    end_xct(x);
  });
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CreateRec100B);

// The same without a transaction or a log: the file manager and the pages.
void BM_CreateRec100BNoLog(benchmark::State& state) {
  constexpr uint32_t kRecs = 400000;  // about 5800 pages
  auto w = std::make_unique<file_world>(8000);
  const std::string body(100, 'r');
  const cvec_t v(body.data(), body.size());
  uint32_t n = 0;
  for (auto _ : state) {
    if (n == kRecs) {
      state.PauseTiming();
      w.reset();
      w = std::make_unique<file_world>(8000);
      n = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(w->create(v));
    n++;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CreateRec100BNoLog);

// Records of a file small enough to stay in the pool, read by id in turn.
void BM_ReadRec100B(benchmark::State& state) {
  file_world w(800);
  const std::string body(100, 'r');
  std::vector<rid_t> rids;
  for (int i = 0; i < 8000; i++) rids.push_back(w.create(cvec_t(body.data(), body.size())));
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    int len = sizeof buf;
    W_COERCE(file_m::read_rec(rids[i], len, buf));
    benchmark::DoNotOptimize(buf[len - 1]);
    if (++i == rids.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRec100B);

// Every record of a file, page by page: the whole file per iteration. The
// file (about 10000 records) fits the pool, so the scan is warm.
void BM_ScanFile100B(benchmark::State& state) {
  file_world w(800);
  const std::string body(100, 's');
  const int recs = static_cast<int>(state.range(0));
  for (int i = 0; i < recs; i++) w.create(cvec_t(body.data(), body.size()));
  uint64_t seen = 0;
  for (auto _ : state) {
    lpid_t pid;
    W_COERCE(file_m::first_page(w.fid, pid));
    bool eof = false;
    uint64_t sum = 0;
    while (!eof) {
      file_p page;
      W_COERCE(page.fix(pid, LATCH_SH));
      for (int s = page.next_slot(0); s != 0; s = page.next_slot(s)) {
        record_t r;
        W_COERCE(page.get_rec(s, r));
        const uint8_t* b = r.body();
        sum += b[0] + b[r.body_size() - 1];
        seen += r.body_size();
      }
      page.unfix();
      W_COERCE(file_m::next_page(pid, eof));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(seen));
  state.SetItemsProcessed(state.iterations() * recs);
}
BENCHMARK(BM_ScanFile100B)->Arg(10000);

// 64 KB chunks appended to one large record; once it holds 32 MB the volume
// is made afresh (outside the timing).
void BM_AppendLarge(benchmark::State& state) {
  const std::string chunk(64 * 1024, 'L');
  const cvec_t v(chunk.data(), chunk.size());
  auto w = std::make_unique<file_world>(6000);
  rid_t rid = w->create(v);
  uint32_t chunks = 1;
  for (auto _ : state) {
    if (chunks == 512) {
      state.PauseTiming();
      w.reset();
      w = std::make_unique<file_world>(6000);
      rid = w->create(v);
      chunks = 1;
      state.ResumeTiming();
    }
    W_COERCE(file_m::append_rec(rid, v, w->sd, false, serial_t::null));
    chunks++;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLarge);

}  // namespace
