// B+-tree insertion: the locked insert of one entry, leaf and interior
// splits with suffix-truncated dividers, propagation up the tree and growing
// the root by one level, each split one compensated structure modification.

#include <string>
#include <vector>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "btree/btree_impl.h"
#include "btree/btree_util.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "xct/logstub.h"
#include "xct/xct.h"

using btree_util::log_off_t;
using btree_util::page_of;
using btree_util::stats;

namespace {

std::string bytes(const cvec_t& v) {
  std::string s(v.size(), '\0');
  v.copy_to(s.data(), s.size());
  return s;
}

}  // namespace

w_rc_t btree_impl::_alloc_page(const lpid_t& root, int level, const lpid_t& near, btree_p& page,
                               uint32_t pid0, bool set_smo, bool compressed,
                               smlevel_0::store_flag_t store_flag) {
  // Store 3 holds the roots of one-page trees.
  if (root.store() == 3) return RC(e1PAGESTORELIMIT);
  lpid_t pid;
  // A rollback may take again the pages its transaction freed in the tree's
  // store: every free of a tree page is inside a compensated unit, so no
  // undo brings one back, and the undo of a removal whose leaf was unlinked
  // can split on a full volume instead of being refused.
  W_DO(io_m::alloc_pages(root.stid(), near, 1, &pid, true, NL, true, btree_util::rolling_back()));
  W_DO(page.fix(pid, LATCH_EX, page_p::t_virgin, store_flag));
  const uint16_t flags = (compressed ? btree_p::t_compressed : 0) | (set_smo ? btree_p::t_smo : 0);
  W_DO(page.set_hdr(root.page, level, pid0, flags));
  return RCOK;
}

w_rc_t btree_impl::__split_page(btree_p& page, lpid_t& new_sib, bool& left, int& slot, int addition,
                                int split_factor) {
  ++stats().bt_splits;
  const lpid_t root = page_of(page.pid(), page.root_shpid());
  W_DO(btree_util::rollback_split_room(page));
  btree_p np;
  W_DO(_alloc_page(root, page.level(), page.pid(), np, 0, true, page.is_compressed(),
                   smlevel_0::st_regular));
  const uint32_t old_next = page.next();
  W_DO(np.link_up(page.pid().page, old_next));
  new_sib = np.pid();
  W_DO(page.set_smo(false));
  W_DO(page.link_up(page.prev(), new_sib.page));
  W_DO(page.distribute(np, left, slot, static_cast<uint32_t>(addition), split_factor));
  TARV_FAIL_POINT("btree_split");
  np.unfix();
  if (old_next) {
    ++stats().bt_links;
    btree_p nx;
    W_DO(nx.fix(page_of(root, old_next), LATCH_EX));
    W_DO(nx.link_up(new_sib.page, nx.next()));
  }
  return RCOK;
}

w_rc_t btree_impl::_split_leaf(btree_p& root_page, btree_p& leaf, const cvec_t& key,
                               const cvec_t& elem, int split_factor) {
  btree_util::compensated_t unit;
  const lpid_t leaf_id = leaf.pid();
  const int level = leaf.level();
  lpid_t new_sib;
  bool left;
  // The pending entry counts at slot 1: the insert itself is redone on a
  // fresh descent after the split.
  int slot = 1;
  w_rc_t rc = __split_page(leaf, new_sib, left, slot,
                           static_cast<int>(key.size() + elem.size()) + 2, split_factor);
  leaf.unfix();
  if (!rc.is_error()) rc = _propagate(root_page, key, elem, leaf_id, level, false);
  // An abort of the insert keeps the split.
  W_DO(unit.end(rc));
  return RCOK;
}

w_rc_t btree_impl::_grow_tree(btree_p& root) {
  ++stats().bt_grows;
  // The root has just split.
  w_assert(root.next() != 0);
  W_DO(btree_util::rollback_split_room(root));
  const lpid_t rpid = root.pid();
  ++stats().bt_links;
  btree_p sib;
  W_DO(sib.fix(page_of(rpid, root.next()), LATCH_EX));
  w_assert(sib.next() == 0);
  btree_p np;
  W_DO(_alloc_page(rpid, root.level(), sib.pid(), np, root.pid0(), true, root.is_compressed(),
                   smlevel_0::st_regular));
  // The new page takes the root's place in its level; the root keeps its
  // page id, the tree's identity.
  W_DO(np.link_up(root.prev(), root.next()));
  W_DO(sib.link_up(np.pid().page, sib.next()));
  if (root.nrecs() > 0) W_DO(root.shift(0, np));
  W_DO(root.link_up(0, 0));
  // The root keeps its compression and a damage mark.
  W_DO(root.set_hdr(rpid.page, root.level() + 1, np.pid().page,
                    root.flags() & (btree_p::t_compressed | btree_p::t_damaged)));
  return RCOK;
}

