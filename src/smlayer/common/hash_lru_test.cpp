// The clock cache: lookups that return with the mutex held, the counts of
// lookups and hits, reuse of replaced slots and the iterator.
#include "hash_lru.h"

#include <gtest/gtest.h>

#include <vector>

#include "vid_t.h"

namespace {

stid_t store(uint16_t vol, uint32_t s) { return stid_t(vid_t(vol), s); }

TEST(HashLru, GrabReportsFoundAndNewAndCountsLookups) {
  hash_lru_t<int, stid_t> t(4, "test cache");
  bool found, is_new;
  int* v = t.grab(store(1, 1), found, is_new);
  EXPECT_TRUE(t.is_mine());
  EXPECT_FALSE(found);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(*v, 0);  // a slot never used holds the zero value
  *v = 11;
  t.release_mutex();
  EXPECT_FALSE(t.is_mine());

  v = t.grab(store(1, 1), found, is_new);
  EXPECT_TRUE(found);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(*v, 11);
  t.release_mutex();

  int copy = 0;
  EXPECT_TRUE(t.find(store(1, 1), copy, 1));
  EXPECT_EQ(copy, 11);
  EXPECT_FALSE(t.is_mine());
  EXPECT_FALSE(t.find(store(1, 2), copy, 1));
  EXPECT_EQ(t.find(store(2, 1), 1), nullptr);
  EXPECT_FALSE(t.is_mine());
  EXPECT_EQ(t.ref_cnt(), 5u);
  EXPECT_EQ(t.hit_cnt(), 2u);

  const int* e = t.find(store(1, 1), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(t.is_mine());
  t.remove(e);
  EXPECT_EQ(e, nullptr);
  t.release_mutex();
  EXPECT_EQ(t.find(store(1, 1), 0), nullptr);
  EXPECT_EQ(t.size(), 4);
}

TEST(HashLru, ReplacedSlotKeepsItsOldValue) {
  hash_lru_t<int, stid_t> t(1, nullptr);
  bool found, is_new;
  *t.grab(store(1, 1), found, is_new) = 7;
  t.release_mutex();
  int* v = t.grab(store(1, 2), found, is_new);
  EXPECT_FALSE(found);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(*v, 7);
  t.release_mutex();
  EXPECT_EQ(t.find(store(1, 1), 0), nullptr);
  const int* e = t.find(store(1, 2), 0);
  t.remove(e);
  t.release_mutex();
}

TEST(HashLru, IteratorVisitsEntriesInUseInSlotOrder) {
  hash_lru_t<int, stid_t> t(4, "iter");
  bool found, is_new;
  for (uint32_t s : {10u, 20u, 30u}) {
    *t.grab(store(1, s), found, is_new) = static_cast<int>(s);
    t.release_mutex();
  }
  const int* e = t.find(store(1, 20), 0);
  t.remove(e);
  t.release_mutex();
  std::vector<int> seen;
  {
    hash_lru_i<int, stid_t> i(t, 0);
    EXPECT_TRUE(t.is_mine());
    EXPECT_EQ(i.curr(), nullptr);
    while (int* v = i.next()) {
      seen.push_back(*v);
      EXPECT_EQ(i.curr_key()->store, static_cast<uint32_t>(*v));
      i.discard_curr();
      EXPECT_EQ(i.curr(), nullptr);
    }
  }
  EXPECT_FALSE(t.is_mine());
  EXPECT_EQ(seen, (std::vector<int>{10, 30}));
}

}  // namespace
