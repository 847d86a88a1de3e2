// What the edge-intersection sweep of two polygon values is built from: the
// segment test operator^, the events of the sweep, their growable array and
// their sort. The sweep itself is ClosedPolygonAdt::_lineXtion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "w_base.h"

namespace spatial {

// A segment, endpoints in either order.
struct LineSeg {
  int32_t x1, y1, x2, y2;
};

// 1 when the segments meet: touching at an end or a vertex counts (within
// 1e-5). Collinear segments meet when an endpoint of s2 lies on s1, so the
// test is not symmetric: s2 reaching past both ends of s1 does not meet it.
int operator^(const LineSeg& s1, const LineSeg& s2);

// An endpoint of an edge: the point, the edge's other end, whether the
// point is the left end (x < otherX) and the set (operand) of the edge. Its
// first four members are the segment from the point to the other end.
struct EventPoint {
  int32_t x = 0, y = 0, otherX = 0, otherY = 0;
  int32_t leftEnd = 0;
  int32_t set = 0;
  LineSeg segment() const { return LineSeg{x, y, otherX, otherY}; }
};

// Sorts count items in place by before (a strict order): a quicksort with
// random pivots (a fixed sequence from seed 1) that keeps its ranges on a
// stack of 512 and goes on with the smaller side, so the stack stays below
// log2 count; ranges of two are left to a closing insertion pass. Equal
// items end in no particular order.
template <class T, class Before>
void qksortBy(T* items, int count, Before before) {
  if (items == nullptr || count < 2) return;
  struct Range {
    int lo, hi;
  };
  std::unique_ptr<Range[]> stack(new Range[512]);
  int depth = 0;
  Range cur{0, count - 1};
  uint32_t r = 1;
  for (;;) {
    if (cur.hi - cur.lo >= 2) {
      r = (r * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const T pivot = items[cur.lo + static_cast<int>(r % static_cast<uint32_t>(cur.hi - cur.lo))];
      int i = cur.lo, j = cur.hi;
      while (i <= j) {
        while (before(items[i], pivot)) ++i;
        while (before(pivot, items[j])) --j;
        if (i < j) {
          const T t = items[i];
          items[i] = items[j];
          items[j] = t;
        }
        if (i <= j) {
          ++i;
          --j;
        }
      }
      const Range left{cur.lo, j}, right{i, cur.hi};
      if (left.hi - left.lo < right.hi - right.lo) {
        if (right.hi - right.lo >= 1) stack[depth++] = right;
        cur = left;
      } else {
        if (left.hi - left.lo >= 1) stack[depth++] = left;
        cur = right;
      }
      continue;
    }
    if (depth == 0) break;
    cur = stack[--depth];
  }
  for (int k = 1; k < count; ++k) {
    const T v = items[k];
    int at = k;
    while (at > 0 && before(v, items[at - 1])) {
      items[at] = items[at - 1];
      --at;
    }
    items[at] = v;
  }
}

// Sorts count events in place into sweep order: by x, and at one x the
// right ends before the left ends; no other member takes part.
void qksort(EventPoint* items, int count);

// A growable array; the capacity doubles (at least 1024 more) when full, so
// filling it costs amortised constant time. Running out of memory or an
// index not below the count is a failed assertion.
template <class T>
class w_array_t {
 public:
  explicit w_array_t(size_t capacity) : _cap(capacity) {
    if (_cap > 0) {
      _items = new (std::nothrow) T[_cap];
      w_assert_at(_items != nullptr, "w_array", __LINE__);
    }
  }
  w_array_t(const w_array_t&) = delete;
  w_array_t& operator=(const w_array_t&) = delete;
  ~w_array_t() { delete[] _items; }

  void add(const T& v) {
    if (_count == _cap) grow();
    _items[_count++] = v;
  }
  T& operator[](size_t i) {
    w_assert_at(i < _count, "w_array", __LINE__);
    return _items[i];
  }
  const T& operator[](size_t i) const {
    w_assert_at(i < _count, "w_array", __LINE__);
    return _items[i];
  }
  size_t currSize() const { return _count; }
  size_t capacity() const { return _cap; }
  // The elements in use, for loops that have checked their bounds.
  const T* data() const { return _items; }
  T* data() { return _items; }
  void reset() { _count = 0; }
  void sort() { qksort(_items, static_cast<int>(_count)); }

 private:
  void grow() {
    const size_t cap = _cap < 1024 ? _cap + 1024 : 2 * _cap;
    T* items = new (std::nothrow) T[cap];
    w_assert_at(items != nullptr, "w_array", __LINE__);
    for (size_t i = 0; i < _count; ++i) items[i] = _items[i];
    delete[] _items;
    _items = items;
    _cap = cap;
  }

  T* _items = nullptr;
  size_t _cap = 0;
  size_t _count = 0;
};

}  // namespace spatial
