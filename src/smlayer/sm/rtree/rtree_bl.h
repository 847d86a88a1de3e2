// R-tree bulk loading: the load descriptor and the level stack that builds
// a tree bottom-up from entries in the order they arrive. Each level keeps
// three work pages in memory (outside the buffer pool, never logged); a full
// level merges or writes out its oldest page, and each real page is written
// once with one page-image log record (rtree_bl.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "base/sm_s.h"
#include "btree/btree_bl.h"
#include "nbox.h"
#include "rtree/rtree_p.h"
#include "vec_t.h"
#include "w_rc.h"

// How a load cuts its pages. universe, when given, is a two-dimensional
// box holding all data; it enables redistribution between overlapping work
// pages and their Hilbert order. The caller keeps it alive for the load.
struct rtld_desc_t {
  bool use_heuristic = true;  // cut pages by the area-growth heuristic
  int16_t lower_pct = 65;
  int16_t upper_pct = 120;
  const nbox_t* universe = nullptr;

  rtld_desc_t() = default;
  // The heuristic is on exactly when lower is at most 99 and upper above 100.
  rtld_desc_t(const nbox_t* univ, int16_t lower, int16_t upper)
      : use_heuristic(lower <= 99 && upper > 100),
        lower_pct(lower),
        upper_pct(upper),
        universe(univ) {}
};

// Fill percentage of an index page with u bytes usable: 8124 is the usable
// space of an empty page.
inline int index_fill_percent(int u) { return (8124 - u) * 100 / 8116; }

// A work page: an 8 KB image of its own with an R-tree page handle over it
// (store flags st_tmp, so its changes write no log records) and the bounding
// box of its entries (two-dimensional, nullified while it has none).
class rtwork_p {
 public:
  rtwork_p();
  rtwork_p(const rtwork_p&) = delete;
  rtwork_p& operator=(const rtwork_p&) = delete;

  // Formats the image as an empty R-tree page of the level, dimension 2,
  // and clears the bound. A failure is fatal: the image is private memory.
  void init(int16_t level);
  rtree_p& page() { return _page; }
  nbox_t& bound() { return _bound; }
  // Recomputes the bound from the entries.
  void calc_bound() { _page.calc_bound(_bound); }
  // Exchanges images, handles and bounds.
  void swap(rtwork_p& other);

 private:
  std::unique_ptr<page_s> _image;
  rtree_p _page;
  nbox_t _bound{2};
};

// Whether work should be closed before box is added: once it is at least a
// quarter full, when box would grow its bounding area beyond what its fill
// allows.
bool heuristic_cut(rtwork_p* work, const nbox_t& box);

// The work pages of one level, oldest first; cur is the one being filled
// (-1 before the level is used). Pages after cur are empty.
class rtld_cache_t {
 public:
  rtwork_p work[3];
  int16_t cur = -1;
  // Bounding box of the page most recently written from this level.
  std::unique_ptr<nbox_t> last_bound;

  // Prepares the three work pages for tree level level.
  void init_buf(int16_t level);
  // Frees one work page: merges the two oldest when they fit on one page
  // (written false), else moves a page's worth of entries into out
  // (written true).
  w_rc_t force(rtwork_p& out, bool& written, const nbox_t* universe);

 private:
  // done false: the pages are left unchanged.
  w_rc_t _redistribute(rtwork_p& out, const nbox_t& universe, bool& done);
};

// The state of one load: the root (fixed LATCH_EX by the caller's load for
// its whole length) and up to max_levels level caches.
class rtld_stk_t {
 public:
  static constexpr int max_levels = 10;

  rtld_stk_t(rtree_p& root, const rtld_desc_t& desc);
  rtld_stk_t(const rtld_stk_t&) = delete;
  rtld_stk_t& operator=(const rtld_stk_t&) = delete;

  // Appends an entry to level index level (0 = leaves, child 0; above:
  // a written page's bound, an empty element and its page number). level
  // is at most top + 1. A load that would need more than max_levels levels
  // is refused with eINSUFFICIENTMEM.
  w_rc_t add_to_stk(const nbox_t& box, const cvec_t& element, uint32_t child, int16_t level);
  // Flushes every level and fills the root.
  w_rc_t wrap_up();
  // Frees the pages allocated ahead and not used; a finished load calls it.
  w_rc_t release_pages() { return _pages.release(); }
  // Copies a work page's entries into a real page with logging off, then
  // logs the real page once as a page image.
  w_rc_t tmp2real(rtwork_p* work, rtree_p* page);

  rtree_p& root_page;
  rtld_cache_t levels[max_levels];
  int32_t top = -1;
  rtld_desc_t desc;
  uint16_t height = 0;
  uint32_t leaf_pages = 0;
  uint32_t pages = 0;  // the root included
  uint32_t fill_sum = 0;

 private:
  bulk_pages_t _pages;
  // Writes work out as a new real page of tree level level + 1; pg is its
  // page number. Counts it.
  w_rc_t _write_out(int level, rtwork_p& work, uint32_t& pg);
  void _count(int level, rtree_p& page);
  // Logs the page's image after its entries went in unlogged.
  w_rc_t _log_image(rtree_p& page);
};
