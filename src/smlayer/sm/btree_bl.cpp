// B+-tree bulk load from a record file sorted by key: the tree is purged,
// then built bottom-up through a btsink_t, each page filled with logging
// off and logged once as a whole page image, and the top page finally moved
// into the root, which never moves.

#include "btree_bl.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "btree.h"
#include "btree_impl.h"
#include "btree_util.h"
#include "io.h"
#include "logstub.h"
#include "vol_env.h"
#include "w_base.h"
#include "xct.h"

using btree_util::compensated_t;
using btree_util::page_of;

int elm_cmp(const void* a, size_t alen, const void* b, size_t blen) {
  const int d = std::memcmp(a, b, std::min(alen, blen));
  if (d != 0) return d;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// ------------------------------------------------------------ btsink_t

btsink_t::btsink_t(const lpid_t& root, w_rc_t& rc) : _root(root) {
  btree_p page;
  rc = page.fix(root, LATCH_SH);
  if (rc.is_error()) return;
  _compressed = page.is_compressed();
  page.unfix();
  rc = _add_page(0, 0);
  if (!rc.is_error()) _left_most[0] = _page[0].pid().page;
}

w_rc_t btsink_t::_add_page(int i, uint32_t pid0) {
  compensated_t unit;
  btree_p prev;
  prev.take(_page[i]);
  const lpid_t near = prev.is_fixed() ? prev.pid() : _root;
  w_rc_t rc = btree_impl::_alloc_page(_root, i + 1, near, _page[i], pid0, false, _compressed,
                                      btree_m::bulk_loaded_store_type);
  if (rc.is_error()) return unit.end(rc);
  ++_num_pages;
  if (i == 0) ++_leaf_pages;
  {
    xct_log_switch_t off(xct_t::OFF);
    rc = _page[i].link_up(prev.is_fixed() ? prev.pid().page : 0, 0);
    if (!rc.is_error() && prev.is_fixed()) rc = prev.link_up(prev.prev(), _page[i].pid().page);
  }
  // The previous page is finished: one image stands for all its entries.
  if (!rc.is_error() && prev.is_fixed()) {
    xct_log_switch_t on(xct_t::ON);
    rc = log_page_image(prev);
  }
  prev.unfix();
  _slot[i] = 0;
  return unit.end(rc);
}

bool btsink_t::repeats_last_key(const cvec_t& key) const {
  return _entries > 0 && key.cmp(_last.data(), _last_klen) == 0;
}

w_rc_t btsink_t::_check_order(const cvec_t& key, const cvec_t& el) {
  if (_entries > 0) {
    int d = key.cmp(_last.data(), _last_klen);
    if (d == 0) d = el.cmp(_last.data() + _last_klen, _last.size() - _last_klen);
    if (d < 0) return RC(eNOTSORTED);
    if (d == 0) return RC(eDUPLICATE);
  }
  _last.resize(key.size() + el.size());
  key.copy_to(_last.data(), key.size());
  el.copy_to(_last.data() + key.size(), el.size());
  _last_klen = key.size();
  return RCOK;
}

w_rc_t btsink_t::put(const cvec_t& key, const cvec_t& el) {
  if (key.size() + el.size() > static_cast<size_t>(btree_m::max_entry_size())) {
    return RC(eRECWONTFIT);
  }
  W_DO(_check_order(key, el));
  ++_entries;
  w_rc_t rc;
  {
    xct_log_switch_t off(xct_t::OFF);
    rc = _page[0].insert(key, el, _slot[0]);
  }
  if (!rc.is_error()) {
    ++_slot[0];
    return RCOK;
  }
  if (rc.err_num() != eRECWONTFIT) return rc;

  // The leaf is full: the entry starts the next leaf and goes up as the
  // new leaf's separator, level by level while the pages above are full.
  W_DO(_add_page(0, 0));
  {
    xct_log_switch_t off(xct_t::OFF);
    W_DO(_page[0].insert(key, el, 0));
  }
  _slot[0] = 1;
  for (int i = 1; i <= _top; ++i) {
    const uint32_t child = _page[i - 1].pid().page;
    {
      xct_log_switch_t off(xct_t::OFF);
      rc = _page[i].insert(key, el, _slot[i], child);
    }
    if (!rc.is_error()) {
      ++_slot[i];
      return RCOK;
    }
    if (rc.err_num() != eRECWONTFIT) return rc;
    W_DO(_add_page(i, child));
  }

  // Every level is full: a new level on top.
  if (_top + 1 >= max_levels) return RC(eINSUFFICIENTMEM);
  ++_top;
  W_DO(_add_page(_top, _left_most[_top - 1]));
  _left_most[_top] = _page[_top].pid().page;
  {
    xct_log_switch_t off(xct_t::OFF);
    W_DO(_page[_top].insert(key, el, 0, _page[_top - 1].pid().page));
  }
  _slot[_top] = 1;
  return RCOK;
}

w_rc_t btsink_t::map_to_root() {
  w_assert(vol_env::has_xct());
  compensated_t unit;
  w_rc_t rc;
  {
    // The last page of every level was never logged.
    xct_log_switch_t on(xct_t::ON);
    for (int i = 0; i <= _top && !rc.is_error(); ++i) rc = log_page_image(_page[i]);
  }
  btree_p root;
  if (!rc.is_error()) rc = root.fix(_root, LATCH_EX);
  if (rc.is_error()) return unit.end(rc);
  btree_p& top = _page[_top];
  _height = static_cast<uint16_t>(top.level());
  // The sink allocates every page it fills, so the top page is never the
  // root; the root was purged to an empty leaf.
  w_assert(top.pid() != _root && top.prev() == 0 && top.next() == 0 && root.nrecs() == 0);
  rc = root.set_hdr(_root.page, top.level(), top.pid0(), _compressed ? btree_p::t_compressed : 0);
  if (!rc.is_error()) rc = top.shift(0, root);
  const lpid_t old_top = top.pid();
  top.take(root);
  // Freed inside the unit: a failure rolls the root back to the empty leaf
  // with the old top page still holding the entries.
  if (!rc.is_error()) rc = io_m::free_page(old_top);
  return unit.end(rc);
}

w_rc_t btsink_t::discard() {
  w_assert(_entries == 0 && _top == 0);
  const lpid_t leaf = _page[0].pid();
  _page[0].unfix();
  compensated_t unit;
  return unit.end(io_m::free_page(leaf));
}

// ------------------------------------------------------------ file input

w_rc_t bulk_file_reader_t::next(bool& eof) {
  eof = false;
  if (_done) {
    eof = true;
    return RCOK;
  }
  if (!_started) {
    _started = true;
    w_rc_t rc = file_m::first_page(_fid, _pid);
    if (rc.is_error()) {
      if (rc.err_num() != eEOF) return rc.add_trace_info(__FILE__, __LINE__);
      _done = eof = true;
      return RCOK;
    }
    W_DO(_page.fix(_pid, LATCH_SH));
  }
  for (;;) {
    _slot = _page.next_slot(_slot);
    if (_slot != 0) return _page.get_rec(_slot, _rec);
    bool end = false;
    W_DO(file_m::next_page(_pid, end));
    if (end) {
      _page.unfix();
      _done = eof = true;
      return RCOK;
    }
    W_DO(_page.fix(_pid, LATCH_SH));
  }
}

// ------------------------------------------------------------ runs

void bl_dup_run_t::begin(const cvec_t& k, const cvec_t& el) {
  clear();
  key.resize(k.size());
  k.copy_to(key.data(), key.size());
  add(el);
}

void bl_dup_run_t::add(const cvec_t& el) {
  const size_t at = bytes.size();
  bytes.resize(at + el.size());
  el.copy_to(bytes.data() + at, el.size());
  start.push_back(static_cast<uint32_t>(bytes.size()));
}

void bl_dup_run_t::clear() {
  bytes.clear();
  start.resize(1);
}

w_rc_t btree_impl::_handle_dup_keys(btsink_t& sink, const bl_dup_run_t& run, uint32_t& count) {
  count = 0;
  const auto elem = [&run](uint32_t i) {
    return std::make_pair(run.bytes.data() + run.start[i], run.start[i + 1] - run.start[i]);
  };
  const auto less = [&elem](uint32_t a, uint32_t b) {
    const auto x = elem(a), y = elem(b);
    return elm_cmp(x.first, x.second, y.first, y.second) < 0;
  };
  std::vector<uint32_t> order(run.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), less);
  const cvec_t key(run.key.data(), run.key.size());
  // Repeated elements sort next to each other; the sink refuses them.
  for (uint32_t i : order) {
    const auto e = elem(i);
    W_DO(sink.put(key, cvec_t(e.first, e.second)));
    ++count;
  }
  return RCOK;
}

