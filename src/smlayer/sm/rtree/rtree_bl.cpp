// R-tree bulk load: entries are appended to the leaf level's current work
// page; a page is cut when full or when the next box would enlarge it too
// much; a level with three work pages in use merges or writes out its
// oldest page and enters that page's bound one level up. At the end every
// level is flushed and the root takes the top level, in place.

#include "rtree/rtree_bl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "btree/btree_bl.h"
#include "btree/btree_util.h"
#include "rtree/rtree.h"
#include "sort/sort.h"
#include "w_base.h"
#include "w_error.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {

// The allowed growth of a page's bounding area, in percent, for fill step
// f (entry f - 1): the emptier the page, the more it may grow.
constexpr int expn_table[20] = {1636, 1124, 868, 612, 484, 356, 292, 228, 196, 164,
                                148,  132,  124, 116, 108, 104, 102, 101, 101, 100};

// The area two work pages' bounds share; -1 when they are apart.
double overlap_area(const nbox_t& a, const nbox_t& b) { return (a ^ b).area(); }

int64_t centre(const nbox_t& b, int axis) {
  return b.bound(axis) + (static_cast<int64_t>(b.bound(b.dimension() + axis)) - b.bound(axis)) / 2;
}

// The page space an entry record takes, its slot included.
int entry_cost(const rtree_p& page, int i) {
  return ((page.tuple_size(i + 1) + 3) & ~3) + page_s::slot_sz;
}

bool bit(const std::vector<uint8_t>& bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// Moves entry i of from onto to, keeping the entry order of both pages.
w_rc_t move_entry(rtree_p& from, int i, rtree_p& to) {
  W_DO(to.insert(from.rec(i)));
  W_DO(from.remove(i));
  return RCOK;
}

}  // namespace

// ------------------------------------------------------------ work pages

rtwork_p::rtwork_p() : _image(new page_s), _page(_image.get(), smlevel_0::st_tmp) {
  std::memset(_image->bytes(), 0, page_s::page_sz);
}

void rtwork_p::init(int16_t level) {
  std::memset(_image->bytes(), 0, page_s::page_sz);
  _page = rtree_p(_image.get(), smlevel_0::st_tmp);
  {
    xct_log_switch_t off(xct_t::OFF);
    W_COERCE(_page.format(lpid_t::null, page_p::t_rtree_p, page_p::t_virgin));
    rtctrl_t h;
    h.level = level;
    h.dim = 2;
    W_COERCE(_page.set_hdr(h));
  }
  _bound = nbox_t(2);
}

void rtwork_p::swap(rtwork_p& other) {
  std::swap(_image, other._image);
  std::swap(_bound, other._bound);
  _page = rtree_p(_image.get(), smlevel_0::st_tmp);
  other._page = rtree_p(other._image.get(), smlevel_0::st_tmp);
}

bool heuristic_cut(rtwork_p* work, const nbox_t& box) {
  const int f = (8124 - work->page().usable_space()) * 20 / 8116;
  if (f <= 4) return false;
  const double a = work->bound().area();
  const double b = box.is_Null() ? a : (work->bound() + box).area();
  return b > a * expn_table[std::min(f, 20) - 1] / 100.0;
}

// ------------------------------------------------------------ level caches

void rtld_cache_t::init_buf(int16_t level) {
  for (rtwork_p& w : work) w.init(level);
}

w_rc_t rtld_cache_t::force(rtwork_p& out, bool& written, const nbox_t* universe) {
  written = false;
  const int c = cur;
  if (c <= 0) return RCOK;
  rtree_p& p0 = work[0].page();
  rtree_p& p1 = work[1].page();
  const int used = (8124 - p0.usable_space()) + (8124 - p1.usable_space());

  if (used <= 8115) {
    // The two oldest pages fit on one: merge, nothing leaves the level.
    for (int i = p1.nrecs() - 1; i >= 0; --i) W_DO(move_entry(p1, i, p0));
    work[0].calc_bound();
    work[1].calc_bound();
    if (c == 2) work[1].swap(work[2]);
    --cur;
    return RCOK;
  }

  out.init(static_cast<int16_t>(p0.level()));
  const double r = overlap_area(work[0].bound(), work[1].bound()) / work[0].bound().area();
  bool done = false;
  if (universe != nullptr && !(r < 0.01)) W_DO(_redistribute(out, *universe, done));
  if (!done) {
    // The oldest page leaves as it is; the rest move down and the fresh
    // page becomes the last.
    out.swap(work[0]);
    work[0].swap(work[1]);
    if (c == 2) work[1].swap(work[2]);
  }
  --cur;
  written = true;
  last_bound = std::make_unique<nbox_t>(out.bound());
  return RCOK;
}

