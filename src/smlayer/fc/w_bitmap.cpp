// Searches and counts over bit arrays, and the owning and wrapping bitmap.
#include "w_bitmap.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "w_base.h"
#include "w_rc.h"

namespace w_bits {

namespace {

// The byte's bits that equal `value`, as set bits.
inline unsigned matching(unsigned char b, bool value) {
  return value ? b : static_cast<unsigned char>(~b);
}

}  // namespace

// Both searches go a byte at a time: a byte without a matching bit is
// skipped whole, and the first matching bit of a byte is found with one
// count-zeros instruction.
int64_t first(const unsigned char* bm, uint64_t size, uint64_t start, bool value) {
  if (start >= size) return -1;
  const uint64_t last_byte = (size - 1) >> 3;
  uint64_t byte = start >> 3;
  unsigned bits = matching(bm[byte], value) & (0xFFu << (start & 7));
  for (;;) {
    if (byte == last_byte) bits &= 0xFFu >> (7 - ((size - 1) & 7));
    if (bits != 0) return static_cast<int64_t>(byte * 8 + __builtin_ctz(bits));
    if (byte == last_byte) return -1;
    ++byte;
    bits = matching(bm[byte], value);
  }
}

int64_t last(const unsigned char* bm, uint64_t start, bool value) {
  uint64_t byte = start >> 3;
  unsigned bits = matching(bm[byte], value) & (0xFFu >> (7 - (start & 7)));
  for (;;) {
    if (bits != 0) return static_cast<int64_t>(byte * 8 + 31 - __builtin_clz(bits));
    if (byte == 0) return -1;
    --byte;
    bits = matching(bm[byte], value);
  }
}

uint64_t count(const unsigned char* bm, uint64_t size) {
  const uint64_t whole = size >> 3;
  uint64_t n = 0;
  for (uint64_t b = 0; b < whole; ++b) n += static_cast<uint64_t>(__builtin_popcount(bm[b]));
  if ((size & 7) != 0)
    n += static_cast<uint64_t>(__builtin_popcount(bm[whole] & ((1u << (size & 7)) - 1)));
  return n;
}

}  // namespace w_bits

w_bitmap_t::w_bitmap_t(uint32_t size) : ptr(nullptr), sz(size), mem(true) {
  const size_t bytes = bytesForBits(size);
  if (bytes == 0) return;
  ptr = static_cast<unsigned char*>(std::malloc(bytes));
  if (ptr == nullptr) W_FATAL(fcOUTOFMEMORY);
}

w_bitmap_t::w_bitmap_t(const w_bitmap_t& r) : ptr(r.ptr), sz(r.sz), mem(r.mem) { w_assert(!r.mem); }

w_bitmap_t& w_bitmap_t::operator=(const w_bitmap_t& r) {
  w_assert(!mem && !r.mem);
  ptr = r.ptr;
  sz = r.sz;
  return *this;
}

w_bitmap_t::~w_bitmap_t() {
  if (mem) std::free(ptr);
}

void w_bitmap_t::resetPtr(unsigned char* p, uint32_t size) {
  w_assert(!mem);
  ptr = p;
  sz = size;
}

void w_bitmap_t::zero() {
  if (sz != 0) std::memset(ptr, 0, bytesForBits(sz));
}

void w_bitmap_t::fill() {
  if (sz != 0) std::memset(ptr, 0xFF, bytesForBits(sz));
}

std::ostream& operator<<(std::ostream& o, const w_bitmap_t& m) {
  for (uint32_t i = 0; i < m.size(); ++i) o << (m.is_set(i) ? '1' : '0');
  return o;
}