// ------------------------------------------------------------ the load

namespace {

struct bl_counts_t {
  uint64_t entries = 0;
  uint64_t uniques = 0;
};

// Puts a run of equal keys: sorted by element when asked, else in file
// order (then the sink refuses elements out of order).
w_rc_t put_run(btsink_t& sink, const bl_dup_run_t& run, bool sort_duplicates, bl_counts_t& n) {
  if (run.empty()) return RCOK;
  const cvec_t key(run.key.data(), run.key.size());
  if (run.size() > 1 && sort_duplicates) {
    uint32_t put = 0;
    W_DO(btree_impl::_handle_dup_keys(sink, run, put));
    n.entries += put;
    ++n.uniques;
    return RCOK;
  }
  for (size_t i = 0; i < run.size(); ++i) {
    W_DO(sink.put(key, cvec_t(run.bytes.data() + run.start[i], run.start[i + 1] - run.start[i])));
    ++n.entries;
    ++n.uniques;
  }
  return RCOK;
}

// Builds the purged tree from the file's records; bulk_load cleans up
// after a failure.
w_rc_t load_file(const lpid_t& root, const stid_t& src, int nkc, const key_type_s* kc, bool unique,
                 bool sort_duplicates, bool lexify_keys, btree_stats_t& stats) {
  w_rc_t rc;
  btsink_t sink(root, rc);
  W_DO(rc);
  bl_counts_t n;
  bl_dup_run_t run;
  bulk_file_reader_t in(src);
  for (;;) {
    bool eof = false;
    W_DO(in.next(eof));
    if (eof) break;
    const record_t& r = in.rec();
    // A large record's body on the page is its descriptor, not an element.
    if (!r.is_small()) return RC(eBADARGUMENT);
    const cvec_t hdr(r.hdr(), r.hdr_size());
    const cvec_t* key = &hdr;
    if (lexify_keys) W_DO(btree_m::_scramble_key(key, hdr, nkc, kc));
    const cvec_t el(r.body(), r.body_size());
    if (!run.empty() && run.same_key(*key)) {
      if (unique) return RC(eDUPLICATE);
      run.add(el);
      continue;
    }
    W_DO(put_run(sink, run, sort_duplicates, n));
    run.begin(*key, el);
  }
  W_DO(put_run(sink, run, sort_duplicates, n));

  if (n.entries > 0) {
    W_DO(sink.map_to_root());
  } else {
    W_DO(sink.discard());
  }
  stats.level_cnt = sink.height();
  stats.leaf_pg_cnt = sink.leaf_pages();
  stats.int_pg_cnt = sink.num_pages() - sink.leaf_pages();
  stats.leaf_pg.entry_cnt = n.entries;
  stats.leaf_pg.unique_cnt = n.uniques;
  return RCOK;
}

}  // namespace

w_rc_t btree_m::bulk_load(const lpid_t& root, const stid_t& src, int nkc, const key_type_s* kc,
                          bool unique, concurrency_t, btree_stats_t& stats, bool sort_duplicates,
                          bool lexify_keys) {
  w_assert(kc && nkc > 0);
  stats.clear();
  W_DO(purge(root, true, true));
  const w_rc_t rc = load_file(root, src, nkc, kc, unique, sort_duplicates, lexify_keys, stats);
  if (rc.is_error()) {
    // A refused load leaves the empty tree it started from, not the pages
    // built so far (the root itself was never touched). The load's own
    // error is the one to report; a failed purge rolls itself back.
    const w_rc_t cleanup = purge(root, false, false);
    (void)cleanup.is_error();
    return rc;
  }
  return RCOK;
}
