// The storage manager's options: adding them to the server's option group,
// the setters that check and apply the log size, the lock-escalation
// thresholds, the disk helper's name and the prefetch and background-flush
// switches; the store-flag mapping and the direct buffer, log and
// environment calls of os_m.
#include <cinttypes>
#include <cstdlib>
#include <iostream>
#include <string>

#include "btree/btree.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "file/file.h"
#include "interface/sm.h"
#include "log/log.h"
#include "log/log_base.h"
#include "option.h"
#include "recovery/chkpt.h"
#include "sthread.h"
#include "volume/io.h"

// The option pointers are null until setup_options passes their addresses to add_option, so code
// that may run earlier has to test them, as config_info does.
option_group_t* os_m::_options = nullptr;
option_t* os_m::_processor_set = nullptr;
option_t* os_m::_reformat_log = nullptr;
option_t* os_m::_prefetch = nullptr;
option_t* os_m::_bfm_strategy = nullptr;
option_t* os_m::_bufpoolsize = nullptr;
option_t* os_m::_locktablesize = nullptr;
option_t* os_m::_logdir = nullptr;
option_t* os_m::_logging = nullptr;
option_t* os_m::_logbufsize = nullptr;
option_t* os_m::_logsize = nullptr;
option_t* os_m::_vexlor = nullptr;
option_t* os_m::_multiserver = nullptr;
option_t* os_m::_error_log = nullptr;
option_t* os_m::_error_loglevel = nullptr;
option_t* os_m::_script_log = nullptr;
option_t* os_m::_script_loglevel = nullptr;
option_t* os_m::_lockEscalateToPageThreshold = nullptr;
option_t* os_m::_lockEscalateToStoreThreshold = nullptr;
option_t* os_m::_lockEscalateToVolumeThreshold = nullptr;
option_t* os_m::_numLidCacheEntries = nullptr;
option_t* os_m::_dcommit_timeout = nullptr;
option_t* os_m::_cc_alg_option = nullptr;

namespace {

// Text shown as the possible values of an option. The rows that use it have the plain string
// setter, so no level name is checked at this point.
constexpr const char* kLogLevels = "none|emerg|fatal|alert|internal|error|warning|info|debug";
constexpr const char* kLogDest = "- (stderr), syslogd (to syslog daemon), or <filename>";

// One row of the option table; the setter's default applies as it is added.
struct option_row {
  const char* name;
  const char* possible;
  const char* default_value;  // null: none
  const char* description;
  bool required;
  option_t::set_func_t set;
  // Address of the os_m pointer that receives the option once it is added.
  option_t** var;
};

// The shared check of the three escalation thresholds: level names it in
// the message for a negative value.
w_rc_t set_escalation(option_t* opt, const char* value, std::ostream* err, const char* level,
                      int32_t& threshold) {
  W_DO(option_t::set_value_long(opt, value, err));
  // The long setter has checked that the text is a 32-bit integer.
  const long long v = std::strtoll(value, nullptr, 0);
  // Base 0 follows the C prefixes, so 0x10 is 16 and 010 is 8. A negative number passes the long
  // setter and has to be refused here; threshold then keeps its old value.
  if (v < 0) {
    if (err != nullptr)
      *err << "Default mininum children to escalate to a " << level << " lock must be >= 0."
           << std::endl;
    return RC(optBADVALUE);
  }
  // A 0 from the user means "do not escalate" and is stored as never_escalate, while 5 is stored
  // as 5. The cast loses nothing, because the value is known to fit 32 bits.
  threshold = v == 0 ? smlevel_0::never_escalate : static_cast<int32_t>(v);
  return RCOK;
}

// The yes/no setter, then flag takes the value it accepted.
w_rc_t set_switch(option_t* opt, const char* value, std::ostream* err, bool& flag) {
  W_DO(option_t::set_value_bool(opt, value, err));
  bool bad = false;
  // Converts the text the option now holds. The setter has already accepted it as a yes/no value,
  // so bad is not looked at again. If the setter fails, flag is left alone.
  flag = option_t::str_to_bool(opt->value(), bad);
  return RCOK;
}

}  // namespace

