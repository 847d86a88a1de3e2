// The algorithms every B+-tree operation shares: the tree latch on the root
// that serialises structure modifications, the descent to a leaf with latch
// coupling and restart, the search and "satisfy" decision within a page,
// key-value lock names, the locked lookup and the step to the next entry.
#pragma once

#include <cstdint>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_errors.h"
#include "btree/btcursor.h"
#include "btree/btree_p.h"
#include "lock/lock.h"

// The latch on a tree's root page: held exactly while its handle is fixed.
// A structure modification holds it exclusively from its first page change
// to its end; a reader that meets a modification in progress waits for it
// by asking for it shared.
class tree_latch {
 public:
  explicit tree_latch(const lpid_t& root) : _pid(root) {}
  ~tree_latch() { unfix(); }
  tree_latch(const tree_latch&) = delete;
  tree_latch& operator=(const tree_latch&) = delete;

  // Acquires or upgrades the latch to mode. When it must wait, p1 and p2
  // are released first and fixed again afterwards (p2 only with relatch_p2);
  // eRETRY when either changed meanwhile (p1 then stays fixed, p2 not).
  // Without relatch_p2, p2 is released in any case.
  w_rc_t get(bool conditional, latch_mode_t mode, btree_p& p1, latch_mode_t p1_mode,
             bool relatch_p2, btree_p* p2, latch_mode_t p2_mode);
  void unfix() {
    if (_page.is_fixed()) _page.unfix();
  }
  btree_p& page() { return _page; }
  bool is_fixed() const { return _page.is_fixed(); }
  latch_mode_t latch_mode() const { return _page.latch_mode(); }
  bool pinned_by_me() const { return _page.is_fixed() && _page.pinned_by_me(); }
  const lpid_t& pid() const { return _pid; }

 private:
  lpid_t _pid;
  btree_p _page;
};

class btsink_t;
struct bl_dup_run_t;

class btree_impl {
 public:
  using concurrency_t = smlevel_0::concurrency_t;

