// The C-callable bit-map functions, over the foundation's bit searches.
#include "bitmap.h"

#include <cstdio>
#include <cstring>

#include "w_base.h"
#include "w_bitmap.h"

namespace {

// A negative size is an empty map; a search from a negative start begins at
// bit 0.
inline uint64_t bits(int size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

// A bit that is tested or changed must exist.
inline uint64_t position(int offset) {
  w_assert(offset >= 0);
  return static_cast<uint64_t>(offset);
}

}  // namespace

// Whole bytes are cleared: a size of 10 clears 2 bytes, so bits 10 to 15 change too.
void bm_zero(unsigned char* bm, int size) { std::memset(bm, 0, w_bits::bytes_for(bits(size))); }

// The spare bits of the last byte are set as well; the counts and forward searches stop at size
// and do not see them.
void bm_fill(unsigned char* bm, int size) { std::memset(bm, 0xFF, w_bits::bytes_for(bits(size))); }

bool bm_is_set(const unsigned char* bm, int offset) { return w_bits::is_set(bm, position(offset)); }

// The complement of the same test, so a negative offset fails the same assertion as in bm_is_set.
bool bm_is_clr(const unsigned char* bm, int offset) {
  return !w_bits::is_set(bm, position(offset));
}

void bm_set(unsigned char* bm, int offset) { w_bits::set(bm, position(offset)); }

void bm_clr(unsigned char* bm, int offset) { w_bits::clr(bm, position(offset)); }

int bm_first_set(const unsigned char* bm, int size, int start) {
  return static_cast<int>(w_bits::first(bm, bits(size), bits(start), true));
}

int bm_first_clr(const unsigned char* bm, int size, int start) {
  return static_cast<int>(w_bits::first(bm, bits(size), bits(start), false));
}

// The negative start is handled here because bits() would turn it into 0, and the search would
// then look at bit 0 instead of finding nothing.
int bm_last_set(const unsigned char* bm, int, int start) {
  return start < 0 ? -1 : static_cast<int>(w_bits::last(bm, bits(start), true));
}

int bm_last_clr(const unsigned char* bm, int, int start) {
  return start < 0 ? -1 : static_cast<int>(w_bits::last(bm, bits(start), false));
}

int bm_num_set(const unsigned char* bm, int size) {
  return static_cast<int>(w_bits::count(bm, bits(size)));
}

int bm_num_clr(const unsigned char* bm, int size) {
  // Subtracting from the clamped size keeps spare bits out of the count: for the byte 0xA5 and
  // size 3, bits 0 and 2 are set, which leaves 3 - 2 = 1. A negative size gives 0.
  return static_cast<int>(bits(size) - w_bits::count(bm, bits(size)));
}

void bm_print(unsigned char* bm, int size) {
  for (uint64_t i = 0; i < bits(size); ++i) std::putchar(w_bits::is_set(bm, i) ? '1' : '0');
}
