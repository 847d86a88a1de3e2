// The page map of an extent: one byte whose bit i (least significant first)
// is set when page i of the extent's 8 pages is allocated. It is stored in the
// extent's entry on the extent-link pages and carried in the log records of
// page allocation; the aligned forms fill aligned fields of stored records.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"

// Stored forms (single bytes and zero filling: no byte order to choose):
//
//   form          offset  size  field
//   Pmap          0       1     bits: bit i set when page i is allocated
//   Pmap_Align2   0       1     bits
//                 1       1     zero
//   Pmap_Align4   0       1     bits
//                 1       1     zero
//                 2       2     zero
//
// The bit order is that of the bit-map functions over 8 bits. Searches take
// any start: one beyond the map finds nothing upward and begins at page 7
// downward, a negative one begins at page 0 upward and finds nothing downward.
class Pmap {
 public:
  static constexpr int kPages = 8;

  Pmap() = default;

  void set(int i) { bits = static_cast<uint8_t>(bits | 1u << i); }
  void clear(int i) { bits = static_cast<uint8_t>(bits & ~(1u << i)); }
  bool is_set(int i) const { return (bits >> i) & 1u; }
  bool is_clear(int i) const { return !is_set(i); }

  // Counted in the register: without a processor flag for it, the builtin
  // becomes a library call, and allocation counts the map of every full
  // extent it steps over.
  int num_set() const {
    unsigned v = bits;
    v = v - ((v >> 1) & 0x55u);
    v = (v & 0x33u) + ((v >> 2) & 0x33u);
    return static_cast<int>((v + (v >> 4)) & 0x0fu);
  }
  int num_clear() const { return kPages - num_set(); }

  int first_set(int start) const { return first(bits, start); }
  int first_clear(int start) const { return first(static_cast<uint8_t>(~bits), start); }
  int last_set(int start) const { return last(bits, start); }
  int last_clear(int start) const { return last(static_cast<uint8_t>(~bits), start); }

  bool is_empty() const { return bits == 0; }
  void clear_all() { bits = 0; }
  void set_all() { bits = 0xFF; }

  static constexpr int size() { return 1; }        // bytes
  static constexpr int count() { return kPages; }  // pages

  // Two lower-case hexadecimal digits.
  void print(std::ostream& o) const;

  uint8_t bits = 0;

 private:
  static int first(uint8_t m, int start) {
    if (start >= kPages) return -1;
    const unsigned from = m & (0xFFu << (start < 0 ? 0 : start));
    return from == 0 ? -1 : __builtin_ctz(from);
  }
  static int last(uint8_t m, int start) {
    if (start < 0) return -1;
    const unsigned upto = m & (0xFFu >> (kPages - 1 - (start >= kPages ? kPages - 1 : start)));
    return upto == 0 ? -1 : 31 - __builtin_clz(upto);
  }
};

std::ostream& operator<<(std::ostream& o, const Pmap& m);

// A map followed by one zero byte.
class Pmap_Align2 : public Pmap {
 public:
  Pmap_Align2() = default;
  // Copies only the map byte; the filling stays zero.
  Pmap_Align2& operator=(const Pmap& m) {
    bits = m.bits;
    return *this;
  }

 private:
  fill1 _fill1;
};

// A map followed by one zero byte and one zero 16-bit word.
class Pmap_Align4 : public Pmap_Align2 {
 public:
  Pmap_Align4() = default;
  using Pmap_Align2::operator=;

 private:
  fill2 _fill2;
};

static_assert(sizeof(Pmap) == 1 && sizeof(Pmap_Align2) == 2 && sizeof(Pmap_Align4) == 4);
