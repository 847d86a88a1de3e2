// R-tree pages: keyed pages whose entries are n-dimensional boxes with an
// element (leaves) or a child page number (inner pages), kept sorted by box.
// Also the page-level geometry of the R*-tree (choose-subtree, reinsertion
// choice, split sweep) and the path and fetch stacks of the tree operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "nbox.h"
#include "page/keyed.h"

// Control record, slot 0 of every R-tree page (16 bytes, big-endian):
//
//   Byte  Size  Field
//      0     2  root volume
//      2     2  flags: rtctrl_t::t_damaged on the root of a damaged tree,
//               else 0
//      4     4  root store
//      8     4  root page
//     12     2  level (signed): 1 for a leaf, children's level + 1 above
//     14     2  dim (signed): dimension of every box of the tree, 1 to 4
struct rtctrl_t {
  static constexpr int size = 16;
  // An undo the tree refused was passed over, so the tree differs from what
  // its transactions left; it is refused until it is rebuilt.
  static constexpr uint16_t t_damaged = 1;
  lpid_t root;
  uint16_t flags = 0;
  int16_t level;
  int16_t dim;

  rtctrl_t() : root() {}
  void to_bytes(uint8_t* b) const;
  static rtctrl_t from_bytes(const uint8_t* b);
};

// Bit sets of a page's entries (one bit an entry, n bits in (n + 7) / 8 bytes).
namespace rtree_bits {
inline void clear_bits(uint8_t* bits, int n) {
  std::memset(bits, 0, static_cast<size_t>((n + 7) / 8));
}
inline void mark_bit(uint8_t* bits, int i) { bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }
inline bool has_bit(const uint8_t* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }
// The first bit set at from or after it, before n; -1 when none is.
inline int first_bit(const uint8_t* bits, int from, int n) {
  for (int i = from; i < n; ++i)
    if (has_bit(bits, i)) return i;
  return -1;
}
}  // namespace rtree_bits

// An entry record (keyrec_t layout): key = the box, 8 * dim bytes (low
// corner then high corner, signed 32-bit big-endian) or 0 bytes for the null
// box; element = the caller's bytes on a leaf, empty on an inner page;
// child = the child's page number on an inner page, 0 on a leaf.
class rtrec_t : public keyrec_t {
 public:
  explicit rtrec_t(const uint8_t* rec) : keyrec_t(rec) {}
  void box(nbox_t& b) const { b.bytes2box(reinterpret_cast<const char*>(key()), klen()); }
};

// One element of the work arrays of choose-subtree, reinsertion and split.
// idx == number of entries on the page stands for the new box.
struct wrk_branch_t {
  nbox_t box{nbox_t::max_dim};
  int16_t idx = 0;
  double value = 0.0;
};

// Sorts n work branches: axis -1 by value ascending; axis a >= 0 by the low
// coordinate of a, then its high coordinate. Null boxes sort first on an
// axis. Not stable.
void quick_sort(wrk_branch_t* array, int n, int axis);

// A search's bitmap of matching entries: bit i stands for entry i.
constexpr int rtree_bitmap_bytes = 255;

// Base of the R-tree page handles: control record and the generic entry
// operations.
class rtree_base_p : public keyed_p {
 public:
  rtree_base_p() = default;
  rtree_base_p(page_s* s, uint32_t store_flags) : keyed_p(s, store_flags) {}
  rtree_base_p(const rtree_base_p& p) : keyed_p(p) {}
  rtree_base_p& operator=(const rtree_base_p& p) {
    keyed_p::operator=(p);
    return *this;
  }
  ~rtree_base_p() override = default;

