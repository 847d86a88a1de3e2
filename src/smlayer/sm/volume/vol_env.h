// What the volume layer (vol_t, io_m) uses of the layers above it: the
// buffer manager's volume-wide forces, the lock manager, the calling
// thread's transaction and statistics, the log's logical records of the
// extent map and the store table, the device table and the storage
// manager's error log. Those layers install their implementations here
// when they start (as page_env does for pages); a null member means the
// layer is absent: no locks are taken, nothing is logged (pages are only
// marked dirty) and the calling thread has no transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/sm_s.h"
#include "devid_t.h"
#include "lid_t.h"
#include "lock/lock.h"
#include "page/pmap.h"
#include "tid_t.h"
#include "w_rc.h"

class ErrLog;
class cvec_t;
class page_p;
class store_operation_param;

// The header of a device as the device table keeps it.
struct device_hdr_s {
  uint32_t format_version = 0;
  uint64_t quota_KB = 0;
  lvid_t lvid;
};

// Counters of the calling thread that the volume layer raises.
struct vol_thread_stats_t {
  uint32_t log_switches = 0;
  uint32_t alloc_page_in_ext = 0;
  uint32_t fm_ext_touch = 0;
  uint32_t fm_ext_touch_nop = 0;
  uint32_t await_vol_monitor = 0;
  uint32_t ext_lookup_hits = 0;
  uint32_t ext_lookup_misses = 0;
  uint32_t extent_lsearch = 0;
  uint32_t page_alloc_cnt = 0;
  uint32_t page_dealloc_cnt = 0;
};

// The buffer manager's volume-wide services (bf_m).
class vol_bf_i {
 public:
  virtual ~vol_bf_i() = default;
  // Writes the dirty pages of the store (or volume); flush also drops them.
  virtual w_rc_t force_store(const stid_t& stid, bool flush) = 0;
  virtual w_rc_t force_volume(vid_t vol, bool flush) = 0;
  // Drops the volume's pages without writing them.
  virtual w_rc_t discard_volume(vid_t vol) = 0;
  // Drops the pages of a store whose extents were given back, unwritten;
  // one in use is passed over (it is written later, as any dirty page).
  // exts: the extents the store held, listed before the free; null when
  // they could not be listed.
  virtual w_rc_t discard_freed_store(const stid_t& stid, const std::vector<uint32_t>* exts) = 0;
  virtual w_rc_t enable_background_flushing(vid_t vol) = 0;
  virtual w_rc_t disable_background_flushing(vid_t vol) = 0;
};

// The lock manager (lock_m). Time-outs in milliseconds, or WAIT_IMMEDIATE,
// or WAIT_SPECIFIED_BY_XCT. A lock not free at once with time-out 0 is
// eMAYBLOCK or eLOCKTIMEOUT. name_in_hdr receives the lock table's copy of
// the name, valid while the lock is held.
class vol_lock_i {
 public:
  virtual ~vol_lock_i() = default;
  virtual w_rc_t lock(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                      int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                      lockid_t** name_in_hdr) = 0;
  // As lock, also when a lock held on a parent implies it already.
  virtual w_rc_t lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                            int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                            lockid_t** name_in_hdr) = 0;
  // With the null tid and implicit false: the granted mode over all
  // holders, NL when nobody holds it.
  virtual w_rc_t query(const lockid_t& name, lock_mode_t& mode, const tid_t& tid,
                       bool implicit) = 0;
  // The mode the calling thread's transaction holds on name itself; NL
  // without a transaction. Takes no lock.
  virtual w_rc_t held_by_me(const lockid_t& name, lock_mode_t& mode) = 0;
};

// The calling thread's transaction (xct_t) and thread (smthread_t).
class vol_xct_i {
 public:
  virtual ~vol_xct_i() = default;
  // Whether the calling thread has an attached transaction; the operations
  // below that act on the transaction require one.
  virtual bool attached() = 0;
  virtual lsn_t anchor(bool grab) = 0;
  virtual void release_anchor(bool compensate) = 0;
  virtual void compensate(const lsn_t& anchor, bool undoable) = 0;
  virtual w_rc_t rollback(const lsn_t& to) = 0;
  // A level of images of temporary pages, put back on restore
  // (xct_t::keep_tmp_images).
  virtual void keep_tmp_images() = 0;
  virtual void release_tmp_images(bool restore) = 0;
  virtual void flush_logbuf() = 0;
  // Sets the transaction's logging for the calling thread; returns the
  // previous setting for restore_log_state.
  virtual bool set_log_state(bool on, bool& saved) = 0;
  virtual void restore_log_state(bool previous, bool saved) = 0;
  virtual void set_alloced() = 0;
  virtual void set_freed() = 0;
  // Load and insert files become regular stores at commit.
  virtual void add_load_store(const stid_t& stid) = 0;
  // Destroyed stores have their extents freed once the transaction ends.
  virtual void add_store_to_free(const stid_t& stid) = 0;
  // Restart recovery is running (analysis, redo or undo).
  virtual bool in_restart() = 0;
  // The transaction is undoing its changes (an abort, a rollback to a save
  // point or an anchor, or restart's undo).
  virtual bool rolling_back() = 0;
  // The calling thread's counters; never null.
  virtual vol_thread_stats_t& thread_stats() = 0;
};

