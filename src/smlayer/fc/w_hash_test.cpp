// Tests of the intrusive hash tables: bucket counts, move-to-front lookup,
// removal, iteration order, and the assertion on destroying a non-empty table.
#include "w_hash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct Entry {
  int id;
  w_link_t link;
  explicit Entry(int i = 0) : id(i) {}
};

using Table = w_hash_t<Entry, int>;

Table* Make(unsigned long sz) { return new Table(sz, offsetof(Entry, id), offsetof(Entry, link)); }

std::vector<int> Walk(const Table& t) {
  std::vector<int> ids;
  w_hash_i<Entry, int> i(t);
  while (Entry* e = i.next()) {
    EXPECT_EQ(i.curr(), e);
    ids.push_back(e->id);
  }
  EXPECT_EQ(i.next(), nullptr);
  return ids;
}

// Order a table of n buckets gives to ids pushed in the given order: by bucket
// (id & (n - 1)), and within a bucket the newest first.
std::vector<int> PushedOrder(const std::vector<int>& ids, int n) {
  std::vector<int> order;
  for (int b = 0; b < n; b++) {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if ((*it & (n - 1)) == b) order.push_back(*it);
    }
  }
  return order;
}

TEST(WHash, BucketCountIsSmallestPowerOfTwoNotLessThanSize) {
  struct Case {
    unsigned long sz;
    int buckets;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{1000, 1024}, Case{1024, 1024},
                 Case{1025, 2048}}) {
    const int n = c.buckets;
    std::vector<int> ids = {0, 1, n - 1, n, n + 1, 2 * n - 1, n / 2};
    std::vector<Entry> entries(ids.begin(), ids.end());
    Table* t = Make(c.sz);
    for (Entry& e : entries) t->push(&e);
    EXPECT_EQ(Walk(*t), PushedOrder(ids, n)) << c.sz;
    // The probe ids tell n from its neighbours.
    if (n > 2) {
      EXPECT_NE(PushedOrder(ids, n), PushedOrder(ids, n / 2)) << c.sz;
    }
    EXPECT_NE(PushedOrder(ids, n), PushedOrder(ids, 2 * n)) << c.sz;
    for (Entry& e : entries) EXPECT_EQ(t->lookup(e.id)->id, e.id);
    for (Entry& e : entries) t->remove(&e);
    EXPECT_EQ(t->num_members(), 0u);
    delete t;
  }
}

TEST(WHash, OneBucketTableStillWorks) {
  Table* t = Make(0);
  Entry e[3] = {Entry(10), Entry(-7), Entry(33)};
  for (Entry& x : e) t->append(&x);
  EXPECT_EQ(Walk(*t), (std::vector<int>{10, -7, 33}));
  EXPECT_EQ(t->lookup(-7), &e[1]);
  EXPECT_EQ(Walk(*t), (std::vector<int>{-7, 10, 33}));
  EXPECT_EQ(t->remove(33), &e[2]);
  EXPECT_EQ(t->num_members(), 2u);
  t->remove(-7);
  t->remove(10);
  delete t;
}

TEST(WHash, LookupMovesFoundEntryToFrontOfItsBucket) {
  Table* t = Make(4);
  // 1, 5 and 9 share bucket 1 of 4; 2 is alone in bucket 2.
  Entry a(1), b(5), c(9), d(2);
  t->append(&a).append(&b).append(&c).append(&d);
  EXPECT_EQ(Walk(*t), (std::vector<int>{1, 5, 9, 2}));
  EXPECT_EQ(t->lookup(5), &b);
  EXPECT_EQ(Walk(*t), (std::vector<int>{5, 1, 9, 2}));
  EXPECT_EQ(t->lookup(5), &b);  // now first: nothing moves
  EXPECT_EQ(Walk(*t), (std::vector<int>{5, 1, 9, 2}));
  EXPECT_EQ(t->lookup(9), &c);
  EXPECT_EQ(Walk(*t), (std::vector<int>{9, 5, 1, 2}));
  EXPECT_EQ(t->lookup(13), nullptr);
  EXPECT_EQ(t->num_members(), 4u);
  for (Entry* e : {&a, &b, &c, &d}) t->remove(e);
  delete t;
}

