// Record changes made through a pin: overwriting, appending to and
// truncating a record by the storage manager's record calls, with the pin
// following the record when it moves and pinned again afterwards as it was.
#include "base/smthread.h"
#include "buffer/bf.h"
#include "interface/pin.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "vec_t.h"

namespace {

constexpr uint32_t kUpdatePiece = rec_sizes::lg_page_data;

}  // namespace

w_rc_t pin_i::_follow(bool was_pinned, bool moved, const rid_t& new_rid) {
  if (moved) return _pin(new_rid, _start, NL, serial_t::null);
  if (was_pinned) return _repin(EX);
  return RCOK;
}

w_rc_t pin_i::_forward(const w_rc_t& rc, const vec_t& data, bool& moved, rid_t& new_rid) {
  moved = false;
  if (rc.err_num() != eRECWONTFIT || _lvid == lvid_t::null) return rc;
  W_DO(os_m::_forward_rec(_lvid, _serial, _rid, data, new_rid));
  moved = true;
  return RCOK;
}

w_rc_t pin_i::update_rec(uint32_t start, const vec_t& data, int*) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const bool was_pinned = pinned();
  w_rc_t rc;
  if (was_pinned && _rec.is_small()) {
    // In place on the page the pin holds, once it is latched EX.
    rc = _repin(EX);
    if (!rc.is_error()) {
      const uint32_t len = _rec.body_size();
      if (start >= len) {
        rc = RC(eBADSTART);
      } else if (len - start < data.size()) {
        rc = RC(eRECUPDATESIZE);
      } else {
        rc = _hdr_pg.splice_data(_rid.slot, static_cast<int>(start), static_cast<int>(data.size()),
                                 data);
        if (!rc.is_error()) rc = _hdr_pg.get_rec(_rid.slot, _rec);
      }
    }
  } else {
    if (was_pinned && _lock_mode != EX) unpin();
    rc = os_m::_update_rec(_rid, start, data, serial_t::null);
    if (!rc.is_error()) {
      _lock_mode = EX;
      if (was_pinned) rc = _repin(EX);
    }
  }
  return _finish_update(was_pinned, rc);
}

w_rc_t pin_i::append_rec(const vec_t& data) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const bool was_pinned = pinned();
  unpin();
  bool moved = false;
  rid_t new_rid;
  // The append and the move it may need stand or fall together.
  w_rc_t rc = as_one_op([&] {
    const w_rc_t appended = os_m::_append_rec(_rid, data, false, serial_t::null);
    return appended.is_error() ? _forward(appended, data, moved, new_rid) : appended;
  });
  if (!rc.is_error()) {
    _lock_mode = EX;
    rc = _follow(was_pinned, moved, new_rid);
  }
  return _finish_update(was_pinned, rc);
}

w_rc_t pin_i::truncate_rec(uint32_t amount) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const bool was_pinned = pinned();
  const uint32_t old_len = was_pinned ? _rec.body_size() : 0;
  unpin();
  bool moved = false;
  rid_t new_rid;
  bool should_forward = false;
  w_rc_t rc = as_one_op([&]() -> w_rc_t {
    W_DO(os_m::_truncate_rec(_rid, amount, should_forward, serial_t::null));
    if (!should_forward || _lvid == lvid_t::null) return RCOK;
    W_DO(os_m::_forward_rec(_lvid, _serial, _rid, vec_t(), new_rid));
    moved = true;
    return RCOK;
  });
  if (!rc.is_error()) {
    _lock_mode = EX;
    // A piece past the new end would make the re-pin fail for good: the
    // pin moves back to the last piece of the shortened body.
    if (was_pinned && amount <= old_len) {
      const uint32_t new_len = old_len - amount;
      if (_start != 0 && _start >= new_len) {
        _start = new_len == 0 ? 0 : (new_len - 1) / kUpdatePiece * kUpdatePiece;
      }
    }
    rc = _follow(was_pinned, moved, new_rid);
  }
  return _finish_update(was_pinned, rc);
}
