// The index and R-tree scan iterators: opening (store lock, directory entry,
// concurrency level, cursor set-up), stepping through the index managers'
// fetch operations, and finishing when asked or when the transaction ends.

#include "interface/scan_index.h"

#include <optional>

#include "base/sm_base.h"
#include "btree/btree.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/scan.h"
#include "rtree/rtree.h"
#include "w_base.h"

namespace {

using S = smlevel_0;

// An index kind no index is made with: the directory entry, read from a
// volume, is damaged. Refused like any other damaged entry.
bool is_damaged_kind(sinfo_s::ndx_t n) { return n > sinfo_s::t_lhash; }

// A store reached by logical id must carry that id. One that does not was
// reached through a stale translation (the id's index was destroyed and
// its store reused): refused, and the translation forgotten so that the
// next open looks the id up afresh.
w_rc_t check_serial(const lvid_t& lvid, const serial_t& serial, const sinfo_s& si) {
  if (serial.is_null() || si.logical_id.equiv(serial)) return RCOK;
  smlevel_4::lid->cache_remove(lid_t(lvid, serial));
  return RC(eBADLOGICALID);
}

}  // namespace

// ---------------------------------------------------------------- B+-tree

w_fastnew_t scan_index_i::_factory(sizeof(scan_index_i), 32, "scan_index_i", __LINE__, __FILE__);

scan_index_i::scan_index_i(const stid_t& index, cmp_t c1, const cvec_t& bound1, cmp_t c2,
                           const cvec_t& bound2, bool include_nulls, concurrency_t cc)
    : xct_dependent_t(xct()), _stpgid(index), _include_nulls(include_nulls), _cc(cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = _init(c1, bound1, c2, bound2);
}

scan_index_i::scan_index_i(const lvid_t& lvid, const serial_t& index, cmp_t c1,
                           const cvec_t& bound1, cmp_t c2, const cvec_t& bound2, bool include_nulls,
                           concurrency_t cc)
    : xct_dependent_t(xct()), _include_nulls(include_nulls), _cc(cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = validate_stpgid(lid_t(lvid, index), _stpgid);
  if (_error.is_error()) return;
  _lvid = lvid;
  _serial = index;
  _error = _init(c1, bound1, c2, bound2);
}

scan_index_i::~scan_index_i() { finish(); }

w_rc_t scan_index_i::_init(cmp_t c1, const cvec_t& bound1, cmp_t c2, const cvec_t& bound2) {
  lock_mode_t mode;
  concurrency_t level;
  switch (_cc) {
    case S::t_cc_none:
    case S::t_cc_modkvl:
      mode = IS;
      level = S::t_cc_none;
      break;
    case S::t_cc_file:
      mode = SH;
      level = S::t_cc_none;
      break;
    case S::t_cc_kvl:
    case S::t_cc_im:
      mode = IS;
      level = _cc;
      break;
    default:
      return RC(eBADLOCKMODE);
  }

  _tid = xct()->tid();
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(_stpgid, sd, mode, false));
  const sinfo_s& si = sd->sinfo();
  if (si.stype != sinfo_s::t_index) [[unlikely]]
    return RC(eBADSTORETYPE);
  W_DO(check_serial(_lvid, _serial, si));

  // The index's own level decides what locks its readers take: they must
  // meet the locks its writers take.
  switch (si.cc) {
    case S::t_cc_none:
      break;
    case S::t_cc_modkvl:
      // Writers lock only the entries they change. A lookup of one key value
      // locks that value; a range has no single value to lock, so each entry
      // the scan reaches is locked as under t_cc_kvl, which meets the
      // writers' entry locks.
      if (_cc == S::t_cc_none || _cc == S::t_cc_file) {
        level = S::t_cc_none;
      } else if (c1 == S::eq && c2 == S::eq) {
        level = S::t_cc_modkvl;
      } else {
        level = S::t_cc_kvl;
      }
      break;
    case S::t_cc_kvl:
    case S::t_cc_im:
      // The share lock a t_cc_file scan holds on the whole index, for the
      // rest of its transaction, covers every entry and the end of the
      // index: locking them one by one would only find that lock again.
      level = _cc == S::t_cc_file ? S::t_cc_none : static_cast<concurrency_t>(si.cc);
      break;
    default:
      if (si.cc != level) return RC(eBADCCLEVEL);
      break;
  }

  // A damaged kind is not kept: the scan stays one of no kind.
  if (is_damaged_kind(static_cast<ndx_t>(si.ntype))) [[unlikely]]
    return RC(fcINTERNAL);
  _ndx = static_cast<ndx_t>(si.ntype);
  if (_ndx == sinfo_s::t_bad_ndx_t) [[unlikely]]
    return RC(eBADNDXTYPE);
  // Another kind of index here means the caller opened the wrong iterator.
  if (!sinfo_s::is_btree(_ndx)) [[unlikely]]
    W_FATAL(fcINTERNAL);
  W_DO(si.load_keys(_kc()));

  _btcursor = &_cursor.emplace(_include_nulls);
  // A scan usually goes on to the next entries of its leaf.
  _btcursor->set_read_ahead(true);
  // The first entry at or after (bound1, element): from the first equal key
  // for eq and ge, past every equal key for gt.
  const cvec_t& el =
      (c1 == S::eq || c1 == S::ge || c1 == S::le) ? cvec_t::neg_inf : cvec_t::pos_inf;
  W_DO(btree_m::fetch_init(*_btcursor, sd->root(), static_cast<int>(si.nkc), _kc(),
                           _ndx == sinfo_s::t_uni_btree, level, bound1, el, c1, c2, bound2));
  if (_btcursor->is_backward()) [[unlikely]]
    return RC(fcNOTIMPLEMENTED);
  return RCOK;
}

