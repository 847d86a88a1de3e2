// The keyword table: every keyword found with its code, case and near
// misses refused, and the one shared bucket walked both ways.
#include "plan_keywords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace plan_keywords;

TEST(PlanKeywords, EveryKeywordHasItsCodeAndCode43IsUnused) {
  const struct {
    const char* word;
    int32_t code;
  } cases[] = {
      {"HEAPFILE", 0},
      {"INDEX", 1},
      {"OUTPUTALGO", 2},
      {"FILESCAN", 3},
      {"FETCHRELATION", 4},
      {"LOOPSJOIN", 7},
      {"CREATEPERMSTORE", 28},
      {"ASSOCIATETMPSTOREPARTITIONWITHPREVOP", 33},
      {"CMDEXEC", 42},
      {"OPTIONAL", 44},
      {"END_OF_PLAN", 45},
      {"IDX_DELETE", 46},
      {"CREATEPHYSICALDEVICE", 47},
      {"SETLOADDIR", 48},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.word), c.code) << c.word;
  std::set<int32_t> codes;
  for (const vop_word_t& w : kTable.words) {
    EXPECT_EQ(lookup(w.keyword), w.code) << w.keyword;
    EXPECT_EQ(w.hash, text_hash(w.keyword));
    codes.insert(w.code);
  }
  EXPECT_EQ(codes.size(), 48u);
  EXPECT_EQ(codes.count(43), 0u);
  EXPECT_EQ(*codes.rbegin(), 48);
}

TEST(PlanKeywords, LookupIsExactAndCaseSensitive) {
  // Words that share a prefix with a keyword, or whose bytes reach the
  // hash's high range, are no keywords.
  for (const char* w : {"heapfile", "FileScan", "FILESCANS", "FILESCA", "", "HEAPFILE ",
                        "END_OF_HEADER", "EMPTY_HEADER", "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                        "ASSOCIATETMPSTOREPARTITIONWITHPREVOPX"})
    EXPECT_EQ(lookup(w), -1) << '"' << w << '"';
}

TEST(PlanKeywords, BothRowsOfTheSharedBucketAreFound) {
  const int b = static_cast<int>(text_hash("LOOPSJOIN") % kBucketCount);
  const vop_word_t& head = kTable.words[kTable.buckets[b]];
  EXPECT_STREQ(head.keyword, "CREATEPERMSTORE");
  ASSERT_NE(head.next, -1);
  EXPECT_STREQ(kTable.words[head.next].keyword, "LOOPSJOIN");
  EXPECT_EQ(kTable.words[head.next].next, -1);
}

}  // namespace
