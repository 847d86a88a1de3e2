// The transaction: its id, state and table of all transactions ordered by
// id, the threads attached to it and the caches it lends them, its
// two-phase-commit identity, and the logging protocol by which every one of
// its log records passes through its single log buffer (xct_impl.h). The
// storage-manager interface creates and deletes transactions; the lock
// manager, the log writers, checkpoint and restart find and inspect them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/sm_errors.h"
#include "base/sm_s.h"
#include "base/sm_stats_info.h"
#include "lock/lock.h"
#include "log/logrec.h"
#include "opaque.h"
#include "sthread.h"
#include "tid_t.h"
#include "w_factory.h"
#include "w_list.h"
#include "w_rc.h"

class page_p;
class tmp_images_t;
class xct_impl;
class sdesc_cache_t;
class xct_lock_info_t;
class vtable_info_array_t;

enum xct_state_t : uint32_t {
  xct_stale = 0,
  xct_active = 1,
  xct_prepared = 2,
  xct_aborting = 3,
  xct_chaining = 4,
  xct_committing = 5,
  xct_freeing_space = 6,
  xct_ended = 7,
};
// The enumerator's name ("xct_active" ...).
std::ostream& operator<<(std::ostream& o, const xct_state_t& s);

enum vote_t : uint32_t { vote_bad = 0, vote_readonly = 1, vote_abort = 2, vote_commit = 3 };

// The per-thread logging switch a transaction lends to its attached thread.
class xct_log_t {
 public:
  bool& xct_log_off() { return _xct_log_off; }

 private:
  bool _xct_log_off = false;
};

class xct_t;

// An object that follows a transaction (a scan, a sort stream): told of
// every state change while registered. Registers itself on construction and
// leaves the transaction's list on destruction.
class xct_dependent_t {
 public:
  virtual ~xct_dependent_t();
  virtual void xct_state_changed(xct_state_t old_state, xct_state_t new_state) = 0;
  static size_t link_offset();

 protected:
  explicit xct_dependent_t(xct_t* xd);

 private:
  friend class xct_impl;
  w_link_t _link;
};

class xct_t {
 public:
  enum switch_t { OFF = 0, ON = 1 };
  enum : int32_t {
    dontEscalate = 2147483646,
    dontEscalateDontPassOn = 2147483647,
    dontModifyThreshold = -1,
  };

  // Begins a new transaction and attaches the calling thread to it. A time-out
  // of WAIT_SPECIFIED_BY_THREAD takes the thread's lock time-out.
  xct_t(sm_stats_info_t* stats, timeout_in_ms timeout);
  // Re-creates a transaction found in the log by restart; attaches no thread.
  // The calling thread must have no transaction.
  xct_t(const tid_t& tid, xct_state_t state, const lsn_t& last_lsn, const lsn_t& undo_nxt,
        timeout_in_ms timeout);
  ~xct_t();
  xct_t(const xct_t&) = delete;
  xct_t& operator=(const xct_t&) = delete;

  // --- the table of all transactions, newest first
  static uint32_t num_active_xcts();
  static xct_t* look_up(const tid_t& tid);
  // The oldest transaction's id; with none, the last id handed out.
  static tid_t oldest_tid();
  static tid_t youngest_tid() { return _nxt_tid; }
  // Raises the id counter to tid when tid is greater (restart).
  static void update_youngest_tid(const tid_t& tid);
  // Prepared transactions: their number, and the global ids of those that
  // have one (fcFULL when more than n).
  static w_rc_t query_prepared(int& n);
  static w_rc_t query_prepared(int n, gtid_t list[]);
  static w_rc_t recover2pc(const gtid_t& g, bool, xct_t*& x);
  static xct_t* find_coordinated_by(const server_handle_t& h);
  static void dump(std::ostream& o);
  // One row of 6 cells per transaction; -1 when the rows cannot be had.
  static int collect(vtable_info_array_t& rows);
  // An opaque id's printed form cut to fit one view cell (see xct.cpp).
  static std::string fit_cell(const std::string& printed);
  // The transaction attached to the calling thread, or null.
  static xct_t* me();
  // At shutdown: ends the transactions left in the table, newest first.
  // Active ones are aborted (disposed of when the shutdown is not clean);
  // prepared ones are disposed of when dispose_prepared, else the walk
  // stops at the first and 1 is returned; ended ones are deleted. Returns
  // 0 when nothing prepared was kept.
  static int cleanup(bool dispose_prepared);
  // Tries once more each abort held for want of a page (abort with
  // leave_to_restart) when pages or extents went back to a volume since
  // its last try, in the calling thread, which has no transaction; one
  // that finishes ends (its locks go) and is deleted, one that still finds
  // no page stays held. The interface calls it after a transaction ends.
  static void retry_held_aborts();
  // Forgets which deadlock search last visited each transaction (the lock
  // table calls it when its search counter wraps).
  static void clear_deadlock_check_ids();