w_rc_t os_m::setup_options(option_group_t* group) {
  // Because a default goes through the row's setter, adding the options already changes state: it
  // sets the prefetch and flush switches, the escalation thresholds, the log size and the helper's
  // name. The two required rows, sm_bufpoolsize and sm_logdir, have no default and must be given a
  // value.
  const option_row rows[] = {
      {"sm_processor_set", "psetid_t", nullptr, "SMP processor set (Solaris 2.6+ only)", false,
       option_t::set_value_long, &_processor_set},
      {"sm_reformat_log", "yes/no", "no", "yes will destroy your log", false,
       option_t::set_value_bool, &_reformat_log},
      {"sm_prefetch", "yes/no", "no", "no turns off page prefetching on scans", false,
       _set_option_prefetch, &_prefetch},
      {"sm_bfm_strategy", "0-32", "0x0", "bitmask indicating buffer manager strategy", false,
       option_t::set_value_long, &_bfm_strategy},
      {"sm_bufpoolsize", "#>64", nullptr, "size of buffer pool in Kbytes", true,
       option_t::set_value_long, &_bufpoolsize},
      {"sm_locktablesize", "#>64", "64000", "size of lock manager hash table", false,
       option_t::set_value_long, &_locktablesize},
      {"sm_logdir", "directory name", nullptr, "directory for log files", true,
       option_t::set_value_charstr, &_logdir},
      {"sm_logging", "yes/no", "yes", "yes indicates logging and recovery should be performed",
       false, option_t::set_value_bool, &_logging},
      {"sm_backgroundflush", "yes/no", "yes",
       "yes indicates background buffer pool flushing thread is enabled", false,
       _set_option_backgroundflush, &_backgroundflush},
      {"sm_logbufsize", "(>=4 and <=128)*(page size)", "128", "size of log buffer Kbytes", false,
       option_t::set_value_long, &_logbufsize},
      {"sm_logsize", "#>1000 or 0", "10000",
       "maximum size of the log in Kbytes, 0 for raw device -> use device size", false,
       _set_option_logsize, &_logsize},
      {"sm_vexlor", "file name", "vexlor", "name of program to use for disk I/O", false,
       _set_option_vexlor, &_vexlor},
      {"sm_multiserver", "yes/no", "no", "yes indicates support for accessing remote servers",
       false, option_t::set_value_bool, &_multiserver},
      {"sm_errlog", "string", "-", kLogDest, false, option_t::set_value_charstr, &_error_log},
      {"sm_errlog_level", "string", "error", kLogLevels, false, option_t::set_value_charstr,
       &_error_loglevel},
      {"sm_scriptlog", "string", "osh.log", kLogDest, false, option_t::set_value_charstr,
       &_script_log},
      {"sm_scriptlog_level", "string", "emerg", kLogLevels, false, option_t::set_value_charstr,
       &_script_loglevel},
      {"sm_lock_escalate_to_page_threshold", "0 (don't) or >0", "5",
       "after this many record level locks on a page, the page level lock is obtained", false,
       _set_option_lock_escalate_to_page, &_lockEscalateToPageThreshold},
      {"sm_lock_escalate_to_store_threshold", "0 (don't) or >0", "25",
       "after this many page level locks on a page, the store level lock is obtained", false,
       _set_option_lock_escalate_to_store, &_lockEscalateToStoreThreshold},
      {"sm_lock_escalate_to_volume_threshold", "0 (don't) or >0", "0",
       "after this many store level locks on a page, the volume level lock is obtained", false,
       _set_option_lock_escalate_to_volume, &_lockEscalateToVolumeThreshold},
      {"sm_num_lid_cache_entries", ">0", "10000", "number of entries in the logical id cache",
       false, option_t::set_value_long, &_numLidCacheEntries},
      {"sm_dcommit_timeout", "#>=30", "120",
       "seconds after which distrib commit will give up if it cannot finish", false,
       option_t::set_value_long, &_dcommit_timeout},
      {"sm_cc_alg", "file/page/record", "record", "default locking for file data", false,
       option_t::set_value_charstr, &_cc_alg_option},
  };
  // Adding or dropping a row breaks the build until this count is changed too.
  static_assert(sizeof rows / sizeof rows[0] == 23);
  for (const option_row& r : rows) {
    // The first option that cannot be added ends the loop with its error. Those before it stay in
    // the group, but _options is not set, since that happens only after the last row.
    W_DO(group->add_option(r.name, r.possible, r.default_value, r.description, r.required, r.set,
                           *r.var, &std::cerr));
  }
  _options = group;
  return RCOK;
}

