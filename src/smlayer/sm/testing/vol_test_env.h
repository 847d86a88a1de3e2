// Test-only stand-ins for the layers above the volume layer: a small buffer
// pool whose frames lie in the disk helpers' shared buffer, a lock table, a
// transaction with a record of the log records it wrote, and a device
// table. They implement exactly the interfaces of page_env and vol_env so
// that the real layers replace them; nothing here ships in the library.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "buffer/bf.h"
#include "page/page_env.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_testing.h"

namespace vol_testing {

// The disk helpers' shared buffer, made once per test program.
char* shared_buffer();
constexpr int kFrames = 192;
// Pages in the shared buffer that the pool does not use, for tests that
// read and write pages through io_m directly (helpers reach only it).
constexpr int kScratch = 9;
page_s* scratch_page(int i);

// A pool of frames in the shared buffer; one thread, so latches are only
// recorded. Dirty frames are written through io_m when forced or replaced.
class test_pool : public page_bf_i, public vol_bf_i {
 public:
  test_pool();
  ~test_pool() override;

  w_rc_t fix(int32_t timeout, page_s*& page, const lpid_t& pid, uint16_t tag, latch_mode_t mode,
             bool no_read, smlevel_0::store_flag_t& store_flags, bool ignore_store_id,
             smlevel_0::store_flag_t new_store_flags) override;
  w_rc_t refix(const page_s* page, latch_mode_t mode) override;
  void unfix(const page_s* page, bool dirty, int ref_bit) override;
  void discard_pinned_page(const page_s* page) override;
  void upgrade_latch(page_s*& page, latch_mode_t mode) override;
  void upgrade_latch_if_not_block(const page_s* page, bool& would_block) override;
  latch_mode_t latch_mode(const page_s* page) override;
  bool fixed_by_me(const page_s* page) override;
  bool is_bf_page(const page_s* page, bool in_table) override;
  void set_dirty(const page_s* page) override;
  bool is_dirty(const page_s* page) override;
  uint64_t version(const page_s* page) override;
  bool unchanged_since(const page_s* page, const lpid_t& pid, uint64_t version) override;
  // Moves whenever a frame latched exclusively is unfixed or a frame loses
  // its page, as the buffer pool's count does.
  uint64_t change_count() override { return _changes; }

  w_rc_t force_store(const stid_t& stid, bool flush) override;
  w_rc_t force_volume(vid_t vol, bool flush) override;
  w_rc_t discard_volume(vid_t vol) override;
  // Records the extents it is given (freed_exts), then drops the store's
  // frames whatever they are.
  w_rc_t discard_freed_store(const stid_t& stid, const std::vector<uint32_t>* exts) override;
  w_rc_t enable_background_flushing(vid_t) override { return RCOK; }
  w_rc_t disable_background_flushing(vid_t) override { return RCOK; }

  int pinned() const;  // fixes not yet undone
  int resident(vid_t vol) const;
  int forced_stores = 0;
  // The extents the last discard_freed_store was given; nullopt when it was
  // given none.
  std::optional<std::vector<uint32_t>> freed_exts;

 private:
  struct frame_t {
    lpid_t pid;
    bool used = false;
    bool dirty = false;
    int pins = 0;
    latch_mode_t mode = LATCH_NL;
    uint64_t version = 0;
  };
  int _index(const page_s* p) const;
  page_s* _page(int i) const { return reinterpret_cast<page_s*>(_base) + i; }
  template <typename Pred>
  w_rc_t _force(Pred which, bool write, bool drop);

  char* _base;
  frame_t _frames[kFrames];
  std::map<std::tuple<uint16_t, uint32_t>, int> _table;  // (volume, page) -> frame
  int _clock = 0;
  uint64_t _versions = 0;
  uint64_t _changes = 0;
};

// A lock table for a few transactions, each named by a number; the calling
// transaction is `current`. Conflicts answer eMAYBLOCK at once.
class test_locks : public vol_lock_i {
 public:
  w_rc_t lock(const lockid_t& name, lock_mode_t mode, lock_duration_t duration, int32_t timeout,
              lock_mode_t* prev_mode, lock_mode_t* prev_pgmode, lockid_t** name_in_hdr) override;
  w_rc_t lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                    int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                    lockid_t** name_in_hdr) override {
    return lock(name, mode, duration, timeout, prev_mode, prev_pgmode, name_in_hdr);
  }
  w_rc_t query(const lockid_t& name, lock_mode_t& mode, const tid_t& tid, bool implicit) override;
  w_rc_t held_by_me(const lockid_t& name, lock_mode_t& mode) override {
    mode = held(current, name);
    return RCOK;
  }

