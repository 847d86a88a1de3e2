// The R*-tree manager: creation, insertion with forced reinsertion and
// splits, exact lookup and removal, and depth-first spatial search through
// a cursor. It holds no state: every operation names the tree by its root
// page and fixes the pages it needs for the call only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_du_stats.h"
#include "rtree/rtree_p.h"

struct rtld_desc_t;
class sort_stream_i;

// A cursor over the leaf entries that satisfy cmp_op towards query_box.
// Set cmp_op and query_box, then rtree_m::fetch_init once, then
// rtree_m::fetch until eof. While positioned it keeps its leaf fixed in
// shared mode. A cursor belongs to one thread.
class rt_cursor_t {
 public:
  explicit rt_cursor_t(bool nulls = false);
  rt_cursor_t(const rt_cursor_t&) = default;
  rt_cursor_t& operator=(const rt_cursor_t&) = default;
  ~rt_cursor_t() = default;

  int32_t with_nulls;
  nbox_t::sob_cmp_t cmp_op = nbox_t::t_overlap;
  nbox_t query_box{nbox_t::max_dim};
  ftstk_t fetch_stack;
  int16_t match_count = 0;
  int16_t position = 0;
  uint8_t match_bits[rtree_bitmap_bytes];
  rtree_p leaf_page;
};

class rtree_m {
 public:
  // Traversal purpose: lookups latch shared, the others exclusive.
  enum oper_t { t_lookup = 0, t_insert = 1, t_remove = 2 };
  static constexpr int max_levels = rtstk_t::max_depth;

  // An empty tree of dimension dim (1 to 4) in stid; runs in a transaction.
  static w_rc_t create(const stid_t& stid, lpid_t& root, int16_t dim);
  // eDUPLICATE when the box with this element is already there.
  static w_rc_t insert(const lpid_t& root, const nbox_t& box, const cvec_t& element);
  // Copies the element of the first entry with exactly box; found false
  // when there is none. eRECWONTFIT (nothing copied) when element_length
  // is below the element's length.
  static w_rc_t lookup(const lpid_t& root, const nbox_t& box, void* element,
                       uint32_t& element_length, bool& found);
  // Removes the entry with exactly box and element; fcNOTFOUND when none.
  static w_rc_t remove(const lpid_t& root, const nbox_t& box, const cvec_t& element);
  // Whether the root holds no entries; a root that cannot be fixed counts
  // as not empty.
  static bool is_empty(const lpid_t& root);

  static w_rc_t fetch_init(const lpid_t& root, rt_cursor_t& cursor);
  // Delivers the entry under the cursor and, with advance, moves on. With
  // element_length 0 only the box is returned.
  static w_rc_t fetch(rt_cursor_t& cursor, nbox_t& key, void* element, uint32_t& element_length,
                      bool& eof, bool advance);

  // The steps, public for their tests.
  static w_rc_t _alloc_page(const lpid_t& root, int16_t level, const rtree_p& near, int16_t dim,
                            lpid_t& pid);
  static w_rc_t _search(const lpid_t& root, const nbox_t& box, const cvec_t& element, bool& found,
                        rtstk_t& stack, oper_t oper, bool with_nulls);
  static w_rc_t _traverse(const nbox_t& box, const cvec_t& element, bool& found, rtstk_t& stack,
                          oper_t oper, bool with_nulls);
  static w_rc_t _pick_branch(const lpid_t& root, const nbox_t& box, rtstk_t& stack, int16_t level,
                             oper_t oper);
  static w_rc_t _ov_treat(const lpid_t& root, rtstk_t& stack, const nbox_t& box, rtree_p& page,
                          bool* flags);
  static w_rc_t _reinsert(const lpid_t& root, const rtrec_t& rec, rtstk_t& stack, int16_t level,
                          bool* flags);
  static w_rc_t _split_page(const lpid_t& root, rtstk_t& stack, const nbox_t& box, rtree_p& page,
                            bool* flags);
  static w_rc_t _new_node(const lpid_t& root, rtstk_t& stack, const nbox_t& bound, rtree_p& child,
                          bool* flags);
  // added, when given, is the box just entered into the page on top: the
  // parent entries then grow by it without the page's bound being computed
  // (an entry always covers its page's earlier entries).
  // Grows the bounds above the top of the stack to cover added (pending:
  // added is not on the top page yet, it goes there next).
  static w_rc_t _propagate_insert(rtstk_t& stack, bool compensate, const nbox_t* added = nullptr,
                                  bool pending = false);
  static w_rc_t _propagate_remove(rtstk_t& stack, bool compensate);
  static w_rc_t __propagate_insert(rtstk_t& stack, const nbox_t* added = nullptr,
                                   bool pending = false);
  static w_rc_t __propagate_remove(rtstk_t& stack);
  static w_rc_t _dfs_search(const lpid_t& root, const nbox_t& query, bool& found,
                            nbox_t::sob_cmp_t op, ftstk_t& stack, bool with_nulls);

