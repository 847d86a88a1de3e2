// The storage manager's start and stop: os_m's constructor builds the
// process-wide managers from the options, opens the log, runs restart and
// checks that every volume it found can be mounted again; the destructor
// shuts down cleanly or quickly and deletes the managers in reverse.
#include "interface/sm.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "base/smthread.h"
#include "btree/btree.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/lid.h"
#include "lock/deadlock_events.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "option.h"
#include "recovery/chkpt.h"
#include "recovery/restart.h"
#include "rtree/rtree.h"
#include "volume/device.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "xct/logstub.h"

int os_m::_instance_cnt = 0;

namespace {

// An option's value as a C integer of any base; the option's setter has
// checked the text already. An option without a value (a required one the
// command line left out) reads as 0, which every size check refuses.
long long option_number(const option_t* opt) {
  return opt->value() != nullptr ? std::strtoll(opt->value(), nullptr, 0) : 0;
}

bool option_yes(const option_t* opt) {
  bool bad = false;
  return opt->value() != nullptr && option_t::str_to_bool(opt->value(), bad);
}

// An option's text for a message; "" when it has none.
const char* option_text(const option_t* opt) { return opt->value() != nullptr ? opt->value() : ""; }

bool has_value(const option_t* opt) { return opt != nullptr && opt->value() != nullptr; }

// A set-up failure that is not a setting's: the message is in the error
// log; the process stops.
[[noreturn]] void stop(uint32_t err) {
  W_FATAL(err);
  std::abort();  // fatal() does not return
}

// A setting the storage manager refuses: its message is in the error log
// (or on the standard error stream, before there is one), and the process
// ends with status 1, as a program given a bad command line does. Nothing
// of the storage manager is torn down: no volume is mounted and nothing is
// logged yet; the disk helpers end with this process.
[[noreturn]] void refuse_setting() {
  std::fflush(nullptr);
  std::_Exit(1);
}

void remount_recovered_volumes();

// A start the log or restart refused (log_base::refuse): the reason on the
// standard error stream, then the end of the process with status 1. Nothing
// found is destroyed, and nothing is written.
[[noreturn]] void refuse_start(const w_rc_t& rc) {
  const std::string& why = log_base::refusal();
  std::cerr << "The storage manager cannot start: "
            << (why.empty() ? std::string(w_error_t::error_string(rc.err_num())) : why)
            << std::endl;
  if (why.empty() && smlevel_0::errlog != nullptr) {
    smlevel_0::errlog->stream() << error_prio << "The storage manager cannot start: " << rc
                                << flushl;
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

template <typename T>
void destroy(T*& p) {
  delete p;
  p = nullptr;
}

template <typename T>
T* created(T* p) {
  if (p == nullptr) stop(fcOUTOFMEMORY);
  return p;
}

}  // namespace

os_m::os_m() {
  init_errorcodes();

  if (++_instance_cnt > 1) {
    if (errlog != nullptr)
      errlog->stream() << error_prio << "os_m cannot be instantiated more than once" << flushl;
    stop(fcINTERNAL);
  }

  // Every option below is read through the pointers setup_options filled.
  w_assert(_options != nullptr);

  // The error log's own constructor stops the process on a file it cannot
  // open; that is a setting like any other here.
  if (const char* dest = _error_log->value(); dest != nullptr && std::strcmp(dest, "-") != 0) {
    const int fd = ErrLog::open_file(dest);
    if (fd < 0) {
      const int err = errno;
      std::cerr << "Error log (sm_errlog = " << dest << ") cannot be opened: " << std::strerror(err)
                << std::endl;
      refuse_setting();
    }
    ::close(fd);
  }
  errlog = created(new (std::nothrow) ErrLog("os_m", log_to_unix_file, _error_log->value(),
                                             log_error, nullptr, 0));
  if (has_value(_error_loglevel)) {
    // "none", the first of the levels the option lists, drops everything as
    // "off" does; a name the error log does not know is refused, never read
    // as "log nothing".
    const char* level = _error_loglevel->value();
    bool known = true;
    const LogPriority prio =
        std::strcmp(level, "none") == 0 ? log_none : ErrLog::parse(level, &known);
    if (!known) {
      errlog->stream() << error_prio << "Error log level (sm_errlog_level = " << level
                       << ") is not one of " << _error_loglevel->description() << flushl;
      refuse_setting();
    }
    errlog->setloglevel(prio);
  }
  vol_env::errlog = errlog;

  shutting_down = false;
  shutdown_clean = true;

  if (const char* cc = _cc_alg_option->value(); cc != nullptr) {
    if (std::strcmp(cc, "record") == 0) cc_alg = t_cc_record;
    if (std::strcmp(cc, "page") == 0) cc_alg = t_cc_page;
    if (std::strcmp(cc, "file") == 0) cc_alg = t_cc_file;
  }

  // Milliseconds in a signed 32-bit field: a time-out past about 24 days
  // would wrap to a negative one.
  const long long dcommit_ms = option_number(_dcommit_timeout) * 1000;
  if (dcommit_ms < 0 || dcommit_ms > INT32_MAX) {
    errlog->stream() << error_prio << "Distributed commit time-out (sm_dcommit_timeout = "
                     << option_text(_dcommit_timeout) << ") is out of range" << flushl;
    refuse_setting();
  }
  dcommit_timeout = static_cast<int32_t>(dcommit_ms);

  // The buffer pool and the log buffers share one block of memory with the
  // disk helpers, whose size is a 32-bit count of bytes.
  const long long pool_kb = option_number(_bufpoolsize);
  const long long npages = (pool_kb * 1024 + page_sz - 1) / page_sz;
  if (npages < 10) {
    errlog->stream() << error_prio << "ERROR: buffer size (" << option_text(_bufpoolsize)
                     << "-KB) is too small" << flushl;
    errlog->stream() << error_prio << "       at least " << 10 * page_sz / 1024 << "-KB is needed"
                     << flushl;
    refuse_setting();
  }
  const long long logbuf_bytes = option_number(_logbufsize) * 1024;
  if (logbuf_bytes > INT32_MAX) {
    errlog->stream() << error_prio << "Log buf size (sm_logbufsize = " << logbuf_bytes
                     << " ) is too big: individual log files can't be large files yet." << flushl;
    refuse_setting();
  }
  if (logbuf_bytes < 4 * page_sz) {
    errlog->stream() << error_prio << "Log buf size (sm_logbufsize = " << logbuf_bytes
                     << " ) is too small for pages of size " << page_sz << " bytes." << flushl;
    refuse_setting();
  }
  const bool logging = option_yes(_logging);
  const uint64_t shm_bytes =
      bf_m::shm_needed(static_cast<int>(std::min<long long>(npages, INT32_MAX))) +
      (logging ? static_cast<uint64_t>(log_m::shm_needed(static_cast<int>(logbuf_bytes))) : 0);
  if (npages > INT32_MAX || shm_bytes > UINT32_MAX) {
    errlog->stream() << error_prio << "ERROR: buffer size (" << option_text(_bufpoolsize)
                     << "-KB) and log buffer size (" << logbuf_bytes
                     << " bytes) are too large together" << flushl;
    refuse_setting();
  }
  const long long locktable = option_number(_locktablesize);
  if (locktable > INT32_MAX || !lock_m::table_size_ok(static_cast<int>(locktable))) {
    errlog->stream() << error_prio
                     << "Lock table size (sm_locktablesize = " << option_text(_locktablesize)
                     << ") is out of range" << flushl;
    refuse_setting();
  }

  if (logging && _logdir->value() == nullptr) {
    errlog->stream() << error_prio << "Log directory (sm_logdir) is not set" << flushl;
    refuse_setting();
  }
  if (!logging && !smu) {
    errlog->stream() << error_prio
                     << "os_m:: Cannot run without a log: set sm_logging configuration option."
                     << flushl;
    refuse_setting();
  }

  char* shm = nullptr;
  if (const w_rc_t rc = sthread_t::set_bufsize(static_cast<uint32_t>(shm_bytes), shm);
      rc.is_error()) {
    errlog->stream() << error_prio << "The shared block of " << shm_bytes
                     << " bytes for the buffer pool and the log buffers (sm_bufpoolsize, "
                        "sm_logbufsize) and its disk helpers (sm_vexlor) cannot be set up: "
                     << rc << flushl;
    refuse_setting();
  }
  w_assert(reinterpret_cast<uintptr_t>(shm) % 4 == 0);

  bf = created(new (std::nothrow) bf_m(static_cast<uint32_t>(npages), shm,
                                       static_cast<uint32_t>(option_number(_bfm_strategy))));
  shm += bf_m::shm_needed(static_cast<int>(npages));
  lm = created(new (std::nothrow) lock_m(static_cast<int>(locktable)));
  dev = created(new (std::nothrow) device_m);
  vol_env::dev = dev;
  io = created(new (std::nothrow) io_m);

  if (has_value(_processor_set)) {
    errlog->stream() << error_prio << "Not configured for processor sets:"
                     << " Configuration sm_processor_set ignored." << flushl;
  }

  if (logging) {
    const w_rc_t rc =
        log_m::new_log_m(log, _logdir->value(), max_logsz, static_cast<int>(logbuf_bytes),
                         static_cast<int>(logbuf_bytes), shm, option_yes(_reformat_log));
    if (rc.is_error()) {
      // A log it found and may not start on says so in its one line.
      if (!log_base::refusal().empty()) refuse_start(rc);
      errlog->stream() << error_prio << "The log in " << _logdir->value()
                       << " (sm_logdir, sm_logsize) cannot be opened: " << rc << flushl;
      if (rc.err_num() != fcOS) refuse_setting();
      // A log directory that is gone or cannot be read: one line of the
      // refused start says which.
      (void)log_base::refuse(std::string("the log directory ") + _logdir->value() +
                             " cannot be opened: " +
                             (rc.sys_err_num() != 0 ? std::strerror(rc.sys_err_num())
                                                    : w_error_t::error_string(rc.err_num())) +
                             "; put back the log directory (sm_logdir) from a copy made while "
                             "the storage manager was stopped");
      refuse_start(rc);
    }
  }
  // The page and volume layers log through transactions; their writers
  // follow whether there is a log.
  xct_install_page_env();
  xct_install_vol_env();

  smlevel_2::bt = created(new (std::nothrow) btree_m);
  smlevel_2::fi = created(new (std::nothrow) file_m);
  smlevel_2::rt = created(new (std::nothrow) rtree_m);
  smlevel_1::chkpt = created(new (std::nothrow) chkpt_m);
  smlevel_3::dir = created(new (std::nothrow) dir_m);

  smlevel_4::OSM = this;
  // Room for as many volumes as the I/O manager mounts.
  const long long lid_cache = option_number(_numLidCacheEntries);
  smlevel_4::lid = created(new (std::nothrow) lid_m(
      io_m::max_vols, static_cast<int>(std::clamp<long long>(lid_cache, 0, INT32_MAX))));

  if (logging) {
    redo_tid = restart_m::redo_tid();
    if (const w_rc_t rc = restart_m().recover(log->master_lsn()); rc.is_error()) refuse_start(rc);
    // The volumes are mounted again next, which writes every page restart
    // left dirty, each with its image. A crash that left the log full leaves
    // it no room for those until a checkpoint lets it free what the
    // transactions restart ended no longer hold.
    smlevel_1::chkpt->take();
    remount_recovered_volumes();
    redo_tid = nullptr;
  }

  operating_mode = t_forward_processing;
  smlevel_1::chkpt->take();

  sm_config_info_t info;
  W_COERCE(config_info(info));
  w_assert(info.max_small_rec == 8096);
  w_assert(info.lg_rec_page_space == 8116);

  smlevel_1::chkpt->spawn_chkpt_thread();
  do_prefetch = option_yes(_prefetch);
}

namespace {

void remount_recovered_volumes() {
  // Restart leaves mounted in the I/O manager the volumes the log names. Each
  // is mounted again through its device, which also opens its directory; a
  // device that cannot be mounted any more is reported and passed over.
  char names[io_m::max_vols][256];
  char* name_ptrs[io_m::max_vols];
  for (int i = 0; i < io_m::max_vols; ++i) name_ptrs[i] = names[i];
  vid_t vids[io_m::max_vols];
  int n = 0;
  io_m::enter();
  w_rc_t rc = io_m::get_vols(0, io_m::max_vols, name_ptrs, vids, n);
  if (!rc.is_error()) rc = io_m::dismount_all(true);
  io_m::leave();
  W_COERCE(rc);

  for (int i = 0; i < n; ++i) {
    uint32_t vol_cnt = 0;
    const w_rc_t mounted = os_m::_mount_dev(names[i], vol_cnt, vids[i]);
    if (mounted.is_error()) {
      smlevel_0::errlog->stream() << error_prio << "Volume on device " << names[i]
                                  << " cannot be mounted again after restart: "
                                  << w_error_t::error_string(mounted.err_num()) << flushl;
      continue;
    }
    W_COERCE(os_m::_dismount_dev(names[i], false));
  }
}

}  // namespace

os_m::~os_m() {
  if (--_instance_cnt != 0) {
    std::ostream& out = errlog != nullptr ? errlog->stream() : std::cerr;
    if (errlog != nullptr) out << error_prio;
    out << "os_m::~os_m() : " << std::endl
        << "\twarning --- destructor called more than once" << std::endl
        << "\tignored";
    if (errlog != nullptr)
      out << flushl;
    else
      out << std::endl;
    return;
  }

  W_COERCE(bf_m::disable_background_flushing());
  shutting_down = true;

  if (xct_t* x = xct_t::me(); x != nullptr) smthread_t::me()->detach_xct(x);

  const int prepared = xct_t::cleanup(false);

  if (shutdown_clean) {
    W_COERCE(smlevel_3::dir->dismount_all(true, false));
    W_COERCE(bf_m::force_all(true));
    smlevel_1::chkpt->take();
    smlevel_1::chkpt->retire_chkpt_thread();
    if (prepared > 0) {
      // The volumes a prepared transaction holds are closed without
      // writing records: its locks keep them out of the second pass's log.
      w_assert(logging_enabled);
      logging_enabled = false;
      W_COERCE(smlevel_3::dir->dismount_all(true, true));
      w_assert(!logging_enabled);
      logging_enabled = true;
    }
    W_COERCE(io_m::dismount_all_dev());
  } else {
    smlevel_1::chkpt->retire_chkpt_thread();
    // Nothing of a quick shutdown reaches the log: restart redoes the work
    // from what was forced.
    log_m* hidden = log;
    log = nullptr;
    W_COERCE(smlevel_3::dir->dismount_all(false, true));
    W_COERCE(io_m::dismount_all_dev());
    log = hidden;
  }

  const int left = xct_t::cleanup(true);
  w_assert(left == 0);

  destroy(smlevel_4::lid);
  destroy(smlevel_3::dir);
  destroy(smlevel_1::chkpt);
  destroy(smlevel_2::rt);
  destroy(smlevel_2::fi);
  destroy(smlevel_2::bt);
  destroy(lm);
  destroy(global_deadlock_client);
  destroy(deadlockEventCallback);
  // The pool writes its dirty pages on a clean shutdown, drops them on a
  // quick one.
  vol_env::shutdown_clean = shutdown_clean;
  destroy(bf);
  destroy(log);
  xct_install_vol_env();
  destroy(io);
  vol_env::dev = nullptr;
  destroy(dev);
  smlevel_4::OSM = nullptr;
  vol_env::errlog = nullptr;
  destroy(errlog);

  char* none = nullptr;
  w_rc_t rc = sthread_t::set_bufsize(0, none);
  if (rc.is_error()) std::cerr << "os_m: Warning: set_bufsize(0):" << std::endl << rc << std::endl;
}