// The log (log_m) and its logical records of the volume layer; present
// when a log exists. Each record writer writes when logging is on for the
// calling thread's transaction, else only marks the page dirty.
class vol_log_i {
 public:
  virtual ~vol_log_i() = default;
  // smlevel_0::logging_enabled.
  virtual bool logging_enabled() = 0;
  // The page_format record of an extent-link or store-node page: its
  // first slot, count and records.
  virtual w_rc_t page_format(page_p& page, int idx, int cnt, const cvec_t* vec) = 0;
  virtual w_rc_t alloc_pages_in_ext(page_p& page, uint32_t ext, const Pmap& pages) = 0;
  virtual w_rc_t free_pages_in_ext(page_p& page, uint32_t ext, const Pmap& pages) = 0;
  virtual w_rc_t create_ext_list(page_p& page, const stid_t& stid, uint32_t prev, uint32_t next,
                                 int count, const uint32_t* exts) = 0;
  virtual w_rc_t free_ext_list(page_p& page, const stid_t& stid, uint32_t first, int count) = 0;
  virtual w_rc_t set_ext_next(page_p& page, uint32_t ext, uint32_t next) = 0;
  virtual w_rc_t store_operation(page_p& page, const store_operation_param& op) = 0;
  // Mount and dismount records: no transaction, previous LSN prev; lsn
  // receives the record's LSN. Mounting and dismounting hold the
  // checkpoint serialisation mutex.
  virtual w_rc_t mount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) = 0;
  virtual w_rc_t dismount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) = 0;
  virtual void chkpt_mutex_acquire() = 0;
  virtual void chkpt_mutex_release() = 0;

  // What a volume header records of the log and is checked against at a
  // mount. kept is false for a log that keeps no identity (volumes are
  // then not checked); id is 0 while the log has none yet; made_now: the
  // log held no partition when it started.
  struct identity_t {
    bool kept = false;
    uint64_t id = 0;
    bool made_now = false;
    lsn_t durable;  // every record below is on disk
    lsn_t master;   // the master checkpoint's begin record
    std::string dir;
  };
  virtual identity_t identity() = 0;
  // The log's identity, made (durable) now when it has none.
  virtual w_rc_t take_identity(uint64_t& id) = 0;
  // The position the log last wrote into the header of volume vol at a
  // mount or a dismount (null when none), and its record, durable before
  // record_position returns.
  virtual lsn_t recorded_position(const lvid_t& vol) = 0;
  virtual w_rc_t record_position(const lvid_t& vol, const lsn_t& at) = 0;
  // Refuses the start with its one line (the log's refusal) and returns err.
  virtual w_rc_t refuse(const std::string& line, uint32_t err) = 0;
};

// The device table (device_m).
class vol_dev_i {
 public:
  virtual ~vol_dev_i() = default;
  virtual w_rc_t mount(const char* dev, const device_hdr_s& hdr, unsigned& vol_cnt) = 0;
  virtual w_rc_t dismount(const char* dev) = 0;
  virtual w_rc_t dismount_all() = 0;
  virtual bool is_mounted(const char* dev) = 0;
  virtual w_rc_t list_devices(const char**& names, devid_t*& ids, unsigned& count) = 0;
  virtual w_rc_t quota(const char* dev, int64_t& quota_KB) = 0;
};

// Process-wide; set once at start-up by the owning layers.
struct vol_env {
  static vol_bf_i* bf;
  static vol_lock_i* lock;
  static vol_xct_i* xct;
  static vol_log_i* log;
  static vol_dev_i* dev;
  static ErrLog* errlog;  // smlevel_0::errlog
  // smlevel_0::shutdown_clean: whether volumes still mounted when the I/O
  // manager ends are flushed (true) or dropped.
  static bool shutdown_clean;

  // The calling thread's counters (a process-wide record without a
  // transaction layer).
  static vol_thread_stats_t& stats();
  // A transaction is attached to the calling thread.
  static bool has_xct() { return xct && xct->attached(); }
};
