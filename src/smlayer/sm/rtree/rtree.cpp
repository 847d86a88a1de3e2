// The R*-tree manager: creation, insertion with forced reinsertion, splits
// and bound propagation; exact lookup and removal; the depth-first search
// and cursor of spatial queries.

#include "rtree/rtree.h"

#include <cstring>
#include <memory>
#include <string>

#include "btree/btree_util.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

latch_mode_t latch_for(rtree_m::oper_t o) { return o == rtree_m::t_lookup ? LATCH_SH : LATCH_EX; }

// Switches the calling transaction's logging off for a leaf change that one
// logical record describes afterwards.
class logging_off_t {
 public:
  explicit logging_off_t(bool wanted = true) {
    if (!wanted || !vol_env::log || !vol_env::log->logging_enabled() || !vol_env::has_xct()) return;
    _prev = vol_env::xct->set_log_state(false, _saved);
    ++vol_env::stats().log_switches;
    _on = true;
  }
  ~logging_off_t() {
    if (_on) vol_env::xct->restore_log_state(_prev, _saved);
  }
  logging_off_t(const logging_off_t&) = delete;
  logging_off_t& operator=(const logging_off_t&) = delete;

 private:
  bool _on = false;
  bool _prev = false;
  bool _saved = false;
};

// A structure change made as one unit: compensated on success, rolled back
// to the anchor on failure (a failed rollback is fatal). The pages of a
// temporary tree, which no rollback reaches, get their images back. Without
// a transaction the work is done directly.
class anchor_t {
 public:
  anchor_t() : _on(vol_env::has_xct()) {
    if (!_on) return;
    _anchor = vol_env::xct->anchor(true);
    vol_env::xct->keep_tmp_images();
  }
  ~anchor_t() {
    if (!_on) return;
    vol_env::xct->release_tmp_images(false);
    vol_env::xct->release_anchor(false);
  }
  anchor_t(const anchor_t&) = delete;
  anchor_t& operator=(const anchor_t&) = delete;

  w_rc_t fail(w_rc_t rc) {
    if (_on) {
      W_COERCE(vol_env::xct->rollback(_anchor));
      vol_env::xct->release_tmp_images(true);
      vol_env::xct->release_anchor(false);
      _on = false;
    }
    return rc;
  }
  void compensate() {
    if (_on) {
      vol_env::xct->release_tmp_images(false);
      vol_env::xct->compensate(_anchor, false);
      _on = false;
    }
  }

 private:
  bool _on;
  lsn_t _anchor;
};

w_rc_t insert_entry(rtree_p& page, const nbox_t& box, const cvec_t& element, uint32_t child,
                    bool log_off) {
  logging_off_t off(log_off);
  return page.insert(box, element, child);
}

// Null boxes live in any subtree whatever its bound, so a search that lets
// them match where the query does not meet the bound visits every child.
bool visits_all_children(const nbox_t& query, nbox_t::sob_cmp_t op, bool with_nulls) {
  return with_nulls && !query.is_Null() && (op == nbox_t::t_overlap || op == nbox_t::t_cover);
}

}  // namespace

// The redo and undo of the R-tree's records (rtree_logrec.cpp) come with
// the manager.
bool rtree_logrec_installed();
namespace {
[[maybe_unused]] const bool logrec_actions = rtree_logrec_installed();
}  // namespace

rt_cursor_t::rt_cursor_t(bool nulls) : with_nulls(nulls ? 1 : 0) {
  std::memset(match_bits, 0, sizeof match_bits);
}

// ---------------------------------------------------------------- creating

w_rc_t rtree_m::create(const stid_t& stid, lpid_t& root, int16_t dim) {
  if (dim < 1 || dim > nbox_t::max_dim) return RC(eBADARGUMENT);
  anchor_t a;
  lpid_t pid;
  w_rc_t rc = io_m::alloc_pages(stid, lpid_t::eof, 1, &pid, true, NL, true);
  if (rc.is_error()) return a.fail(rc);
  {
    rtree_p page;
    rc = page.fix(pid, LATCH_EX, page_p::t_virgin);
    if (rc.is_error()) return a.fail(rc);
    rtctrl_t h;
    h.root = pid;
    h.level = 1;
    h.dim = dim;
    rc = page.set_hdr(h);
    if (rc.is_error()) return a.fail(rc);
  }
  a.compensate();
  root = pid;
  return RCOK;
}