// Pages 0 and 1 overlap: the split sweep picks the group of their entries
// that leaves the level (into out); page 1's remaining entries join page 0.
w_rc_t rtld_cache_t::_redistribute(rtwork_p& out, const nbox_t& universe, bool& done) {
  const int c = cur;
  rtree_p& p0 = work[0].page();
  rtree_p& p1 = work[1].page();
  const int n0 = p0.nrecs();
  const int n = n0 + p1.nrecs();
  std::unique_ptr<wrk_branch_t[]> branches(new (std::nothrow) wrk_branch_t[n]);
  if (!branches) return RC(fcOUTOFMEMORY);
  for (int i = 0; i < n; ++i) {
    (i < n0 ? p0 : p1).box_of(i < n0 ? i : i - n0, branches[i].box);
    branches[i].idx = static_cast<int16_t>(i);
  }
  // Entries of page 0's average size that fill a page.
  const int used0 = 8124 - p0.usable_space();
  const int k = used0 > 0 ? n0 * 8116 / used0 : n;
  // The smallest group leaving the level. Pages of very different entry
  // sizes put (n + n/2 - k) / 2 below 1 or above n / 2, where the sweep
  // would reach outside its work array: keep it within the distributions
  // that exist.
  const int m = std::clamp((n + n / 2 - k) / 2, 1, std::max(1, n / 2));

  const nbox_t& b0 = work[0].bound();
  const nbox_t& b1 = work[1].bound();
  const int64_t c0x = centre(b0, 0), c0y = centre(b0, 1);
  const int64_t c1x = centre(b1, 0), c1y = centre(b1, 1);
  bool fx = false, fy = false;
  if (c == 2) {
    const nbox_t& b2 = work[2].bound();
    fx = static_cast<double>(c1x - c0x) * static_cast<double>(c1x - centre(b2, 0)) > 0;
    fy = static_cast<double>(c1y - c0y) * static_cast<double>(c1y - centre(b2, 1)) > 0;
  }
  const bool xwide = std::llabs(c1x - c0x) >= std::llabs(c1y - c0y);
  int axis;
  if (fx && fy) {
    axis = xwide ? 1 : 0;
  } else if (fx) {
    axis = 1;
  } else if (fy) {
    axis = 0;
  } else {
    axis = xwide ? 0 : 1;
  }

  std::vector<uint8_t> bits(static_cast<size_t>(n / 8 + 1), 0);
  int64_t margin_sum = 0;
  sweep_n_split(axis, branches.get(), bits.data(), margin_sum, n, m, last_bound.get());

  // Each group must fit a page of its own; when the sweep's choice leaves
  // one too large (entries of very different sizes), the pages stay as
  // they are.
  const int room = out.page().usable_space();
  int marked = 0, rest = 0;
  for (int i = 0; i < n; ++i) {
    (bit(bits, i) ? marked : rest) += i < n0 ? entry_cost(p0, i) : entry_cost(p1, i - n0);
  }
  if (marked > room || rest > room) {
    done = false;
    return RCOK;
  }
  done = true;
  for (int i = n - 1; i >= 0; --i) {
    if (!bit(bits, i)) continue;
    if (i >= n0) {
      W_DO(move_entry(p1, i - n0, out.page()));
    } else {
      W_DO(move_entry(p0, i, out.page()));
    }
  }
  for (int i = p1.nrecs() - 1; i >= 0; --i) W_DO(move_entry(p1, i, p0));
  work[0].calc_bound();
  work[1].calc_bound();
  out.calc_bound();

  if (c == 2) {
    const nbox_t& b2 = work[2].bound();
    if (out.bound().hcmp(work[0].bound(), universe, 0) > 0 ||
        overlap_area(out.bound(), b2) > overlap_area(work[0].bound(), b2)) {
      out.swap(work[0]);
    }
    work[1].swap(work[2]);
  }
  return RCOK;
}

