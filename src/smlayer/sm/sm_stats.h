// Small statistics records of the volume layer: a store's free-space
// histogram and page list, the disk-usage counts of a volume's header area,
// and the page and store counts of volumes, stores and files.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_rc.h"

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

struct volume_hdr_stats_t {
  uint64_t hdr_ext_cnt = 0;
  uint64_t alloc_ext_cnt = 0;
  uint64_t unalloc_ext_cnt = 0;
  uint64_t extent_size = 0;

  void clear() { *this = volume_hdr_stats_t(); }
  void add(const volume_hdr_stats_t& o);
  // Internal error unless the extent size is that of this system (8 pages).
  w_rc_t audit() const;
};

struct SmStoreMetaStats {
  uint64_t numReservedPages = 0;
  uint64_t numAllocatedPages = 0;

  void Clear() { *this = SmStoreMetaStats(); }
  void IncrementPages(int reserved, int allocated) {
    numReservedPages += reserved;
    numAllocatedPages += allocated;
  }
  SmStoreMetaStats& operator+=(const SmStoreMetaStats& o) {
    numReservedPages += o.numReservedPages;
    numAllocatedPages += o.numAllocatedPages;
    return *this;
  }
};

struct SmVolumeMetaStats {
  uint64_t numPages = 0;
  uint64_t numSystemPages = 0;
  uint64_t numReservedPages = 0;
  uint64_t numAllocatedPages = 0;
  uint64_t numStores = 0;
  uint64_t numAllocatedStores = 0;

  void Clear() { *this = SmVolumeMetaStats(); }
  void IncrementPages(int reserved, int allocated) {
    numReservedPages += reserved;
    numAllocatedPages += allocated;
  }
  SmVolumeMetaStats& operator+=(const SmVolumeMetaStats& o);
};

struct SmFileMetaStats {
  uint32_t smallSnum = 0;
  uint32_t largeSnum = 0;  // 0: the file has no large-record store
  SmStoreMetaStats smallStoreStats;
  SmStoreMetaStats largeStoreStats;

  // Both touch only the two store records; the store numbers stay.
  void Clear() {
    smallStoreStats.Clear();
    largeStoreStats.Clear();
  }
  SmFileMetaStats& operator+=(const SmFileMetaStats& o) {
    smallStoreStats += o.smallStoreStats;
    largeStoreStats += o.largeStoreStats;
    return *this;
  }
};
