// A fixed-size cache of values keyed by K with clock (second-chance)
// replacement and its own mutex: the storage manager's extent-information
// cache and the logical-id cache. Entries are allocated once; nothing is
// allocated after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>

#include "sthread.h"
#include "w_hash.h"
#include "w_list.h"
#include "w_rc.h"

template <class T, class K>
struct hash_lru_entry_t {
  w_link_t link;  // in the table's hash table, or in its list of unused entries
  K key{};
  T entry{};         // never reset when the slot is reused
  uint32_t ref = 0;  // second-chance flag, set by every use
};

template <class T, class K>
class hash_lru_i;

// Invariant: every entry is in exactly one of _htab and _unused.
// The lookups that return a pointer (grab, find) return with the mutex held;
// their caller releases it after using the value.
template <class T, class K>
class hash_lru_t {
 public:
  using entry_t = hash_lru_entry_t<T, K>;

  // n entries (n > 0); running out of memory is fatal.
  hash_lru_t(int n, const char* name)
      : _mutex(name),
        _entries(n > 0 ? new (std::nothrow) entry_t[n] : nullptr),
        _htab(2ul * static_cast<unsigned long>(n > 0 ? n : 1), offsetof(entry_t, key),
              offsetof(entry_t, link)),
        _unused(offsetof(entry_t, link)),
        _total(n) {
    if (n > 0 && !_entries) W_FATAL(fcOUTOFMEMORY);
    for (int i = 0; i < n; ++i) _unused.append(&_entries[i]);
  }
  // Every entry must have been removed: entries still cached are a fatal
  // error, as for any hash table destroyed with members.
  ~hash_lru_t() {
    W_COERCE(_mutex.acquire());
    while (_unused.pop()) {
    }
    w_assert(_htab.num_members() == 0);
    delete[] _entries;
    _mutex.release();
  }
  hash_lru_t(const hash_lru_t&) = delete;
  hash_lru_t& operator=(const hash_lru_t&) = delete;

  // Returns with the mutex held: the value of k's entry, made from an
  // unused or replaced entry (value as it was) when k was not cached.
  T* grab(const K& k, bool& found, bool& is_new) {
    W_COERCE(_mutex.acquire());
    ++_ref_cnt;
    entry_t* e = _htab.lookup(k);
    found = e != nullptr;
    is_new = false;
    if (found) {
      ++_hit_cnt;
    } else {
      e = _unused.pop();
      if (e) {
        is_new = true;
      } else {
        e = _replacement();
      }
      e->key = k;
      _htab.push(e);
    }
    e->ref = 1;
    return &e->entry;
  }

  // Null (mutex released) when k is not cached; otherwise the value with the
  // mutex held.
  T* find(const K& k, int ref) {
    W_COERCE(_mutex.acquire());
    ++_ref_cnt;
    entry_t* e = _htab.lookup(k);
    if (!e) {
      _mutex.release();
      return nullptr;
    }
    ++_hit_cnt;
    if (ref > 0) e->ref = 1;
    return &e->entry;
  }

  // Copies k's value; the mutex is released before returning.
  bool find(const K& k, T& copy, int ref) {
    W_COERCE(_mutex.acquire());
    ++_ref_cnt;
    entry_t* e = _htab.lookup(k);
    if (e) {
      ++_hit_cnt;
      copy = e->entry;
      if (ref > static_cast<int>(e->ref)) e->ref = 1;
    }
    _mutex.release();
    return e != nullptr;
  }

  // The caller holds the mutex. e becomes null.
  void remove(const T*& e) {
    w_assert(_mutex.is_mine());
    entry_t* ent = _entry_of(e);
    _htab.remove(ent);
    _unused.push(ent);
    e = nullptr;
  }

  // The outcome of a timed acquisition is not reported.
  void acquire_mutex(int32_t timeout) { (void)_mutex.acquire(timeout).is_error(); }
  void release_mutex() { _mutex.release(); }
  bool is_mine() const { return _mutex.is_mine(); }
  int size() const { return _total; }
  void dump() const {}

  uint32_t ref_cnt() const { return _ref_cnt; }
  uint32_t hit_cnt() const { return _hit_cnt; }

 private:
  using htab_t = w_hash_t<entry_t, K>;
  friend class hash_lru_i<T, K>;

  entry_t* _entry_of(const T* v) const {
    const ptrdiff_t delta =
        reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(&_entries[0].entry);
    entry_t* e = &_entries[delta / static_cast<ptrdiff_t>(sizeof(entry_t))];
    w_assert(&e->entry == v);
    return e;
  }
  bool _in_htab(const entry_t* e) const { return e->link.member_of() != &_unused; }

  // Clock: the first full pass clears every reference flag, so the second
  // always finds a victim unless the table changes in between.
  entry_t* _replacement() {
    int start = _clock + 1;
    if (start == _total) start = 0;
    int passes = 0;
    for (int i = start;; ++i) {
      if (i == _total) i = 0;
      // A table of no entries has nothing to give out.
      if (_total <= 0 || (i == start && ++passes == 3)) {
        std::cerr << "hash_lru_t: cannot find free resource" << std::endl;
        dump();
        W_FATAL(fcFULL);
      }
      entry_t* e = &_entries[i];
      if (e->ref) {
        e->ref = 0;
        continue;
      }
      _htab.remove(e);
      _clock = i;
      return e;
    }
  }

  uint32_t _ref_cnt = 0;
  uint32_t _hit_cnt = 0;
  smutex_t _mutex;
  entry_t* _entries;
  htab_t _htab;
  w_list_t<entry_t> _unused;
  int32_t _clock = -1;
  int32_t _total;
};

// Visits the entries in use in slot order, holding the table's mutex for
// its whole life.
template <class T, class K>
class hash_lru_i {
 public:
  // Starts at slot start (0 for the whole table).
  hash_lru_i(hash_lru_t<T, K>& t, int start) : _table(t), _next(start < 0 ? 0 : start) {
    W_COERCE(_table._mutex.acquire());
  }
  ~hash_lru_i() { _table._mutex.release(); }
  hash_lru_i(const hash_lru_i&) = delete;
  hash_lru_i& operator=(const hash_lru_i&) = delete;

  T* next() {
    _curr = nullptr;
    while (_next < _table._total) {
      auto* e = &_table._entries[_next++];
      if (_table._in_htab(e)) {
        _curr = e;
        return &e->entry;
      }
    }
    return nullptr;
  }
  T* curr() const { return _curr ? &_curr->entry : nullptr; }
  const K* curr_key() const { return _curr ? &_curr->key : nullptr; }
  void discard_curr() {
    const T* v = &_curr->entry;
    _table.remove(v);
    _curr = nullptr;
  }

 private:
  typename hash_lru_t<T, K>::entry_t* _curr = nullptr;
  hash_lru_t<T, K>& _table;
  int _next;
};