  // Held mode of the transaction; NL when none.
  lock_mode_t held(int xct, const lockid_t& name) const;
  // The table's copy of the name (carrying the extent flag), or null.
  const lockid_t* find(const lockid_t& name) const;
  void release_all(int xct);

  int current = 1;
  int waits = 0;    // requests made with a time-out other than 0
  int queries = 0;  // calls of query

 private:
  struct entry_t {
    lockid_t name;
    std::map<int, lock_mode_t> holders;
  };
  std::vector<std::unique_ptr<entry_t>> _entries;
  entry_t* _find(const lockid_t& name) const;
};

// The calling thread's transaction and the log: records are kept as text
// lines, written while logging is on and a transaction is attached (and
// the page's store is not temporary).
class test_xct_log : public page_xct_i, public page_log_i, public vol_xct_i, public vol_log_i {
 public:
  // page_xct_i
  bool current(page_xct_t& xct) override;
  tid_t oldest_tid() override { return tid_t(0, 1); }
  const tid_t* redo_tid() override { return nullptr; }
  bool active(const tid_t&) override { return true; }
  void tmp_page_changing(const page_p&, bool) override {}
  // page_log_i
  w_rc_t page_init(page_p& p) override { return _rec(p, "page_init"); }
  w_rc_t page_link(page_p& p, uint32_t, uint32_t) override { return _rec(p, "page_link"); }
  w_rc_t page_insert(page_p& p, int, int, const cvec_t*) override { return _rec(p, "page_insert"); }
  w_rc_t page_remove(page_p& p, int, int) override { return _rec(p, "page_remove"); }
  w_rc_t page_mark(page_p& p, int) override { return _rec(p, "page_mark"); }
  w_rc_t page_reclaim(page_p& p, int, const cvec_t&) override { return _rec(p, "page_reclaim"); }
  w_rc_t page_splice(page_p& p, int, int start, int len, const cvec_t&) override {
    return _rec(p, "page_splice " + std::to_string(start) + " " + std::to_string(len));
  }
  w_rc_t page_splicez(page_p& p, int, int start, int len, int, int, const cvec_t&) override {
    return _rec(p, "page_splicez " + std::to_string(start) + " " + std::to_string(len));
  }
  w_rc_t page_shift(page_p& p, int, int, int, int, int) override { return _rec(p, "page_shift"); }
  w_rc_t page_set_byte(page_p& p, int idx, uint8_t, uint8_t, int) override {
    return _rec(p, "page_set_byte " + std::to_string(idx));
  }
  w_rc_t page_set_bit(page_p& p, int, int) override { return _rec(p, "page_set_bit"); }
  w_rc_t page_clr_bit(page_p& p, int, int) override { return _rec(p, "page_clr_bit"); }
  w_rc_t page_read_back(page_p& p) override { return _rec(p, "page_read_back"); }
  // vol_xct_i
  bool attached() override { return has_xct; }
  lsn_t anchor(bool) override {
    anchors++;
    return lsn_t(1, static_cast<uint32_t>(records.size()));
  }
  void release_anchor(bool) override { anchors--; }
  void compensate(const lsn_t& a, bool) override {
    anchors--;
    compensated_from = static_cast<int>(a.lo());
  }
  w_rc_t rollback(const lsn_t&) override { return RCOK; }
  void keep_tmp_images() override {}
  void release_tmp_images(bool) override {}
  void flush_logbuf() override { flushes++; }
  bool set_log_state(bool on, bool& saved) override {
    saved = false;
    const bool was = logging_on;
    logging_on = on;
    return was;
  }
  void restore_log_state(bool previous, bool) override { logging_on = previous; }
  void set_alloced() override { alloced++; }
  void set_freed() override { freed++; }
  void add_load_store(const stid_t& s) override { load_stores.push_back(s); }
  void add_store_to_free(const stid_t& s) override { stores_to_free.push_back(s); }
  bool in_restart() override { return restart; }
  bool rolling_back() override { return rolling; }
  vol_thread_stats_t& thread_stats() override { return stats; }
  // vol_log_i
  bool logging_enabled() override { return true; }
  w_rc_t page_format(page_p& p, int, int, const cvec_t*) override { return _rec(p, "page_format"); }
  w_rc_t alloc_pages_in_ext(page_p& p, uint32_t ext, const Pmap& m) override {
    return _rec(p, "alloc_pages_in_ext " + std::to_string(ext) + " " + w_testing::printed(m));
  }
  w_rc_t free_pages_in_ext(page_p& p, uint32_t ext, const Pmap& m) override {
    return _rec(p, "free_pages_in_ext " + std::to_string(ext) + " " + w_testing::printed(m));
  }
  w_rc_t create_ext_list(page_p& p, const stid_t&, uint32_t prev, uint32_t next, int count,
                         const uint32_t* exts) override;
  w_rc_t free_ext_list(page_p& p, const stid_t&, uint32_t first, int count) override {
    return _rec(p, "free_ext_list " + std::to_string(first) + " " + std::to_string(count));
  }
  w_rc_t set_ext_next(page_p& p, uint32_t ext, uint32_t next) override {
    return _rec(p, "set_ext_next " + std::to_string(ext) + " " + std::to_string(next));
  }
  w_rc_t store_operation(page_p& p, const store_operation_param& op) override;
  w_rc_t mount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) override;
  w_rc_t dismount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) override;
  void chkpt_mutex_acquire() override { chkpt_held++; }
  void chkpt_mutex_release() override { chkpt_held--; }
  // The log as volumes see it: by default one that keeps no identity.
  identity_t identity() override { return log_identity; }
  w_rc_t take_identity(uint64_t& id) override {
    if (log_identity.id == 0) log_identity.id = identity_to_take;
    id = log_identity.id;
    return RCOK;
  }
  lsn_t recorded_position(const lvid_t& vol) override {
    const auto it = positions.find({vol.high, vol.low});
    return it == positions.end() ? lsn_t::null : it->second;
  }
  w_rc_t record_position(const lvid_t& vol, const lsn_t& at) override {
    positions[{vol.high, vol.low}] = at;
    return RCOK;
  }
  w_rc_t refuse(const std::string& line, uint32_t err) override {
    refusals.push_back(line);
    return RC(err);
  }
  identity_t log_identity;
  // The positions recorded, by logical volume id.
  std::map<std::pair<uint32_t, uint32_t>, lsn_t> positions;
  uint64_t identity_to_take = 0x1234;
  std::vector<std::string> refusals;

  // Records whose text starts with prefix.
  std::vector<std::string> starting(const std::string& prefix) const;

  bool has_xct = true;
  bool logging_on = true;
  bool restart = false;
  bool rolling = false;
  int anchors = 0;
  int flushes = 0;
  int compensated_from = -1;
  int alloced = 0;
  int freed = 0;
  int chkpt_held = 0;
  std::vector<stid_t> load_stores;
  std::vector<stid_t> stores_to_free;
  std::vector<std::string> records;  // "text @page"
  vol_thread_stats_t stats;

 private:
  w_rc_t _rec(page_p& p, const std::string& text);
};

