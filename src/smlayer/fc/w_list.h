// Intrusive doubly linked lists. An element carries a w_link_t for each list it
// can be in, and a list is told at construction where that link lies inside the
// element; linking and unlinking never allocate. Lists do not own their elements.
// Keyed and descending lists add search by a key that also lies inside the element.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"

class w_list_base_t;
template <class T>
class w_list_i;

// The link inside an element. Invariant: either in no list (_list null, both
// neighbours point at the link itself) or in exactly one list.
class w_link_t {
 public:
  constexpr w_link_t() : _list(nullptr), _next(this), _prev(this) {}
  // Copying an element must not copy its place in a list: the copy starts unlinked
  // and assignment keeps the target's own place.
  constexpr w_link_t(const w_link_t&) : w_link_t() {}
  w_link_t& operator=(const w_link_t&) { return *this; }

  // Links this after prev, into prev's list. This must be in no list.
  void attach(w_link_t* prev);
  // Unlinks this from its list; a link in no list is left as it is.
  w_link_t* detach();

  w_list_base_t* member_of() const { return _list; }
  w_link_t* next() const { return _next; }
  w_link_t* prev() const { return _prev; }

 private:
  w_list_base_t* _list;
  w_link_t* _next;
  w_link_t* _prev;

  friend class w_list_base_t;
  template <class T>
  friend class w_list_t;
  template <class T>
  friend class w_list_i;
};

std::ostream& operator<<(std::ostream& o, const w_link_t& l);

// Circular list around the sentinel _tail: _tail._next is the first element's
// link, _tail._prev the last's. _adj is the link's offset inside an element, all
// ones until it is known; the sentinel's _list is null until then.
class w_list_base_t : public w_vbase_t {
 public:
  ~w_list_base_t() override = default;
  w_list_base_t(const w_list_base_t&) = delete;
  w_list_base_t& operator=(const w_list_base_t&) = delete;

  bool is_empty() const { return _cnt == 0; }
  uint32_t num_members() const { return _cnt; }
  // Prints the sentinel, the count and the offset to the standard output.
  void dump() const;

 protected:
  static constexpr uint32_t no_offset = 0xFFFFFFFFu;

  constexpr explicit w_list_base_t(unsigned long link_offset)
      : _cnt(0), _adj(static_cast<uint32_t>(link_offset)) {
    _tail._list = this;
  }
  constexpr w_list_base_t() : _cnt(0), _adj(no_offset) {}

  void set_offset(unsigned long link_offset) {
    _adj = static_cast<uint32_t>(link_offset);
    _tail._list = this;
  }

  w_link_t _tail;
  uint32_t _cnt;
  uint32_t _adj;

  friend class w_link_t;
};

inline void w_link_t::attach(w_link_t* prev) {
  _list = prev->_list;
  _next = prev->_next;
  _prev = prev;
  _next->_prev = this;
  prev->_next = this;
  ++_list->_cnt;
}

inline w_link_t* w_link_t::detach() {
  if (_next != this) {
    _prev->_next = _next;
    _next->_prev = _prev;
    --_list->_cnt;
    _next = _prev = this;
    _list = nullptr;
  }
  return this;
}

// A list of T; the elements' link lies at the offset given to the constructor
// (or to set_offset, which must come before the first insertion).
template <class T>
class w_list_t : public w_list_base_t {
 public:
  constexpr explicit w_list_t(unsigned long link_offset) : w_list_base_t(link_offset) {}
  w_list_t() = default;
  ~w_list_t() override = default;

  void set_offset(unsigned long link_offset) { w_list_base_t::set_offset(link_offset); }

  w_list_t& push(T* t) {
    link_of(t)->attach(&_tail);
    return *this;
  }
  w_list_t& append(T* t) {
    link_of(t)->attach(_tail._prev);
    return *this;
  }
  T* pop() { return _cnt ? base_of(_tail._next->detach()) : nullptr; }
  T* chop() { return _cnt ? base_of(_tail._prev->detach()) : nullptr; }
  T* top() const { return _cnt ? base_of(_tail._next) : nullptr; }
  T* bottom() const { return _cnt ? base_of(_tail._prev) : nullptr; }

  // A plain list keeps no order: the element goes to the front.
  virtual w_list_t& put_in_order(T* t) { return push(t); }