w_rc_t btree_impl::_propagate_split(btree_p& parent, const lpid_t& child_id, int slot,
                                    bool& split_again) {
  split_again = false;
  btree_p child;
  W_DO(child.fix(child_id, LATCH_SH));
  const lpid_t rpid = page_of(child_id, child.next());
  w_assert(child.nrecs() > 0 && rpid.page != 0);
  btrec_t last(child, child.nrecs() - 1);
  ++stats().bt_links;
  btree_p rsib;
  W_DO(rsib.fix(rpid, LATCH_EX));
  btrec_t first(rsib, 0);

  // The divider: for leaves the shortest prefix of the right side that
  // still parts it from the left.
  std::string dkey, delem;
  if (child.is_leaf()) {
    size_t common = 0;
    const int d = last.key().cmp(first.key(), &common);
    const std::string rk = bytes(first.key());
    if (d != 0 && common < rk.size()) {
      dkey = rk.substr(0, common + 1);
    } else if (d != 0) {
      dkey = rk;
      delem = bytes(first.elem()).substr(0, 1);
    } else {
      dkey = rk;
      size_t ecommon = 0;
      const std::string re = bytes(first.elem());
      if (last.elem().cmp(first.elem(), &ecommon) == 0) ecommon = re.size();
      delem = re.substr(0, std::min(re.size(), ecommon + 1));
    }
  } else {
    dkey = bytes(first.key());
    delem = bytes(first.elem());
  }
  child.unfix();

  cvec_t dk(dkey.data(), dkey.size()), de(delem.data(), delem.size());
  w_rc_t rc = parent.insert(dk, de, slot + 1, rpid.page, true);
  if (rc.is_error()) {
    if (rc.err_num() != eRECWONTFIT) return rc.add_trace_info(__FILE__, __LINE__);
    lpid_t new_sib;
    bool left;
    int s = slot + 1;
    W_DO(__split_page(parent, new_sib, left, s, static_cast<int>(dkey.size() + delem.size()) + 6,
                      50));
    if (left) {
      W_DO(parent.insert(dk, de, s, rpid.page, true));
    } else {
      btree_p target;
      W_DO(target.fix(new_sib, LATCH_EX));
      W_DO(target.insert(dk, de, s, rpid.page, true));
    }
    split_again = true;
  }

  W_DO(rsib.clr_smo(false));
  if (rsib.is_node()) {
    // Its first entry moved up: its child becomes the leftmost one.
    W_DO(rsib.set_pid0(rsib.child(0)));
    W_DO(rsib.zkeyed_p::remove(0, rsib.is_compressed()));
  }
  rsib.unfix();
  W_DO(child.fix(child_id, LATCH_EX));
  W_DO(child.clr_smo(false));
  child.unfix();
  parent.unfix();
  return RCOK;
}

w_rc_t btree_impl::_descend_to_parent(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                                      int child_level, std::vector<btree_p>& pages,
                                      std::vector<lpid_t>& ids, std::vector<int>& slots, int& i) {
  const int levels = root_page.level();
  pages.clear();
  pages.resize(levels);
  ids.assign(levels, lpid_t());
  slots.assign(levels, -1);
  pages[0] = root_page;
  ids[0] = root_page.pid();
  i = 0;
  for (;;) {
    bool found, total;
    int s;
    _search(pages[i], key, elem, found, total, s);
    slots[i] = total ? s : s - 1;
    if (pages[i].level() <= child_level + 1) return RCOK;
    const uint32_t c = slots[i] < 0 ? pages[i].pid0() : pages[i].child(slots[i]);
    ids[i + 1] = page_of(ids[0], c);
    W_DO(pages[i + 1].fix(ids[i + 1], LATCH_SH));
    // Pages between the root and the parent are passed, not kept.
    if (i > 0) pages[i].unfix();
    ++i;
    w_assert(i < levels);
  }
}

w_rc_t btree_impl::_propagate(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                              const lpid_t& child_in, int child_level, bool removal) {
  if (removal) return _propagate_remove(root_page, key, elem, child_in, child_level);
  lpid_t child = child_in;
  if (root_page.is_leaf()) {
    W_DO(_grow_tree(root_page));
    btree_p r2 = root_page;
    bool again;
    return _propagate_split(r2, page_of(root_page.pid(), root_page.pid0()), -1, again);
  }
  std::vector<btree_p> pages;
  std::vector<lpid_t> ids;
  std::vector<int> slots;
  int i = 0;
  W_DO(_descend_to_parent(root_page, key, elem, child_level, pages, ids, slots, i));
  for (;;) {
    if (pages[i].latch_mode() != LATCH_EX) pages[i].upgrade_latch(LATCH_EX);
    bool again;
    W_DO(_propagate_split(pages[i], child, slots[i], again));
    if (!again) return RCOK;
    if (i > 0) {
      child = ids[i];
      W_DO(pages[i - 1].fix(ids[i - 1], LATCH_EX));
      --i;
      continue;
    }
    W_DO(_grow_tree(root_page));
    child = page_of(ids[0], root_page.pid0());
    pages[0] = root_page;
    slots[0] = -1;
  }
}