// Both hand _fetch's code on as it is: one call per entry of a scan, where
// a second code and its checks would be made for nothing.
w_rc_t scan_index_i::next(bool& eof) {
  w_rc_t rc = _fetch(nullptr, nullptr, nullptr, nullptr, true);
  if (!rc.is_error()) eof = _eof;
  return rc;
}

w_rc_t scan_index_i::curr(vec_t* key, uint32_t& klen, vec_t* el, uint32_t& elen) {
  return _fetch(key, &klen, el, &elen, false);
}

w_rc_t scan_index_i::_fetch(vec_t* key, uint32_t* klen, vec_t* el, uint32_t* elen, bool advance) {
  if (_error.is_error()) {
    // Inconsistent bounds select nothing: an empty scan, not a failure.
    if (_error.err_num() == eBADCMPOP) {
      _eof = true;
      return RCOK;
    }
    return _error;
  }
  // Reading the entry the cursor holds, stepping to the next one in its
  // copy of the leaf, or to the copy of the entry after it and taking that
  // entry's lock without waiting, fixes no page and logs nothing: the call
  // frame, whose closing pushes the log buffer, is opened before any other
  // step, or first to refuse a thread without an active transaction as
  // every call does.
  std::optional<prologue_rc_t> frame;
  const xct_t* x = xct();
  if (x == nullptr || x->state() != xct_active) {
    frame.emplace(prologue_rc_t::in_active_xct, 0);
    if (frame->error_occurred()) return frame->rc();
  }
  if (_eof) return RC(eEOF);
  w_assert((x ? x : xct())->tid() == _tid);
  if (!sinfo_s::is_btree(_ndx)) W_FATAL(fcINTERNAL);

  if (advance) {
    do {
      // The first step only takes the entry the open placed the cursor on,
      // or finds that there is none, unless that one lies before the
      // bounds: what btree_m::fetch does with it, done here.
      if (_btcursor->first_time() && (!_btcursor->keep_going() || !_btcursor->key())) {
        _btcursor->set_first_time(false);
        continue;
      }
      bool stepped = false;
      if (!frame) {
        W_DO(btree_m::fetch_in_copy(*_btcursor, stepped));
        // The entry after the cursor's, copied while its leaf was latched,
        // serves the step with no page fixed: only its lock is taken, and
        // the frame is opened before that lock is waited for.
        bool at_end = false;
        if (!stepped && !_btcursor->first_time() && _btcursor->cc() != S::t_cc_none &&
            _btcursor->next_copy(at_end)) {
          bool again = false, wait = false;
          btree_m::copied_step_t step;
          W_DO(btree_m::step_in_next_copy(*_btcursor, at_end, again, wait, step));
          if (wait) [[unlikely]] {
            frame.emplace(prologue_rc_t::in_active_xct, 0);
            W_DO(btree_m::wait_for_copied_step(*_btcursor, step));
            continue;
          }
          if (!again) continue;
        }
      }
      if (!stepped || _btcursor->keep_going()) {
        if (!frame) frame.emplace(prologue_rc_t::in_active_xct, 0);
        W_DO(btree_m::fetch(*_btcursor));
      }
    } while (!_btcursor->eof() && !_include_nulls && _btcursor->klen() == 0);
  } else if (_btcursor->first_time()) {
    // Before the first step the cursor may rest on an entry outside the
    // bounds whose bytes it never copied: there is no current entry yet.
    return RC(eBADSCAN);
  }
  if (_btcursor->eof()) {
    _eof = true;
    return RCOK;
  }
  const uint32_t kl = static_cast<uint32_t>(_btcursor->klen());
  const uint32_t ell = static_cast<uint32_t>(_btcursor->elen());
  if (klen) *klen = kl;
  if (elen) *elen = ell;
  if ((key && key->size() < kl) || (el && el->size() < ell)) return RC(eRECWONTFIT);
  // The key and element lie one after the other in the cursor's buffer.
  if (key && kl > 0) key->copy_from(_btcursor->key(), kl);
  if (el && ell > 0) el->copy_from(_btcursor->elem(), ell);
  return RCOK;
}