w_rc_t rtree_m::_alloc_page(const lpid_t& root, int16_t level, const rtree_p& near, int16_t dim,
                            lpid_t& pid) {
  const lpid_t hint = near.pid();
  W_DO(io_m::alloc_pages(root.stid(), hint, 1, &pid, true, NL, true));
  rtree_p page;
  W_DO(page.fix(pid, LATCH_EX, page_p::t_virgin));
  rtctrl_t h;
  h.root = root;
  h.level = level;
  h.dim = dim;
  return page.set_hdr(h);
}

// --------------------------------------------------------------- inserting

w_rc_t rtree_m::insert(const lpid_t& root, const nbox_t& box, const cvec_t& element) {
  rtstk_t stack;
  bool found = false;
  W_DO(_search(root, box, element, found, stack, t_insert, box.is_Null()));
  if (found) return RC(eDUPLICATE);
  // A box of another dimension could not be compared with the tree's.
  if (!box.is_Null() && box.dimension() != stack.bottom().page.dim()) return RC(eBADARGUMENT);
  stack.drop_all_but_last();
  W_DO(_pick_branch(root, box, stack, 1, t_insert));

  // Room for the entry first, then the bounds above it, then its record,
  // and only then the entry: a refusal at any step leaves no entry, and
  // what came before it (a compensated split or reinsertion, bounds grown)
  // keeps the tree whole.
  rtree_p page;
  bool split = false;
  if (stack.top().page.fits(box, element)) {
    page = stack.top().page;
  } else {
    anchor_t a;
    bool flags[max_levels] = {};
    const bool at_root = stack.top().page.pid() == root;
    w_rc_t rc = at_root ? _split_page(root, stack, box, page, flags)
                        : _ov_treat(root, stack, box, page, flags);
    if (rc.is_error()) return a.fail(rc);
    split = at_root;
    if (!page.fits(box, element)) {
      // A split leaves room on both halves; only a reinsertion can have
      // brought the box back to a full page.
      w_assert(!split);
      rc = _split_page(root, stack, box, page, flags);
      if (rc.is_error()) return a.fail(rc);
      split = true;
      // Cannot fail: a split leaves room for the entry it was made for.
      if (!page.fits(box, element)) return a.fail(RC(fcINTERNAL));
    }
    a.compensate();
  }
  if (!split && page.pid() != root) W_DO(_propagate_insert(stack, true, &box, true));
  W_DO(log_rtree_insert(page, 0, box, element));
  // Cannot fail: the room was made above, under the latch held since, and
  // the duplicate check was the search's.
  W_COERCE(insert_entry(page, box, element, 0, true));
  return RCOK;
}

w_rc_t rtree_m::_pick_branch(const lpid_t& root, const nbox_t& box, rtstk_t& stack, int16_t level,
                             oper_t oper) {
  const latch_mode_t mode = latch_for(oper);
  if (stack.is_empty()) W_DO(stack.push_fix(root, mode, -1));
  while (stack.top().page.level() > level) {
    rtree_p& page = stack.top().page;
    // A page without entries above the leaves cannot arise: inner entries
    // are never removed.
    w_assert(page.nrecs() > 0);
    int16_t index = -1;
    page.pick_optimum(box, index);
    w_assert(index >= 0);
    stack.update_top(index);
    W_DO(stack.push_fix(lpid_t(root.stid(), page.rec(index).child()), mode, -1));
  }
  return RCOK;
}

w_rc_t rtree_m::_insert_treating(const lpid_t& root, rtstk_t& stack, const nbox_t& box,
                                 const cvec_t& element, uint32_t child, bool* flags, rtree_p& page,
                                 bool& split, bool log_off) {
  split = false;
  w_rc_t rc = insert_entry(stack.top().page, box, element, child, log_off);
  if (!rc.is_error()) {
    page = stack.top().page;
    return RCOK;
  }
  if (rc.err_num() != eRECWONTFIT) return rc;
  const rtree_p& full = stack.top().page;
  const int level = full.level();
  w_assert(level >= 1 && level < max_levels);
  if (full.pid() == root || flags[level]) {
    W_DO(_split_page(root, stack, box, page, flags));
    split = true;
  } else {
    W_DO(_ov_treat(root, stack, box, page, flags));
  }
  rc = insert_entry(page, box, element, child, log_off);
  if (rc.is_error() && rc.err_num() == eRECWONTFIT) {
    w_assert(!split);
    W_DO(_split_page(root, stack, box, page, flags));
    split = true;
    rc = insert_entry(page, box, element, child, log_off);
    w_assert(!rc.is_error() || rc.err_num() != eRECWONTFIT);
  }
  return rc;
}

