// Bit vectors: word-at-a-time scans; growth is exact.
#include "bitmap_vector.h"

#include <algorithm>
#include <cstring>

// The pool is built on first use and never deleted, so vectors destroyed during program exit can
// still give their memory back.
w_fastnew_t& BitMapVector::factory() {
  static w_fastnew_t* const f =
      new w_fastnew_t(sizeof(BitMapVector), 64, "BitMapVector", __LINE__, __FILE__);
  return *f;
}

// The sum is made in 64 bits because numBits near 2^32 would wrap; 33 bits give 2 words and 0 bits
// give none. numWords must stay declared before bits, whose allocation uses it.
BitMapVector::BitMapVector(uint32_t numBits)
    : numWords(static_cast<uint32_t>((uint64_t{numBits} + 31) / 32)),
      bits(new uint32_t[numWords]()) {}

BitMapVector::BitMapVector(const BitMapVector& other)
    : numWords(other.numWords), bits(new uint32_t[numWords]) {
  std::memcpy(bits, other.bits, sizeof(uint32_t) * numWords);
}

BitMapVector::~BitMapVector() { delete[] bits; }

BitMapVector& BitMapVector::operator=(const BitMapVector& other) {
  if (this == &other) return *this;
  // Does nothing when this vector is already longer; the fill below then zeroes the extra words,
  // which would otherwise keep old bits.
  Resize(other.numWords);
  std::memcpy(bits, other.bits, sizeof(uint32_t) * other.numWords);
  std::fill(bits + other.numWords, bits + numWords, 0u);
  return *this;
}

bool BitMapVector::operator==(const BitMapVector& other) const {
  for (uint32_t w = 0; w < numWords; ++w) {
    const uint32_t b = w < other.numWords ? other.bits[w] : 0;
    if (bits[w] != b) return false;
  }
  return true;
}

void BitMapVector::Resize(uint32_t words) {
  if (words <= numWords) return;
  // The new words start at 0, so growing never sets a bit.
  uint32_t* fresh = new uint32_t[words]();
  std::memcpy(fresh, bits, sizeof(uint32_t) * numWords);
  delete[] bits;
  bits = fresh;
  numWords = words;
}

void BitMapVector::ClearAll() { std::fill(bits, bits + numWords, 0u); }

void BitMapVector::SetBit(uint32_t i) {
  if (i / 32 >= numWords) Resize(i / 32 + 1);
  bits[i / 32] |= 1u << (i % 32);
}

void BitMapVector::ClearBit(uint32_t i) {
  if (i / 32 < numWords) bits[i / 32] &= ~(1u << (i % 32));
}

bool BitMapVector::IsBitSet(uint32_t i) const {
  return i / 32 < numWords && (bits[i / 32] >> (i % 32)) & 1;
}

uint32_t BitMapVector::FirstSetOnOrAfter(uint32_t i) const {
  for (uint32_t w = i / 32; w < numWords; ++w) {
    uint32_t word = bits[w];
    // Drops the bits below i, in the first word only.
    if (w == i / 32) word &= ~0u << (i % 32);
    if (word != 0) return w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
  }
  return none;
}

uint32_t BitMapVector::FirstClearOnOrAfter(uint32_t i) const {
  // Without this test a start beyond the end would return numWords * 32, which is less than i.
  if (i / 32 >= numWords) return i;
  for (uint32_t w = i / 32; w < numWords; ++w) {
    // Inverted, the clear bits become ones and the same lowest-one search finds them; the zero
    // test comes first because __builtin_ctz(0) is undefined.
    uint32_t word = ~bits[w];
    if (w == i / 32) word &= ~0u << (i % 32);
    if (word != 0) return w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
  }
  return numWords * 32;
}

void BitMapVector::OrInBitVector(const BitMapVector& other, bool& changed) {
  Resize(other.numWords);
  for (uint32_t w = 0; w < other.numWords; ++w) {
    // Must come before the OR, after which no bit would look new. Growth by zero words alone does
    // not count as a change.
    if (other.bits[w] & ~bits[w]) changed = true;
    bits[w] |= other.bits[w];
  }
}
