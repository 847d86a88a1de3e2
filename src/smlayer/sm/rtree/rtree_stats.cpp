// Walks over a whole R-tree for statistics and diagnostics: the counts of
// stats, the text dump of print and the gremlin picture of draw. Each page
// is latched shared while it and its subtree are visited; counts gathered
// and output written before an error stay.

#include <iostream>
#include <string>

#include "rtree/rtree.h"
#include "rtree/rtree_bl.h"
#include "volume/io.h"

// Walks the tree depth first from a given page, with each recursive call holding its own page
// fixed until its children return. For counts, the store's page chain is scanned first, then the
// root is handled here and its subtrees by a helper that adds to the same counters and overlap
// array. The level count must be set before that descent, since the helper derives its depth from
// it. Printing and drawing follow the child numbers in the same way, parent before children.
w_rc_t rtree_m::stats(const lpid_t& root, rtree_stats_t& st, uint16_t overlap_len,
                      uint16_t* overlap, bool audit) {
  rtree_p page;
  W_DO(page.fix(root, LATCH_SH));
  st.clear();
  uint64_t allocated_pages = 0;
  lpid_t pid;
  bool allocated = false;
  w_rc_t rc = io_m::first_page(root.stid(), pid, &allocated, NL);
  while (!rc.is_error()) {
    ++(allocated ? allocated_pages : st.unalloc_pg_cnt);
    rc = io_m::next_page(pid, &allocated, NL);
  }
  // The scan can end only through an error code: eEOF means every page was seen, and anything else
  // goes back to the caller.
  if (rc.err_num() != eEOF) return rc.add_trace_info(__FILE__, __LINE__);

  st.level_cnt = static_cast<uint64_t>(page.level());
  if (overlap_len > 0 && overlap) overlap[0] = page.ovp();
  if (page.is_leaf()) {
    st.leaf_pg_cnt = 1;
    st.fill_percent = static_cast<uint16_t>(index_fill_percent(page.usable_space()));
    st.entry_cnt = static_cast<uint64_t>(page.nrecs());
  } else {
    uint64_t fill_total = 0;
    for (int i = 0; i < page.nrecs(); ++i) {
      W_DO(_stats(lpid_t(root.stid(), page.rec(i).child()), st, fill_total, overlap_len, overlap));
    }
    ++st.int_pg_cnt;
    // Inner pages always have children, so there is a leaf.
    st.fill_percent = st.leaf_pg_cnt ? static_cast<uint16_t>(fill_total / st.leaf_pg_cnt) : 0;
  }
  // The scan covers the whole store, so the audit holds only if each allocated page was also
  // reached through the tree.
  if (audit && allocated_pages != st.leaf_pg_cnt + st.int_pg_cnt) return RC(fcINTERNAL);
  st.unique_cnt = st.entry_cnt;
  return RCOK;
}

w_rc_t rtree_m::_stats(const lpid_t& pid, rtree_stats_t& st, uint64_t& fill_total,
                       uint16_t overlap_len, uint16_t* overlap) {
  rtree_p page;
  W_DO(page.fix(pid, LATCH_SH));
  // Levels count up from 1 at the leaves, so in a tree of 3 levels a leaf has depth 3 - 1 = 2.
  // Pages on one level share a slot, and the last one visited sets its value.
  const int64_t depth = static_cast<int64_t>(st.level_cnt) - page.level();
  if (overlap && depth >= 0 && depth < overlap_len) overlap[depth] = page.ovp();
  if (page.is_leaf()) {
    ++st.leaf_pg_cnt;
    fill_total += static_cast<uint64_t>(index_fill_percent(page.usable_space()));
    st.entry_cnt += static_cast<uint64_t>(page.nrecs());
    return RCOK;
  }
  for (int i = 0; i < page.nrecs(); ++i) {
    W_DO(_stats(lpid_t(pid.stid(), page.rec(i).child()), st, fill_total, overlap_len, overlap));
  }
  ++st.int_pg_cnt;
  return RCOK;
}

w_rc_t rtree_m::print(const lpid_t& pid) {
  rtree_p page;
  W_DO(page.fix(pid, LATCH_SH));
  // True only for the page its own control record names as root, so recursive calls don't repeat
  // the universe.
  if (pid.page == page.root()) {
    std::cout << "Universe:\n";
    nbox_t universe(page.dim());
    page.calc_bound(universe);
    universe.print(std::cout, 5);
  }
  const int level = page.level();
  // Lower levels are indented further: level 3 gets two tabs, a leaf four, and level 5 or above
  // none.
  std::cout << std::string(static_cast<size_t>(level < 5 ? 5 - level : 0), '\t') << "LEVEL "
            << level << ", page " << pid.page << ":\n";
  page.print(std::cout);
  if (page.is_node()) {
    for (int i = 0; i < page.nrecs(); ++i) W_DO(print(lpid_t(pid.stid(), page.rec(i).child())));
  }
  return RCOK;
}

w_rc_t rtree_m::draw(const lpid_t& root, std::ostream& out, bool leaves_only) {
  nbox_t universe(0);
  int level = 0;
  {
    rtree_p page;
    W_DO(page.fix(root, LATCH_SH));
    universe = nbox_t(page.dim());
    page.calc_bound(universe);
    level = page.level();
  }
  out << "sungremlinfile\n"
      << "0 0.00 0.00\n";
  // A tree without boxes has no bound to draw or scale to.
  const bool has_bound = universe.bound(0) <= universe.bound(universe.dimension());
  // An untouched bound keeps its low corner above its high one, which makes this false for an
  // empty tree.
  if (has_bound) {
    universe.draw(level + 1, out, universe);
    W_DO(_draw(root, out, universe, leaves_only));
  }
  out << "-1";
  return RCOK;
}

w_rc_t rtree_m::_draw(const lpid_t& pid, std::ostream& out, const nbox_t& universe,
                      bool leaves_only) {
  rtree_p page;
  W_DO(page.fix(pid, LATCH_SH));
  if (!leaves_only || page.is_leaf()) page.draw(out, universe);
  if (page.is_node()) {
    for (int i = 0; i < page.nrecs(); ++i) {
      W_DO(_draw(lpid_t(pid.stid(), page.rec(i).child()), out, universe, leaves_only));
    }
  }
  return RCOK;
}
