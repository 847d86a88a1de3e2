// Transaction calls of the interface object: begin under the cap on active
// transactions, commit, abort and chain with the hand-back of statistics
// records, save points, and the lock level of the calling thread's work.
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "lock/deadlock_events.h"
#include "lock/lock_core.h"
#include "text_in.h"

smutex_t os_m::_begin_xct_mutex("begin_xct");

w_rc_t os_m::begin_xct(sm_stats_info_t* stats, timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  tid_t tid;
  W_DO(_begin_xct(stats, tid, timeout));
  return RCOK;
}

w_rc_t os_m::begin_xct(timeout_in_ms timeout) { return begin_xct(nullptr, timeout); }

w_rc_t os_m::begin_xct(tid_t& tid, timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_begin_xct(nullptr, tid, timeout));
  return RCOK;
}

w_rc_t os_m::_begin_xct(sm_stats_info_t* stats, tid_t& tid, timeout_in_ms timeout) {
  W_COERCE(_begin_xct_mutex.acquire());
  // Counted under the mutex: two threads that both saw 99 cannot both begin.
  if (xct_t::num_active_xcts() >= max_active_xcts) {
    _begin_xct_mutex.release();
    return RC(eTOOMANYTRANS);
  }
  xct_t* x = new xct_t(stats, timeout);
  _begin_xct_mutex.release();
  if (x == nullptr) return RC(fcOUTOFMEMORY);
  w_assert(x->state() != xct_stale);
  tid = x->tid();
  return RCOK;
}

w_rc_t os_m::commit_xct(sm_stats_info_t*& stats, bool lazy) {
  prologue_rc_t frame(prologue_rc_t::in_commitable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // A commit gives the other threads a turn before and after it. With
  // nobody else ready a yield only switches to the idle thread and back for
  // one look at the descriptors and timers: a commit then looks once, at
  // its end, unless its own log force looked already (a force made on this
  // thread lets the idle thread look right after the sync). Either way a
  // thread that commits in a loop lets the idle thread look at least once
  // per commit, after the commit began.
  const uint32_t looks = SthreadStats.selects;
  if (sthread_t::others_ready()) sthread_t::yield();
  W_DO(_commit_xct(stats, lazy));
  frame.no_longer_in_xct();
  xct_t::retry_held_aborts();
  // The count is compared, not subtracted: a statistics reset meanwhile
  // costs at most one look too many or one skipped.
  if (sthread_t::others_ready() || SthreadStats.selects == looks) sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::commit_xct(bool lazy) {
  sm_stats_info_t* stats = nullptr;
  w_rc_t rc = commit_xct(stats, lazy);
  delete stats;
  return rc;
}

w_rc_t os_m::_commit_xct(sm_stats_info_t*& stats, bool lazy) {
  xct_t* x = xct_t::me();
  W_DO(x->commit(lazy));
  if (x->is_instrumented()) stats = x->steal_stats();
  delete x;
  return RCOK;
}

w_rc_t os_m::abort_xct(sm_stats_info_t*& stats) {
  prologue_rc_t frame(prologue_rc_t::in_abortable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_abort_xct(stats));
  frame.no_longer_in_xct();
  xct_t::retry_held_aborts();
  sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::abort_xct() {
  prologue_rc_t frame(prologue_rc_t::in_abortable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  sthread_t::yield();
  sm_stats_info_t* stats = nullptr;
  W_DO(_abort_xct(stats));
  delete stats;
  frame.no_longer_in_xct();
  xct_t::retry_held_aborts();
  sthread_t::yield();
  return RCOK;
}

// An abort whose rollback meets an index undo it cannot do for want of a
// page returns that refusal, the rest of the transaction's undo held until
// pages come back or restart (xct_t::abort); the transaction is no longer
// the thread's. The end of every transaction tries the held ones again once
// pages went back to a volume (xct_t::retry_held_aborts).
w_rc_t os_m::_abort_xct(sm_stats_info_t*& stats) {
  xct_t* x = xct_t::me();
  W_DO(x->abort(true, true));
  stats = x->steal_stats();
  delete x;
  return RCOK;
}

w_rc_t os_m::chain_xct(sm_stats_info_t*& stats, bool lazy) {
  prologue_rc_t frame(prologue_rc_t::in_commitable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_chain_xct(stats, lazy));
  return RCOK;
}

w_rc_t os_m::chain_xct(bool lazy) {
  sm_stats_info_t* stats = nullptr;
  w_rc_t rc = chain_xct(stats, lazy);
  delete stats;
  return rc;
}

w_rc_t os_m::_chain_xct(sm_stats_info_t*& stats, bool lazy) {
  xct_t* x = xct_t::me();
  sm_stats_info_t* next = stats;
  W_DO(x->chain(lazy));
  // Only the finished transaction's record goes back: the caller frees what
  // comes back, so the record the new transaction counts into never does.
  stats = x->steal_stats();
  x->give_stats(next);
  return RCOK;
}

w_rc_t os_m::save_work(sm_save_point_t& sp) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t* x = xct_t::me();
  W_DO(x->save_point(sp.lsn));
  sp._tid = x->tid();
  return RCOK;
}

w_rc_t os_m::rollback_work(const sm_save_point_t& sp) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t* x = xct_t::me();
  if (sp.tid() != x->tid()) return RC(eBADSAVEPOINT);
  const w_rc_t rc = x->rollback(sp.lsn);
  // Cached translations of logical ids whose associations were undone may
  // name objects the rollback took away.
  if (smlevel_4::lid) smlevel_4::lid->forget_changes_of(x);
  W_DO(rc);
  return RCOK;
}

smlevel_0::concurrency_t os_m::xct_lock_level() {
  xct_t* x = xct_t::me();
  w_assert(x != nullptr);
  return x->get_lock_level();
}

void os_m::set_xct_lock_level(concurrency_t level) {
  xct_t* x = xct_t::me();
  w_assert(x != nullptr);
  w_assert(level == t_cc_record || level == t_cc_page || level == t_cc_file);
  x->lock_level(level);
}

w_rc_t os_m::prepare_xct(sm_stats_info_t*& stats, vote_t& vote) {
  vote = vote_bad;
  {
    prologue_rc_t frame(prologue_rc_t::in_abortable_xct, 0);
    if (frame.error_occurred()) return frame.rc();
    xct_t* x = xct_t::me();
    if (x->is_extern2pc() && x->state() == xct_prepared) {
      vote = x->vote();
      return RCOK;
    }
  }
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  w_rc_t rc = _prepare_xct(stats, vote);
  if ((rc.is_error() && xct_t::me() == nullptr) || vote == vote_readonly || vote == vote_abort)
    frame.no_longer_in_xct();
  return rc;
}

w_rc_t os_m::prepare_xct(vote_t& vote) {
  sm_stats_info_t* stats = nullptr;
  w_rc_t rc = prepare_xct(stats, vote);
  delete stats;
  return rc;
}

w_rc_t os_m::_prepare_xct(sm_stats_info_t*& stats, vote_t& vote) {
  xct_t* x = xct_t::me();
  if (!x->is_extern2pc()) return RC(eNOTEXTERN2PC);
  W_DO(x->prepare());
  if (x->is_instrumented()) stats = x->steal_stats();
  vote = x->vote();
  w_rc_t rc;
  switch (vote) {
    case vote_readonly:
      // Nothing it logged need outlive a crash (a forced read-only vote
      // says so): the next force carries its records.
      rc = x->commit(true);
      break;
    case vote_abort:
      rc = x->abort(false);
      break;
    default:
      // A commit vote leaves the transaction prepared and attached.
      return RCOK;
  }
  // A failed immediate end leaves the transaction object to the caller.
  W_DO(rc);
  delete x;
  return RCOK;
}

w_rc_t os_m::set_coordinator(const server_handle_t& coordinator) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t::me()->set_coordinator(coordinator);
  return RCOK;
}

w_rc_t os_m::force_vote_readonly(bool readonly) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t::me()->force_readonly(readonly);
  return RCOK;
}

