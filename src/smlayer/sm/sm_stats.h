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

// Disk-usage counts of a file's pages, in bytes (_bs) or counts (_cnt). Each
// audit fails with fcINTERNAL unless its bytes total whole 8192-byte pages.
struct file_pg_stats_t {
  uint64_t hdr_bs = 0;
  uint64_t slots_unused_bs = 0;
  uint64_t slots_used_bs = 0;
  uint64_t rec_tag_bs = 0;
  uint64_t rec_hdr_bs = 0;
  uint64_t rec_hdr_align_bs = 0;
  uint64_t small_rec_cnt = 0;
  uint64_t rec_body_bs = 0;
  uint64_t rec_body_align_bs = 0;
  uint64_t lg_rec_cnt = 0;
  uint64_t rec_lg_chunk_bs = 0;
  uint64_t rec_lg_indirect_bs = 0;
  uint64_t free_bs = 0;

  void clear() { *this = file_pg_stats_t(); }
  void add(const file_pg_stats_t& o);
  uint64_t total_bytes() const;
  w_rc_t audit() const;
};

// Data pages of large records.
struct lgdata_pg_stats_t {
  uint64_t hdr_bs = 0;
  uint64_t data_bs = 0;
  uint64_t unused_bs = 0;

  void clear() { *this = lgdata_pg_stats_t(); }
  void add(const lgdata_pg_stats_t& o);
  w_rc_t audit() const;
};

// Index pages of large records.
struct lgindex_pg_stats_t {
  uint64_t used_bs = 0;
  uint64_t unused_bs = 0;

  void clear() { *this = lgindex_pg_stats_t(); }
  void add(const lgindex_pg_stats_t& o);
  w_rc_t audit() const;
};

struct file_stats_t {
  file_pg_stats_t file_pg;
  lgdata_pg_stats_t lgdata_pg;
  lgindex_pg_stats_t lgindex_pg;
  uint64_t file_pg_cnt = 0;
  uint64_t lgdata_pg_cnt = 0;
  uint64_t lgindex_pg_cnt = 0;
  uint64_t unalloc_file_pg_cnt = 0;
  uint64_t unalloc_large_pg_cnt = 0;

  void clear() { *this = file_stats_t(); }
  void add(const file_stats_t& o);
  w_rc_t audit() const;
};
