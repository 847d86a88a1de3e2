// Record pinning: the pin core that locks a record and fixes its file page,
// re-pinning in a stronger mode without waiting for a lock under a latch,
// the walk over the pieces of a large record, and the record changes made
// through a pin.
#include "interface/pin.h"

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "interface/prologue.h"
#include "interface/smindex.h"
#include "vec_t.h"
#include "volume/io.h"

namespace {

constexpr uint32_t kPiece = rec_sizes::lg_page_data;

bool would_block(const w_rc_t& rc) {
  return rc.err_num() == eMAYBLOCK || rc.err_num() == eLOCKTIMEOUT;
}

w_rc_t lock_record(const rid_t& rid, lock_mode_t mode, lock_duration_t duration,
                   timeout_in_ms timeout) {
  return smlevel_0::lm->lock(lockid_t(rid), mode, duration, timeout);
}

}  // namespace

latch_mode_t lock_to_latch(lock_mode_t mode) {
  switch (mode) {
    case NL:
    case SH:
    case UD:
      return LATCH_SH;
    case EX:
      return LATCH_EX;
    default:
      W_FATAL(fcNOTIMPLEMENTED);
  }
}

pin_i::~pin_i() {
  unpin();
  _data_pg.unfix();
  _hdr_pg.unfix();
}

void pin_i::_expose(uint32_t start) {
  _flags = pin_rec_pinned;
  if (_rid.slot == 0) {
    // The file page's own header, pinned by the file scan to hold its page;
    // it has no record tag and no body.
    _flags |= pin_hdr_only;
    _start = 0;
    _len = 0;
  } else if (_rec.is_small() || !_rec.is_large()) {
    _start = 0;
    _len = _rec.body_size();
  } else {
    _start = start / kPiece * kPiece;
    const uint32_t rest = _rec.body_size() - _start;
    _len = rest < kPiece ? rest : kPiece;
    _flags |= pin_separate_data;
  }
}

w_rc_t pin_i::_pin_failed(const w_rc_t& rc) {
  // Nothing stays fixed after a failure, whether the call fixed the page or
  // kept it from the record pinned before.
  if (_hdr_pg.is_fixed()) {
    _hdr_pg.unfix();
    ++smthread_t::me()->thread_stats().rec_unpin_cnt;
  }
  _flags = pin_empty;
  _rec = record_t();
  return rc;
}

// Every caller runs in a transaction, hence on a storage-manager thread.
w_rc_t pin_i::_pin(const rid_t& rid, uint32_t start, lock_mode_t mode, const serial_t& serial) {
  bool fixes_page = true;
  if (_flags & pin_rec_pinned) {
    if (_flags & pin_lg_data_pinned) _data_pg.unfix();
    if (mode == NL && rid.pid == _rid.pid) {
      fixes_page = false;
    } else {
      // No latch is held while the record lock below may wait.
      _hdr_pg.unfix();
      ++smthread_t::me()->thread_stats().rec_unpin_cnt;
    }
    _flags = pin_empty;
  }

  // The lock mode is what the pin knows of its own record: the mode known
  // for the record pinned before does not carry over, and a pin taken
  // without a lock knows of none.
  if (!(rid == _rid)) {
    _rid = rid;
    _lock_mode = NL;
  }
  if (mode != NL) {
    const w_rc_t rc = lock_record(rid, mode, t_long, WAIT_SPECIFIED_BY_XCT);
    if (rc.is_error()) [[unlikely]]
      return _pin_failed(rc);
    _lock_mode = mode;
  }
  if (fixes_page) {
    // Record ids come from callers and from stored data: a page that is not
    // one of the store's is refused before the volume is asked to read it.
    if (!io_m::is_valid_page_of(rid.pid, rid.pid.store())) [[unlikely]]
      return _pin_failed(RC(eBADPID));
    const w_rc_t rc = file_m::locate_page(rid, _hdr_pg, lock_to_latch(_lock_mode));
    if (rc.is_error()) [[unlikely]]
      return _pin_failed(rc);
    ++smthread_t::me()->thread_stats().rec_pin_cnt;
  }
  if (rid.slot == 0) [[unlikely]] {
    _rec = record_t(_hdr_pg.tuple_addr(0));
  } else {
    const w_rc_t rc = _hdr_pg.get_rec(rid.slot, _rec);
    if (rc.is_error()) [[unlikely]]
      return _pin_failed(rc);
    if (start != 0 && start >= _rec.body_size()) [[unlikely]]
      return _pin_failed(RC(eBADSTART));
    if (!serial.is_null() && !serial.equiv(_rec.serial_no())) [[unlikely]] {
      return _pin_failed(RC(eBADLOGICALID));
    }
  }
  _expose(start);
  return RCOK;
}

