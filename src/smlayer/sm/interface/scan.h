// File scans and append iterators: scan_file_i returns the records of one
// record file in page and slot order through a pin it owns and re-uses,
// locking as its concurrency level asks and reading pages ahead when told
// to; append_file_i places records at the end of a file, keeping the last
// page fixed between them. Both follow their transaction and finish
// themselves when it commits or aborts. validate_stid and validate_stpgid
// turn a logical id into the store it names.
#pragma once

#include <cstdint>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "file/dir.h"
#include "interface/pin.h"
#include "lid_t.h"
#include "tid_t.h"
#include "w_factory.h"
#include "w_rc.h"
#include "xct/xct.h"

class bf_prefetch_thread_t;
class cvec_t;

// A scan belongs to the transaction that opened it and is used by that
// transaction's threads, one call at a time. Constructors never fail: an
// error met while opening is kept and returned by every later step.
class scan_file_i : public xct_dependent_t {
 public:
  using concurrency_t = smlevel_0::concurrency_t;

  // From the file's first record.
  explicit scan_file_i(const stid_t& stid, concurrency_t cc = smlevel_0::t_cc_file,
                       bool prefetch = false);
  // From the record start, which is returned first (slot 0: from the first
  // record of start's page).
  scan_file_i(const stid_t& stid, const rid_t& start, concurrency_t cc = smlevel_0::t_cc_file,
              bool prefetch = false);
  // The file with the logical id (lvid, lfid), from its first record or
  // from the record with the logical id (lvid, start).
  scan_file_i(const lvid_t& lvid, const serial_t& lfid, concurrency_t cc = smlevel_0::t_cc_file,
              bool prefetch = false);
  scan_file_i(const lvid_t& lvid, const serial_t& lfid, const serial_t& start,
              concurrency_t cc = smlevel_0::t_cc_file, bool prefetch = false);
  ~scan_file_i() override;
  scan_file_i(const scan_file_i&) = delete;
  scan_file_i& operator=(const scan_file_i&) = delete;

  // The next record, pinned from body offset start, in the scan's own pin:
  // valid until the next call on the scan; the caller may read it, walk its
  // pieces and change the record through it, but not destroy it. At the end
  // eof is true and the pin is empty. A record that cannot be pinned (start
  // past its body, a lock refused) fails this call only; the next call goes
  // on after it.
  w_rc_t next(pin_i*& pin, uint32_t start, bool& eof);
  // The first record of the next page.
  w_rc_t next_page(pin_i*& pin, uint32_t start, bool& eof);
  void cursor(pin_i*& pin, bool& eof) {
    pin = &_cursor;
    eof = _eof;
  }
  // Ends the scan: at eof, the pin and the read-ahead thread released.
  void finish();
  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

  bool eof() const { return _eof; }
  w_rc_t error_code() const { return _error; }
  const tid_t& xid() const { return _tid; }
  const serial_t& lfid() const { return _lfid; }
  const lvid_t& lvid() const { return _lvid; }
  bool is_logical() const { return !_lfid.is_null(); }

  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(scan_file_i, factory())

 protected:
  // Opens by store id: keeps the arguments and runs the set-up.
  void _open(const stid_t& stid, const rid_t& start, concurrency_t cc, bool prefetch);
  // Opens by logical id: translates the file's (and the start record's)
  // logical id, then the set-up.
  void _open_logical(const lvid_t& lvid, const serial_t& lfid, const serial_t* start,
                     concurrency_t cc, bool prefetch);
  // Locks, positions and starts the read-ahead; failures are kept.
  void _init(bool for_append);
  w_rc_t _next(pin_i*& pin, uint32_t start, bool& eof);
  w_rc_t _lock_page(const lpid_t& pid);
  // The page after pid in the file, null after the last.
  w_rc_t _page_after(const lpid_t& pid, lpid_t& next);

