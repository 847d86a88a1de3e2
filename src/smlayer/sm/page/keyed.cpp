// Keyed pages: entry insertion, removal and moves to a sibling.

#include "page/keyed.h"

#include <vector>

#include "volume/vol_env.h"
#include "w_base.h"

// Maps keyed entries onto page_p's slots: entry i lives in slot i + 1, behind the header in slot
// 0. A new page therefore needs its header formatted in before its first entry.
w_rc_t format_with_header(page_p& page, const lpid_t& pid, page_p::tag_t tag, uint32_t page_flags,
                          const cvec_t& hdr) {
  W_DO(page.format(pid, tag, page_flags, false));
  // The page was just emptied, so its header fits.
  W_COERCE(page.insert_expand(0, 1, &hdr, false, true));
  // One page-format record stands for both steps.
  if (vol_env::log) return vol_env::log->page_format(page, 0, 1, &hdr);
  // The unlogged format and insert above do not mark the page dirty.
  page.set_dirty();
  return RCOK;
}

w_rc_t keyed_p::_fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
                     smlevel_0::store_flag_t& store_flags, bool ignore_store_id, int refbit) {
  W_DO(page_p::_fix(conditional, pid, t_keyed_p, mode, page_flags, store_flags, ignore_store_id,
                    refbit));
  // This three-argument form does nothing; a virgin page still needs the four-argument one.
  if (page_flags & t_virgin) W_DO(format(pid, t_keyed_p, page_flags));
  if (page_flags & t_remote) ntoh();
  return RCOK;
}

w_rc_t keyed_p::format(const lpid_t& pid, tag_t tag, uint32_t page_flags, const cvec_t& hdr) {
  return format_with_header(*this, pid, tag, page_flags, hdr);
}

w_rc_t keyed_p::set_hdr(const cvec_t& hdr) {
  return splice(0, 0, static_cast<int>(hdr.size()), hdr);
}

// A 5-byte key and 2-byte element make 15 bytes, taking 16 aligned plus a 4-byte slot entry.
w_rc_t keyed_p::insert(const cvec_t& key, const cvec_t& el, int i, uint32_t child) {
  uint8_t h[keyrec_t::hdr_s::size];
  w_be::store16(h, static_cast<uint16_t>(key.size()));
  w_be::store16(h + 2, static_cast<uint16_t>(el.size()));
  w_be::store32(h + 4, child);
  cvec_t rec(h, sizeof h);
  rec.put(key).put(el);
  return insert_expand(i + 1, 1, &rec, true, true);
}

bool keyed_p::fits(const cvec_t& key, const cvec_t& el) {
  // Only the sizes matter to the space test, so the header stays zero.
  uint8_t h[keyrec_t::hdr_s::size] = {};
  cvec_t rec(h, sizeof h);
  rec.put(key).put(el);
  return !insert_expand(1, 1, &rec, true, false).is_error();
}

// With 5 entries and i = 3, slots 4 and 5 become rsib's slots 1 and 2.
w_rc_t keyed_p::shift(int i, keyed_p* rsib) {
  const int n = nrecs();
  w_assert(i >= 0 && i < n);
  const int count = n - i;
  std::vector<cvec_t> v(count);
  for (int j = 0; j < count; ++j) v[j].put(tuple_addr(i + 1 + j), tuple_size(i + 1 + j));
  // Inserting first means a full sibling returns its error with this page unchanged.
  W_DO(rsib->insert_expand(1, count, v.data(), true, true));
  return remove_compress(i + 1, count);
}