  // --- accessors
  const tid_t& tid() const { return _tid; }
  xct_state_t state() const;
  // Whether the transaction is undoing its changes (an abort, a rollback to
  // a save point or an anchor, or restart's undo).
  bool rolling_back() const;
  // The LSN of the record a rollback is undoing now; null between undos.
  const lsn_t& undoing() const;
  explicit operator bool() const { return state() != xct_stale; }
  timeout_in_ms timeout_c() const { return _timeout; }
  void set_timeout(timeout_in_ms t) { _timeout = t; }
  xct_lock_info_t* lock_info() const { return _lock_info; }
  sdesc_cache_t* sdesc_cache() const { return _sdesc_cache; }
  vote_t vote() const;
  const gtid_t* gtid() const;
  bool is_extern2pc() const { return gtid() != nullptr; }
  const server_handle_t& get_coordinator() const;
  logrec_t* last_log() const;
  const lsn_t& first_lsn() const;
  void set_first_lsn(const lsn_t& l);
  const lsn_t& last_lsn() const;
  void set_last_lsn(const lsn_t& l);
  const lsn_t& undo_nxt() const;
  void set_undo_nxt(const lsn_t& l);
  int32_t* GetEscalationThresholdsArray();
  bool is_local() const { return false; }
  bool is_distributed() const { return false; }
  xct_impl& impl() { return *_core; }
  const xct_impl& impl() const { return *_core; }

  // --- statistics record
  bool is_instrumented() const { return _stats != nullptr; }
  void give_stats(sm_stats_info_t* s);
  sm_stats_info_t* steal_stats();
  void clear_stats();
  sm_stats_info_t& stats_ref() { return *_stats; }
  const sm_stats_info_t& const_stats_ref() const { return *_stats; }

  // --- state and dependents
  // Sets the state and tells every dependent, newest first.
  void change_state(xct_state_t s);
  w_rc_t add_dependent(xct_dependent_t* d);
  bool find_dependent(xct_dependent_t* d);

  // --- threads
  // Attaches x to the calling storage-manager thread (its control block
  // names x, and x lends it its caches), and detaches it again, adding the
  // thread's counters into x's statistics record when x has one.
  static void attach_to_me(xct_t* x);
  static void detach_from_me(xct_t* x);
  int attach_thread();
  int detach_thread();
  int num_threads() const;
  // Lends the caches to the calling thread, and takes them back.
  void steal(lockid_t*& lock_hierarchy, sdesc_cache_t*& sdesc, xct_log_t*& xct_log);
  void stash(lockid_t*& lock_hierarchy, sdesc_cache_t*& sdesc, xct_log_t*& xct_log);
  void acquire_1thread_xct_mutex();
  void release_1thread_xct_mutex();
  bool is_1thread_xct_mutex_mine() const { return _1thread_xct.is_mine(); }
  // Threads of one transaction waiting for each other in the lock manager.
  w_rc_t lockblock(timeout_in_ms timeout);
  void lockunblock();
  // Read on every lock call. The threads of the process take turns and the
  // mutex is never held across a wait, so the flag read alone is what a
  // read under the mutex would see.
  bool lock_cache_enabled() const { return _lock_cache_enable; }
  bool set_lock_cache_enable(bool enable);

  // --- default lock granularity, kept in the lock information as a name
  // space. A level without a name space (t_cc_none ...) changes nothing.
  smlevel_0::concurrency_t get_lock_level();
  void lock_level(smlevel_0::concurrency_t level);
  // The level new transactions start with (the option sm_cc_alg).
  static smlevel_0::concurrency_t default_lock_level;

  // --- escalation
  void SetEscalationThresholds(int32_t page, int32_t store, int32_t volume);
  void GetEscalationThresholds(int32_t& page, int32_t& store, int32_t& volume);

  // --- logging switch of the calling thread
  static bool is_log_on();
  switch_t set_log_state(switch_t s, bool&);
  void restore_log_state(switch_t s, bool);

