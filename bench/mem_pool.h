// For the index benchmarks: a buffer pool that keeps every page in memory,
// so that their figures are those of the index code on warm pages, and the
// setting around it: a log, the transaction layer, a lock manager and one
// mounted volume. Pages are read from the volume the first time and never
// written back.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "file/dir.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "page/page_env.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

// Every page stays in memory, in one arena of frames (as a buffer pool's
// frames are), found by a hash of its id; a page not yet held is read from
// its volume (or zeroed when new). One thread: latches are only recorded.
class mem_pool : public page_bf_i {
 public:
  explicit mem_pool(size_t frames) : _count(frames), _frames(new frame[frames]) {}

  w_rc_t fix(int32_t, page_s*& page, const lpid_t& pid, uint16_t, latch_mode_t mode, bool no_read,
             smlevel_0::store_flag_t& store_flags, bool,
             smlevel_0::store_flag_t new_flags) override {
    const uint64_t k = (uint64_t{pid.vol()} << 32) | pid.page;
    auto it = _table.find(k);
    if (it == _table.end()) {
      if (_used == _count) return RC(fcFULL);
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
      f.version = ++_versions;
      it = _table.emplace(k, _used++).first;
    }
    frame& f = _frames[it->second];
    f.mode = mode;
    page = &f.img;
    store_flags = page->store_flags();
    return RCOK;
  }
  w_rc_t refix(const page_s*, latch_mode_t) override { return RCOK; }
  void unfix(const page_s* page, bool dirty, int) override {
    if (dirty) _f(page)->version = ++_versions;
  }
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
    return p >= _frames.get() && p < _frames.get() + _count;
  }
  void set_dirty(const page_s* page) override { _f(page)->version = ++_versions; }
  bool is_dirty(const page_s*) override { return true; }
  uint64_t version(const page_s* page) override {
    return is_bf_page(page, false) ? _f(page)->version : 0;
  }

 private:
  struct frame {
    page_s img;
    latch_mode_t mode = LATCH_NL;
    uint64_t version = 0;  // page_bf_i::version
  };
  // The image is a frame's first member.
  static frame* _f(const page_s* p) { return reinterpret_cast<frame*>(const_cast<page_s*>(p)); }
  size_t _count;
  std::unique_ptr<frame[]> _frames;
  size_t _used = 0;
  uint64_t _versions = 0;
  std::unordered_map<uint64_t, uint32_t> _table;
};

// One mounted volume (kVol) and the memory pool, with a log, the
// transaction layer and a lock manager; made once per program, since a
// program holds one log and mounts a volume once. with_dir gives the volume
// its store directory (store 1) and mounts it through the directory, as
// the interface's calls by store id need.
class mem_index_env {
 public:
  mem_index_env(size_t frames, const char* dir_name, bool with_dir = false)
      : dir(dir_name), world(false), pool(frames), _with_dir(with_dir) {
    constexpr int kBuf = 1 << 20;
    shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = uint64_t{1} << 30;
    smlevel_0::chkpt_displacement = uint64_t{1} << 30;
    W_COERCE(log_m::new_log_m(smlevel_0::log, dir.path().string().c_str(), smlevel_0::max_logsz,
                              kBuf, kBuf, reinterpret_cast<char*>(shm.data()), false));
    xct_install_page_env();
    xct_install_vol_env();
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    smlevel_0::lm = new lock_m(1 << 16);
    world.make_volume("v", 1 << 17, vid_t(kVol), lvid_t(1, 1));
    W_COERCE(world.pool.force_volume(vid_t(kVol), true));
    page_env::bf = &pool;
    if (with_dir) smlevel_3::dir = &store_dir;
    run_in_smthread([&] {
      // Stores 1 to 3 are the volume's own: the directory (or a stand-in),
      // the root index, and store 3 for one-page trees.
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      if (with_dir) W_COERCE(store_dir.create_dir(vid_t(kVol)));
      for (int i = with_dir ? 1 : 0; i < 3; ++i) {
        stid_t stid;
        W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
      }
      W_COERCE(x->commit());
      delete x;
      if (with_dir) {
        // The directory's pages stay in the memory pool across the remount
        // that registers the volume with the directory.
        W_COERCE(io_m::dismount(vid_t(kVol), true));
        W_COERCE(store_dir.mount(world.path("v").c_str(), vid_t(kVol)));
      }
    });
  }
  ~mem_index_env() {
    if (_with_dir) {
      run_in_smthread([&] { W_COERCE(store_dir.dismount_all(false, true)); });
      smlevel_3::dir = nullptr;
    }
    page_env::bf = &world.pool;
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    world.io.reset();
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
  }

  // A new store of the volume, in the calling thread's transaction.
  stid_t new_store() {
    stid_t stid;
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
    return stid;
  }

  static constexpr uint16_t kVol = 1;
  w_testing::temp_dir dir;
  std::vector<uint64_t> shm;
  vol_testing::vol_world world;
  mem_pool pool;
  dir_m store_dir;

 private:
  bool _with_dir;
};
