// The storage manager's statistics groups: process-wide counters of the
// buffer pool, volumes and log (sm_stats_t), the work of threads
// (smthread_stats_t) and two-phase commit (sm2pc_stats_t), and the snapshot
// that holds one of each (sm_stats_info_t). The code that does a counted
// action raises its counter in place; every counter wraps modulo 2^32.
#pragma once

#include <cstdint>
#include <iosfwd>

// Each list gives the counters of one group in their stored and printed
// order, each with its description.

// The process-wide counters.
#define SM_STATS_COUNTERS(X)                                             \
  X(bf_one_page_write, "Single page written to volume")                  \
  X(bf_two_page_write, "Two-page writes to volume")                      \
  X(bf_three_page_write, "Three-page writes to volume")                  \
  X(bf_four_page_write, "Four-page writes to volume")                    \
  X(bf_five_page_write, "Five-page writes to volume")                    \
  X(bf_six_page_write, "Six-page writes to volume")                      \
  X(bf_seven_page_write, "Seven-page writes to volume")                  \
  X(bf_eight_page_write, "Eight-page writes to volume")                  \
  X(bf_cleaner_sweeps, "Number of sweeps of the bf_cleaner thread")      \
  X(bf_cleaner_signalled, "Number of sweeps initiated by a kick")        \
  X(bf_kick_full, "Kicks because pool is full of dirty pages")           \
  X(bf_kick_replacement, "Kicks because doing page replacement")         \
  X(bf_kick_threshhold, "Kicks because dirty page threshold met")        \
  X(bf_sweep_page_hot, "Page swept was not flushed because it was hot ") \
  X(bf_log_flush_all, "Number of whole-log flushes by bf_cleaner")       \
  X(bf_log_flush_lsn, "Number of partial log flushes by bf_cleaner")     \
  X(bf_write_out, "Pages written out in background or forced")           \
  X(bf_replace_out, "Pages written out to free a frame for fixing")      \
  X(bf_replaced_dirty, "Victim for page replacement is dirty")           \
  X(bf_replaced_clean, "Victim for page replacement is clean")           \
  X(bf_await_clean, "Times awaited a clean page for fix()")              \
  X(bf_prefetch_requests, "Requests to prefetch a page ")                \
  X(bf_prefetches, "Prefetches performed")                               \
  X(vol_reads, "Data volume read requests (from disk)")                  \
  X(vol_writes, "Data volume write requests (to disk)")                  \
  X(vol_blks_written, "Data volume pages written (to disk)")             \
  X(log_sync_nrec_max, "Max # log records buffered between syncs")       \
  X(log_sync_nbytes_max, "Max # log bytes buffered between syncs")       \
  X(log_dup_sync_cnt, "Times the log was flushed superfluously")         \
  X(log_sync_cnt, "Times the log was flushed (and was needed)")          \
  X(log_fsync_cnt, "Times the fsync system call was used")               \
  X(log_chkpt_cnt, "Checkpoints taken")

