// Values every layer of the storage manager shares: the store flags kept in
// each page header, the store operations and deletion states of the store
// table with their printed forms; the error numbers stand in sm_errors.h.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_errors.h"

class bf_m;
class btree_m;
class chkpt_m;
class device_m;
class dir_m;
class file_m;
class io_m;
class lid_m;
class log_m;
class os_m;
class rtree_m;
struct tid_t;
class option_t;
class lock_m;
class DeadlockEventCallback;
class GlobalDeadlockClient;
class ErrLog;
struct sm_stats_info_t;

class smlevel_0 {
 public:
  static constexpr int page_sz = 8192;
  static constexpr int ext_sz = 8;

  // Registers the "Storage Manager" error module (sm_errors.cpp); later
  // calls do nothing. A refusal by the registry is fatal.
  static void init_errorcodes();

  // Kept in every page header (4 bytes); a bit set, not an enumeration of
  // exclusive values.
  enum store_flag_t : uint32_t {
    st_bad = 0x0,
    st_regular = 0x01,
    st_tmp = 0x02,  // temporary: its pages are never logged
    st_load_file = 0x04,
    st_insert_file = 0x08,
    st_empty = 0x100,
  };

  enum store_operation_t : uint32_t {
    t_delete_store = 0,
    t_create_store = 1,
    t_set_deleting = 2,
    t_set_store_flags = 3,
    t_set_first_ext = 4,
  };

  enum store_deleting_t : uint32_t {
    t_not_deleting_store = 0,
    t_deleting_store = 1,
    t_store_freeing_exts = 2,
    t_unknown_deleting = 3,
  };

  // Comparison conditions of range scans. Callers pass any number here and
  // the scans refuse one that names no condition (eBADCMPOP): the fixed
  // underlying type makes every such number a value of the type.
  enum cmp_t : int32_t { bad_cmp_t = 0, eq = 1, gt = 2, ge = 3, lt = 4, le = 5 };

  // Lock granularity of a transaction or an index operation.
  enum concurrency_t : uint32_t {
    t_cc_bad = 0,
    t_cc_none = 1,
    t_cc_record = 2,
    t_cc_page = 3,
    t_cc_file = 4,
    t_cc_vol = 5,
    t_cc_kvl = 6,
    t_cc_im = 7,
    t_cc_modkvl = 8,
    t_cc_append = 9,
  };

  enum operating_mode_t : uint32_t {
    t_not_started = 0,
    t_in_analysis = 1,
    t_in_redo = 2,
    t_in_undo = 4,
    t_forward_processing = 8,
  };

  // The process-wide managers of the lowest level: buffer pool, device
  // table and I/O manager. os_m's constructor creates them and its
  // destructor deletes them; null outside its lifetime.
  static bf_m* bf;
  static device_m* dev;
  static io_m* io;
  // The log manager; null when the storage manager runs without a log.
  static log_m* log;
  // The storage manager's error log; null sends its entries to the standard
  // error stream.
  static ErrLog* errlog;
  // The statistics record the storage manager counts into: the process's
  // own, or one a program lends it for a while. It always names a record:
  // setting it to null gives the process's own back, so that what counts as
  // it ends (a thread, a dismount at the I/O manager's end) never meets a
  // record the program has taken away.
  class stats_record_t {
   public:
    constexpr explicit stats_record_t(sm_stats_info_t* own) : _own(own), _record(own) {}
    stats_record_t(const stats_record_t&) = delete;
    stats_record_t& operator=(sm_stats_info_t* lent) {
      _record = lent != nullptr ? lent : _own;
      return *this;
    }
    sm_stats_info_t* operator->() const { return _record; }
    operator sm_stats_info_t*() const { return _record; }

   private:
    sm_stats_info_t* const _own;
    sm_stats_info_t* _record;
  };
  static stats_record_t stats;
  // Bytes of one log partition (one eighth of the configured log size) and
  // the log growth between two checkpoints; set from the log size option.
  static uint64_t max_logsz;
  static uint64_t chkpt_displacement;
  static operating_mode_t operating_mode;
  // Restart is in analysis, redo or undo.
  static bool in_recovery() { return (operating_mode & 7) != 0; }
  // The lock manager.
  static lock_m* lm;
  // The observer of deadlocks, owned by the storage manager; null when none
  // is installed.
  static DeadlockEventCallback* deadlockEventCallback;
  // Waits of transactions in external two-phase commit go through it when
  // present; null until the distributed commit layer installs one.
  static GlobalDeadlockClient* global_deadlock_client;
  // A clean shutdown: the buffer manager writes every dirty page back when it
  // is destroyed; otherwise it drops them for restart to redo.
  static bool shutdown_clean;
  // False while restart redoes the log: redo changes pages without writing
  // records. The log writers read it.
  static bool logging_enabled;

  // Set from the storage manager's options (sm.h) before it is built.
  // True once shutdown has begun.
  static bool shutting_down;
  // Page prefetching on scans.
  static bool do_prefetch;
  // Distributed-commit time-out in milliseconds.
  static int32_t dcommit_timeout;
  // Default locking level of file data.
  static concurrency_t cc_alg;
  // Escalation thresholds new transactions start with; never_escalate means
  // no escalation at that level.
  static constexpr int32_t never_escalate = 2147483646;
  static int32_t defaultLockEscalateToPageThreshold;
  static int32_t defaultLockEscalateToStoreThreshold;
  static int32_t defaultLockEscalateToVolumeThreshold;
  // The option "sm_backgroundflush", read by the buffer pool's cleaner.
  static option_t* _backgroundflush;
  // While restart and the remount check after it run: the transaction whose
  // record redo is applying (restart_m's); null otherwise.
  static const tid_t* redo_tid;
};

// The managers of the storage manager's first level, created and deleted by
// os_m; null outside its lifetime.
struct smlevel_1 {
  static chkpt_m* chkpt;
};

// The index and record-file managers, created and deleted by os_m.
struct smlevel_2 {
  static btree_m* bt;
  static file_m* fi;
  static rtree_m* rt;
};

// The store properties callers ask for when creating files and indexes; the
// store flags kept on the pages follow from them (os_m::_make_store_flag).
struct smlevel_3 {
  enum sm_store_property_t : uint32_t {
    t_regular = 1,
    t_temporary = 2,
    t_load_file = 4,
    t_insert_file = 8,
    t_bad_storeproperty = 128,
  };
  // The store directory, created and deleted by os_m.
  static dir_m* dir;
};

// The interface level: the logical-id manager and the one os_m instance,
// both set while that instance lives.
struct smlevel_4 {
  static lid_m* lid;
  static os_m* OSM;
};

inline smlevel_0::store_flag_t operator|(smlevel_0::store_flag_t a, smlevel_0::store_flag_t b) {
  return static_cast<smlevel_0::store_flag_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// "|bad|" for no flag, else "|regular|tmp|" and so on, one name per set bit.
std::ostream& operator<<(std::ostream&, smlevel_0::store_flag_t);
std::ostream& operator<<(std::ostream&, smlevel_0::store_operation_t);
std::ostream& operator<<(std::ostream&, smlevel_0::store_deleting_t);
// "regular", "temporary", "load_file", "insert_file", "bad_storeproperty";
// any other value writes nothing.
std::ostream& operator<<(std::ostream&, smlevel_3::sm_store_property_t);