w_rc_t rtree_m::_ov_treat(const lpid_t& root, rtstk_t& stack, const nbox_t& box, rtree_p& page,
                          bool* flags) {
  rtree_p& full = stack.top().page;
  W_DO(btree_util::rollback_split_room(full));
  const int16_t level = static_cast<int16_t>(full.level());
  nbox_t bound(0);
  {
    const rtstk_t::rtstk_entry& parent = stack.second();
    parent.page.box_of(parent.idx, bound);
  }

  // The entries to reinsert wait on a page in memory that is never logged.
  std::unique_ptr<page_s> image(new page_s);
  rtree_p tmp(image.get(), smlevel_0::st_tmp);
  {
    logging_off_t off;
    W_COERCE(tmp.format(full.pid(), page_p::t_rtree_p, page_p::t_virgin));
    rtctrl_t h = full.ctrl();
    W_COERCE(tmp.set_hdr(h));
  }

  W_DO(full.ov_remove(&tmp, box, bound));
  W_DO(_propagate_remove(stack, false));
  flags[level] = true;
  stack.drop_all_but_last();
  for (int i = 0; i < tmp.nrecs(); ++i) {
    W_DO(_reinsert(root, tmp.rec(i), stack, level, flags));
    stack.drop_all_but_last();
  }
  W_DO(_pick_branch(root, box, stack, level, t_insert));
  page = stack.top().page;
  return RCOK;
}

w_rc_t rtree_m::_reinsert(const lpid_t& root, const rtrec_t& rec, rtstk_t& stack, int16_t level,
                          bool* flags) {
  nbox_t box(0);
  rec.box(box);
  cvec_t element(rec.elem(), rec.elen());
  W_DO(_pick_branch(root, box, stack, level, t_insert));
  rtree_p page;
  bool split = false;
  W_DO(_insert_treating(root, stack, box, element, rec.child(), flags, page, split, false));
  if (!split && page.pid() != root) W_DO(_propagate_insert(stack, false, &box));
  return RCOK;
}

w_rc_t rtree_m::_new_node(const lpid_t& root, rtstk_t& stack, const nbox_t& bound, rtree_p& child,
                          bool* flags) {
  const cvec_t none;
  rtree_p page;
  bool split = false;
  W_DO(_insert_treating(root, stack, bound, none, child.pid().page, flags, page, split, false));
  if (!split && page.pid() != root) W_DO(_propagate_insert(stack, false, &bound));
  return RCOK;
}

