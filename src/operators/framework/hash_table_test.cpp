// Tests of the chained hash table: an empty table, chain and walk order,
// walks that do not see later buckets, and who deletes the entries.
#include "framework/hash_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An entry that counts its destructions.
struct Counted {
  explicit Counted(int v, int* gone) : value(v), deaths(gone) {}
  ~Counted() { ++*deaths; }
  int value;
  int* deaths;
};

std::vector<int> chainOf(const HashTable<Counted>& t, uint64_t h) {
  std::vector<int> out;
  for (HashNode<Counted>* n = t.Search(h); n != nullptr; n = n->GetNext())
    out.push_back(n->GetData()->value);
  return out;
}

std::vector<int> walk(HashTable<Counted>& t) {
  std::vector<int> out;
  HashIter<Counted>* it = t.GetIterator();
  for (Counted* c = it->First(); c != nullptr; c = it->Next()) out.push_back(c->value);
  delete it;
  return out;
}

TEST(HashTable, EmptyTableFindsAndWalksNothing) {
  HashTable<Counted> t(kOwnsData, 7597);
  for (uint64_t h : {uint64_t{0}, uint64_t{1}, uint64_t{7596}, uint64_t{7597}, ~uint64_t{0}})
    EXPECT_EQ(t.Search(h), nullptr) << h;
  EXPECT_EQ(walk(t), std::vector<int>{});
  EXPECT_EQ(t.TableCount(), 0);
}

TEST(HashTable, ABucketHoldsEveryEntryOfItsBucketNewestFirst) {
  int deaths = 0;
  HashTable<Counted> t(kOwnsData, 10);
  // 3, 13 and 23 share bucket 3; 4 is alone.
  t.Insert(3, new Counted(1, &deaths));
  t.Insert(13, new Counted(2, &deaths));
  t.Insert(4, new Counted(9, &deaths));
  t.Insert(23, new Counted(3, &deaths));
  EXPECT_EQ(chainOf(t, 3), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(chainOf(t, 33), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(chainOf(t, 4), (std::vector<int>{9}));
  // Each node keeps the hash it was inserted under, not its bucket's.
  std::vector<uint64_t> hashes;
  for (HashNode<Counted>* n = t.Search(3); n != nullptr; n = n->GetNext())
    hashes.push_back(n->GetHash());
  EXPECT_EQ(hashes, (std::vector<uint64_t>{23, 13, 3}));
  EXPECT_EQ(chainOf(t, 5), std::vector<int>{});
  EXPECT_EQ(t.TableCount(), 4);
  // Buckets in the order they became non-empty, latest first; each chain
  // newest first.
  EXPECT_EQ(walk(t), (std::vector<int>{9, 3, 2, 1}));
}

TEST(HashTable, AWalkSeesOnlyTheBucketsNonEmptyWhenItBegan) {
  int deaths = 0;
  HashTable<Counted> t(kOwnsData, 100);
  t.Insert(1, new Counted(1, &deaths));
  HashIter<Counted>* it = t.GetIterator();
  t.Insert(2, new Counted(2, &deaths));    // a new bucket: not walked
  t.Insert(101, new Counted(3, &deaths));  // the walked bucket grows
  std::vector<int> seen;
  for (Counted* c = it->First(); c != nullptr; c = it->Next()) seen.push_back(c->value);
  delete it;
  EXPECT_EQ(seen, (std::vector<int>{3, 1}));
  EXPECT_EQ(walk(t), (std::vector<int>{2, 3, 1}));
}

TEST(HashTable, OnlyAnOwningTableDeletesItsEntries) {
  for (freeFlag f : {kOwnsData, kLeavesData}) {
    int deaths = 0;
    std::vector<Counted*> made;
    {
      HashTable<Counted> t(f, 3);
      // More entries than a block of nodes, in few buckets.
      for (int i = 0; i < 5000; ++i) {
        made.push_back(new Counted(i, &deaths));
        t.Insert(static_cast<uint64_t>(i), made.back());
      }
      EXPECT_EQ(t.TableCount(), 5000);
      EXPECT_EQ(chainOf(t, 2).size(), 1666u);
    }
    if (f == kOwnsData) {
      EXPECT_EQ(deaths, 5000);
    } else {
      EXPECT_EQ(deaths, 0);
      for (Counted* c : made) delete c;
    }
  }
}

TEST(HashTable, ChainHistogramCountsBucketsByLength) {
  int deaths = 0;
  HashTable<Counted> t(kOwnsData, 10);
  for (uint64_t h : {0, 10, 20, 30, 1, 11, 2}) t.Insert(h, new Counted(0, &deaths));
  // 7 empty, one of 1, one of 2, one of 4 (counted as "3 or more").
  EXPECT_EQ(t.chainHistogram(3), (std::vector<int64_t>{7, 1, 1, 1}));
}

// The bucket of a hash is its remainder by the bucket count, for the
// counts aggregations use (1024 to 10000), counts of one and of powers of
// two, and hashes at the ends of the range, at multiples of the count and
// spread over the whole range.
TEST(HashTable, ABucketIsTheHashModuloTheBucketCount) {
  std::vector<uint64_t> hashes = {0,           1,           2,           UINT64_C(1) << 32,
                                  ~uint64_t{0}, ~uint64_t{1}, UINT64_C(1) << 63,
                                  (UINT64_C(1) << 32) - 1, (UINT64_C(1) << 63) - 1};
  uint64_t x = 0x243F6A8885A308D3;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    hashes.push_back(x);
  }
  for (int n : {1, 2, 3, 7, 1000, 1023, 1024, 1025, 7597, 9999, 10000, 65536, 1000003}) {
    HashTable<Counted> t(kLeavesData, n);
    const auto d = static_cast<uint64_t>(n);
    std::vector<uint64_t> around = hashes;
    for (uint64_t m : {d, 2 * d, d * (~uint64_t{0} / d)})
      for (uint64_t h : {m - 1, m, m + 1}) around.push_back(h);
    for (uint64_t h : around)
      ASSERT_EQ(static_cast<uint64_t>(t.BucketOf(h)), h % d) << "hash " << h << " of " << n;
  }
}

// The hash of a short key given as its two words is the hash of its bytes
// under seed 0, at every length from 1 to 16 and for bytes of every value
// (the words zero past the length, as their builder leaves them).
TEST(KeyHash, TheWordsOfAShortKeyHashAsItsBytes) {
  uint64_t x = 0x9E3779B97F4A7C15;
  for (uint32_t len = 1; len <= 16; ++len) {
    for (int round = 0; round < 50; ++round) {
      unsigned char bytes[16] = {};
      for (uint32_t i = 0; i < len; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = round == 0 ? 0xFF : round == 1 ? 0 : static_cast<unsigned char>(x);
      }
      uint64_t w0 = 0, w1 = 0;
      for (uint32_t i = 0; i < len; ++i)
        (i < 8 ? w0 : w1) |= uint64_t{bytes[i]} << (8 * (i % 8));
      ASSERT_EQ(keyHash64Words(w0, w1, len), keyHash64(bytes, static_cast<int>(len), 0))
          << "length " << len << ", round " << round;
    }
  }
  // A key and the same bytes one longer (a trailing zero) differ.
  EXPECT_NE(keyHash64Words(1, 0, 8), keyHash64Words(1, 0, 9));
}

}  // namespace