  // Key-value lock name of (key, elem) in the index's store; the element
  // takes no part in a unique index. Under t_cc_im the record lock of the
  // record id held in the element. t_cc_bad and t_cc_none leave name as it
  // was.
  static void mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                     const cvec_t& key, const cvec_t& elem);
  static void mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                     const btrec_t& r) {
    mk_kvl(cc, name, stid, unique, r.key(), r.elem());
  }
  // The same for entry slot of page, read where it lies on a page that is
  // not compressed (no vectors gathered over it).
  static void mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                     const btree_p& page, int slot);
  // The same for the entry cursor.make_rec took from slot of page: an entry
  // of a one-key range whose key hash the cursor knows takes that hash.
  static void mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                     const btree_p& page, int slot, const bt_cursor_t& cursor);
  // The same for the entry whose stored key and element are given, the one
  // cursor.make_rec_from_next took.
  static void mk_kvl(concurrency_t cc, lockid_t& name, const stid_t& stid, bool unique,
                     const cvec_t& key, const cvec_t& elem, const bt_cursor_t& cursor);
  // The end of the index.
  static void mk_kvl_eof(concurrency_t cc, lockid_t& name, const stid_t& stid);

  // Descends from start (the root, or a page remembered with its version,
  // page_p::version; 0 for none) to the leaf whose range holds (key, elem),
  // fixing it in mode; parent is its parent (or the leaf itself when the
  // descent started there). Changed pages are told by their versions, never
  // by their LSNs, which do not move in a store that is not logged.
  static w_rc_t _traverse(const lpid_t& root, const lpid_t& start, uint64_t start_version,
                          const cvec_t& key, const cvec_t& elem, bool& found, latch_mode_t mode,
                          btree_p& leaf, btree_p& parent, uint64_t& leaf_version,
                          uint64_t& parent_version);
  static void _search(const btree_p& page, const cvec_t& key, const cvec_t& elem, bool& found,
                      bool& total_match, int& slot);
  // Where the entry at or after (key, elem) lies: 1 on this page at slot,
  // 2 first of the next leaf, 3 behind this emptied leaf, 0 past the end.
  static void _satisfy(const btree_p& page, const cvec_t& key, const cvec_t& elem, bool& found,
                       bool& total_match, int& slot, unsigned& where);
  // The same answer from a search of the page already made.
  static unsigned _where(const btree_p& page, bool total_match, int slot);
  // Finds the first entry at or after (key, elem), locks it (or the end
  // of the index), and copies its element into el (elen: in its size, out
  // the element's length) or positions cursor.
  static w_rc_t _lookup(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem, bool& found, bt_cursor_t* cursor, void* el,
                        uint32_t& elen);
  // Inserts (key, elem); a full leaf is split first, as one structure
  // modification under the tree latch, and the insert redone on a fresh
  // descent. eDUPLICATE for a key already in a unique index or a pair
  // already in the tree.
  static w_rc_t _insert(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem, int split_factor);
  // Allocates a page of the tree near the given one and formats it with
  // the tree's header, fixed LATCH_EX.
  static w_rc_t _alloc_page(const lpid_t& root, int level, const lpid_t& near, btree_p& page,
                            uint32_t pid0, bool set_smo, bool compressed,
                            smlevel_0::store_flag_t store_flag);
  static w_rc_t _split_leaf(btree_p& root_page, btree_p& leaf, const cvec_t& key,
                            const cvec_t& elem, int split_factor);
  static w_rc_t __split_page(btree_p& page, lpid_t& new_sib, bool& left, int& slot, int addition,
                             int split_factor);
  static w_rc_t _propagate(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                           const lpid_t& child, int child_level, bool removal);
  static w_rc_t _propagate_split(btree_p& parent, const lpid_t& child, int slot, bool& split_again);
  static w_rc_t _grow_tree(btree_p& root_page);

  // Removes (key, elem); fcNOTFOUND when the tree does not hold it. A leaf
  // it empties is unlinked at once, with emptied parents, as one compensated
  // structure modification; a root without children becomes an empty leaf.
  // With held, a run of removals in key order shares its leaves: a leaf
  // held from the removal before is searched first, and when the entry
  // lies strictly inside it (neither its first nor its last) it is removed
  // there without a descent; a removal that leaves the leaf with entries
  // keeps it fixed in held, any other outcome leaves held unfixed. With
  // first too, an entry that is the first of its leaf (held, or reached by
  // the descent), and not one of its last two, is left where it is and
  // *first set, the leaf kept in held: the caller removes it after the
  // entries that follow it, which then stay strictly inside the leaf.
  // With hint too, the slot in held where the next entry in key order is
  // looked for first: the removal sets it to the slot it emptied, where the
  // entry after the removed one now lies. With implied, the transaction
  // holds the tree's store EX, which implies every key lock: none is asked
  // for, and the removal's record still says that its key was locked.
  static w_rc_t _remove(const lpid_t& root, bool unique, concurrency_t cc, const cvec_t& key,
                        const cvec_t& elem, btree_p* held = nullptr, bool* first = nullptr,
                        int* hint = nullptr, bool implied = false);
  // Unlinks the empty page from its siblings and cuts it from the tree
  // above it; the root is only released.
  static w_rc_t unlink_and_propagate(btree_p& page, const cvec_t& key, const cvec_t& elem,
                                     btree_p& rsib, const lpid_t& parent_pid, btree_p& root_page);
  static w_rc_t _shrink_tree(btree_p& root_page);

  // Puts a run of entries with equal keys into the sink in element order
  // (elm_cmp); a repeated element is refused with eDUPLICATE. count is the
  // number of entries put.
  static w_rc_t _handle_dup_keys(btsink_t& sink, const bl_dup_run_t& run, uint32_t& count);

  // The first leaf with entries to the right of leaf (which has a next
  // leaf), fixed LATCH_SH in next; next is left unfixed when only emptied
  // leaves follow. An emptied leaf left in the chain by an unlink that was
  // rolled back is passed over; one that is being unlinked (its
  // modification flag set) is waited for through tl, and linked is then
  // false: the caller starts again. leaf stays fixed otherwise.
  static w_rc_t _first_after(const lpid_t& root, tree_latch& tl, btree_p& leaf, btree_p& next,
                             bool& linked);
  // Moves a position one entry on, into the neighbour leaf (fixed in p2,
  // current then &p2) when it leaves p1. Emptied leaves an unlink that was
  // rolled back left are passed over; found is false on one that is being
  // unlinked.
  static w_rc_t _skip_one_slot(btree_p& p1, btree_p& p2, btree_p*& current, int& slot, bool& eof,
                               bool& found, bool backward);

 private:
  // Descends from the root along (key, elem) to the parent of a page of
  // child_level, keeping the root and the parent fixed (index i).
  static w_rc_t _descend_to_parent(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                                   int child_level, std::vector<btree_p>& pages,
                                   std::vector<lpid_t>& ids, std::vector<int>& slots, int& i);
  static w_rc_t _propagate_remove(btree_p& root_page, const cvec_t& key, const cvec_t& elem,
                                  const lpid_t& child, int child_level);
};
