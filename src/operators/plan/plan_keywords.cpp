// Keyword lookup over the compile-time table of plan_keywords.h.
#include "plan_keywords.h"

#include <cstring>

namespace plan_keywords {

int32_t lookup(const char* word) {
  const uint32_t h = text_hash(word);
  for (int32_t r = kTable.buckets[h % kBucketCount]; r != -1; r = kTable.words[r].next) {
    const vop_word_t& w = kTable.words[r];
    if (w.hash == h && std::strcmp(w.keyword, word) == 0) return w.code;
  }
  return -1;
}

}  // namespace plan_keywords
