// R-tree pages: control record, sorted entry insertion, page searches, the
// choose-subtree and reinsertion rules, the split sweep, and the path and
// fetch stacks.

#include "rtree/rtree_p.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <vector>

#include "w_base.h"
#include "w_error.h"

namespace {

// Larger than any area: areas of 4-dimensional boxes reach 2^128, so no
// finite 64-bit sentinel would do.
constexpr double infinite = std::numeric_limits<double>::infinity();

// Side lengths and areas as nbox_t::area gives them for ordinary boxes (a
// point has area 1, a box with a negative side -1), in 64-bit and double
// arithmetic, and with an empty (nullified) box always empty.
double area_of(const nbox_t& a, const nbox_t& b) {
  const int d = a.dimension();
  if (d == 0 || b.dimension() != d) return -1.0;
  double product = 1.0;
  bool point = true;
  for (int k = 0; k < d; ++k) {
    const int64_t lo = std::max(a.bound(k), b.bound(k));
    const int64_t hi = std::min(a.bound(d + k), b.bound(d + k));
    const int64_t s = hi - lo;
    if (s < 0) return -1.0;
    if (s != 0) point = false;
    product *= static_cast<double>(s);
  }
  return point ? 1.0 : product;
}
double area_of(const nbox_t& a) { return area_of(a, a); }
double positive(double a) { return a > 0.0 ? a : 0.0; }
// Margin without the nullified-dimension rule: an empty group has margin 0.
int64_t margin_of(const nbox_t& a) {
  const int d = a.dimension();
  int64_t sum = 0;
  for (int k = 0; k < d; ++k) {
    const int64_t s = static_cast<int64_t>(a.bound(d + k)) - a.bound(k);
    if (s > 0) sum += s;
  }
  return sum;
}

// Work arrays are sized by the page; a failed allocation is reported.
wrk_branch_t* new_work(int n) { return new (std::nothrow) wrk_branch_t[static_cast<size_t>(n)]; }

}  // namespace

namespace {

// A box read straight from its stored bytes into the machine's order, for
// the loops that visit every entry of a page.
struct raw_box_t {
  int32_t lo[nbox_t::max_dim];
  int32_t hi[nbox_t::max_dim];
  int d;  // 0 for the null box, or a key of a length no box has
};

inline void read_box(const rtrec_t& r, raw_box_t& b) {
  const int klen = r.klen();
  b.d = klen % 8 == 0 && klen <= 8 * nbox_t::max_dim ? klen / 8 : 0;
  const uint8_t* k = r.key();
  for (int i = 0; i < b.d; ++i) {
    b.lo[i] = static_cast<int32_t>(w_be::load32(k + 4 * i));
    b.hi[i] = static_cast<int32_t>(w_be::load32(k + 4 * (b.d + i)));
  }
}

void to_raw(const nbox_t& n, raw_box_t& b) {
  b.d = n.dimension();
  for (int i = 0; i < b.d; ++i) {
    b.lo[i] = n.bound(i);
    b.hi[i] = n.bound(b.d + i);
  }
}

// As area_of(a, b) above: the intersection's area, -1 when empty.
inline double raw_area(const raw_box_t& a, const raw_box_t& b) {
  double product = 1.0;
  bool point = true;
  for (int k = 0; k < a.d; ++k) {
    const int64_t s = static_cast<int64_t>(std::min(a.hi[k], b.hi[k])) - std::max(a.lo[k], b.lo[k]);
    if (s < 0) return -1.0;
    if (s != 0) point = false;
    product *= static_cast<double>(s);
  }
  return point ? 1.0 : product;
}
inline double raw_area(const raw_box_t& a) { return a.d == 0 ? -1.0 : raw_area(a, a); }

inline raw_box_t raw_union(const raw_box_t& a, const raw_box_t& b) {
  raw_box_t u;
  u.d = a.d;
  for (int k = 0; k < a.d; ++k) {
    u.lo[k] = std::min(a.lo[k], b.lo[k]);
    u.hi[k] = std::max(a.hi[k], b.hi[k]);
  }
  return u;
}

inline bool raw_contains(const raw_box_t& a, const raw_box_t& b) {
  for (int k = 0; k < a.d; ++k)
    if (a.lo[k] > b.lo[k] || a.hi[k] < b.hi[k]) return false;
  return true;
}

// Scratch of the choose-subtree rule. The rule never blocks, so threads of
// one process that take turns never find it in use.
struct pick_scratch_t {
  std::vector<raw_box_t> boxes;
  std::vector<double> area;
  std::vector<double> value;
  std::vector<int> order;
  std::vector<int64_t> reach;  // largest high coordinate on axis 0 so far
};
thread_local pick_scratch_t pick_scratch;

}  // namespace