TEST(WHash, PushPutsAtFrontAndAppendAtBackOfBucket) {
  Table* t = Make(2);
  Entry a(0), b(2), c(4);
  t->push(&a).push(&b);
  t->append(&c);
  EXPECT_EQ(Walk(*t), (std::vector<int>{2, 0, 4}));
  for (Entry* e : {&a, &b, &c}) t->remove(e);
  delete t;
}

TEST(WHash, RemoveByKeyAndByEntry) {
  Table* t = Make(8);
  Entry a(3), b(11), c(4);
  t->push(&a).push(&b).push(&c);
  EXPECT_EQ(t->remove(11), &b);
  EXPECT_EQ(b.link.member_of(), nullptr);
  EXPECT_EQ(t->remove(11), nullptr);
  EXPECT_EQ(t->num_members(), 2u);
  // Removal by key does not reorder: 3 stays where it was.
  EXPECT_EQ(Walk(*t), (std::vector<int>{3, 4}));
  t->remove(&a);
  EXPECT_EQ(t->lookup(3), nullptr);
  EXPECT_EQ(t->num_members(), 1u);
  EXPECT_EQ(t->remove(4), &c);
  EXPECT_EQ(t->num_members(), 0u);
  EXPECT_TRUE(Walk(*t).empty());
  delete t;
}

TEST(WHash, IterationVisitsBucketsInIndexOrderAndAllowsRemovingCurrent) {
  Table* t = Make(4);
  std::vector<Entry> e;
  for (int id : {7, 0, 5, 6, 1, 4}) e.emplace_back(id);
  for (Entry& x : e) t->append(&x);
  EXPECT_EQ(Walk(*t), (std::vector<int>{0, 4, 5, 1, 6, 7}));
  w_hash_i<Entry, int> i(*t);
  while (Entry* x = i.next()) t->remove(x);
  EXPECT_EQ(t->num_members(), 0u);
  delete t;
}

TEST(WHash, NegativeKeysHashByTheirBits) {
  EXPECT_EQ(hash(-1), 0xFFFFFFFFu);
  EXPECT_EQ(hash(12), 12u);
  Table* t = Make(16);
  Entry a(-1), b(15);  // both in bucket 15
  t->push(&a).push(&b);
  EXPECT_EQ(Walk(*t), (std::vector<int>{15, -1}));
  t->remove(&a);
  t->remove(&b);
  delete t;
}

// A key type of its own, hashed by its own function found beside it.
struct Name {
  char text[12];
  bool operator==(const Name& o) const { return std::strcmp(text, o.text) == 0; }
};

int hash_calls = 0;

uint32_t hash(const Name& n) {
  hash_calls++;
  uint32_t h = 0;
  for (const char* p = n.text; *p; ++p) h = h * 31 + static_cast<unsigned char>(*p);
  return h;
}

struct Named {
  Name name;
  w_link_t link;
};

TEST(WHash, KeyTypeSuppliesItsOwnHash) {
  w_hash_t<Named, Name> t(8, offsetof(Named, name), offsetof(Named, link));
  Named a{{"alpha"}, {}}, b{{"beta"}, {}}, c{{"gamma"}, {}};
  t.push(&a).push(&b).push(&c);
  EXPECT_EQ(hash_calls, 3);
  // Text keys compare by their contents, not by where they lie.
  Name probe{"beta"};
  EXPECT_EQ(t.lookup(probe), &b);
  EXPECT_EQ(hash_calls, 4);
  EXPECT_EQ(t.lookup(Name{"delta"}), nullptr);
  // Entries sit in the buckets their own hash picks.
  std::vector<std::pair<uint32_t, const char*>> order;
  w_hash_i<Named, Name> i(t);
  while (Named* n = i.next()) order.emplace_back(hash(n->name) & 7, n->name.text);
  for (size_t k = 1; k < order.size(); k++) EXPECT_LE(order[k - 1].first, order[k].first);
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(t.remove(Name{"alpha"}), &a);
  t.remove(&b);
  t.remove(&c);
}

TEST(WHashDeathTest, DestroyingNonEmptyTableStops) {
  EXPECT_DEATH(
      {
        Entry e(1);
        Table t(4, offsetof(Entry, id), offsetof(Entry, link));
        t.push(&e);
      },
      "w \\(fatal\\): assertion failed in \"w_hash:186\"");
}

TEST(WHashDeathTest, UnallocatableBucketArrayStops) {
  EXPECT_DEATH({ Table t(0xFFFFFFFFFFul, 0, 8); }, "assertion failed in \"w_hash:176\"");
}

}  // namespace
