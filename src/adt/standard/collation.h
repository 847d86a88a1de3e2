// The collation of character values over plain bytes: signed 8-bit bytes,
// the shorter text continued with blanks (so trailing blanks never count and
// bytes 128 to 255 sort below every ASCII byte). CharBasedAdt::Compare runs
// it window by window; STRING runs it on two texts in memory at once.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collation {

// The index of the first byte where a and b differ, or n.
inline uint32_t firstMismatch(const char* a, const char* b, uint32_t n) {
  uint32_t i = 0;
  // Equal runs pass at memcmp's pace, a block at a time; only the block
  // that differs is searched for the byte.
  constexpr uint32_t kBlock = 512;
  if (n >= 64) {
    while (n - i > kBlock && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
    if (n - i <= kBlock && std::memcmp(a + i, b + i, n - i) == 0) return n;
  }
#if defined(__SSE2__)
  for (; i + 32 <= n; i += 32) {
    const __m128i e0 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const __m128i e1 =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(e0)) |
                          static_cast<uint32_t>(_mm_movemask_epi8(e1)) << 16;
    if (same != 0xFFFFFFFFu) return i + static_cast<uint32_t>(__builtin_ctz(~same));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      const uint64_t d = x ^ y;
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return i + static_cast<uint32_t>(__builtin_ctzll(d)) / 8;
      else
        return i + static_cast<uint32_t>(__builtin_clzll(d)) / 8;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// -1 or 1 as byte a sorts before or after byte b (they differ).
inline int byteOrder(char a, char b) {
  return static_cast<signed char>(a) < static_cast<signed char>(b) ? -1 : 1;
}

// The n bytes of the longer text's rest against blanks: 0 when all are
// blanks, else the order of the first other byte against the blank.
inline int restAgainstBlanks(const char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != ' ') return byteOrder(p[i], ' ');
  return 0;
}

// The collation of two texts in memory.
inline int collate(const char* a, uint32_t na, const char* b, uint32_t nb) {
  const uint32_t n = na < nb ? na : nb;
  const uint32_t i = firstMismatch(a, b, n);
  if (i < n) return byteOrder(a[i], b[i]);
  if (na > n) return restAgainstBlanks(a + n, na - n);
  if (nb > n) return -restAgainstBlanks(b + n, nb - n);
  return 0;
}

}  // namespace collation
