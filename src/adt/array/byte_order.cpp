// Whole-buffer byte swaps (byte_order.h). On x86-64 each has a clone for
// AVX2, chosen when the program starts on a processor that has it: the
// baseline instruction set has no byte shuffle, and a chunk record is
// turned around twice on every write and once on every read.
#include "byte_order.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && !defined(__clang__)
#define TARV_SWAP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARV_SWAP_CLONES
#endif

TARV_SWAP_CLONES void swapToFromBigEndian(uint16_t* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little)
    for (size_t i = 0; i < n; ++i) p[i] = __builtin_bswap16(p[i]);
}

TARV_SWAP_CLONES void swapToFromBigEndian(uint32_t* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little)
    for (size_t i = 0; i < n; ++i) p[i] = __builtin_bswap32(p[i]);
}

namespace {

template <typename U>
TARV_SWAP_CLONES void copySwappedAs(char* __restrict dst, const char* __restrict src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    U v;
    std::memcpy(&v, src + i * sizeof(U), sizeof(U));
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (sizeof(U) == 2)
        v = __builtin_bswap16(v);
      else
        v = __builtin_bswap32(v);
    }
    std::memcpy(dst + i * sizeof(U), &v, sizeof(U));
  }
}

}  // namespace

void copySwapped(char* dst, const char* src, size_t n, size_t width) {
  if (width == 2)
    copySwappedAs<uint16_t>(dst, src, n);
  else if (width == 4)
    copySwappedAs<uint32_t>(dst, src, n);
  else
    std::memcpy(dst, src, n * width);
}
