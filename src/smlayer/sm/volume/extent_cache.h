// The extent-information cache (free page cache) of the I/O manager: for a
// store that keeps growing, the extent where its pages were last allocated
// and whether that extent may still have room, so that page allocation need
// not walk the store's extent list to its end for every new page.
#pragma once

#include <cstdint>

#include "hash_lru.h"
#include "vid_t.h"

struct extnum_struct_t {
  uint32_t ext = 0;   // the store's current extent; 0 = none
  int32_t nfree = 0;  // free-page estimate; only zero and non-zero matter
};

// Locking: taken inside the I/O manager's per-volume work (under a volume
// mutex), never the other way round.
class ext_info_cache_t {
 public:
  static constexpr int num_entries = 32;

  ext_info_cache_t() : _cache(num_entries, "io_m free page cache") {}
  // Removes what is left, so the table is destroyed empty.
  ~ext_info_cache_t() { clear(); }

  // The store's cached extent and estimate; an entry whose extent is 0 is a
  // miss. Adds 1 to hits or misses (the calling thread's counters).
  bool lookup(const stid_t& stid, uint32_t& ext, int32_t& nfree, uint32_t& hits, uint32_t& misses);
  void insert(const stid_t& stid, uint32_t ext, int32_t nfree);
  // nfree += delta, never below 0. A store without an entry gets one whose
  // extent is whatever its slot held (0 for a slot never used).
  void adjust(const stid_t& stid, int32_t delta);
  void remove(const stid_t& stid);
  // Only when the cached extent is ext.
  void remove(const stid_t& stid, uint32_t ext);
  // Every entry of the volume.
  void remove(const vid_t& vol);
  void clear();

  hash_lru_t<extnum_struct_t, stid_t>& table() { return _cache; }

 private:
  hash_lru_t<extnum_struct_t, stid_t> _cache;
};