// The counters of a thread's work.
#define SMTHREAD_STATS_COUNTERS(X)                                                    \
  X(rec_pin_cnt, "Times records were pinned in the buffer pool")                      \
  X(rec_unpin_cnt, "Times records were unpinned")                                     \
  X(rec_repin_cvt, "Converted latch-lock to lock-lock deadlock")                      \
  X(fm_pagecache_hit, "Found recently-used page")                                     \
  X(fm_nolatch, "Couldn't latch recently-used page ")                                 \
  X(fm_page_moved, "Recently-used page moved to new store")                           \
  X(fm_page_full, "Recently-used page was full")                                      \
  X(fm_histogram_hit, "Histogram says file search worthwhile")                        \
  X(fm_search_pages, "Pages inspected in file search")                                \
  X(fm_search_failed, "File search unsuccessful")                                     \
  X(fm_search_hit, "File search successful")                                          \
  X(fm_lastpid_cached, "Have last pid cached")                                        \
  X(fm_lastpid_hit, "Found slot on page lastpid ")                                    \
  X(fm_alloc_pg, "Allocated a new page")                                              \
  X(fm_ext_touch, "Updates to extent info")                                           \
  X(fm_ext_touch_nop, "No-op updates to extent info")                                 \
  X(fm_nospace, "Could not create rec")                                               \
  X(fm_cache, "Policy permitted looking in cache")                                    \
  X(fm_compact, "Policy permitted searching file")                                    \
  X(fm_append, "Policy permitted appending to file")                                  \
  X(fm_appendonly, "Policy required strict append")                                   \
  X(bt_find_cnt, "Btree lookups (find_assoc())")                                      \
  X(bt_insert_cnt, "Btree inserts (create_assoc())")                                  \
  X(bt_remove_cnt, "Btree removes (destroy_assoc())")                                 \
  X(bt_traverse_cnt, "Btree traversals")                                              \
  X(bt_partial_traverse_cnt, "Btree traversals starting below root")                  \
  X(bt_restart_traverse_cnt, "Restarted traversals")                                  \
  X(bt_posc, "POSCs established")                                                     \
  X(bt_scan_cnt, "Btree scans started")                                               \
  X(bt_splits, "Btree pages split (interior and leaf)")                               \
  X(bt_cuts, "Btree pages removed (interior and leaf)")                               \
  X(bt_grows, "Btree grew a level")                                                   \
  X(bt_shrinks, "Btree shrunk a level")                                               \
  X(bt_links, "Btree links followed")                                                 \
  X(bt_upgrade_fail_retry, "Failure to upgrade a latch forced a retry")               \
  X(bt_clr_smo_traverse, "Cleared SMO bits on traverse")                              \
  X(bt_pcompress, "Prefixes compressed")                                              \
  X(bt_plmax, "Maximum prefix levels encountered")                                    \
  X(keycmp_cnt, "Key-comparison callbacks")                                           \
  X(dtrans_cnt, "Key-derivation callbacks")                                           \
  X(getinfo_cnt, "Get-key-location callbacks")                                        \
  X(memcpy_cnt, "Memcpys")                                                            \
  X(memcpy_bytes, "Bytes copied in memcpy")                                           \
  X(keycpy_cnt, "Keycopies (part of memcpy_cnt)")                                     \
  X(mallocs, "Allocations")                                                           \
  X(malloc_bytes, "Bytes allocated total")                                            \
  X(malloc_hiwat, "Max allocated at any one time")                                    \
  X(malloc_max, "Largest chunk allocated")                                            \
  X(malloc_curr, "Amt presently allocated")                                           \
  X(tmpfile_cnt, "Records written to temp files")                                     \
  X(tmpfile_bytes, "Bytes written to temp files")                                     \
  X(duplicates, "Duplicate records eliminated")                                       \
  X(page_fixes, "Pages explicitly fixed by sort")                                     \
  X(rec_pins, "Recs explicitly pinned by sort")                                       \
  X(files_created, "Files created by sort")                                           \
  X(recs_created, "Final records created by sort")                                    \
  X(runs, "Runs merged")                                                              \
  X(run_size, "Pages of input recs per run")                                          \
  X(phases, "Polyphase phases")                                                       \
  X(ntapes, "Number of pseudo-tapes used by sort")                                    \
  X(lid_lookups, "Logical ID look-ups")                                               \
  X(lid_remote_lookups, "Extra index lookups for remote refs")                        \
  X(lid_inserts, "Logical IDs inserted")                                              \
  X(lid_removes, "Logical IDs removed")                                               \
  X(lid_cache_hits, "Hits in cache of recent lookups")                                \
  X(page_fix_cnt, "Times pages were fixed in the buffer pool")                        \
  X(page_refix_cnt, "Times pages were refixed (cheaper than fix)")                    \
  X(page_unfix_cnt, "Times pages were unfixed")                                       \
  X(page_alloc_cnt, "Pages allocated")                                                \
  X(page_dealloc_cnt, "Pages deallocated")                                            \
  X(ext_lookup_hits, "Hits in extent lookups in cache ")                              \
  X(ext_lookup_misses, "Misses in extent lookups in cache ")                          \
  X(alloc_page_in_ext, "Extent searches for free pages")                              \
  X(extent_lsearch, "Linear search hops through file looking for space")              \
  X(begin_xct_cnt, "Transactions started")                                            \
  X(commit_xct_cnt, "Transactions committed")                                         \
  X(abort_xct_cnt, "Transactions aborted")                                            \
  X(prepare_xct_cnt, "Transactions prepared")                                         \
  X(rollback_savept_cnt, "Rollbacks to savepoints (not incl aborts)")                 \
  X(mpl_attach_cnt, "Times a thread was not the only one attaching to a transaction") \
  X(anchors, "Log Anchors grabbed")                                                   \
  X(compensate_in_log, "Compensations written in log buffer")                         \
  X(compensate_in_xct, "Compensations written in xct log buffer")                     \
  X(compensate_records, "Compensations written as own log record ")                   \
  X(compensate_skipped, "Compensations would be a no-op")                             \
  X(log_switches, "Times log turned off")                                             \
  X(await_1thread_log, "Times blocked on 1thread mutex for xct-log")                  \
  X(acquire_1thread_log, "Times acquired 1thread mutex for xct-log")                  \
  X(get_logbuf, "Times acquired log buf for xct")                                     \
  X(await_1thread_xct, "Times blocked on 1thread mutex for xct")                      \
  X(await_io_monitor, "Times couldn't enter I/O monitor immediately")                 \
  X(await_vol_monitor, "Times couldn't grab volume mutex immediately")                \
  X(s_prepared, "Externally coordinated prepares")                                    \
  X(c_replies_dropped, "Replies dropped by coordinator")                              \
  X(lock_query_cnt, "High-level query for lock information")                          \
  X(unlock_request_cnt, "High-level unlock requests")                                 \
  X(lock_request_cnt, "High-level lock requests")                                     \
  X(lock_head_t_cnt, "Locks heads put in table for chains of requests")               \
  X(lock_acquire_cnt, "Acquires to satisfy high-level requests")                      \
  X(lk_vol_acq, "Volume locks acquired")                                              \
  X(lk_store_acq, "Store locks acquired")                                             \
  X(lk_page_acq, "Page locks acquired")                                               \
  X(lk_kvl_acq, "Key-value locks acquired")                                           \
  X(lk_rec_acq, "Record locks acquired")                                              \
  X(lk_ext_acq, "Extent locks acquired")                                              \
  X(lk_user1_acq, "User1 locks acquired")                                             \
  X(lk_user2_acq, "User2 locks acquired")                                             \
  X(lk_user3_acq, "User3 locks acquired")                                             \
  X(lk_user4_acq, "User4 locks acquired")                                             \
  X(lock_cache_hit_cnt, "Hits on lock cache (avoid acquires)")                        \
  X(lock_request_t_cnt, "Lock request structures chained off lock heads")             \
  X(lock_extraneous_req_cnt, "Extraneous requests (already granted)")                 \
  X(lock_conversion_cnt, "Requests requiring conversion")                             \
  X(lock_deadlock_cnt, "Deadlocks detected")                                          \
  X(lock_esc_to_page, "Number of escalations to page level")                          \
  X(lock_esc_to_store, "Number of escalations to store level")                        \
  X(lock_esc_to_volume, "Number of escalations to volume level")                      \
  X(await_log_monitor, "Possible long wait for log monitor ")                         \
  X(await_log_monitor_var, "Short wait for log monitor ")                             \
  X(log_records_generated, "Log records written")                                     \
  X(log_bytes_generated, "Bytes written to the log")

