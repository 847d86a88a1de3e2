// Values every layer of the storage manager shares: the store flags kept in
// each page header, the store operations and deletion states of the store
// table with their printed forms, and the storage manager's error numbers
// that the volume and page layers raise.
#pragma once

#include <cstdint>
#include <iosfwd>

// Storage-manager error numbers (module 0x80000) raised by this layer.
enum : uint32_t {
  eRECWONTFIT = 0x8001E,  // "record will not fit"
  eDUPLICATE = 0x80013,   // "duplicate entries found"
  eBADARGUMENT = 0x80028,  // "bad argument or combination of arguments to function"
  // A page read from a volume whose two LSN copies differ: the write that
  // last reached it was torn. Restart recovery rewrites such a page from
  // the log.
  eBADPAGE = 0x80058,
  // Raised by the log.
  eEOF = 0x80012,                   // "end of scan/record reached"
  eOUTOFLOGSPACE = 0x8001D,         // "out of log space"
  eLOGVERSIONTOONEW = 0x80055,      // "Log created with newer incompatible server"
  eLOGVERSIONTOOOLD = 0x80056,      // "Log created with older incompatible server"
  eBADMASTERCHKPTFORMAT = 0x80057,  // "Bad format for master checkpoint"
  // Raised by the lock manager and by transaction termination.
  eNOQUARK = 0x80030,         // "no quark is open"
  eINQUARK = 0x80031,         // "a quark is open"
  eLOCKTIMEOUT = 0x80039,     // "lock timeout"
  eDEADLOCK = 0x8003B,        // "deadlock detected"
  eRETRY = 0x8003F,           // "retry the request (used internally)"
  eFOUNDEXTTOFREE = 0x80040,  // "unlock duration found an ext to free (used internally)"
  eNOCOORD = 0x80052,         // "Missing coordinator handle"
};

class log_m;
class lock_m;
class DeadlockEventCallback;
class GlobalDeadlockClient;
class ErrLog;
struct sm_stats_info_t;

class smlevel_0 {
 public:
  static constexpr int page_sz = 8192;
  static constexpr int ext_sz = 8;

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

  // Comparison conditions of range scans.
  enum cmp_t { bad_cmp_t = 0, eq = 1, gt = 2, ge = 3, lt = 4, le = 5 };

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

  // The log manager; null when the storage manager runs without a log.
  static log_m* log;
  // The storage manager's error log; null sends its entries to the standard
  // error stream.
  static ErrLog* errlog;
  // The process's statistics record.
  static sm_stats_info_t* stats;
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
};

inline smlevel_0::store_flag_t operator|(smlevel_0::store_flag_t a, smlevel_0::store_flag_t b) {
  return static_cast<smlevel_0::store_flag_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// "|bad|" for no flag, else "|regular|tmp|" and so on, one name per set bit.
std::ostream& operator<<(std::ostream&, smlevel_0::store_flag_t);
std::ostream& operator<<(std::ostream&, smlevel_0::store_operation_t);
std::ostream& operator<<(std::ostream&, smlevel_0::store_deleting_t);
