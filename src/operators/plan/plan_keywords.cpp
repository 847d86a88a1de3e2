// Keyword lookup over the compile-time table of plan_keywords.h.
#include "plan_keywords.h"

#include <cstring>

namespace plan_keywords {

namespace {

// text_hash with the reduction taken every four bytes instead of every
// byte: below the modulus (2^20) times 131^4 plus the bytes the sum stays
// within 64 bits, and the remainder is the same.
uint32_t wordHash(const char* word) {
  constexpr uint64_t kModulus = 1004797;
  static_assert(kModulus == TextAdt::kHashModulus);
  uint64_t h = 0;
  for (;;) {
    for (int k = 0; k < 4; ++k, ++word) {
      if (*word == '\0') return static_cast<uint32_t>(h % kModulus);
      h = h * 131 + static_cast<unsigned char>(*word);
    }
    h %= kModulus;
  }
}

}  // namespace

int32_t lookup(const char* word) {
  const uint32_t h = wordHash(word);
  for (int32_t r = kTable.buckets[h % kBucketCount]; r != -1; r = kTable.words[r].next) {
    const vop_word_t& w = kTable.words[r];
    if (w.hash == h && std::strcmp(w.keyword, word) == 0) return w.code;
  }
  return -1;
}

}  // namespace plan_keywords