void scan_index_i::finish() {
  _eof = true;
  if (_ndx == sinfo_s::t_bad_ndx_t) return;
  if (!sinfo_s::is_btree(_ndx)) W_FATAL(fcINTERNAL);
  _cursor.reset();
  _btcursor = nullptr;
}

namespace {

// The scan ends where its transaction ends: at commit, at abort, and at a
// chain, after which the transaction goes on under another id.
bool ends_scan(xct_state_t s) {
  return s == xct_aborting || s == xct_committing || s == xct_chaining;
}

}  // namespace

void scan_index_i::xct_state_changed(xct_state_t, xct_state_t new_state) {
  if (ends_scan(new_state)) finish();
}

// ----------------------------------------------------------------- R-tree

scan_rt_i::scan_rt_i(const stid_t& index, nbox_t::sob_cmp_t op, const nbox_t& query,
                     bool include_nulls, concurrency_t cc)
    : xct_dependent_t(xct()), _stid(index), _include_nulls(include_nulls), _cc(cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = _init(op, query);
}

scan_rt_i::scan_rt_i(const lvid_t& lvid, const serial_t& index, nbox_t::sob_cmp_t op,
                     const nbox_t& query, bool include_nulls, concurrency_t cc)
    : xct_dependent_t(xct()), _include_nulls(include_nulls), _cc(cc) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 1);
  if (frame.error_occurred()) {
    _error = frame.rc();
    return;
  }
  _error = validate_stid(lid_t(lvid, index), _stid);
  if (_error.is_error()) return;
  _lvid = lvid;
  _serial = index;
  _error = _init(op, query);
}

scan_rt_i::~scan_rt_i() { finish(); }

w_rc_t scan_rt_i::_init(nbox_t::sob_cmp_t op, const nbox_t& query) {
  lock_mode_t mode;
  switch (_cc) {
    case S::t_cc_none:
    case S::t_cc_page:
      mode = IS;
      break;
    case S::t_cc_file:
      mode = SH;
      break;
    default:
      return RC(eBADLOCKMODE);
  }

  _tid = xct()->tid();
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(_stid), sd, mode, false));
  const sinfo_s& si = sd->sinfo();
  W_DO(check_serial(_lvid, _serial, si));
  if (si.stype != sinfo_s::t_index) return RC(eBADSTORETYPE);

  _cursor = new rt_cursor_t(_include_nulls);
  if (_cursor == nullptr) return RC(fcOUTOFMEMORY);
  _cursor->cmp_op = op;
  _cursor->query_box = query;

  if (is_damaged_kind(static_cast<ndx_t>(si.ntype))) return RC(fcINTERNAL);
  _ndx = static_cast<ndx_t>(si.ntype);
  switch (_ndx) {
    case sinfo_s::t_bad_ndx_t:
      return RC(eBADNDXTYPE);
    case sinfo_s::t_rtree:
      W_DO(rtree_m::fetch_init(sd->root(), *_cursor));
      return RCOK;
    default:
      // Only R-trees are scanned here; a B+-tree is a caller's fault.
      W_FATAL(fcINTERNAL);
  }
  return RCOK;
}

w_rc_t scan_rt_i::next(nbox_t& key, void* el, uint32_t& elen, bool& eof) {
  W_DO(_fetch(key, el, elen, eof, true));
  return RCOK;
}

w_rc_t scan_rt_i::_fetch(nbox_t& key, void* el, uint32_t& elen, bool& eof, bool advance) {
  if (_error.is_error()) return _error;
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Finished, by the caller or by the end of its transaction.
  if (_cursor == nullptr) return RC(eEOF);
  w_assert(xct()->tid() == _tid);
  if (_ndx != sinfo_s::t_rtree) W_FATAL(fcINTERNAL);
  _error = rtree_m::fetch(*_cursor, key, el, elen, _eof, advance);
  if (_error.is_error()) return _error;
  eof = _eof;
  return RCOK;
}

void scan_rt_i::finish() {
  _eof = true;
  // Unfixes the leaf the cursor holds.
  delete _cursor;
  _cursor = nullptr;
}

void scan_rt_i::xct_state_changed(xct_state_t, xct_state_t new_state) {
  if (ends_scan(new_state)) finish();
}
