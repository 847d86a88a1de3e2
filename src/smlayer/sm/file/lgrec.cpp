// Large-record descriptors, data and index pages: adding and freeing pages
// of page runs and of index trees, overwriting body bytes in data pages and
// turning page runs into an index.
#include "file/lgrec.h"

#include <algorithm>
#include <ostream>

#include "base/fail_point.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol_env.h"
#include "w_base.h"

// Maps byte offsets of a large record to pages through one of two descriptors: up to four page
// runs, or a tree of index pages one or two levels deep. record_t picks the handle by
// large_impl(), and the handle resolves page numbers in the store the descriptor names. The
// handles change the caller's descriptor in memory and do not write it back to the record. The
// index handle derives the tree's depth from the page count it was given; its append and truncate
// leave that count alone, so the caller must set it before the next call.
w_rc_t log_page_format(page_p& page, int idx, int cnt, const cvec_t* vec);

namespace {

constexpr uint32_t kIndexFanout = lgindex_p::max_pids;
constexpr uint32_t kBatch = 64;

// Bytes start .. start + len - 1 of data, a zero vector staying one.
void sub_vector(const cvec_t& data, uint32_t start, uint32_t len, cvec_t& out) {
  out.put(data, start, len);
}

// Fixes a new page of the large-record store formatted as kind P.
template <typename P>
w_rc_t fix_new(P& page, const lpid_t& pid) {
  // The store's own flags go into the fix, and t_virgin makes lg_page_p::_fix format the page, so
  // it comes back with an empty slot 0 ready for appends.
  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  W_DO(io_m::_get_store_flags(pid.stid(), flags));
  return page.fix(pid, LATCH_EX, page_p::t_virgin, flags);
}

}  // namespace

// ---------------------------------------------------------------- formats

w_rc_t lg_tag_chunks_s::load(const uint8_t* p, lg_tag_chunks_s& d) {
  d.store = w_be::load32(p);
  d.reserved = w_be::load16(p + 4);
  d.chunk_cnt = w_be::load16(p + 6);
  // Checked before the runs are read; on failure d already holds the store and the bad count, so
  // callers must not use it.
  if (d.chunk_cnt > max_chunks) return RC(fcINTERNAL);
  for (int i = 0; i < max_chunks; ++i) {
    d.chunks[i].first_pid = w_be::load32(p + 8 + 8 * i);
    d.chunks[i].npages = w_be::load32(p + 12 + 8 * i);
  }
  return RCOK;
}

void lg_tag_chunks_s::store_to(uint8_t* p) const {
  w_be::store32(p, store);
  w_be::store16(p + 4, reserved);
  w_be::store16(p + 6, chunk_cnt);
  for (int i = 0; i < max_chunks; ++i) {
    w_be::store32(p + 8 + 8 * i, chunks[i].first_pid);
    w_be::store32(p + 12 + 8 * i, chunks[i].npages);
  }
}

// ---------------------------------------------------------------- record_t

lpid_t record_t::last_pid(const file_p& page) const {
  switch (large_impl()) {
    case 0: {
      lg_tag_chunks_s d;
      // A stored descriptor with more than four runs names no page.
      if (lg_tag_chunks_s::load(body(), d).is_error()) return lpid_t::null;
      return lg_tag_chunks_h(page, d).last_pid();
    }
    // Both index forms share one descriptor; the handle tells one level from two by the page count
    // alone.
    case 1:
    case 2: {
      lg_tag_indirect_s d = lg_tag_indirect_s::load(body());
      return lg_tag_indirect_h(page, d, page_count()).last_pid();
    }
    default:
      W_FATAL(fcINTERNAL);
  }
}