w_rc_t pin_i::_pin_slot(int16_t slot, uint32_t start) {
  if (_flags & pin_lg_data_pinned) _data_pg.unfix();
  _flags = pin_empty;
  if (slot != _rid.slot) {
    _rid.slot = slot;
    _lock_mode = NL;
  }
  const w_rc_t rc = _hdr_pg.get_rec(slot, _rec);
  if (rc.is_error()) [[unlikely]]
    return _pin_failed(rc);
  if (start != 0 && start >= _rec.body_size()) [[unlikely]]
    return _pin_failed(RC(eBADSTART));
  _expose(start);
  return RCOK;
}

w_rc_t pin_i::pin(const rid_t& rid, uint32_t start, lock_mode_t mode) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 2);
  if (frame.error_occurred()) return frame.rc();
  if (!_valid_pin_mode(mode)) return RC(eBADLOCKMODE);
  w_rc_t rc = _pin(rid, start, mode, serial_t::null);
  if (rc.is_error()) return rc.add_trace_info(__FILE__, __LINE__);
  _lvid = lvid_t::null;
  _serial = serial_t::null;
  return RCOK;
}

w_rc_t pin_i::pin(const lvid_t& lvid, const serial_t& serial, uint32_t start, lock_mode_t mode) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 2);
  if (frame.error_occurred()) return frame.rc();
  if (!_valid_pin_mode(mode)) return RC(eBADLOCKMODE);
  // The record found must carry the serial of the id the translation
  // reached (a remote link followed).
  rid_t rid;
  lid_t found;
  W_DO(lid_retry<rid_t>(
      lid_t(lvid, serial),
      [&](const rid_t& at, const serial_t& owner) { return _pin(at, start, mode, owner); }, rid,
      found));
  _lvid = lvid;
  _serial = serial;
  return RCOK;
}

w_rc_t pin_i::pin_cond(const rid_t& rid, uint32_t start, bool& pinned, bool only_if_cached,
                       lock_mode_t mode) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 2);
  if (frame.error_occurred()) return frame.rc();
  if (!_valid_repin_mode(mode)) return RC(eBADLOCKMODE);
  pinned = false;
  // The probe's own fix keeps the page in the pool until the pin has fixed
  // it too; it is released whatever the pin's outcome.
  const page_s* probe = nullptr;
  if (only_if_cached) {
    page_s* p = nullptr;
    const w_rc_t rc = bf_m::fix_if_cached(p, rid.pid, LATCH_SH);
    if (rc.err_num() == fcNOTFOUND) return RCOK;
    if (rc.is_error()) return rc;
    probe = p;
  }
  const w_rc_t rc = _pin(rid, start, mode, serial_t::null);
  if (probe) bf_m::unfix(probe);
  if (rc.is_error()) return rc;
  _lvid = lvid_t::null;
  _serial = serial_t::null;
  pinned = true;
  return RCOK;
}

