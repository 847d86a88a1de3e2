// Record pinning: pin_i keeps one record of a record file readable in place
// while its file page stays fixed, locks it in a requested mode, exposes a
// large record one data page at a time and changes the record through the
// storage manager's record calls. The file scan (scan.h) hands one out per
// record; the server's tuple streams and the sort use them directly.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "file/file.h"
#include "file/lgrec.h"
#include "lid_t.h"
#include "lock/lock.h"
#include "w_rc.h"

class vec_t;
class scan_file_i;

// The latch a page is fixed with for a record locked in mode: LATCH_SH for
// NL, SH and UD, LATCH_EX for EX. The intention modes have no latch of
// their own: asking for one is a broken caller and stops the process.
latch_mode_t lock_to_latch(lock_mode_t mode);

// A pinned record. Invariants: pinned() exactly when the header page handle
// holds the record's file page; pin_lg_data_pinned only while pinned and
// only for a large record, with the data page of the piece [start, start +
// length) fixed LATCH_SH; the record id, logical id and lock mode survive
// unpin so that repin and the update calls can find the record again.
// A pin belongs to one thread.
class pin_i {
 public:
  enum flags_t : uint32_t {
    pin_empty = 0,
    pin_rec_pinned = 1,
    pin_hdr_only = 2,
    pin_separate_data = 4,
    pin_lg_data_pinned = 8,
  };

  pin_i() = default;
  ~pin_i();
  pin_i(const pin_i&) = delete;
  pin_i& operator=(const pin_i&) = delete;

  // Pins the record in mode (NL, SH, UD or EX; else eBADLOCKMODE with the
  // pin unchanged) from body offset start; a large record exposes the piece
  // holding start. Any failure leaves the pin empty.
  w_rc_t pin(const rid_t& rid, uint32_t start, lock_mode_t mode = SH);
  // Pins the record with the logical id (lvid, serial). A failure at the
  // record id the logical-id cache gave (other than a deadlock) looks the
  // id up afresh in the volume's index and tries again where the record
  // now lies.
  w_rc_t pin(const lvid_t& lvid, const serial_t& serial, uint32_t start, lock_mode_t mode = SH);
  // As above when the record's page is in the buffer pool, or always
  // without only_if_cached; pinned tells whether it was pinned. Modes SH,
  // UD and EX.
  w_rc_t pin_cond(const rid_t& rid, uint32_t start, bool& pinned, bool only_if_cached = true,
                  lock_mode_t mode = SH);
  // Pins the record carrying serial on page, which must be a page of the
  // logical volume lvid's file; eBADLOGICALID when no record there has it.
  w_rc_t pin_cond(const lvid_t& lvid, const serial_t& serial, uint32_t start, const lpid_t& page,
                  bool& pinned, bool only_if_cached = true, lock_mode_t mode = SH);
  // Pins the current record again, locked at least in mode (SH, UD, EX).
  w_rc_t repin(lock_mode_t mode = SH);
  void unpin();
  // Moves to the next piece of a large record; eof, with nothing changed,
  // when the current piece is the last or the record is small.
  w_rc_t next_bytes(bool& eof);

  bool pinned() const { return _flags & pin_rec_pinned; }
  bool pinned_all() const { return pinned() && _start == 0 && _len == _rec.body_size(); }
  // Whether the header page still carries the LSN recorded for it. No LSN
  // is recorded at pin time, so only a page whose LSN is null passes.
  bool up_to_date() const;

  // Read the record tag; the record must be pinned.
  bool is_large() const { return _rec.is_large(); }
  bool is_small() const { return _rec.is_small(); }
  int large_impl() const { return _rec.large_impl(); }
  uint32_t hdr_size() const { return _rec.hdr_size(); }
  uint32_t body_size() const { return _rec.body_size(); }

  uint32_t start_byte() const { return _start; }
  uint32_t length() const { return _len; }
  const rid_t& rid() const { return _rid; }
  const lvid_t& lvid() const { return _lvid; }
  const serial_t& serial_no() const { return _serial; }
  // The record in place on its page; null when not pinned.
  const record_t* rec() const { return pinned() ? &_rec : nullptr; }
  lock_mode_t lock_mode() const { return _lock_mode; }

