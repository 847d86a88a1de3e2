// Test-only: a storage manager for the pin and file scan tests, as far as
// they need one: a real log, lock manager, buffer pool, store directory and
// transactions over one volume in a temporary directory, with one file and
// its large-record store entered in the directory, and a logical-id manager
// that knows the volume and the file's logical id.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sm_stats_info.h"
#include "btree/btree.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/histo.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log.h"
#include "testing/file_test_util.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace pin_testing {

// The body bytes "b<seed>" repeated: each position says where it came from.
inline std::string pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 8116 + seed) % 26);
  return s;
}

class rec_world {
 public:
  // Up to kFrames frames lie in the disk helpers' shared buffer, which the
  // I/O manager reads and writes pages through; a larger pool (for
  // benchmarks) keeps the volume's pages in memory once written.
  static constexpr int kFrames = vol_testing::kFrames;
  static constexpr int kLogBuf = 1 << 20;
  static inline const vid_t kVol{3};

  explicit rec_world(uint32_t vol_pages = 4096, int frames = kFrames) {
    // The volume is mounted without the pool's cleaners: a cleaner writing
    // a batch holds its frames fixed for as long as the write takes, and a
    // count of fixed frames (fixed_frames) would take them for the test's.
    // Dirty pages still go out, written by the fix that needs their frame.
    const bool flush = std::exchange(bf_m::backgroundflush, false);
    _saved_stats = smlevel_0::stats;
    smlevel_0::stats = &stats;
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kLogBuf)) / 8 + 1, 0);
    smlevel_0::max_logsz = uint64_t{32} << 20;
    smlevel_0::chkpt_displacement = 0x100000;
    W_COERCE(log_m::new_log_m(smlevel_0::log, _dir.path().string().c_str(), smlevel_0::max_logsz,
                              kLogBuf, kLogBuf, reinterpret_cast<char*>(_shm.data()), false));
    smlevel_0::operating_mode = smlevel_0::t_forward_processing;
    smlevel_0::lm = new lock_m(1 << 12);
    if (frames <= kFrames) {
      bf = std::make_unique<bf_m>(frames, vol_testing::shared_buffer(), 0);
      _world.make_volume("v", vol_pages, kVol, kLvid);
    } else {
      // The volume is made through the stand-in pool before the real one
      // takes over, as its frames are not in the shared buffer.
      _world.make_volume("v", vol_pages, kVol, kLvid);
      _memory_io = std::make_unique<vol_testing::memory_io_t>(_world.path("v"));
      _saved_io = bf_m::io;
      bf_m::io = _memory_io.get();
      _area.reset(new page_s[frames]);
      bf = std::make_unique<bf_m>(frames, reinterpret_cast<char*>(_area.get()), 0);
    }
    xct_install_page_env();
    xct_install_vol_env();
    _saved_dir = smlevel_3::dir;
    smlevel_3::dir = &dir;
    _saved_lid = smlevel_4::lid;
    smlevel_4::lid = &lids;
    run_in_smthread([&] { make_file(); });
    bf_m::backgroundflush = flush;
  }
  ~rec_world() {
    run_in_smthread([&] {
      W_COERCE(lids.remove_all_volumes());
      W_COERCE(dir.dismount_all(false, true));
    });
    smlevel_3::dir = _saved_dir;
    smlevel_4::lid = _saved_lid;
    bf.reset();
    if (_memory_io) bf_m::io = _saved_io;
    _world.io.reset();
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
    delete smlevel_0::log;
    smlevel_0::log = nullptr;
    smlevel_0::stats = _saved_stats;
  }
  rec_world(const rec_world&) = delete;
  rec_world& operator=(const rec_world&) = delete;

  // Frames of the pool that some handle holds fixed (the world runs no
  // cleaner, which would hold frames of its own).
  static uint32_t fixed_frames() {
    uint32_t ndirty = 0, nclean = 0, nfree = 0, nfixed = 0;
    bf_m::snapshot(ndirty, nclean, nfree, nfixed);
    return nfixed;
  }
  // Runs body on a storage-manager thread in a transaction that commits
  // afterwards.
  static void in_xct(const std::function<void()>& body) {
    run_in_smthread([&] {
      W_COERCE(os_m::begin_xct());
      body();
      W_COERCE(os_m::commit_xct());
    });
  }
  // A record made by a transaction of its own that has committed, so that
  // a later transaction holds no lock on it.
  rid_t committed(const std::string& hdr, const std::string& body,
                  const serial_t& serial = serial_t::null) {
    rid_t rid;
    in_xct([&] { rid = create(hdr, body, 0, serial); });
    return rid;
  }
  // Creates a record in the file inside the calling thread's transaction.
  rid_t create(const std::string& hdr, const std::string& body, uint32_t hint = 0,
               const serial_t& serial = serial_t::null) {
    sdesc_t* sd = nullptr;
    W_COERCE(dir.access(stpgid_t(fid), sd, IX));
    rid_t rid;
    W_COERCE(file_m::create_rec(fid, lpid_t::null, hint, cvec_t(hdr.data(), hdr.size()),
                                cvec_t(body.data(), body.size()), serial, *sd, rid, true));
    return rid;
  }
  // Appends to a record's body through the record file manager.
  void append(const rid_t& rid, const std::string& more) {
    sdesc_t* sd = nullptr;
    W_COERCE(dir.access(stpgid_t(fid), sd, IX));
    W_COERCE(file_m::append_rec(rid, cvec_t(more.data(), more.size()), *sd, false, serial_t::null));
  }
  // The whole body, read through the data pages of a large record.
  std::string body(const rid_t& rid) { return file_testing::record_body(rid); }
  // A record with a new logical id, inside the calling thread's transaction.
  lid_t create_logical(const std::string& hdr, const std::string& body) {
    vid_t vol;
    serial_t serial;
    W_COERCE(lids._generate_new_serials(kLvid, vol, 1, serial, lid_m::t_local_ref));
    const rid_t rid = create(hdr, body, 0, serial);
    W_COERCE(lids.associate(kLvid, serial, rid, false));
    return lid_t(kLvid, serial);
  }
  // Points the logical id at rid in the volume's index behind the cache's
  // back, as the index stands after the object moved under a cached entry.
  template <typename Id>
  void repoint_behind_cache(const serial_t& serial, const Id& id) {
    const uint32_t key = serial.data().high();
    const cvec_t k(&key, sizeof key);
    uint8_t old[lid_m::lid_entry_t::max_save_size];
    uint32_t len = sizeof old;
    bool found = false;
    W_COERCE(btree_m::lookup(_local_root, 1, lids.lid_key_type, true, smlevel_0::t_cc_none, k, old,
                             len, found));
    w_assert(found);
    W_COERCE(btree_m::remove(_local_root, 1, lids.lid_key_type, true, smlevel_0::t_cc_none, k,
                             cvec_t(old, len)));
    uint8_t e[lid_m::lid_entry_t::max_save_size];
    const lid_m::lid_entry_t entry = entry_of(id);
    entry.save(e);
    W_COERCE(btree_m::insert(_local_root, 1, lids.lid_key_type, true, smlevel_0::t_cc_none, k,
                             cvec_t(e, entry.save_size())));
  }
  // The mode the calling transaction holds on name (NL for none).
  lock_mode_t held(const lockid_t& name) {
    lock_mode_t m = NL;
    W_COERCE(smlevel_0::lm->query(name, m, xct()->tid(), false));
    return m;
  }

  static inline const lvid_t kLvid{9, 3};

  sm_stats_info_t stats;
  dir_m dir;
  lid_m lids{20, 100};
  // The file's logical id.
  serial_t file_serial;
  stid_t fid;
  stid_t lgid;
  lpid_t first;
  std::unique_ptr<bf_m> bf;

 private:
  void make_file() {
    W_COERCE(os_m::begin_xct());
    W_COERCE(dir.create_dir(kVol));
    W_COERCE(os_m::commit_xct());
    W_COERCE(io_m::dismount(kVol, true));
    W_COERCE(dir.mount(_world.path("v").c_str(), kVol));
    W_COERCE(os_m::begin_xct());
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, fid, 0, 1));
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, lgid, 0, 1));
    W_COERCE(file_m::create(fid, first));
    // The volume's two logical-id indexes, and the file's logical id.
    _local_root = new_btree();
    const lpid_t remote_root = new_btree();
    W_COERCE(lids._add_volume(kVol, kLvid, _local_root, remote_root));
    vid_t vol;
    W_COERCE(lids._generate_new_serials(kLvid, vol, 1, file_serial, lid_m::t_local_ref));
    W_COERCE(lids.associate(kLvid, file_serial, fid, false));
    sinfo_s s(fid.store, sinfo_s::t_file, 100, 0, smlevel_0::t_cc_record, first.page, file_serial);
    s.set_large_store(lgid.store);
    W_COERCE(dir.insert(stpgid_t(fid), s));
    W_COERCE(os_m::commit_xct());
  }

  static lpid_t new_btree() {
    stid_t sid;
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, sid, 0, 1));
    lpid_t root;
    W_COERCE(btree_m::create(stpgid_t(sid), root, false));
    return root;
  }
  static lid_m::lid_entry_t entry_of(const rid_t& rid) { return lid_m::lid_entry_t(shrid_t(rid)); }
  static lid_m::lid_entry_t entry_of(const stid_t& stid) { return lid_m::lid_entry_t(stid.store); }

  sm_stats_info_t* _saved_stats = nullptr;
  lid_m* _saved_lid = nullptr;
  lpid_t _local_root;
  dir_m* _saved_dir = nullptr;
  w_testing::temp_dir _dir{"tarv_pin"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world _world{false};
  std::unique_ptr<vol_testing::memory_io_t> _memory_io;
  bf_io_i* _saved_io = nullptr;
  std::unique_ptr<page_s[]> _area;
  file_m _fm;
};

}  // namespace pin_testing
