// Abitmap_t: the word loops of the bit sets.
#include "abitmap.h"

#include <bit>
#include <cstring>
#include <new>

#include "kel_check.h"

// Gives the bit sets their storage and runs their operations a word at a time. Both constructors
// take words from here and then fill them, as neither the inline words nor a new array starts out
// cleared. Later calls loop over words(n) words, so an n above the constructed one would run past
// the storage. Comparisons, emptiness and hash read whole words unmasked and so rely on clear bits
// from n up.
uint32_t* Abitmap_t::words_for(int n) {
  if (words(n) <= kInlineWords) return inline_;
  uint32_t* w = new (std::nothrow) uint32_t[words(n)];
  ACHECK(w != nullptr);
  return w;
}

Abitmap_t::Abitmap_t(int n) : words_(words_for(n)) { Clear(n); }

Abitmap_t::Abitmap_t(const Abitmap_t& other, int n) : words_(words_for(n)) { Copy(other, n); }

Abitmap_t::~Abitmap_t() {
  // The pointer itself tells which storage is in use, so no bit count is needed here.
  if (words_ != inline_) delete[] words_;
}

uint32_t Abitmap_t::last_mask(int n) {
  if (n <= 0) return 0;
  const int rest = n % 32;
  // For n = 40, rest is 8 and the mask 255. A rest of 0 needs its own case: the shift formula
  // would give an empty mask.
  return rest == 0 ? ~uint32_t{0} : (uint32_t{1} << rest) - 1;
}

void Abitmap_t::Copy(const Abitmap_t& other, int n) {
  std::memcpy(words_, other.words_, sizeof(uint32_t) * static_cast<size_t>(words(n)));
}

void Abitmap_t::And(const Abitmap_t& other, int n) {
  for (int i = 0; i < words(n); ++i) words_[i] &= other.words_[i];
}

void Abitmap_t::Or(const Abitmap_t& other, int n) {
  for (int i = 0; i < words(n); ++i) words_[i] |= other.words_[i];
}

void Abitmap_t::Minus(const Abitmap_t& other, int n) {
  for (int i = 0; i < words(n); ++i) words_[i] &= ~other.words_[i];
}

void Abitmap_t::Not(int n) {
  const int w = words(n);
  for (int i = 0; i < w; ++i) words_[i] = ~words_[i];
  words_[w - 1] &= last_mask(n);
}

void Abitmap_t::Clear(int n) {
  std::memset(words_, 0, sizeof(uint32_t) * static_cast<size_t>(words(n)));
}

bool Abitmap_t::IsSubsetOf(const Abitmap_t& other, int n) const {
  // A word is contained when OR-ing it into other's adds nothing: 5 | 7 is 7, but 5 | 6 is not 6.
  for (int i = 0; i < words(n); ++i)
    if ((words_[i] | other.words_[i]) != other.words_[i]) return false;
  return true;
}

bool Abitmap_t::IsEqualTo(const Abitmap_t& other, int n) const {
  for (int i = 0; i < words(n); ++i)
    if (words_[i] != other.words_[i]) return false;
  return true;
}

int Abitmap_t::NumberOfBitsOn(int n) const {
  const int w = words(n);
  int count = 0;
  for (int i = 0; i < w - 1; ++i) count += std::popcount(words_[i]);
  return count + std::popcount(words_[w - 1] & last_mask(n));
}

int Abitmap_t::FirstBit(int n) const {
  const int bit = NextBit(0, n);
  return bit < n ? bit : -1;
}

int Abitmap_t::NextBit(int from, int n) const {
  if (from < 0) from = 0;
  for (int i = from / 32; from < n && i < words(n); ++i) {
    // Drops bits below from: 33 starts in word 1 and skips bit 32. Later words start at a multiple
    // of 32, so nothing is dropped.
    const uint32_t w = words_[i] & (~uint32_t{0} << (from % 32));
    if (w != 0) {
      const int bit = i * 32 + std::countr_zero(w);
      return bit < n ? bit : n;
    }
    from = (i + 1) * 32;
  }
  return n;
}

int Abitmap_t::FirstCommonBit(const Abitmap_t& other, int n) const {
  for (int i = 0; i < words(n); ++i)
    if (const uint32_t w = words_[i] & other.words_[i]; w != 0) {
      const int bit = i * 32 + std::countr_zero(w);
      return bit < n ? bit : -1;
    }
  return -1;
}

int32_t Abitmap_t::Hash(int n) const {
  // Unsigned, so overflow wraps. Position among words is lost: {0} and {32} both hash to 1.
  uint32_t sum = 0;
  for (int i = 0; i < words(n); ++i) sum += words_[i];
  return static_cast<int32_t>(sum);
}

bool Abitmap_t::IsEmpty(int n) const {
  for (int i = 0; i < words(n); ++i)
    if (words_[i] != 0) return false;
  return true;
}

bool Abitmap_t::AreAllBitsOn(int n) const {
  const int w = words(n);
  for (int i = 0; i < w - 1; ++i)
    if (words_[i] != ~uint32_t{0}) return false;
  return words_[w - 1] == last_mask(n);
}