  // With on, the transaction votes read-only whatever it logged; off
  // takes that back.
  void force_readonly(bool on = true);
  w_rc_t enter2pc(const gtid_t& g);
  // Restart: takes the locks of a prepared transaction again, without
  // escalation and without waiting; a lock that cannot be had stops the
  // server. The transaction must be attached to the calling thread.
  w_rc_t obtain_locks(lock_mode_t mode, int n, const lockid_t* ids);
  w_rc_t obtain_one_lock(lock_mode_t mode, const lockid_t& id);
  // Restart: the locks taken again agree with the totals logged at prepare.
  void check_lock_totals(int ex, int ix, int six, int extents) const;
  void set_coordinator(const server_handle_t& h);
  void set_alloced();
  void set_freed();
  // A page of a regular file the transaction added or put a record on: an
  // abort gives it back once its rollback is done, if the page is left
  // empty (give_back_empty_page). No rollback gives back such a page
  // itself: its allocation is compensated, and the undo of a record leaves
  // its page where it is.
  void note_file_page(const lpid_t& pid);
  // Installed by the record file manager: frees pid, a page the calling
  // transaction noted, when it holds no record and no other transaction
  // holds it; otherwise leaves it to the file. Null: an abort gives back
  // nothing.
  static w_rc_t (*give_back_empty_page)(const lpid_t& pid);
  void AddStoreToFree(const stid_t& stid);
  // n := the extents of the stores to free (their reserved pages / 8).
  void num_extents_marked_for_deletion(uint64_t& n);
  void AddLoadStore(const stid_t& stid);

  // --- ending (xct_end.cpp): commit, chain (commit and go on as a new
  // transaction with the same locks), abort, dispose (drop without logging),
  // prepare for two-phase commit, and the prepare records of a prepared
  // transaction (in_chkpt: the checkpoint asks and holds the serialisation).
  // A lazy commit leaves its records for a later force. abort deletes the
  // statistics record unless save_stats; dispose always does. With
  // leave_to_restart, the abort of an active transaction that is not
  // externally coordinated may stop at an undo an index cannot do for want
  // of a page (leave_undo): the refusal is returned and the transaction is
  // held in the table, aborting and detached, holding its locks, until
  // retry_held_aborts or restart's undo finishes it; without it such an
  // undo is passed over.
  w_rc_t commit(bool lazy = false);
  w_rc_t chain(bool lazy = false);
  w_rc_t abort(bool save_stats = false, bool leave_to_restart = false);
  w_rc_t dispose();
  w_rc_t prepare();
  w_rc_t log_prepared(bool in_chkpt = false);

  // --- the log buffer (xct_impl.h has the protocol)
  w_rc_t get_logbuf(logrec_t*& r);
  void give_logbuf(logrec_t* r, const page_p* page);
  void flush_logbuf();
  lsn_t anchor(bool grab_anchor = true);
  void release_anchor(bool compensate = true);
  void compensate(const lsn_t& lsn, bool undoable);
  void compensate_undo(const lsn_t& lsn);
  // Undoes the transaction's records after save_pt (all of them for the
  // null LSN). A record that cannot be read back, or whose page cannot be
  // fixed, stops the rollback with that error. An undo that cannot be done
  // (an index refuses a logical undo: another transaction changed the entry
  // at a level without key locks, or there is no room) is written to the
  // error log and passed over, and the rollback goes on; the first such
  // error is put in passed when given, else returned once the rollback is
  // through. An undo left for later (leave_undo) ends the rollback at once
  // with its error.
  w_rc_t rollback(lsn_t save_pt, w_rc_t* passed = nullptr);
  w_rc_t save_point(lsn_t& lsn);
  // Whether the running undo may be left for later (an abort asked so).
  bool may_leave_undo() const;
  // Called by an undo that cannot be done now: the record is not
  // compensated, and the rollback stops there with the undo's error.
  void leave_undo();
  // While on, the records the transaction writes take back what an
  // operation that failed had done (the operation's own clean-up): like a
  // rollback's, they are never refused for log space; what they take back
  // is in the rollback reserve. Calls nest.
  void taking_back(bool on);
  // Keeps bytes more of log room for the rollback than the records so far
  // counted (their own bytes and images): for a change whose undo may log
  // more than the change did. Refused with eOUTOFLOGSPACE, keeping nothing,
  // unless the log has that room too beyond every transaction's reserve;
  // a rollback, a take-back or a transaction past its work keeps nothing
  // and is never refused.
  w_rc_t keep_rollback_room(uint32_t bytes);
  // keep_rollback_room for page pid once in the transaction: a page the
  // room was kept for keeps nothing more; a refusal notes nothing. With
  // bytes 0 the page is only noted (it needs no room).
  w_rc_t keep_rollback_room_once(const lpid_t& pid, uint32_t bytes);
  // Whether the transaction already kept room for page pid (or keeps none
  // now: a rollback, a take-back, a transaction past its work).
  bool rollback_room_kept_for(const lpid_t& pid) const;
  // For a split a rollback's undo makes (a put-back into a full leaf):
  // true when the room kept for such splits (keep_rollback_room) covers
  // bytes, which it then uses, or when the log has bytes of room beyond
  // the reserve of every other transaction, what this one has yet to undo
  // and the log's margins. Outside a rollback always true.
  bool room_for_rollback_split(uint32_t bytes);
  void start_crit() { (void)anchor(false); }
  void stop_crit() { release_anchor(false); }
  // Pages of temporary stores are never logged, so no rollback takes their
  // changes back: while a level is open, the first change of each keeps
  // its image (tmp_images.h), and closing the level with restore puts the
  // images back. Levels nest. tmp_page_changing is told of every unlogged
  // change of such a page before it is made (fresh: the page was just
  // formatted, so it was allocated by the operation and needs no image).
  void keep_tmp_images();
  void release_tmp_images(bool restore);
  void tmp_page_changing(const page_p& page, bool fresh) {
    if (_tmp_images != nullptr) _keep_tmp_image(page, fresh);
  }