  // The header bytes; null when not pinned.
  const char* hdr() const { return pinned() ? reinterpret_cast<const char*>(_rec.hdr()) : nullptr; }
  // The pinned body bytes (the current piece of a large record, whose data
  // page is fixed on first use); null when not pinned, header only, or when
  // the piece's data page cannot be fixed.
  const char* body();
  // As body, but null instead of reading the piece's data page from disk.
  const char* body_cond();
  // The page holding body byte offset and, in start_in_page, the body
  // offset of that page's first byte. The record must be pinned.
  lpid_t page_containing(uint32_t offset, uint32_t& start_in_page) const;
  // The header page's frame; null when not pinned.
  const char* hdr_page_data() const;
  // The reference value the buffer pool gets when the page (the data page
  // of a large record) is released.
  void set_ref_bit(int value);

  // Changes through the pin, pinned or not; they lock the record EX. Each
  // leaves the pin pinned on success exactly when it was pinned on entry;
  // after a failure a pin that was pinned is pinned again SH when that can
  // be had, else left empty. The record may move (a record with a logical
  // id that outgrows its page): the pin then names its new place.
  // Overwrites body bytes from start.
  w_rc_t update_rec(uint32_t start, const vec_t& data, int* old_value = nullptr);
  // Overwrites header bytes from start; the bytes must lie in the header
  // (eRECUPDATESIZE otherwise).
  w_rc_t update_rec_hdr(uint32_t start, const vec_t& data);
  w_rc_t append_rec(const vec_t& data);
  // A pin whose piece lies past the shortened body moves to its last piece.
  w_rc_t truncate_rec(uint32_t amount);

  uint32_t flags() const { return _flags; }
  const file_p& _hdr_page() const { return _hdr_pg; }
  const lgdata_p& _data_page() const { return _data_pg; }

 private:
  friend class scan_file_i;

  // The pinning core (see pin.cpp): serial, when not null, must be the
  // record's.
  w_rc_t _pin(const rid_t& rid, uint32_t start, lock_mode_t mode, const serial_t& serial);
  // _pin of another slot of the page the pin holds, without a lock: the
  // page stays fixed and only the slot of the record id changes.
  w_rc_t _pin_slot(int16_t slot, uint32_t start);
  // Leaves the pin empty with no page fixed, and returns rc.
  [[gnu::cold]] w_rc_t _pin_failed(const w_rc_t& rc);
  w_rc_t _repin(lock_mode_t mode);
  // Sets start and length from the record's form after a successful fix.
  void _expose(uint32_t start);
  // Fixes the current piece's data page; null page id: eEOF.
  w_rc_t _fix_data_page();
  // Ends an update call: unpins what the call pinned, or restores a pin
  // that the call lost on failure (a failure there is fatal).
  w_rc_t _finish_update(bool was_pinned, w_rc_t rc);
  // After a record change that may have moved it: pins the new place, or
  // re-pins the old one when it was pinned on entry.
  w_rc_t _follow(bool was_pinned, bool moved, const rid_t& new_rid);
  // Moves the record elsewhere with data appended, when it has a logical
  // id to follow it by; rc is the failure that asks for the move.
  w_rc_t _forward(const w_rc_t& rc, const vec_t& data, bool& moved, rid_t& new_rid);

  static bool _valid_pin_mode(lock_mode_t mode) {
    return mode == NL || mode == SH || mode == UD || mode == EX;
  }
  static bool _valid_repin_mode(lock_mode_t mode) { return mode == SH || mode == UD || mode == EX; }

  rid_t _rid;
  lvid_t _lvid;
  serial_t _serial;
  uint32_t _len = 0;
  uint32_t _start = 0;
  record_t _rec;
  uint32_t _flags = pin_empty;
  lsn_t _hdr_lsn;
  lock_mode_t _lock_mode = NL;
  file_p _hdr_pg;
  lgdata_p _data_pg;
};
