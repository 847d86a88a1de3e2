// Small helpers the B+-tree algorithms share (traversal, insertion,
// removal): the calling thread's counters, the concurrency levels a call serves,
// page ids within a tree's store, switching the transaction's logging off around an
// unlogged change, the lock request that waits only with every latch released,
// and the anchored unit of work that either stays whole or is rolled back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "base/fail_point.h"
#include "base/sm_base.h"
#include "base/sm_s.h"
#include "base/smthread.h"
#include "errlog.h"
#include "lock/lock.h"
#include "log/log_base.h"
#include "log/logrec.h"
#include "page/page.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "w_endian.h"
#include "w_rc.h"
#include "xct/xct.h"

namespace btree_util {

inline smthread_stats_t& stats() { return smthread_t::running_stats(); }

inline lpid_t page_of(const lpid_t& root, uint32_t page) { return lpid_t(root.stid(), page); }

// The error log's line for a tree (kind "B+-tree" or "R-tree") that refused
// an undo: marked is the result of marking its root damaged.
inline void report_damaged(const char* kind, const lpid_t& root, const w_rc_t& marked,
                           const w_rc_t& refusal) {
  std::ostream& e = log_errlog();
  e << error_prio << kind << " " << root.stid() << " (root " << root << ") ";
  if (marked.is_error()) {
    e << "could not be marked damaged (" << marked << ") after it refused an undo: " << refusal;
  } else {
    e << "is marked damaged and refused until it is rebuilt: it refused an undo: " << refusal;
  }
  e << flushl;
}

// Whether the calling thread's transaction is undoing its changes: a
// rollback goes on putting entries back into a tree marked damaged.
inline bool rolling_back() {
  const xct_t* x = xct_t::me();
  return x != nullptr && x->rolling_back();
}

// What one split made by a rollback's put-back logs: the records moving
// entries into the new page and out of the page split (half a page each,
// about), a few small ones (the allocation, the format, the links, the
// parent's entry), and the new page's image.
constexpr uint32_t split_records_room = smlevel_0::page_sz + 1024;
constexpr uint32_t page_image_room = smlevel_0::page_sz + logrec_t::min_len + logrec_t::lsn_sz;
constexpr uint32_t split_room = split_records_room + page_image_room;

// Before a removal from leaf (of a B+-tree or an R-tree of store) is
// logged: unless the transaction holds the store EX (implied, or asked
// here once for each leaf), other transactions may fill the leaf before
// the rollback puts the entry back (key locks let them; t_cc_none trees
// and R-trees take none), so the room for one split of the leaf is kept,
// once in the transaction. Under the store's EX nobody else changes the
// leaves, and a rollback in reverse order leaves each leaf as it was,
// without a split. A refusal (eOUTOFLOGSPACE) comes before the removal.
inline w_rc_t keep_put_back_room(const page_p& leaf, const stid_t& store, bool implied) {
  if (implied || (leaf.store_flags() & smlevel_0::st_tmp)) return RCOK;
  xct_t* x = xct_t::me();
  if (x == nullptr || x->rollback_room_kept_for(leaf.pid())) return RCOK;
  lock_mode_t m = NL;
  const bool held = smlevel_0::lm != nullptr &&
                    !smlevel_0::lm->query(lockid_t(store), m, x->tid()).is_error() && m == EX;
  return x->keep_rollback_room_once(leaf.pid(), held ? 0 : split_room);
}

// A rollback's put-back splits a page (or grows the root, or moves
// entries to make room) only within the log room kept for that, or room
// left beyond every other transaction's reserve: a rollback is never
// refused a record, so a split the log has no room for would stop the
// store, and every restart after it. Refused with eOUTOFLOGSPACE instead,
// the put-back damages the tree.
inline w_rc_t rollback_split_room(const page_p& page) {
  if (page.store_flags() & smlevel_0::st_tmp) return RCOK;
  xct_t* x = xct_t::me();
  if (x == nullptr || !x->rolling_back()) return RCOK;
  // A test may refuse the room here as a short log would.
  W_DO(TARV_ERROR_POINT("rollback_split"));
  if (!x->room_for_rollback_split(split_room)) return RC(eOUTOFLOGSPACE);
  return RCOK;
}

// The order of byte strings a and b, a common prefix putting the shorter
// first: eight bytes at a time, each read as a big-endian word so that
// unsigned word order is byte order.
inline int order_bytes(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  const size_t n = std::min(an, bn);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = w_be::load64(a + i), y = w_be::load64(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

// The concurrency levels a B+-tree call serves; any other is refused with
// eBADCCLEVEL before the tree is touched.
inline bool cc_ok(smlevel_0::concurrency_t cc) {
  switch (cc) {
    case smlevel_0::t_cc_none:
    case smlevel_0::t_cc_file:
    case smlevel_0::t_cc_kvl:
    case smlevel_0::t_cc_im:
    case smlevel_0::t_cc_modkvl:
      return true;
    default:
      return false;
  }
}

// Switches the transaction's logging off for a change that one logical
// record describes afterwards; restores it when it goes.
class log_off_t {
 public:
  log_off_t() {
    if (smlevel_0::log && (_x = xct_t::me()) != nullptr) {
      ++stats().log_switches;
      _prev = _x->set_log_state(xct_t::OFF, _flag);
    }
  }
  ~log_off_t() {
    if (_x) _x->restore_log_state(_prev, _flag);
  }
  log_off_t(const log_off_t&) = delete;
  log_off_t& operator=(const log_off_t&) = delete;

 private:
  xct_t* _x = nullptr;
  xct_t::switch_t _prev = xct_t::ON;
  bool _flag = false;
};

// Anchors a unit of work that must leave nothing behind when it fails.
// Every path must hand its result to end(): the anchor is held until then.
// The pages of a temporary tree, which no rollback reaches, get their
// images back on a failure.
class compensated_t {
 public:
  compensated_t() : _on(vol_env::has_xct()) {
    if (!_on) return;
    _anchor = vol_env::xct->anchor(true);
    vol_env::xct->keep_tmp_images();
  }
  compensated_t(const compensated_t&) = delete;
  compensated_t& operator=(const compensated_t&) = delete;
  // Success compensates the records written since the anchor; failure
  // rolls them back (a failed rollback is fatal).
  w_rc_t end(w_rc_t rc) {
    if (!_on) return rc;
    _on = false;
    if (rc.is_error()) {
      W_COERCE(vol_env::xct->rollback(_anchor));
      vol_env::xct->release_tmp_images(true);
      vol_env::xct->release_anchor(false);
    } else {
      vol_env::xct->release_tmp_images(false);
      vol_env::xct->compensate(_anchor, false);
    }
    return rc;
  }

 private:
  bool _on;
  lsn_t _anchor;
};

// Requests a lock without waiting; when refused, runs release (which drops
// every page latch) and then waits for it. waited tells the caller to find
// its positions again.
//
// After a wait the thread yields before its caller starts again: the
// release that granted this request may have granted others of the same
// name, whose threads have not run yet. Trying again at once would find
// such a grant in the way and wait for it, and that thread in turn for
// this one's next grant, round after round (two instant requests handing
// one lock back and forth for ever).
template <typename Release>
w_rc_t lock_or_wait(const lockid_t& name, lock_mode_t mode, lock_duration_t d, bool& waited,
                    Release release) {
  waited = false;
  w_assert(smlevel_0::lm);
  if (!smlevel_0::lm->lock(name, mode, d, WAIT_IMMEDIATE).is_error()) return RCOK;
  release();
  waited = true;
  W_DO(smlevel_0::lm->lock(name, mode, d, WAIT_SPECIFIED_BY_XCT));
  sthread_t::yield();
  return RCOK;
}

}  // namespace btree_util
