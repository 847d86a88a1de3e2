// The long path of the collation's search for the first differing byte.
#include "collation.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collation {

uint32_t firstMismatchLong(const char* a, const char* b, uint32_t n) {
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
  for (uint32_t at; i + 8 <= n; i += 8)
    if (eightDiffer(a + i, b + i, at)) return i + at;
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

}  // namespace collation
