// The transaction's logging protocol: the single log buffer handed out and
// taken back under the one-thread log mutex, the log-space check, anchors
// and compensation, rollback to a save point; and the implementation's
// construction, destruction and printed form.
#include "xct/xct_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "file/dir.h"
#include "lock/lock_core.h"
#include "log/log.h"
#include "page/page.h"
#include "recovery/chkpt.h"
#include "volume/io.h"
#include "w_error.h"
#include "xct/logstub.h"

w_fastnew_t xct_impl::_factory(sizeof(xct_impl), 32, "xct_impl", __LINE__, __FILE__);
w_fastnew_t stid_list_elem_t::_factory(sizeof(stid_list_elem_t), 64, "stid_list_elem_t", __LINE__,
                                       __FILE__);
uint64_t xct_impl::_rollback_reserve = 0;
int xct_impl::_rollbacks_running = 0;
int xct_impl::_held_count = 0;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t stid_list_elem_t::link_offset() { return offsetof(stid_list_elem_t, _link); }
#pragma GCC diagnostic pop

namespace {

// Every undo action ends by making what it logged compensate back to the
// undone record's predecessor.
// An undo left for later stays as it is in the log, so that the abort's
// next try or restart undoes it.
void compensate_after_undo(const lsn_t& prev) {
  if (xct_t* x = xct(); x && !x->impl().undo_left()) x->compensate_undo(prev);
}

bool is_prepare_record(const logrec_t& r) {
  switch (r.type()) {
    case logrec_t::t_xct_prepare_st:
    case logrec_t::t_xct_prepare_lk:
    case logrec_t::t_xct_prepare_alk:
    case logrec_t::t_xct_prepare_stores:
    case logrec_t::t_xct_prepare_fi:
      return true;
    default:
      return false;
  }
}

const bool undo_hook_installed = (logrec_t::after_undo = compensate_after_undo, true);

void empty(w_list_t<stid_list_elem_t>& l) {
  while (stid_list_elem_t* e = l.pop()) delete e;
}

}  // namespace

xct_impl::xct_impl(xct_t* xct, xct_state_t state, const lsn_t& last_lsn, const lsn_t& undo_nxt)
    : _xct(xct),
      _state(state),
      _last_lsn(last_lsn),
      _undo_nxt(undo_nxt),
      _dependent_list(xct_dependent_t::link_offset()),
      _log_buf(new logrec_t),
      _storesToFree(stid_list_elem_t::link_offset()),
      _loadStores(stid_list_elem_t::link_offset()) {
  (void)undo_hook_installed;
  SetDefaultEscalationThresholds();
}

xct_impl::~xct_impl() {
  if (_held) --_held_count;
  // The dependents outlive the transaction; they are only unlinked.
  while (xct_dependent_t* d = _dependent_list.pop()) (void)d;
  _rollback_reserve -= _log_bytes_fwd;
  delete _log_buf;
  delete _global_tid;
  delete _coord_handle;
  empty(_storesToFree);
  empty(_loadStores);
}

void xct_impl::SetDefaultEscalationThresholds() {
  _escalation_thresholds[0] = smlevel_0::defaultLockEscalateToVolumeThreshold;
  _escalation_thresholds[1] = smlevel_0::defaultLockEscalateToStoreThreshold;
  _escalation_thresholds[2] = smlevel_0::defaultLockEscalateToPageThreshold;
}

// ----------------------------------------------------------- the mutexes

void xct_impl::acquire_1thread_log_mutex() {
  if (_1thread_log.is_mine()) return;
  smthread_stats_t& s = smthread_t::running_stats();
  if (_1thread_log.is_locked()) ++s.await_1thread_log;
  ++s.acquire_1thread_log;
  W_COERCE(_1thread_log.acquire());
}

void xct_impl::release_1thread_log_mutex() {
  // Held across a whole anchor stretch and a whole rollback.
  if (_in_compensated_op == 0 && _1thread_log.is_mine()) _1thread_log.release();
}

void xct_impl::acquire_1thread_xct_mutex() {
  if (_1thread_xct.is_mine()) return;
  if (_1thread_xct.is_locked()) ++smthread_t::running_stats().await_1thread_xct;
  W_COERCE(_1thread_xct.acquire());
}

void xct_impl::release_1thread_xct_mutex() { _1thread_xct.release(); }

