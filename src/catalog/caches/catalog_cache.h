// The per-session catalog caches: for one catalog relation, the record
// arrays its lookups read or its changes made, under a CacheKey, newest
// first. Entries share record storage with the arrays they were filled from
// and handed to; no record is copied in or out.
//
// Dirty entries follow the owner's transactions: those a transaction added
// are its own until it ends, and an abort puts the cache back as the last
// commit left it (Commit, Rollback).
//
// Invariants:
//   1. An entry's key and dirty flag never change; an entry that must change
//      is flushed and added again.
//   2. Entries leave only through Flush, FlushAll, Commit, Rollback and the
//      destructor; a forced removal of a dirty entry writes its warning
//      line. A dirty entry an earlier transaction committed that Flush
//      removes is kept aside until the transaction ends: a commit forgets
//      it, an abort puts it back in its place.
//   3. Key equality is not transitive, so a cache made with key parts checks
//      them: every entry carries all of them, and every search or flush key
//      carries at least one of them. A key outside that shape is a fault of
//      the caller and stops the process.
//   4. A cache is not flushed while one of its iterators is in use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "caches/cache_key.h"
#include "caches/catalog_array.h"

// Stops the process as a failed consistency check, for a key of another
// shape than the cache's.
[[noreturn]] void catalogCacheKeyFault(const char* cache, const CacheKey& key, const char* file,
                                       int line);

template <class T>
class CatalogCache;

template <class T>
class CatCacheNode {
 public:
  CatCacheNode(const CacheKey& k, bool isDirty, CatCacheNode* nextNode, uint64_t order = 0)
      : key(k), dirty(isDirty), next(nextNode), seq(order) {}
  CatCacheNode(const CatCacheNode&) = delete;
  // Every field: key, flags, link, order and the array (prototype copied,
  // block shared).
  CatCacheNode& operator=(CatCacheNode& o) {
    if (this == &o) return *this;
    key = o.key;
    dirty = o.dirty;
    next = o.next;
    seq = o.seq;
    committed = o.committed;
    array = o.array;
    return *this;
  }
  CatalogArray<T>& Array() { return array; }

  CacheKey key;
  bool dirty;
  CatCacheNode* next;  // not owned
  // The entry's place among the cache's entries, newest highest.
  uint64_t seq;
  // A dirty entry a commit has seen: an abort keeps it.
  bool committed = false;
  CatalogArray<T> array;
};

template <class T>
class CatalogCacheIterator {
 public:
  explicit CatalogCacheIterator(CatalogCache<T>& cache) : myCache(cache) { Reset(); }
  CatalogCacheIterator(const CatalogCacheIterator&) = default;

  void Reset() { current = myCache.list; }
  // The entry at the position into key, array (shared) and dirty, then one
  // on; false at the end, with the arguments untouched.
  bool Iter(CacheKey& key, CatalogArray<T>& array, bool& dirty) {
    if (current == nullptr) return false;
    CatCacheNode<T>* n = current;
    current = n->next;
    array.share(n->array);
    key = n->key;
    dirty = n->dirty;
    return true;
  }

 private:
  CatalogCache<T>& myCache;
  CatCacheNode<T>* current = nullptr;
};

template <class T>
class CatalogCache {
 public:
  // name null: the relation's name. keyParts (CacheKey::kName, kInteger or
  // both; 0 checks nothing): the parts every entry carries.
  explicit CatalogCache(const char* name = nullptr, int32_t keyParts = 0)
      : myName(copyName(name != nullptr ? name : T::relName)), parts(keyParts) {}
  CatalogCache(const CatalogCache&) = delete;
  CatalogCache& operator=(const CatalogCache&) = delete;
  ~CatalogCache() {
    FlushAll(true);
    delete[] myName;
  }

  void Add(const CacheKey& key, CatalogArray<T>& array, bool dirty) {
    if (parts != 0 && (key.Flags() & parts) != parts)
      catalogCacheKeyFault(myName, key, __FILE_NAME__, __LINE__);
    auto* n = new CatCacheNode<T>(key, dirty, list, ++added);
    n->array.share(array);
    list = n;
  }
  void Add(const char* name, CatalogArray<T>& array, bool dirty) {
    Add(CacheKey(name), array, dirty);
  }

