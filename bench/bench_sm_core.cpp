// Volume-layer core benchmarks: slotted-page insertion and compaction, a
// buffer-pool hit (find, pin, unpin of a resident page), and page
// allocation at a store's end. Pages here run with no transaction and no
// log; allocation goes through the test stand-in buffer pool.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "buffer/bf_core.h"
#include "page/page.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"

namespace {

const lpid_t kPid(vid_t(1), 5, 100);

// One 100-byte record appended per iteration; a full page is formatted
// again (about one format per 78 insertions).
void BM_PageInsert100B(benchmark::State& state) {
  auto img = std::make_unique<page_s>();
  page_p page(img.get(), smlevel_0::st_regular);
  W_COERCE(page.format(kPid, page_p::t_keyed_p, 0, false));
  char rec[100] = {};
  cvec_t vec(rec, sizeof rec);
  for (auto _ : state) {
    w_rc_t rc = page.insert_expand(page.nslots(), 1, &vec, false);
    if (rc.is_error()) {
      W_COERCE(page.format(kPid, page_p::t_keyed_p, 0, false));
      W_COERCE(page.insert_expand(0, 1, &vec, false));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageInsert100B);

// A page with records of mixed sizes, every other one removed, compacted;
// each iteration starts from a copy of that fragmented page (the 8 KB copy
// is part of the figure).
void BM_PageCompact(benchmark::State& state) {
  auto frag = std::make_unique<page_s>();
  page_p page(frag.get(), smlevel_0::st_regular);
  W_COERCE(page.format(kPid, page_p::t_keyed_p, 0, false));
  std::vector<char> data(400, 'x');
  for (int i = 0;; ++i) {
    cvec_t v(data.data(), 20 + (i * 37) % 300);
    if (page.insert_expand(page.nslots(), 1, &v, false).is_error()) break;
  }
  for (int i = page.nslots() - 1; i >= 0; i -= 2) W_COERCE(page.remove_compress(i, 1));

  auto work = std::make_unique<page_s>();
  page_p p(work.get(), smlevel_0::st_regular);
  for (auto _ : state) {
    *work = *frag;
    p._compress();
    benchmark::DoNotOptimize(work->data_end());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageCompact);

// Find, pin and unpin a page resident in a 1000-frame pool.
void BM_BufferCoreHit(benchmark::State& state) {
  constexpr int frames = 1000;
  auto pool = std::make_unique<page_s[]>(frames);
  {
    bf_core_m core(frames, reinterpret_cast<char*>(pool.get()), 0);
    for (uint32_t n = 0; n < frames; ++n) {
      bfcb_t* f = nullptr;
      bool found, is_new;
      W_COERCE(bf_core_m::grab(f, lpid_t(vid_t(1), 5, n), found, is_new, LATCH_SH, 0));
      bf_core_m::publish(f, false);
      bf_core_m::unpin(f);
    }
    uint32_t n = 0;
    for (auto _ : state) {
      bfcb_t* f = nullptr;
      W_COERCE(bf_core_m::find(f, lpid_t(vid_t(1), 5, n), LATCH_SH, 0));
      bf_core_m::unpin(f, 1);
      n = (n + 7) % frames;
    }
    state.SetItemsProcessed(state.iterations());
    for (uint32_t k = 0; k < frames; ++k) {
      bfcb_t* f = nullptr;
      W_COERCE(bf_core_m::find(f, lpid_t(vid_t(1), 5, k), LATCH_EX, 0));
      W_COERCE(bf_core_m::remove(f));
    }
  }
}
BENCHMARK(BM_BufferCoreHit);

// One page allocated at the end of a growing store per iteration, through
// the I/O manager on a mounted volume of 2048 extents; new extents are
// added 8 pages at a time as the store grows. When the volume is nearly
// full the store is destroyed and a new one started (outside the timing).
void BM_AllocPagesAtEnd(benchmark::State& state) {
  vol_testing::vol_world world(false);
  constexpr uint32_t kExts = 2048;
  world.make_volume("bench", kExts * 8, vid_t(1), lvid_t(1, 1));
  auto new_store = [] {
    stid_t stid;
    W_COERCE(io_m::create_store(vid_t(1), 100, smlevel_0::st_regular, stid, 0, 1));
    return stid;
  };
  stid_t stid = new_store();
  uint32_t pages = 0;
  lpid_t pid[1];
  for (auto _ : state) {
    if (pages == (kExts - 8) * 8) {
      state.PauseTiming();
      W_COERCE(io_m::destroy_store(stid));
      W_COERCE(io_m::free_store_after_xct(stid));
      stid = new_store();
      pages = 0;
      state.ResumeTiming();
    }
    W_COERCE(io_m::alloc_pages(stid, lpid_t::eof, 1, pid));
    pages++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocPagesAtEnd);

}  // namespace
