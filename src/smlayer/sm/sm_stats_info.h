// Statistics records of the storage manager: the counters every thread keeps
// of its own work (smthread_stats_t), the process-wide counters (sm_stats_t)
// and the global record that gathers both (sm_stats_info_t).
#pragma once

#include <cstdint>
#include <iosfwd>

// The 121 per-thread counters, in their stored and printed order.
#define SMTHREAD_STATS_COUNTERS(X) \
  X(rec_pin_cnt)                   \
  X(rec_unpin_cnt)                 \
  X(rec_repin_cvt)                 \
  X(fm_pagecache_hit)              \
  X(fm_nolatch)                    \
  X(fm_page_moved)                 \
  X(fm_page_full)                  \
  X(fm_histogram_hit)              \
  X(fm_search_pages)               \
  X(fm_search_failed)              \
  X(fm_search_hit)                 \
  X(fm_lastpid_cached)             \
  X(fm_lastpid_hit)                \
  X(fm_alloc_pg)                   \
  X(fm_ext_touch)                  \
  X(fm_ext_touch_nop)              \
  X(fm_nospace)                    \
  X(fm_cache)                      \
  X(fm_compact)                    \
  X(fm_append)                     \
  X(fm_appendonly)                 \
  X(bt_find_cnt)                   \
  X(bt_insert_cnt)                 \
  X(bt_remove_cnt)                 \
  X(bt_traverse_cnt)               \
  X(bt_partial_traverse_cnt)       \
  X(bt_restart_traverse_cnt)       \
  X(bt_posc)                       \
  X(bt_scan_cnt)                   \
  X(bt_splits)                     \
  X(bt_cuts)                       \
  X(bt_grows)                      \
  X(bt_shrinks)                    \
  X(bt_links)                      \
  X(bt_upgrade_fail_retry)         \
  X(bt_clr_smo_traverse)           \
  X(bt_pcompress)                  \
  X(bt_plmax)                      \
  X(keycmp_cnt)                    \
  X(dtrans_cnt)                    \
  X(getinfo_cnt)                   \
  X(memcpy_cnt)                    \
  X(memcpy_bytes)                  \
  X(keycpy_cnt)                    \
  X(mallocs)                       \
  X(malloc_bytes)                  \
  X(malloc_hiwat)                  \
  X(malloc_max)                    \
  X(malloc_curr)                   \
  X(tmpfile_cnt)                   \
  X(tmpfile_bytes)                 \
  X(duplicates)                    \
  X(page_fixes)                    \
  X(rec_pins)                      \
  X(files_created)                 \
  X(recs_created)                  \
  X(runs)                          \
  X(run_size)                      \
  X(phases)                        \
  X(ntapes)                        \
  X(lid_lookups)                   \
  X(lid_remote_lookups)            \
  X(lid_inserts)                   \
  X(lid_removes)                   \
  X(lid_cache_hits)                \
  X(page_fix_cnt)                  \
  X(page_refix_cnt)                \
  X(page_unfix_cnt)                \
  X(page_alloc_cnt)                \
  X(page_dealloc_cnt)              \
  X(ext_lookup_hits)               \
  X(ext_lookup_misses)             \
  X(alloc_page_in_ext)             \
  X(extent_lsearch)                \
  X(begin_xct_cnt)                 \
  X(commit_xct_cnt)                \
  X(abort_xct_cnt)                 \
  X(prepare_xct_cnt)               \
  X(rollback_savept_cnt)           \
  X(mpl_attach_cnt)                \
  X(anchors)                       \
  X(compensate_in_log)             \
  X(compensate_in_xct)             \
  X(compensate_records)            \
  X(compensate_skipped)            \
  X(log_switches)                  \
  X(await_1thread_log)             \
  X(acquire_1thread_log)           \
  X(get_logbuf)                    \
  X(await_1thread_xct)             \
  X(await_io_monitor)              \
  X(await_vol_monitor)             \
  X(s_prepared)                    \
  X(c_replies_dropped)             \
  X(lock_query_cnt)                \
  X(unlock_request_cnt)            \
  X(lock_request_cnt)              \
  X(lock_head_t_cnt)               \
  X(lock_acquire_cnt)              \
  X(lk_vol_acq)                    \
  X(lk_store_acq)                  \
  X(lk_page_acq)                   \
  X(lk_kvl_acq)                    \
  X(lk_rec_acq)                    \
  X(lk_ext_acq)                    \
  X(lk_user1_acq)                  \
  X(lk_user2_acq)                  \
  X(lk_user3_acq)                  \
  X(lk_user4_acq)                  \
  X(lock_cache_hit_cnt)            \
  X(lock_request_t_cnt)            \
  X(lock_extraneous_req_cnt)       \
  X(lock_conversion_cnt)           \
  X(lock_deadlock_cnt)             \
  X(lock_esc_to_page)              \
  X(lock_esc_to_store)             \
  X(lock_esc_to_volume)            \
  X(await_log_monitor)             \
  X(await_log_monitor_var)         \
  X(log_records_generated)         \
  X(log_bytes_generated)

