// The log manager front: locking, sync statistics, the checkpoint's wait
// for log growth, and the forward iterator of restart.
#include "log/log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "base/fail_point.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "errlog.h"
#include "log/log_io.h"
#include "log/srv_log.h"
#include "option.h"
#include "w_base.h"

log_stats_t log_m::stats;
uint32_t log_m::nrecs_at_last_sync = 0;
uint32_t log_m::nbytes_at_last_sync = 0;

namespace {
sm_stats_t& sm_stats() { return smlevel_0::stats->sm; }
}  // namespace

log_m::log_m() { _shared->_min_chkpt_rec_lsn = lsn_t(1, 0); }

log_m::~log_m() { delete _log; }

w_rc_t log_m::check_logsize(uint64_t kb) {
  if (kb == 0) return RCOK;
  const uint64_t partition = kb * 1024 / 8;
  if (kb < 1024 || kb > (uint64_t{1} << 40) || partition > max_partition_bytes) {
    return RC(optBADVALUE);
  }
  struct rlimit r;
  if (::getrlimit(RLIMIT_FSIZE, &r) == 0 && r.rlim_cur != RLIM_INFINITY &&
      partition > static_cast<uint64_t>(r.rlim_cur)) {
    return RC(optBADVALUE);
  }
  return RCOK;
}

w_rc_t log_m::set_logsize(uint64_t kb) {
  W_DO(check_logsize(kb));
  if (smlevel_0::log != nullptr) return RCOK;
  smlevel_0::max_logsz = kb * 1024 / 8;
  smlevel_0::chkpt_displacement = std::min<uint64_t>(smlevel_0::max_logsz / 2, 0x100000);
  return RCOK;
}

w_rc_t log_m::new_log_m(log_m*& out, const char* logdir, uint64_t max_logsz, int rdbufsize,
                        int wrbufsize, char* shmbase, bool reformat) {
  out = nullptr;
  w_assert(max_logsz == 0 || (max_logsz >= 65536 && smlevel_0::chkpt_displacement >= 65536));
  if (max_logsz > max_partition_bytes) return RC(optBADVALUE);
  // The name passes through a 100-byte buffer: a longer one is refused
  // rather than cut to another name.
  if (std::strlen(logdir) >= 100) {
    log_errlog() << error_prio << "Error: log directory name too long (" << std::strlen(logdir)
                 << " bytes, at most 99): " << logdir << flushl;
    return RC(optBADVALUE);
  }
  log_m* m = new (std::nothrow) log_m;
  if (m == nullptr) return RC(fcOUTOFMEMORY);

  log_shared_info_t& s = *m->_shared;
  s._old_master_lsn = s._master_lsn = s._durable_lsn = s._curr_lsn = lsn_t::null;
  s._min_chkpt_rec_lsn = lsn_t(1, 0);
  s._space_left = 0;
  s._limit = static_cast<uint32_t>(max_logsz);
  s._data_limit = max_logsz == 0 ? 0 : static_cast<uint32_t>(max_logsz - skip_log::size);

  char dir[100];
  std::strcpy(dir, logdir);
  w_rc_t rc = srv_log::new_log_m(m->_log, dir, rdbufsize, wrbufsize, shmbase, reformat);
  if (rc.is_error()) {
    delete m;
    return rc;
  }
  out = m;
  return RCOK;
}

void log_m::acquire_mutex() {
  if (_mutex.is_locked() && !_mutex.is_mine()) smthread_t::running_stats().await_log_monitor++;
  W_COERCE(_mutex.acquire());
}

void log_m::acquire_var_mutex() {
  if (_var_mutex.is_locked() && !_var_mutex.is_mine()) {
    smthread_t::running_stats().await_log_monitor_var++;
  }
  W_COERCE(_var_mutex.acquire());
}