  stid_t _stid;
  rid_t _curr;
  // The transaction that opened the scan; its cursor is pinned only while
  // that transaction lives.
  xct_t* _owner = nullptr;
  tid_t _tid;
  bool _eof = false;
  w_rc_t _error;
  pin_i _cursor;
  lpid_t _next_pid;
  serial_t _lfid = serial_t::null;
  lvid_t _lvid;
  concurrency_t _cc = smlevel_0::t_cc_bad;
  lock_mode_t _page_lock_mode = NL;
  lock_mode_t _rec_lock_mode = NL;
  // The mode in which the scan's file or page lock covers the record its
  // cursor pins: the cursor knows its record locked that far.
  lock_mode_t _covered_mode = NL;
  bool _do_prefetch = false;
  bf_prefetch_thread_t* _prefetch = nullptr;
  // The page the read-ahead thread was asked for and has not handed over
  // yet (already locked in the page lock mode); null when none.
  lpid_t _fetch_pid;
};

// Creates records at the end of a file. It holds the file's store lock EX
// and keeps the page it placed the last record on fixed until its
// transaction ends or it is destroyed; it refuses to create records once
// its transaction has ended (eNOTRANS), as they would be written unlogged.
class append_file_i : public scan_file_i {
 public:
  explicit append_file_i(const stid_t& stid);
  append_file_i(const lvid_t& lvid, const serial_t& lfid);
  ~append_file_i() override;

  // For an iterator opened by store id (else eBADSCAN).
  w_rc_t create_rec(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data, rid_t& rid);
  // For an iterator opened by logical id (else eBADSCAN): the record gets a
  // new serial of the file's logical volume, entered in its index.
  w_rc_t create_rec(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data, lid_t& lid);
  // For an iterator opened by store id (else eBADSCAN), on a file only this
  // transaction uses (one it made, such as a temporary work file): the
  // record goes onto the page kept fixed EX from the last one, without page
  // or record locks, and a small record on a temporary file unlogged
  // (file_m::append_rec_to_own_file). Until the iterator is destroyed or
  // its transaction ends nothing else in the transaction may fix, force,
  // change or destroy the file's pages.
  w_rc_t append_to_own_file(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data, rid_t& rid);
  // For an iterator opened by store id (else eBADSCAN): as create_rec, the
  // record placed and logged as create_rec would, but without a record lock
  // (the iterator's store lock covers it), and the page that took it kept
  // fixed EX for the next one (file_m::create_rec_at_end_covered), until
  // release_page. Meanwhile nothing else in the transaction may fix, force,
  // change or destroy the file's pages.
  w_rc_t create_rec_covered(const cvec_t& hdr, uint32_t len_hint, const cvec_t& data, rid_t& rid);
  // As append_to_own_file of a record without a header and with body's len
  // bytes: one small enough goes onto the temporary store's page kept fixed
  // from the last append at once while the page has room, else (and for
  // any other store) as append_to_own_file would place it.
  w_rc_t append_body_to_own_file(const void* body, uint32_t len, rid_t& rid);
  // As append_body_to_own_file of each of count bodies in turn (record i
  // the lens[i] bytes at bodies[i]): the records the page kept fixed takes
  // go onto it in one change of the page, the rest as
  // append_to_own_file would place them.
  w_rc_t append_bodies_to_own_file(const unsigned char* const* bodies, const uint32_t* lens,
                                   int count);
  // Lets go of the page append_to_own_file, append_body_to_own_file or
  // create_rec_covered keeps fixed. The next append
  // fixes that page again by its id, without a lock, for as long as it is
  // a page of the file (else it starts on the file's last page).
  void release_page();
  // Stepping is not what an append iterator is for: stops the process.
  w_rc_t next(pin_i*& pin, uint32_t start, bool& eof);
  // Releases the page with the pin when the transaction ends.
  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

  const file_p& _page() const { return _pg; }

 private:
  // The rest of opening, after the scan part: the store lock and the
  // descriptor copy.
  void _open_for_append();
  // Refuses a record outside the transaction that opened the iterator.
  w_rc_t _check_xct() const;

  file_p _pg;
  // The page the last record went to, once release_page let it go.
  lpid_t _own_last;
  sdesc_t _sd;
  // Set when the transaction that opened the iterator commits or aborts.
  bool _xct_ended = false;
};

// The store a logical id names, checked to exist in the store directory
// (locked IS). A stale mapping in the logical-id cache is looked up afresh
// once the directory refuses it; a deadlock is returned at once.
w_rc_t validate_stid(const lid_t& lid, stid_t& stid);
// The same for an index, which may be a one-page store named by its page.
w_rc_t validate_stpgid(const lid_t& lid, stpgid_t& stpgid);
