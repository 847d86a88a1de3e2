// How a transaction ends or prepares to end: commit, lazy commit, chain,
// abort, dispose, prepare for two-phase commit and the logging of a
// prepared transaction, with the stores freed and the load stores made
// regular at the end. State changes that restart reads together with a
// checkpoint are made under the checkpoint serialisation.
#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "errlog.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "recovery/chkpt_serial.h"
#include "volume/io.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"
#include "xct/xct_impl.h"

namespace {

// Holds the checkpoint serialisation for a scope, and lets it go early.
class chkpt_hold {
 public:
  chkpt_hold() { chkpt_serial_m::chkpt_mutex_acquire(); }
  ~chkpt_hold() {
    if (_held) chkpt_serial_m::chkpt_mutex_release();
  }
  void release() {
    chkpt_serial_m::chkpt_mutex_release();
    _held = false;
  }
  chkpt_hold(const chkpt_hold&) = delete;
  chkpt_hold& operator=(const chkpt_hold&) = delete;

 private:
  bool _held = true;
};

// The lock manager's release of every lock up to t_long; a failure would
// leave locks of an ended transaction behind.
void release_locks(bool keep_extents) {
  if (smlevel_0::lm) W_COERCE(smlevel_0::lm->unlock_duration(t_long, true, keep_extents));
}

// Writes `total` lock names in records of at most `per_record`, calling
// write(count, offset) for each; with at_least_one an empty set still gets
// one record.
template <class F>
w_rc_t write_in_records(int total, int per_record, bool at_least_one, F write) {
  int done = 0;
  while (total - done > per_record) {
    W_DO(write(per_record, done));
    done += per_record;
  }
  if (total - done > 0 || (at_least_one && done == 0)) W_DO(write(total - done, done));
  return RCOK;
}

}  // namespace

// ------------------------------------------------------------- xct_t

w_rc_t xct_t::commit(bool lazy) { return _core->_commit(lazy ? uint32_t{xct_impl::t_lazy} : 0u); }

w_rc_t xct_t::chain(bool lazy) {
  return _core->_commit(xct_impl::t_chain | (lazy ? uint32_t{xct_impl::t_lazy} : 0u));
}

w_rc_t xct_t::abort(bool save_stats, bool leave_to_restart) {
  if (!save_stats) {
    delete _stats;
    _stats = nullptr;
  }
  return _core->abort(leave_to_restart);
}

w_rc_t xct_t::dispose() {
  delete _stats;
  _stats = nullptr;
  return _core->dispose();
}

w_rc_t xct_t::prepare() { return _core->prepare(); }

w_rc_t xct_t::log_prepared(bool in_chkpt) { return _core->log_prepared(in_chkpt); }

// ----------------------------------------------------------- xct_impl

w_rc_t xct_impl::commit(bool lazy) { return _commit(lazy ? uint32_t{t_lazy} : 0u); }