namespace {

bool raw_inverted(const raw_box_t& b) {
  for (int k = 0; k < b.d; ++k)
    if (b.lo[k] > b.hi[k]) return true;
  return false;
}

// sob_cmp and sob_cmp_nulls on boxes read from a page, for the loops over
// every entry; q_inverted is raw_inverted(q), computed once per search.
inline bool raw_sob(const raw_box_t& q, bool q_inverted, const raw_box_t& e, nbox_t::sob_cmp_t op,
                    bool with_nulls) {
  const bool qn = q.d == 0, en = e.d == 0;
  if (qn || en) {
    switch (op) {
      case nbox_t::t_overlap:
        return with_nulls;
      case nbox_t::t_cover:
        return with_nulls && en;
      case nbox_t::t_inside:
        return qn && (!en || with_nulls);
      default:
        w_base_t::assert_failed(__FILE__, __LINE__);
    }
  }
  if (q.d != e.d) {
    if (op != nbox_t::t_overlap && op != nbox_t::t_cover && op != nbox_t::t_inside)
      w_base_t::assert_failed(__FILE__, __LINE__);
    return false;
  }
  switch (op) {
    case nbox_t::t_overlap:
      if (q_inverted || raw_inverted(e)) return false;
      for (int k = 0; k < q.d; ++k)
        if (e.lo[k] > q.hi[k] || e.hi[k] < q.lo[k]) return false;
      return true;
    case nbox_t::t_cover:
      return raw_contains(q, e);
    case nbox_t::t_inside:
      return raw_contains(e, q);
    default:
      w_base_t::assert_failed(__FILE__, __LINE__);
  }
}

}  // namespace

void rtctrl_t::to_bytes(uint8_t* b) const {
  w_be::store16(b, root.vol());
  w_be::store16(b + 2, flags);
  w_be::store32(b + 4, root.store());
  w_be::store32(b + 8, root.page);
  w_be::store16(b + 12, static_cast<uint16_t>(level));
  w_be::store16(b + 14, static_cast<uint16_t>(dim));
}

rtctrl_t rtctrl_t::from_bytes(const uint8_t* b) {
  rtctrl_t h;
  h.root = lpid_t(vid_t(w_be::load16(b)), w_be::load32(b + 4), w_be::load32(b + 8));
  h.flags = w_be::load16(b + 2);
  h.level = static_cast<int16_t>(w_be::load16(b + 12));
  h.dim = static_cast<int16_t>(w_be::load16(b + 14));
  return h;
}

// ------------------------------------------------------------------ sorting

void quick_sort(wrk_branch_t* array, int n, int axis) {
  if (axis < 0) {
    std::sort(array, array + n,
              [](const wrk_branch_t& a, const wrk_branch_t& b) { return a.value < b.value; });
    return;
  }
  std::sort(array, array + n, [axis](const wrk_branch_t& a, const wrk_branch_t& b) {
    const bool an = a.box.is_Null(), bn = b.box.is_Null();
    if (an || bn) return an && !bn;
    const int da = a.box.dimension(), db = b.box.dimension();
    if (a.box.bound(axis) != b.box.bound(axis)) return a.box.bound(axis) < b.box.bound(axis);
    return a.box.bound(da + axis) < b.box.bound(db + axis);
  });
}

// ------------------------------------------------------------ rtree_base_p

w_rc_t rtree_base_p::_fix_as(tag_t tag, bool conditional, const lpid_t& pid, latch_mode_t mode,
                             uint32_t page_flags, smlevel_0::store_flag_t& store_flags,
                             bool ignore_store_id, int refbit) {
  W_DO(page_p::_fix(conditional, pid, tag, mode, page_flags, store_flags, ignore_store_id, refbit));
  if (page_flags & t_virgin) W_DO(format(pid, tag, page_flags));
  if (page_flags & t_remote) ntoh();
  return RCOK;
}

