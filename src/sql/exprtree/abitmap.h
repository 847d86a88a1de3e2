// Abitmap_t: a set of bits over 32-bit words whose bit count is not kept but
// passed to every operation, the base of the optimizer's sets (aset.h).
// Bit i lives in word i / 32 at position i % 32 from the least significant
// bit; a bitmap of n bits has words(n) words, one even for n <= 0.
//
// Invariants:
//   1. The caller passes the same n to every operation of one bitmap.
//   2. Bits at n and above stay clear: Not masks them off, and every other
//      operation only combines words that already keep them clear.
//   3. Up to kInlineWords words live in the object itself: the optimizer
//      makes and drops sets by the hundred thousand per statement, and a
//      query's relations, attributes and predicates mostly fit 128 bits.
//      Wider bitmaps take their words from array new.
#pragma once

#include <cstdint>

class Abitmap_t {
 public:
  // n bits, all clear.
  explicit Abitmap_t(int n);
  // n bits copied from other.
  Abitmap_t(const Abitmap_t& other, int n);
  virtual ~Abitmap_t();
  // A bitmap cannot be copied without its bit count.
  Abitmap_t(const Abitmap_t&) = delete;
  Abitmap_t& operator=(const Abitmap_t&) = delete;

  // The number of words that hold n bits.
  static int words(int n) { return n <= 0 ? 1 : (n - 1) / 32 + 1; }
  static constexpr int kInlineWords = 4;

  void Copy(const Abitmap_t& other, int n);
  // In place, word by word; Minus clears every bit that is set in other.
  void And(const Abitmap_t& other, int n);
  void Or(const Abitmap_t& other, int n);
  void Minus(const Abitmap_t& other, int n);
  // Inverts the bits below n.
  void Not(int n);
  void Clear(int n);

  // This contained in other.
  bool IsSubsetOf(const Abitmap_t& other, int n) const;
  bool IsEqualTo(const Abitmap_t& other, int n) const;
  int NumberOfBitsOn(int n) const;
  // The lowest set bit below n; -1 when there is none.
  int FirstBit(int n) const;
  // The lowest set bit from `from` up to n; n when there is none.
  int NextBit(int from, int n) const;
  // The lowest bit below n set in both this and other; -1 when there is
  // none. Word by word, without an intersection to make.
  int FirstCommonBit(const Abitmap_t& other, int n) const;
  // The sum of the words as 32-bit integers, wrapping around.
  int32_t Hash(int n) const;
  bool IsEmpty(int n) const;
  bool AreAllBitsOn(int n) const;

 protected:
  // Bit i, which lies below n.
  void SetBit(int i) { word_of(i) |= mask_of(i); }
  void ClearBit(int i) { word_of(i) &= ~mask_of(i); }
  bool TestBit(int i) const { return (words_[i / 32] & mask_of(i)) != 0; }

 private:
  uint32_t& word_of(int i) { return words_[i / 32]; }
  static uint32_t mask_of(int i) { return uint32_t{1} << (i % 32); }
  // The bits of the last word that lie below n: all of them when n is a
  // positive multiple of 32, none when n is 0.
  static uint32_t last_mask(int n);
  uint32_t* words_for(int n);

  uint32_t* words_;  // words(n): inline_ or, when wider, array new; owned
  uint32_t inline_[kInlineWords];
};
