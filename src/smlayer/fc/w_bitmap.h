// Bit arrays over bytes: the searches and counts shared by w_bitmap_t and the
// bm_ functions of the common layer, and w_bitmap_t itself, which wraps a
// caller's bytes or owns bytes it allocated. Bit i is bit i % 8 (value
// 2^(i % 8)) of byte i / 8; pages, extent maps and records store this layout.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace w_bits {

// (n + 7) / 8: 0 bytes for 0 bits, 1 for 1 to 8.
inline uint64_t bytes_for(uint64_t nbits) { return (nbits + 7) / 8; }

inline bool is_set(const unsigned char* bm, uint64_t i) { return (bm[i >> 3] >> (i & 7)) & 1; }
inline void set(unsigned char* bm, uint64_t i) {
  bm[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
}
inline void clr(unsigned char* bm, uint64_t i) {
  bm[i >> 3] &= static_cast<unsigned char>(~(1u << (i & 7)));
}

// The smallest i with start <= i < size whose bit equals `value`, or -1.
// No byte is read when start >= size, nor any byte past bit size - 1.
int64_t first(const unsigned char* bm, uint64_t size, uint64_t start, bool value);
// The largest i with 0 <= i <= start whose bit equals `value`, or -1.
int64_t last(const unsigned char* bm, uint64_t start, bool value);
// How many of bits 0 to size - 1 are set.
uint64_t count(const unsigned char* bm, uint64_t size);

}  // namespace w_bits

// Copies share the bytes (all three fields are copied), so a bitmap that owns
// its bytes must never be copied or assigned, nor be assigned to: that would
// free the bytes twice or leak them. Both are assertion failures.
class w_bitmap_t {
 public:
  // Wraps the caller's bytes; they must hold bytesForBits(size) bytes.
  w_bitmap_t(unsigned char* p, uint32_t size) : ptr(p), sz(size), mem(false) {}
  // Owns bytesForBits(size) bytes, not cleared. Out of memory is fatal.
  explicit w_bitmap_t(uint32_t size);
  w_bitmap_t(const w_bitmap_t& r);
  w_bitmap_t& operator=(const w_bitmap_t& r);
  ~w_bitmap_t();

  // Points a bitmap that does not own its bytes at other bytes.
  void resetPtr(unsigned char* p, uint32_t size);

  uint32_t size() const { return sz; }
  unsigned char* addr() { return ptr; }
  const unsigned char* addr() const { return ptr; }
  static uint32_t bytesForBits(uint32_t n) { return static_cast<uint32_t>(w_bits::bytes_for(n)); }

  void zero();
  void fill();
  bool is_set(uint32_t i) const { return w_bits::is_set(ptr, i); }
  bool is_clr(uint32_t i) const { return !is_set(i); }
  void set(uint32_t i) { w_bits::set(ptr, i); }
  void clr(uint32_t i) { w_bits::clr(ptr, i); }

  // The smallest i with start <= i < size() whose bit is set (clear), or -1.
  int64_t first_set(uint32_t start) const { return w_bits::first(ptr, sz, start, true); }
  int64_t first_clr(uint32_t start) const { return w_bits::first(ptr, sz, start, false); }
  uint32_t num_set() const { return static_cast<uint32_t>(w_bits::count(ptr, sz)); }
  uint32_t num_clr() const { return sz - num_set(); }

 private:
  unsigned char* ptr;
  uint32_t sz;
  bool mem;
};

// Every bit as 0 or 1, nothing between them.
std::ostream& operator<<(std::ostream& o, const w_bitmap_t& m);