  // Transaction pool.
  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(xct_t, _factory)

  static constexpr const char* _1thread_xct_name = "1thX";

  // For the table and its tests.
  static size_t link_offset();
  static size_t tid_offset();

 private:
  friend class xct_impl;
  friend std::ostream& operator<<(std::ostream& o, const xct_t& x);
  friend class xct_i;

  // The next id after tid: the low half grows, and carries into the high
  // half when it wraps, so no transaction ever receives the null id.
  static tid_t next_tid(const tid_t& tid);
  void put_in_table();

  void _keep_tmp_image(const page_p& page, bool fresh);

  w_link_t _xlink;
  sm_stats_info_t* _stats;
  tmp_images_t* _tmp_images = nullptr;  // made at the first level opened
  lockid_t* _lock_cache = nullptr;
  sdesc_cache_t* _sdesc_cache = nullptr;
  xct_log_t* _xct_log = nullptr;
  tid_t _tid;
  timeout_in_ms _timeout;
  xct_impl* _core = nullptr;
  xct_lock_info_t* _lock_info = nullptr;
  bool _lock_cache_enable = true;
  smutex_t _lock_cache_enable_mutex{"lock_cache_enable"};
  smutex_t _1thread_xct{_1thread_xct_name};

  static tid_t _nxt_tid;
  static smutex_t _xlist_mutex;
  static w_descend_list_t<xct_t, tid_t> _xlist;
};

// One operation of several steps that fails as a whole: fail() rolls the
// calling thread's transaction back to where the operation began (the
// rollback's records are never refused) and puts back the pages of
// temporary stores it changed, so that a refusal part-way (the log or the
// volume full) leaves nothing of it. Without a transaction, or without a
// log, there is nothing to roll back by. The caller must not have let go of
// a lock or a page it took within the operation and that the rollback's
// undo needs again; descriptors of the transaction's store cache are
// invalid after a rollback.
class undo_scope_t {
 public:
  undo_scope_t();
  ~undo_scope_t();
  undo_scope_t(const undo_scope_t&) = delete;
  undo_scope_t& operator=(const undo_scope_t&) = delete;
  // Takes the operation back and returns rc, its failure.
  w_rc_t fail(const w_rc_t& rc);

 private:
  xct_t* _x;
  lsn_t _at;
};

bool operator>(const xct_t& a, const xct_t& b);
std::ostream& operator<<(std::ostream& o, const xct_t& x);

// Walks the table from the newest transaction to the oldest, taking the
// table's mutex for each step only.
class xct_i {
 public:
  xct_i();
  xct_t* next();
  xct_t* curr() const { return _curr; }

 private:
  w_list_i<xct_t> _it;
  xct_t* _curr = nullptr;
};

// A stretch of work with the calling thread's logging switched to s (the
// volume layer and the index code switch it off).
class xct_log_switch_t {
 public:
  explicit xct_log_switch_t(xct_t::switch_t s);
  ~xct_log_switch_t();

 private:
  xct_t::switch_t _old = xct_t::ON;
  bool _nested = false;
};

// Sets the calling thread's transaction's escalation thresholds for a
// stretch and puts the old ones back. The thread must have a transaction.
class sm_escalation_t {
 public:
  sm_escalation_t(int32_t page = xct_t::dontEscalate, int32_t store = xct_t::dontEscalate,
                  int32_t volume = xct_t::dontEscalate);
  ~sm_escalation_t();

 private:
  int32_t _saved[3];  // page, store, volume
};

// Aborts its transaction when it goes out of scope still active; commit()
// and abort() end it earlier. Any state other than active or ended at
// destruction is an internal error.
class xct_auto_abort_t {
 public:
  explicit xct_auto_abort_t(xct_t* x) : _xct(x) {}
  ~xct_auto_abort_t();
  xct_auto_abort_t(const xct_auto_abort_t&) = delete;
  xct_auto_abort_t& operator=(const xct_auto_abort_t&) = delete;
  w_rc_t commit() { return _xct->commit(false); }
  w_rc_t abort() { return _xct->abort(false); }

 private:
  xct_t* _xct;
};

// The attached transaction of the calling storage-manager thread.
inline xct_t* xct() { return xct_t::me(); }