// A device table keyed by path.
class test_devices : public vol_dev_i {
 public:
  w_rc_t mount(const char* dev, const device_hdr_s& hdr, unsigned& vol_cnt) override;
  w_rc_t dismount(const char* dev) override;
  w_rc_t dismount_all() override;
  bool is_mounted(const char* dev) override { return _devs.count(dev) != 0; }
  w_rc_t list_devices(const char**& names, devid_t*& ids, unsigned& count) override;
  w_rc_t quota(const char* dev, int64_t& quota_KB) override;

 private:
  std::map<std::string, device_hdr_s> _devs;
};

// Installs the stand-ins and an I/O manager, with a temporary directory
// for volume files; removes them all. Without locks and a transaction the
// volume layer runs as it does with those layers absent.
class vol_world {
 public:
  explicit vol_world(bool with_xct_and_locks = true);
  ~vol_world();

  std::string path(const char* name) const { return _dir.file(name); }
  // Formats a device and a volume of npages pages on it, and mounts it.
  void make_volume(const char* name, uint32_t npages, vid_t vid, const lvid_t& lvid);

  w_testing::temp_dir _dir{"tarv_vol"};
  bool _full;
  test_pool pool;
  test_locks locks;
  test_xct_log xct;
  test_devices devices;
  std::unique_ptr<io_m> io;
};

// For benchmarks that keep more pages than the shared buffer has frames:
// the buffer pool's page I/O for one volume, reading a page from the volume
// file the first time and from memory after it was written back, so the
// pool's frames may lie anywhere.
class memory_io_t : public bf_io_i {
 public:
  explicit memory_io_t(const std::string& path);
  ~memory_io_t() override;
  memory_io_t(const memory_io_t&) = delete;
  memory_io_t& operator=(const memory_io_t&) = delete;

  w_rc_t read_page(const lpid_t& pid, page_s& page) override;
  void write_many_pages(page_s** pages, int n) override;
  w_rc_t get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags) override {
    return io_m::get_store_flags(stid, flags);
  }

 private:
  int _fd;
  std::map<uint32_t, std::unique_ptr<page_s>> _pages;
};

}  // namespace vol_testing