w_rc_t rtree_base_p::format(const lpid_t& pid, tag_t tag, uint32_t page_flags) {
  rtctrl_t h;
  h.level = 1;
  h.dim = 2;
  uint8_t b[rtctrl_t::size];
  h.to_bytes(b);
  cvec_t v(b, sizeof b);
  return keyed_p::format(pid, tag, page_flags, v);
}

void rtree_base_p::ntoh() { W_FATAL(fcINTERNAL); }

w_rc_t rtree_base_p::set_hdr(const rtctrl_t& h) {
  uint8_t b[rtctrl_t::size];
  h.to_bytes(b);
  cvec_t v(b, sizeof b);
  return keyed_p::set_hdr(v);
}

w_rc_t rtree_base_p::set_damaged() {
  rtctrl_t h = ctrl();
  if (h.flags & rtctrl_t::t_damaged) return RCOK;
  h.flags |= rtctrl_t::t_damaged;
  return set_hdr(h);
}

w_rc_t rtree_base_p::set_level(int16_t l) {
  rtctrl_t h = ctrl();
  if (h.level == l) return RCOK;
  h.level = l;
  return set_hdr(h);
}

w_rc_t rtree_base_p::set_dim(int16_t d) {
  rtctrl_t h = ctrl();
  if (h.dim == d) return RCOK;
  h.dim = d;
  return set_hdr(h);
}

// ----------------------------------------------------------------- rtree_p

w_rc_t rtree_p::insert(const nbox_t& box, const cvec_t& element, uint32_t child) {
  uint8_t bits[rtree_bitmap_bytes];
  // The element is compared exactly, so an empty element is a value of its
  // own and not a wildcard that would match every entry with the box.
  if (_exact_match(box, bits, element, child, box.is_Null(), false)) return RC(eDUPLICATE);
  const int n = nrecs();
  int p = rtree_bits::first_bit(bits, 0, n + 1);
  if (p < 0) p = 0;  // a null box searched without nulls: nulls sort first
  cvec_t key(box.kval(), static_cast<size_t>(box.klen()));
  return rtree_base_p::insert(key, element, p, child);
}

w_rc_t rtree_p::insert(const rtrec_t& r) {
  nbox_t b(0);
  r.box(b);
  cvec_t el(r.elem(), r.elen());
  return insert(b, el, r.child());
}

bool rtree_p::_key_match(const nbox_t& box, int i, bool with_nulls, bool& greater) const {
  const rtrec_t r = rec(i);
  if (r.klen() == 0) {
    if (with_nulls && box.is_Null()) return true;
    greater = true;
    return false;
  }
  if (box.is_Null()) return false;
  // Both stored forms are big-endian: compare coordinate by coordinate,
  // signed, without building a box.
  const int klen = r.klen();
  if (klen != box.klen()) {
    greater = klen < box.klen();
    return false;
  }
  const uint8_t* k = r.key();
  const uint8_t* q = reinterpret_cast<const uint8_t*>(box.kval());
  for (int off = 0; off < klen; off += 4) {
    const int32_t a = static_cast<int32_t>(w_be::load32(k + off));
    const int32_t b = static_cast<int32_t>(w_be::load32(q + off));
    if (a != b) {
      greater = a < b;
      return false;
    }
  }
  return true;
}

bool rtree_p::_exact_match(const nbox_t& box, uint8_t* bits, const cvec_t& element, uint32_t child,
                           bool with_nulls, bool all_with_box) const {
  const int n = nrecs();
  w_assert(n < 8 * rtree_bitmap_bytes);
  rtree_bits::clear_bits(bits, n + 1);
  if (box.is_Null() && !with_nulls) return false;
  const bool leaf = is_leaf();
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    bool greater = false;
    if (!_key_match(box, mid, with_nulls, greater)) {
      if (greater) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
      continue;
    }
    const rtrec_t r = rec(mid);
    if (!leaf) {
      if (child == r.child()) {
        rtree_bits::mark_bit(bits, mid);
        return true;
      }
      if (child < r.child()) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    } else if (!all_with_box) {
      const int c = element.cmp(r.elem(), r.elen());
      if (c == 0) {
        rtree_bits::mark_bit(bits, mid);
        return true;
      }
      if (c > 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    } else {
      rtree_bits::mark_bit(bits, mid);
      bool g = false;
      for (int j = mid + 1; j <= hi && _key_match(box, j, with_nulls, g); ++j)
        rtree_bits::mark_bit(bits, j);
      for (int j = mid - 1; j >= 0 && _key_match(box, j, with_nulls, g); --j)
        rtree_bits::mark_bit(bits, j);
      return true;
    }
  }
  rtree_bits::mark_bit(bits, lo);
  return false;
}