// Data pages are filled to lg_page_data (8116) bytes, so a division finds the page: offset 20000
// gives index 2 and first_byte 16232. For an empty body first_byte is left unset.
lpid_t record_t::pid_containing(uint32_t offset, uint32_t& first_byte, const file_p& page) const {
  const int impl = large_impl();
  if (impl < 0) W_FATAL(fcNOTIMPLEMENTED);
  if (body_size() == 0) return lpid_t::null;
  const uint32_t index = offset / rec_sizes::lg_page_data;
  first_byte = index * rec_sizes::lg_page_data;
  if (impl == 0) {
    lg_tag_chunks_s d;
    if (lg_tag_chunks_s::load(body(), d).is_error()) return lpid_t::null;
    return lg_tag_chunks_h(page, d).pid(index);
  }
  lg_tag_indirect_s d = lg_tag_indirect_s::load(body());
  return lg_tag_indirect_h(page, d, page_count()).pid(index);
}

// ---------------------------------------------------------------- pages

template <page_p::tag_t kTag>
w_rc_t lg_page_p<kTag>::format(const lpid_t& pid, tag_t tag, uint32_t page_flags) {
  W_DO(page_p::format(pid, tag, page_flags, false));
  const cvec_t empty;
  // Slot 0 must exist from the start, because append, update and truncate all splice into it and
  // none of them creates it.
  W_COERCE(insert_expand(0, 1, &empty, false));
  return log_page_format(*this, 0, 1, &empty);
}

// format is defined in this source file, so both page kinds are instantiated here for other files
// to link against.
template class lg_page_p<page_p::t_lgdata_p>;
template class lg_page_p<page_p::t_lgindex_p>;

w_rc_t lgdata_p::append(const cvec_t& data, uint32_t start, uint32_t len) {
  TARV_FAIL_POINT("lgrec_write");
  cvec_t v;
  sub_vector(data, start, len, v);
  // Splicing at the current end with nothing removed grows the tuple by len bytes.
  return splice(0, tuple_size(0), 0, v);
}

w_rc_t lgdata_p::update(uint32_t offset, const cvec_t& data, uint32_t start, uint32_t len) {
  cvec_t v;
  sub_vector(data, start, len, v);
  // The same number of bytes is removed and inserted, so the tuple's size and the bytes after the
  // range stay as they are.
  return splice(0, static_cast<int>(offset), static_cast<int>(len), v);
}

w_rc_t lgdata_p::truncate(uint32_t n) {
  const cvec_t none;
  return splice(0, tuple_size(0) - static_cast<int>(n), static_cast<int>(n), none);
}

// Numbers are converted to big-endian in a stack buffer of 64 entries, with one splice per batch:
// 100 numbers go in as 64 and then 36. An error in a later batch leaves the earlier ones on the
// page.
w_rc_t lgindex_p::append(uint32_t n, const uint32_t* pids) {
  w_assert(pid_count() + n <= max_pids);
  uint8_t buf[4 * kBatch];
  while (n > 0) {
    const uint32_t k = std::min(n, kBatch);
    for (uint32_t i = 0; i < k; ++i) w_be::store32(buf + 4 * i, pids[i]);
    W_DO(splice(0, tuple_size(0), 0, cvec_t(buf, 4 * k)));
    pids += k;
    n -= k;
  }
  return RCOK;
}

w_rc_t lgindex_p::truncate(uint32_t n) {
  w_assert(n <= pid_count());
  const cvec_t none;
  return splice(0, tuple_size(0) - static_cast<int>(4 * n), static_cast<int>(4 * n), none);
}

// ---------------------------------------------------------------- page runs

uint32_t lg_tag_chunks_h::page_count() const {
  uint32_t n = 0;
  for (int i = 0; i < _d.chunk_cnt; ++i) n += _d.chunks[i].npages;
  return n;
}

// Walks the runs, taking each one's length off n. With runs of 3 and 2 pages, n = 4 becomes 1 in
// the second run, its last page. An n at or past page_count() is fatal.
uint32_t lg_tag_chunks_h::_pid(uint32_t n) const {
  for (int i = 0; i < _d.chunk_cnt; ++i) {
    if (n < _d.chunks[i].npages) return _d.chunks[i].pid(n);
    n -= _d.chunks[i].npages;
  }
  W_FATAL(fcINTERNAL);
}