w_rc_t os_m::enter_2pc(const gtid_t& gtid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(xct_t::me()->enter2pc(gtid));
  return RCOK;
}

w_rc_t os_m::recover_2pc(const gtid_t& gtid, bool mayblock, tid_t& tid) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t* x = nullptr;
  W_DO(xct_t::recover2pc(gtid, mayblock, x));
  xct_t::attach_to_me(x);
  tid = x->tid();
  return RCOK;
}

w_rc_t os_m::query_prepared_xct(int& count) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(xct_t::query_prepared(count));
  return RCOK;
}

w_rc_t os_m::query_prepared_xct(int count, gtid_t list[]) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(xct_t::query_prepared(count, list));
  return RCOK;
}

sm_quark_t::~sm_quark_t() {
  if (*this) W_COERCE(close(true));
}

w_rc_t sm_quark_t::open() {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  if (*this) return RC(eTWOQUARK);
  xct_t* x = xct_t::me();
  if (x->num_threads() > 1) return RC(eTWOTRANS);
  W_DO(smlevel_0::lm->open_quark());
  _tid = x->tid();
  return RCOK;
}

w_rc_t sm_quark_t::close(bool release) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  if (!release) return RC(fcNOTIMPLEMENTED);
  if (!*this) return RC(eNOQUARK);
  if (xct_t::me()->num_threads() > 1) return RC(eTWOTRANS);
  W_DO(smlevel_0::lm->close_quark(true));
  _tid = tid_t();
  return RCOK;
}

std::ostream& operator<<(std::ostream& o, const sm_save_point_t& sp) {
  return o << sp.tid() << ':' << sp.lsn;
}

std::istream& operator>>(std::istream& is, sm_save_point_t& sp) {
  uint32_t n[4] = {};
  char skip;
  for (int i = 0; i < 4; ++i) {
    w_text::read_u32(is, n[i]);
    if (i < 3) is >> skip;
  }
  if (is.fail()) return is;
  sp._tid = tid_t(n[1], n[0]);
  sp.lsn = lsn_t(n[2], n[3]);
  return is;
}

std::ostream& operator<<(std::ostream& o, const sm_quark_t& q) { return o << "q." << q.tid(); }

std::istream& operator>>(std::istream& is, sm_quark_t& q) {
  char skip[2];
  is >> skip[0] >> skip[1];
  tid_t tid;
  is >> tid;
  if (!is.fail()) q._tid = tid;
  return is;
}

w_rc_t os_m::unblock_global_xct_waiting_on_lock(const gtid_t& gtid) {
  if (!global_deadlock_client) return RC(eNOGLOBALDEADLOCKCLIENT);
  return global_deadlock_client->UnblockGlobalXct(gtid);
}

w_rc_t os_m::send_wait_for_graph() {
  if (!global_deadlock_client) return RC(eNOGLOBALDEADLOCKCLIENT);
  return global_deadlock_client->SendWaitForGraph();
}

w_rc_t os_m::set_global_deadlock_client(GlobalDeadlockClient* client) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  delete global_deadlock_client;
  global_deadlock_client = client;
  return RCOK;
}

w_rc_t os_m::set_deadlock_event_callback(DeadlockEventCallback* callback) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  delete deadlockEventCallback;
  deadlockEventCallback = callback;
  return RCOK;
}

w_rc_t os_m::dump_xcts(std::ostream& out) {
  xct_t::dump(out);
  return RCOK;
}
