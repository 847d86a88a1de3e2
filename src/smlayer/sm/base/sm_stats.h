// Small statistics records of the volume layer: a store's free-space
// histogram and page list. The disk-usage records and the page counts of
// volumes, stores and files stand in sm_du_stats.h.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_du_stats.h"

// Pages of a store by free-space bucket (see page_p::free_space2bucket).
struct store_histo_t {
  static constexpr int num_buckets = 16;
  int32_t bucket[num_buckets] = {};
};

// " n/" per bucket in bucket order, then a line end.
std::ostream& operator<<(std::ostream&, const store_histo_t&);

// One page of a store with the free space its bucket guarantees.
struct pginfo_t {
  uint32_t space = 0;
  uint32_t page = 0;
};