w_rc_t xct_impl::_commit(uint32_t flags) {
  // The interface layer checks the state before it calls.
  if (_global_tid) {
    w_assert(_state == xct_prepared);
  } else {
    w_assert(_state == xct_active || _state == xct_prepared);
  }
  if (_xct->lock_info()->in_quark_scope()) return RC(eINQUARK);
  W_DO(ConvertAllLoadStoresToRegularStores());

  flush_logbuf_now();
  const xct_state_t before = _state;
  const bool logs_end = _last_lsn != lsn_t::null || smlevel_0::log == nullptr;
  // A checkpoint logs the prepare records of every prepared transaction
  // again (its master may lie past the first ones); one that found this
  // transaction committing would list it as active without them, and a
  // crash before the commit record would roll back a transaction that voted
  // to commit. So a prepared transaction leaves that state under the
  // serialisation, together with its commit record.
  std::optional<chkpt_hold> hold;
  if (logs_end && before == xct_prepared) {
    hold.emplace();
    if (_threads_attached > 1) return RC(eTWOTRANS);
  }
  _xct->change_state((flags & t_chain) ? xct_chaining : xct_committing);

  if (logs_end) {
    if (!hold) hold.emplace();
    if (_threads_attached > 1) {
      hold->release();
      return RC(eTWOTRANS);
    }
    _xct->change_state(xct_freeing_space);
    w_rc_t rc = log_xct_freeing_space();
    if (rc.is_error()) {
      // Without its commit record the transaction must not count as
      // committed after a crash: undo it now and tell the caller.
      _state = before;
      hold->release();
      w_rc_t arc = abort();
      if (arc.is_error()) arc.fatal();
      return rc;
    }
    hold->release();

    if (!(flags & t_lazy) && smlevel_0::log) {
      acquire_1thread_log_mutex();
      _flush_logbuf(true);
      release_1thread_log_mutex();
    }
    TARV_FAIL_POINT("commit_forced");
    FreeAllStoresToFree();
    if (!(flags & t_chain)) release_locks(false);

    chkpt_hold end_hold;
    _xct->change_state(xct_ended);
    rc = log_xct_end();
    end_hold.release();
    // The freeing-space record is in the log: the transaction is committed
    // whatever becomes of its end record.
    (void)rc;
    if (smlevel_0::log) flush_logbuf_now();
  } else {
    _xct->change_state(xct_ended);
    if (!(flags & t_chain)) release_locks(true);
  }

  xct_t::detach_from_me(_xct);
  smthread_t::running_stats().commit_xct_cnt++;

  if (flags & t_chain) {
    W_COERCE(xct_t::_xlist_mutex.acquire());
    _xct->_xlink.detach();
    _xct->_tid = xct_t::_nxt_tid = xct_t::next_tid(xct_t::_nxt_tid);
    xct_t::_xlist.put_in_order(_xct);
    xct_t::_xlist_mutex.release();
    _undo_nxt = _last_lsn = _first_lsn = lsn_t::null;
    _last_log = nullptr;
    _alloced_page = _freed_page = false;
    // The records before the chain point can no longer be rolled back.
    _rollback_reserve -= _log_bytes_fwd;
    _log_bytes_fwd = _log_bytes_bwd = 0;
    _pages_changed.clear();
    _kept_room = 0;
    _pages_kept.clear();
    _file_pages.clear();
    xct_t::attach_to_me(_xct);
    smthread_t::running_stats().begin_xct_cnt++;
    _xct->change_state(xct_active);
  }
  return RCOK;
}

void xct_impl::flush_logbuf_now() {
  acquire_1thread_log_mutex();
  _flush_logbuf(false);
  release_1thread_log_mutex();
}

w_rc_t xct_impl::abort(bool leave_to_restart) {
  // A checkpoint attaches itself to a prepared transaction to log it, under
  // the serialisation: the abort of one waits for that to end, and leaves
  // the prepared state before another checkpoint can attach.
  std::optional<chkpt_hold> prepared_hold;
  if (_state == xct_prepared) prepared_hold.emplace();
  if (_threads_attached >= 2) return RC(eTWOTRANS);
  if (_last_log) flush_logbuf_now();
  // The interface layer checks the state before it calls.
  w_assert(_state == xct_active || _state == xct_prepared);
  // A prepared transaction's end is its coordinator's: it never waits for
  // restart.
  const bool may_leave = leave_to_restart && _state == xct_active && _global_tid == nullptr;
  _xct->change_state(xct_aborting);
  prepared_hold.reset();
  ClearAllLoadStores();
  return _finish_abort(may_leave);
}

