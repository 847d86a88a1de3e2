// B+-tree range scans: opening a cursor on its first entry, stepping it
// across leaves under key-value locks, and re-positioning it when the page
// under it changed between two steps.

#include <string>
#include <string_view>

#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "btree/btree_util.h"
#include "btree/lexify.h"
#include "kvl_t.h"
#include "w_base.h"

using btree_util::page_of;
using btree_util::stats;

w_rc_t btree_m::fetch_init(bt_cursor_t& cursor, const lpid_t& root, int nkc, const key_type_s* kc,
                           bool unique, concurrency_t cc, const cvec_t& bound1, const cvec_t& elem,
                           cmp_t cond1, cmp_t cond2, const cvec_t& bound2) {
  w_assert(kc && nkc > 0);
  if (!btree_util::cc_ok(cc)) [[unlikely]]
    return RC(eBADCCLEVEL);
  ++stats().bt_scan_cnt;
  // Keys without numeric components are stored as the caller gives them:
  // the bounds serve as they are. Otherwise the second bound is copied out
  // of the thread's key area before the first is converted into it.
  const bool as_is = key_stored_as_is(nkc, kc);
  const cvec_t* b2 = &bound2;
  if (!as_is) W_DO(_scramble_key(b2, bound2, nkc, kc));
  const cvec_t* b1 = &bound1;
  // One value bounds both sides: converted once, the cursor's copy of the
  // second bound is the first.
  const bool one_value = &bound1 == &bound2 && !bound2.is_pos_inf() && !bound2.is_neg_inf();
  if (one_value && cond1 == smlevel_0::eq && cond2 == smlevel_0::eq) {
    // The lookup of one key, the scan opened most often.
    W_DO(cursor.set_up_one_key(root, nkc, kc, unique, cc, *b2, as_is));
    b1 = &cursor.bound2();
  } else {
    W_DO(cursor.set_up(root, nkc, kc, unique, cc, cond2, *b2, as_is));
    if (one_value) {
      b1 = &cursor.bound2();
    } else if (!as_is) {
      W_DO(_scramble_key(b1, bound1, nkc, kc));
    }
    W_DO(cursor.set_up_part_2(cond1, *b1));
  }
  cursor.set_first_time(true);

  if (cc == smlevel_0::t_cc_modkvl) {
    if (cond1 != smlevel_0::eq || cond2 != smlevel_0::eq) [[unlikely]]
      return RC(eBADSCAN);
    // The name of the key's value alone (mk_kvl of a unique index); its
    // hash serves the entries found under the key as well.
    const kvl_t value(root.stid(), *b1);
    cursor.set_key_hash(value.h);
    w_assert(smlevel_0::lm);
    W_DO(smlevel_0::lm->lock(lockid_t(value), SH, t_long, WAIT_SPECIFIED_BY_XCT));
  }
  bool found;
  uint32_t len = 0;
  W_DO(btree_impl::_lookup(root, unique, cc, *b1, elem, found, &cursor, nullptr, len));
  return RCOK;
}

w_rc_t btree_m::fetch_reinit(bt_cursor_t& cursor) {
  cursor.set_first_time(true);
  cursor.set_keep_going(true);
  cvec_t key(cursor.key(), cursor.klen());
  const cvec_t* k;
  W_DO(_scramble_key(k, key, cursor.nkc(), cursor.kc()));
  // The element is copied: the lookup refills the cursor's buffer.
  std::string el(cursor.elem(), cursor.elen());
  cvec_t ev(el.data(), el.size());
  bool found;
  uint32_t len = 0;
  W_DO(btree_impl::_lookup(cursor.root(), cursor.unique(), cursor.cc(), *k, ev, found, &cursor,
                           nullptr, len));
  return RCOK;
}

w_rc_t btree_m::_fetch_in_copy(bt_cursor_t& cursor, bool& stepped) {
  const btree_p* copy = cursor.leaf_copy();
  if (!copy) return RCOK;
  // No page changed since the leaf was copied: the next entry on it is the
  // one a fix of the leaf would find. Past its last entry the leaf is fixed
  // to follow its link.
  const int slot = cursor.slot() + 1;
  if (slot >= copy->nrecs()) return RCOK;
  W_DO(cursor.make_rec(*copy, slot));
  stepped = true;
  return RCOK;
}

w_rc_t btree_m::step_in_next_copy(bt_cursor_t& cursor, bool at_end, bool& again, bool& wait,
                                  copied_step_t& step) {
  again = wait = false;
  // The entry after the cursor's was copied while its leaf was latched and
  // no page changed since: the step is the one a fix of the leaf would
  // make, with no latch held.
  step.pid = cursor.pid();
  step.version = cursor.version();
  if (at_end) {
    cursor.free_rec();
    btree_impl::mk_kvl_eof(cursor.cc(), step.name, cursor.root().stid());
  } else {
    const cvec_t key = cursor.next_key(), elem = cursor.next_elem();
    W_DO(cursor.make_rec_from_next());
    if (cursor.keep_going()) {
      again = true;
      return RCOK;
    }
    btree_impl::mk_kvl(cursor.cc(), step.name, cursor.root().stid(), cursor.unique(), key, elem,
                       cursor);
  }
  w_assert(smlevel_0::lm);
  if (smlevel_0::lm->lock(step.name, SH, t_long, WAIT_IMMEDIATE).is_error()) [[unlikely]]
    wait = true;
  return RCOK;
}

