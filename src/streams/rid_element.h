// The stored form of a record id as the element of an index entry: 16 bytes,
// big-endian, read and written only through these two functions.
//
//   offset  size  field
//   0       2     volume number
//   2       2     0
//   4       4     store number
//   8       4     page number
//   12      2     slot (signed)
//   14      2     0
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "w_endian.h"

inline constexpr uint32_t kRidElementBytes = 16;

inline void storeRidElement(const rid_t& rid, unsigned char* out) {
  w_be::store16(out, static_cast<uint16_t>(rid.vol()));
  w_be::store16(out + 2, 0);
  w_be::store32(out + 4, rid.pid.store());
  w_be::store32(out + 8, rid.pid.page);
  w_be::store16(out + 12, static_cast<uint16_t>(rid.slot));
  w_be::store16(out + 14, 0);
}

inline rid_t loadRidElement(const unsigned char* in) {
  const lpid_t page(vid_t(w_be::load16(in)), w_be::load32(in + 4), w_be::load32(in + 8));
  return rid_t(page, static_cast<int16_t>(w_be::load16(in + 12)));
}