// An undo that could not be done is in the error log; the transaction ends
// all the same, unless the undo was left for later (may_leave): then the
// transaction, aborting, keeps its locks and its place in the table (held:
// a checkpoint records it, shutdown keeps it for the last one, restart
// undoes the rest) and the calling thread is free of it.
w_rc_t xct_impl::_finish_abort(bool may_leave) {
  w_rc_t passed;
  _may_leave_undo = may_leave;
  const w_rc_t rolled = rollback(lsn_t::null, &passed);
  _may_leave_undo = false;
  if (_undo_left) {
    _undo_left = false;
    if (!_held) ++_held_count;
    _held = true;
    _held_at = io_m::space_returns();
    w_assert(rolled.is_error());
    flush_logbuf_now();
    xct_t::detach_from_me(_xct);
    return rolled;
  }
  W_DO(rolled);
  if (_held) --_held_count;
  _held = false;

  if (_last_lsn != lsn_t::null) {
    {
      chkpt_hold hold;
      _xct->change_state(xct_freeing_space);
      W_DO(log_xct_freeing_space());
    }
    acquire_1thread_log_mutex();
    _flush_logbuf(true);
    release_1thread_log_mutex();
    FreeAllStoresToFree();
    FreeEmptyFilePages();
    release_locks(false);
    {
      chkpt_hold hold;
      _xct->change_state(xct_ended);
      W_DO(log_xct_end());
    }
    flush_logbuf_now();
  } else {
    _xct->change_state(xct_ended);
    release_locks(true);
  }
  xct_t::detach_from_me(_xct);
  smthread_t::running_stats().abort_xct_cnt++;
  return RCOK;
}

w_rc_t xct_impl::dispose() {
  if (_last_log) flush_logbuf_now();
  release_locks(true);
  ClearAllStoresToFree();
  ClearAllLoadStores();
  _state = xct_ended;
  xct_t::detach_from_me(_xct);
  return RCOK;
}

w_rc_t xct_impl::prepare() {
  if (_threads_attached >= 2) return RC(eTWOTRANS);
  if (_xct->lock_info()->in_quark_scope()) return RC(eINQUARK);
  W_DO(ConvertAllLoadStoresToRegularStores());
  if (_last_log) flush_logbuf_now();
  // The interface layer checks the state before it calls.
  w_assert(_state == xct_active);
  _vote = vote_abort;
  _read_only = (_first_lsn == lsn_t::null);
  if (_read_only || _forced_readonly) {
    _vote = vote_readonly;
    _xct->change_state(xct_prepared);
    return RCOK;
  }
  if (_global_tid) W_DO(log_prepared(false));
  _xct->change_state(xct_prepared);
  smthread_t::running_stats().s_prepared++;
  _vote = vote_commit;
  return RCOK;
}

w_rc_t xct_impl::log_prepared(bool in_chkpt) {
  w_assert(_state == (in_chkpt ? xct_prepared : xct_active));
  std::unique_ptr<chkpt_hold> hold;
  if (!in_chkpt) hold = std::make_unique<chkpt_hold>();
  if (_coord_handle == nullptr) return RC(eNOCOORD);

  w_rc_t rc = _log_prepare_records();
  acquire_1thread_log_mutex();
  _flush_logbuf(!in_chkpt);
  release_1thread_log_mutex();
  return rc;
}

w_rc_t xct_impl::_log_prepare_records() {
  W_DO(log_xct_prepare_st(_global_tid, *_coord_handle));

  xct_lock_info_t* info = _xct->lock_info();
  int ex = 0, ix = 0, six = 0, extents = 0;
  info->get_lock_totals(ex, ix, six, extents);

  {
    lockid_t* ids = new lockid_t[std::max(ex, 1)];
    if (ids == nullptr) W_FATAL(fcOUTOFMEMORY);
    std::unique_ptr<lockid_t[]> hold(ids);
    const int n = info->get_locks(EX, ex, ids, nullptr, false);
    W_DO(write_in_records(n, xct_prepare_lk_log::max, true, [&](int count, int from) {
      return log_xct_prepare_lk(count, EX, ids + from);
    }));
  }
  if (extents > 0) {
    lockid_t* ids = new lockid_t[extents];
    if (ids == nullptr) W_FATAL(fcOUTOFMEMORY);
    std::unique_ptr<lockid_t[]> hold(ids);
    std::unique_ptr<lock_mode_t[]> modes(new lock_mode_t[extents]);
    const int n = info->get_locks(NL, extents, ids, modes.get(), true);
    W_DO(write_in_records(n, xct_prepare_alk_log::max, false, [&](int count, int from) {
      return log_xct_prepare_alk(count, ids + from, modes.get() + from);
    }));
  }
  W_DO(PrepareLogAllStoresToFree());
  return log_xct_prepare_fi(ex, ix, six, extents, _first_lsn);
}