// ------------------------------------------------------------ level stack

rtld_stk_t::rtld_stk_t(rtree_p& root, const rtld_desc_t& d)
    : root_page(root), desc(d), _pages(root.pid().stid(), root.pid()) {}

void rtld_stk_t::_count(int level, rtree_p& page) {
  ++pages;
  if (level == 0) {
    ++leaf_pages;
    fill_sum += static_cast<uint32_t>(index_fill_percent(page.usable_space()));
  }
}

w_rc_t rtld_stk_t::tmp2real(rtwork_p* work, rtree_p* page) {
  rtree_p& from = work->page();
  {
    // The work page is in entry order: each entry goes at the end.
    xct_log_switch_t off(xct_t::OFF);
    for (int i = 0; i < from.nrecs(); ++i) {
      const rtrec_t r = from.rec(i);
      W_DO(page->rtree_base_p::insert(cvec_t(r.key(), r.klen()), cvec_t(r.elem(), r.elen()),
                                      page->nrecs(), r.child()));
    }
  }
  return _log_image(*page);
}

w_rc_t rtld_stk_t::_log_image(rtree_p& page) {
  w_rc_t rc;
  {
    xct_log_switch_t on(xct_t::ON);
    rc = log_page_image(page);
  }
  if (rc.is_error()) {
    // No record describes the entries: take them out again, so that the
    // rollback of the load finds the page (the root above all) as the log
    // has it.
    xct_log_switch_t off(xct_t::OFF);
    while (page.nrecs() > 0) W_COERCE(page.remove(page.nrecs() - 1));
  }
  return rc;
}

w_rc_t rtld_stk_t::_write_out(int level, rtwork_p& work, uint32_t& pg) {
  lpid_t pid;
  W_DO(_pages.next(pid));
  rtree_p page;
  W_DO(page.fix(pid, LATCH_EX, page_p::t_virgin));
  rtctrl_t h;
  root_page.root(h.root);
  h.level = static_cast<int16_t>(level + 1);
  h.dim = 2;
  W_DO(page.set_hdr(h));
  W_DO(tmp2real(&work, &page));
  _count(level, page);
  pg = pid.page;
  return RCOK;
}

w_rc_t rtld_stk_t::add_to_stk(const nbox_t& box, const cvec_t& element, uint32_t child,
                              int16_t level) {
  w_assert(level <= top + 1);
  if (level >= max_levels) return RC(eINSUFFICIENTMEM);
  rtld_cache_t& cache = levels[level];
  if (level == top + 1) {
    top = level;
    cache.init_buf(static_cast<int16_t>(level + 1));
    cache.cur = 0;
  }
  rtwork_p* p = &cache.work[cache.cur];
  if (!(desc.use_heuristic && heuristic_cut(p, box))) {
    const w_rc_t rc = p->page().insert(box, element, child);
    if (!rc.is_error()) {
      if (!box.is_Null()) p->bound() += box;
      return RCOK;
    }
    if (rc.err_num() != eRECWONTFIT) return rc;
  }

  // Cut: with all three work pages in use, one leaves or two merge.
  if (cache.cur == 2) {
    rtwork_p out;
    bool written = false;
    W_DO(cache.force(out, written, desc.universe));
    if (written) {
      uint32_t pg = 0;
      W_DO(_write_out(level, out, pg));
      W_DO(add_to_stk(out.bound(), cvec_t(), pg, static_cast<int16_t>(level + 1)));
    }
  }
  ++cache.cur;
  w_assert(cache.cur <= 2);
  p = &cache.work[cache.cur];
  W_DO(p->page().insert(box, element, child));
  if (!box.is_Null()) p->bound() += box;
  return RCOK;
}

