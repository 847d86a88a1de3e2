// The extent-information cache: eviction order of its 32 entries, the
// estimate's floor, misses on extent 0 and the selective removals.
#include "volume/extent_cache.h"

#include <gtest/gtest.h>

namespace {

stid_t store(uint16_t vol, uint32_t s) { return stid_t(vid_t(vol), s); }

TEST(ExtentCache, ThirtyThirdStoreEvictsTheFirstThenSecondChanceSpares) {
  ext_info_cache_t c;
  for (uint32_t s = 1; s <= 33; ++s) c.insert(store(1, s), 100 + s, 8);
  uint32_t ext = 0, hits = 0, misses = 0;
  int32_t nfree = 0;
  EXPECT_FALSE(c.lookup(store(1, 1), ext, nfree, hits, misses));
  for (uint32_t s = 2; s <= 33; ++s) {
    ASSERT_TRUE(c.lookup(store(1, s), ext, nfree, hits, misses)) << s;
    EXPECT_EQ(ext, 100 + s);
  }
  EXPECT_EQ(hits, 32u);
  EXPECT_EQ(misses, 1u);

  // The lookups set every flag again; after a pass that clears them all the
  // clock takes slot 1 (store 2), the one after the last victim.
  c.insert(store(1, 34), 134, 8);
  EXPECT_FALSE(c.lookup(store(1, 2), ext, nfree, hits, misses));
  // A store used since then is passed over once: store 4 goes, not store 3.
  ASSERT_TRUE(c.lookup(store(1, 3), ext, nfree, hits, misses));
  c.insert(store(1, 35), 135, 8);
  EXPECT_TRUE(c.lookup(store(1, 3), ext, nfree, hits, misses));
  EXPECT_FALSE(c.lookup(store(1, 4), ext, nfree, hits, misses));
}

TEST(ExtentCache, AdjustNeverGoesBelowZeroAndAdjustedOnlyStoreMisses) {
  ext_info_cache_t c;
  c.insert(store(1, 5), 40, 3);
  c.adjust(store(1, 5), -5);
  uint32_t ext = 0, hits = 0, misses = 0;
  int32_t nfree = -1;
  ASSERT_TRUE(c.lookup(store(1, 5), ext, nfree, hits, misses));
  EXPECT_EQ(nfree, 0);
  c.adjust(store(1, 5), 1);
  ASSERT_TRUE(c.lookup(store(1, 5), ext, nfree, hits, misses));
  EXPECT_EQ(nfree, 1);

  c.adjust(store(1, 6), 1);  // never inserted: the fresh slot's extent is 0
  EXPECT_FALSE(c.lookup(store(1, 6), ext, nfree, hits, misses));
  EXPECT_EQ(misses, 1u);
  EXPECT_EQ(hits, 2u);
}

TEST(ExtentCache, RemovalsTouchOnlyWhatTheyName) {
  ext_info_cache_t c;
  c.insert(store(1, 5), 40, 3);
  c.insert(store(1, 6), 41, 3);
  c.insert(store(2, 5), 42, 3);
  c.insert(store(2, 7), 43, 3);
  c.insert(store(3, 5), 44, 3);
  uint32_t ext, hits = 0, misses = 0;
  int32_t nfree;

  c.remove(store(1, 5), 99);  // another extent: stays
  EXPECT_TRUE(c.lookup(store(1, 5), ext, nfree, hits, misses));
  c.remove(store(1, 5), 40);
  EXPECT_FALSE(c.lookup(store(1, 5), ext, nfree, hits, misses));
  c.remove(store(1, 6));
  EXPECT_FALSE(c.lookup(store(1, 6), ext, nfree, hits, misses));
  c.remove(store(9, 9));  // nothing cached: nothing happens

  c.remove(vid_t(2));
  EXPECT_FALSE(c.lookup(store(2, 5), ext, nfree, hits, misses));
  EXPECT_FALSE(c.lookup(store(2, 7), ext, nfree, hits, misses));
  EXPECT_TRUE(c.lookup(store(3, 5), ext, nfree, hits, misses));

  c.clear();
  EXPECT_FALSE(c.lookup(store(3, 5), ext, nfree, hits, misses));
}

}  // namespace