w_rc_t btree_impl::_insert(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                           const cvec_t& elem, int split_factor) {
  ++stats().bt_insert_cnt;
  tree_latch tl(root);
  for (;;) {  // restart point
    btree_p leaf, parent, next;
    uint64_t leaf_version, parent_version;
    bool found = false;
    W_DO(_traverse(root, root, 0, key, elem, found, LATCH_EX, leaf, parent, leaf_version,
                   parent_version));
    if (leaf.is_smo() || leaf.is_delete()) {
      w_rc_t rc = tl.get(true, LATCH_SH, leaf, LATCH_EX, false, &parent, LATCH_SH);
      if (rc.is_error()) {
        tl.unfix();
        if (rc.err_num() == eRETRY) continue;
        return rc.add_trace_info(__FILE__, __LINE__);
      }
      // Holding the tree latch proved no modification runs: stale flags.
      tl.unfix();
      parent.unfix();
      if (leaf.is_smo()) {
        W_DO(log_comment("clr_smo/I"));
        W_DO(leaf.clr_smo(true));
      }
      if (leaf.is_delete()) {
        W_DO(leaf.clr_delete());
      }
    } else {
      parent.unfix();
    }
    tl.unfix();

    // The room test at the entry's own position, where compression and the
    // successor's re-stored prefix are what the insert will really take.
    // The page does not change until the insert: its search serves both.
    bool total = false;
    int slot = -1;
    _search(leaf, key, elem, found, total, slot);
    w_rc_t room = leaf.insert(key, elem, slot, 0, false);
    if (room.is_error()) {
      if (room.err_num() != eRECWONTFIT) return room.add_trace_info(__FILE__, __LINE__);
      if (leaf.nrecs() < 2) return RC(e1PAGESTORELIMIT);
      w_rc_t rc = tl.get(true, LATCH_EX, leaf, LATCH_EX, false, nullptr, LATCH_NL);
      if (rc.is_error()) {
        tl.unfix();
        if (rc.err_num() == eRETRY) continue;
        return rc.add_trace_info(__FILE__, __LINE__);
      }
      W_DO(_split_leaf(tl.page(), leaf, key, elem, split_factor));
      tl.unfix();
      continue;
    }

    const unsigned where = _where(leaf, total, slot);
    const btree_p* next_page = nullptr;
    int next_slot = -1;
    if (where == 1) {
      next_page = &leaf;
      next_slot = slot;
    } else if ((where == 2 || where == 3) && cc != smlevel_0::t_cc_none) {
      // The next key is the first of the next leaf with entries.
      bool linked = false;
      W_DO(_first_after(root, tl, leaf, next, linked));
      if (!linked) continue;
      if (next.is_fixed()) {
        next_page = &next;
        next_slot = 0;
      }
    }

    if (cc != smlevel_0::t_cc_none) {
      lockid_t name;
      mk_kvl(cc, name, root.stid(), unique, key, elem);
      const bool need_next = unique ? !found : !total;
      if (need_next && cc != smlevel_0::t_cc_modkvl) {
        // Phantom protection: the entry that will follow the new one.
        lockid_t nname;
        if (next_page) {
          btrec_t r(*next_page, next_slot);
          mk_kvl(cc, nname, root.stid(), unique, r);
        } else {
          mk_kvl_eof(cc, nname, root.stid());
        }
        bool waited;
        W_DO(btree_util::lock_or_wait(nname, IX, t_instant, waited, [&] {
          next.unfix();
          leaf.unfix();
        }));
        // After a wait the positions are found again on a fresh descent.
        if (waited) continue;
      }
      next.unfix();
      bool waited;
      W_DO(btree_util::lock_or_wait(name, EX, t_long, waited, [&] { leaf.unfix(); }));
      if (waited) continue;
    }
    next.unfix();

    if ((unique && found) || total) return RC(eDUPLICATE);

    // The record first: a refused one (eOUTOFLOGSPACE) leaves the leaf as
    // it was.
    W_DO(log_btree_insert(leaf, slot, key, elem, unique, cc != smlevel_0::t_cc_none));
    log_off_t off;
    // Cannot fail: the room test above counted what the insert takes, and
    // the leaf stayed latched since.
    W_COERCE(leaf.insert(key, elem, slot, 0, true));
    return RCOK;
  }
}