w_rc_t lg_tag_chunks_h::append(uint32_t n, const lpid_t* pids) {
  if (n == 0) return RCOK;
  // The new pages are first gathered into runs of their own, so that both eBADAPPEND returns come
  // before the descriptor is touched.
  lg_chunk_s runs[lg_tag_chunks_s::max_chunks];
  int nr = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t pg = pids[j].page;
    if (nr > 0 && pg == runs[nr - 1].first_pid + runs[nr - 1].npages) {
      runs[nr - 1].npages++;
      continue;
    }
    if (nr == lg_tag_chunks_s::max_chunks) return RC(eBADAPPEND);
    runs[nr++] = lg_chunk_s{pg, 1};
  }
  const int cnt = _d.chunk_cnt;
  // The first new run can extend the descriptor's last one, which saves an entry: run 10-12 plus
  // pages 13, 14, 20 gives 10-14 and 20, two runs in total. An empty descriptor also counts as
  // joining, by way of the zero-length run made below.
  const bool join =
      cnt == 0 || _d.chunks[cnt - 1].first_pid + _d.chunks[cnt - 1].npages == runs[0].first_pid;
  const int total = cnt == 0 ? nr : cnt + nr - (join ? 1 : 0);
  if (total > lg_tag_chunks_s::max_chunks) return RC(eBADAPPEND);

  int next = cnt;
  if (join) {
    if (cnt == 0) _d.chunks[next++] = lg_chunk_s{runs[0].first_pid, 0};
    _d.chunks[next - 1].npages += runs[0].npages;
  }
  for (int i = join ? 1 : 0; i < nr; ++i) _d.chunks[next++] = runs[i];
  _d.chunk_cnt = static_cast<uint16_t>(next);
  return RCOK;
}

w_rc_t lg_tag_chunks_h::truncate(uint32_t n) {
  const uint32_t total = page_count();
  w_assert(n <= total);
  // Pages are freed while the runs still list them, since pid(i) reads the descriptor that the
  // loop below shortens.
  for (uint32_t i = total - n; i < total; ++i) W_DO(io_m::free_page(pid(i)));
  uint32_t left = n;
  while (left > 0) {
    lg_chunk_s& last = _d.chunks[_d.chunk_cnt - 1];
    if (last.npages > left) {
      last.npages -= left;
      break;
    }
    left -= last.npages;
    // A dropped run is zeroed as well as uncounted, which keeps unused entries zero in the stored
    // form.
    last = lg_chunk_s();
    _d.chunk_cnt--;
  }
  return RCOK;
}

namespace {

// Overwrites body bytes from start, data page by data page; page_of(i)
// names data page i.
template <typename PageOf>
w_rc_t update_pages(uint32_t start, const cvec_t& data, PageOf page_of) {
  // Only the first page can start at a non-zero offset. Writing 300 bytes at 8000 puts 116 on page
  // 0 and 184 at the start of page 1. Empty data fixes no page.
  uint32_t page = start / rec_sizes::lg_page_data;
  uint32_t offset = start % rec_sizes::lg_page_data;
  const uint32_t size = static_cast<uint32_t>(data.size());
  uint32_t done = 0;
  while (done < size) {
    lgdata_p p;
    W_DO(p.fix(page_of(page), LATCH_EX));
    const uint32_t k = std::min(size - done, rec_sizes::lg_page_data - offset);
    W_DO(p.update(offset, data, done, k));
    done += k;
    ++page;
    offset = 0;
  }
  return RCOK;
}

}  // namespace

w_rc_t lg_tag_chunks_h::update(uint32_t start, const cvec_t& data) const {
  return update_pages(start, data, [this](uint32_t i) { return pid(i); });
}

void lg_tag_chunks_h::print(std::ostream& o) const {
  for (int i = 0; i < _d.chunk_cnt; ++i) {
    const lg_chunk_s& c = _d.chunks[i];
    o << c.first_pid << " -> " << c.last_pid() << " (" << c.npages << ")" << std::endl;
  }
}

// ---------------------------------------------------------------- index pages

uint32_t lg_tag_indirect_h::_pages_on_last_indirect() const {
  if (_page_cnt == 0) return 0;
  const uint32_t r = _page_cnt % kIndexFanout;
  // A remainder of 0 means a full last index page, not an empty one: 4058 pages give 2029, and
  // 2030 give 1.
  return r == 0 ? kIndexFanout : r;
}

