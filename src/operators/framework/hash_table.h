// The chained hash table of the aggregation's groups (the hash join lays its
// entries out in arrays of its own): a fixed number of buckets, each a chain
// of nodes pointing at entries, and a list of the buckets that are not
// empty, so that a walk never visits an empty bucket. Callers compute the
// hash numbers; the table reduces them to bucket numbers. Entries are never
// removed one by one.
//
// Order: a bucket's chain holds every entry of the bucket, newest first;
// a walk takes the buckets in the order they became non-empty, latest
// first, and sees only the buckets that were non-empty when its iterator
// was made. The aggregation's output order is this order.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The 64-bit hash of a key's bytes under seed, that the table's users take
// their buckets (and the join its partitions, the aggregation its overflow
// files) from: independent of the 15-bit routing hash between nodes, whose
// few values would crowd a node's keys into a few buckets. The join gives
// each repartitioning of a spilled pair another seed; the aggregation
// uses 0.
inline uint64_t keyHashMix(uint64_t x) {
  x ^= x >> 32;
  x *= UINT64_C(0xD6E8FEB86659FD93);
  x ^= x >> 32;
  x *= UINT64_C(0xD6E8FEB86659FD93);
  x ^= x >> 32;
  return x;
}

inline uint64_t keyHash64(const void* key, int length, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(key);
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  uint64_t h = keyHashMix(seed * UINT64_C(0x9E3779B97F4A7C15) + n);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = keyHashMix(h ^ w) + UINT64_C(0x9E3779B97F4A7C15);
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  for (size_t i = 0; i < n; ++i) tail |= uint64_t{p[i]} << (8 * i);
  return keyHashMix(h ^ tail ^ (uint64_t{n} << 59));
}

// keyHash64 under seed 0 of a key of 1 to 16 bytes given as the two words
// a little-endian load reads of it, the bytes past length zero: the hash
// of bytes just gathered in registers, with no load of their stores.
inline uint64_t keyHash64Words(uint64_t w0, uint64_t w1, uint32_t length) {
  uint64_t h = keyHashMix(length);
  uint64_t tail = w0;
  uint64_t rest = length;
  if (length >= 8) {
    h = keyHashMix(h ^ w0) + UINT64_C(0x9E3779B97F4A7C15);
    tail = w1;
    rest = length - 8;
    if (length == 16) {
      h = keyHashMix(h ^ w1) + UINT64_C(0x9E3779B97F4A7C15);
      tail = 0;
      rest = 0;
    }
  }
  return keyHashMix(h ^ tail ^ (rest << 59));
}

// Whether a table owns its entries: kOwnsData deletes them with the table.
enum freeFlag : int32_t { kLeavesData = 0, kOwnsData = 1 };

// One record of the list of non-empty buckets.
struct HChainNode {
  HChainNode* next = nullptr;
  int32_t bucket = 0;
};

template <class T>
class HashNode {
 public:
  T* GetData() const { return data; }
  HashNode* GetNext() const { return next; }
  // The hash number the entry was inserted under: a caller tells entries
  // of other hashes in the chain apart without reading them.
  uint64_t GetHash() const { return hash; }
  // Destroys the entry through its class's own delete.
  void FreeData() {
    delete data;
    data = nullptr;
  }

  T* data = nullptr;
  HashNode* next = nullptr;
  uint64_t hash = 0;
};

template <class T>
class HashIter;

template <class T>
class HashTable {
 public:
  // n empty buckets (at least 1).
  HashTable(freeFlag ownership, int n);
  ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Puts data at the head of bucket hash mod numBuckets; equal entries are
  // not detected.
  void Insert(uint64_t hash, T* data) { InsertAt(BucketOf(hash), hash, data); }
  // Insert in two steps, for a caller that fetches the bucket of an entry
  // ahead of its insert: a large table's buckets miss the cache.
  int BucketOf(uint64_t hash) const { return bucketOf(hash); }
  void PrefetchBucket(int b) const { __builtin_prefetch(&buckets[b], 1); }
  // Insert into b, which must be BucketOf(hash).
  void InsertAt(int b, uint64_t hash, T* data);
  // The head of bucket hash mod numBuckets, or null.
  HashNode<T>* Search(uint64_t hash) const { return buckets[bucketOf(hash)]; }
  int TableCount() const { return count; }
  // A new iterator from the current chain head; the caller deletes it.
  HashIter<T>* GetIterator() const { return new HashIter<T>(this); }

  // The number of buckets holding each chain length: entry k counts the
  // buckets with k entries, the last entry those with that many or more.
  std::vector<int64_t> chainHistogram(int longest) const;

