// The last step of the 16-bit checks stored with log records and pages: a
// 64-bit hash of their bytes is mixed and folded to 16 bits.
#pragma once

#include <cstdint>

// Spreads every bit of h over the whole hash, then folds it to 16 bits. 0
// means "no check" where a check is stored, so it is never the result.
inline uint16_t w_fold_check16(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  const uint32_t f = static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
  const uint16_t c = static_cast<uint16_t>((f >> 16) ^ (f & 0xFFFFu));
  return c == 0 ? 1 : c;
}