w_rc_t rtld_stk_t::wrap_up() {
  // Levels below the top: every page goes out and up. top can grow while
  // this runs.
  for (int i = 0; i < top; ++i) {
    rtld_cache_t& cache = levels[i];
    while (cache.cur > 0) {
      rtwork_p out;
      bool written = false;
      W_DO(cache.force(out, written, desc.universe));
      if (!written) continue;
      uint32_t pg = 0;
      W_DO(_write_out(i, out, pg));
      W_DO(add_to_stk(out.bound(), cvec_t(), pg, static_cast<int16_t>(i + 1)));
    }
    uint32_t pg = 0;
    W_DO(_write_out(i, cache.work[0], pg));
    W_DO(add_to_stk(cache.work[0].bound(), cvec_t(), pg, static_cast<int16_t>(i + 1)));
  }

  rtld_cache_t& cache = levels[top];
  rtwork_p out;
  bool written = false;
  while (cache.cur > 0 && !written) W_DO(cache.force(out, written, desc.universe));
  if (!written) {
    // The top level fits the root.
    W_DO(root_page.set_level(static_cast<int16_t>(top + 1)));
    W_DO(tmp2real(&cache.work[0], &root_page));
    _count(top, root_page);
    height = static_cast<uint16_t>(top + 1);
    return RCOK;
  }

  // The root goes one level higher and takes an entry for each of the
  // (at most three) pages the top level still holds, once all of them are
  // written.
  std::vector<std::pair<nbox_t, uint32_t>> children;
  const auto write = [&](rtwork_p& w) -> w_rc_t {
    uint32_t pg = 0;
    W_DO(_write_out(top, w, pg));
    children.emplace_back(w.bound(), pg);
    return RCOK;
  };
  W_DO(write(out));
  while (cache.cur > 0) {
    W_DO(cache.force(out, written, desc.universe));
    if (written) W_DO(write(out));
  }
  W_DO(write(cache.work[0]));
  ++pages;
  W_DO(root_page.set_level(static_cast<int16_t>(top + 2)));
  {
    xct_log_switch_t off(xct_t::OFF);
    for (const auto& c : children) W_COERCE(root_page.insert(c.first, cvec_t(), c.second));
  }
  W_DO(_log_image(root_page));
  height = static_cast<uint16_t>(top + 2);
  return RCOK;
}

// ------------------------------------------------------------ file input