w_rc_t log_m::insert(logrec_t& r, lsn_t* ret) {
  w_assert(_log != nullptr);
  w_assert(smlevel_0::operating_mode != smlevel_0::t_in_analysis);
  if (r.length() > logrec_t::max_sz) W_FATAL(fcINTERNAL);

  acquire_var_mutex();
  if (_wait_sem != nullptr && _wait_nbytes != 0) {
    if (_wait_nbytes > r.length()) {
      _wait_nbytes -= r.length();
    } else {
      (void)_wait_sem->post();
      _wait_sem = nullptr;
      _wait_nbytes = 0;
      release_var_mutex();
      sthread_t::yield(false);
      acquire_var_mutex();
    }
  }
  release_var_mutex();

  acquire_mutex();
  if (_log->insert_writes(r)) await_sync_in_flight();
  w_rc_t rc = _log->insert(r, ret);
  _mutex.release();
  TARV_FAIL_POINT("log_append");

  if (!rc.is_error()) {
    acquire_var_mutex();
    smthread_stats_t& st = smthread_t::running_stats();
    st.log_records_generated += 1;
    st.log_bytes_generated += r.length();
    release_var_mutex();
  }
  return rc;
}

w_rc_t log_m::compensate(const lsn_t& orig, const lsn_t& undo) {
  w_assert(_log != nullptr);
  w_assert(smlevel_0::operating_mode != smlevel_0::t_in_analysis);
  acquire_mutex();
  w_rc_t rc = _log->compensate(orig, undo);
  _mutex.release();
  return rc;
}

w_rc_t log_m::fetch(lsn_t& lsn, logrec_t*& rec, lsn_t* next) {
  acquire_mutex();
  // A record not yet durable is forced before it is read.
  if (!(lsn < durable_lsn())) await_sync_in_flight();
  return _log->fetch(lsn, rec, next);
}

void log_m::await_sync_in_flight() {
  while (_sync_in_flight) W_COERCE(_synced.wait(_mutex));
}

void log_m::incr_log_sync_cnt(uint32_t nbytes, uint32_t nrecs) {
  sm_stats_t& s = sm_stats();
  s.log_sync_cnt += 1;
  if (nrecs == 0) {
    s.log_dup_sync_cnt += 1;
  } else {
    s.log_sync_nrec_max = std::max(s.log_sync_nrec_max, nrecs);
    s.log_sync_nbytes_max = std::max(s.log_sync_nbytes_max, nbytes);
  }
}

