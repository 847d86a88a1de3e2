// B+-tree removal: the locked removal of one entry with next-key locking,
// the delete mark for inner entries, and the unlink of an emptied leaf with
// the cut of emptied parents and the shrink of a childless root.

#include <vector>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "btree/btree_impl.h"
#include "btree/btree_util.h"
#include "log/logrec.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "xct/logstub.h"
#include "xct/xct.h"

using btree_util::log_off_t;
using btree_util::page_of;
using btree_util::stats;

w_rc_t btree_impl::_shrink_tree(btree_p& root) {
  ++stats().bt_shrinks;
  w_assert(root.nrecs() == 0 && root.prev() == 0 && root.next() == 0);
  // The root keeps its compression and a damage mark.
  W_DO(root.set_hdr(root.pid().page, 1, 0,
                    root.flags() & (btree_p::t_compressed | btree_p::t_damaged)));
  return RCOK;
}

namespace {

// The rollback puts the entries a transaction removed from a leaf it
// unlinked back into the leaves beside the gap, which split as they fill:
// a full neighbour at the first put-back, then a split for every half page
// put back, three for a leaf's worth. The unlinked leaf's own image, in
// the reserve already, serves one of the new pages (or is the image of
// that very page, taken again).
constexpr uint32_t unlink_undo_room = 3 * btree_util::split_room - btree_util::page_image_room;

}  // namespace

w_rc_t btree_impl::unlink_and_propagate(btree_p& page, const cvec_t& key, const cvec_t& elem,
                                        btree_p& rsib, const lpid_t& parent_pid,
                                        btree_p& root_page) {
  if (page.pid() == root_page.pid()) {
    // The root is never unlinked.
    page.unfix();
    return RCOK;
  }
  // The room for the splits the rollback's put-backs may need is kept
  // before the leaf goes: a log without it keeps the leaf, empty, in the
  // chain (rule 7), where the put-backs find room again.
  if (!(page.store_flags() & smlevel_0::st_tmp)) {
    if (xct_t* x = xct_t::me()) W_DO(x->keep_rollback_room(unlink_undo_room));
  }
  ++stats().bt_cuts;
  const lpid_t me = page.pid();
  const int level = page.level();
  btree_util::compensated_t unit;
  w_rc_t rc = page._unlink(rsib);
  if (!rc.is_error()) rc = TARV_ERROR_POINT("btree_unlink");
  if (!rc.is_error() && parent_pid.page != 0 && parent_pid != me) {
    rc = _propagate(root_page, key, elem, me, level, true);
  }
  W_DO(unit.end(rc));
  return RCOK;
}

w_rc_t btree_impl::_propagate_remove(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                                     const lpid_t& child_in, int child_level) {
  if (root_page.is_leaf()) return RCOK;
  lpid_t child = child_in;
  std::vector<btree_p> pages;
  std::vector<lpid_t> ids;
  std::vector<int> slots;
  int i = 0;
  W_DO(_descend_to_parent(root_page, key, elem, child_level, pages, ids, slots, i));
  for (;;) {
    btree_p& p = pages[i];
    if (p.latch_mode() != LATCH_EX) p.upgrade_latch(LATCH_EX);
    // The descent along the removed key must reach the unlinked page.
    const uint32_t c = slots[i] < 0 ? p.pid0() : p.child(slots[i]);
    if (c != child.page) return RC(fcINTERNAL);
    lpid_t unused;
    W_DO(p.cut_page(unused, slots[i]));
    if (p.pid0() != 0) {
      p.unfix();
      return RCOK;
    }
    if (i > 0) {
      child = ids[i];
      p.unfix();
      W_DO(pages[i - 1].fix(ids[i - 1], LATCH_EX));
      --i;
      continue;
    }
    return _shrink_tree(root_page);
  }
}

