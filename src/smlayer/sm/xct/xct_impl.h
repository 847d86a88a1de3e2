// The implementation half of a transaction: its state, LSN chain and log
// buffer, the one-thread mutexes, the lists of stores dealt with at its end
// and its two-phase-commit identity. Every log record of the transaction is
// staged in the one buffer here and inserted into the log by _flush_logbuf;
// anchors and compensations make rollback skip multi-record actions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "log/logrec.h"
#include "opaque.h"
#include "sthread.h"
#include "vid_t.h"
#include "w_factory.h"
#include "w_list.h"
#include "xct/xct.h"

// A store id in one of the transaction's store lists.
struct stid_list_elem_t {
  stid_t stid;
  w_link_t _link;
  explicit stid_list_elem_t(const stid_t& s) : stid(s) {}
  static size_t link_offset();
  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(stid_list_elem_t, _factory)
};

class page_s;

class xct_impl {
 public:
  xct_impl(xct_t* xct, xct_state_t state, const lsn_t& last_lsn, const lsn_t& undo_nxt);
  ~xct_impl();
  xct_impl(const xct_impl&) = delete;
  xct_impl& operator=(const xct_impl&) = delete;

  // Takes the escalation thresholds new transactions start with, set from
  // the storage manager's options.
  void SetDefaultEscalationThresholds();

  // --- ending (xct_end.cpp)
  enum commit_flags : uint32_t { t_lazy = 1, t_chain = 2 };
  w_rc_t commit(bool lazy);
  w_rc_t _commit(uint32_t flags);
  w_rc_t abort(bool leave_to_restart = false);
  // The rollback of an abort and its end; an abort held for want of a page
  // (xct rule 3) is finished by calling it again.
  w_rc_t _finish_abort(bool may_leave);
  w_rc_t dispose();
  w_rc_t prepare();
  w_rc_t log_prepared(bool in_chkpt);
  // Load and insert files become regular stores; each volume is synchronised
  // once, after its last one.
  w_rc_t ConvertAllLoadStoresToRegularStores();
  void ClearAllLoadStores();
  // Gives back the extents of the stores the transaction destroyed.
  void FreeAllStoresToFree();
  // Gives back each page of a regular file the transaction added or put a
  // record on (_file_pages) that its rollback left empty and no other
  // transaction holds, while the log has room beyond the rollback reserve.
  void FreeEmptyFilePages();
  void ClearAllStoresToFree();
  w_rc_t PrepareLogAllStoresToFree();

  // --- the log buffer
  // Hands out the buffer with the one-thread log mutex held. An active
  // transaction is refused (eOUTOFLOGSPACE) unless the log keeps one maximal
  // record of room beyond the rollback reserve of all transactions.
  w_rc_t get_logbuf(logrec_t*& r);
  void give_logbuf(logrec_t* r, const page_p* page);
  void flush_logbuf();
  // frame: the pool page the buffered record changes, if known.
  void _flush_logbuf(bool sync, const page_s* frame = nullptr);
  lsn_t anchor(bool grab_anchor);
  void release_anchor(bool compensate);
  void compensate(const lsn_t& lsn, bool undoable);
  void compensate_undo(const lsn_t& lsn);
  void _compensate(const lsn_t& lsn, bool undoable);
  // Writes a compensation record whose undo-next is lsn.
  void log_compensation(const lsn_t& lsn);
  // See xct_t::rollback.
  w_rc_t rollback(lsn_t save_pt, w_rc_t* passed = nullptr);
  w_rc_t save_point(lsn_t& lsn);
  void taking_back(bool on) { _taking_back += on ? 1 : -1; }
  // See xct_t::keep_rollback_room.
  w_rc_t keep_rollback_room(uint32_t bytes);
  // See xct_t::keep_rollback_room_once, rollback_room_kept_for and
  // room_for_rollback_split.
  w_rc_t keep_rollback_room_once(const lpid_t& pid, uint32_t bytes);
  bool rollback_room_kept_for(const lpid_t& pid) const;
  bool room_for_rollback_split(uint32_t bytes);
  // An undo of the running rollback was left for later (xct_t::leave_undo).
  bool undo_left() const { return _undo_left; }

  void acquire_1thread_log_mutex();
  void release_1thread_log_mutex();
  void acquire_1thread_xct_mutex();
  void release_1thread_xct_mutex();
  void assert_1thread_log_mutex_free() const {}
  void assert_1thread_xct_mutex_free() const {}

  // True when at most one thread is attached; otherwise says so on the
  // standard error stream.
  bool one_thread_attached() const;
  bool forced_readonly() const { return _forced_readonly; }
  // Bytes of log written outside and inside a rollback of the whole
  // transaction (state xct_aborting).
  uint32_t log_bytes_fwd() const { return _log_bytes_fwd; }
  uint32_t log_bytes_bwd() const { return _log_bytes_bwd; }
  void DumpStoresToFree();