// Operator tables; q is the query box, e the entry box.
//
//   operator, table          both non-null  q null  e null  both null
//   t_overlap, sob_cmp       e overlaps q   false   false   false
//   t_overlap, sob_cmp_nulls e overlaps q   true    true    true
//   t_cover,   sob_cmp       q contains e   false   false   false
//   t_cover,   sob_cmp_nulls q contains e   false   true    true
//   t_inside,  sob_cmp       e contains q   true    false   false
//   t_inside,  sob_cmp_nulls e contains q   true    false   true
//
// Boxes of two different non-zero dimensions never match. A box with its low
// coordinate above its high one on some axis is empty: it overlaps nothing.
namespace {
bool inverted(const nbox_t& b) {
  const int d = b.dimension();
  for (int k = 0; k < d; ++k)
    if (b.bound(k) > b.bound(d + k)) return true;
  return false;
}
bool overlap(const nbox_t& q, const nbox_t& e) {
  return q.dimension() == e.dimension() && (e || q) && !inverted(q) && !inverted(e);
}
}  // namespace

bool sob_cmp(const nbox_t& q, const nbox_t& e, nbox_t::sob_cmp_t op) {
  const bool qn = q.is_Null(), en = e.is_Null();
  switch (op) {
    case nbox_t::t_overlap:
      return !qn && !en && overlap(q, e);
    case nbox_t::t_cover:
      return !qn && !en && q / e;
    case nbox_t::t_inside:
      if (en) return false;
      return qn || e / q;
    default:
      w_base_t::assert_failed(__FILE__, __LINE__);
  }
}

bool sob_cmp_nulls(const nbox_t& q, const nbox_t& e, nbox_t::sob_cmp_t op) {
  const bool qn = q.is_Null(), en = e.is_Null();
  switch (op) {
    case nbox_t::t_overlap:
      if (qn || en) return true;
      return overlap(q, e);
    case nbox_t::t_cover:
      if (en) return true;
      return !qn && q / e;
    case nbox_t::t_inside:
      if (qn) return true;
      return !en && e / q;
    default:
      w_base_t::assert_failed(__FILE__, __LINE__);
  }
}

bool rtree_p::spatial_srch(const nbox_t& query, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
                           bool with_nulls) const {
  const bool first_only = count == -1;
  count = 0;
  const int n = nrecs();
  w_assert(n <= 8 * rtree_bitmap_bytes);
  rtree_bits::clear_bits(bits, n);
  raw_box_t q, e;
  to_raw(query, q);
  const bool q_inverted = raw_inverted(q);
  for (int i = 0; i < n; ++i) {
    read_box(rec(i), e);
    if (raw_sob(q, q_inverted, e, op, with_nulls)) {
      rtree_bits::mark_bit(bits, i);
      ++count;
      if (first_only) break;
    }
  }
  return count > 0;
}

bool rtree_p::search(const nbox_t& query, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
                     bool with_nulls, const cvec_t* element, uint32_t child) const {
  switch (op) {
    case nbox_t::t_exact: {
      if (query.is_Null() && !with_nulls) return false;
      count = 1;
      const cvec_t empty;
      return exact_match(query, bits, element ? *element : empty, child, with_nulls);
    }
    case nbox_t::t_overlap:
    case nbox_t::t_cover:
    case nbox_t::t_inside:
      return spatial_srch(query, op, bits, count, with_nulls);
    default:
      return false;
  }
}

