// The B+-tree page: a prefix-compressed keyed page (zkeyed.h) whose header
// names the tree's root, the page's level, its leftmost child and its flags,
// and whose entries are (key, element) pairs in order, with a child page on
// non-leaf pages. Supplies the page-level steps of the tree algorithms.
#pragma once

#include <cstdint>

#include "base/sm_du_stats.h"
#include "btree/lexify.h"
#include "btree/zkeyed.h"

// Header record, 12 bytes in slot 0; big-endian.
//
//   Byte  Size  Field
//      0     4  root   page number of the tree's root (same volume and store)
//      4     4  pid0   leftmost child of a non-leaf page; 0 on a leaf
//      8     2  level  (signed) 1 for a leaf, one more than the children's
//     10     2  flags  btree_p::flag_t bits
//
// Entry i is a zkeyed entry whose compressible key part is the tree key
// followed by the tree element, and whose element part is a trailer:
//
//   Byte  Size  Field
//      0     2  key length (the element length is the rest of the key part)
//      2     4  child page number; non-leaf pages only
struct btctrl_t {
  static constexpr int size = 12;
  uint32_t root = 0;
  uint32_t pid0 = 0;
  int16_t level = 0;
  uint16_t flags = 0;

  void store(uint8_t* b) const {
    w_be::store32(b, root);
    w_be::store32(b + 4, pid0);
    w_be::store16(b + 8, static_cast<uint16_t>(level));
    w_be::store16(b + 10, flags);
  }
  static btctrl_t load(const uint8_t* b) {
    btctrl_t h;
    h.root = w_be::load32(b);
    h.pid0 = w_be::load32(b + 4);
    h.level = static_cast<int16_t>(w_be::load16(b + 8));
    h.flags = w_be::load16(b + 10);
    return h;
  }
};

class btree_p;

// One entry read out of a page; valid while the page stays fixed and
// unchanged.
class btrec_t {
 public:
  btrec_t() = default;
  btrec_t(const btree_p& page, int i) { set(page, i); }
  btrec_t& set(const btree_p& page, int i);

  int klen() const { return static_cast<int>(_key.size()); }
  int elen() const { return static_cast<int>(_elem.size()); }
  int plen() const { return _prefix_len; }
  const cvec_t& key() const { return _key; }
  const cvec_t& elem() const { return _elem; }
  uint32_t child() const { return _child; }

 private:
  uint32_t _child = 0;
  int _prefix_len = 0;
  cvec_t _key;
  cvec_t _elem;
};

class btree_p : public zkeyed_p {
 public:
  enum flag_t : uint16_t {
    t_smo = 0x01,         // a split or unlink of this page is under way
    t_delete = 0x02,      // delete mark of removals by an active transaction
    t_compressed = 0x10,  // entries are stored prefix-compressed
    // On the root only: an undo the tree refused was passed over, so the
    // tree differs from what its transactions left; it is refused until
    // it is rebuilt (destroyed and made again).
    t_damaged = 0x20,
  };

  // The largest key length + element length the tree accepts. Two entries
  // of this size fit one page at any level (a non-leaf entry carries a
  // 6-byte trailer: align4(4 + 4038 + 6) + 4 slot bytes, twice, is 8104 of
  // the 8108 bytes a formatted page has), so a split always succeeds.
  static constexpr int max_entry_size = 4038;
  // Bytes an entry's trailer takes: the key length, and the child on a node.
  static constexpr int trailer_len(bool leaf) { return leaf ? 2 : 6; }

  btree_p() = default;
  btree_p(page_s* s, uint32_t store_flags) : zkeyed_p(s, store_flags) {}
  btree_p(const btree_p& p) : zkeyed_p(p) {}
  btree_p& operator=(const btree_p& p) {
    zkeyed_p::operator=(p);
    return *this;
  }
  ~btree_p() override = default;