w_rc_t pin_i::pin_cond(const lvid_t& lvid, const serial_t& serial, uint32_t start,
                       const lpid_t& page, bool& pinned, bool only_if_cached, lock_mode_t mode) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 2);
  if (frame.error_occurred()) return frame.rc();
  if (!_valid_repin_mode(mode)) return RC(eBADLOCKMODE);
  pinned = false;
  file_p search;
  if (only_if_cached) {
    page_s* p = nullptr;
    const w_rc_t rc = bf_m::fix_if_cached(p, page, LATCH_SH);
    if (rc.err_num() == fcNOTFOUND) return RCOK;
    if (rc.is_error()) return rc;
    const page_s* probe = p;
    // The probe only tells that the page is cached; the search fixes it as a
    // file page, which checks its kind.
    const w_rc_t fixed = search.fix(page, LATCH_SH);
    bf_m::unfix(probe);
    W_DO(fixed);
  } else {
    // The page id is the caller's hint and may be stale or wrong: refused,
    // not fatal.
    if (!io_m::is_valid_page_of(page, page.store())) return RC(eBADPID);
    W_DO(search.fix(page, LATCH_SH));
  }
  const int slot = search.serial_slot(serial);
  // The page is released before the record lock below may wait.
  search.unfix();
  if (slot == 0) return RC(eBADLOGICALID);
  W_DO(_pin(rid_t(page, static_cast<int16_t>(slot)), start, mode, serial_t::null));
  _lvid = lvid;
  _serial = serial;
  pinned = true;
  return RCOK;
}

w_rc_t pin_i::_repin(lock_mode_t mode) {
  smthread_stats_t& stats = smthread_t::me()->thread_stats();
  w_rc_t rc;
  if (_lock_mode < mode) {
    rc = lock_record(_rid, mode, t_long, WAIT_IMMEDIATE);
    if (would_block(rc)) {
      // Wait for the lock with no latch held.
      unpin();
      rc = lock_record(_rid, mode, t_long, WAIT_SPECIFIED_BY_XCT);
    }
    if (rc.is_error()) {
      unpin();
      return rc;
    }
    _lock_mode = mode;
  }

  const latch_mode_t latch = lock_to_latch(_lock_mode);
  if (pinned() && latch == LATCH_EX && _hdr_pg.latch_mode() != LATCH_EX) {
    bool would_block_latch = false;
    W_COERCE(_hdr_pg.upgrade_latch_if_not_block(would_block_latch));
    if (would_block_latch) {
      // Another thread holds the page: wait for it on the page lock, with
      // no latch held, then fix the page again below.
      unpin();
      const lockid_t page_lock(_rid.pid);
      rc = smlevel_0::lm->lock(page_lock, _lock_mode, t_instant, WAIT_IMMEDIATE);
      if (would_block(rc)) {
        ++stats.rec_repin_cvt;
        rc = smlevel_0::lm->lock(page_lock, _lock_mode, t_long, WAIT_SPECIFIED_BY_XCT);
      }
      if (rc.is_error()) return rc;
    }
  }
  if (pinned()) return RCOK;

  const uint32_t start = _start;
  rc = file_m::locate_page(_rid, _hdr_pg, latch);
  if (!rc.is_error()) {
    ++stats.rec_pin_cnt;
    if (_rid.slot == 0) {
      _rec = record_t(_hdr_pg.tuple_addr(0));
    } else {
      rc = _hdr_pg.get_rec(_rid.slot, _rec);
      if (!rc.is_error() && start != 0 && start >= _rec.body_size()) rc = RC(eBADSTART);
    }
  }
  if (rc.is_error()) return _pin_failed(rc);
  // The start is kept: it is a piece boundary already.
  _expose(start);
  return RCOK;
}

w_rc_t pin_i::repin(lock_mode_t mode) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 2);
  if (frame.error_occurred()) return frame.rc();
  if (!_valid_repin_mode(mode)) return RC(eBADLOCKMODE);
  W_DO(_repin(mode));
  return RCOK;
}

void pin_i::unpin() {
  if (!pinned()) return;
  if (_flags & pin_lg_data_pinned) _data_pg.unfix();
  _hdr_pg.unfix();
  _flags = pin_empty;
  _rec = record_t();
  ++smthread_t::me()->thread_stats().rec_unpin_cnt;
}