w_rc_t log_m::force(lsn_t lsn, bool to_end) {
  acquire_var_mutex();
  w_assert(_log != nullptr);
  sm_stats_t& s = sm_stats();
  // The record at lsn is durable once a byte past its start is; when every
  // record inserted is (no byte below the next record's LSN waits), a force
  // of that LSN, the usual "up to now", has nothing to write or sync. A
  // sync in flight leaves the durable LSN behind what it covers, so its
  // records still wait for it below.
  const auto covered = [&] { return lsn < durable_lsn() || !(durable_lsn() < curr_lsn()); };
  if (covered()) {
    s.log_sync_cnt += 1;
    s.log_dup_sync_cnt += 1;
    release_var_mutex();
    return RCOK;
  }
  s.log_sync_cnt += 1;
  const smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t recs = st.log_records_generated;
  const uint32_t bytes = st.log_bytes_generated;
  if (recs == nrecs_at_last_sync) {
    s.log_dup_sync_cnt += 1;
  } else {
    // The counts are the flushing thread's own; after another thread's
    // force or a statistics reset they can be below the last ones, and the
    // whole count is then what this force covers at most.
    const uint32_t nrecs = recs > nrecs_at_last_sync ? recs - nrecs_at_last_sync : recs;
    const uint32_t nbytes = bytes > nbytes_at_last_sync ? bytes - nbytes_at_last_sync : bytes;
    s.log_sync_nrec_max = std::max(s.log_sync_nrec_max, nrecs);
    s.log_sync_nbytes_max = std::max(s.log_sync_nbytes_max, nbytes);
  }
  nrecs_at_last_sync = recs;
  nbytes_at_last_sync = bytes;
  release_var_mutex();

  TARV_FAIL_POINT("log_force");
  acquire_mutex();
  w_rc_t rc = RCOK;
  bool synced_here = false;  // on this thread, under the mutex
  // Group commit. A thread that finds no sync in flight leads: it writes
  // everything inserted so far and syncs it with the mutex free, so that
  // others go on inserting meanwhile; a lone committer thus pays for one
  // sync and nothing more. A thread that finds a sync in flight waits for
  // it: either that sync covers its records, or the first thread woken
  // afterwards leads the next sync, covering everything appended meanwhile.
  // With no other thread ready, nobody could insert during the sync: the
  // leader writes and syncs on its own operating-system thread, under the
  // mutex, without a helper to hand the sync to and be woken by.
  while (!covered()) {
    if (_sync_in_flight) {
      // Uncounted again by the broadcast that wakes it (below), not when it
      // runs: a thread woken but not yet run no longer waits for a sync.
      _sync_waiters.fetch_add(1, std::memory_order_relaxed);
      W_COERCE(_synced.wait(_mutex));
      // A sync that reached the end asked for covers everything before it.
      if (to_end && !(durable_lsn() < lsn)) break;
      continue;
    }
    int fd = -1;
    lsn_t upto;
    if (log_io::runs_inline() || !_log->begin_force(fd, upto)) {
      rc = _log->flush(lsn);
      synced_here = true;
      break;
    }
    _sync_in_flight = true;
    _mutex.release();
    // A failed sync stops the process here: no waiter returns.
    log_io::sync(fd);
    ::close(fd);
    acquire_mutex();
    _log->end_force(upto);
    _sync_in_flight = false;
    _sync_waiters.store(0, std::memory_order_relaxed);
    _synced.broadcast();
    // Everything inserted before this thread's call is durable now.
    break;
  }
  _mutex.release();
  if (synced_here) log_io::poll_events();
  return rc;
}

w_rc_t log_m::scavenge(const lsn_t& min_rec, const lsn_t& min_xct) {
  // Everything inserted so far (a checkpoint's copy of its master among it)
  // is forced first as a commit forces it, the sync run with the mutex free:
  // under the mutex it would hold up every thread that logs meanwhile. The
  // scavenge then writes again only before it frees a partition.
  W_DO(flush_all());
  acquire_mutex();
  await_sync_in_flight();
  w_rc_t rc = _log->scavenge(min_rec, min_xct);
  _mutex.release();
  return rc;
}

void log_m::set_master(const lsn_t& master, const lsn_t& min_rec, const lsn_t& min_xct) {
  // The reference names records already durable and touches nothing the
  // mutex guards: made first, so that threads logging meanwhile do not
  // wait for its directory syncs. Checkpoints, the only callers, come one
  // at a time.
  _log->write_master_ref(master, min_rec, min_xct);
  acquire_mutex();
  await_sync_in_flight();
  _log->set_master(master, min_rec, min_xct);
  _mutex.release();
}

void log_m::check_wal(const lsn_t& lsn) { _log->check_wal(lsn); }

void log_m::compute_space() { _log->compute_space(); }

w_rc_t log_m::wait(uint32_t nbytes, sevsem_t& sem, timeout_in_ms timeout) {
  _wait_nbytes = nbytes;
  _wait_sem = &sem;
  return sem.wait(timeout);
}

bool log_i::next(lsn_t& lsn, logrec_t*& rec) {
  if (_cursor == lsn_t::null) return false;
  lsn = _cursor;
  w_rc_t rc = _log.fetch(lsn, rec, &_cursor);
  _log.release();
  if (!rc.is_error()) return true;
  _cursor = lsn_t::null;
  if (rc.err_num() != eEOF) _error = rc;
  return false;
}
