// B+-tree traversal: the tree latch, the descent with latch coupling and
// restart, in-page search, key-value lock names, the locked lookup and the
// step across leaves.

#include "btree/btree_impl.h"

#include <cstring>

#include "base/smthread.h"
#include "btree/btree_util.h"
#include "kvl_t.h"
#include "w_base.h"
#include "xct/logstub.h"

using btree_util::page_of;
using btree_util::stats;

w_rc_t tree_latch::get(bool conditional, latch_mode_t mode, btree_p& p1, latch_mode_t p1_mode,
                       bool relatch_p2, btree_p* p2, latch_mode_t p2_mode) {
  const lpid_t pid1 = p1.pid();
  const uint64_t v1 = p1.version();
  const bool keep2 = relatch_p2 && p2 && p2->is_fixed();
  lpid_t pid2;
  uint64_t v2 = 0;
  if (keep2) {
    pid2 = p2->pid();
    v2 = p2->version();
  }
  auto release = [&] {
    p1.unfix();
    if (p2) p2->unfix();
  };
  bool released = false;
  if (!_page.is_fixed()) {
    bool done = false;
    if (conditional) {
      w_rc_t rc = _page.conditional_fix(_pid, mode);
      if (!rc.is_error()) {
        done = true;
      } else if (rc.err_num() != stTIMEOUT) {
        return rc.add_trace_info(__FILE__, __LINE__);
      }
    }
    if (!done) {
      release();
      released = true;
      W_DO(_page.fix(_pid, mode));
    }
  } else if (_page.latch_mode() != mode) {
    bool would_block = true;
    if (conditional) W_DO(_page.upgrade_latch_if_not_block(would_block));
    if (would_block) {
      release();
      released = true;
      _page.upgrade_latch(mode);
    }
  }
  if (released) {
    W_DO(p1.fix(pid1, p1_mode));
    if (p1.version() != v1) return RC(eRETRY);
    if (keep2) {
      W_DO(p2->fix(pid2, p2_mode));
      if (p2->version() != v2) return RC(eRETRY);
    }
  }
  if (!keep2 && p2 && p2->is_fixed()) p2->unfix();
  ++stats().bt_posc;
  return RCOK;
}

void btree_impl::mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                        const cvec_t& key, const cvec_t& elem) {
  if (cc == smlevel_0::t_cc_bad || cc == smlevel_0::t_cc_none) return;
  if (cc == smlevel_0::t_cc_im) {
    // The element holds a record id: volume, filler, store, page, slot.
    uint8_t b[16] = {};
    elem.copy_to(b, sizeof b);
    const rid_t r(lpid_t(vid_t(w_be::load16(b)), w_be::load32(b + 4), w_be::load32(b + 8)),
                  static_cast<int16_t>(w_be::load16(b + 12)));
    name = lockid_t(r);
    return;
  }
  const kvl_t k = unique ? kvl_t(stid, key) : kvl_t(stid, key, elem);
  name = lockid_t(k);
}

void btree_impl::mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                        const btree_p& page, int slot) {
  if (cc == smlevel_0::t_cc_bad || cc == smlevel_0::t_cc_none) return;
  if (page.is_compressed()) {
    mk_kvl(cc, name, stid, unique, btrec_t(page, slot));
    return;
  }
  const char *k, *e;
  int klen, elen;
  page.entry_in_place(slot, k, klen, e, elen);
  mk_kvl(cc, name, stid, unique, cvec_t(k, static_cast<size_t>(klen)),
         cvec_t(e, static_cast<size_t>(elen)));
}