// The counters of two-phase commit.
#define SM2PC_STATS_COUNTERS(X)                                      \
  X(s_committed, "Externally coordinated commits")                   \
  X(s_aborted, "Externally coordinated aborts")                      \
  X(s_no_such, "Messages for unknown gtid")                          \
  X(s_prepare_recd, "Total prepare msgs received")                   \
  X(s_commit_recd, "Total commit msgs received")                     \
  X(s_abort_recd, "Total abort msgs received")                       \
  X(s_errors_recd, "Total messages received with error indication ") \
  X(s_acks_sent, "Total acks sent for commit/abort")                 \
  X(s_votes_sent, "Total votes sent for prepare")                    \
  X(s_status_sent, "Total recovery status messages sent")            \
  X(s_errors_sent, "Total messages sent with error indication ")     \
  X(c_coordinated, "Distrib tx initially requesting 2P commit ")     \
  X(c_resolved, "Distrib tx resolved (includes recovery)")           \
  X(c_resolved_commit, "Resolved transactions that committed")       \
  X(c_resolved_abort, "Resolved transactions that aborted")          \
  X(c_retrans, "Retransmitted messages")                             \
  X(c_acks_recd, "Total acks received for commit/abort")             \
  X(c_votes_recd, "Total votes received ")                           \
  X(c_status_recd, "Total status requests received")                 \
  X(c_errors_recd, "Total messages received with error indication ") \
  X(c_prepare_sent, "Total prepare messages sent")                   \
  X(c_commit_sent, "Total commit messages sent")                     \
  X(c_abort_sent, "Total abort messages sent")                       \
  X(c_errors_sent, "Total messages sent with error indication ")

