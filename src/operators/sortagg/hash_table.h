// HashTable: the chained hash table of the aggregation's groups, keyed by an
// unsigned 64-bit hash. Its list of used buckets fixes the order in which an
// iterator visits entries: buckets in the reverse order of the moment each
// received its first entry, and within a bucket the newest entry first.
#pragma once

#include <cstdint>
#include <memory>

// Whether a table destroys the data of its nodes with itself.
enum freeFlag : int32_t { kKeepData = 0, kFreeData = 1 };

template <class T>
class HashNode {
 public:
  HashNode(T* data, HashNode* next) : _data(data), _next(next) {}
  HashNode* GetNext() const { return _next; }
  T* GetData() const { return _data; }
  void FreeData() {
    delete _data;
    _data = nullptr;
  }

 private:
  T* _data;
  HashNode* _next;
};

// One record of the used-bucket list.
struct HChainNode {
  HChainNode* next;
  uint32_t bucket;
};

template <class T>
class HashTable;

template <class T>
class HashIter {
 public:
  HashIter(const HashTable<T>* table, HChainNode* chains) : _table(table), _head(chains) {}
  // The first entry, or null for an empty table.
  T* First() {
    _node = nullptr;
    _chain = _head;
    return Next();
  }
  // The entry after the last one returned (the first when none was), or
  // null at the end.
  T* Next() {
    if (_node != nullptr) _node = _node->GetNext();
    if (_node == nullptr) findChain();
    return _node != nullptr ? _node->GetData() : nullptr;
  }

 private:
  // Moves to the head of the first non-empty listed bucket at or after the
  // current list position.
  void findChain() {
    while (_chain != nullptr && _node == nullptr) {
      _node = _table->head(_chain->bucket);
      _chain = _chain->next;
    }
  }

  const HashTable<T>* _table;
  HChainNode* _head;
  HChainNode* _chain = nullptr;
  HashNode<T>* _node = nullptr;
};

template <class T>
class HashTable {
 public:
  // buckets is at least 1.
  HashTable(freeFlag flag, uint32_t buckets)
      : _flag(flag), _count(buckets), _buckets(new HashNode<T>*[buckets]()) {}
  ~HashTable() {
    for (uint32_t b = 0; b < _count; ++b) DeleteChain(b);
    while (_used != nullptr) {
      HChainNode* n = _used->next;
      delete _used;
      _used = n;
    }
  }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  uint32_t bucketOf(uint64_t hash) const { return static_cast<uint32_t>(hash % _count); }
  // The head of the chain hash falls in, or null.
  HashNode<T>* Search(uint64_t hash) const { return _buckets[bucketOf(hash)]; }
  // data becomes the head of its bucket's chain; a bucket's first entry
  // pushes the bucket onto the used-bucket list.
  void Insert(uint64_t hash, T* data) {
    const uint32_t b = bucketOf(hash);
    if (_buckets[b] == nullptr) _used = new HChainNode{_used, b};
    _buckets[b] = new HashNode<T>(data, _buckets[b]);
    ++_entries;
  }
  // Destroys bucket b's nodes (and their data when the table owns it).
  void DeleteChain(uint32_t b) {
    for (HashNode<T>* n = _buckets[b]; n != nullptr;) {
      HashNode<T>* next = n->GetNext();
      if (_flag == kFreeData) n->FreeData();
      delete n;
      n = next;
    }
    _buckets[b] = nullptr;
  }
  uint64_t TableCount() const { return _entries; }
  uint32_t BucketCount() const { return _count; }
  // A new iterator over the entries; the caller deletes it.
  HashIter<T>* GetIterator() const { return new HashIter<T>(this, _used); }
  HashNode<T>* head(uint32_t b) const { return _buckets[b]; }

 private:
  freeFlag _flag;
  uint32_t _count;
  std::unique_ptr<HashNode<T>*[]> _buckets;
  uint64_t _entries = 0;
  HChainNode* _used = nullptr;
};
