// Index benchmarks of whole trees: BM_ScanIndex reads every entry of a
// B+-tree of 1 M entries (4-byte integer keys, 4-byte elements) through the
// interface's index scan, copying each key and element out; BM_ScanIndexKvl
// does the same under key-value locking. The tree lives
// on a volume mounted through the disk helper; its pages are held by a
// memory-resident pool in this program, so the figures are those of the
// scan's own code on warm pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "btree.h"
#include "dir.h"
#include "io.h"
#include "lock.h"
#include "log.h"
#include "logstub.h"
#include "page_env.h"
#include "scan_index.h"
#include "sm.h"
#include "sm_test_thread.h"
#include "vol_test_env.h"
#include "w_testing.h"
#include "xct.h"

namespace {

using S = smlevel_0;

constexpr int kEntries = 1000000;
const key_type_s int_kc[] = {{'i', 0, 4}};

// Every page stays in memory, in one arena of frames, found by a hash of
// its id; a page not yet held is read from its volume (or zeroed when new).
// One thread: latches are only recorded.
class mem_pool : public page_bf_i {
 public:
  static constexpr size_t kFrames = 12000;
  mem_pool() : _frames(new frame[kFrames]) {}

  w_rc_t fix(int32_t, page_s*& page, const lpid_t& pid, uint16_t, latch_mode_t mode, bool no_read,
             smlevel_0::store_flag_t& store_flags, bool,
             smlevel_0::store_flag_t new_flags) override {
    const uint64_t k = (uint64_t{pid.vol()} << 32) | pid.page;
    auto it = _table.find(k);
    if (it == _table.end()) {
      if (_used == kFrames) return RC(fcFULL);
      frame& f = _frames[_used];
      if (no_read) {
        std::memset(f.img.bytes(), 0, page_s::page_sz);
        f.img.set_pid(pid);
        f.img.set_store_flags(new_flags);
      } else {
        // The disk helper reads only into its shared buffer.
        page_s& scratch = *vol_testing::scratch_page(0);
        W_DO(io_m::read_page(pid, scratch));
        std::memcpy(f.img.bytes(), scratch.bytes(), page_s::page_sz);
      }
      it = _table.emplace(k, _used++).first;
    }
    frame& f = _frames[it->second];
    f.mode = mode;
    page = &f.img;
    store_flags = page->store_flags();
    return RCOK;
  }
  w_rc_t refix(const page_s*, latch_mode_t) override { return RCOK; }
  void unfix(const page_s*, bool, int) override {}
  void discard_pinned_page(const page_s*) override {}
  void upgrade_latch(page_s*& page, latch_mode_t mode) override { _f(page)->mode = mode; }
  void upgrade_latch_if_not_block(const page_s* page, bool& would_block) override {
    _f(page)->mode = LATCH_EX;
    would_block = false;
  }
  latch_mode_t latch_mode(const page_s* page) override { return _f(page)->mode; }
  bool fixed_by_me(const page_s*) override { return true; }
  bool is_bf_page(const page_s* page, bool) override {
    const auto* p = reinterpret_cast<const frame*>(page);
    return p >= _frames.get() && p < _frames.get() + kFrames;
  }
  void set_dirty(const page_s*) override {}
  bool is_dirty(const page_s*) override { return true; }

