// File scans and append iterators: the locks each concurrency level takes,
// positioning, the step from slot to slot and page to page with the
// read-ahead thread one page ahead, and the end of a scan when its
// transaction ends.
#include "interface/scan.h"

#include "base/smthread.h"
#include "buffer/bf.h"
#include "buffer/bf_prefetch.h"
#include "interface/prologue.h"
#include "interface/smindex.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol_fmt.h"

namespace {

// How many slots ahead of the record it pins a scan prefetches.
constexpr int kReadAhead = 6;

// The locks a file scan takes at each concurrency level: the file lock when
// it opens, then the mode of its page locks and of its record pins, and
// the mode in which the file or page lock covers each record the cursor
// pins (what a re-pin in that mode needs asks the lock manager nothing).
struct scan_locks_t {
  smlevel_0::concurrency_t cc;
  lock_mode_t file, page, rec, covered;
};
// Page-level locking locks each page SH as the scan reaches it, which
// covers its records; a file lock SH covers every record of the file.
constexpr scan_locks_t kScanLocks[] = {
    {smlevel_0::t_cc_none, IS, NL, NL, NL},   {smlevel_0::t_cc_record, IS, SH, NL, SH},
    {smlevel_0::t_cc_page, IS, SH, NL, SH},   {smlevel_0::t_cc_file, SH, NL, NL, SH},
    {smlevel_0::t_cc_append, IX, EX, EX, EX},
};

// The locks of cc; null for a level a file scan does not serve.
const scan_locks_t* scan_locks(smlevel_0::concurrency_t cc) {
  for (const scan_locks_t& l : kScanLocks) {
    if (l.cc == cc) return &l;
  }
  return nullptr;
}

}  // namespace

w_fastnew_t& scan_file_i::factory() {
  static w_fastnew_t* f =
      new w_fastnew_t(sizeof(scan_file_i), 32, "scan_file_i", __LINE__, __FILE__);
  return *f;
}

scan_file_i::scan_file_i(const stid_t& stid, concurrency_t cc, bool prefetch)
    : xct_dependent_t(xct()) {
  _open(stid, rid_t::null, cc, prefetch);
}

scan_file_i::scan_file_i(const stid_t& stid, const rid_t& start, concurrency_t cc, bool prefetch)
    : xct_dependent_t(xct()) {
  _open(stid, start, cc, prefetch);
}

scan_file_i::scan_file_i(const lvid_t& lvid, const serial_t& lfid, concurrency_t cc, bool prefetch)
    : xct_dependent_t(xct()) {
  _open_logical(lvid, lfid, nullptr, cc, prefetch);
}

scan_file_i::scan_file_i(const lvid_t& lvid, const serial_t& lfid, const serial_t& start,
                         concurrency_t cc, bool prefetch)
    : xct_dependent_t(xct()) {
  _open_logical(lvid, lfid, &start, cc, prefetch);
}

scan_file_i::~scan_file_i() { finish(); }

void scan_file_i::_open(const stid_t& stid, const rid_t& start, concurrency_t cc, bool prefetch) {
  _stid = stid;
  _curr = start;
  _cc = cc;
  _do_prefetch = prefetch;
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _init(cc == smlevel_0::t_cc_append);
}

void scan_file_i::_open_logical(const lvid_t& lvid, const serial_t& lfid, const serial_t* start,
                                concurrency_t cc, bool prefetch) {
  _cc = cc;
  _do_prefetch = prefetch;
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = validate_stid(lid_t(lvid, lfid), _stid);
  if (_error.is_error()) return;
  _lfid = lfid;
  _lvid = lvid;
  _cursor._lvid = lvid;
  if (start) {
    lid_t rec(lvid, *start);
    _error = smlevel_4::lid->lookup(rec, _curr);
    if (_error.is_error()) return;
  }
  _init(cc == smlevel_0::t_cc_append);
}

w_rc_t scan_file_i::_lock_page(const lpid_t& pid) {
  if (_page_lock_mode == NL) return RCOK;
  return smlevel_0::lm->lock(lockid_t(pid), _page_lock_mode, t_long, WAIT_SPECIFIED_BY_XCT);
}

w_rc_t scan_file_i::_page_after(const lpid_t& pid, lpid_t& next) {
  next = pid;
  bool eof = false;
  W_DO(file_m::next_page(next, eof));
  if (eof) next = lpid_t::null;
  return RCOK;
}

