// Scope holders and small fixed-size vectors. A holder deletes what it holds
// when the scope ends, so code that returns early on an error need not repeat
// its clean-up on every path. w_vector_t is a fixed-size array of numbers
// with element-wise arithmetic and all-elements comparisons.
#pragma once

#include <cstdint>
#include <functional>

#include "w_base.h"

// Deletes one object (through its virtual destructor where T has one).
template <typename T>
class w_auto_delete_t {
 public:
  w_auto_delete_t() : _obj(nullptr) {}
  explicit w_auto_delete_t(T* p) : _obj(p) {}
  w_auto_delete_t(const w_auto_delete_t&) = delete;
  w_auto_delete_t& operator=(const w_auto_delete_t&) = delete;
  ~w_auto_delete_t() { delete _obj; }

  // Holds p from now on; what was held before is not deleted (the caller
  // has released it or handed it on). set(nullptr) keeps the object alive.
  w_auto_delete_t& set(T* p) {
    _obj = p;
    return *this;
  }

 private:
  T* _obj;
};

// Deletes an array made by array new: each element's destructor runs, last
// element first, then the array is freed.
template <typename T>
class w_auto_delete_array_t {
 public:
  w_auto_delete_array_t() : _arr(nullptr) {}
  explicit w_auto_delete_array_t(T* p) : _arr(p) {}
  w_auto_delete_array_t(const w_auto_delete_array_t&) = delete;
  w_auto_delete_array_t& operator=(const w_auto_delete_array_t&) = delete;
  ~w_auto_delete_array_t() { delete[] _arr; }

  w_auto_delete_array_t& set(T* p) {
    _arr = p;
    return *this;
  }

 private:
  T* _arr;
};

// A fixed-size array of numbers that owns its elements. Combining or
// assigning vectors requires equal sizes; indexing is not checked. Up to
// kInline elements (one per node of most clusters, the common use) live in
// the vector itself, so that such a vector costs no allocation.
template <typename T>
class w_vector_t {
 public:
  static constexpr uint32_t kInline = 16;

  // n elements, not initialised.
  explicit w_vector_t(uint32_t n) : size(n), data(n <= kInline ? _inline : new T[n]) {}
  w_vector_t(const w_vector_t& v)
      : size(v.size), data(v.size <= kInline ? _inline : new T[v.size]) {
    for (uint32_t i = 0; i < size; ++i) data[i] = v.data[i];
  }
  ~w_vector_t() {
    if (data != _inline) delete[] data;
  }

  uint32_t vectorSize() const { return size; }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }

  w_vector_t& operator=(const w_vector_t& v) {
    w_assert(v.size == size);
    for (uint32_t i = 0; i < size; ++i) data[i] = v.data[i];
    return *this;
  }
  w_vector_t& operator=(const T& x) {
    for (uint32_t i = 0; i < size; ++i) data[i] = x;
    return *this;
  }

  w_vector_t& operator+=(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) { a += b; });
  }
  w_vector_t& operator-=(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) { a -= b; });
  }
  w_vector_t& operator*=(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) { a *= b; });
  }
  w_vector_t& operator/=(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) { a /= b; });
  }
  // Each element becomes the larger (smaller) of itself and v's.
  w_vector_t& max(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) {
      if (a < b) a = b;
    });
  }
  w_vector_t& min(const w_vector_t& v) {
    return each(v, [](T& a, const T& b) {
      if (b < a) a = b;
    });
  }

  T sum() const {
    T s = T();
    for (uint32_t i = 0; i < size; ++i) s += data[i];
    return s;
  }

  // All-elements tests, not an order: true when the relation holds for
  // every pair at the same index (so for empty vectors).
  bool operator==(const w_vector_t& v) const { return all(v, std::equal_to<T>()); }
  bool operator<(const w_vector_t& v) const { return all(v, std::less<T>()); }
  bool operator>(const w_vector_t& v) const { return all(v, std::greater<T>()); }
  bool operator<=(const w_vector_t& v) const { return all(v, std::less_equal<T>()); }
  bool operator>=(const w_vector_t& v) const { return all(v, std::greater_equal<T>()); }
  // True when some pair differs.
  bool operator!=(const w_vector_t& v) const { return !(*this == v); }

  // True when the relation holds between every element and x.
  bool operator==(const T& x) const { return all_x(x, std::equal_to<T>()); }
  bool operator<(const T& x) const { return all_x(x, std::less<T>()); }
  bool operator>(const T& x) const { return all_x(x, std::greater<T>()); }
  bool operator<=(const T& x) const { return all_x(x, std::less_equal<T>()); }
  bool operator>=(const T& x) const { return all_x(x, std::greater_equal<T>()); }

 private:
  template <typename Op>
  w_vector_t& each(const w_vector_t& v, Op op) {
    w_assert(v.size == size);
    for (uint32_t i = 0; i < size; ++i) op(data[i], v.data[i]);
    return *this;
  }
  template <typename Rel>
  bool all(const w_vector_t& v, Rel rel) const {
    w_assert(v.size == size);
    for (uint32_t i = 0; i < size; ++i) {
      if (!rel(data[i], v.data[i])) return false;
    }
    return true;
  }
  template <typename Rel>
  bool all_x(const T& x, Rel rel) const {
    for (uint32_t i = 0; i < size; ++i) {
      if (!rel(data[i], x)) return false;
    }
    return true;
  }

  const uint32_t size;
  T* data;
  T _inline[kInline];
};