 private:
  friend class HashIter<T>;
  // hash mod numBuckets without a division, which would cost a tuple of an
  // aggregation as much as the rest of its probe: with M = ceil(2^128 / n),
  // the low 128 bits of M * hash are the remainder's fraction of n, and
  // their product with n, shifted down 128 bits, the remainder itself
  // (exact for every 64-bit hash, n being below 2^32).
  int bucketOf(uint64_t hash) const {
    const unsigned __int128 fraction = bucketMagic * hash;
    const auto n = static_cast<uint64_t>(numBuckets);
    const unsigned __int128 low = static_cast<uint64_t>(fraction);
    const unsigned __int128 high = fraction >> 64;
    return static_cast<int>(((low * n >> 64) + high * n) >> 64);
  }
  // Nodes come from blocks of the table's own: an insert allocates nothing
  // but every kNodesPerBlock-th time.
  template <class N>
  N* newNode(std::vector<std::unique_ptr<N[]>>& blocks, int& used);

  static constexpr int kNodesPerBlock = 4096;
  int numBuckets;
  // ceil(2^128 / numBuckets), wrapped to 0 for one bucket.
  unsigned __int128 bucketMagic;
  std::unique_ptr<HashNode<T>*[]> buckets;
  int count = 0;
  freeFlag ownsData;
  HChainNode* chainHead = nullptr;
  std::vector<std::unique_ptr<HashNode<T>[]>> nodeBlocks;
  int nodesUsed = kNodesPerBlock;
  std::vector<std::unique_ptr<HChainNode[]>> chainBlocks;
  int chainsUsed = kNodesPerBlock;
};

template <class T>
class HashIter {
 public:
  explicit HashIter(const HashTable<T>* t) : table(t), firstChain(t->chainHead) {}
  // The first entry of the walk, or null for an empty table.
  T* First() {
    nextChain = firstChain;
    findChain();
    return current == nullptr ? nullptr : current->data;
  }
  // The next entry, or null when the walk is over.
  T* Next() {
    if (current != nullptr) current = current->next;
    if (current == nullptr) findChain();
    return current == nullptr ? nullptr : current->data;
  }
  // Makes the head of the next non-empty bucket of the chain list current
  // (null at the end).
  void findChain() {
    current = nullptr;
    while (current == nullptr && nextChain != nullptr) {
      current = table->buckets[nextChain->bucket];
      nextChain = nextChain->next;
    }
  }

 private:
  HashNode<T>* current = nullptr;
  const HashTable<T>* table;
  HChainNode* firstChain;
  HChainNode* nextChain = nullptr;
};

template <class T>
HashTable<T>::HashTable(freeFlag ownership, int n)
    : numBuckets(n < 1 ? 1 : n),
      bucketMagic(~static_cast<unsigned __int128>(0) / static_cast<unsigned>(numBuckets) + 1),
      buckets(new HashNode<T>*[static_cast<size_t>(numBuckets)]()),
      ownsData(ownership) {}

template <class T>
HashTable<T>::~HashTable() {
  if (ownsData != kOwnsData) return;
  for (HChainNode* c = chainHead; c != nullptr; c = c->next)
    for (HashNode<T>* n = buckets[c->bucket]; n != nullptr; n = n->next) n->FreeData();
}

template <class T>
template <class N>
N* HashTable<T>::newNode(std::vector<std::unique_ptr<N[]>>& blocks, int& used) {
  if (used == kNodesPerBlock) {
    blocks.push_back(std::make_unique<N[]>(kNodesPerBlock));
    used = 0;
  }
  return &blocks.back()[used++];
}

template <class T>
void HashTable<T>::InsertAt(int b, uint64_t hash, T* data) {
  HashNode<T>* n = newNode(nodeBlocks, nodesUsed);
  n->data = data;
  n->hash = hash;
  n->next = buckets[b];
  if (n->next == nullptr) {
    HChainNode* c = newNode(chainBlocks, chainsUsed);
    c->bucket = b;
    c->next = chainHead;
    chainHead = c;
  }
  buckets[b] = n;
  ++count;
}

template <class T>
std::vector<int64_t> HashTable<T>::chainHistogram(int longest) const {
  std::vector<int64_t> h(static_cast<size_t>(longest) + 1, 0);
  int nonEmpty = 0;
  for (HChainNode* c = chainHead; c != nullptr; c = c->next) {
    ++nonEmpty;
    int len = 0;
    for (HashNode<T>* n = buckets[c->bucket]; n != nullptr; n = n->next) ++len;
    ++h[static_cast<size_t>(len < longest ? len : longest)];
  }
  h[0] = numBuckets - nonEmpty;
  return h;
}