void scan_file_i::_init(bool for_append) {
  _prefetch = nullptr;
  _owner = xct();
  _tid = _owner->tid();
  const scan_locks_t* locks = scan_locks(_cc);
  if (!locks) {
    _error = RC(eBADLOCKMODE);
    return;
  }
  const lock_mode_t file_lock = locks->file;
  _page_lock_mode = locks->page;
  _rec_lock_mode = locks->rec;
  _covered_mode = locks->covered;
  sdesc_t* sd = nullptr;
  _error = smlevel_3::dir->access(stpgid_t(_stid), sd, file_lock, false);
  if (_error.is_error()) return;
  // The volume's logical-id index and its store directory disagree about
  // the file: data read from the volume, refused rather than fatal.
  if (is_logical() && !_lfid.equiv(sd->sinfo().logical_id)) {
    _error = RC(eBADLOGICALID);
    return;
  }

  if (!(_curr == rid_t::null) &&
      (!(_curr.stid() == _stid) || !io_m::is_valid_page_of(_curr.pid, _stid.store))) {
    // A start record outside the file would walk another file's pages
    // under this file's locks, or pages of no file at all.
    _error = RC(eBADSCAN);
    return;
  }
  if (_curr == rid_t::null) {
    lpid_t pid;
    _error = for_append ? file_m::last_page(_stid, pid) : file_m::first_page(_stid, pid);
    if (_error.is_error()) return;
    _curr = rid_t(pid, 0);
  } else if (!for_append && _curr.slot > 0) {
    // The first step looks for the slot after the current one.
    _curr.slot--;
  }
  _error = _lock_page(_curr.pid);
  if (_error.is_error()) return;
  _error = _page_after(_curr.pid, _next_pid);
  if (_error.is_error()) return;

  if (smlevel_0::do_prefetch && _do_prefetch && !for_append) {
    _prefetch = new bf_prefetch_thread_t(1);
    if (!_prefetch) W_FATAL(fcOUTOFMEMORY);
    W_COERCE(_prefetch->fork());
    sthread_t::yield();
    W_COERCE(_prefetch->request(_curr.pid, lock_to_latch(_page_lock_mode)));
    _fetch_pid = _curr.pid;
  }
}

w_rc_t scan_file_i::_next(pin_i*& pin, uint32_t start, bool& eof) {
  if (_error.is_error()) return _error;
  // A scan serves only the transaction that opened it (the frame has
  // checked that there is one); once finished, it answers eof to anyone.
  w_assert(_eof || xct()->tid() == _tid);
  while (!_eof) {
    if (!_cursor.pinned()) {
      // A fresh page, or the rest of one whose record could not be pinned:
      // hold it by pinning its slot 0, which is never handed out. The
      // read-ahead thread hands each page over once, when the scan reaches
      // it, and is then asked for the next.
      if (_prefetch && _fetch_pid == _curr.pid) {
        _fetch_pid = lpid_t::null;
        const w_rc_t rc = _prefetch->fetch(_curr.pid, _cursor._hdr_pg);
        if (!rc.is_error() && _next_pid) {
          _error = _lock_page(_next_pid);
          if (_error.is_error()) return _error;
          W_COERCE(_prefetch->request(_next_pid, lock_to_latch(_page_lock_mode)));
          _fetch_pid = _next_pid;
        }
      }
      // Without the read-ahead thread, a page not in the pool comes with
      // the file's pages that follow it, one request for them all.
      if (!_prefetch) (void)bf_m::read_ahead_in_store(_curr.pid, vol_layout_t::ext_sz);
      _error = _cursor._pin(rid_t(_curr.pid, 0), 0, _rec_lock_mode, serial_t::null);
      if (_error.is_error()) return _error;
    }
    _curr.slot = static_cast<int16_t>(_cursor._hdr_pg.next_slot(_curr.slot));
    if (_curr.slot == 0) {
      _cursor.unpin();
      _curr.pid = _next_pid;
      if (!_curr.pid) {
        _eof = true;
        continue;
      }
      // A page asked of the read-ahead thread was locked then.
      if (!(_fetch_pid == _curr.pid)) {
        _error = _lock_page(_curr.pid);
        if (_error.is_error()) return _error;
      }
      _error = _page_after(_curr.pid, _next_pid);
      if (_error.is_error()) return _error;
      continue;
    }
    W_DO(_cursor._pin(_curr, start, _rec_lock_mode, serial_t::null));
    // The scan's file or page lock, held to the end of the transaction,
    // locks the record in this mode already.
    if (_cursor._lock_mode < _covered_mode) _cursor._lock_mode = _covered_mode;
    break;
  }
  eof = _eof;
  _cursor._serial = _eof ? serial_t::null : _cursor._rec.serial_no();
  pin = &_cursor;
  return RCOK;
}

