// The record array sorts: a quicksort with a pseudo-random pivot that
// leaves ranges of at most two records to a final insertion sort. The
// pivot sequence is fixed (seed 1), so a given array always sorts through
// the same steps.
#include "caches/record_sort.h"

#include <cstdint>
#include <utility>

namespace {

bool before(const AttrRec& a, const AttrRec& b) {
  if (a.extentId != b.extentId) return a.extentId < b.extentId;
  return a.attrId < b.attrId;
}
bool before(const ExtentRec& a, const ExtentRec& b) {
  return static_cast<uint32_t>(a.extentId) < static_cast<uint32_t>(b.extentId);
}

// Ranges wait on a stack of 512; always going on with the smaller part
// keeps its depth below log2 n, far inside it for any int n.
template <typename Rec>
void sortRecords(Rec* a, int n) {
  if (a == nullptr || n <= 1) return;
  struct Range {
    int first, last;
  };
  constexpr int kStack = 512;
  Range stack[kStack];
  int depth = 0;
  uint32_t seed = 1;
  int first = 0, last = n - 1;
  for (;;) {
    while (last - first + 1 > 2) {
      seed = (seed * 1103515245u + 12345u) & 0x7fffffffu;
      const Rec pivot = a[first + static_cast<int>(seed % static_cast<uint32_t>(last - first))];
      int i = first, j = last;
      do {
        while (before(a[i], pivot)) ++i;
        while (before(pivot, a[j])) --j;
        if (i < j) std::swap(a[i], a[j]);
        if (i <= j) {
          ++i;
          --j;
        }
      } while (i <= j);
      // first..j and i..last remain; the larger waits.
      const bool leftLarger = j - first > last - i;
      const Range larger = leftLarger ? Range{first, j} : Range{i, last};
      const Range smaller = leftLarger ? Range{i, last} : Range{first, j};
      if (larger.last - larger.first + 1 > 1 && depth < kStack) stack[depth++] = larger;
      first = smaller.first;
      last = smaller.last;
    }
    if (depth == 0) break;
    --depth;
    first = stack[depth].first;
    last = stack[depth].last;
  }
  // The ranges of two records left above, and nothing else, are out of
  // order here.
  for (int k = 1; k < n; ++k) {
    Rec r = a[k];
    int m = k - 1;
    while (m >= 0 && before(r, a[m])) {
      a[m + 1] = a[m];
      --m;
    }
    a[m + 1] = r;
  }
}

}  // namespace

void qksort(AttrRec* records, int n) { sortRecords(records, n); }
void qksort(ExtentRec* records, int n) { sortRecords(records, n); }