namespace {

// The name of the entry cursor took last when it lies in a one-key range
// whose key hash the open computed: the entry's key is the one hashed, so
// only its element is hashed, from the cursor's copy of it.
bool mk_kvl_by_key_hash(smlevel_0::concurrency_t cc, lockid_t& name, const stid_t& stid,
                        bool unique, const bt_cursor_t& cursor) {
  uint32_t h = 0;
  if ((cc != smlevel_0::t_cc_kvl && cc != smlevel_0::t_cc_modkvl) || !cursor.key_hash_of_entry(h))
    return false;
  kvl_t k;
  k.stid = stid;
  k.h = h;
  if (!unique) cvec_t(cursor.elem(), static_cast<size_t>(cursor.elen())).calc_kvl(k.g);
  name = lockid_t(k);
  return true;
}

}  // namespace

void btree_impl::mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                        const btree_p& page, int slot, const bt_cursor_t& cursor) {
  if (mk_kvl_by_key_hash(cc, name, stid, unique, cursor)) return;
  mk_kvl(cc, name, stid, unique, page, slot);
}

void btree_impl::mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                        const cvec_t& key, const cvec_t& elem, const bt_cursor_t& cursor) {
  if (mk_kvl_by_key_hash(cc, name, stid, unique, cursor)) return;
  mk_kvl(cc, name, stid, unique, key, elem);
}

void btree_impl::mk_kvl_eof(concurrency_t cc, lockid_t& name, const stid_t& stid) {
  mk_kvl(cc, name, stid, false, kvl_t::eof, kvl_t::eof);
}

void btree_impl::_search(const btree_p& page, const cvec_t& key, const cvec_t& elem, bool& found,
                         bool& total_match, int& slot) {
  if (key.is_neg_inf()) {
    found = total_match = false;
    slot = 0;
  } else if (key.is_pos_inf()) {
    found = total_match = false;
    slot = page.nrecs();
  } else {
    page.search(key, elem, found, total_match, slot);
  }
}

void btree_impl::_satisfy(const btree_p& page, const cvec_t& key, const cvec_t& elem, bool& found,
                          bool& total_match, int& slot, unsigned& where) {
  slot = -1;
  _search(page, key, elem, found, total_match, slot);
  where = _where(page, total_match, slot);
}

unsigned btree_impl::_where(const btree_p& page, bool total_match, int slot) {
  const int n = page.nrecs();
  if (total_match || slot < n) return 1;
  if (page.next()) return n > 0 ? 2 : 3;
  return 0;
}