w_rc_t scan_file_i::next(pin_i*& pin, uint32_t start, bool& eof) {
  // The next record of the page the cursor holds, under a lock that covers
  // it, needs neither a lock call nor the call frame while the transaction
  // is active: nothing waits or logs, and the cursor (hence the transaction
  // it was pinned in) is let go when the transaction ends.
  if (_rec_lock_mode == NL && _cursor.pinned() && !_error.is_error() &&
      _owner->state() == xct_active) [[likely]] {
    const file_p& page = _cursor._hdr_pg;
    const int slot = page.next_slot(_curr.slot);
    if (slot != 0) [[likely]] {
      // A record a few slots on is fetched while this one is read: a page
      // not in the cache is read at the pace of its records, not of its
      // misses. (An unused slot's address is only prefetched, never read.)
      if (slot + kReadAhead < page.nslots())
        __builtin_prefetch(page.tuple_addr(slot + kReadAhead));
      _curr.slot = static_cast<int16_t>(slot);
      // The cursor is on _curr's page: only its slot changes.
      W_DO(_cursor._pin_slot(_curr.slot, start));
      if (_cursor._lock_mode < _covered_mode) _cursor._lock_mode = _covered_mode;
      eof = false;
      _cursor._serial = _cursor._rec.serial_no();
      pin = &_cursor;
      return RCOK;
    }
  }
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_next(pin, start, eof));
  return RCOK;
}

w_rc_t scan_file_i::next_page(pin_i*& pin, uint32_t start, bool& eof) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) return frame.rc();
  if (_error.is_error()) return _error;
  // Past the last slot: the step finds none on this page.
  if (_cursor.pinned()) _curr.slot = static_cast<int16_t>(_cursor._hdr_pg.nslots() - 1);
  W_DO(_next(pin, start, eof));
  return RCOK;
}

void scan_file_i::finish() {
  _eof = true;
  _cursor.unpin();
  if (_prefetch) {
    _prefetch->retire();
    delete _prefetch;
    _prefetch = nullptr;
  }
}

void scan_file_i::xct_state_changed(xct_state_t, xct_state_t new_state) {
  if (new_state == xct_aborting || new_state == xct_committing) finish();
}

// ------------------------------------------------------------- appending

append_file_i::append_file_i(const stid_t& stid)
    : scan_file_i(stid, smlevel_0::t_cc_append, false) {
  _open_for_append();
}

append_file_i::append_file_i(const lvid_t& lvid, const serial_t& lfid)
    : scan_file_i(lvid, lfid, smlevel_0::t_cc_append, false) {
  _open_for_append();
}