  // Tree operations fix their pages as rtree_p (tag t_rtree_p); this form
  // fixes with tag t_rtree_base_p.
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit) {
    return _fix_as(t_rtree_base_p, conditional, pid, mode, page_flags, store_flags, ignore_store_id,
                   refbit);
  }
  // Formats as an empty leaf of dimension 2 with a null root; the tree
  // operations write the real control record at once.
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags);
  // Byte-order conversion of R-tree pages does not exist: fatal.
  [[noreturn]] void ntoh();

  const uint8_t* _hdr() const { return get_hdr(); }
  rtctrl_t ctrl() const { return rtctrl_t::from_bytes(_hdr()); }
  void root(lpid_t& r) const { r = ctrl().root; }
  uint32_t root() const { return w_be::load32(_hdr() + 8); }
  int level() const { return static_cast<int16_t>(w_be::load16(_hdr() + 12)); }
  int dim() const { return static_cast<int16_t>(w_be::load16(_hdr() + 14)); }
  bool is_leaf() const { return level() == 1; }
  bool is_node() const { return level() != 1; }
  bool is_damaged() const { return (w_be::load16(_hdr() + 2) & rtctrl_t::t_damaged) != 0; }
  // A logged change that the rollback making it passes over (its
  // compensation skips it), so no rollback takes the mark back.
  w_rc_t set_damaged();
  w_rc_t set_hdr(const rtctrl_t& h);
  // Both write only when the value changes.
  w_rc_t set_level(int16_t l);
  w_rc_t set_dim(int16_t d);

  rtrec_t rec(int i) const { return rtrec_t(tuple_addr(i + 1)); }
  w_rc_t insert(const cvec_t& key, const cvec_t& element, int i, uint32_t child) {
    return keyed_p::insert(key, element, i, child);
  }
  w_rc_t remove(int i) { return keyed_p::remove(i); }
  w_rc_t shift(int i, rtree_base_p* other) { return keyed_p::shift(i, other); }

 protected:
  w_rc_t _fix_as(tag_t tag, bool conditional, const lpid_t& pid, latch_mode_t mode,
                 uint32_t page_flags, smlevel_0::store_flag_t& store_flags, bool ignore_store_id,
                 int refbit);
};

// The box-aware R-tree page. Entries are sorted: null boxes first, then by
// low corner and high corner (dimension 0 first), then by element (leaf)
// or child page number (inner page).
class rtree_p : public rtree_base_p {
 public:
  rtree_p() = default;
  rtree_p(page_s* s, uint32_t store_flags) : rtree_base_p(s, store_flags) {}
  rtree_p(const rtree_p& p) : rtree_base_p(p) {}
  explicit rtree_p(const rtree_base_p& p) : rtree_base_p(p) {}
  rtree_p& operator=(const rtree_p& p) {
    rtree_base_p::operator=(p);
    return *this;
  }
  ~rtree_p() override = default;

