// The stored forms of the spatial join's elements and their sorts.
#include "join/spatial_elements.h"

#include <cstring>
#include <memory>

#include "rid_element.h"
#include "w_endian.h"

void KPelem::store(unsigned char* out) const {
  std::memset(out, 0, kKPelemBytes);
  w_be::store32(out, static_cast<uint32_t>(xlo));
  w_be::store32(out + 4, static_cast<uint32_t>(ylo));
  w_be::store32(out + 8, static_cast<uint32_t>(xhi));
  w_be::store32(out + 12, static_cast<uint32_t>(yhi));
  w_be::store32(out + 32, 2);
  storeRidElement(rid, out + 44);
}

KPelem KPelem::load(const unsigned char* in) {
  KPelem e;
  e.xlo = static_cast<int32_t>(w_be::load32(in));
  e.ylo = static_cast<int32_t>(w_be::load32(in + 4));
  e.xhi = static_cast<int32_t>(w_be::load32(in + 8));
  e.yhi = static_cast<int32_t>(w_be::load32(in + 12));
  e.rid = loadRidElement(in + 44);
  return e;
}

void join_elem_t::store(unsigned char* out) const {
  storeRidElement(rid1, out);
  storeRidElement(rid2, out + kRidElementBytes);
}

join_elem_t join_elem_t::load(const unsigned char* in) {
  join_elem_t e;
  e.rid1 = loadRidElement(in);
  e.rid2 = loadRidElement(in + kRidElementBytes);
  return e;
}

bool operator<(const sRid& a, const sRid& b) {
  if (a.vol != b.vol) return a.vol < b.vol;
  if (a.store != b.store) return a.store < b.store;
  return a.page < b.page;
}

namespace {

template <class T, class Less>
void randomizedSort(T* a, int n, Less before) {
  if (a == nullptr || n < 2) return;
  struct Range {
    int lo, hi;
  };
  constexpr int kStack = 512;
  // The smaller side goes on, so the stack holds fewer than log2 n ranges.
  std::unique_ptr<Range[]> stack(new Range[kStack]);
  int depth = 0;
  Range cur{0, n - 1};
  uint32_t r = 1;
  for (;;) {
    if (cur.hi - cur.lo > 1) {
      r = (r * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const T pivot = a[cur.lo + static_cast<int>(r % static_cast<uint32_t>(cur.hi - cur.lo))];
      int i = cur.lo, j = cur.hi;
      while (i <= j) {
        while (before(a[i], pivot)) ++i;
        while (before(pivot, a[j])) --j;
        if (i < j) {
          const T t = a[i];
          a[i] = a[j];
          a[j] = t;
        }
        if (i <= j) {
          ++i;
          --j;
        }
      }
      const Range left{cur.lo, j}, right{i, cur.hi};
      const bool leftLarger = left.hi - left.lo > right.hi - right.lo;
      const Range larger = leftLarger ? left : right;
      if (larger.hi - larger.lo >= 1) stack[depth++] = larger;
      cur = leftLarger ? right : left;
      continue;
    }
    if (depth == 0) break;
    cur = stack[--depth];
  }
  // What is left out of order lies inside the ranges of two.
  for (int k = 1; k < n; ++k) {
    const T v = a[k];
    int at = k;
    while (at > 0 && before(v, a[at - 1])) {
      a[at] = a[at - 1];
      --at;
    }
    a[at] = v;
  }
}

}  // namespace

void qksort(KPelem* items, int n) {
  randomizedSort(items, n, [](const KPelem& a, const KPelem& b) { return a.xlo < b.xlo; });
}

void qksort(join_elem_t* items, int n) {
  randomizedSort(items, n, [](const join_elem_t& a, const join_elem_t& b) {
    return sRid::of(a.rid2) < sRid::of(b.rid2);
  });
}