 protected:
  w_link_t* link_of(T* t) const {
    return reinterpret_cast<w_link_t*>(reinterpret_cast<char*>(t) + _adj);
  }
  T* base_of(w_link_t* l) const { return reinterpret_cast<T*>(reinterpret_cast<char*>(l) - _adj); }

  friend class w_list_i<T>;
};

// Walks a list from the front, or from the back when backwards. The iterator
// steps past an element before returning it, so the current element may be
// unlinked before the next call; no other element may be.
template <class T>
class w_list_i : public w_base_t {
 public:
  w_list_i() : _list(nullptr), _next(nullptr), _curr(nullptr), _backwards(false) {}
  explicit w_list_i(const w_list_t<T>& list, bool backwards = false) { reset(list, backwards); }

  void reset(const w_list_t<T>& list, bool backwards = false) {
    _list = &list;
    _backwards = backwards;
    _curr = nullptr;
    _next = backwards ? list._tail._prev : list._tail._next;
  }

  // The next element, which becomes current; null past the end, and from then on.
  T* next() {
    if (_next) {
      if (_next == &_list->_tail) {
        _curr = nullptr;
        _next = nullptr;
      } else {
        _curr = _list->base_of(_next);
        _next = _backwards ? _next->_prev : _next->_next;
      }
    }
    return _curr;
  }
  T* curr() const { return _curr; }

 private:
  const w_list_t<T>* _list;
  w_link_t* _next;
  T* _curr;
  bool _backwards;
};

// A list whose elements carry a key of type K at a fixed offset. Elements enter
// only through put_in_order and leave through pop or their link's detach.
template <class T, class K>
class w_keyed_list_t : public w_list_t<T> {
 public:
  w_keyed_list_t(unsigned long key_offset, unsigned long link_offset)
      : w_list_t<T>(link_offset), _key_offset(static_cast<uint32_t>(key_offset)) {}
  w_keyed_list_t() : _key_offset(0) {}
  ~w_keyed_list_t() override = default;

  void set_offset(unsigned long key_offset, unsigned long link_offset) {
    _key_offset = static_cast<uint32_t>(key_offset);
    w_list_t<T>::set_offset(link_offset);
  }

  T* first() const { return w_list_t<T>::top(); }
  T* last() const { return w_list_t<T>::bottom(); }

  // The first element from the front whose key equals k; null when none.
  virtual T* search(const K& k) const {
    for (w_link_t* l = this->_tail.next(); l != &this->_tail; l = l->next()) {
      T* t = this->base_of(l);
      if (key_of(*t) == k) return t;
    }
    return nullptr;
  }

 protected:
  const K& key_of(const T& t) const {
    return *reinterpret_cast<const K*>(reinterpret_cast<const char*>(&t) + _key_offset);
  }

  uint32_t _key_offset;

 private:
  using w_list_t<T>::push;
  using w_list_t<T>::append;
  using w_list_t<T>::chop;
  using w_list_t<T>::top;
  using w_list_t<T>::bottom;
};

// A keyed list kept in descending key order (operator< of K); elements with
// equal keys stay in arrival order.
template <class T, class K>
class w_descend_list_t : public w_keyed_list_t<T, K> {
 public:
  w_descend_list_t(unsigned long key_offset, unsigned long link_offset)
      : w_keyed_list_t<T, K>(key_offset, link_offset) {}
  ~w_descend_list_t() override = default;

  // Inserts t before the first element with a smaller key, else at the back.
  // The back holds the smallest key: when it is not smaller than t's, no
  // element is, and t goes there without a walk (a wait list of many equal
  // priorities grows at its back).
  w_list_t<T>& put_in_order(T* t) override {
    const K& key = this->key_of(*t);
    w_link_t* back = this->_tail.prev();
    if (back == &this->_tail || !(this->key_of(*this->base_of(back)) < key)) {
      this->link_of(t)->attach(back);
      return *this;
    }
    w_link_t* l = this->_tail.next();
    while (l != &this->_tail && !(this->key_of(*this->base_of(l)) < key)) l = l->next();
    this->link_of(t)->attach(l->prev());
    return *this;
  }

  // The first element whose key is not greater than k, that is the one with the
  // largest key at most k; null when every key is greater or the list is empty.
  T* search(const K& k) const override {
    for (w_link_t* l = this->_tail.next(); l != &this->_tail; l = l->next()) {
      T* t = this->base_of(l);
      if (!(k < this->key_of(*t))) return t;
    }
    return nullptr;
  }
};