w_rc_t rtree_m::_split_page(const lpid_t& root, rtstk_t& stack, const nbox_t& box, rtree_p& page,
                            bool* flags) {
  W_DO(btree_util::rollback_split_room(stack.top().page));
  // The popped entry's slot is reused by later pushes: hold the page here.
  rtree_p full(stack.pop().page);
  const int n = full.nrecs();
  const int16_t dim = static_cast<int16_t>(full.dim());
  const int16_t level = static_cast<int16_t>(full.level());
  w_assert(dim >= 1 && dim <= nbox_t::max_dim);

  std::unique_ptr<wrk_branch_t[]> work(new (std::nothrow) wrk_branch_t[n + 1]);
  if (!work) return RC(fcOUTOFMEMORY);
  for (int i = 0; i < n; ++i) {
    full.box_of(i, work[i].box);
    work[i].idx = static_cast<int16_t>(i);
  }
  work[n].box = box;
  work[n].idx = static_cast<int16_t>(n);

  uint8_t best[rtree_bitmap_bytes], current[rtree_bitmap_bytes];
  std::memset(best, 0, sizeof best);
  int64_t best_sum = INT64_MAX;
  for (int axis = 0; axis < dim; ++axis) {
    const int m = static_cast<int>(static_cast<float>(n) * 0.4f);
    int64_t sum = 0;
    sweep_n_split(axis, work.get(), current, sum, n + 1, m, nullptr);
    if (sum < best_sum) {
      best_sum = sum;
      std::memcpy(best, current, static_cast<size_t>(n / 8 + 1));
    }
  }

  lpid_t new_pid;
  W_DO(_alloc_page(root, level, full, dim, new_pid));
  rtree_p fresh;
  W_DO(fresh.fix(new_pid, LATCH_EX));
  for (int c = n - 1; c >= 0; --c) {
    if (!rtree_bits::has_bit(best, c)) continue;
    W_DO(fresh.insert(full.rec(c)));
    W_DO(full.rtree_base_p::remove(c));
  }

  nbox_t full_bound(dim), fresh_bound(dim);
  full.calc_bound(full_bound);
  fresh.calc_bound(fresh_bound);
  const bool to_fresh = rtree_bits::has_bit(best, n);
  nbox_t& grown = to_fresh ? fresh_bound : full_bound;
  if (!box.is_Null()) grown += box;
  page = to_fresh ? fresh : full;

  const cvec_t none;
  if (full.pid() == root) {
    // The root keeps its page: its entries move down to a new page.
    lpid_t moved_pid;
    W_DO(_alloc_page(root, level, full, dim, moved_pid));
    rtree_p moved;
    W_DO(moved.fix(moved_pid, LATCH_EX));
    if (full.nrecs() > 0) W_DO(full.shift(0, &moved));
    W_DO(full.set_level(static_cast<int16_t>(level + 1)));
    W_DO(full.insert(fresh_bound, none, new_pid.page));
    W_DO(full.insert(full_bound, none, moved_pid.page));
    stack.push(full, -1);
    if (!to_fresh) page = moved;
    return RCOK;
  }

  rtstk_t::rtstk_entry& parent = stack.top();
  const uint32_t child = parent.page.rec(parent.idx).child();
  W_DO(parent.page.rtree_base_p::remove(parent.idx));
  W_DO(parent.page.insert(full_bound, none, child));
  return _new_node(root, stack, fresh_bound, fresh, flags);
}

w_rc_t rtree_m::__propagate_insert(rtstk_t& stack, const nbox_t* added, bool pending) {
  const cvec_t none;
  nbox_t grown(0);
  if (added) grown = *added;
  for (bool first = true; stack.size() > 1; first = false) {
    rtstk_t::rtstk_entry& parent = stack.second();
    nbox_t old(0);
    parent.page.box_of(parent.idx, old);
    const bool by_added =
        added && !old.is_Null() && (grown.is_Null() || grown.dimension() == old.dimension());
    if (by_added) {
      stack.pop();
      // The entry covers the page's earlier entries, so it covers the new
      // bound exactly when it covers what was added.
      if (grown.is_Null() || old / grown) break;
      old += grown;
    } else {
      nbox_t bound(stack.top().page.dim());
      stack.top().page.calc_bound(bound);
      // An entry not yet on the page it goes to counts with its bound.
      if (first && pending && added && !added->is_Null()) {
        if (bound.dimension() == 0) {
          bound = *added;
        } else {
          bound += *added;
        }
      }
      stack.pop();
      if (bound.dimension() == 0) break;
      if (old.is_Null()) {
        old = bound;
      } else if (old.dimension() != bound.dimension() || old == bound || old / bound) {
        break;
      } else {
        old += bound;
      }
    }
    const uint32_t child = parent.page.rec(parent.idx).child();
    W_DO(parent.page.rtree_base_p::remove(parent.idx));
    W_DO(parent.page.insert(old, none, child));
    // One level up, the changed entry is what the page gained.
    grown = old;
  }
  return RCOK;
}

w_rc_t rtree_m::__propagate_remove(rtstk_t& stack) {
  const cvec_t none;
  while (stack.size() > 1) {
    nbox_t bound(stack.top().page.dim());
    stack.top().page.calc_bound(bound);
    stack.pop();
    rtstk_t::rtstk_entry& parent = stack.top();
    nbox_t old(0);
    parent.page.box_of(parent.idx, old);
    if (bound.dimension() == 0 || old == bound) break;
    const uint32_t child = parent.page.rec(parent.idx).child();
    W_DO(parent.page.rtree_base_p::remove(parent.idx));
    W_DO(parent.page.insert(bound, none, child));
  }
  return RCOK;
}

namespace {
template <typename F>
w_rc_t compensated(bool compensate, F work) {
  if (!compensate || !vol_env::has_xct()) return work();
  anchor_t a;
  w_rc_t rc = work();
  if (rc.is_error()) return a.fail(rc);
  a.compensate();
  return RCOK;
}
}  // namespace