w_rc_t xct_impl::ConvertAllLoadStoresToRegularStores() {
  // How many load stores each volume still has, so that each volume is
  // synchronised once, after its last store.
  struct vol_count {
    vid_t vol;
    int n;
  } counts[20];
  int nvols = 0;
  w_list_i<stid_list_elem_t> it(_loadStores);
  while (stid_list_elem_t* e = it.next()) {
    int i = 0;
    while (i < nvols && counts[i].vol != e->stid.vol) i++;
    if (i == nvols) {
      // Stores of more volumes than can be mounted cannot have been made.
      if (nvols == 20) W_FATAL(fcINTERNAL);
      counts[nvols++] = {e->stid.vol, 0};
    }
    counts[i].n++;
  }

  while (stid_list_elem_t* e = _loadStores.top()) {
    int i = 0;
    while (counts[i].vol != e->stid.vol) i++;
    const bool last_of_volume = --counts[i].n == 0;
    smlevel_0::store_flag_t flags;
    W_DO(io_m::get_store_flags(e->stid, flags));
    if (flags != smlevel_0::st_regular && e->stid.store != 0) {
      W_DO(io_m::set_store_flags(e->stid, smlevel_0::st_regular, last_of_volume));
    }
    _loadStores.pop();
    delete e;
  }
  return RCOK;
}

void xct_impl::ClearAllLoadStores() {
  while (stid_list_elem_t* e = _loadStores.pop()) delete e;
}

void xct_impl::FreeAllStoresToFree() {
  while (stid_list_elem_t* e = _storesToFree.pop()) {
    W_COERCE(io_m::free_store_after_xct(e->stid));
    delete e;
  }
}

void xct_impl::FreeEmptyFilePages() {
  std::vector<lpid_t> pages;
  pages.swap(_file_pages);
  if (xct_t::give_back_empty_page == nullptr || smlevel_0::log == nullptr) return;
  const auto key = [](const lpid_t& p) {
    return std::tuple(static_cast<uint16_t>(p.vol()), p.store(), p.page);
  };
  std::sort(pages.begin(), pages.end(),
            [&](const lpid_t& a, const lpid_t& b) { return key(a) < key(b); });
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (const lpid_t& pid : pages) {
    // The log is never refused to a transaction past its rollback, and the
    // rollback reserve holds no room for these frees: they are made only
    // while the log has room beyond it, as an active transaction's records
    // are. The pages left stay the file's, empty.
    if (!room_beyond_reserve()) return;
    // Each free a top action of its own (rule 10): done, restart keeps it.
    const lsn_t anchor = this->anchor(true);
    // A page another transaction holds, or one with a record, stays; so
    // does one that cannot be read, and the abort ends all the same.
    const w_rc_t rc = xct_t::give_back_empty_page(pid);
    compensate(anchor, false);
    if (rc.is_error()) {
      log_errlog() << error_prio << "Abort of transaction " << _xct->tid() << ": page " << pid
                   << ", left empty, could not be given back: " << rc << flushl;
    }
  }
}

void xct_impl::ClearAllStoresToFree() {
  while (stid_list_elem_t* e = _storesToFree.pop()) delete e;
}

w_rc_t xct_impl::PrepareLogAllStoresToFree() {
  // Too large for a thread's stack.
  std::unique_ptr<stid_t[]> stores(new stid_t[xct_prepare_stores_log::max]);
  int n = 0;
  w_list_i<stid_list_elem_t> it(_storesToFree);
  while (stid_list_elem_t* e = it.next()) {
    stores[n++] = e->stid;
    if (n == xct_prepare_stores_log::max) {
      W_DO(log_xct_prepare_stores(n, stores.get()));
      n = 0;
    }
  }
  if (n > 0) W_DO(log_xct_prepare_stores(n, stores.get()));
  return RCOK;
}