w_rc_t lg_tag_indirect_h::_last_indirect(uint32_t& page) const {
  if (_page_cnt <= max_one_level) {
    page = _d.indirect_root;
    return RCOK;
  }
  lgindex_p root;
  W_DO(root.fix(lpid_t(stid(), _d.indirect_root), LATCH_SH));
  // The - 1 keeps a full last leaf from pointing past the root's entries: 4058 pages give entry 1,
  // where 4058 / 2029 would give 2.
  page = root.pids((_page_cnt - 1) / kIndexFanout);
  return RCOK;
}

uint32_t lg_tag_indirect_h::_last_pid() const {
  if (_d.indirect_root == 0) return 0;
  uint32_t last = 0;
  if (_last_indirect(last).is_error()) return 0;
  lgindex_p p;
  if (p.fix(lpid_t(stid(), last), LATCH_SH).is_error() || p.pid_count() == 0) return 0;
  return p.last_pid();
}

lpid_t lg_tag_indirect_h::last_pid() const {
  const uint32_t p = _last_pid();
  return p ? lpid_t(stid(), p) : lpid_t::null;
}

// Page number 0 stands for failure here, both for a failed fix and for an n the index does not
// list. In a two-level tree n = 2029 is entry 0 of leaf 1.
uint32_t lg_tag_indirect_h::_pid(uint32_t n) const {
  lgindex_p root;
  if (root.fix(lpid_t(stid(), _d.indirect_root), LATCH_SH).is_error()) return 0;
  if (_page_cnt <= max_one_level) return n < root.pid_count() ? root.pids(n) : 0;
  const uint32_t leaf_no = n / kIndexFanout;
  if (leaf_no >= root.pid_count()) return 0;
  lgindex_p leaf;
  if (leaf.fix(lpid_t(stid(), root.pids(leaf_no)), LATCH_SH).is_error()) return 0;
  const uint32_t i = n % kIndexFanout;
  return i < leaf.pid_count() ? leaf.pids(i) : 0;
}

w_rc_t lg_tag_indirect_h::_alloc_index_page(uint32_t& page) {
  lpid_t pid;
  W_DO(io_m::alloc_pages(stid(), lpid_t::eof, 1, &pid, false, EX, false));
  lgindex_p p;
  W_DO(fix_new(p, pid));
  // Set only once the page is formatted, so a failure leaves the caller's value, which may be the
  // descriptor's root, unchanged.
  page = pid.page;
  return RCOK;
}

w_rc_t lg_tag_indirect_h::append(uint32_t n, const lpid_t* pids) {
  // The limit bounds nums and also means that at most one new leaf is needed per call.
  w_assert(n <= kBatch);
  uint32_t nums[kBatch];
  for (uint32_t i = 0; i < n; ++i) nums[i] = pids[i].page;
  if (_d.indirect_root == 0) W_DO(_alloc_index_page(_d.indirect_root));
  const uint32_t f = _pages_on_last_indirect();
  // Fills the last index page before opening another: with 2000 pages and n = 64, 29 numbers go
  // there and 35 to a new leaf. Lookups divide by the fanout, so every leaf but the last must be
  // full.
  const uint32_t first = std::min(kIndexFanout - f, n);
  if (first > 0) {
    uint32_t last = 0;
    W_DO(_last_indirect(last));
    lgindex_p p;
    W_DO(p.fix(lpid_t(stid(), last), LATCH_EX));
    W_DO(p.append(first, nums));
  }
  if (first < n) {
    uint32_t leaf = 0;
    W_DO(_add_new_indirect(leaf));
    lgindex_p p;
    W_DO(p.fix(lpid_t(stid(), leaf), LATCH_EX));
    W_DO(p.append(n - first, nums + first));
  }
  return RCOK;
}