w_rc_t rtree_m::_propagate_insert(rtstk_t& stack, bool compensate, const nbox_t* added,
                                  bool pending) {
  return compensated(compensate, [&] { return __propagate_insert(stack, added, pending); });
}

w_rc_t rtree_m::_propagate_remove(rtstk_t& stack, bool compensate) {
  return compensated(compensate, [&] { return __propagate_remove(stack); });
}

// ------------------------------------------------------ lookup and removal

w_rc_t rtree_m::_search(const lpid_t& root, const nbox_t& box, const cvec_t& element, bool& found,
                        rtstk_t& stack, oper_t oper, bool with_nulls) {
  found = false;
  W_DO(stack.push_fix(root, latch_for(oper), -1));
  // A tree marked damaged serves nothing but a rollback's undo (rule 5).
  if (stack.top().page.is_damaged()) {
    const xct_t* x = xct_t::me();
    if (x == nullptr || !x->rolling_back()) return RC(eBADINDEX);
  }
  return _traverse(box, element, found, stack, oper, with_nulls);
}

w_rc_t rtree_m::_traverse(const nbox_t& box, const cvec_t& element, bool& found, rtstk_t& stack,
                          oper_t oper, bool with_nulls) {
  // The entries of the stack stay in place, so this reference outlives the
  // pushes below.
  rtree_p& page = stack.top().page;
  uint8_t bits[rtree_bitmap_bytes];
  const int n = page.nrecs();
  if (page.is_leaf()) {
    found = false;
    if (box.is_Null() && !with_nulls) return RCOK;
    // Insertion and removal name one entry: its element is compared exactly,
    // an empty one included.
    const bool any_element = oper == t_lookup && element.size() == 0;
    found = page._exact_match(box, bits, element, 0, with_nulls, any_element);
    if (found) stack.update_top(static_cast<int16_t>(rtree_bits::first_bit(bits, 0, n)));
    return RCOK;
  }
  int16_t count = 0;
  page.spatial_srch(box, nbox_t::t_inside, bits, count, with_nulls);
  const lpid_t here = page.pid();
  for (int i = rtree_bits::first_bit(bits, 0, n); i >= 0;
       i = rtree_bits::first_bit(bits, i + 1, n)) {
    stack.update_top(static_cast<int16_t>(i));
    W_DO(stack.push_fix(lpid_t(here.stid(), page.rec(i).child()), latch_for(oper), -1));
    W_DO(_traverse(box, element, found, stack, oper, with_nulls));
    if (found) return RCOK;
    stack.pop();
  }
  found = false;
  return RCOK;
}

w_rc_t rtree_m::lookup(const lpid_t& root, const nbox_t& box, void* element,
                       uint32_t& element_length, bool& found) {
  rtstk_t stack;
  const cvec_t none;
  W_DO(_search(root, box, none, found, stack, t_lookup, box.is_Null()));
  if (!found) return RCOK;
  const rtstk_t::rtstk_entry& e = stack.top();
  const rtrec_t r = e.page.rec(e.idx);
  if (element_length < r.elen()) return RC(eRECWONTFIT);
  element_length = r.elen();
  std::memcpy(element, r.elem(), r.elen());
  return RCOK;
}

w_rc_t rtree_m::remove(const lpid_t& root, const nbox_t& box, const cvec_t& element) {
  rtstk_t stack;
  bool found = false;
  W_DO(_search(root, box, element, found, stack, t_remove, box.is_Null()));
  if (!found) return RC(fcNOTFOUND);
  rtstk_t::rtstk_entry& e = stack.top();
  // The room for the put-back and the record first: a refusal
  // (eOUTOFLOGSPACE) leaves the entry.
  W_DO(btree_util::keep_put_back_room(e.page, root.stid(), false));
  W_DO(log_rtree_remove(e.page, e.idx, box, element));
  logging_off_t off;
  // Cannot fail: a removal needs no room, and the entry was just found.
  W_COERCE(e.page.rtree_base_p::remove(e.idx));
  return RCOK;
}

bool rtree_m::is_empty(const lpid_t& root) {
  rtree_p page;
  if (page.fix(root, LATCH_SH).is_error()) return false;
  return page.nrecs() == 0;
}

// ------------------------------------------------------------ the cursor