// Every group starts with a placeholder word that is neither added nor
// printed, then its counters. compute() derives nothing; the snapshot's
// gathering calls it all the same. stat_names holds one description per
// counter in order, then "dummy stat code".
struct sm_stats_t {
  // Takes the first 4 bytes, so the counter at list index i stands at byte offset 4 * (1 + i):
  // bf_one_page_write (index 0) at 4, log_chkpt_cnt (index 31) at 128, and the group is 132 bytes
  // long. Code that walks the record as 32-bit words must skip this one. Plain assignment of a
  // whole record does copy it, unlike the += below.
  uint32_t _dummy_before_stats = 0;
// Turns each list entry into a member that starts at zero and drops the description, which goes to
// stat_names instead. Thanks to the initializers a default-constructed group is all zeros, so
// adding it to another record changes nothing. The macro name is released after the expansion
// because each group defines it anew.
#define X(name, desc) uint32_t name = 0;
  // Members, descriptions, additions and printed lines all expand from this one list, so a new
  // entry lands at the same place in each of them. The count does not follow by itself: a 33rd
  // entry with n_counters still 32 makes the record 136 bytes against the expected 4 * 33 = 132,
  // and the size assertion in sm_stats_info.cpp stops the build. The asserted 720 bytes of the
  // snapshot must also grow by 4 for each new counter.
  SM_STATS_COUNTERS(X)
#undef X
  static constexpr int n_counters = 32;
  // The index is the list index, one less than the word index in the record because of the
  // placeholder: stat_names[13] describes bf_sweep_page_hot, which is word 14 at byte offset 56.
  // The extra slot holds the closing text, so indexes 0 to 32 are valid and a loop over the
  // counters must stop before 32.
  static const char* const stat_names[n_counters + 1];
  // Leaves every word as it is, so it can run before or after an addition, and more than once,
  // with the same outcome.
  void compute() {}
};

// These counts start in a record owned by one thread: tcb_t::attach_stats() allocates it and
// smthread_t::running_stats() finds it for the running thread. They leave it in one of two ways:
// detach_xct() moves them into an instrumented transaction's summary_thread and zeroes the record,
// and detach_stats() adds what is left to the process snapshot before deleting it. Because the
// first way clears the record, a count is not added in both places.
struct smthread_stats_t {
  // Same layout rule as in sm_stats_t: rec_pin_cnt (index 0) is at offset 4, log_bytes_generated
  // (index 120) at 484, and the group takes 488 bytes. Since += passes over this word, a sum keeps
  // the placeholder of its left operand.
  uint32_t _dummy_before_stats = 0;
// The zero initializers matter beyond construction here: smthread_t::detach_xct() clears a live
// record by assigning a default-constructed one, so a counter without an initializer could bring
// an indeterminate value into the thread's next counts.
#define X(name, desc) uint32_t name = 0;
  // The order is visible outside this group too: smthread_t::vtable_collect() expands the same
  // list into table columns starting at 8, so rec_pin_cnt is column 8 and log_bytes_generated is
  // column 128. Inserting an entry in the middle moves every later column by one, while appending
  // keeps the existing ones. Names should stay within 24 characters, since the name and its blank
  // share 25 printed columns and a longer one pushes its value out of line.
  SMTHREAD_STATS_COUNTERS(X)
#undef X
  static constexpr int n_counters = 121;
  // Indexes 0 to 120 are descriptions and 121 is the closing text. The texts are plain literals
  // taken from the list, some with a trailing blank, as in "Couldn't latch recently-used page ",
  // so a comparison has to match them exactly.
  static const char* const stat_names[n_counters + 1];
  // Must exist even though it is empty, because sm_stats_info_t::compute() calls it on its
  // summary_thread. It does not touch the records that running threads still hold.
  void compute() {}
};