// While a log is open the call reports success and changes nothing: neither the option's text nor
// max_logsz takes the new value.
w_rc_t os_m::_set_option_logsize(option_t* opt, const char* value, std::ostream* err) {
  // The log size cannot change under an open log.
  if (log != nullptr) return RCOK;
  W_DO(option_t::set_value_int8(opt, value, err));
  // The 64-bit setter has checked the text; kilobytes, any C base.
  const long long kb = std::strtoll(value, nullptr, 0);
  long long bytes;
  // A size whose bytes do not fit 64 bits is past any file-size limit.
  const bool overflow = __builtin_mul_overflow(kb, 1024LL, &bytes);
  // Only a positive overflow is too large. A negative one goes on to the lower limit below and is
  // refused there.
  if ((overflow && kb > 0) || (!overflow && bytes > sthread_init_t::max_os_file_size)) {
    if (err != nullptr) {
      *err << "Log size (sm_logsize) (";
      // On overflow the byte count is meaningless, so the message gives the kilobytes as entered.
      if (overflow)
        *err << kb << " KB";
      else
        *err << bytes;
      *err << ") exceeds limit (" << sthread_init_t::max_os_file_size
           << ") imposed by the operating system." << std::endl;
    }
    return RC(optBADVALUE);
  }
  // Exactly 0 passes, for a raw device whose own size is used. Otherwise 1023 KB, or 1047552
  // bytes, is refused and 1024 KB, or 1048576 bytes, is accepted. Negative sizes are refused here
  // as well.
  if (overflow || (bytes != 0 && bytes < 1048576)) {
    // Without a stream the message goes to std::cerr, preceded by the place in the source; the
    // upper-limit check above stays silent in that case.
    if (err == nullptr) {
      std::cerr << "Missing errstream at " << __LINE__ << " of file " << __FILE__;
      err = &std::cerr;
    }
    *err << "Log size (sm_logsize) must be more than 1024" << std::endl;
    return RC(optBADVALUE);
  }
  // max_logsz is an eighth of the whole size. The default of 10000 KB is 10240000 bytes and gives
  // 1280000; a size of 0 gives 0.
  max_logsz = static_cast<uint64_t>(bytes / 8);
  // Half of max_logsz, but at most 1048576. The default gives 640000; with 32768 KB max_logsz is
  // 4194304, its half is 2097152, and the cap applies.
  chkpt_displacement = max_logsz / 2 > 1048576 ? 1048576 : max_logsz / 2;
  return RCOK;
}

// This and the next two setters differ only in the level named in the message and the default they
// set. A transaction starts with these defaults and can change its own copy through
// set_escalation_thresholds.
w_rc_t os_m::_set_option_lock_escalate_to_page(option_t* opt, const char* value,
                                               std::ostream* err) {
  return set_escalation(opt, value, err, "page", defaultLockEscalateToPageThreshold);
}

w_rc_t os_m::_set_option_lock_escalate_to_store(option_t* opt, const char* value,
                                                std::ostream* err) {
  return set_escalation(opt, value, err, "store", defaultLockEscalateToStoreThreshold);
}

w_rc_t os_m::_set_option_lock_escalate_to_volume(option_t* opt, const char* value,
                                                 std::ostream* err) {
  return set_escalation(opt, value, err, "volume", defaultLockEscalateToVolumeThreshold);
}

w_rc_t os_m::_set_option_vexlor(option_t* opt, const char* value, std::ostream* err) {
  W_DO(option_t::set_value_charstr(opt, value, err));
  // The thread package keeps the pointer, and may start the helper after the
  // option group is gone: it gets a copy that lives as long as the process.
  static std::string name;
  name = opt->value();
  // Assigning to name can move its buffer, so the pointer is handed over again after each
  // assignment; the earlier one may no longer be valid.
  sthread_t::set_vexlor_name(name.c_str());
  return RCOK;
}

w_rc_t os_m::_set_option_prefetch(option_t* opt, const char* value, std::ostream* err) {
  W_DO(set_switch(opt, value, err, do_prefetch));
  return RCOK;
}

w_rc_t os_m::_set_option_backgroundflush(option_t* opt, const char* value, std::ostream* err) {
  // The flag is a static of the buffer manager, so the option can be applied while the options are
  // being set up, with no buffer manager object at hand.
  W_DO(set_switch(opt, value, err, bf_m::backgroundflush));
  return RCOK;
}

smlevel_0::store_flag_t os_m::_make_store_flag(smlevel_3::sm_store_property_t property) {
  switch (property) {
    case smlevel_3::t_regular:
      return st_regular;
    case smlevel_3::t_temporary:
      return st_tmp;
    case smlevel_3::t_load_file:
      return st_load_file;
    case smlevel_3::t_insert_file:
      return st_insert_file;
    // Listed so that the switch names this value explicitly; it has no store flag and ends at the
    // fatal error like any unknown value.
    case smlevel_3::t_bad_storeproperty:
      break;
  }
  // Callers pass only the four properties; anything else is a broken caller.
  W_FATAL(fcINTERNAL);
}