w_rc_t lg_tag_indirect_h::_add_new_indirect(uint32_t& new_leaf) {
  // _page_cnt is still the count before the append, so this holds exactly when the tree has one
  // level. The old root then becomes entry 0 of a new root, which keeps the first 2029 pages at
  // their positions.
  if (_page_cnt <= max_one_level) {
    uint32_t root = 0;
    W_DO(_alloc_index_page(root));
    lgindex_p p;
    W_DO(p.fix(lpid_t(stid(), root), LATCH_EX));
    W_DO(p.append(1, &_d.indirect_root));
    _d.indirect_root = root;
  }
  W_DO(_alloc_index_page(new_leaf));
  lgindex_p root;
  W_DO(root.fix(lpid_t(stid(), _d.indirect_root), LATCH_EX));
  return root.append(1, &new_leaf);
}

w_rc_t lg_tag_indirect_h::truncate(uint32_t n) {
  const uint32_t c = _page_cnt;
  w_assert(n <= c);
  // Data pages go first, because _pid needs the index pages that are cut or freed further down.
  for (uint32_t i = c - n; i < c; ++i) {
    const uint32_t p = _pid(i);
    if (p == 0) return RC(fcINTERNAL);  // an index page could not be read
    W_DO(io_m::free_page(lpid_t(stid(), p)));
  }

  uint32_t leaves = 0;
  uint32_t in_leaves = 0;  // removed pages listed in the freed leaves
  if (c > max_one_level) {
    const uint32_t b = _pages_on_last_indirect();
    // A leaf is freed when all its entries go. With c = 4100 and n = 2200 the last leaf lists 42
    // pages, so leaves = 1 + 2158 / 2029 = 2 and in_leaves = 42 + 2029 = 2071; the other 129 are
    // cut from the leaf that remains.
    if (n >= b) {
      leaves = 1 + (n - b) / kIndexFanout;
      in_leaves = b + kIndexFanout * (leaves - 1);
    }
  }
  if (leaves > 0) {
    const lpid_t old_root(stid(), _d.indirect_root);
    lgindex_p root;
    W_DO(root.fix(old_root, LATCH_EX));
    const uint32_t cnt = root.pid_count();
    w_assert(leaves <= cnt);
    for (uint32_t i = cnt - leaves; i < cnt; ++i) {
      W_DO(io_m::free_page(lpid_t(stid(), root.pids(i))));
    }
    W_DO(root.truncate(leaves));
    // What is left fits one level, so the first leaf becomes the root, or 0 if no leaf remains.
    // Its number is read while the old root is still fixed.
    if (c - n <= max_one_level) {
      _d.indirect_root = root.pid_count() ? root.pids(0) : 0;
      root.unfix();
      if (vol_env::has_xct()) vol_env::xct->flush_logbuf();
      W_DO(io_m::free_page(old_root));
    }
  }
  if (n < c && n > in_leaves) {
    // A second handle on the same descriptor with the reduced count finds the new last index page,
    // following a root changed just above.
    lg_tag_indirect_h rest(_page, _d, c - n);
    uint32_t last = 0;
    W_DO(rest._last_indirect(last));
    lgindex_p p;
    W_DO(p.fix(lpid_t(stid(), last), LATCH_EX));
    W_DO(p.truncate(n - in_leaves));
  }
  // Reached with a root only when the tree had one level; removing everything from two levels has
  // already cleared it.
  if (n == c && _d.indirect_root != 0) {
    W_DO(io_m::free_page(lpid_t(stid(), _d.indirect_root)));
    _d.indirect_root = 0;
  }
  return RCOK;
}

w_rc_t lg_tag_indirect_h::update(uint32_t start, const cvec_t& data) const {
  return update_pages(start, data, [this](uint32_t i) { return pid(i); });
}

w_rc_t lg_tag_indirect_h::convert(const lg_tag_chunks_h& chunks) {
  const uint32_t total = chunks.page_count();
  // Counting restarts at 0 and advances after each append, which relies on the count before its
  // batch. Only page numbers are copied; the data pages stay where they are, and the chunk
  // descriptor is not changed.
  _page_cnt = 0;
  lpid_t batch[kBatch];
  while (_page_cnt < total) {
    const uint32_t k = std::min(kBatch, total - _page_cnt);
    for (uint32_t i = 0; i < k; ++i) batch[i] = chunks.pid(_page_cnt + i);
    W_DO(append(k, batch));
    _page_cnt += k;
  }
  return RCOK;
}
