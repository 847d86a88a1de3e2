// Disk-usage counts of B+-tree pages: what each leaf and each non-leaf page
// adds, and the totals of one tree. Callers clear a record and the tree adds
// into it.
#pragma once

#include <cstdint>

#include "w_error.h"
#include "w_rc.h"

struct btree_lf_stats_t {
  uint64_t hdr_bs = 0;             // page and header-record bytes
  uint64_t key_bs = 0;             // stored key bytes
  uint64_t data_bs = 0;            // stored element bytes
  uint64_t entry_overhead_bs = 0;  // record fields, alignment and slots
  uint64_t unused_bs = 0;
  uint64_t entry_cnt = 0;
  uint64_t unique_cnt = 0;  // distinct keys

  void clear() { *this = btree_lf_stats_t(); }
  void add(const btree_lf_stats_t& o) {
    hdr_bs += o.hdr_bs;
    key_bs += o.key_bs;
    data_bs += o.data_bs;
    entry_overhead_bs += o.entry_overhead_bs;
    unused_bs += o.unused_bs;
    entry_cnt += o.entry_cnt;
    unique_cnt += o.unique_cnt;
  }
  // The byte counts cover whole pages.
  w_rc_t audit() const {
    const uint64_t t = hdr_bs + key_bs + data_bs + entry_overhead_bs + unused_bs;
    return t % 8192 == 0 ? RCOK : RC(fcINTERNAL);
  }
};

struct btree_int_stats_t {
  uint64_t used_bs = 0;
  uint64_t unused_bs = 0;

  void clear() { *this = btree_int_stats_t(); }
  void add(const btree_int_stats_t& o) {
    used_bs += o.used_bs;
    unused_bs += o.unused_bs;
  }
  w_rc_t audit() const { return (used_bs + unused_bs) % 8192 == 0 ? RCOK : RC(fcINTERNAL); }
};

struct btree_stats_t {
  btree_lf_stats_t leaf_pg;
  btree_int_stats_t int_pg;
  uint64_t leaf_pg_cnt = 0;
  uint64_t int_pg_cnt = 0;
  uint64_t unlink_pg_cnt = 0;
  uint64_t unalloc_pg_cnt = 0;
  uint64_t level_cnt = 0;

  void clear() { *this = btree_stats_t(); }
};
