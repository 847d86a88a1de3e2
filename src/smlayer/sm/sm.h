// The storage manager's single interface object os_m, as far as it stands
// yet: its options and their setters, the store-flag mapping and the
// configuration record. Every server layer above reaches the store through it.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "lid_t.h"
#include "sm_base.h"
#include "sm_s.h"
#include "sthread.h"
#include "tid_t.h"
#include "w_rc.h"
#include "xct.h"

class option_group_t;
class option_t;
struct SmFileMetaStats;
struct SmVolumeMetaStats;
struct sm_du_stats_t;
struct sm_stats_info_t;
class vtable_info_array_t;

// A point a transaction can roll back to: the log position to return to and
// the transaction that took it. A new one has both zero.
struct sm_save_point_t {
  lsn_t lsn;
  tid_t tid() const { return _tid; }
  tid_t _tid;
};

// "tid:lsn", each as two decimal numbers joined by '.', e.g. "0.12:1.4096".
std::ostream& operator<<(std::ostream&, const sm_save_point_t&);
// Four numbers, each of the first three followed by one character that is
// skipped; on failure the save point is left as it was.
std::istream& operator>>(std::istream&, sm_save_point_t&);

// A scope inside a transaction whose locks are released together when it
// closes. It holds the id of the transaction it is open in, or the null id.
class sm_quark_t {
 public:
  sm_quark_t() = default;
  // Closes an open quark, releasing its locks; a failure there is fatal.
  ~sm_quark_t();
  sm_quark_t(const sm_quark_t&) = delete;
  sm_quark_t& operator=(const sm_quark_t&) = delete;

  // eTWOQUARK when open already, eTWOTRANS with several threads attached.
  w_rc_t open();
  // release false is not supported (fcNOTIMPLEMENTED); eNOQUARK when closed.
  w_rc_t close(bool release = true);
  const tid_t& tid() const { return _tid; }
  explicit operator bool() const { return _tid != tid_t(); }

 private:
  friend std::istream& operator>>(std::istream&, sm_quark_t&);
  tid_t _tid;
};

// "q." and the transaction id.
std::ostream& operator<<(std::ostream&, const sm_quark_t&);
// Skips two characters and reads a transaction id.
std::istream& operator>>(std::istream&, sm_quark_t&);

// The storage manager's fixed configuration, reported by os_m::config_info.
struct sm_config_info_t {
  uint32_t page_size = 0;
  uint32_t max_small_rec = 0;
  uint32_t lg_rec_page_space = 0;
  uint32_t buffer_pool_size = 0;  // KB
  uint32_t lid_cache_size = 0;
  uint32_t max_btree_entry_size = 0;
  uint32_t exts_on_page = 0;
  uint32_t pages_per_ext = 0;
  uint32_t multi_threaded_xct = 0;
  uint32_t preemptive = 0;
  uint32_t serial_bits64 = 0;
  uint32_t logging = 0;
};

// One line of "  label value" pairs; the three fixed flags come after
// pages_per_ext as serial_bits64, preemptive, multi_threaded_xct.
std::ostream& operator<<(std::ostream&, const sm_config_info_t&);

class os_m : public smlevel_0 {
 public:
  // Adds the storage manager's 23 options to group in their fixed order. The
  // group's first refusal is returned and nothing more is added; on success
  // the group is remembered. Each option's default goes through its setter,
  // so the log size and escalation thresholds take their defaults here.
  static w_rc_t setup_options(option_group_t* group);

  // Chooses how the next destruction shuts down: cleanly or quickly.
  static void set_shutdown_flag(bool clean) { shutdown_clean = clean; }

  // The page flags of a store created with property; any other value is a
  // broken caller and stops the process.
  static store_flag_t _make_store_flag(smlevel_3::sm_store_property_t property);

