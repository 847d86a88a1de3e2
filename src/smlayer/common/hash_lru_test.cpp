// The clock cache: lookups that return with the mutex held, the counts of
// lookups and hits, reuse of replaced slots and the iterator.
#include "hash_lru.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Keys present, in slot order, as their store numbers.
std::vector<uint32_t> keys_in_slot_order(hash_lru_t<int, stid_t>& t, int start = 0) {
  std::vector<uint32_t> out;
  hash_lru_i<int, stid_t> i(t, start);
  while (i.next()) out.push_back(i.curr_key()->store);
  return out;
}

void put(hash_lru_t<int, stid_t>& t, uint32_t s, bool* was_new = nullptr) {
  bool found, is_new;
  *t.grab(store(1, s), found, is_new) = static_cast<int>(s);
  if (was_new) *was_new = is_new;
  t.release_mutex();
}

void empty_out(hash_lru_t<int, stid_t>& t) {
  hash_lru_i<int, stid_t> i(t, 0);
  while (i.next()) i.discard_curr();
}

// The sweep passes over referenced entries, clearing their bits, and takes
// the first unreferenced one after the clock hand.
TEST(HashLru, ReplacementIsASecondChanceClock) {
  hash_lru_t<int, stid_t> t(4, "clock");
  for (uint32_t s : {1u, 2u, 3u, 4u}) put(t, s);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{1, 2, 3, 4}));
  // Every bit set: the sweep clears them all and takes the slot it started at.
  put(t, 5);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{5, 2, 3, 4}));
  // A find with ref > 0 gives slot 1 a second chance; slot 2 goes.
  int copy;
  EXPECT_TRUE(t.find(store(1, 2), copy, 1));
  put(t, 6);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{5, 2, 6, 4}));
  // A find with ref 0 gives none: the hand moves on to slot 3.
  EXPECT_TRUE(t.find(store(1, 4), copy, 0));
  put(t, 7);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{5, 2, 6, 7}));
  // grab of a present key keeps its value and sets its bit.
  bool found, is_new;
  int* v = t.grab(store(1, 5), found, is_new);
  EXPECT_TRUE(found);
  EXPECT_EQ(*v, 5);
  t.release_mutex();
  put(t, 8);  // hand after slot 3: slot 0 referenced (cleared), slot 1 was cleared
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{5, 8, 6, 7}));
  empty_out(t);
}

TEST(HashLru, AFreedEntryIsTheNextOneUsed) {
  hash_lru_t<int, stid_t> t(4, "free");
  for (uint32_t s : {1u, 2u, 3u}) put(t, s);
  const int* e = t.find(store(1, 2), 0);
  t.remove(e);
  t.release_mutex();
  bool was_new = false;
  put(t, 9, &was_new);
  EXPECT_TRUE(was_new);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{1, 9, 3}));
  put(t, 10, &was_new);  // then the never-used slot
  EXPECT_TRUE(was_new);
  EXPECT_EQ(keys_in_slot_order(t), (std::vector<uint32_t>{1, 9, 3, 10}));
  // An iterator may start inside the table.
  EXPECT_EQ(keys_in_slot_order(t, 2), (std::vector<uint32_t>{3, 10}));
  EXPECT_EQ(keys_in_slot_order(t, 4), (std::vector<uint32_t>{}));
  empty_out(t);
}

// A table of n entries never holds more than n keys, and every key it
// holds is found.
TEST(HashLru, HoldsAtMostItsSize) {
  hash_lru_t<int, stid_t> t(8, "size");
  for (uint32_t s = 1; s <= 100; ++s) put(t, s);
  const std::vector<uint32_t> held = keys_in_slot_order(t);
  EXPECT_EQ(held.size(), 8u);
  for (uint32_t s : held) {
    int copy = 0;
    EXPECT_TRUE(t.find(store(1, s), copy, 0));
    EXPECT_EQ(copy, static_cast<int>(s));
  }
  EXPECT_TRUE(std::find(held.begin(), held.end(), 100u) != held.end());
  empty_out(t);
}

void grab_from_empty_table() {
  hash_lru_t<int, stid_t> t(0, "none");
  bool found, is_new;
  t.grab(store(1, 1), found, is_new);
}

TEST(HashLruDeathTest, ATableWithoutEntriesHasNothingToGive) {
  EXPECT_DEATH(grab_from_empty_table(), "hash_lru_t: cannot find free resource");
}

}  // namespace
