// Logical-id translation benchmarks: a lookup answered by the logical-id
// cache, and a cold lookup that reads the volume's local logical-id index
// (a B+-tree on a volume mounted through the disk helper, pages in the
// volume tests' stand-in pool).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "btree/btree.h"
#include "interface/lid.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"

namespace {

using S = smlevel_0;

constexpr int kIds = 10000;
const lvid_t kLvid(0x0A000001, 1700000000);

// Lookups of ids held in a full cache of 10 000 entries, in random order.
void BM_LidCacheHit(benchmark::State& state) {
  lid_m m(20, kIds);
  run_in_smthread([&] {
    W_COERCE(m.test_cache(kLvid, kIds));
    std::vector<uint32_t> order(1 << 16);
    std::mt19937 rng(3);
    for (uint32_t& o : order) o = 200001u + 2u * (rng() % kIds);
    size_t i = 0;
    for (auto _ : state) {
      lid_t l(kLvid, serial_t(serial_t_data{order[i++ & 0xFFFF]}));
      lid_m::lid_entry_t e;
      vid_t vid;
      w_rc_t rc = m.lookup(l, e, vid);
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(e);
    }
    W_COERCE(m.remove_all_volumes());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LidCacheHit);

// Store-id lookups with the cache off: every one searches the local index
// of 10 000 associations.
void BM_LidResolveMiss(benchmark::State& state) {
  vol_testing::vol_world world;
  world.make_volume("v", 256 * 8, vid_t(1), kLvid);
  lid_m m(20, kIds);
  std::vector<serial_t> serials;
  run_in_smthread([&] {
    stid_t a, b;
    lpid_t local, remote;
    W_COERCE(io_m::create_store(vid_t(1), 100, S::st_regular, a, 0, 1));
    W_COERCE(io_m::create_store(vid_t(1), 100, S::st_regular, b, 0, 1));
    W_COERCE(btree_m::create(stpgid_t(a), local, false));
    W_COERCE(btree_m::create(stpgid_t(b), remote, false));
    W_COERCE(m._add_volume(vid_t(1), kLvid, local, remote));
    for (int i = 0; i < kIds; ++i) {
      vid_t vid;
      serial_t s;
      W_COERCE(m.generate_new_serials(kLvid, vid, 1, s, lid_m::t_local_ref));
      W_COERCE(m.associate(kLvid, s, stid_t(vid_t(1), 100 + i), false));
      serials.push_back(s);
    }
    m.cache_enable() = false;
    std::mt19937 rng(5);
    for (auto _ : state) {
      lid_t l(kLvid, serials[rng() % kIds]);
      stid_t st;
      w_rc_t rc = m.lookup(l, st);
      benchmark::DoNotOptimize(rc);
      benchmark::DoNotOptimize(st);
    }
    W_COERCE(m.remove_all_volumes());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LidResolveMiss);

}  // namespace