// The process-wide counters raised by the log and the buffer manager.
#define SM_STATS_COUNTERS(X) \
  X(log_chkpt_cnt)           \
  X(log_sync_nrec_max)       \
  X(log_sync_nbytes_max)     \
  X(log_dup_sync_cnt)        \
  X(log_sync_cnt)            \
  X(log_fsync_cnt)           \
  X(bf_one_page_write)       \
  X(bf_two_page_write)       \
  X(bf_three_page_write)     \
  X(bf_four_page_write)      \
  X(bf_five_page_write)      \
  X(bf_six_page_write)       \
  X(bf_seven_page_write)     \
  X(bf_eight_page_write)     \
  X(bf_cleaner_sweeps)       \
  X(bf_cleaner_signalled)    \
  X(bf_kick_full)            \
  X(bf_kick_replacement)     \
  X(bf_kick_threshhold)      \
  X(bf_sweep_page_hot)       \
  X(bf_log_flush_all)        \
  X(bf_log_flush_lsn)        \
  X(bf_write_out)            \
  X(bf_replace_out)          \
  X(bf_replaced_dirty)       \
  X(bf_replaced_clean)       \
  X(bf_await_clean)          \
  X(bf_prefetch_requests)    \
  X(bf_prefetches)

// The fields, the sum in operator+= and the printed lines are all expanded from one list, so a new
// counter is named once there and n_counters is raised by one. Counter i, from 0, lies at byte 4 *
// (1 + i): rec_pin_cnt at 4, rec_unpin_cnt at 8, and the last, log_bytes_generated, at 484.
// Inserting a name in the middle moves all later counters, while appending one leaves the existing
// offsets as they are.
struct smthread_stats_t {
  // The list does not name this word, so operator+= and the printing pass over it, but assigning a
  // whole record does copy it. It is the 1 in the size check of sm_stats_info.cpp and must stay 4
  // bytes wide.
  uint32_t hdr = 0;  // header word: not a counter
// X(rec_pin_cnt) becomes "uint32_t rec_pin_cnt = 0;", so a new record starts with zero counters.
// They are unsigned 32-bit values and wrap: 4294967295 plus 1 gives 0.
#define X(name) uint32_t name = 0;
  // X has to be undefined again after the expansion, because sm_stats_info.cpp defines it with
  // other bodies for adding and printing.
  SMTHREAD_STATS_COUNTERS(X)
#undef X
  static constexpr int n_counters = 121;
};

// Adds the right-hand counters to the left-hand ones; the header word stays.
smthread_stats_t& operator+=(smthread_stats_t& a, const smthread_stats_t& b);

// There is no header word and no stored count here, so a new counter needs only its name in the
// list. The order matters outside this record: os_m::stats_collect writes counter i to cell i of
// its single row, log_chkpt_cnt to cell 0 and log_sync_nrec_max to cell 1. A name inserted in the
// middle shifts every later cell by one, and the list must not outgrow the 56 cells that call sets
// up.
struct sm_stats_t {
#define X(name) uint32_t name = 0;
  SM_STATS_COUNTERS(X)
#undef X
};

// os_m::gather_stats copies this record out and resets it by plain assignment, and
// os_m::gather_xct_stats fills the same type from a transaction's statistics. Members should
// therefore stay plain values: a pointer added here would be shared between the live record and
// the caller's copy. A reset assigns a fresh record, which clears both parts at once.
struct sm_stats_info_t {
  // These counters are printed before those of summary_thread, with no heading between the two
  // groups. A line is told apart by its name alone, so a new name should be unique across both
  // lists.
  sm_stats_t sm;
  // Counters of threads that ended or detached from their transaction.
  smthread_stats_t summary_thread;
};

// Every counter as "name value", one per line.
std::ostream& operator<<(std::ostream& o, const sm_stats_info_t& s);
