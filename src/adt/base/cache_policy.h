// The chunk cache policy of a large value or of a function's result: how
// many of its chunks may stay in the chunk cache. Large-store lists carry two
// (the owner's and the result's); the array types keep one of their own, in
// the same stored form.
//
// Stored form, 12 bytes, big-endian:
//   offset size field
//   0      4    _numChunks, unsigned
//   4      4    _cacheAll, 0 or 1
//   8      4    _initialized, 0 or 1
#pragma once

#include <cstdint>

#include "w_endian.h"

struct CachePolicy {
  static constexpr uint32_t kStoredLen = 12;

  uint32_t _numChunks = 0;  // chunks to cache
  bool _cacheAll = false;   // cache every chunk
  bool _initialized = false;

  void reset() { *this = CachePolicy(); }
  bool operator==(const CachePolicy&) const = default;

  // p holds kStoredLen bytes.
  void toBytes(void* p) const {
    uint8_t* b = static_cast<uint8_t*>(p);
    w_be::store32(b, _numChunks);
    w_be::store32(b + 4, _cacheAll ? 1 : 0);
    w_be::store32(b + 8, _initialized ? 1 : 0);
  }
  // False, and the policy unchanged, when a flag word is neither 0 nor 1.
  bool fromBytes(const void* p) { return set(p, false); }
  // The same from a little-endian sender: each word reversed.
  bool fromSwappedBytes(const void* p) { return set(p, true); }

 private:
  bool set(const void* p, bool swapped) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint32_t w[3];
    for (int i = 0; i < 3; ++i) {
      w[i] = w_be::load32(b + 4 * i);
      if (swapped) w[i] = __builtin_bswap32(w[i]);
    }
    if (w[1] > 1 || w[2] > 1) return false;
    _numChunks = w[0];
    _cacheAll = w[1] == 1;
    _initialized = w[2] == 1;
    return true;
  }
};