bool xct_impl::one_thread_attached() const {
  if (_threads_attached <= 1) return true;
  std::cerr << "Fatal VOD or OSM error:" << std::endl
            << "Only one thread allowed in this operation at any time." << std::endl
            << _threads_attached << " threads are attached to xct " << _xct->tid() << std::endl;
  return false;
}

// ---------------------------------------------------------- the buffer

bool xct_impl::room_beyond_reserve(int64_t extra) {
  const auto room = [extra] {
    return smlevel_0::log->space_left() >=
           static_cast<int64_t>(logrec_t::max_sz + image_bytes + _rollback_reserve) +
               bf_m::image_room() + chkpt_m::allowance() + extra;
  };
  if (room()) return true;
  smlevel_0::log->compute_space();
  return room();
}

w_rc_t xct_impl::get_logbuf(logrec_t*& r) {
  r = nullptr;
  acquire_1thread_log_mutex();
  ++smthread_t::running_stats().get_logbuf;
  if (_state == xct_active && !_rolling_back && _taking_back == 0 && smlevel_0::log) {
    // A test may refuse a record here as a full log would.
    const w_rc_t refused = TARV_ERROR_POINT("log_room");
    if (refused.is_error()) {
      release_1thread_log_mutex();
      return refused;
    }
    // A rolling-back transaction is never refused, so the room its undo
    // will need is kept free: what every transaction in the table may have
    // to undo (reserve_share), and the share of the record asked for (at
    // most a maximal record and an image of its page), beyond the room the
    // pool's page images take.
    // The checkpoints' allowance, too: a checkpoint logs whatever new work
    // has left, and one that finds no room stops the process.
    if (!room_beyond_reserve()) {
      const int64_t left = smlevel_0::log->space_left();
      release_1thread_log_mutex();
      report_out_of_space(left);
      // Refused, nobody grows the log any more, so the checkpoint thread
      // (woken by the log's growth) would sleep on while only its
      // write-back and checkpoint can give partitions back.
      if (smlevel_1::chkpt != nullptr) smlevel_1::chkpt->wakeup_and_take();
      return RC(eOUTOFLOGSPACE);
    }
  }
  _last_log = _log_buf;
  r = _log_buf;
  return RCOK;
}

namespace {

// The text of the comment record that names room keep_rollback_room kept,
// followed by the bytes in decimal.
constexpr char kept_room_text[] = "rollback room ";

uint64_t kept_page_key(const lpid_t& pid) {
  return (uint64_t{static_cast<uint16_t>(pid.vol())} << 32) | pid.page;
}

}  // namespace

w_rc_t xct_impl::keep_rollback_room(uint32_t bytes) {
  if (_state != xct_active || _rolling_back || _taking_back != 0 || !smlevel_0::log) return RCOK;
  acquire_1thread_log_mutex();
  if (!room_beyond_reserve(bytes)) {
    release_1thread_log_mutex();
    return RC(eOUTOFLOGSPACE);
  }
  _log_bytes_fwd += bytes;
  _rollback_reserve += bytes;
  _kept_room += bytes;
  release_1thread_log_mutex();
  // Named in the transaction's own chain: restart, rebuilding the
  // transaction from its records, keeps the room again.
  char text[sizeof kept_room_text + 12];
  std::snprintf(text, sizeof text, "%s%u", kept_room_text, bytes);
  const w_rc_t rc = log_comment(text);
  if (rc.is_error()) {
    acquire_1thread_log_mutex();
    _log_bytes_fwd -= bytes;
    _rollback_reserve -= bytes;
    _kept_room -= bytes;
    release_1thread_log_mutex();
  }
  return rc;
}

bool xct_impl::rollback_room_kept_for(const lpid_t& pid) const {
  if (_state != xct_active || _rolling_back || _taking_back != 0 || !smlevel_0::log) return true;
  return _pages_kept.contains(kept_page_key(pid));
}

w_rc_t xct_impl::keep_rollback_room_once(const lpid_t& pid, uint32_t bytes) {
  if (rollback_room_kept_for(pid)) return RCOK;
  if (bytes > 0) W_DO(keep_rollback_room(bytes));
  (void)_pages_kept.insert(kept_page_key(pid));
  return RCOK;
}