w_rc_t btree_impl::_traverse(const lpid_t& root, const lpid_t& start_in, uint64_t start_version_in,
                             const cvec_t& key, const cvec_t& elem, bool& found, latch_mode_t mode,
                             btree_p& leaf, btree_p& parent, uint64_t& leaf_version,
                             uint64_t& parent_version) {
  lpid_t start = start_in;
  uint64_t start_version = start_version_in;
  if (start == root) {
    ++stats().bt_traverse_cnt;
  } else {
    ++stats().bt_partial_traverse_cnt;
  }
  tree_latch tl(root);
  btree_p p[2];
  uint64_t versions[2] = {0, 0};
  int slot = -1;
  for (;;) {  // restart point
    found = false;
    p[0].unfix();
    p[1].unfix();
    int c = 0;
    W_DO(p[0].fix(start, LATCH_SH));
    if (p[0].is_leaf() && mode != LATCH_SH) {
      p[0].unfix();
      W_DO(p[0].fix(start, mode));
    }
    // A tree marked damaged serves no descent but a rollback's (rule 11). A
    // descent from a page below the root continues one that began at the
    // root in this process, before the mark or after this check.
    if (start == root && p[0].is_damaged() && !btree_util::rolling_back()) return RC(eBADINDEX);
    versions[0] = p[0].version();
    if (start_version != 0 && start_version != versions[0]) {
      // The remembered start page changed: from the root.
      start = root;
      start_version = 0;
      ++stats().bt_restart_traverse_cnt;
      continue;
    }

    bool restart = false;
    for (;;) {
      btree_p& cur = p[c];
      btree_p& other = p[1 - c];
      if (cur.is_leaf()) break;
      if (cur.is_smo() || (cur.pid0() == 0 && cur.pid() != root)) {
        // A modification is under way, or this emptied node is about to
        // be unlinked: wait for the tree latch.
        const bool was_held = tl.is_fixed();
        w_rc_t rc = tl.get(false, LATCH_SH, cur, LATCH_SH, true, &other, LATCH_SH);
        if (rc.is_error() && rc.err_num() != eRETRY) {
          p[0].unfix();
          p[1].unfix();
          tl.unfix();
          return rc.add_trace_info(__FILE__, __LINE__);
        }
        if (cur.is_fixed() && cur.is_smo()) {
          // With the tree latch no modification runs: the flag is stale.
          if (cur.latch_mode() != LATCH_EX) cur.upgrade_latch(LATCH_EX);
          ++stats().bt_clr_smo_traverse;
          W_DO(log_comment("clr_smo/T"));
          W_DO(cur.clr_smo(true));
        }
        if (!was_held) tl.unfix();
        if (other.is_fixed() && other.version() == versions[1 - c]) {
          start = other.pid();
          cur.unfix();
          c = 1 - c;
          continue;
        }
        restart = true;
        break;
      }
      if (cur.pid0() != 0) {
        bool total;
        _search(cur, key, elem, found, total, slot);
        if (!total) --slot;
      }
      other.unfix();
      const uint32_t child = slot < 0 ? cur.pid0() : cur.child(slot);
      W_DO(other.fix(page_of(root, child), cur.level() == 2 ? mode : LATCH_SH));
      versions[1 - c] = other.version();
      c = 1 - c;
    }
    if (restart) continue;

    btree_p& cur = p[c];
    btree_p& other = p[1 - c];
    if (other.is_fixed()) {
      leaf.take(cur);
      leaf_version = versions[c];
      parent.take(other);
      parent_version = versions[1 - c];
      return RCOK;
    }
    // The start page is the leaf: it is its own parent.
    if (cur.latch_mode() != mode) {
      bool would_block = false;
      W_DO(cur.upgrade_latch_if_not_block(would_block));
      if (would_block) {
        cur.unfix();
        tl.unfix();
        ++stats().bt_upgrade_fail_retry;
        continue;
      }
    }
    parent = cur;
    leaf.take(cur);
    // The upgrade may have waited: the mark is read again.
    leaf_version = leaf.version();
    parent_version = leaf_version;
    return RCOK;
  }
}