// The first 11 counters carry the prefix s_ and the other 13 the prefix c_. The prefixes do not
// mark this group alone: s_prepared and c_replies_dropped belong to smthread_stats_t, so a search
// for all counters with these prefixes has to cover both lists.
struct sm2pc_stats_t {
  // Puts s_committed at offset 4 and c_errors_sent (index 23) at 96, for a group of 100 bytes.
  // Inside the snapshot the group begins after 132 + 488 = 620 bytes, which brings the total to
  // the asserted 720.
  uint32_t _dummy_before_stats = 0;
// Each name becomes an ordinary member, so it must be unique within its group. The prefixes take
// care of that for pairs such as s_errors_sent and c_errors_sent.
#define X(name, desc) uint32_t name = 0;
  // All members are 32-bit words, which leaves no padding between them. A counter of another width
  // would break both the size assertion and any code that addresses counters by offset.
  SM2PC_STATS_COUNTERS(X)
#undef X
  static constexpr int n_counters = 24;
  // Identify an entry by its index and not by its text, because descriptions repeat: entries 6 and
  // 19 (s_errors_recd and c_errors_recd) read the same, and so do entries 10 and 23 (s_errors_sent
  // and c_errors_sent). Index 24 is the closing text.
  static const char* const stat_names[n_counters + 1];
  // Keeps the same signature as in the other two groups, so the snapshot can treat all three
  // alike.
  void compute() {}
};

// Add every counter of the right record to the left one; the placeholder
// stays.
sm_stats_t& operator+=(sm_stats_t& a, const sm_stats_t& b);
// Adds member by member in unsigned arithmetic, so a sum past the top starts again from zero:
// 4294967295 + 2 gives 1. Both operands may be the same record, which doubles it, because each
// counter depends on its own two inputs alone. The right record is left unchanged, so a caller
// that means to move counts must clear it afterwards, as smthread_t::detach_xct() does.
smthread_stats_t& operator+=(smthread_stats_t& a, const smthread_stats_t& b);
// Returns the left record by reference, so the result can be used in a larger expression. New list
// entries are added without a change to the operator.
sm2pc_stats_t& operator+=(sm2pc_stats_t& a, const sm2pc_stats_t& b);

// One line per counter: the name and a blank right-aligned in 22 columns
// (sm_stats_t) or 25 (the others), then the value.
std::ostream& operator<<(std::ostream& o, const sm_stats_t& s);
// Writes 121 lines, zero counters included, so line i is always list entry i. Width applies to the
// name alone and is back at zero afterwards. Fill character, alignment and number base are taken
// from the stream as they are, so the described form needs a stream with its default flags.
std::ostream& operator<<(std::ostream& o, const smthread_stats_t& s);
// Writes 24 lines, each closed by a newline character without a flush. The group has no heading of
// its own, so when groups follow one another the counter names alone show where one begins.
std::ostream& operator<<(std::ostream& o, const sm2pc_stats_t& s);

// A statistics snapshot: the process keeps one (smlevel_0::stats), and a
// transaction may carry one of its own.
struct sm_stats_info_t {
  // Lies at offset 0, with summary_thread at 132 and summary_2pc at 620. The member order equals
  // the print order, and the members must stay free of padding because the snapshot is handled as
  // one block. Of the three, this one receives nothing from smthread_t::detach_xct() or
  // tcb_t::detach_stats(), which both add to summary_thread.
  sm_stats_t sm;
  // Counters of threads that ended or detached from their transaction.
  smthread_stats_t summary_thread;
  // Counters of two-phase-commit threads that ended.
  sm2pc_stats_t summary_2pc;

  // Passes the call on to each group. The groups share no data, so their order does not matter,
  // and a snapshot is the same byte for byte afterwards.
  void compute() {
    sm.compute();
    // Covers only the counts already handed over to the snapshot, as a thread's own record is a
    // separate object.
    summary_thread.compute();
    summary_2pc.compute();
  }
};

// The three groups one after the other, each in its own form.
std::ostream& operator<<(std::ostream& o, const sm_stats_info_t& s);