bool xct_impl::room_for_rollback_split(uint32_t bytes) {
  if (!_rolling_back || !smlevel_0::log) return true;
  acquire_1thread_log_mutex();
  bool ok = _kept_room >= bytes;
  if (ok) {
    _kept_room -= bytes;
  } else {
    // What this transaction has yet to undo: in a whole rollback, its
    // forward bytes less what the rollback logged; to a save point, the
    // rollback's records count as forward ones.
    const uint64_t own = _state == xct_aborting
                             ? (_log_bytes_fwd > _log_bytes_bwd ? _log_bytes_fwd - _log_bytes_bwd : 0)
                             : _log_bytes_fwd;
    const auto room = [&] {
      return smlevel_0::log->space_left() >=
             static_cast<int64_t>(bytes + (_rollback_reserve - _log_bytes_fwd) + own) +
                 bf_m::image_room() + chkpt_m::allowance();
    };
    ok = room();
    if (!ok) {
      smlevel_0::log->compute_space();
      ok = room();
    }
    if (ok) _kept_room = 0;
  }
  release_1thread_log_mutex();
  return ok;
}

uint32_t xct_impl::kept_room_of(const logrec_t& r) {
  if (r.type() != logrec_t::t_comment) return 0;
  // Read within the record's own body: a record read back from the log
  // names at most what fits it, and a number past 32 bits is no room note.
  const size_t body = r.length() > logrec_t::min_len ? r.length() - logrec_t::min_len : 0;
  const char* text = r.data();
  const size_t n = sizeof kept_room_text - 1;
  if (body <= n || std::memcmp(text, kept_room_text, n) != 0) return 0;
  uint64_t bytes = 0;
  for (size_t i = n; i < body && text[i] >= '0' && text[i] <= '9'; ++i) {
    bytes = bytes * 10 + static_cast<uint64_t>(text[i] - '0');
    if (bytes > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(bytes);
}

bool xct_impl::pages_changed_t::insert(uint64_t key) {
  if (key == _last) return false;
  _last = key;
  // Half full at most: probes stay short.
  if ((_count + 1) * 2 > _slots.size()) {
    std::vector<uint64_t> old(std::max<size_t>(16, _slots.size() * 2), 0);
    old.swap(_slots);
    _count = 0;
    for (const uint64_t k : old) {
      if (k != 0) put(k);
    }
  }
  return put(key);
}

bool xct_impl::pages_changed_t::put(uint64_t key) {
  const size_t mask = _slots.size() - 1;
  for (size_t i = ((key * 0x9e3779b97f4a7c15u) >> 32) & mask;; i = (i + 1) & mask) {
    if (_slots[i] == key) return false;
    if (_slots[i] == 0) {
      _slots[i] = key;
      ++_count;
      return true;
    }
  }
}

bool xct_impl::pages_changed_t::contains(uint64_t key) const {
  if (key == _last) return true;
  if (_slots.empty()) return false;
  const size_t mask = _slots.size() - 1;
  for (size_t i = ((key * 0x9e3779b97f4a7c15u) >> 32) & mask;; i = (i + 1) & mask) {
    if (_slots[i] == key) return true;
    if (_slots[i] == 0) return false;
  }
}

void xct_impl::pages_changed_t::clear() {
  _slots.clear();
  _count = 0;
  _last = 0;
}

uint32_t xct_impl::reserve_share(const logrec_t& r, pages_changed_t& pages, const page_s* frame,
                                 uint64_t owner) {
  uint32_t n = r.length();
  if (!r.is_undo()) return n;
  const lpid_t pid = r.pid();
  if (pid == lpid_t::null) return n;
  if (frame != nullptr && bf_m::counted_for(frame, pid, owner)) return n;
  if (pages.insert((uint64_t{static_cast<uint16_t>(pid.vol())} << 32) | pid.page)) {
    n += image_bytes;
  }
  if (frame != nullptr) bf_m::set_counted_for(frame, pid, owner);
  return n;
}

void xct_impl::reserve_rollback(uint32_t bytes, uint32_t kept) {
  _rollback_reserve = _rollback_reserve - _log_bytes_fwd + bytes;
  _log_bytes_fwd = bytes;
  _kept_room = kept;
}

void xct_impl::report_out_of_space(int64_t left) {
  std::ostream& e = log_errlog();
  if (smlevel_0::stats) e << error_prio << *smlevel_0::stats << flushl;
  e << error_prio << _xct->tid() << " " << _last_lsn << " " << _first_lsn << " left= " << left
    << " fwd=" << _log_bytes_fwd << " bwd=" << _log_bytes_bwd << flushl;
}

void xct_impl::give_logbuf(logrec_t* r, const page_p* page) {
  w_assert(r == _last_log && r != nullptr);
  if (page) {
    // A page in the buffer pool must be held exclusively; an image outside
    // it (being built) belongs to the caller alone.
    if (page_env::bf && page_env::bf->is_bf_page(page->_pp_ptr(), false)) {
      w_assert(page->latch_mode() == LATCH_EX);
    }
    // The caller's own fix serves: a second fix of the page (pinned and
    // latched again, unfixed dirty) would cost two calls into the pool per
    // record and change nothing. Dirty before and after the record, as
    // that unfix left it, and the histogram told through the caller's
    // handle, which then knows the bucket it told.
    page_p& p = const_cast<page_p&>(*page);
    const bool fixed = p.is_fixed();
    if (fixed) p.set_dirty();
    _flush_logbuf(false, fixed ? p._pp_ptr() : nullptr);
    TARV_FAIL_POINT("change_logged");
    if (fixed) {
      p.set_lsn(_last_lsn);
      W_COERCE(p.update_bucket_info());
      p.set_dirty();
    }
    release_1thread_log_mutex();
    return;
  }
  page_p p;
  if (r->pid() != lpid_t::null) {
    // st_bad: a frame the pool holds under another store number takes the
    // flags of the record's store, never a value left on the stack.
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    W_COERCE(p.fix(r->pid(), static_cast<page_p::tag_t>(r->tag()), LATCH_EX, 0, flags));
  } else {
    w_assert(r->tag() == 0);
  }
  // Dirty before the record is in the log: its recovery LSN (taken when the
  // page was latched) lies before the record, and a checkpoint that began
  // after the record must list the page, or restart's redo, starting past
  // the record, would never bring the change back. Between the insert and
  // the unfix the histogram's update may wait on the extent-map page.
  if (p.is_fixed()) p.set_dirty();
  _flush_logbuf(false, p.is_fixed() ? p._pp_ptr() : nullptr);
  TARV_FAIL_POINT("change_logged");
  if (p.is_fixed()) {
    p.set_lsn(_last_lsn);
    W_COERCE(p.update_bucket_info());
    p.unfix_dirty();
  }
  release_1thread_log_mutex();
}

void xct_impl::flush_logbuf() {
  if (_threads_attached != 1) return;
  acquire_1thread_log_mutex();
  _flush_logbuf(false);
  release_1thread_log_mutex();
}

void xct_impl::_flush_logbuf(bool sync, const page_s* frame) {
  if (_last_log) {
    logrec_t& r = *_last_log;
    _last_log = nullptr;
    r.fill_xct_attr(_xct->tid(), _last_lsn);
    if (_state == xct_aborting) {
      _log_bytes_bwd += r.length();
    } else if (!is_prepare_record(r)) {
      // A prepare record is never undone, and a prepared transaction logs
      // its prepare records again at every checkpoint: counted, they would
      // grow the reserve for as long as it waits for its coordinator.
      const tid_t& t = _xct->tid();
      const uint32_t n = reserve_share(r, _pages_changed, frame, uint64_t{t.high} << 32 | t.low);
      _log_bytes_fwd += n;
      _rollback_reserve += n;
    }
    if (r.pid().vol().is_alias()) W_FATAL(fcINTERNAL);
    // Without a log manager no writer logs, so nothing can be buffered.
    w_assert(smlevel_0::log != nullptr);
    W_COERCE(smlevel_0::log->insert(r, &_last_lsn));
    if (_first_lsn == lsn_t::null) _first_lsn = _last_lsn;
    _undo_nxt = r.is_cpsn() ? r.undo_nxt() : _last_lsn;
  }
  if (sync && smlevel_0::log) W_COERCE(smlevel_0::log->flush(_last_lsn));
}

// ------------------------------------------------ anchors, compensation

lsn_t xct_impl::anchor(bool grab_anchor) {
  acquire_1thread_log_mutex();
  ++_in_compensated_op;
  ++smthread_t::running_stats().anchors;
  _flush_logbuf(false);
  if (_in_compensated_op == 1 && grab_anchor) _anchor = _last_lsn;
  return _last_lsn;
}

void xct_impl::release_anchor(bool compensate) {
  if (_in_compensated_op == 1) {
    if (compensate && _anchor != lsn_t::null) {
      // With nothing logged since the anchor, the last record is the
      // anchor's own: it must not become a compensation of itself.
      if (_last_log) {
        if (!_last_log->is_cpsn()) _last_log->set_clr(_anchor);
      } else if (_anchor < _last_lsn) {
        if (smlevel_0::log && !smlevel_0::log->compensate(_last_lsn, _anchor).is_error()) {
          ++smthread_t::running_stats().compensate_in_log;
        } else {
          log_compensation(_anchor);
          ++smthread_t::running_stats().compensate_records;
        }
      }
    }
    _anchor = lsn_t::null;
  }
  --_in_compensated_op;
  release_1thread_log_mutex();
}

void xct_impl::compensate(const lsn_t& lsn, bool undoable) {
  _compensate(lsn, undoable);
  release_anchor(true);
}

void xct_impl::compensate_undo(const lsn_t& lsn) {
  acquire_1thread_log_mutex();
  _compensate(lsn, false);
  _flush_logbuf(false);
  release_1thread_log_mutex();
}

void xct_impl::_compensate(const lsn_t& lsn, bool undoable) {
  smthread_stats_t& s = smthread_t::running_stats();
  if (_last_log) {
    _last_log->set_clr(lsn);
    ++s.compensate_in_xct;
    return;
  }
  if (!(lsn < _last_lsn)) {
    ++s.compensate_skipped;
    return;
  }
  if (smlevel_0::log && !undoable && !smlevel_0::log->compensate(_last_lsn, lsn).is_error()) {
    ++s.compensate_in_log;
    return;
  }
  log_compensation(lsn);
  ++s.compensate_records;
}

void xct_impl::log_compensation(const lsn_t& lsn) {
  // It only shortens what a rollback has to undo, so it is never refused
  // for log space: what was done is in the rollback reserve already.
  taking_back(true);
  const w_rc_t rc = log_compensate(lsn);
  taking_back(false);
  W_COERCE(rc);
}

// ------------------------------------------------------------- rollback

namespace {
// Whether r formats a page of a store written unlogged (a load or insert
// file), whose fix for its undo failed with rc because the page on disk is
// torn or damaged.
bool formats_unlogged_page(const logrec_t& r, const w_rc_t& rc) {
  if (rc.err_num() != eBADPAGE || r.type() != logrec_t::t_page_format) return false;
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  if (io_m::get_store_flags(r.pid().stid(), flags).is_error()) return false;
  return (flags & (smlevel_0::st_tmp | smlevel_0::st_load_file | smlevel_0::st_insert_file)) != 0;
}
}  // namespace

w_rc_t xct_impl::rollback(lsn_t save_pt, w_rc_t* passed) {
  struct running_t {
    running_t() { ++_rollbacks_running; }
    ~running_t() { --_rollbacks_running; }
  } running;
  // Logged whatever the thread's log switch says (a load fills its pages
  // with logging off and rolls a failed step back there): an undo left
  // unlogged is also left uncompensated once the undone record is out of
  // the log's buffer, and the abort then undoes the record a second time.
  struct log_on_t {
    xct_log_t* log;
    bool was_off;
    log_on_t() {
      sthread_t* me = sthread_t::me();
      sthread_t* t = me ? me->dynamic_cast_to_smthread() : nullptr;
      log = t ? static_cast<smthread_t*>(t)->xct_log() : nullptr;
      was_off = log != nullptr && log->xct_log_off();
      if (was_off) log->xct_log_off() = false;
    }
    ~log_on_t() {
      if (was_off) log->xct_log_off() = true;
    }
  } log_on;
  w_rc_t failed;  // the first undo that could not be done
  acquire_1thread_log_mutex();
  ++_in_compensated_op;
  _flush_logbuf(false);
  const bool was_rolling_back = _rolling_back;
  _rolling_back = true;
  lsn_t nxt = _undo_nxt;
  w_rc_t rc;
  log_m* log = smlevel_0::log;
  if (log == nullptr) {
    log_errlog() << error_prio << "Cannot roll back with logging turned off. " << flushl;
  } else {
    logrec_t* buf = new logrec_t;
    while (save_pt < nxt) {
      logrec_t* r = nullptr;
      lsn_t at = nxt;
      rc = log->fetch(at, r, nullptr);
      if (rc.is_error()) {
        log->release();
        break;
      }
      if (!r->is_undo()) {
        nxt = r->prev();
        log->release();
        continue;
      }
      // The undo writes new records, so the fetched one is copied out of
      // the log's read buffer before the log's mutex is let go.
      std::memcpy(static_cast<void*>(buf), static_cast<const void*>(r), r->length());
      log->release();
      page_p page;
      if (!buf->is_logical()) {
        // st_bad: the page may be held under another store's number (another
        // file looked at it); it comes back with its own store's flags. Any
        // other value would be written into its header, and a stray st_tmp
        // there leaves this undo and every later change of the page unlogged.
        smlevel_0::store_flag_t flags = smlevel_0::st_bad;
        rc = page.fix(buf->pid(), page_p::t_any_p, LATCH_EX, 0, flags);
        if (rc.is_error() && formats_unlogged_page(*buf, rc)) {
          // A page a load formatted and then wrote unlogged, torn by the
          // crash: the rollback frees it with its allocation, and its format
          // leaves nothing to take back.
          rc = RCOK;
          if (logrec_t::after_undo) logrec_t::after_undo(buf->prev());
          nxt = buf->prev();
          continue;
        }
        if (rc.is_error()) break;
      }
      const lsn_t outer = _undoing;  // an undo may roll back an action of its own
      _undoing = at;
      w_rc_t urc = buf->undo(page.is_fixed() ? &page : nullptr);
      _undoing = outer;
      if (_undo_left) {
        // Not compensated: undo-next stays on what the undo logged (an
        // index's damaged mark, which the next try or restart's undo takes
        // back first), and from there on this record.
        log_errlog() << error_prio << "Rollback of transaction " << _xct->tid()
                     << ": the change logged at " << at << " (" << buf->type_str()
                     << ") could not be undone now: " << urc
                     << "; the rest of the rollback waits for pages or restart" << flushl;
        rc = urc.is_error() ? urc : RC(fcINTERNAL);
        break;
      }
      if (urc.is_error()) {
        // Passed over, never retried: the record is compensated like an
        // undone one.
        log_errlog() << error_prio << "Rollback of transaction " << _xct->tid()
                     << ": the change logged at " << at << " (" << buf->type_str()
                     << ") could not be undone: " << urc << flushl;
        if (!failed.is_error()) failed = urc;
      }
      TARV_FAIL_POINT("rollback");
      nxt = buf->prev();
      page.unfix();
    }
    if (!rc.is_error()) {
      _undo_nxt = nxt;
      // Descriptors read since the save point may describe undone stores.
      if (sdesc_cache_t* c = _xct->sdesc_cache()) {
        acquire_1thread_xct_mutex();
        c->remove_all();
        release_1thread_xct_mutex();
      }
      if (_alloced_page) io_m::invalidate_free_page_cache();
    }
    delete buf;
  }
  _flush_logbuf(false);
  _rolling_back = was_rolling_back;
  --_in_compensated_op;
  release_1thread_log_mutex();
  if (save_pt != lsn_t::null) ++smthread_t::running_stats().rollback_savept_cnt;
  if (rc.is_error() || !failed.is_error()) return rc;
  if (!passed) return failed;
  *passed = failed;
  return RCOK;
}

w_rc_t xct_impl::save_point(lsn_t& lsn) {
  acquire_1thread_log_mutex();
  _flush_logbuf(false);
  lsn = _last_lsn;
  release_1thread_log_mutex();
  return RCOK;
}

void xct_impl::DumpStoresToFree() {
  acquire_1thread_xct_mutex();
  std::cout << "list of stores to free";
  w_list_i<stid_list_elem_t> it(_storesToFree);
  while (stid_list_elem_t* e = it.next()) std::cout << " <- " << e->stid;
  std::cout << std::endl;
  release_1thread_xct_mutex();
}

std::ostream& operator<<(std::ostream& o, const xct_impl& x) {
  o << "tid=" << x._xct->tid() << " global_tid=";
  if (x._global_tid) {
    x._global_tid->print(o);
  } else {
    o << "<NONE>";
  }
  o << "\n"
    << " state=" << x._state << " num_threads=" << x._threads_attached << "\n"
    << "   "
    << " defaultTimeout=";
  print_timeout(o, x._xct->timeout_c());
  o << " first_lsn=" << x._first_lsn << " last_lsn=" << x._last_lsn << "\n"
    << "   "
    << " freed_page=" << x._freed_page << " alloced_page=" << x._alloced_page
    << " num_storesToFree=" << x._storesToFree.num_members()
    << " num_loadStores=" << x._loadStores.num_members() << "\n"
    << "   "
    << " in_compensated_op=" << x._in_compensated_op << " anchor=" << x._anchor;
  if (const xct_lock_info_t* l = x._xct->lock_info()) o << *l;
  return o;
}