// The lock was waited for with no latch held: when the leaf changed
// meanwhile, the cursor is placed on the entry it copied, or on the one
// after it.
[[gnu::cold]] w_rc_t btree_m::wait_for_copied_step(bt_cursor_t& cursor,
                                                   const copied_step_t& step) {
  W_DO(smlevel_0::lm->lock(step.name, SH, t_long, WAIT_SPECIFIED_BY_XCT));
  btree_p leaf;
  W_DO(leaf.fix(step.pid, LATCH_SH));
  if (leaf.version() != step.version) {
    leaf.unfix();
    if (cursor.key()) {
      W_DO(btree_m::fetch_reinit(cursor));
      cursor.set_first_time(false);
    }
  }
  return RCOK;
}

namespace {

// The lock of the entry a step reached on a fixed leaf, taken with no latch
// held when it must be waited for.
[[gnu::noinline]] w_rc_t lock_reached(bt_cursor_t& cursor, btree_p& p1, btree_p& p2, btree_p* cur,
                                      int slot, bool eof) {
  lockid_t name;
  if (!eof && slot >= 0 && slot < cur->nrecs()) {
    btree_impl::mk_kvl(cursor.cc(), name, cursor.root().stid(), cursor.unique(), *cur, slot,
                       cursor);
  } else {
    btree_impl::mk_kvl_eof(cursor.cc(), name, cursor.root().stid());
  }
  w_assert(smlevel_0::lm);
  if (!smlevel_0::lm->lock(name, SH, t_long, WAIT_IMMEDIATE).is_error()) return RCOK;
  const bool on_first = cur == &p1;
  const lpid_t pid = cur->is_fixed() ? cur->pid() : lpid_t();
  const uint64_t version = cur->is_fixed() ? cur->version() : 0;
  p1.unfix();
  p2.unfix();
  W_DO(smlevel_0::lm->lock(name, SH, t_long, WAIT_SPECIFIED_BY_XCT));
  if (pid.page != 0) {
    W_DO(cur->fix(pid, LATCH_SH));
    if (cur->version() != version || !on_first) {
      // The leaf changed while the lock was waited for: place the cursor on
      // the entry it copied, or on the one after it, and deliver that.
      cur->unfix();
      if (cursor.key()) {
        W_DO(btree_m::fetch_reinit(cursor));
        cursor.set_first_time(false);
      }
    }
  }
  return RCOK;
}

// A step that fixes the cursor's leaf (and its neighbour, past the leaf's
// end). again: the caller starts the step over.
[[gnu::noinline]] w_rc_t step_on_leaf(bt_cursor_t& cursor, bool& again) {
  again = false;
  btree_p p1, p2;
  btree_p* cur = &p1;
  if (cursor.is_valid()) {
    W_DO(p1.fix(cursor.pid(), LATCH_SH));
    if (p1.version() != cursor.version()) {
      // The page changed since the cursor was placed: find the entry again.
      p1.unfix();
      const std::string was_key(cursor.key(), cursor.klen());
      const std::string was_elem(cursor.elem(), cursor.elen());
      W_DO(btree_m::fetch_reinit(cursor));
      cursor.set_first_time(false);
      if (!cursor.is_valid()) return RCOK;
      // Placed on its entry again: step past it. The entry was removed
      // meanwhile (without key locks another transaction may): the one
      // after it, where the cursor now is, is the next to deliver.
      if (std::string_view(cursor.key(), cursor.klen()) != was_key ||
          std::string_view(cursor.elem(), cursor.elen()) != was_elem) {
        again = cursor.keep_going();
        return RCOK;
      }
      again = true;
      return RCOK;
    }
  }
  if (!cursor.is_valid()) return RCOK;

  int slot = cursor.slot();
  bool eof = false, found = false;
  W_DO(btree_impl::_skip_one_slot(p1, p2, cur, slot, eof, found, cursor.is_backward()));
  if (eof) {
    cursor.free_rec();
  } else if (!found) {
    // An emptied neighbour leaf: wait for its modification, then find the
    // position again.
    tree_latch tl(page_of(cur->pid(), cur->root_shpid()));
    btree_p& other = cur == &p1 ? p2 : p1;
    w_rc_t rc = tl.get(false, LATCH_SH, *cur, LATCH_SH, false, &other, LATCH_NL);
    if (rc.is_error() && rc.err_num() != eRETRY) return rc.add_trace_info(__FILE__, __LINE__);
    p1.unfix();
    p2.unfix();
    tl.unfix();
    W_DO(btree_m::fetch_reinit(cursor));
    cursor.set_first_time(false);
    again = true;
    return RCOK;
  } else {
    W_DO(cursor.make_rec(*cur, slot));
    if (cursor.reads_ahead() && cursor.is_valid()) W_DO(cursor.keep_leaf(*cur));
    if (cursor.keep_going()) {
      again = true;
      return RCOK;
    }
  }

  if (cursor.cc() != smlevel_0::t_cc_none) W_DO(lock_reached(cursor, p1, p2, cur, slot, eof));
  return RCOK;
}

}  // namespace

w_rc_t btree_m::fetch(bt_cursor_t& cursor) {
  if (cursor.first_time()) {
    cursor.set_first_time(false);
    if (!cursor.key()) return RCOK;
    if (!cursor.keep_going()) return RCOK;
  }
  for (;;) {  // start again
    bool stepped = false;
    W_DO(fetch_in_copy(cursor, stepped));
    if (stepped) {
      if (cursor.keep_going()) continue;
      return RCOK;
    }
    bool at_end = false;
    if (cursor.cc() != smlevel_0::t_cc_none && cursor.next_copy(at_end)) {
      bool again = false, wait = false;
      copied_step_t step;
      W_DO(step_in_next_copy(cursor, at_end, again, wait, step));
      if (again) continue;
      if (wait) [[unlikely]]
        return wait_for_copied_step(cursor, step);
      return RCOK;
    }
    bool again = false;
    W_DO(step_on_leaf(cursor, again));
    if (!again) return RCOK;
  }
}
