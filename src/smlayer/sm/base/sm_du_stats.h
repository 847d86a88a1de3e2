// Disk-usage records: how every page and byte of a volume is used, by files,
// large records, B+-trees, R-trees, one-page stores, the volume's own maps
// and its header; filled by the managers that own the pages and summed per
// store or volume by os_m::get_du_statistics. Also the cheaper page counts of
// volumes, stores and files read from the extent maps alone (meta stats).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_rc.h"

// Conventions of every record below: counters ending in _bs are bytes, in
// _cnt items. clear() zeroes the record and its members; add() sums counter
// by counter unless a comment says otherwise; audit() fails with fcINTERNAL
// when the counts cannot describe whole pages and extents; print() writes one
// "<prefix><name> <value>" line per counter, members first with their
// four-letter tag added to the prefix.

// Pages of a file's small-record store.
struct file_pg_stats_t {
  uint64_t hdr_bs = 0;
  uint64_t slots_unused_bs = 0;  // 4 per unused slot
  uint64_t slots_used_bs = 0;    // 4 per used slot
  uint64_t rec_tag_bs = 0;       // 12 per record
  uint64_t rec_hdr_bs = 0;
  uint64_t rec_hdr_align_bs = 0;
  uint64_t small_rec_cnt = 0;  // records whose body lies on the page
  uint64_t rec_body_bs = 0;
  uint64_t rec_body_align_bs = 0;
  uint64_t lg_rec_cnt = 0;
  uint64_t rec_lg_chunk_bs = 0;     // 40 per large record with a chunk list
  uint64_t rec_lg_indirect_bs = 0;  // 12 per large record with an indirect root
  uint64_t free_bs = 0;

  void clear() { *this = file_pg_stats_t(); }
  void add(const file_pg_stats_t& o);
  // The eleven byte counters.
  uint64_t total_bytes() const;
  // Whole pages, and a large record owns some in-page descriptor bytes.
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// Data pages of large records.
struct lgdata_pg_stats_t {
  uint64_t hdr_bs = 0;
  uint64_t data_bs = 0;
  uint64_t unused_bs = 0;

  void clear() { *this = lgdata_pg_stats_t(); }
  void add(const lgdata_pg_stats_t& o);
  uint64_t total_bytes() const { return hdr_bs + data_bs + unused_bs; }
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// Index pages of large records.
struct lgindex_pg_stats_t {
  uint64_t used_bs = 0;
  uint64_t unused_bs = 0;

  void clear() { *this = lgindex_pg_stats_t(); }
  void add(const lgindex_pg_stats_t& o);
  uint64_t total_bytes() const { return used_bs + unused_bs; }
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// One file (or the sum over several): its small-record pages and the pages
// of its large records.
struct file_stats_t {
  file_pg_stats_t file_pg;
  lgdata_pg_stats_t lgdata_pg;
  lgindex_pg_stats_t lgindex_pg;
  uint64_t file_pg_cnt = 0;           // small-record pages in use
  uint64_t lgdata_pg_cnt = 0;         // large-record data pages in use
  uint64_t lgindex_pg_cnt = 0;        // large-record index pages in use
  uint64_t unalloc_file_pg_cnt = 0;   // free pages of the small-record extents
  uint64_t unalloc_large_pg_cnt = 0;  // free pages of the large-record extents

  void clear() { *this = file_stats_t(); }
  void add(const file_stats_t& o);
  uint64_t total_bytes() const;
  uint64_t alloc_pg_cnt() const { return file_pg_cnt + lgdata_pg_cnt + lgindex_pg_cnt; }
  // Members audit; the pages in use hold exactly the bytes counted; used
  // and free pages fill whole extents.
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// B+-tree leaf pages.
struct btree_lf_stats_t {
  uint64_t hdr_bs = 0;             // page and header-record bytes
  uint64_t key_bs = 0;             // stored key bytes
  uint64_t data_bs = 0;            // stored element bytes
  uint64_t entry_overhead_bs = 0;  // record fields, alignment and slots
  uint64_t unused_bs = 0;
  uint64_t entry_cnt = 0;
  uint64_t unique_cnt = 0;  // distinct keys

  void clear() { *this = btree_lf_stats_t(); }
  void add(const btree_lf_stats_t& o);
  uint64_t total_bytes() const { return hdr_bs + key_bs + data_bs + entry_overhead_bs + unused_bs; }
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// B+-tree interior pages.
struct btree_int_stats_t {
  uint64_t used_bs = 0;  // the page size less the free bytes, per page
  uint64_t unused_bs = 0;

  void clear() { *this = btree_int_stats_t(); }
  void add(const btree_int_stats_t& o);
  uint64_t total_bytes() const { return used_bs + unused_bs; }
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// One B+-tree (or the sum over several).
struct btree_stats_t {
  btree_lf_stats_t leaf_pg;
  btree_int_stats_t int_pg;
  uint64_t leaf_pg_cnt = 0;
  uint64_t int_pg_cnt = 0;
  uint64_t unlink_pg_cnt = 0;  // allocated but no longer in the tree
  uint64_t unalloc_pg_cnt = 0;
  uint64_t level_cnt = 0;  // add() keeps the larger