w_rc_t btree_impl::_lookup(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                           const cvec_t& elem, bool& found, bt_cursor_t* cursor, void* el,
                           uint32_t& elen) {
  ++stats().bt_find_cnt;
  tree_latch tl(root);
  lpid_t start = root;
  uint64_t start_version = 0;
  for (;;) {  // retry point
    btree_p leaf, parent, next;
    uint64_t leaf_version, parent_version;
    W_DO(_traverse(root, start, start_version, key, elem, found, LATCH_SH, leaf, parent,
                   leaf_version, parent_version));
    start = parent.pid();
    start_version = parent_version;

    bool total = false;
    int slot = -1;
    unsigned where = 0;
    _satisfy(leaf, key, elem, found, total, slot, where);
    btree_p* b = &leaf;
    bool retry = false;
    bool placed = false;
    if (cursor && cursor->is_backward() && !total) {
      if (slot > 0) {
        --slot;
        where = 1;
      } else {
        // Nothing on this leaf is at or below the key: the entry wanted is
        // the last of an earlier leaf. (A bound between a divider and the
        // first key of its right leaf lands here while smaller keys lie on
        // the left.) Latches go left only after this leaf is released; the
        // left leaf must still be this one's neighbour.
        const lpid_t me = leaf.pid();
        uint32_t pv = leaf.prev();
        parent.unfix();
        leaf.unfix();
        for (;;) {
          if (pv == 0) {
            slot = -1;
            break;
          }
          ++stats().bt_links;
          const uint32_t right = next.is_fixed() ? next.pid().page : me.page;
          W_DO(next.fix(page_of(root, pv), LATCH_SH));
          if (next.next() != right) {
            retry = true;  // the chain changed meanwhile
            break;
          }
          if (next.nrecs() > 0) {
            slot = next.nrecs() - 1;
            break;
          }
          if (next.is_smo()) {
            (void)tl.get(false, LATCH_SH, next, LATCH_SH, false, nullptr, LATCH_NL);
            tl.unfix();
            retry = true;
            break;
          }
          pv = next.prev();
        }
        if (retry) {
          start = root;
          start_version = 0;
          continue;
        }
        placed = true;
        if (slot < 0) {
          where = 0;
          if (cursor) {
            cursor->free_rec();
            cursor->set_keep_going(false);
          }
        } else {
          where = 1;
          b = &next;
        }
      }
    }

    if (!placed) switch (where) {
        case 1:
          parent.unfix();
          break;
        case 2:
        case 3: {
          if (where == 3 && leaf.is_smo()) {
            // This emptied leaf is being unlinked: wait for that and retry.
            w_rc_t rc = tl.get(false, LATCH_SH, leaf, LATCH_SH, false, &parent, LATCH_SH);
            tl.unfix();
            if (rc.is_error() && rc.err_num() != eRETRY)
              return rc.add_trace_info(__FILE__, __LINE__);
            retry = true;
            break;
          }
          if (where == 3 && leaf.pid() == root) {
            slot = -1;
            where = 0;
            break;
          }
          parent.unfix();
          // The entry is the first of a following leaf. An empty leaf met on
          // the way that carries no modification flag was left by an unlink
          // that failed and was rolled back: it is passed over, not waited for.
          uint32_t nx = leaf.next();
          for (;;) {
            ++stats().bt_links;
            W_DO(next.fix(page_of(root, nx), LATCH_SH));
            slot = -1;
            unsigned w2 = 0;
            _satisfy(next, key, elem, found, total, slot, w2);
            if (w2 == 1) break;
            if (next.nrecs() == 0 && next.is_smo()) {
              (void)tl.get(false, LATCH_SH, leaf, LATCH_SH, false, &next, LATCH_SH);
              tl.unfix();
              retry = true;
              break;
            }
            nx = next.next();
            if (nx == 0) {
              slot = -1;
              break;
            }
          }
          if (retry) break;
          if (slot < 0) {
            // Only emptied leaves follow: past the end of the index.
            next.unfix();
            where = 0;
            if (cursor) {
              cursor->free_rec();
              cursor->set_keep_going(false);
            }
            break;
          }
          if (slot > 0) leaf.unfix();
          b = &next;
          break;
        }
        case 0:
          slot = -1;
          if (cursor) {
            cursor->free_rec();
            cursor->set_keep_going(false);
          }
          break;
        default:
          W_FATAL(fcINTERNAL);  // _satisfy answers 0 to 3
      }
    if (retry) continue;

    if (cursor && b->is_fixed()) cursor->update_version(*b);
    lockid_t name;
    if (cc != smlevel_0::t_cc_none) {
      if (slot < 0) {
        mk_kvl_eof(cc, name, root.stid());
      } else {
        if (cursor) {
          // With the element below every element, a key found is the key of
          // the first entry at or after it: the entry at slot.
          W_DO(cursor->make_rec(*b, slot, found && elem.is_neg_inf()));
          mk_kvl(cc, name, root.stid(), unique, *b, slot, *cursor);
        } else {
          btrec_t r(*b, slot);
          mk_kvl(cc, name, root.stid(), unique, r);
        }
      }
    } else if (cursor && slot >= 0) {
      W_DO(cursor->make_rec(*b, slot, found && elem.is_neg_inf()));
    }

    const bool locking =
        cc != smlevel_0::t_cc_none && !(cc == smlevel_0::t_cc_modkvl && !found && !total);
    if (locking) {
      w_assert(smlevel_0::lm);
      w_rc_t rc = smlevel_0::lm->lock(name, SH, t_long, WAIT_IMMEDIATE);
      if (rc.is_error() && !b->is_fixed()) {
        // Positioned past the first entry with no page held: wait, retry.
        leaf.unfix();
        next.unfix();
        W_DO(smlevel_0::lm->lock(name, SH, t_long, WAIT_SPECIFIED_BY_XCT));
        continue;
      }
      if (rc.is_error()) {
        // Wait for the lock without holding a latch.
        const lpid_t bpid = b->pid();
        const uint64_t bversion = b->version();
        const bool b_is_leaf = b == &leaf;
        leaf.unfix();
        next.unfix();
        W_DO(smlevel_0::lm->lock(name, SH, t_long, WAIT_SPECIFIED_BY_XCT));
        W_DO(b->fix(bpid, LATCH_SH));
        if (b->version() != bversion || !b_is_leaf) continue;
      }
    }

    // The leaf is still latched: the cursor's next step may take the entry
    // after its own from a copy, without fixing the leaf again.
    if (cursor && slot >= 0 && b->is_fixed()) cursor->keep_next(*b, slot);

    if (!cursor && found && el) {
      if (slot < 0) return RCOK;
      btrec_t r(*b, slot);
      if (elen < static_cast<uint32_t>(r.elen())) return RC(eRECWONTFIT);
      elen = r.elen();
      r.elem().copy_to(el, elen);
    }
    return RCOK;
  }
}

