// Prefix-compressed keyed pages: like keyed pages, slot 0 holds the owner's
// header and the other slots entries of a key and an element, but an entry
// may leave out the leading key bytes it shares with the entry before it.
// Base of the B+-tree page (btree_p.h).
#pragma once

#include <cstdint>

#include "page/keyed.h"
#include "page/page.h"
#include "vec_t.h"

// Entry record (slot i + 1 holds entry i); big-endian:
//
//   Byte     Size     Field
//      0        2     prefix length p (signed): leading key bytes not stored,
//                     equal to those of the previous entry's key; 0 for entry 0
//      2        2     key length n (signed)
//      4    n - p     stored key bytes: the key from position p on
//  4+n-p     rest     element
//
// The prefix level of an entry is the number of earlier entries a rebuild of
// its key visits: 0 without a prefix, else one more than the level of the
// entry before. New compression is made only on top of entries whose level is
// below max_prefix_level.
class zkeyed_p : public page_p {
 public:
  static constexpr int max_prefix_level = 10;

  zkeyed_p() = default;
  zkeyed_p(page_s* s, uint32_t store_flags) : page_p(s, store_flags) {}
  zkeyed_p(const zkeyed_p& p) : page_p(p) {}
  zkeyed_p& operator=(const zkeyed_p& p) {
    page_p::operator=(p);
    return *this;
  }
  ~zkeyed_p() override = default;

  w_rc_t fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
             smlevel_0::store_flag_t& store_flags, bool ignore_store_id = false, int refbit = 1) {
    return _fix(false, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  w_rc_t conditional_fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
                         smlevel_0::store_flag_t& store_flags, bool ignore_store_id = false,
                         int refbit = 1) {
    return _fix(true, pid, mode, page_flags, store_flags, ignore_store_id, refbit);
  }
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit);

  w_rc_t format(const lpid_t&, tag_t, uint32_t) { return RCOK; }
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags, const cvec_t& hdr) {
    return format_with_header(*this, pid, tag, page_flags, hdr);
  }
  const uint8_t* get_hdr() const { return tuple_addr(0); }
  w_rc_t set_hdr(const cvec_t& hdr) { return splice(0, 0, static_cast<int>(hdr.size()), hdr); }

  int nrecs() const { return nslots() - 1; }
  int rec_size(int i) const { return tuple_size(i + 1); }
  void ntoh() {}

  // Appends entry i's whole key to key as pieces pointing into the page and
  // gives its prefix length and level and its element. Valid while the page
  // stays fixed and unchanged.
  void rec(int i, int& prefix_len, int& prefix_level, cvec_t& key, const char*& el,
           int& elen) const;
  void rec(int i, cvec_t& key, const char*& el, int& elen) const {
    int p, l;
    rec(i, p, l, key, el, elen);
  }
  int prefix_len(int i) const { return static_cast<int16_t>(w_be::load16(tuple_addr(i + 1))); }
  int key_len(int i) const { return static_cast<int16_t>(w_be::load16(tuple_addr(i + 1) + 2)); }
  int rec_expanded_size(int i) const { return rec_size(i) + prefix_len(i); }

  // Without do_it only tests whether the entry fits stored whole
  // (eRECWONTFIT when not). With compress, shares the key's leading bytes
  // with its neighbours where the rules allow.
  w_rc_t insert(const cvec_t& key, const cvec_t& el, int i, bool do_it, bool compress);
  // Removes entry i; with compressed, repairs the next entry's prefix.
  w_rc_t remove(int i, bool compressed);
  // Re-stores entry i with another prefix length. Precondition: its key
  // shares new_prefix_len leading bytes with the entry before.
  w_rc_t rewrite(int i, int new_prefix_len);
  // Moves entries i .. nrecs() - 1 in front of rsib's entries; the first
  // moved entry is stored whole there. eRECWONTFIT, with neither page
  // changed, when they do not fit.
  w_rc_t shift(int i, zkeyed_p* rsib, bool compressed);

  static constexpr int min_entry_size() { return 12; }
  static constexpr int max_num_entries() { return 676; }
  void dump(int, int, const char*) const {}

 private:
  // Length of the common prefix of a and b; a's whole length when equal.
  static int common_prefix(const cvec_t& a, const cvec_t& b);
  // Prefix level of entry i (rebuild without gathering bytes).
  int _level(int i) const;
};