  // Transactions of the calling thread. Each opens the call frame its
  // state demands; a refused frame returns its error and nothing happens.
  // A statistics record handed to begin belongs to the transaction until
  // commit, abort or chain hand it back; the caller then owns it.
  // At most max_active_xcts transactions run at once: begin fails with
  // eTOOMANYTRANS beyond.
  static constexpr uint32_t max_active_xcts = 100;
  static w_rc_t begin_xct(sm_stats_info_t* stats, timeout_in_ms timeout);
  static w_rc_t begin_xct(timeout_in_ms timeout = WAIT_SPECIFIED_BY_THREAD);
  static w_rc_t begin_xct(tid_t& tid, timeout_in_ms timeout = WAIT_SPECIFIED_BY_THREAD);
  // stats is left as it was when the transaction has no record.
  static w_rc_t commit_xct(sm_stats_info_t*& stats, bool lazy = false);
  static w_rc_t commit_xct(bool lazy = false);
  // stats receives the record, or null.
  static w_rc_t abort_xct(sm_stats_info_t*& stats);
  static w_rc_t abort_xct();
  // Commits and goes on in a new transaction carrying the record passed in
  // stats; stats receives the finished transaction's record, or null when
  // it had none (never the record the new transaction now uses).
  static w_rc_t chain_xct(sm_stats_info_t*& stats, bool lazy = false);
  static w_rc_t chain_xct(bool lazy = false);
  static w_rc_t save_work(sm_save_point_t& sp);
  // eBADSAVEPOINT for a save point of another transaction.
  static w_rc_t rollback_work(const sm_save_point_t& sp);
  static uint32_t num_active_xcts() { return xct_t::num_active_xcts(); }
  static xct_t* tid_to_xct(const tid_t& tid) { return xct_t::look_up(tid); }
  static tid_t xct_to_tid(const xct_t* x) { return x->tid(); }
  static xct_state_t state_xct(const xct_t* x) { return x->state(); }
  // The calling thread must have a transaction.
  static concurrency_t xct_lock_level();
  // level is t_cc_record, t_cc_page or t_cc_file.
  static void set_xct_lock_level(concurrency_t level);

  // External two-phase commit. prepare returns the transaction's vote: a
  // read-only or abort vote ends it at once, a commit vote leaves it
  // prepared; preparing a prepared one returns its recorded vote.
  // eNOTEXTERN2PC when the transaction has not entered two-phase commit.
  static w_rc_t prepare_xct(sm_stats_info_t*& stats, vote_t& vote);
  static w_rc_t prepare_xct(vote_t& vote);
  static w_rc_t set_coordinator(const server_handle_t& coordinator);
  static w_rc_t force_vote_readonly();
  static w_rc_t enter_2pc(const gtid_t& gtid);
  // Takes over, in the calling thread, the prepared transaction of gtid.
  static w_rc_t recover_2pc(const gtid_t& gtid, bool mayblock, tid_t& tid);
  static w_rc_t query_prepared_xct(int& count);
  static w_rc_t query_prepared_xct(int count, gtid_t list[]);

  // Frameless halves of the calls above.
  static w_rc_t _prepare_xct(sm_stats_info_t*& stats, vote_t& vote);
  static w_rc_t _begin_xct(sm_stats_info_t* stats, tid_t& tid, timeout_in_ms timeout);
  static w_rc_t _commit_xct(sm_stats_info_t*& stats, bool lazy);
  static w_rc_t _abort_xct(sm_stats_info_t*& stats);
  static w_rc_t _chain_xct(sm_stats_info_t*& stats, bool lazy);

  // Serialises the start of transactions with the volume calls that need
  // none to be running.
  static smutex_t _begin_xct_mutex;

  // Direct control of the buffer pool and the log; no call frame, so they
  // may be called in or outside a transaction.
  // Writes every dirty page; with invalidate, also drops every page.
  static w_rc_t force_buffers(bool invalidate = false);
  static w_rc_t force_store_buffers(const stid_t& store, bool invalidate = false);
  // Writes and drops the pages of store 0 of the volume mounted under lvid;
  // eBADVOL when none is.
  static w_rc_t force_vol_hdr_buffers(const lvid_t& lvid);
  static w_rc_t snapshot_buffers(uint32_t& ndirty, uint32_t& nclean, uint32_t& nfree,
                                 uint32_t& nfixed);
  static w_rc_t dump_buffers(std::ostream& out);
  static w_rc_t dump_exts(std::ostream& out, vid_t vid, uint32_t start, uint32_t end);
  static w_rc_t dump_stores(std::ostream& out, vid_t vid, uint32_t start, uint32_t end);
  static void dump_copies(std::ostream&) {}
  // Every later disk read and write first waits msec; 0 removes the delay.
  static w_rc_t set_disk_delay(uint32_t msec);
  // Forces the whole log to disk; without a log there is nothing to force.
  static w_rc_t sync_log();
  // Asks the checkpoint thread for a checkpoint and returns without waiting
  // for it; does nothing without a log or a checkpoint thread.
  static w_rc_t checkpoint();

  // The value of the environment variable name. An unset variable is written
  // to the error log and returned as fcNOTFOUND; value is then left alone.
  static w_rc_t getenv(const char* name, const char*& value);

  // Fills info with the storage manager's fixed configuration and the sizes
  // of the present buffer pool and logical-id cache; cannot fail.
  static w_rc_t config_info(sm_config_info_t& info);