w_rc_t os_m::config_info(sm_config_info_t& info) {
  info.page_size = page_sz;
  // The largest small record is given without its tag, so the figure is what remains for the
  // caller's data.
  info.max_small_rec = rec_sizes::max_small - rec_sizes::tag_sz;
  info.lg_rec_page_space = rec_sizes::lg_page_data;
  // In kilobytes: the page size is divided first, so with 8192-byte pages 1000 buffers give 8000.
  // The pool is asked for its real page count; the sm_bufpoolsize text is not used.
  info.buffer_pool_size = static_cast<uint32_t>(bf_m::npages()) * (page_sz / 1024);
  // The option's setter has checked the value for a 32-bit integer.
  info.lid_cache_size =
      _numLidCacheEntries != nullptr && _numLidCacheEntries->value() != nullptr
          ? static_cast<uint32_t>(std::strtol(_numLidCacheEntries->value(), nullptr, 0))
          : 0;
  info.max_btree_entry_size = static_cast<uint32_t>(btree_m::max_entry_size());
  info.exts_on_page = static_cast<uint32_t>(io_m::max_extents_on_page());
  info.pages_per_ext = ext_sz;
  // These three values are constants of the build, not read from any option.
  info.multi_threaded_xct = 1;
  info.preemptive = 1;
  info.serial_bits64 = 0;
  // Tells whether a log object exists at this moment, whatever sm_logging says; before the log is
  // opened it is 0.
  info.logging = log != nullptr ? 1 : 0;
  return RCOK;
}

w_rc_t os_m::force_buffers(bool invalidate) {
  W_DO(bf_m::force_all(invalidate));
  return RCOK;
}

w_rc_t os_m::force_store_buffers(const stid_t& store, bool invalidate) {
  W_DO(bf_m::force_store(store, invalidate));
  return RCOK;
}

w_rc_t os_m::force_vol_hdr_buffers(const lvid_t& lvid) {
  const vid_t vid = io_m::get_vid(lvid);
  // An id that is not mounted yields the null volume, which is turned into eBADVOL here instead of
  // being used to build a store id.
  if (vid == vid_t::null) return RC(eBADVOL);
  // The volume's header pages are buffered under store 0. They are also invalidated, so the next
  // use reads them from disk.
  W_DO(bf_m::force_store(stid_t(vid, 0), true));
  return RCOK;
}

w_rc_t os_m::snapshot_buffers(uint32_t& ndirty, uint32_t& nclean, uint32_t& nfree,
                              uint32_t& nfixed) {
  bf_m::snapshot(ndirty, nclean, nfree, nfixed);
  return RCOK;
}

w_rc_t os_m::dump_buffers(std::ostream& out) {
  bf_m::dump(out);
  return RCOK;
}

w_rc_t os_m::dump_exts(std::ostream& out, vid_t vid, uint32_t start, uint32_t end) {
  W_DO(io_m::dump_exts(out, vid, start, end));
  return RCOK;
}

w_rc_t os_m::dump_stores(std::ostream& out, vid_t vid, uint32_t start, uint32_t end) {
  W_DO(io_m::dump_stores(out, vid, start, end));
  return RCOK;
}

w_rc_t os_m::set_disk_delay(uint32_t msec) {
  W_DO(io_m::set_disk_delay(msec));
  return RCOK;
}

w_rc_t os_m::sync_log() {
  // With no log there is nothing to make durable, so the call succeeds.
  if (log == nullptr) return RCOK;
  // The target is the log's current position as read at this call. Records that other threads
  // append afterwards are not waited for.
  W_DO(log->flush(log->curr_lsn()));
  return RCOK;
}

// On success value points into the process environment: the caller must not free it, and a later
// change to the environment may invalidate it. When the name is not set, the error log gets a line
// and value is left unchanged.
w_rc_t os_m::getenv(const char* name, const char*& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    log_errlog() << error_prio << "os_m: " << name << " environment not set" << flushl;
    return RC(fcNOTFOUND);
  }
  value = v;
  return RCOK;
}

w_rc_t os_m::checkpoint() {
  // Without a checkpoint object the request is dropped and the caller still gets RCOK.
  if (smlevel_1::chkpt != nullptr) smlevel_1::chkpt->wakeup_and_take();
  return RCOK;
}

// Writes every field as a name and a value on one line. No newline follows, so the caller ends the
// line.
std::ostream& operator<<(std::ostream& o, const sm_config_info_t& s) {
  return o << "  page_size " << s.page_size << "  max_small_rec " << s.max_small_rec
           << "  lg_rec_page_space " << s.lg_rec_page_space << "  buffer_pool_size "
           << s.buffer_pool_size << "  lid_cache_size " << s.lid_cache_size
           << "  max_btree_entry_size " << s.max_btree_entry_size << "  exts_on_page "
           << s.exts_on_page << "  pages_per_ext " << s.pages_per_ext << "  serial_bits64 "
           << s.serial_bits64 << "  preemptive " << s.preemptive << "  multi_threaded_xct "
           << s.multi_threaded_xct << "  logging " << s.logging;
}