  // Loads the empty two-dimensional tree from the records of src (header =
  // the box's stored form, or empty for the null box; body = element) in
  // file order, bottom-up, each page written once (rtree_bl.cpp). A tree
  // with entries is refused (eNDXNOTEMPTY), as are trees of another
  // dimension or a universe that is not two-dimensional (eBADARGUMENT), a
  // header of another length (eBADKEY) and a record that is not small
  // (eBADARGUMENT). A failed load is rolled back to its start: the tree is
  // left empty. stats is cleared and filled.
  static w_rc_t bulk_load(const lpid_t& root, const stid_t& src, const rtld_desc_t& desc,
                          rtree_stats_t& stats);

  // The same from a sort stream whose keys are stored boxes (of the key
  // length, or empty for the null box) and whose elements are the entries'
  // elements. A failed load is not rolled back: the pages written so far
  // stay in the caller's transaction until it ends.
  static w_rc_t bulk_load(const lpid_t& root, sort_stream_i& stream, const rtld_desc_t& desc,
                          rtree_stats_t& stats);

  // Diagnostics: walks from the page down, depth first, each page latched
  // shared while its subtree is visited (rtree_stats.cpp).
  // Clears and fills stats; overlap, when given with overlap_len above 0,
  // receives the overlap percentage of a page per depth (0 the root; the
  // last page visited at a depth). audit fails with fcINTERNAL when the
  // store's allocated pages are not the tree's.
  static w_rc_t stats(const lpid_t& root, rtree_stats_t& stats, uint16_t overlap_len,
                      uint16_t* overlap, bool audit);
  static w_rc_t _stats(const lpid_t& page, rtree_stats_t& stats, uint64_t& fill_total,
                       uint16_t overlap_len, uint16_t* overlap);
  // Dumps the subtree of page on the standard output; the root's dump
  // starts with the bound of its entries.
  static w_rc_t print(const lpid_t& page);
  // Writes the tree's boxes as a gremlin picture scaled to the bound of
  // the root's entries: that bound, then the entry boxes of every page (of
  // the leaves only, with leaves_only), ending in "-1" without a line end.
  static w_rc_t draw(const lpid_t& root, std::ostream& out, bool leaves_only);
  static w_rc_t _draw(const lpid_t& page, std::ostream& out, const nbox_t& universe,
                      bool leaves_only);

 private:
  // Inserts (box, element, child) into the page on top of the stack,
  // treating an overflow by reinsertion or split; split tells which.
  static w_rc_t _insert_treating(const lpid_t& root, rtstk_t& stack, const nbox_t& box,
                                 const cvec_t& element, uint32_t child, bool* flags, rtree_p& page,
                                 bool& split, bool log_off);
  static w_rc_t _search_leaf(rt_cursor_t& cursor, const lpid_t& root, uint32_t page);
};
