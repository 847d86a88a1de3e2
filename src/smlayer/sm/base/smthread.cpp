// Storage-manager threads: the control block with its statistics record and
// the block-and-wake protocol with a result code.
#include "base/smthread.h"

#include <iostream>
#include <sstream>

#include "base/sm_base.h"
#include "xct/xct.h"

void tcb_t::attach_stats() { stats = new smthread_stats_t; }

// Clearing the pointer at the end makes a second call return at the null test, so the counts are
// added once.
void tcb_t::detach_stats() {
  if (stats == nullptr) return;
  // Has to come before the delete, as this is the last use of the thread's counts.
  smlevel_0::stats->summary_thread += *stats;
  delete stats;
  stats = nullptr;
}

smthread_t::smthread_t(priority_t priority, bool block_immediate, bool auto_delete,
                       const char* name, timeout_in_ms lock_timeout)
    : sthread_t(priority, block_immediate, auto_delete, name, 65536), _tcb(lock_timeout) {}

smthread_t::~smthread_t() = default;

smthread_stats_t& smthread_t::running_stats() {
  // Used when there is no running thread or it is not an smthread, so callers get a record to
  // raise and need no null check.
  static smthread_stats_t others;
  sthread_t* t = sthread_t::me();
  if (t == nullptr) return others;
  sthread_t* s = t->dynamic_cast_to_smthread();
  return s ? static_cast<smthread_t*>(s)->thread_stats() : others;
}

void SelectSmthreadsFunc::operator()(const sthread_t& thread) {
  if (const sthread_t* s = thread.dynamic_cast_to_const_smthread()) {
    _f(*static_cast<const smthread_t*>(s));
  }
}

void PrintBlockedThread::operator()(const sthread_t& thread) {
  if (thread.status() == sthread_t::t_blocked) {
    _o << "*******" << std::endl;
    thread._dump(_o);
  }
}

void DumpBlockedThreads(std::ostream& o) {
  PrintBlockedThread f(o);
  sthread_t::for_each_thread(f);
}

void PrintSmthreadsOfXct::operator()(const smthread_t& thread) {
  if (thread.xct() == _x) {
    _o << "--------------------" << std::endl;
    _o << static_cast<const sthread_t&>(thread);
  }
}

void smthread_t::attach_xct(xct_t* x) {
  w_assert(x != nullptr);
  _tcb.xct = x;
  const int n = x->attach_thread();
  w_assert(n >= 1);
}

void smthread_t::detach_xct(xct_t* x) {
  w_assert(x != nullptr);
  // Without instrumentation the counts stay in the thread's record and reach the process totals
  // through detach_stats().
  if (x->is_instrumented()) {
    x->stats_ref().summary_thread += thread_stats();
    // Clears what was just moved. After 5 pins go to the transaction, 2 later ones add 2, not 7,
    // at the next hand-over.
    thread_stats() = smthread_stats_t();
  }
  const int n = x->detach_thread();
  w_assert(n >= 0);
  _tcb.xct = nullptr;
}

void smthread_t::new_xct(xct_t* x) {
  w_assert(x != nullptr);
  x->steal(_tcb.lock_hierarchy, _tcb.sdesc_cache, _tcb.xct_log);
}

void smthread_t::no_xct(xct_t* x) {
  w_assert(x != nullptr);
  x->stash(_tcb.lock_hierarchy, _tcb.sdesc_cache, _tcb.xct_log);
}

void smthread_t::for_each_smthread(SmthreadFunc& f) {
  SelectSmthreadsFunc select(f);
  sthread_t::for_each_thread(select);
}

void smthread_t::vtable_collect(vtable_info_t& row) {
  sthread_t::vtable_collect(row);
  // Column 7: the attached transaction's id, empty without one.
  if (_tcb.xct != nullptr) {
    std::ostringstream id;
    id << _tcb.xct->tid();
    row.set_string(7, id.str().c_str());
  } else {
    row.set_string(7, "");
  }
  // The 121 counters fill columns 8 to 128 in list order. The thread must still have its
  // statistics record, as the pointer is used without a test.
  int col = 8;
#define X(name, desc) row.set_uint(col++, _tcb.stats->name);
  SMTHREAD_STATS_COUNTERS(X)
#undef X
}

void smthread_t::_dump(std::ostream& o) const {
  sthread_t::_dump(o);
  o << "smthread_t: ";
  if (_tcb.in_sm) o << "in sm ";
  if (_tcb.xct != nullptr) o << "xct " << _tcb.xct->tid() << std::endl;
  o << std::endl;
}

w_rc_t smthread_t::block(timeout_in_ms timeout, w_list_t<sthread_t>* list, const char* caller,
                         const void*) {
  // This form waits on the thread's own mutex and takes no waiting list, so a caller must pass
  // null.
  w_assert(list == nullptr);
  return block(_block, timeout, caller);
}

w_rc_t smthread_t::block(smutex_t& m, timeout_in_ms timeout, const char*) {
  W_COERCE(m.acquire());
  _waiting = true;
  bool timed_out = false;
  // The flag is tested with m held, and unblock() sets it under the same mutex, so a wake cannot
  // fall between test and wait. A wakeup without the flag waits again.
  while (!_unblocked && !timed_out) {
    w_rc_t rc = _awaken.wait(m, timeout);
    if (rc.is_error()) {
      // A timeout is an expected outcome and goes back to the caller; another wait error is fatal.
      if (rc.err_num() != stTIMEOUT) rc.fatal();
      timed_out = true;
    }
  }
  _waiting = false;
  m.release();
  if (timed_out) return RC(stTIMEOUT);
  return _wake_rc;
}

w_rc_t smthread_t::unblock(smutex_t& m, const w_rc_t& rc) {
  W_COERCE(m.acquire());
  // Only warns: the flag and result are still stored, so a block() that starts later finds them
  // and does not wait.
  if (!_waiting) {
    std::cerr << "Warning: smthread_t::unblock():"
              << " async thread unblock!" << std::endl;
  }
  _unblocked = true;
  // Stored before m is released, so the woken thread reads the result that belongs to the flag.
  _wake_rc = rc;
  _awaken.signal();
  m.release();
  return RCOK;
}