bool rtree_p::query(const nbox_t& q, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
                    bool with_nulls) const {
  // A subtree can hold an entry containing the query only if its bound
  // contains the query too; searching for overlap instead would lose empty
  // and inverted queries, which lie inside every entry without overlapping.
  const bool inside = op == nbox_t::t_exact || op == nbox_t::t_inside;
  return search(q, inside ? nbox_t::t_inside : nbox_t::t_overlap, bits, count, with_nulls, nullptr,
                0);
}

void rtree_p::calc_bound(nbox_t& bound) const {
  const int d = bound.dimension();
  int32_t c[2 * nbox_t::max_dim];
  for (int k = 0; k < d; ++k) {
    c[k] = nbox_t::max_int4;
    c[d + k] = nbox_t::min_int4;
  }
  raw_box_t e;
  for (int i = nrecs() - 1; i >= 0; --i) {
    read_box(rec(i), e);
    // Only boxes of the bound's dimension take part: a stored key of another
    // length is not trusted to combine with it.
    if (e.d == 0 || e.d != d) continue;
    for (int k = 0; k < d; ++k) {
      c[k] = std::min(c[k], e.lo[k]);
      c[d + k] = std::max(c[d + k], e.hi[k]);
    }
  }
  bound = nbox_t(d, c);
}

void rtree_p::pick_optimum(const nbox_t& box, int16_t& index) const {
  const int n = nrecs();
  w_assert(n >= 1);
  index = -1;
  double m = infinite;
  pick_scratch_t& s = pick_scratch;
  s.boxes.resize(static_cast<size_t>(n));
  s.area.resize(static_cast<size_t>(n));
  s.value.resize(static_cast<size_t>(n));
  raw_box_t b;
  to_raw(box, b);
  const bool null_box = b.d == 0;
  // Containment first: below the leaves' parents the smallest containing
  // entry is the answer, and enlargements are not needed.
  for (int i = 0; i < n; ++i) {
    raw_box_t& e = s.boxes[i];
    read_box(rec(i), e);
    if (null_box || (e.d == b.d && raw_contains(e, b))) {
      const double a = raw_area(e);
      if (a < m) {
        index = static_cast<int16_t>(i);
        m = a;
      }
    }
  }
  const int lvl = level();
  if (lvl == 2 && index != -1) return;
  for (int i = 0; i < n; ++i) {
    const raw_box_t& e = s.boxes[i];
    const double a = s.area[i] = raw_area(e);
    if (null_box) {
      s.value[i] = a;
    } else if (e.d != b.d) {
      s.value[i] = infinite;  // a foreign key never takes the box
    } else {
      s.value[i] = raw_area(raw_union(e, b)) - a;
    }
  }

  if (lvl == 2) {
    const int last = std::min(n - 1, 31);
    // Only the 32 least enlargements are looked at: order just those.
    s.order.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s.order[i] = i;
    std::partial_sort(s.order.begin(), s.order.begin() + last + 1, s.order.end(),
                      [&s](int x, int y) { return s.value[x] < s.value[y]; });
    // Entries are sorted by their low coordinate on axis 0; reach[j] is the
    // largest high coordinate on that axis among entries 0 .. j, so the
    // boxes that can meet a candidate are the entries after the last one
    // whose reach falls short of it, up to the first that starts past it.
    bool sorted = true;
    s.reach.resize(static_cast<size_t>(n));
    int64_t reach = INT64_MIN;
    for (int j = 0; j < n; ++j) {
      const raw_box_t& e = s.boxes[j];
      if (e.d != b.d || (j > 0 && e.lo[0] < s.boxes[j - 1].lo[0])) sorted = false;
      if (e.d == b.d) reach = std::max<int64_t>(reach, e.hi[0]);
      s.reach[j] = reach;
    }
    double best = infinite;
    int chosen = s.order[last];
    for (int pos = last; pos >= 0; --pos) {
      const int c = s.order[pos];
      const raw_box_t& bc = s.boxes[c];
      if (bc.d != b.d) continue;
      const raw_box_t grown = raw_union(bc, b);
      int from = 0;
      if (sorted) {
        from = static_cast<int>(
            std::lower_bound(s.reach.begin(), s.reach.end(), static_cast<int64_t>(grown.lo[0])) -
            s.reach.begin());
      }
      double grown_sum = 0.0, old_sum = 0.0;
      for (int j = from; j < n; ++j) {
        const raw_box_t& e = s.boxes[j];
        if (sorted && e.lo[0] > grown.hi[0]) break;
        if (j == c || e.d != b.d) continue;
        const double ga = raw_area(grown, e);
        if (ga <= 0.0) continue;  // the old box, inside the grown one, misses it too
        grown_sum += ga;
        old_sum += positive(raw_area(bc, e));
      }
      const double ov = grown_sum - old_sum;
      if (ov < best) {
        best = ov;
        chosen = c;
      }
    }
    index = static_cast<int16_t>(chosen);
    return;
  }

  int best = 0;
  for (int i = 1; i < n; ++i) {
    const double diff = s.value[best] - s.value[i];
    if (diff > 0 || (diff == 0 && s.area[i] < s.area[best])) best = i;
  }
  index = static_cast<int16_t>(best);
}

