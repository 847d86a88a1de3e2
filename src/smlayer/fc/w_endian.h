// Big-endian load and store helpers. Every byte written to disk or sent to
// another server process goes through these: no struct casts, no alignment
// assumptions. Memory-only structures keep the machine's own order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace w_be {

template <typename T>
inline T swap_if_little(T v) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 2)
      return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    if constexpr (sizeof(T) == 4)
      return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    if constexpr (sizeof(T) == 8)
      return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
  return v;
}

template <typename T>
inline T load(const void* p) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 1)
    return v;
  else
    return swap_if_little(v);
}

template <typename T>
inline void store(void* p, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) > 1) v = swap_if_little(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t load16(const void* p) { return load<uint16_t>(p); }
inline uint32_t load32(const void* p) { return load<uint32_t>(p); }
inline uint64_t load64(const void* p) { return load<uint64_t>(p); }
inline void store16(void* p, uint16_t v) { store(p, v); }
inline void store32(void* p, uint32_t v) { store(p, v); }
inline void store64(void* p, uint64_t v) { store(p, v); }

}  // namespace w_be
