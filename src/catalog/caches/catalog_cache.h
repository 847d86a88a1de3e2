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
//   5. A clean entry kept past its transaction's commit (Commit(true)) is
//      used again only while no catalog row of the process has changed
//      since before it was read (catalogRowsGeneration), but for changes
//      its owner made alone and reported (OwnChange); the first search or
//      iteration after the commit drops every kept entry otherwise.
#pragma once

#include <algorithm>
#include <atomic>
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

// Counts the changes of the process's catalog rows: every row written,
// updated or removed moves it on, before the change, in any session. A
// cache keeps its clean entries across transactions while it stands still.
inline std::atomic<uint64_t>& catalogRowsGeneration() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}
inline void catalogRowsChanged() { catalogRowsGeneration().fetch_add(1); }
// Moves the count on both sides of a change of catalog rows: a reader that
// took its count before the change ends and read the rows before it was
// made sees the count moved; one that reads after the change waits for the
// writer's locks.
struct CatalogRowsChange {
  CatalogRowsChange() { catalogRowsChanged(); }
  ~CatalogRowsChange() { catalogRowsChanged(); }
  CatalogRowsChange(const CatalogRowsChange&) = delete;
  CatalogRowsChange& operator=(const CatalogRowsChange&) = delete;
};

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
  // A clean entry an earlier transaction read, not yet checked in this one.
  bool kept = false;
  CatalogArray<T> array;
};

template <class T>
class CatalogCacheIterator {
 public:
  explicit CatalogCacheIterator(CatalogCache<T>& cache) : myCache(cache) { Reset(); }
  CatalogCacheIterator(const CatalogCacheIterator&) = default;

  void Reset() {
    myCache.checkKept();
    current = myCache.list;
  }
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
    checkKept();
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
    checkKept();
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

  // The owner's transaction committed: every dirty entry is now the
  // committed state, and those flushed meanwhile are gone for good. The
  // clean entries go, unless keepClean: then they stay for the transactions
  // that follow, checked by each against the catalog's changes (at most
  // kKeptEntries of them; past that they all go).
  void Commit(bool keepClean = false) {
    int clean = 0;
    for (CatCacheNode<T>* n = list; n != nullptr; n = n->next) clean += n->dirty ? 0 : 1;
    if (!keepClean || clean > kKeptEntries) FlushAll(false), clean = 0;
    // Entries kept from earlier and not checked since hold as of their
    // older count; those read in this transaction were read after
    // epochStart was taken.
    if (!anyKept) keptSince = epochStart;
    anyKept = clean > 0;
    for (CatCacheNode<T>* n = list; n != nullptr; n = n->next) {
      if (n->dirty)
        n->committed = true;
      else
        n->kept = true;
    }
    dropAside();
    epochStart = catalogRowsGeneration().load();
  }
  // The owner's transaction aborted: the cache is what the last Commit
  // left. The clean entries go, the dirty ones added since go each with
  // its warning, and the committed ones flushed since come back in their
  // places.
  void Rollback() {
    std::vector<CatCacheNode<T>*> held;
    for (CatCacheNode<T>* n = list; n != nullptr;) {
      CatCacheNode<T>* next = n->next;
      if (n->committed) {
        held.push_back(n);
      } else {
        if (n->dirty)
          std::cout << "Warning, " << myName << ": " << n->key.GetString()
                    << " is dirty and is being flushed from the cache." << std::endl;
        delete n;
      }
      n = next;
    }
    for (CatCacheNode<T>* n = aside; n != nullptr; n = n->next) held.push_back(n);
    aside = nullptr;
    std::sort(held.begin(), held.end(),
              [](const CatCacheNode<T>* a, const CatCacheNode<T>* b) { return a->seq > b->seq; });
    list = nullptr;
    anyKept = false;
    epochStart = catalogRowsGeneration().load();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      (*it)->next = list;
      list = *it;
    }
  }

  // A change of catalog rows from count from to count to that the owner
  // made alone and that its entries already show (what it changed is
  // flushed or written back): what held as of from holds as of to, so the
  // change does not cost the kept entries.
  void OwnChange(uint64_t from, uint64_t to) {
    if (anyKept && keptSince == from) keptSince = to;
    if (epochStart == from) epochStart = to;
  }

  // Whether no catalog row of the process changed since the running
  // transaction began, but for the owner's reported changes: every entry
  // is then as stored (kept ones checked first).
  bool NoneChanged() {
    checkKept();
    return catalogRowsGeneration().load() == epochStart;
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
  // Clean entries kept from earlier transactions: still good when no
  // catalog row changed since before they were read, and then this
  // transaction's own; else they all go.
  void checkKept() {
    if (!anyKept) [[likely]]
      return;
    anyKept = false;
    const bool good = catalogRowsGeneration().load() == keptSince;
    for (CatCacheNode<T>** at = &list; *at != nullptr;) {
      CatCacheNode<T>* n = *at;
      if (!n->kept) {
        at = &n->next;
        continue;
      }
      if (good) {
        n->kept = false;
        at = &n->next;
        continue;
      }
      *at = n->next;
      delete n;
    }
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
  static constexpr int kKeptEntries = 256;
  // The change count when the running transaction began (its reads follow).
  uint64_t epochStart = catalogRowsGeneration().load();
  // Whether some entries are kept unchecked, and the change count they
  // hold as of.
  bool anyKept = false;
  uint64_t keptSince = 0;
};