w_rc_t rtree_p::ov_remove(rtree_p* tmp, const nbox_t& box, const nbox_t& bound) {
  const int n = nrecs();
  std::unique_ptr<wrk_branch_t[]> work(new_work(n + 1));
  if (!work) return RC(fcOUTOFMEMORY);
  const int r = static_cast<int>(static_cast<double>(static_cast<float>(n + 1) * 0.3f) + 0.5);
  for (int i = 0; i < n; ++i) {
    box_of(i, work[i].box);
    work[i].idx = static_cast<int16_t>(i);
    work[i].value = work[i].box.dimension() == bound.dimension() ? -(work[i].box * bound) : 0.0;
  }
  work[n].box = box;
  work[n].idx = static_cast<int16_t>(n);
  work[n].value = box.dimension() == bound.dimension() ? -(box * bound) : 0.0;
  quick_sort(work.get(), n + 1, -1);
  std::vector<int> chosen;
  for (int k = 0; k < r && k <= n; ++k) chosen.push_back(work[k].idx);
  std::sort(chosen.begin(), chosen.end(), [](int a, int b) { return a > b; });
  for (int h : chosen) {
    if (h == n) continue;
    W_DO(tmp->insert(rec(h)));
    W_DO(rtree_base_p::remove(h));
  }
  return RCOK;
}

uint16_t rtree_p::ovp() const {
  const int n = nrecs();
  std::vector<nbox_t> boxes(static_cast<size_t>(n), nbox_t(0));
  std::vector<double> area(static_cast<size_t>(n));
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    box_of(i, boxes[i]);
    area[i] = area_of(boxes[i]);
    if (area[i] >= 0) total += area[i];
  }
  double overlap = 0.0;
  for (int i = 0; i < n; ++i) {
    if (area[i] < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == i || boxes[j].is_Null()) continue;
      overlap += positive(area_of(boxes[i], boxes[j]));
    }
  }
  if (total == 0) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(overlap * 50 / total));
}

void rtree_p::print(std::ostream& o) const {
  const int lvl = level();
  nbox_t b(0);
  for (int i = 0; i < nrecs(); ++i) {
    const rtrec_t r = rec(i);
    r.box(b);
    b.print(o, lvl);
    o << std::string(static_cast<size_t>(std::max(5 - lvl, 0)), '\t');
    if (is_leaf()) {
      o << "elem=(" << std::string(reinterpret_cast<const char*>(r.elem()), r.elen()) << ")";
    } else {
      o << ":- pid = " << r.child();
    }
    o << std::endl;
  }
  o << std::endl;
}

void rtree_p::print() const { print(std::cout); }

void rtree_p::draw(std::ostream& os, const nbox_t& universe) const {
  nbox_t b(0);
  for (int i = 0; i < nrecs(); ++i) {
    box_of(i, b);
    b.draw(level(), os, universe);
  }
}

// ---------------------------------------------------------------- splitting