 private:
  struct frame {
    page_s img;
    latch_mode_t mode = LATCH_NL;
  };
  // The image is a frame's first member.
  static frame* _f(const page_s* p) { return reinterpret_cast<frame*>(const_cast<page_s*>(p)); }
  std::unique_ptr<frame[]> _frames;
  size_t _used = 0;
  std::unordered_map<uint64_t, uint32_t> _table;
};

// One mounted volume with its store directory, the memory pool, a log, the
// transaction layer and a lock manager, made once; and the index scanned.
struct scan_env {
  scan_env() : world(false) {
    constexpr int kBuf = 1 << 20;
    shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    S::max_logsz = uint64_t{1} << 30;
    S::chkpt_displacement = uint64_t{1} << 30;
    W_COERCE(log_m::new_log_m(S::log, dir.path().string().c_str(), S::max_logsz, kBuf, kBuf,
                              reinterpret_cast<char*>(shm.data()), false));
    xct_install_page_env();
    xct_install_vol_env();
    S::operating_mode = S::t_forward_processing;
    S::lm = new lock_m(1 << 16);
    world.make_volume("v", 1 << 15, vid_t(kVol), lvid_t(1, 1));
    page_env::bf = &pool;
    smlevel_3::dir = &store_dir;
    run_in_smthread([&] {
      // The directory's pages stay in the memory pool across the remount
      // that registers the volume with the directory.
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      W_COERCE(store_dir.create_dir(vid_t(kVol)));
      // Stores 2 and 3 are the volume's own (store 3 holds one-page trees).
      for (int i = 0; i < 2; ++i) {
        stid_t fixed;
        W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, fixed, 0, 1));
      }
      W_COERCE(x->commit());
      delete x;
      W_COERCE(io_m::dismount(vid_t(kVol), true));
      W_COERCE(store_dir.mount(world.path("v").c_str(), vid_t(kVol)));

      index = make_index(S::t_cc_none);
      kvl_index = make_index(S::t_cc_kvl);
    });
  }
  // Entries (i, i), inserted in order without locks; logging is off while
  // they go in, as the filling is not what is measured. cc is the level the
  // index is entered with in the directory, which its scans follow.
  stid_t make_index(S::concurrency_t cc) {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    stid_t s;
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, s, 0, 1));
    lpid_t root;
    W_COERCE(btree_m::create(stpgid_t(s), root, false));
    {
      xct_log_switch_t off(xct_t::OFF);
      for (int32_t i = 0; i < kEntries; ++i) {
        W_COERCE(btree_m::insert(root, 1, int_kc, true, S::t_cc_none, cvec_t(&i, 4), cvec_t(&i, 4),
                                 100));
      }
    }
    W_COERCE(store_dir.insert(
        stpgid_t(s), sinfo_s(s.store, sinfo_s::t_index, 100, sinfo_s::t_uni_btree,
                             static_cast<uint8_t>(cc), root.page, serial_t::null, 1, int_kc)));
    W_COERCE(x->commit());
    delete x;
    return s;
  }
  ~scan_env() {
    run_in_smthread([&] { W_COERCE(store_dir.dismount_all(false, true)); });
    smlevel_3::dir = nullptr;
    page_env::bf = &world.pool;
    delete S::lm;
    S::lm = nullptr;
    world.io.reset();
    delete S::log;
    S::log = nullptr;
  }

  static constexpr uint16_t kVol = 1;
  w_testing::temp_dir dir{"tarv_bench_bulk"};
  std::vector<uint64_t> shm;
  vol_testing::vol_world world;
  mem_pool pool;
  dir_m store_dir;
  stid_t index;      // entered at t_cc_none
  stid_t kvl_index;  // entered at t_cc_kvl
};

scan_env& env() {
  static scan_env e;
  return e;
}

// One scan from -infinity to +infinity per iteration, each entry's key and
// element copied into the caller's vectors, in one transaction per scan.
// The caller asks for t_cc_none; the index's own level decides the locks.
void scan_all(benchmark::State& state, const stid_t& index) {
  int64_t n = 0;
  run_in_smthread([&] {
    for (auto _ : state) {
      state.PauseTiming();
      W_COERCE(os_m::begin_xct());
      state.ResumeTiming();
      int64_t seen = 0;
      {
        scan_index_i scan(index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                          S::t_cc_none);
        int32_t key = 0, el = 0;
        vec_t kv(&key, sizeof key), ev(&el, sizeof el);
        uint32_t klen = 0, elen = 0;
        for (;;) {
          bool eof = false;
          W_COERCE(scan.next(eof));
          if (eof) break;
          W_COERCE(scan.curr(&kv, klen, &ev, elen));
          benchmark::DoNotOptimize(key);
          benchmark::DoNotOptimize(el);
          ++seen;
        }
      }
      if (seen != kEntries) state.SkipWithError("entries missed");
      n += seen;
      // The commit releases the key-value locks of the kvl scan.
      state.PauseTiming();
      W_COERCE(os_m::commit_xct());
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(n);
}

// The scan's own cost: no key-value locks.
void BM_ScanIndex(benchmark::State& state) { scan_all(state, env().index); }
BENCHMARK(BM_ScanIndex)->Unit(benchmark::kMillisecond);

// The same over an index entered at t_cc_kvl: a share lock on every entry.
void BM_ScanIndexKvl(benchmark::State& state) { scan_all(state, env().kvl_index); }
BENCHMARK(BM_ScanIndexKvl)->Unit(benchmark::kMillisecond);

}  // namespace