  // Option setters with the group's setter signature.
  static w_rc_t _set_option_logsize(option_t* opt, const char* value, std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_page(option_t* opt, const char* value,
                                                  std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_store(option_t* opt, const char* value,
                                                   std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_volume(option_t* opt, const char* value,
                                                    std::ostream* err);
  static w_rc_t _set_option_vexlor(option_t* opt, const char* value, std::ostream* err);
  // The yes/no setter, then the switch the option stands for follows it:
  // do_prefetch for sm_prefetch, bf_m::backgroundflush for
  // sm_backgroundflush. A refused value leaves the switch as it was.
  static w_rc_t _set_option_prefetch(option_t* opt, const char* value, std::ostream* err);
  static w_rc_t _set_option_backgroundflush(option_t* opt, const char* value, std::ostream* err);

  // The group given to setup_options; null until then.
  static option_group_t* _options;

  // The options, in the order setup_options adds them.
  static option_t* _processor_set;
  static option_t* _reformat_log;
  static option_t* _prefetch;
  static option_t* _bfm_strategy;
  static option_t* _bufpoolsize;
  static option_t* _locktablesize;
  static option_t* _logdir;
  static option_t* _logging;
  static option_t* _logbufsize;
  static option_t* _logsize;
  static option_t* _vexlor;
  static option_t* _multiserver;
  static option_t* _error_log;
  static option_t* _error_loglevel;
  static option_t* _script_log;
  static option_t* _script_loglevel;
  static option_t* _lockEscalateToPageThreshold;
  static option_t* _lockEscalateToStoreThreshold;
  static option_t* _lockEscalateToVolumeThreshold;
  static option_t* _numLidCacheEntries;
  static option_t* _dcommit_timeout;
  static option_t* _cc_alg_option;

  // Statistics: disk usage, meta statistics, gathering and system-view rows.
  // The disk-usage calls add into du, never assign, and leave it unchanged
  // on failure; with audit every partial result is checked as well.
  static w_rc_t get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit = true);
  static w_rc_t get_du_statistics(const lvid_t& lvid, sm_du_stats_t& du, bool audit = true);
  static w_rc_t get_du_statistics(const lvid_t& lvid, const serial_t& serial, sm_du_stats_t& du,
                                  bool audit = true);
  static w_rc_t get_du_statistics(const stid_t& stid, sm_du_stats_t& du, bool audit = true);
  // cc is t_cc_vol (the volume locked SH) or t_cc_none; else eBADCCLEVEL.
  static w_rc_t get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats,
                                      concurrency_t cc = t_cc_none);
  // Each element names a file by its small-record store; its large-record
  // store number is filled in. cc is t_cc_file (each file opened SH) or
  // t_cc_none; else eBADCCLEVEL before any store is opened. batch counts all
  // the stores in one pass over the volume's extent map.
  static w_rc_t get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files,
                                    bool batch = false, concurrency_t cc = t_cc_none);
  static w_rc_t _get_du_statistics(const stpgid_t& id, sm_du_stats_t& du, bool audit);
  static w_rc_t _get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit);
  static w_rc_t _get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc);
  static w_rc_t _get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files, bool batch,
                                     concurrency_t cc);

  // Copies the calling transaction's statistics record, when it has one
  // (the thread's own counters added first); reset clears the record.
  static w_rc_t gather_xct_stats(sm_stats_info_t& stats, bool reset = false);
  // Copies the process's statistics; reset clears them with the log's and
  // the thread package's. Never fails.
  static w_rc_t gather_stats(sm_stats_info_t& stats, bool reset = false);
  // Each fills t with one row per live object of its kind (stats_collect:
  // one row of the process's sm_stats_t counters); fcOUTOFMEMORY when the
  // table cannot be built.
  static w_rc_t class_factory_collect(vtable_info_array_t& t);
  static w_rc_t class_factory_collect_histogram(vtable_info_array_t& t);
  static w_rc_t xct_collect(vtable_info_array_t& t);
  static w_rc_t lock_collect(vtable_info_array_t& t);
  static w_rc_t bp_collect(vtable_info_array_t& t);
  static w_rc_t thread_collect(vtable_info_array_t& t);
  static w_rc_t io_collect(vtable_info_array_t& t);
  static w_rc_t stats_collect(vtable_info_array_t& t);
};

// Debugger entry points: each prints a table of the storage manager to the
// standard output and flushes it.
extern "C" {
void sm_dumplocks();
void sm_dumpxcts();
void sm_dumpbuffers();
void sm_dumpexts(int vid, int start, int end);
void sm_dumpstores(int vid, int start, int end);
}
