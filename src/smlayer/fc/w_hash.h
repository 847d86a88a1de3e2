// Intrusive hash tables: a power-of-two array of intrusive bucket lists, with
// the key and the link found inside each element at fixed offsets. The table
// owns its buckets, never its elements. Each key type supplies a free function
// hash(const K&) beside its own declaration; hash(int) is here.
#pragma once

#include <cstdint>
#include <new>

#include "w_base.h"
#include "w_list.h"

template <class T, class K>
class w_hash_i;

inline uint32_t hash(int i) { return static_cast<uint32_t>(i); }

template <class T, class K>
class w_hash_t : public w_base_t {
 public:
  // An empty table of the smallest power of two buckets not less than sz.
  w_hash_t(unsigned long sz, unsigned long key_offset, unsigned long link_offset);
  // The table must be empty: elements still linked would point into freed buckets.
  ~w_hash_t();
  w_hash_t(const w_hash_t&) = delete;
  w_hash_t& operator=(const w_hash_t&) = delete;

  w_hash_t& push(T* t) {
    bucket(_keyof(*t)).push(t);
    ++_cnt;
    return *this;
  }
  w_hash_t& append(T* t) {
    bucket(_keyof(*t)).append(t);
    ++_cnt;
    return *this;
  }

  // The element with key k, or null. A found element moves to the front of its
  // bucket, so keys looked up often stay cheap to find.
  T* lookup(const K& k) const;
  // Unlinks and returns the element with key k, or null.
  T* remove(const K& k);
  // Unlinks t, which must be in this table.
  void remove(T* t) {
    _linkof(*t).detach();
    --_cnt;
  }

  uint32_t num_members() const { return _cnt; }

 private:
  w_list_t<T>& bucket(const K& k) const { return _tab[hash(k) & _mask]; }
  const K& _keyof(const T& t) const {
    return *reinterpret_cast<const K*>(reinterpret_cast<const char*>(&t) + _key_offset);
  }
  w_link_t& _linkof(T& t) const {
    return *reinterpret_cast<w_link_t*>(reinterpret_cast<char*>(&t) + _link_offset);
  }
  // The first element of bucket b with key k, or null.
  T* find(w_list_t<T>& b, const K& k) const;

  uint32_t _top;
  uint32_t _mask;
  uint32_t _cnt;
  uint32_t _key_offset;
  uint32_t _link_offset;
  w_list_t<T>* _tab;

  friend class w_hash_i<T, K>;
};

// Visits every element of a table, bucket by bucket in index order and each
// bucket front to back. As with w_list_i, only the current element may be
// removed between calls.
template <class T, class K>
class w_hash_i : public w_base_t {
 public:
  explicit w_hash_i(const w_hash_t<T, K>& t) : _bkt(before_first), _htab(t) {}

  T* next() {
    if (_bkt == before_first) {
      _bkt = 0;
      _iter.reset(_htab._tab[0]);
    }
    T* t = _iter.next();
    while (!t && _bkt + 1 < _htab._top) {
      _iter.reset(_htab._tab[++_bkt]);
      t = _iter.next();
    }
    return t;
  }
  T* curr() const { return _iter.curr(); }

 private:
  static constexpr uint32_t before_first = 0xFFFFFFFFu;

  uint32_t _bkt;  // bucket being walked; all ones before the first call
  w_list_i<T> _iter;
  const w_hash_t<T, K>& _htab;
};

template <class T, class K>
w_hash_t<T, K>::w_hash_t(unsigned long sz, unsigned long key_offset, unsigned long link_offset)
    : _top(1),
      _mask(0),
      _cnt(0),
      _key_offset(static_cast<uint32_t>(key_offset)),
      _link_offset(static_cast<uint32_t>(link_offset)),
      _tab(nullptr) {
  // More than 2^31 buckets cannot be counted in 32 bits, nor allocated: such a
  // size fails as an allocation failure would.
  uint64_t top = 1;
  while (top < sz) top <<= 1;
  if (top <= (uint64_t{1} << 31)) {
    _top = static_cast<uint32_t>(top);
    _tab = new (std::nothrow) w_list_t<T>[_top];
  }
  w_assert_at(_tab != nullptr, "w_hash", 176);
  _mask = _top - 1;
  for (uint32_t i = 0; i < _top; i++) _tab[i].set_offset(link_offset);
}

template <class T, class K>
w_hash_t<T, K>::~w_hash_t() {
  w_assert_at(_cnt == 0, "w_hash", 186);
  delete[] _tab;
}

template <class T, class K>
T* w_hash_t<T, K>::find(w_list_t<T>& b, const K& k) const {
  w_list_i<T> i(b);
  while (T* t = i.next()) {
    if (_keyof(*t) == k) return t;
  }
  return nullptr;
}

template <class T, class K>
T* w_hash_t<T, K>::lookup(const K& k) const {
  w_list_t<T>& b = bucket(k);
  T* t = find(b, k);
  if (t && b.top() != t) {
    _linkof(*t).detach();
    b.push(t);
  }
  return t;
}

template <class T, class K>
T* w_hash_t<T, K>::remove(const K& k) {
  T* t = find(bucket(k), k);
  if (t) {
    _linkof(*t).detach();
    --_cnt;
  }
  return t;
}