w_rc_t rtree_m::_dfs_search(const lpid_t& root, const nbox_t& query, bool& found,
                            nbox_t::sob_cmp_t op, ftstk_t& stack, bool with_nulls) {
  uint8_t bits[rtree_bitmap_bytes];
  rtree_p page;
  while (!stack.is_empty()) {
    const uint32_t pno = stack.pop();
    W_DO(page.fix(lpid_t(root.stid(), pno), LATCH_SH));
    const int n = page.nrecs();
    if (page.is_leaf()) {
      bool match = false;
      int16_t count = -1;
      if (op == nbox_t::t_exact) {
        match = page.search(query, op, bits, count, with_nulls);
      } else if (op == nbox_t::t_overlap || op == nbox_t::t_cover || op == nbox_t::t_inside) {
        match = page.spatial_srch(query, op, bits, count, with_nulls);
      }
      if (match) {
        stack.push(pno);
        found = true;
        return RCOK;
      }
    } else if (visits_all_children(query, op, with_nulls)) {
      for (int i = 0; i < n; ++i) stack.push(page.rec(i).child());
    } else {
      int16_t count = 0;
      page.query(query, op, bits, count, with_nulls);
      for (int i = rtree_bits::first_bit(bits, 0, n); i >= 0;
           i = rtree_bits::first_bit(bits, i + 1, n))
        stack.push(page.rec(i).child());
    }
    page.unfix();
  }
  found = false;
  return RCOK;
}

w_rc_t rtree_m::_search_leaf(rt_cursor_t& c, const lpid_t& root, uint32_t pno) {
  c.match_count = 0;
  W_DO(c.leaf_page.fix(lpid_t(root.stid(), pno), LATCH_SH));
  c.leaf_page.search(c.query_box, c.cmp_op, c.match_bits, c.match_count, c.with_nulls != 0);
  c.position = static_cast<int16_t>(rtree_bits::first_bit(c.match_bits, 0, c.leaf_page.nrecs()));
  return RCOK;
}

namespace {
// Moves the cursor to the next leaf with a match, or leaves it unfixed
// when the search is over. The leaf found was released between its test
// and its fix, so it is tested again.
w_rc_t next_leaf(rt_cursor_t& c, const lpid_t& root,
                 w_rc_t (*search_leaf)(rt_cursor_t&, const lpid_t&, uint32_t)) {
  for (;;) {
    bool found = false;
    w_rc_t rc =
        rtree_m::_dfs_search(root, c.query_box, found, c.cmp_op, c.fetch_stack, c.with_nulls != 0);
    if (rc.is_error()) {
      c.fetch_stack.empty_all();
      return rc;
    }
    if (!found) return RCOK;
    W_DO(search_leaf(c, root, c.fetch_stack.pop()));
    if (c.position >= 0) return RCOK;
    c.leaf_page.unfix();
  }
}
}  // namespace

w_rc_t rtree_m::fetch_init(const lpid_t& root, rt_cursor_t& cursor) {
  // A cursor still on a leaf of an earlier scan lets it go.
  if (cursor.leaf_page.is_fixed()) cursor.leaf_page.unfix();
  cursor.fetch_stack.empty_all();
  {
    rtree_p page;
    W_DO(page.fix(root, LATCH_SH));
    if (page.is_damaged()) return RC(eBADINDEX);
    // Boxes of two dimensions cannot be compared.
    if (!cursor.query_box.is_Null() && cursor.query_box.dimension() != page.dim())
      return RC(eBADARGUMENT);
  }
  cursor.fetch_stack.push(root.page);
  return next_leaf(cursor, root, _search_leaf);
}

w_rc_t rtree_m::fetch(rt_cursor_t& c, nbox_t& key, void* element, uint32_t& element_length,
                      bool& eof, bool advance) {
  if (!c.leaf_page.is_fixed()) {
    eof = true;
    return RCOK;
  }
  eof = false;
  const rtrec_t r = c.leaf_page.rec(c.position);
  r.box(key);
  if (element_length >= r.elen()) {
    std::memcpy(element, r.elem(), r.elen());
    element_length = r.elen();
  } else if (element_length != 0) {
    return RC(eRECWONTFIT);
  }
  if (!advance) return RCOK;

  const int n = c.leaf_page.nrecs();
  int next = c.position + 1;
  if (next < n) next = rtree_bits::first_bit(c.match_bits, next, n);
  c.position = static_cast<int16_t>(next);
  if (next >= 0 && next < n) return RCOK;

  lpid_t root;
  c.leaf_page.root(root);
  c.leaf_page.unfix();
  return next_leaf(c, root, _search_leaf);
}