  w_rc_t fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
             smlevel_0::store_flag_t store_flags = smlevel_0::st_bad, bool ignore_store_id = false,
             int refbit = 1) {
    return _fix(false, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  w_rc_t conditional_fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
                         smlevel_0::store_flag_t store_flags = smlevel_0::st_bad,
                         bool ignore_store_id = false, int refbit = 1) {
    return _fix(true, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit) {
    return _fix_as(t_rtree_p, conditional, pid, mode, page_flags, store_flags, ignore_store_id,
                   refbit);
  }

  using rtree_base_p::insert;
  using rtree_base_p::remove;
  // At the entry's sorted position; eDUPLICATE when an entry with the same
  // box and element (leaf) or child (inner page) exists, eRECWONTFIT when
  // the page is full. The page is unchanged on error.
  w_rc_t insert(const nbox_t& box, const cvec_t& element, uint32_t child);
  // A copy of an entry of another page.
  w_rc_t insert(const rtrec_t& rec);
  // Whether the page has room for a leaf entry of box and element.
  bool fits(const nbox_t& box, const cvec_t& element) {
    return keyed_p::fits(cvec_t(box.kval(), static_cast<size_t>(box.klen())), element);
  }

  // Whether entry i's box equals box; otherwise greater tells that the
  // entry sorts before box.
  bool _key_match(const nbox_t& box, int i, bool with_nulls, bool& greater) const;
  // Binary search for box with element (leaf) or child (inner page). An
  // empty element on a leaf marks every entry with the box. Not found: the
  // bit of the insertion position is set.
  bool exact_match(const nbox_t& box, uint8_t* bits, const cvec_t& element, uint32_t child,
                   bool with_nulls) const {
    return _exact_match(box, bits, element, child, with_nulls, element.size() == 0);
  }
  // As exact_match; all_with_box false compares the element exactly, an
  // empty element being one more element value.
  bool _exact_match(const nbox_t& box, uint8_t* bits, const cvec_t& element, uint32_t child,
                    bool with_nulls, bool all_with_box) const;
  // count -1 asks for the first match only; on return the number found.
  bool spatial_srch(const nbox_t& query, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
                    bool with_nulls) const;
  bool search(const nbox_t& query, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
              bool with_nulls, const cvec_t* element = nullptr, uint32_t child = 0) const;
  // The inner-page form: t_exact and t_inside search for entries that
  // contain the query, every other operator for overlapping ones.
  bool query(const nbox_t& query, nbox_t::sob_cmp_t op, uint8_t* bits, int16_t& count,
             bool with_nulls) const;

  // Bounding box of the non-null entries; bound keeps its dimension and
  // stays empty (nullified) when there is none.
  void calc_bound(nbox_t& bound) const;
  // The entry to descend into for box; the page has at least one entry.
  void pick_optimum(const nbox_t& box, int16_t& index) const;
  // Moves the entries to reinsert (the farthest 30 % of the entries and
  // box from the centre of bound) onto tmp.
  w_rc_t ov_remove(rtree_p* tmp, const nbox_t& box, const nbox_t& bound);
  // Overlap of the entries as a percentage of their total area.
  uint16_t ovp() const;

  void print(std::ostream& o) const;
  void print() const;
  void draw(std::ostream& os, const nbox_t& universe) const;

  // Entry i's box.
  void box_of(int i, nbox_t& b) const { rec(i).box(b); }
};

// Whether entry satisfies op towards query; the nulls form lets null boxes
// match (see the operator table in rtree_p.cpp). Only t_overlap, t_cover
// and t_inside are valid.
bool sob_cmp(const nbox_t& query, const nbox_t& entry, nbox_t::sob_cmp_t op);
bool sob_cmp_nulls(const nbox_t& query, const nbox_t& entry, nbox_t::sob_cmp_t op);

// One axis of a split: sorts the count branches along axis, sums the
// margins of every distribution with groups of at least m (0: 40 % of
// count) into margin_sum, and sets in bits the idx of the first group of the
// distribution with least overlap (plus its overlap with extra, if given).
void sweep_n_split(int axis, wrk_branch_t* work, uint8_t* bits, int64_t& margin_sum, int count,
                   int m, const nbox_t* extra);

// The path from the root to the page being worked on. Every page on the
// stack, and every popped page until its entry is reused, stays fixed.
class rtstk_t {
 public:
  static constexpr int max_depth = 10;
  struct rtstk_entry {
    rtree_p page;
    int16_t idx = -1;
  };

  void push(const rtree_p& page, int16_t idx);
  // Fixes pid straight into the next entry and pushes it.
  w_rc_t push_fix(const lpid_t& pid, latch_mode_t mode, int16_t idx);
  rtstk_entry& pop();
  rtstk_entry& top();
  rtstk_entry& second();
  rtstk_entry& bottom();
  void update_top(int16_t idx);
  int size() const { return _count; }
  bool is_full() const { return _count >= max_depth; }
  bool is_empty() const { return _count == 0; }
  // Releases every page but the root's.
  void drop_all_but_last();

 private:
  rtstk_entry _stk[max_depth];
  int16_t _count = 0;
};

// Page numbers a cursor still has to visit: 50 in place, then chunks of 50
// allocated as the stack grows and freed as it shrinks.
constexpr int ftstk_chunk = 50;
class ftstk_t {
 public:
  static constexpr int max_chunks = 50;
  static constexpr int capacity = ftstk_chunk * (max_chunks + 1);

  ftstk_t() = default;
  ftstk_t(const ftstk_t& o);
  ftstk_t& operator=(const ftstk_t& o);
  ~ftstk_t() { empty_all(); }

  void push(uint32_t page);
  uint32_t pop();
  bool is_full() const { return _top >= capacity; }
  bool is_empty() const { return _top == 0; }
  void empty_all();
  int size() const { return _top; }
  int chunks() const;  // chunks allocated

 private:
  uint32_t& _at(int k);
  int16_t _top = 0;
  uint32_t _indirect[ftstk_chunk] = {};
  std::unique_ptr<uint32_t[]> _chunk[max_chunks];
};
