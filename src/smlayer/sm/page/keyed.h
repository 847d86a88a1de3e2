// Keyed pages: slotted pages whose slot 0 holds the owner's fixed header and
// whose other slots hold (key, element, child) entries in the order the
// owner chooses. Base of the R-tree pages.
#pragma once

#include <cstdint>

#include "page/page.h"
#include "vec_t.h"
#include "w_endian.h"

// Entry record, a view over a record on the page; big-endian, read through
// the accessors only.
//
//   Byte   Size  Field
//      0      2  klen   key length
//      2      2  elen   element length
//      4      4  child  child page number (0 when the owner has none)
//      8   klen  key
//   8+klen elen  element
class keyrec_t {
 public:
  struct hdr_s {
    static constexpr int size = 8;
    uint8_t b[size];
  };

  explicit keyrec_t(const uint8_t* rec) : _r(rec) {}

  uint16_t klen() const { return w_be::load16(_r); }
  uint16_t elen() const { return w_be::load16(_r + 2); }
  uint32_t child() const { return w_be::load32(_r + 4); }
  const uint8_t* key() const { return _r + hdr_s::size; }
  const uint8_t* sep() const { return key(); }
  const uint8_t* elem() const { return key() + klen(); }
  int slen() const { return klen() + elen(); }
  int rlen() const { return hdr_s::size + slen(); }
  const uint8_t* _body() const { return _r + hdr_s::size; }

 private:
  const uint8_t* _r;
};

class keyed_p : public page_p {
 public:
  keyed_p() = default;
  keyed_p(page_s* s, uint32_t store_flags) : page_p(s, store_flags) {}
  keyed_p(const keyed_p& p) : page_p(p) {}
  keyed_p& operator=(const keyed_p& p) {
    page_p::operator=(p);
    return *this;
  }
  ~keyed_p() override = default;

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

  // A keyed page gets its header only through the four-argument form.
  w_rc_t format(const lpid_t&, tag_t, uint32_t) { return RCOK; }
  w_rc_t format(const lpid_t& pid, tag_t tag, uint32_t page_flags, const cvec_t& hdr);

  const uint8_t* get_hdr() const { return tuple_addr(0); }
  // Overwrites the leading hdr.size() bytes of the header record.
  w_rc_t set_hdr(const cvec_t& hdr);

  keyrec_t rec(int i) const { return keyrec_t(tuple_addr(i + 1)); }
  int rec_size(int i) const { return tuple_size(i + 1); }
  int nrecs() const { return nslots() - 1; }

  w_rc_t insert(const cvec_t& key, const cvec_t& el, int i, uint32_t child = 0);
  // Whether insert would find room for an entry of key and el; changes
  // nothing.
  bool fits(const cvec_t& key, const cvec_t& el);
  w_rc_t remove(int i) { return remove_compress(i + 1, 1); }
  // Moves entries i .. nrecs() - 1 in front of rsib's entries.
  w_rc_t shift(int i, keyed_p* rsib);
  void ntoh() {}
};

// Formats a keyed or prefix-compressed keyed page with hdr as slot 0,
// logged as one page-format record.
w_rc_t format_with_header(page_p& page, const lpid_t& pid, page_p::tag_t tag, uint32_t page_flags,
                          const cvec_t& hdr);