namespace {

// Ends a load: the levels are flushed into the root when anything was
// added. Fills the statistics.
w_rc_t finish_load(rtld_stk_t& stk, rtree_stats_t& stats) {
  if (stats.entry_cnt > 0) W_DO(stk.wrap_up());
  W_DO(stk.release_pages());
  stats.level_cnt = stk.height;
  stats.leaf_pg_cnt = stk.leaf_pages;
  stats.int_pg_cnt = stk.pages - stk.leaf_pages;
  stats.fill_percent = stk.leaf_pages ? static_cast<uint16_t>(stk.fill_sum / stk.leaf_pages) : 0;
  return RCOK;
}

// Builds the tree from the file with the root fixed; the caller rolls back
// on error.
w_rc_t load_records(rtree_p& root_page, const stid_t& src, const rtld_desc_t& desc,
                    rtree_stats_t& stats) {
  const int klen = 8 * root_page.dim();
  rtld_stk_t stk(root_page, desc);
  std::vector<char> prev;  // the previous record's header then body
  int prev_hlen = -1;
  bulk_file_reader_t in(src);
  for (;;) {
    bool eof = false;
    W_DO(in.next(eof));
    if (eof) break;
    const record_t& r = in.rec();
    if (!r.is_small()) return RC(eBADARGUMENT);
    const int hlen = r.hdr_size();
    if (hlen != klen && hlen != 0) return RC(eBADKEY);
    const char* hdr = reinterpret_cast<const char*>(r.hdr());
    const char* body = reinterpret_cast<const char*>(r.body());
    const size_t blen = r.body_size();
    ++stats.entry_cnt;
    if (prev_hlen < 0) {
      ++stats.unique_cnt;
    } else if (hlen == 0 && prev_hlen == 0) {
      // Two null boxes: the same element twice is the same entry.
      if (prev.size() == blen && std::memcmp(prev.data(), body, blen) == 0) return RC(eDUPLICATE);
    } else if (hlen != prev_hlen || std::memcmp(prev.data(), hdr, hlen) != 0) {
      ++stats.unique_cnt;
    }
    prev.assign(hdr, hdr + hlen);
    prev.insert(prev.end(), body, body + blen);
    prev_hlen = hlen;
    const nbox_t box(hdr, hlen);
    W_DO(stk.add_to_stk(box, cvec_t(body, blen), 0, 0));
  }
  W_DO(finish_load(stk, stats));
  return RCOK;
}

// Builds the tree from the stream's pairs with the root fixed. Only the
// page insertion refuses a repeated entry.
w_rc_t load_stream(rtree_p& root_page, sort_stream_i& stream, const rtld_desc_t& desc,
                   rtree_stats_t& stats) {
  const size_t klen = 8 * root_page.dim();
  rtld_stk_t stk(root_page, desc);
  std::vector<char> prev;  // the previous pair's key
  char box_buf[8 * nbox_t::max_dim];
  for (;;) {
    vec_t key, el;
    bool eof = false;
    W_DO(stream.get_next(key, el, eof));
    if (eof) break;
    const size_t hlen = key.size();
    if (hlen != klen && hlen != 0) return RC(eBADKEY);
    key.copy_to(box_buf, hlen);
    const bool same =
        stats.entry_cnt > 0 && hlen == prev.size() && std::memcmp(prev.data(), box_buf, hlen) == 0;
    if (!same) ++stats.unique_cnt;
    ++stats.entry_cnt;
    prev.assign(box_buf, box_buf + hlen);
    const nbox_t box(box_buf, static_cast<int>(hlen));
    W_DO(stk.add_to_stk(box, el, 0, 0));
  }
  W_DO(finish_load(stk, stats));
  return RCOK;
}

// A tree marked damaged is destroyed and made again, never loaded.
w_rc_t refuse_damaged(const lpid_t& root) {
  rtree_p page;
  W_DO(page.fix(root, LATCH_SH));
  return page.is_damaged() ? RC(eBADINDEX) : RCOK;
}

}  // namespace

w_rc_t rtree_m::bulk_load(const lpid_t& root, const stid_t& src, const rtld_desc_t& desc,
                          rtree_stats_t& stats) {
  stats.clear();
  W_DO(refuse_damaged(root));
  if (!rtree_m::is_empty(root)) return RC(eNDXNOTEMPTY);
  if (desc.universe && desc.universe->dimension() != 2) return RC(eBADARGUMENT);
  // Every change of a failed load is rolled back, with every page
  // released first: the rollback fixes them again.
  btree_util::compensated_t unit;
  w_rc_t rc;
  {
    rtree_p root_page;
    rc = root_page.fix(root, LATCH_EX);
    // The work pages are two-dimensional.
    if (!rc.is_error() && root_page.dim() != 2) rc = RC(eBADARGUMENT);
    if (!rc.is_error()) rc = load_records(root_page, src, desc, stats);
  }
  return unit.end(rc);
}

w_rc_t rtree_m::bulk_load(const lpid_t& root, sort_stream_i& stream, const rtld_desc_t& desc,
                          rtree_stats_t& stats) {
  stats.clear();
  W_DO(refuse_damaged(root));
  if (!rtree_m::is_empty(root)) return RC(eNDXNOTEMPTY);
  if (desc.universe && desc.universe->dimension() != 2) return RC(eBADARGUMENT);
  rtree_p root_page;
  W_DO(root_page.fix(root, LATCH_EX));
  if (root_page.dim() != 2) return RC(eBADARGUMENT);
  W_DO(load_stream(root_page, stream, desc, stats));
  return RCOK;
}