  // Log bytes that rollbacks of the transactions in the table may still
  // need: the forward bytes of every one of them.
  static uint64_t rollback_reserve() { return _rollback_reserve; }
  // Whether the log has the room an active transaction's record needs
  // beyond every transaction's rollback reserve (get_logbuf's check), and
  // extra bytes more.
  static bool room_beyond_reserve(int64_t extra = 0);
  // Rollbacks under way (of whole transactions or to save points).
  static int rollbacks_running() { return _rollbacks_running; }
  // For a transaction restart rebuilt: the bytes of the records its
  // rollback has still to undo become its share of the reserve.
  // kept is the part of it keep_rollback_room kept (kept_room_of).
  void reserve_rollback(uint32_t bytes, uint32_t kept);
  // The bytes a record names that keep_rollback_room logged, 0 for any
  // other record.
  static uint32_t kept_room_of(const logrec_t& r);
  // The room one page image takes in the log: a rollback's change makes a
  // page dirty again, and in a small pool the page goes out (with its
  // image) before the rollback ends.
  static constexpr uint32_t image_bytes = smlevel_0::page_sz + logrec_t::min_len + logrec_t::lsn_sz;
  // The pages counted for the undoable records so far, by key (volume and
  // page number, never 0): a flat table probed in place, as a record's page
  // is looked up at every record; the page of the last one apart.
  class pages_changed_t {
   public:
    // True when key was not in the set (it is now).
    bool insert(uint64_t key);
    bool contains(uint64_t key) const;
    void clear();

   private:
    bool put(uint64_t key);
    std::vector<uint64_t> _slots;  // 0: empty; a power of two of them
    size_t _count = 0;
    uint64_t _last = 0;
  };
  // The share of the reserve that record r adds when pages holds the pages
  // of the records before it: its own bytes and, for an undoable change of
  // a page not counted yet, one image. With frame, the pool page r
  // changes, and owner, the transaction's id as one number: a frame that
  // notes the page counted saves the look-up (bf_m::counted_for).
  static uint32_t reserve_share(const logrec_t& r, pages_changed_t& pages,
                                const page_s* frame = nullptr, uint64_t owner = 0);

  static constexpr const char* _1thread_xct_name = "1thXI";
  static constexpr const char* _1thread_log_name = "1thLI";

  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(xct_impl, _factory)

 private:
  friend class xct_t;
  friend class xct_dependent_t;
  friend std::ostream& operator<<(std::ostream& o, const xct_impl& x);

  // Puts a buffered record into the log, without forcing.
  void flush_logbuf_now();
  // The prepare records after the check for a coordinator.
  w_rc_t _log_prepare_records();

  // Writes the lines that tell why a record was refused for log space.
  void report_out_of_space(int64_t left);

  xct_t* _xct;
  int32_t _escalation_thresholds[3];  // volume, store, page
  int32_t _threads_attached = 0;
  scond_t _waiters{"mpl_xct"};
  smutex_t _1thread_xct{_1thread_xct_name};
  smutex_t _1thread_log{_1thread_log_name};
  xct_state_t _state;
  bool _forced_readonly = false;
  vote_t _vote = vote_bad;
  gtid_t* _global_tid = nullptr;
  server_handle_t* _coord_handle = nullptr;
  bool _read_only = false;
  lsn_t _first_lsn;
  lsn_t _last_lsn;
  lsn_t _undo_nxt;
  w_list_t<xct_dependent_t> _dependent_list;
  logrec_t* _last_log = nullptr;
  logrec_t* _log_buf;
  // Forward bytes: what the rollback of the records so far may log, their
  // compensations and an image of each page they changed (reserve_share),
  // and the room kept for undos that log more (keep_rollback_room).
  uint32_t _log_bytes_fwd = 0;
  uint32_t _log_bytes_bwd = 0;
  pages_changed_t _pages_changed;
  // Of the forward bytes, what keep_rollback_room kept that the rollback's
  // splits have not used yet (room_for_rollback_split), and the pages it
  // was kept for once (keep_rollback_room_once).
  uint32_t _kept_room = 0;
  pages_changed_t _pages_kept;
  w_list_t<stid_list_elem_t> _storesToFree;
  w_list_t<stid_list_elem_t> _loadStores;
  // The pages of regular files create_rec added or put a record on
  // (xct_t::note_file_page); a page may be listed more than once.
  std::vector<lpid_t> _file_pages;
  bool _alloced_page = false;
  bool _freed_page = false;
  int32_t _in_compensated_op = 0;
  // Undoing to a save point: the transaction is active, yet its undo records
  // are never refused (their room is in the rollback reserve).
  bool _rolling_back = false;
  lsn_t _undoing;  // the record being undone (xct_t::undoing)
  // Taking back what a failed operation did, by hand: the same standing.
  int32_t _taking_back = 0;
  // The running abort may stop at an undo that cannot be done now, and an
  // undo did (xct_t::leave_undo).
  bool _may_leave_undo = false;
  bool _undo_left = false;
  // Held: an abort stopped at an undo that found no page, detached, waiting
  // for pages to come back (or for restart). _held_at is the volumes' count
  // of returns (io_m::space_returns) when it was last tried; _resuming is
  // set while a thread tries it again.
  bool _held = false;
  bool _resuming = false;
  uint64_t _held_at = 0;
  lsn_t _anchor;

  static uint64_t _rollback_reserve;
  static int _rollbacks_running;
  // Transactions held (_held) now.
  static int _held_count;
};

std::ostream& operator<<(std::ostream& o, const xct_impl& x);
