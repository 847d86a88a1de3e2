// B+-tree bulk load from a record file sorted by key: the tree is purged,
// then built bottom-up through a btsink_t, each page filled with logging
// off and logged once as a whole page image, and the top page finally moved
// into the root, which never moves.

#include "btree/btree_bl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "btree/btree_util.h"
#include "btree/lexify.h"
#include "sort/sort.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"
#include "xct/logstub.h"
#include "xct/xct.h"

using btree_util::compensated_t;

int elm_cmp(const void* a, size_t alen, const void* b, size_t blen) {
  const int d = std::memcmp(a, b, std::min(alen, blen));
  if (d != 0) return d;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// ------------------------------------------------------------ pages

w_rc_t bulk_pages_t::next(lpid_t& pid) {
  if (_next == _count) {
    _count = _next = 0;
    W_DO(io_m::alloc_pages(_stid, _near, run, _pids, true, NL, true));
    _count = run;
    _near = _pids[run - 1];
  }
  pid = _pids[_next++];
  return RCOK;
}

w_rc_t bulk_pages_t::release() {
  // The load gives back pages it took itself: the log never refuses that
  // (a refusal after the root's image could not be taken back).
  xct_t* x = xct_t::me();
  if (x) x->taking_back(true);
  w_rc_t rc;
  for (; _next < _count && !rc.is_error(); ++_next) rc = io_m::free_page(_pids[_next]);
  if (x) x->taking_back(false);
  return rc;
}

// ------------------------------------------------------------ btsink_t

btsink_t::btsink_t(const lpid_t& root, w_rc_t& rc) : _root(root), _pages(root.stid(), root) {
  btree_p page;
  rc = page.fix(root, LATCH_SH);
  if (rc.is_error()) return;
  _compressed = page.is_compressed();
  page.unfix();
  rc = _add_page(0, 0);
  if (!rc.is_error()) _left_most[0] = _page[0].pid().page;
}

btsink_t::~btsink_t() {
  // Pages never handed out go back even when the load failed.
  if (!vol_env::has_xct()) return;
  const w_rc_t rc = _pages.release();
  (void)rc.is_error();
}

w_rc_t btsink_t::_add_page(int i, uint32_t pid0) {
  // The page comes from a run allocated outside the unit below: a rollback
  // of the unit must not take back pages the run still hands out.
  lpid_t pid;
  {
    xct_log_switch_t on(xct_t::ON);
    W_DO(_pages.next(pid));
  }
  compensated_t unit;
  btree_p prev;
  prev.take(_page[i]);
  w_rc_t rc;
  {
    xct_log_switch_t on(xct_t::ON);
    rc = _page[i].fix(pid, LATCH_EX, page_p::t_virgin, btree_m::bulk_loaded_store_type);
    if (!rc.is_error()) {
      rc = _page[i].set_hdr(_root.page, i + 1, pid0, _compressed ? btree_p::t_compressed : 0);
    }
  }
  if (rc.is_error()) return unit.end(rc);
  ++_num_pages;
  if (i == 0) ++_leaf_pages;
  rc = _page[i].link_up(prev.is_fixed() ? prev.pid().page : 0, 0);
  if (!rc.is_error() && prev.is_fixed()) rc = prev.link_up(prev.prev(), _page[i].pid().page);
  // The previous page is finished: one image stands for all its entries.
  if (!rc.is_error() && prev.is_fixed()) {
    xct_log_switch_t on(xct_t::ON);
    rc = log_page_image(prev);
  }
  prev.unfix();
  _slot[i] = 0;
  return unit.end(rc);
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
  w_rc_t rc = _page[0].insert(key, el, _slot[0]);
  if (!rc.is_error()) {
    ++_slot[0];
    return RCOK;
  }
  if (rc.err_num() != eRECWONTFIT) return rc;

  // The leaf is full: the entry starts the next leaf and goes up as the
  // new leaf's separator, level by level while the pages above are full.
  W_DO(_add_page(0, 0));
  W_DO(_page[0].insert(key, el, 0));
  _slot[0] = 1;
  for (int i = 1; i <= _top; ++i) {
    const uint32_t child = _page[i - 1].pid().page;
    rc = _page[i].insert(key, el, _slot[i], child);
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
  W_DO(_page[_top].insert(key, el, 0, _page[_top - 1].pid().page));
  _slot[_top] = 1;
  return RCOK;
}

w_rc_t btsink_t::map_to_root() {
  w_assert(vol_env::has_xct());
  xct_log_switch_t on(xct_t::ON);
  compensated_t unit;
  w_rc_t rc;
  // The last page of every level was never logged.
  for (int i = 0; i <= _top && !rc.is_error(); ++i) rc = log_page_image(_page[i]);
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
  xct_log_switch_t on(xct_t::ON);
  compensated_t unit;
  return unit.end(io_m::free_page(leaf));
}

// ------------------------------------------------------------ file input

w_rc_t bulk_file_reader_t::next(bool& eof) {
  eof = false;
  _prev = _rec;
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
    W_DO(_page[_scan].fix(_pid, LATCH_SH));
  }
  // The page of the record just read (now the previous one) stays fixed.
  const int keep = _scan;
  for (;;) {
    _slot = _page[_scan].next_slot(_slot);
    if (_slot != 0) return _page[_scan].get_rec(_slot, _rec);
    bool end = false;
    W_DO(file_m::next_page(_pid, end));
    if (end) {
      _done = eof = true;
      return RCOK;
    }
    _scan = 1 - keep;
    W_DO(_page[_scan].fix(_pid, LATCH_SH));
    _slot = 0;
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

// The stored form of a record's key, in a buffer of its own so that the
// keys of two records can be held at once.
struct stored_key_t {
  cvec_t hdr;
  cvec_t vec;
  const cvec_t* key = nullptr;
  static constexpr int buf_size = 8192;
  char buf[buf_size];

  w_rc_t set(const record_t& r, bool lexify, int nkc, const key_type_s* kc) {
    hdr.set(r.hdr(), r.hdr_size());
    key = &hdr;
    if (lexify) W_DO(scramble_key(key, hdr, nkc, kc, buf, buf_size, vec));
    return RCOK;
  }
  bool operator==(const stored_key_t& o) const {
    return key->size() == o.key->size() && key->cmp(*o.key) == 0;
  }
};

cvec_t& element_of(const record_t& r, cvec_t& v) { return v.set(r.body(), r.body_size()); }

// Ends a load: the built levels become the tree, or the one leaf the sink
// started goes back when nothing was put. Fills the statistics.
w_rc_t finish_load(btsink_t& sink, const bl_counts_t& n, btree_stats_t& stats) {
  if (n.entries > 0) {
    W_DO(sink.map_to_root());
  } else {
    W_DO(sink.discard());
  }
  W_DO(sink.release_pages());
  stats.level_cnt = sink.height();
  stats.leaf_pg_cnt = sink.leaf_pages();
  stats.int_pg_cnt = sink.num_pages() - sink.leaf_pages();
  stats.leaf_pg.entry_cnt = n.entries;
  stats.leaf_pg.unique_cnt = n.uniques;
  return RCOK;
}

// Builds the purged tree from the file's records; bulk_load cleans up
// after a failure. Each record is put once the next one shows that it does
// not start a run of equal keys: it is then still on a fixed page, and only
// the entries of runs are copied.
w_rc_t load_file(const lpid_t& root, const stid_t& src, int nkc, const key_type_s* kc, bool unique,
                 bool sort_duplicates, bool lexify_keys, btree_stats_t& stats) {
  w_rc_t rc;
  btsink_t sink(root, rc);
  W_DO(rc);
  bl_counts_t n;
  bl_dup_run_t run;
  std::unique_ptr<stored_key_t[]> keys(new stored_key_t[2]);
  int cur = 0;           // keys[cur] is the current record's, keys[1 - cur] the one before
  bool pending = false;  // the record before is still to be put
  cvec_t el;
  const auto put_pending = [&](const stored_key_t& k, const record_t& p) -> w_rc_t {
    W_DO(sink.put(*k.key, element_of(p, el)));
    ++n.entries;
    ++n.uniques;
    return RCOK;
  };
  bulk_file_reader_t in(src);
  for (;;) {
    bool eof = false;
    W_DO(in.next(eof));
    if (eof) break;
    cur = 1 - cur;
    const record_t& r = in.rec();
    // A large record's body on the page is its descriptor, not an element.
    if (!r.is_small()) return RC(eBADARGUMENT);
    W_DO(keys[cur].set(r, lexify_keys, nkc, kc));
    if (!run.empty()) {
      if (run.same_key(*keys[cur].key)) {
        run.add(element_of(r, el));
        continue;
      }
      W_DO(put_run(sink, run, sort_duplicates, n));
      run.clear();
    } else if (pending) {
      if (keys[cur] == keys[1 - cur]) {
        if (unique) return RC(eDUPLICATE);
        if (sort_duplicates) {
          run.begin(*keys[1 - cur].key, element_of(in.prev(), el));
          run.add(element_of(r, el));
          pending = false;
          continue;
        }
      }
      W_DO(put_pending(keys[1 - cur], in.prev()));
    }
    pending = true;
  }
  if (!run.empty()) W_DO(put_run(sink, run, sort_duplicates, n));
  // At the end the reader's previous record is the last one.
  if (pending) W_DO(put_pending(keys[cur], in.prev()));

  W_DO(finish_load(sink, n, stats));
  return RCOK;
}

// Builds the purged tree from the stream's pairs, each key encoded. Only
// distinct keys load this way: a repeat is refused, as a duplicate in a
// unique tree and as not implemented otherwise. bulk_load cleans up after
// a failure.
w_rc_t load_stream(const lpid_t& root, sort_stream_i& stream, int nkc, const key_type_s* kc,
                   bool unique, btree_stats_t& stats) {
  w_rc_t rc;
  btsink_t sink(root, rc);
  W_DO(rc);
  bl_counts_t n;
  std::vector<char> prev;  // the previous pair's key as the stream gave it
  std::unique_ptr<char[]> buf(new char[stored_key_t::buf_size]);
  for (;;) {
    vec_t key, el;
    bool eof = false;
    W_DO(stream.get_next(key, el, eof));
    if (eof) break;
    if (n.entries > 0 && key.size() == prev.size() && key.cmp(prev.data(), prev.size()) == 0) {
      if (unique) return RC(eDUPLICATE);
      return RC(fcNOTIMPLEMENTED);
    }
    prev.resize(key.size());
    key.copy_to(prev.data(), prev.size());
    const cvec_t* stored = nullptr;
    cvec_t vec;
    W_DO(scramble_key(stored, key, nkc, kc, buf.get(), stored_key_t::buf_size, vec));
    W_DO(sink.put(*stored, el));
    ++n.entries;
    ++n.uniques;
  }
  W_DO(finish_load(sink, n, stats));
  return RCOK;
}

// A refused load leaves the empty tree it started from, not the pages
// built so far (the root itself was never touched). The load's own error
// is the one to report; a failed purge rolls itself back. The purge takes
// the load back, so the log never refuses it (the load may have failed
// for log space).
w_rc_t purge_if_failed(const lpid_t& root, const w_rc_t& rc) {
  if (!rc.is_error()) return RCOK;
  xct_t* x = xct_t::me();
  if (x) x->taking_back(true);
  const w_rc_t cleanup = btree_m::purge(root, false, false);
  if (x) x->taking_back(false);
  (void)cleanup.is_error();
  return rc;
}

}  // namespace

w_rc_t btree_m::bulk_load(const lpid_t& root, const stid_t& src, int nkc, const key_type_s* kc,
                          bool unique, concurrency_t, btree_stats_t& stats, bool sort_duplicates,
                          bool lexify_keys) {
  w_assert(kc && nkc > 0);
  stats.clear();
  W_DO(purge(root, true, true));
  const w_rc_t rc = load_file(root, src, nkc, kc, unique, sort_duplicates, lexify_keys, stats);
  return purge_if_failed(root, rc);
}

w_rc_t btree_m::bulk_load(const lpid_t& root, sort_stream_i& stream, int nkc, const key_type_s* kc,
                          bool unique, concurrency_t, btree_stats_t& stats) {
  w_assert(kc && nkc > 0);
  stats.clear();
  W_DO(purge(root, true, true));
  W_DO(purge_if_failed(root, load_stream(root, stream, nkc, kc, unique, stats)));
  stream.finish();
  return RCOK;
}