void append_file_i::_open_for_append() {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (_error.is_error()) return;
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = smlevel_0::lm->lock(lockid_t(_stid), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (_error.is_error()) return;
  sdesc_t* sd = nullptr;
  _error = smlevel_3::dir->access(stpgid_t(_stid), sd, IX, false);
  if (_error.is_error()) return;
  _sd = *sd;
}

append_file_i::~append_file_i() {
  _pg.unfix();
  finish();
}

w_rc_t append_file_i::next(pin_i*&, uint32_t, bool&) {
  // An append iterator only creates records.
  w_assert(false);
  return RC(fcINTERNAL);
}

void append_file_i::xct_state_changed(xct_state_t old_state, xct_state_t new_state) {
  scan_file_i::xct_state_changed(old_state, new_state);
  if (new_state == xct_aborting || new_state == xct_committing) {
    // The page is latched for this transaction only; a rollback or any
    // later transaction must be able to fix it.
    _pg.unfix();
    _xct_ended = true;
  }
}

w_rc_t append_file_i::_check_xct() const {
  // A record created outside the transaction that opened the iterator
  // would be written without a log record and without its locks.
  const xct_t* x = xct();
  if (_xct_ended || !x || x->state() != xct_active) return RC(eNOTRANS);
  return RCOK;
}

w_rc_t append_file_i::create_rec(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data,
                                 rid_t& rid) {
  if (_error.is_error()) return _error;
  if (is_logical()) return RC(eBADSCAN);
  W_DO(_check_xct());
  W_DO(file_m::create_rec_at_end(_stid, _pg, len_hint, hdr, data, serial_t::null, _sd, _curr));
  rid = _curr;
  return RCOK;
}

w_rc_t append_file_i::create_rec_covered(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data,
                                         rid_t& rid) {
  if (_error.is_error()) return _error;
  if (is_logical()) return RC(eBADSCAN);
  W_DO(_check_xct());
  W_DO(file_m::create_rec_at_end_covered(_stid, _pg, len_hint, hdr, data, serial_t::null, _sd,
                                         _curr));
  rid = _curr;
  return RCOK;
}

w_rc_t append_file_i::append_to_own_file(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data,
                                         rid_t& rid) {
  if (_error.is_error()) return _error;
  if (is_logical()) return RC(eBADSCAN);
  W_DO(_check_xct());
  if (!_pg.is_fixed() && _own_last.page != 0) {
    const lpid_t last = _own_last;
    _own_last = lpid_t::null;
    W_DO(_pg.fix(last, LATCH_EX));
    if (_pg.pid().stid() == _stid) {
      _pg.defer_bucket_updates();
    } else {
      // The page went to another store: start on the file's last page.
      _pg.unfix();
    }
  }
  W_DO(file_m::append_rec_to_own_file(_stid, _pg, len_hint, hdr, data, serial_t::null, _sd, _curr));
  rid = _curr;
  return RCOK;
}

w_rc_t append_file_i::append_body_to_own_file(const void* body, uint32_t len, rid_t& rid) {
  // The page stays fixed only while the transaction that opened the
  // iterator is active (xct_state_changed lets it go).
  if (_pg.is_fixed() && !_xct_ended && (_pg.store_flags() & smlevel_0::st_tmp)) {
    uint32_t space = 0;
    if (file_p::choose_rec_implementation(0, len, space) == t_small) {
      rectag_t tag;
      tag.hdr_len = 0;
      tag.flags = t_small;
      tag.serial_no = serial_t::null;
      tag.body_len = len;
      int slot = 0;
      if (_pg.append_small_unlogged(tag, cvec_t(), cvec_t(body, len), slot)) {
        _curr = rid_t(_pg.pid(), static_cast<int16_t>(slot));
        rid = _curr;
        return RCOK;
      }
    }
  }
  cvec_t data;
  if (len != 0) data.put(body, len);
  return append_to_own_file(cvec_t(), len, data, rid);
}

w_rc_t append_file_i::append_bodies_to_own_file(const unsigned char* const* bodies,
                                                const uint32_t* lens, int count) {
  for (int at = 0; at < count;) {
    // The page stays fixed only while the transaction that opened the
    // iterator is active (xct_state_changed lets it go).
    if (_pg.is_fixed() && !_xct_ended && (_pg.store_flags() & smlevel_0::st_tmp)) {
      int slot = 0;
      const int placed = _pg.append_small_bodies_unlogged(bodies + at, lens + at, count - at, slot);
      if (placed > 0) {
        _curr = rid_t(_pg.pid(), static_cast<int16_t>(slot + placed - 1));
        at += placed;
        continue;
      }
    }
    // The next page, or a record that does not go in unlogged.
    cvec_t data;
    if (lens[at] != 0) data.put(bodies[at], lens[at]);
    rid_t rid;
    W_DO(append_to_own_file(cvec_t(), lens[at], data, rid));
    ++at;
  }
  return RCOK;
}

void append_file_i::release_page() {
  if (!_pg.is_fixed()) return;
  _own_last = _pg.pid();
  _pg.unfix();
}

w_rc_t append_file_i::create_rec(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data,
                                 lid_t& lid) {
  if (_error.is_error()) return _error;
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  if (!is_logical()) return RC(eBADSCAN);
  W_DO(_check_xct());
  vid_t vol;
  serial_t serial;
  W_DO(smlevel_4::lid->_generate_new_serials(_lvid, vol, 1, serial, lid_m::t_local_ref));
  W_DO(file_m::create_rec_at_end(_stid, _pg, len_hint, hdr, data, serial, _sd, _curr));
  W_DO(smlevel_4::lid->_associate(_lvid, serial, lid_m::lid_entry_t(shrid_t(_curr)), false));
  lid = lid_t(_lvid, serial);
  return RCOK;
}

// ------------------------------------------------------------- logical ids

namespace {

// The store the logical id names, checked to exist. Id is stid_t or
// stpgid_t.
template <typename Id>
w_rc_t validate(const lid_t& lid, Id& out) {
  Id id;
  lid_t found;
  W_DO(lid_retry<Id>(
      lid,
      [](const Id& at, const serial_t&) {
        sdesc_t* sd = nullptr;
        return smlevel_3::dir->access(stpgid_t(at), sd, IS, false);
      },
      id, found));
  out = id;
  return RCOK;
}

}  // namespace

w_rc_t validate_stid(const lid_t& lid, stid_t& stid) { return validate(lid, stid); }

w_rc_t validate_stpgid(const lid_t& lid, stpgid_t& stpgid) { return validate(lid, stpgid); }
