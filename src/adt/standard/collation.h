// The collation of character values over plain bytes: signed 8-bit bytes,
// the shorter text continued with blanks (so trailing blanks never count and
// bytes 128 to 255 sort below every ASCII byte). CharBasedAdt::Compare runs
// it window by window; STRING runs it on two texts in memory at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace collation {

// Whether the 8 bytes at a and b differ; if so, at is the first that does.
inline bool eightDiffer(const char* a, const char* b, uint32_t& at) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x == y) return false;
  const uint64_t d = x ^ y;
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    at = static_cast<uint32_t>(__builtin_ctzll(d)) / 8;
  else
    at = static_cast<uint32_t>(__builtin_clzll(d)) / 8;
  return true;
}

// firstMismatch from 64 bytes on, out of line so that short texts compare
// without its setup.
uint32_t firstMismatchLong(const char* a, const char* b, uint32_t n);

// The index of the first byte where a and b differ, or n.
inline uint32_t firstMismatch(const char* a, const char* b, uint32_t n) {
  if (n >= 64) return firstMismatchLong(a, b, n);
  uint32_t i = 0;
  for (uint32_t at; i + 8 <= n; i += 8)
    if (eightDiffer(a + i, b + i, at)) return i + at;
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