w_rc_t pin_i::next_bytes(bool& eof) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  eof = false;
  if (pinned() && (_flags & pin_separate_data) && _start + kPiece < _rec.body_size()) {
    _start += kPiece;
    const uint32_t rest = _rec.body_size() - _start;
    _len = rest < kPiece ? rest : kPiece;
    // The next body call fixes the new piece's page; the handle lets go of
    // the old one then.
    _flags &= ~pin_lg_data_pinned;
  } else {
    eof = true;
  }
  return RCOK;
}

bool pin_i::up_to_date() const { return pinned() && _hdr_pg.lsn() == _hdr_lsn; }

w_rc_t pin_i::_fix_data_page() {
  uint32_t first_byte = 0;
  const lpid_t pid = _rec.pid_containing(_start, first_byte, _hdr_pg);
  if (!pid) return RC(eEOF);
  // The page comes from the record's descriptor on the volume.
  if (!io_m::is_valid_page_of(pid, pid.store())) return RC(eBADPID);
  W_DO(_data_pg.fix(pid, LATCH_SH));
  _flags |= pin_lg_data_pinned;
  return RCOK;
}

const char* pin_i::body() {
  if (!pinned() || (_flags & pin_hdr_only)) return nullptr;
  if (!(_flags & pin_separate_data)) return reinterpret_cast<const char*>(_rec.body());
  if (!(_flags & pin_lg_data_pinned) && _fix_data_page().is_error()) return nullptr;
  return reinterpret_cast<const char*>(_data_pg.data_addr());
}

const char* pin_i::body_cond() {
  if (!pinned() || (_flags & pin_hdr_only)) return nullptr;
  if (!(_flags & pin_separate_data) || (_flags & pin_lg_data_pinned)) return body();
  uint32_t first_byte = 0;
  const lpid_t pid = _rec.pid_containing(_start, first_byte, _hdr_pg);
  if (!pid || !io_m::is_valid_page_of(pid, pid.store())) return nullptr;
  page_s* p = nullptr;
  if (bf_m::fix_if_cached(p, pid, LATCH_SH).is_error()) return nullptr;
  const char* b = body();
  const page_s* probe = p;
  bf_m::unfix(probe, false, 1);
  return b;
}

lpid_t pin_i::page_containing(uint32_t offset, uint32_t& start_in_page) const {
  if (!_rec.is_large()) {
    start_in_page = 0;
    return _hdr_pg.pid();
  }
  return _rec.pid_containing(offset, start_in_page, _hdr_pg);
}

const char* pin_i::hdr_page_data() const {
  return pinned() ? reinterpret_cast<const char*>(_hdr_pg.persistent_part().bytes()) : nullptr;
}

void pin_i::set_ref_bit(int value) {
  if (!pinned()) return;
  if (!(_flags & pin_separate_data)) {
    _hdr_pg.set_ref_bit(value);
  } else if (_flags & pin_lg_data_pinned) {
    _data_pg.set_ref_bit(value);
  }
}

// ------------------------------------------------------------- changes

w_rc_t pin_i::_finish_update(bool was_pinned, w_rc_t rc) {
  if (!rc.is_error()) {
    if (!was_pinned) unpin();
    return RCOK;
  }
  // The pin is restored when it can be; a re-pin that is refused (a lock
  // time-out or deadlock on the share lock) leaves it empty rather than
  // stopping the process.
  if (was_pinned && !pinned()) (void)_repin(SH);
  return rc;
}

w_rc_t pin_i::update_rec_hdr(uint32_t start, const vec_t& data) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const bool was_pinned = pinned();
  w_rc_t rc = _repin(EX);
  if (!rc.is_error()) {
    const uint64_t end = uint64_t{start} + data.size();
    if (end > _rec.hdr_size()) {
      rc = RC(eRECUPDATESIZE);
    } else {
      rc = _hdr_pg.splice(_rid.slot, static_cast<int>(rec_sizes::tag_sz + start),
                          static_cast<int>(data.size()), data);
      // The splice may have moved the record on its page.
      if (!rc.is_error()) rc = _hdr_pg.get_rec(_rid.slot, _rec);
    }
  }
  return _finish_update(was_pinned, rc);
}
