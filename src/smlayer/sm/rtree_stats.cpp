// Walks over a whole R-tree for diagnostics: the text dump of print and the
// gremlin picture of draw. Each page is latched shared while it and its
// subtree are visited; output written before an error stays written.

#include <iostream>
#include <string>

#include "rtree.h"

w_rc_t rtree_m::print(const lpid_t& pid) {
  rtree_p page;
  W_DO(page.fix(pid, LATCH_SH));
  if (pid.page == page.root()) {
    std::cout << "Universe:\n";
    nbox_t universe(page.dim());
    page.calc_bound(universe);
    universe.print(std::cout, 5);
  }
  const int level = page.level();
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