namespace {

// Whether slot i of the leaf holds (key, elem): an entry is its key and
// element together, so an equal one is the entry itself.
bool entry_at(const btree_p& leaf, int i, const cvec_t& key, const cvec_t& elem) {
  if (!leaf.is_compressed()) {
    const char *k, *e;
    int klen, elen;
    leaf.entry_in_place(i, k, klen, e, elen);
    return key.cmp(k, static_cast<size_t>(klen)) == 0 &&
           elem.cmp(e, static_cast<size_t>(elen)) == 0;
  }
  const btrec_t r(leaf, i);
  return r.key().cmp(key) == 0 && r.elem().cmp(elem) == 0;
}

// The removal of (key, elem) from the leaf held from the removal before,
// where the entry lies strictly inside it: the locks of a removal with a
// next entry on the leaf, the delete mark and the logged removal. done is
// false, with the leaf unfixed, when the entry is not there, the leaf is in
// a structure modification or a lock had to be waited for: the caller
// removes the entry from a fresh descent. With first, the leaf's first
// entry is only reported; with implied, no key lock is asked for
// (btree_impl::_remove).
w_rc_t remove_inside(btree_p& leaf, const lpid_t& root, bool unique,
                     smlevel_0::concurrency_t cc, const cvec_t& key, const cvec_t& elem,
                     bool& done, bool* first, int* hint, bool implied) {
  done = false;
  bool found = false, total = false;
  int slot = -1;
  unsigned where = 0;
  if (!leaf.is_smo()) {
    if (hint != nullptr && *hint > 0 && *hint < leaf.nrecs() &&
        entry_at(leaf, *hint, key, elem)) {
      found = total = true;
      slot = *hint;
      where = 1;
    } else {
      btree_impl::_satisfy(leaf, key, elem, found, total, slot, where);
    }
  }
  if (first != nullptr && total && slot == 0 && leaf.nrecs() > 2) {
    *first = true;
    done = true;
    return RCOK;
  }
  if (!total || slot <= 0 || slot + 1 >= leaf.nrecs()) {
    leaf.unfix();
    return RCOK;
  }
  if (cc != smlevel_0::t_cc_none && !implied) {
    btrec_t r(leaf, slot + 1);
    lockid_t nname;
    btree_impl::mk_kvl(cc, nname, root.stid(), unique, r);
    const bool need = cc != smlevel_0::t_cc_modkvl && (unique || r.key() != key);
    const bool vanishes = btrec_t(leaf, slot - 1).key() != key && r.key() != key;
    bool waited = false;
    const auto release = [&] { leaf.unfix(); };
    if (need) {
      W_DO(btree_util::lock_or_wait(nname, EX, t_long, waited, release));
      if (waited) return RCOK;
    }
    lockid_t name;
    btree_impl::mk_kvl(cc, name, root.stid(), unique, key, elem);
    const bool long_lock = cc == smlevel_0::t_cc_modkvl || !(unique || vanishes);
    W_DO(btree_util::lock_or_wait(name, EX, long_lock ? t_long : t_instant, waited, release));
    if (waited) return RCOK;
  }
  ++stats().bt_remove_cnt;
  W_DO(btree_util::keep_put_back_room(leaf, root.stid(), implied));
  if (!leaf.is_delete()) {
    W_DO(leaf.set_delete());
  }
  W_DO(log_btree_remove(leaf, slot, key, elem, unique, cc != smlevel_0::t_cc_none));
  {
    // The btree_remove record stands for the page change: logged too, redo
    // would remove a second entry and an abort put this one back twice.
    log_off_t off;
    W_COERCE(leaf.zkeyed_p::remove(slot, leaf.is_compressed()));
  }
  if (hint != nullptr) *hint = slot;
  done = true;
  return RCOK;
}

}  // namespace

