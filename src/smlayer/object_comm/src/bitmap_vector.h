// Growable bit vectors for the global deadlock detector's wait-for graph and
// client sets. Bit i lives in word i / 32 at position i % 32 from the least
// significant bit; words past the highest bit ever set are 0; never shrinks.
#pragma once

#include <cstdint>

#include "w_factory.h"

class BitMapVector {
 public:
  static constexpr uint32_t none = 0xFFFFFFFFu;

  explicit BitMapVector(uint32_t numBits);
  BitMapVector(const BitMapVector& other);
  BitMapVector& operator=(const BitMapVector& other);
  ~BitMapVector();

  // Compares this vector's words with other's at the same index; a word that
  // `other` lacks counts as 0, so a vector of 0 words equals anything.
  bool operator==(const BitMapVector& other) const;
  bool operator!=(const BitMapVector& other) const { return !(*this == other); }

  void Resize(uint32_t words);
  void ClearAll();
  void SetBit(uint32_t i);
  void ClearBit(uint32_t i);
  bool IsBitSet(uint32_t i) const;
  // The lowest set bit >= i, or `none`.
  uint32_t FirstSetOnOrAfter(uint32_t i) const;
  // The lowest clear bit >= i; i itself beyond the end; numWords * 32 when
  // every bit from i on is set.
  uint32_t FirstClearOnOrAfter(uint32_t i) const;
  // ORs `other` in; sets `changed` when it brought a new bit, never clears it.
  void OrInBitVector(const BitMapVector& other, bool& changed);

  uint32_t words() const { return numWords; }

  // The detector makes and drops many vectors: they come from their own pool.
  W_FACTORY_OPERATORS(BitMapVector, factory())

 private:
  static w_fastnew_t& factory();

  uint32_t numWords;
  uint32_t* bits;
};
