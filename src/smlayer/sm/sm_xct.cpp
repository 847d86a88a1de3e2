// Transaction calls of the interface object: begin under the cap on active
// transactions, commit, abort and chain with the hand-back of statistics
// records, save points, and the lock level of the calling thread's work.
#include "prologue.h"
#include "sm.h"
#include "sm_stats_info.h"
#include "smthread.h"

// Most public calls open a prologue frame that states which transaction state they need, return at
// once if it reports an error, and otherwise hand the work to an underscore step on the calling
// thread's transaction. Ending a transaction takes its statistics record out first and then
// deletes the object, after which the frame is told that the thread has left it. The lock level
// calls use no frame and assert that a transaction exists. The mutex here serializes the count and
// the creation in _begin_xct.
smutex_t os_m::_begin_xct_mutex("begin_xct");

w_rc_t os_m::begin_xct(sm_stats_info_t* stats, timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  tid_t tid;
  W_DO(_begin_xct(stats, tid, timeout));
  return RCOK;
}

w_rc_t os_m::begin_xct(timeout_in_ms timeout) { return begin_xct(nullptr, timeout); }

// Passes no statistics record; tid is written only when the begin succeeds.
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
  // Constructed before the mutex is released, so counting and creating stay one step. With a cap
  // of 100, a thread that finds 100 active transactions gets eTOOMANYTRANS and creates nothing.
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
  sthread_t::yield();
  W_DO(_commit_xct(stats, lazy));
  // Reached only after a successful commit has deleted the transaction; on failure W_DO returns
  // first and the frame is not told otherwise.
  frame.no_longer_in_xct();
  sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::commit_xct(bool lazy) {
  sm_stats_info_t* stats = nullptr;
  w_rc_t rc = commit_xct(stats, lazy);
  // The pointer is still null if the commit failed or the transaction was not instrumented, and
  // deleting null does nothing.
  delete stats;
  return rc;
}

w_rc_t os_m::_commit_xct(sm_stats_info_t*& stats, bool lazy) {
  xct_t* x = xct_t::me();
  W_DO(x->commit(lazy));
  // The record must be taken before the delete below. Without instrumentation the caller's pointer
  // keeps the value it came with.
  if (x->is_instrumented()) stats = x->steal_stats();
  delete x;
  return RCOK;
}

w_rc_t os_m::abort_xct(sm_stats_info_t*& stats) {
  prologue_rc_t frame(prologue_rc_t::in_abortable_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_abort_xct(stats));
  frame.no_longer_in_xct();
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
  sthread_t::yield();
  return RCOK;
}

w_rc_t os_m::_abort_xct(sm_stats_info_t*& stats) {
  xct_t* x = xct_t::me();
  W_DO(x->abort(true));
  // Unlike commit, this assigns the caller's pointer without asking whether the transaction is
  // instrumented.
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

// stats works in both directions: on entry it is the record for the next transaction, on return
// that of the finished one. If the chain fails, it is left as it was.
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
  // Stamps the save point with its transaction so that rollback_work can refuse it in another one.
  sp._tid = x->tid();
  return RCOK;
}

w_rc_t os_m::rollback_work(const sm_save_point_t& sp) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct_t* x = xct_t::me();
  // Checked before the rollback, because the lsn marks a place in the work of the transaction that
  // set the save point.
  if (sp.tid() != x->tid()) return RC(eBADSAVEPOINT);
  W_DO(x->rollback(sp.lsn));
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
  // Only record, page and file level are accepted here; t_cc_none, for instance, fails the
  // assertion.
  w_assert(level == t_cc_record || level == t_cc_page || level == t_cc_file);
  x->lock_level(level);
}
