// The stored forms of the spatial join's elements and their sorts.
#include "join/spatial_elements.h"

#include <cstring>

#include "rid_element.h"
#include "w_endian.h"

// Clearing all 60 bytes first leaves bytes 16 to 31 and 36 to 43 zero, since no later write
// reaches them.
void KPelem::store(unsigned char* out) const {
  std::memset(out, 0, kKPelemBytes);
  w_be::store32(out, static_cast<uint32_t>(xlo));
  w_be::store32(out + 4, static_cast<uint32_t>(ylo));
  w_be::store32(out + 8, static_cast<uint32_t>(xhi));
  w_be::store32(out + 12, static_cast<uint32_t>(yhi));
  w_be::store32(out + 32, 2);
  storeRidElement(rid, out + 44);
}

// The cast back to int32_t restores negative coordinates: a stored ffffffff loads as -1. The
// dimension word at 32 is neither read nor checked.
KPelem KPelem::load(const unsigned char* in) {
  KPelem e;
  e.xlo = static_cast<int32_t>(w_be::load32(in));
  e.ylo = static_cast<int32_t>(w_be::load32(in + 4));
  e.xhi = static_cast<int32_t>(w_be::load32(in + 8));
  e.yhi = static_cast<int32_t>(w_be::load32(in + 12));
  e.rid = loadRidElement(in + 44);
  return e;
}

void join_elem_t::store(unsigned char* out) const {
  storeRidElement(rid1, out);
  storeRidElement(rid2, out + kRidElementBytes);
}

// The outer index is not among the 32 bytes, so a loaded pair has outer at 0.
join_elem_t join_elem_t::load(const unsigned char* in) {
  join_elem_t e;
  e.rid1 = loadRidElement(in);
  e.rid2 = loadRidElement(in + kRidElementBytes);
  return e;
}

bool operator<(const sRid& a, const sRid& b) {
  if (a.vol != b.vol) return a.vol < b.vol;
  if (a.store != b.store) return a.store < b.store;
  return a.page < b.page;
}

void qksort(KPelem* items, int n) {
  spatial::qksortBy(items, n, [](const KPelem& a, const KPelem& b) { return a.xlo < b.xlo; });
}

// Pairs whose inner pages are 7, 3, 7 come out as 3, 7, 7, so the pairs of one page lie side by
// side.
void qksort(join_elem_t* items, int n) {
  spatial::qksortBy(items, n, [](const join_elem_t& a, const join_elem_t& b) {
    return sRid::of(a.rid2) < sRid::of(b.rid2);
  });
}