  bool Find(const CacheKey& key, CatalogArray<T>& array, bool& dirty) {
    dirty = false;
    checkSearch(key);
    for (CatCacheNode<T>* n = list; n != nullptr; n = n->next) {
      if (!(n->key == key)) continue;
      array.share(n->array);
      dirty = n->dirty;
      return true;
    }
    return false;
  }
  bool Find(const CacheKey& key, CatalogArray<T>& array) {
    bool dirty = false;
    return Find(key, array, dirty);
  }
  // The entry's array for key, not shared, or null: for a reader that is
  // done with it before the cache next changes.
  CatalogArray<T>* Peek(const CacheKey& key) {
    checkSearch(key);
    for (CatCacheNode<T>* n = list; n != nullptr; n = n->next)
      if (n->key == key) return &n->array;
    return nullptr;
  }

  // Removes every entry equal to key; dirty ends as the flag of the last
  // one removed (the oldest). A committed dirty entry is kept aside for
  // Rollback.
  bool Flush(const CacheKey& key, bool& dirty) {
    dirty = false;
    checkSearch(key);
    bool removed = false;
    for (CatCacheNode<T>** at = &list; *at != nullptr;) {
      CatCacheNode<T>* n = *at;
      if (!(n->key == key)) {
        at = &n->next;
        continue;
      }
      *at = n->next;
      dirty = n->dirty;
      removed = true;
      if (n->committed) {
        n->next = aside;
        aside = n;
      } else {
        delete n;
      }
    }
    return removed;
  }

  // The clean entries go; the dirty ones too, each with its warning, when
  // force is set, and then those kept aside for Rollback as well.
  void FlushAll(bool force) {
    for (CatCacheNode<T>** at = &list; *at != nullptr;) {
      CatCacheNode<T>* n = *at;
      if (n->dirty && !force) {
        at = &n->next;
        continue;
      }
      if (n->dirty)
        std::cout << "Warning, " << myName << ": " << n->key.GetString()
                  << " is dirty and is being flushed from the cache." << std::endl;
      *at = n->next;
      delete n;
    }
    if (force) dropAside();
  }

  // The owner's transaction committed: the clean entries go, every dirty
  // one is now the committed state, and those flushed meanwhile are gone
  // for good.
  void Commit() {
    FlushAll(false);
    for (CatCacheNode<T>* n = list; n != nullptr; n = n->next) n->committed = true;
    dropAside();
  }
  // The owner's transaction aborted: the cache is what the last Commit
  // left. The clean entries go, the dirty ones added since go each with
  // its warning, and the committed ones flushed since come back in their
  // places.
  void Rollback() {
    std::vector<CatCacheNode<T>*> kept;
    for (CatCacheNode<T>* n = list; n != nullptr;) {
      CatCacheNode<T>* next = n->next;
      if (n->committed) {
        kept.push_back(n);
      } else {
        if (n->dirty)
          std::cout << "Warning, " << myName << ": " << n->key.GetString()
                    << " is dirty and is being flushed from the cache." << std::endl;
        delete n;
      }
      n = next;
    }
    for (CatCacheNode<T>* n = aside; n != nullptr; n = n->next) kept.push_back(n);
    aside = nullptr;
    std::sort(kept.begin(), kept.end(),
              [](const CatCacheNode<T>* a, const CatCacheNode<T>* b) { return a->seq > b->seq; });
    list = nullptr;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      (*it)->next = list;
      list = *it;
    }
  }

  void Print() {
    std::cout << "*** Cache " << myName << ": " << std::endl;
    CatalogCacheIterator<T> it(*this);
    CacheKey key;
    CatalogArray<T> array;
    bool dirty = false;
    while (it.Iter(key, array, dirty)) {
      std::cout << "\t[" << key.GetInteger() << "]\t" << key.GetString();
      if (dirty) std::cout << " is dirty.";
      std::cout << std::endl;
    }
  }

  const char* name() const { return myName; }

 private:
  friend class CatalogCacheIterator<T>;

  static char* copyName(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* d = new char[n];
    std::memcpy(d, s, n);
    return d;
  }
  void dropAside() {
    while (aside != nullptr) {
      CatCacheNode<T>* n = aside;
      aside = n->next;
      delete n;
    }
  }
  void checkSearch(const CacheKey& key) const {
    if (parts != 0 && (key.Flags() & parts) == 0)
      catalogCacheKeyFault(myName, key, __FILE_NAME__, __LINE__);
  }

  char* myName;  // owned
  int32_t parts;
  CatCacheNode<T>* list = nullptr;
  // Committed dirty entries Flush removed in the running transaction.
  CatCacheNode<T>* aside = nullptr;
  uint64_t added = 0;
};
