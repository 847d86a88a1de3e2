// R-tree benchmarks over two-dimensional boxes: inserting a million small
// random boxes into one tree, and window queries that return about 100
// entries each through the cursor. The tree lives in a buffer pool large
// enough to hold it; pages written back stay in memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "rtree/rtree.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"

namespace {

// A million boxes; ten thousand in a smoke run (TARV_BENCH_SMOKE), whose
// one iteration needs only a tree.
const int kBoxes = std::getenv("TARV_BENCH_SMOKE") != nullptr ? 10000 : 1000000;
constexpr int kSpace = 1000000;  // coordinates 0 .. kSpace
constexpr int kMaxSide = 100;
constexpr int kFrames = 16384;  // 128 MB: the whole tree stays cached
constexpr uint32_t kVolPages = 4096 * 8;

// One volume, one pool and one tree shared by the benchmarks of the run.
struct tree_t {
  tree_t() {
    smlevel_0::stats = &stats;
    smlevel_0::shutdown_clean = false;
    world.make_volume("bench", kVolPages, vid_t(1), lvid_t(1, 1));
    io = std::make_unique<vol_testing::memory_io_t>(world.path("bench"));
    saved_io = bf_m::io;
    bf_m::io = io.get();
    area = static_cast<char*>(std::aligned_alloc(4096, bf_m::shm_needed(kFrames)));
    bf = std::make_unique<bf_m>(kFrames, area, 0);
    W_COERCE(io_m::create_store(vid_t(1), 100, smlevel_0::st_regular, stid, 0, 1));
    W_COERCE(rtree_m::create(stid, root, 2));
  }
  ~tree_t() {
    bf.reset();
    bf_m::io = saved_io;
    std::free(area);
    smlevel_0::stats = nullptr;
  }

  nbox_t random_box() {
    std::uniform_int_distribution<int> pos(0, kSpace - kMaxSide), side(0, kMaxSide);
    const int x = pos(rng), y = pos(rng);
    const int c[4] = {x, y, x + side(rng), y + side(rng)};
    return nbox_t(2, c);
  }
  void insert_one() {
    const nbox_t b = random_box();
    const uint32_t e = static_cast<uint32_t>(inserted);
    cvec_t el(&e, sizeof e);
    W_COERCE(rtree_m::insert(root, b, el));
    ++inserted;
  }

  sm_stats_info_t stats;
  vol_testing::vol_world world{false};
  std::unique_ptr<vol_testing::memory_io_t> io;
  bf_io_i* saved_io = nullptr;
  char* area = nullptr;
  std::unique_ptr<bf_m> bf;
  stid_t stid;
  lpid_t root;
  std::mt19937 rng{42};
  int inserted = 0;
};

tree_t& tree() {
  static tree_t t;
  return t;
}

void BM_RtreeInsert(benchmark::State& state) {
  tree_t& t = tree();
  for (auto _ : state) t.insert_one();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtreeInsert)->Iterations(kBoxes)->Unit(benchmark::kMillisecond);

void BM_RtreeWindowQuery(benchmark::State& state) {
  tree_t& t = tree();
  while (t.inserted < kBoxes) t.insert_one();
  // A square window of side 10,000 holds about 100 of the million boxes.
  constexpr int kWindow = 10000;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, kSpace - kWindow);
  int64_t found = 0;
  for (auto _ : state) {
    const int x = pos(rng), y = pos(rng);
    const int c[4] = {x, y, x + kWindow, y + kWindow};
    rt_cursor_t cursor(false);
    cursor.cmp_op = nbox_t::t_overlap;
    cursor.query_box = nbox_t(2, c);
    W_COERCE(rtree_m::fetch_init(t.root, cursor));
    for (;;) {
      nbox_t key(0);
      uint32_t e = 0, len = sizeof e;
      bool eof = false;
      W_COERCE(rtree_m::fetch(cursor, key, &e, len, eof, true));
      if (eof) break;
      ++found;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries_per_query"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RtreeWindowQuery);

}  // namespace
