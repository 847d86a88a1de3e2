// Test stand-in for the transaction object, used only by the lock tests
// until the transaction layer lands: the calls the lock manager makes, with
// the same names and meanings. Begins attached to the calling thread.
#pragma once

#include <cstdint>

#include "lock_core.h"
#include "smthread.h"
#include "tid_t.h"

// Each constructed transaction takes the next id, links itself at the head of a process-wide list
// and becomes the calling thread's current one; its destructor unlinks it again. The list lets
// clear_deadlock_check_ids reach every live object. A thread that blocks in lockblock is woken by
// another's lockunblock, through the mutex and condition held in the transaction.
struct sm_stats_info_t;

class xct_t {
 public:
  xct_t(sm_stats_info_t*, timeout_in_ms timeout) : _timeout(timeout) {
    // Incremented before it is copied: after set_next_tid with low 7, the next transaction gets
    // low 8.
    _next_tid.low++;
    _tid = _next_tid;
    _next = _all;
    _all = this;
    smthread_t::me()->tcb().xct = this;
    for (int32_t& t : _thresholds) t = 2147483646;
  }
  ~xct_t() {
    // p addresses the link rather than the object, so the head and a middle entry are removed
    // alike.
    for (xct_t** p = &_all; *p; p = &(*p)->_next) {
      if (*p == this) {
        *p = _next;
        break;
      }
    }
    sthread_t* me = sthread_t::me()->dynamic_cast_to_smthread();
    // Destroying an older transaction must not detach a newer one from this thread.
    if (me && static_cast<smthread_t*>(me)->xct() == this) {
      static_cast<smthread_t*>(me)->tcb().xct = nullptr;
    }
  }
  xct_t(const xct_t&) = delete;
  xct_t& operator=(const xct_t&) = delete;

  const tid_t& tid() const { return _tid; }
  timeout_in_ms timeout_c() const { return _timeout; }
  xct_lock_info_t* lock_info() const { return const_cast<xct_lock_info_t*>(&_info); }
  const gtid_t* gtid() const { return _has_gtid ? &_gtid : nullptr; }
  bool is_extern2pc() const { return _has_gtid; }
  int32_t* GetEscalationThresholdsArray() { return _thresholds; }
  int num_threads() const { return _threads; }
  // No condition is tested here, so the caller decides whether what it waited for has happened.
  w_rc_t lockblock(timeout_in_ms timeout) {
    W_COERCE(_m.acquire());
    w_rc_t rc = _c.wait(_m, timeout);
    _m.release();
    return rc;
  }
  void lockunblock() {
    W_COERCE(_m.acquire());
    _c.broadcast();
    _m.release();
  }
  bool lock_cache_enabled() { return _cache_on; }
  bool set_lock_cache_enable(bool on) { return _cache_on = on; }
  static void clear_deadlock_check_ids() {
    for (xct_t* x = _all; x; x = x->_next) x->_info.clear_last_deadlock_check_id();
  }

  // Stand-in controls.
  void set_threads(int n) { _threads = n; }
  void set_gtid(const gtid_t& g) {
    _gtid = g;
    _has_gtid = true;
  }
  static void set_next_tid(const tid_t& t) { _next_tid = t; }

 private:
  tid_t _tid;
  timeout_in_ms _timeout;
  xct_lock_info_t _info;
  int32_t _thresholds[3];
  int _threads = 1;
  bool _cache_on = true;
  bool _has_gtid = false;
  gtid_t _gtid;
  smutex_t _m{"1thXI"};
  scond_t _c{"mpl_xct"};
  xct_t* _next = nullptr;
  static inline xct_t* _all = nullptr;
  static inline tid_t _next_tid;
};
