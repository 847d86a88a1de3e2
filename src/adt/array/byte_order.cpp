// Whole-buffer byte swaps (byte_order.h). On x86-64 each has a clone for
// AVX2, chosen when the program starts on a processor that has it: the
// baseline instruction set has no byte shuffle, and a chunk record is
// turned around twice on every write and once on every read.
#include "byte_order.h"

#include <bit>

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