  // Takes over from's fix (from is left holding none): a handle passed on
  // without a second fix and unfix of the page.
  void take(btree_p& from) {
    if (this == &from) return;
    destructor();
    _pp = from._pp;
    _mode = from._mode;
    _refbit = from._refbit;
    _bucket = from._bucket;
    from.clear_page_p();
  }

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
              smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit);
  // Fixing a page from elsewhere: only leaves are shipped.
  void ntoh();

  // A leaf with header {0, 0, 1, 0}; the tree sets the real header after.
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags);
  w_rc_t set_hdr(uint32_t root, int level, uint32_t pid0, uint16_t flags);
  w_rc_t set_pid0(uint32_t pid0) { return set_hdr(_h().root, _h().level, pid0, _h().flags); }

  const uint8_t* _hdr() const { return get_hdr(); }
  lpid_t root() const { return lpid_t(pid().stid(), _h().root); }
  uint32_t root_shpid() const { return _h().root; }
  int level() const { return _h().level; }
  uint32_t pid0() const { return _h().pid0; }
  uint16_t flags() const { return _h().flags; }
  bool is_leaf() const { return level() == 1; }
  bool is_leaf_parent() const { return level() == 2; }
  bool is_node() const { return !is_leaf(); }
  bool is_smo() const { return flags() & t_smo; }
  bool is_delete() const { return flags() & t_delete; }
  bool is_compressed() const { return flags() & t_compressed; }
  bool is_damaged() const { return flags() & t_damaged; }

  w_rc_t set_smo(bool compensate = false) { return _set_flag(t_smo, compensate); }
  w_rc_t clr_smo(bool compensate = false) { return _clr_flag(t_smo, compensate); }
  // A logged change the rollback that makes it passes over (its
  // compensation skips it), so no rollback takes the mark back.
  w_rc_t set_damaged() { return _set_flag(t_damaged, false); }
  // Only under an active transaction; otherwise nothing changes.
  w_rc_t set_delete();
  w_rc_t clr_delete();

  // Binary search for (key, el): slot is its index, or where it would be
  // inserted; found_key tells whether some entry has the key.
  void search(const cvec_t& key, const cvec_t& el, bool& found_key, bool& total_match,
              int& slot) const;
  w_rc_t insert(const cvec_t& key, const cvec_t& el, int slot, uint32_t child = 0,
                bool do_it = true);
  // The key and element of entry i where they lie on the page; only for a
  // page that is not compressed (there every entry is stored whole).
  void entry_in_place(int i, const char*& key, int& klen, const char*& el, int& elen) const {
    w_assert(!is_compressed() && i >= 0 && i < nrecs());
    const uint8_t* r = tuple_addr(i + 1);
    const int n = static_cast<int16_t>(w_be::load16(r + 2));
    w_assert(n >= 0 && 4 + n + trailer_len(is_leaf()) <= tuple_size(i + 1));
    klen = w_be::load16(r + 4 + n);
    w_assert(klen <= n);
    key = reinterpret_cast<const char*>(r + 4);
    el = key + klen;
    elen = n - klen;
  }
  uint32_t child(int i) const;
  w_rc_t shift(int i, btree_p& rsib) { return zkeyed_p::shift(i, &rsib, is_compressed()); }
  // Copies every entry record unchanged; the caller formats new_page first.
  w_rc_t copy_to_new_page(btree_p& new_page);

  // Moves the upper entries to the empty right sibling so that this page
  // keeps about split_factor percent of the bytes, counting a new entry of
  // addition bytes meant for index slot. On return left_heavy tells whether
  // the new entry goes here, and slot is its index on the page it goes to.
  w_rc_t distribute(btree_p& rsib, bool& left_heavy, int& slot, uint32_t addition,
                    int split_factor);
  // Takes this page out of its sibling chain; unfixes this page and rsib
  // and latches the left sibling only after both are released.
  w_rc_t _unlink(btree_p& rsib);
  // Frees the child of entry slot (of pid0 when slot < 0) and drops the
  // reference.
  w_rc_t cut_page(lpid_t& child_pid, int slot);

  void leaf_stats(btree_lf_stats_t& s);
  void int_stats(btree_int_stats_t& s);
  void print(sortorder::keytype kt, bool print_elem);

 private:
  btctrl_t _h() const { return btctrl_t::load(get_hdr()); }
  w_rc_t _set_flag(flag_t f, bool compensate);
  w_rc_t _clr_flag(flag_t f, bool compensate);
  w_rc_t _change_flags(uint16_t flags, bool compensate);
};