  void clear() { *this = btree_stats_t(); }
  void add(const btree_stats_t& o);
  uint64_t total_bytes() const { return leaf_pg.total_bytes() + int_pg.total_bytes(); }
  uint64_t alloc_pg_cnt() const { return leaf_pg_cnt + int_pg_cnt; }
  // Members audit; the tree's pages hold exactly the bytes counted; its
  // pages of every kind fill whole extents.
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// One R-tree (or the sum over several of one kind).
struct rtree_stats_t {
  uint64_t entry_cnt = 0;
  uint64_t unique_cnt = 0;
  uint64_t leaf_pg_cnt = 0;
  uint64_t int_pg_cnt = 0;
  uint64_t unalloc_pg_cnt = 0;
  uint64_t fill_percent = 0;  // add() keeps the larger
  uint64_t level_cnt = 0;     // add() keeps the larger

  void clear() { *this = rtree_stats_t(); }
  void add(const rtree_stats_t& o);
  // Whole pages: the tree's bytes are not broken down.
  uint64_t total_bytes() const;
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// The volume's header area and extent accounting.
struct volume_hdr_stats_t {
  uint64_t hdr_ext_cnt = 0;    // extents of the header area
  uint64_t alloc_ext_cnt = 0;  // extents owned by stores
  uint64_t unalloc_ext_cnt = 0;
  uint64_t extent_size = 0;  // pages per extent; add() keeps the larger

  void clear() { *this = volume_hdr_stats_t(); }
  void add(const volume_hdr_stats_t& o);
  uint64_t total_bytes() const;
  // The extent size is this system's (8 pages).
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// The volume's own B+-trees.
struct volume_map_stats_t {
  btree_stats_t store_directory;
  btree_stats_t root_index;
  btree_stats_t lid_map;         // the local logical-id index
  btree_stats_t lid_remote_map;  // the remote logical-id index

  void clear() { *this = volume_map_stats_t(); }
  void add(const volume_map_stats_t& o);
  uint64_t total_bytes() const;
  uint64_t alloc_pg_cnt() const;
  // Unlinked pages count with the unallocated ones.
  uint64_t unalloc_pg_cnt() const;
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// The one-page B+-trees of a volume (its store 3).
struct small_store_stats_t {
  btree_lf_stats_t btree_pg;
  uint64_t btree_cnt = 0;  // trees, one page each
  uint64_t unalloc_pg_cnt = 0;

  void clear() { *this = small_store_stats_t(); }
  void add(const small_store_stats_t& o);
  uint64_t total_bytes() const { return btree_pg.total_bytes(); }
  uint64_t alloc_pg_cnt() const { return btree_cnt; }
  w_rc_t audit() const;
  void print(std::ostream& o, const char* prefix) const;
};

// One volume, or the sum over several.
struct sm_du_stats_t {
  file_stats_t file;
  btree_stats_t btree;
  rtree_stats_t rtree;    // R-trees of kind t_rtree
  rtree_stats_t rd_tree;  // R-trees of kind t_rdtree
  volume_hdr_stats_t volume_hdr;
  volume_map_stats_t volume_map;
  small_store_stats_t small_store;
  uint64_t file_cnt = 0;
  uint64_t btree_cnt = 0;
  uint64_t rtree_cnt = 0;
  uint64_t rdtree_cnt = 0;

  void clear() { *this = sm_du_stats_t(); }
  void add(const sm_du_stats_t& o);
  uint64_t total_bytes() const;
  // Members audit, then the pages counted (in use and free) fill exactly the
  // extents owned by stores, and the bytes counted are the header extents
  // plus those extents less their free pages. Extents that the calling
  // thread's transaction has marked for deletion are no longer counted by
  // the managers, so they come off the extents owned.
  w_rc_t audit() const;
  // The same with the number of extents marked for deletion given.
  w_rc_t audit(uint64_t marked_ext_cnt) const;
  void print(std::ostream& o, const char* prefix) const;
};

std::ostream& operator<<(std::ostream& o, const file_pg_stats_t& s);
std::ostream& operator<<(std::ostream& o, const lgdata_pg_stats_t& s);
std::ostream& operator<<(std::ostream& o, const lgindex_pg_stats_t& s);
std::ostream& operator<<(std::ostream& o, const file_stats_t& s);
std::ostream& operator<<(std::ostream& o, const btree_lf_stats_t& s);
std::ostream& operator<<(std::ostream& o, const btree_int_stats_t& s);
std::ostream& operator<<(std::ostream& o, const btree_stats_t& s);
std::ostream& operator<<(std::ostream& o, const rtree_stats_t& s);
std::ostream& operator<<(std::ostream& o, const volume_hdr_stats_t& s);
std::ostream& operator<<(std::ostream& o, const volume_map_stats_t& s);
std::ostream& operator<<(std::ostream& o, const small_store_stats_t& s);
std::ostream& operator<<(std::ostream& o, const sm_du_stats_t& s);

// Page counts of one store from the extent map: 8 reserved per extent it
// owns, and those in use.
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

// Page and store counts of one volume.
struct SmVolumeMetaStats {
  uint64_t numPages = 0;        // all extents x 8
  uint64_t numSystemPages = 0;  // header extents x 8
  uint64_t numReservedPages = 0;
  uint64_t numAllocatedPages = 0;
  uint64_t numStores = 0;  // store capacity: one per extent
  uint64_t numAllocatedStores = 0;

  void Clear() { *this = SmVolumeMetaStats(); }
  void IncrementPages(int reserved, int allocated) {
    numReservedPages += reserved;
    numAllocatedPages += allocated;
  }
  SmVolumeMetaStats& operator+=(const SmVolumeMetaStats& o);
};

// One file: the caller names its small-record store; the large-record store
// is filled in (0 when the file has none).
struct SmFileMetaStats {
  uint32_t smallSnum = 0;
  uint32_t largeSnum = 0;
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