void sweep_n_split(int axis, wrk_branch_t* work, uint8_t* bits, int64_t& margin_sum, int count,
                   int m, const nbox_t* extra) {
  margin_sum = 0;
  if (m == 0) m = static_cast<int>(static_cast<double>(static_cast<float>(count) * 0.4f) + 0.5);
  quick_sort(work, count, axis);
  rtree_bits::clear_bits(bits, count);
  // Dimension of the groups' bounds: that of the first non-null box.
  int d = 0;
  for (int i = 0; i < count && d == 0; ++i) d = work[i].box.dimension();
  // prefix[k]: bound of the first k branches; suffix[k]: of branches k on.
  std::vector<nbox_t> prefix(static_cast<size_t>(count + 1), nbox_t(d));
  std::vector<nbox_t> suffix(static_cast<size_t>(count + 1), nbox_t(d));
  for (int i = 0; i < count; ++i) {
    prefix[i + 1] = prefix[i];
    if (work[i].box.dimension() == d && d > 0) prefix[i + 1] += work[i].box;
  }
  for (int i = count - 1; i >= 0; --i) {
    suffix[i] = suffix[i + 1];
    if (work[i].box.dimension() == d && d > 0) suffix[i] += work[i].box;
  }
  double best = infinite;
  int kept = -1;
  for (int k = m; k <= count - m; ++k) {
    const nbox_t& g1 = prefix[k];
    const nbox_t& g2 = suffix[k];
    margin_sum += margin_of(g1) + margin_of(g2);
    double ov = area_of(g1, g2);
    if (extra) ov += area_of(g1, *extra) + area_of(g2, *extra);
    if (ov < best) {
      best = ov;
      kept = k;
    }
  }
  // Groups of at least m cannot be made of fewer than 2m branches: split in
  // the middle.
  if (kept < 0) kept = count / 2;
  for (int i = 0; i < kept; ++i) rtree_bits::mark_bit(bits, work[i].idx);
}

// ------------------------------------------------------------------ stacks

void rtstk_t::push(const rtree_p& page, int16_t idx) {
  w_assert(_count < max_depth);
  _stk[_count].page = page;
  _stk[_count].idx = idx;
  ++_count;
}

w_rc_t rtstk_t::push_fix(const lpid_t& pid, latch_mode_t mode, int16_t idx) {
  w_assert(_count < max_depth);
  W_DO(_stk[_count].page.fix(pid, mode));
  _stk[_count].idx = idx;
  ++_count;
  return RCOK;
}

rtstk_t::rtstk_entry& rtstk_t::pop() {
  w_assert(_count > 0);
  return _stk[--_count];
}

rtstk_t::rtstk_entry& rtstk_t::top() {
  w_assert(_count > 0);
  return _stk[_count - 1];
}

rtstk_t::rtstk_entry& rtstk_t::second() {
  w_assert(_count > 1);
  return _stk[_count - 2];
}

rtstk_t::rtstk_entry& rtstk_t::bottom() {
  w_assert(_count > 0);
  return _stk[0];
}

void rtstk_t::update_top(int16_t idx) { top().idx = idx; }

void rtstk_t::drop_all_but_last() {
  w_assert(_count > 0);
  while (_count >= 2) {
    --_count;
    _stk[_count].page.destructor();
  }
}

ftstk_t::ftstk_t(const ftstk_t& o) { *this = o; }

ftstk_t& ftstk_t::operator=(const ftstk_t& o) {
  if (this == &o) return *this;
  empty_all();
  for (int k = 0; k < o._top; ++k) push(const_cast<ftstk_t&>(o)._at(k));
  return *this;
}

uint32_t& ftstk_t::_at(int k) {
  if (k < ftstk_chunk) return _indirect[k];
  auto& chunk = _chunk[k / ftstk_chunk - 1];
  if (!chunk) chunk.reset(new uint32_t[ftstk_chunk]);
  return chunk[k % ftstk_chunk];
}

void ftstk_t::push(uint32_t page) {
  w_assert(_top < capacity);
  _at(_top) = page;
  ++_top;
}

uint32_t ftstk_t::pop() {
  w_assert(_top > 0);
  --_top;
  const uint32_t page = _at(_top);
  if (_top >= ftstk_chunk && _top % ftstk_chunk == 0) _chunk[_top / ftstk_chunk - 1].reset();
  return page;
}

void ftstk_t::empty_all() {
  _top = 0;
  for (auto& c : _chunk) c.reset();
}

int ftstk_t::chunks() const {
  int n = 0;
  for (const auto& c : _chunk) n += c ? 1 : 0;
  return n;
}