w_rc_t btree_impl::_remove(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                           const cvec_t& elem, btree_p* held, bool* first, int* hint,
                           bool implied) {
  if (first != nullptr) *first = false;
  if (held != nullptr && held->is_fixed()) {
    bool done = false;
    w_rc_t rc = remove_inside(*held, root, unique, cc, key, elem, done, first, hint, implied);
    if (rc.is_error()) {
      held->unfix();
      return rc.add_trace_info(__FILE__, __LINE__);
    }
    if (done) return RCOK;
  }
  if (hint != nullptr) *hint = -1;
  ++stats().bt_remove_cnt;
  tree_latch tl(root);
  for (;;) {  // restart point
    btree_p own_leaf, parent, next;
    btree_p& leaf = held != nullptr ? *held : own_leaf;
    leaf.unfix();
    uint64_t leaf_version, parent_version;
    bool found = false;
    W_DO(_traverse(root, root, 0, key, elem, found, LATCH_EX, leaf, parent, leaf_version,
                   parent_version));
    const lpid_t parent_id = parent.pid();
    if (leaf.is_smo()) {
      w_rc_t rc = tl.get(true, LATCH_SH, leaf, LATCH_EX, false, &parent, LATCH_SH);
      tl.unfix();
      if (rc.is_error()) {
        if (rc.err_num() != eRETRY) return rc.add_trace_info(__FILE__, __LINE__);
        if (leaf.is_fixed() && leaf.is_smo()) {
          W_DO(log_comment("clr_smo/R1"));
          W_DO(leaf.clr_smo(true));
        }
        continue;
      }
      if (leaf.is_smo()) {
        W_DO(log_comment("clr_smo/R2"));
        W_DO(leaf.clr_smo(true));
      }
    } else {
      parent.unfix();
    }

    bool total = false;
    int slot = -1;
    unsigned where = 0;
    _satisfy(leaf, key, elem, found, total, slot, where);
    const int n = leaf.nrecs();
    if (first != nullptr && held != nullptr && total && slot == 0 && n > 2) {
      *first = true;  // left for the caller, the leaf held
      return RCOK;
    }

    bool vanishes = false;
    if (cc != smlevel_0::t_cc_none && !implied) {
      // The entry that follows: on this leaf, first of the next leaf, or the
      // end of the index.
      bool restart = false;
      auto next_first = [&](lockid_t& name, const cvec_t* removed_key, bool& need) -> w_rc_t {
        if (!leaf.next()) {
          mk_kvl_eof(cc, name, root.stid());
          need = true;
          return RCOK;
        }
        bool linked = false;
        W_DO(_first_after(root, tl, leaf, next, linked));
        if (!linked) {
          restart = true;
          return RCOK;
        }
        if (!next.is_fixed()) {
          // Only emptied leaves follow: the end of the index.
          mk_kvl_eof(cc, name, root.stid());
          need = true;
          if (removed_key) vanishes = false;
          return RCOK;
        }
        btrec_t r(next, 0);
        mk_kvl(cc, name, root.stid(), unique, r);
        // Past emptied leaves, the page is not the leaf's neighbour, which
        // the unlink below would take it for.
        const bool beside = next.pid().page == leaf.next();
        if (removed_key) {
          need = unique || r.key() != *removed_key;
          vanishes = vanishes && r.key() != *removed_key;
        } else {
          need = true;
        }
        if (!beside) next.unfix();
        return RCOK;
      };

      lockid_t nname;
      bool need = false;
      if (total) {
        vanishes = slot > 0 && btrec_t(leaf, slot - 1).key() != key;
        if (slot + 1 < n) {
          btrec_t r(leaf, slot + 1);
          mk_kvl(cc, nname, root.stid(), unique, r);
          need = unique || r.key() != key;
          vanishes = vanishes && r.key() != key;
        } else {
          if (!leaf.next()) vanishes = false;  // the index's last entry
          W_DO(next_first(nname, &key, need));
        }
      } else if (where == 0) {
        mk_kvl_eof(cc, nname, root.stid());
        need = true;
      } else if (where == 1) {
        btrec_t r(leaf, slot);
        mk_kvl(cc, nname, root.stid(), unique, r);
        need = true;
      } else {
        W_DO(next_first(nname, nullptr, need));
      }
      if (restart) continue;
      if (cc == smlevel_0::t_cc_modkvl) need = false;

      if (need) {
        bool waited;
        W_DO(btree_util::lock_or_wait(nname, total ? EX : SH, t_long, waited, [&] {
          next.unfix();
          leaf.unfix();
        }));
        if (waited) continue;  // positions are found again on a fresh descent
        next.unfix();
      }
      lockid_t name;
      mk_kvl(cc, name, root.stid(), unique, key, elem);
      const bool long_lock =
          cc == smlevel_0::t_cc_modkvl || where == 0 || where == 3 || !(unique || vanishes);
      bool waited;
      W_DO(btree_util::lock_or_wait(name, EX, long_lock ? t_long : t_instant, waited, [&] {
        next.unfix();
        leaf.unfix();
      }));
      if (waited) continue;
    }

    if (!total) return RC(fcNOTFOUND);

    // First and last entries are removed under the tree latch: shared while
    // the leaf keeps entries, exclusive when it empties (an unlink follows).
    bool latched = false;
    if (slot == 0 || slot == n - 1) {
      const bool keep2 = next.is_fixed();
      w_rc_t rc = tl.get(true, n == 1 ? LATCH_EX : LATCH_SH, leaf, LATCH_EX, keep2,
                         keep2 ? &next : nullptr, LATCH_SH);
      if (rc.is_error()) {
        tl.unfix();
        if (rc.err_num() == eRETRY) continue;
        return rc.add_trace_info(__FILE__, __LINE__);
      }
      latched = true;
    }
    // The room for the put-back, the delete mark and the entry's record
    // come before the removal: a refusal of any leaves the entry (a mark
    // left alone is stale, and the next insert that meets it clears it).
    W_DO(btree_util::keep_put_back_room(leaf, root.stid(), implied));
    if (!latched && !leaf.is_delete()) {
      W_DO(leaf.set_delete());
    }
    W_DO(log_btree_remove(leaf, slot, key, elem, unique, cc != smlevel_0::t_cc_none));
    {
      log_off_t off;
      // Cannot fail: a removal never needs room (a successor keeps a valid
      // shorter prefix).
      W_COERCE(leaf.zkeyed_p::remove(slot, leaf.is_compressed()));
    }
    if (leaf.nrecs() > 0) {
      // A leaf whose first or last entry went was removed from under the
      // tree latch; the next removal starts from a fresh descent.
      if (latched) leaf.unfix();
      if (hint != nullptr && leaf.is_fixed()) *hint = slot;
      return RCOK;
    }

    // The leaf emptied; the tree latch is held exclusively. The removal
    // stands whatever becomes of the unlink: one the log or the volume
    // refuses is rolled back and leaves the empty leaf in the chain.
    const w_rc_t rc = [&]() -> w_rc_t {
      btree_p& rsib = next;
      W_DO(tl.get(true, LATCH_EX, leaf, LATCH_EX, rsib.is_fixed(), &rsib, LATCH_EX));
      if (leaf.next()) {
        if (!rsib.is_fixed()) {
          W_DO(rsib.fix(page_of(root, leaf.next()), LATCH_EX));
        } else if (rsib.latch_mode() != LATCH_EX) {
          rsib.upgrade_latch(LATCH_EX);
        }
      }
      return unlink_and_propagate(leaf, key, elem, rsib, parent_id, tl.page());
    }();
    if (rc.err_num() == eOUTOFLOGSPACE || rc.err_num() == eOUTOFSPACE) return RCOK;
    return rc;
  }
}