w_rc_t btree_impl::_first_after(const lpid_t& root, tree_latch& tl, btree_p& leaf, btree_p& next,
                                bool& linked) {
  linked = true;
  const bool was_held = tl.is_fixed();
  uint32_t nx = leaf.next();
  while (nx) {
    ++stats().bt_links;
    W_DO(next.fix(page_of(root, nx), LATCH_SH));
    if (next.nrecs() > 0) break;
    if (next.is_smo() && !tl.is_fixed()) {
      // Being unlinked: once the tree latch is had, no modification runs
      // and the chain is walked again from the leaf.
      w_rc_t rc = tl.get(true, LATCH_SH, leaf, leaf.latch_mode(), false, &next, LATCH_SH);
      if (rc.is_error()) {
        tl.unfix();
        if (rc.err_num() != eRETRY) return rc.add_trace_info(__FILE__, __LINE__);
        linked = false;  // the leaf changed meanwhile
        return RCOK;
      }
      nx = leaf.next();
      continue;
    }
    // Left by an unlink that was rolled back, or flagged by a modification
    // that is over: passed over.
    nx = next.next();
  }
  if (!nx) next.unfix();
  if (!was_held) tl.unfix();
  return RCOK;
}

w_rc_t btree_impl::_skip_one_slot(btree_p& p1, btree_p& p2, btree_p*& current, int& slot, bool& eof,
                                  bool& found, bool backward) {
  slot += backward ? -1 : 1;
  eof = false;
  found = true;
  if (backward ? slot >= 0 : slot < p1.nrecs()) return RCOK;
  uint32_t nb = backward ? p1.prev() : p1.next();
  if (!nb) {
    slot = backward ? -1 : p1.nrecs();
    eof = true;
    return RCOK;
  }
  const stid_t stid = p1.pid().stid();
  p1.unfix();
  current = &p2;
  for (;;) {
    W_DO(p2.fix(lpid_t(stid, nb), LATCH_SH));
    slot = backward ? p2.nrecs() - 1 : 0;
    if (p2.nrecs() > 0) return RCOK;
    if (p2.is_smo()) {
      found = false;  // being unlinked
      return RCOK;
    }
    // An emptied leaf an unlink that was rolled back left: passed over.
    nb = backward ? p2.prev() : p2.next();
    if (!nb) {
      slot = backward ? -1 : 0;
      eof = true;
      return RCOK;
    }
    ++stats().bt_links;
  }
}
