// The storage-manager thread: every thread that calls into the storage
// manager is an smthread_t, a cooperative thread with a control block
// (statistics, lock time-out, per-thread key buffer, the slots a transaction
// lends while attached) and the block-and-wake protocol with a result code
// that the lock manager uses. Sits on the thread package (sthread.h).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_stats_info.h"
#include "sthread.h"
#include "vec_t.h"

class xct_t;
class sdesc_cache_t;
struct lockid_t;
class xct_log_t;

// The control block of a storage-manager thread.
struct tcb_t {
  void* user = nullptr;
  xct_t* xct = nullptr;
  int32_t pin_cnt = 0;
  int32_t prev_pin_cnt = 0;
  bool in_sm = false;
  timeout_in_ms lock_timeout;
  char kc_buf[8192];
  int32_t kc_len = 0;
  cvec_t kc_vec;
  sdesc_cache_t* sdesc_cache = nullptr;
  lockid_t* lock_hierarchy = nullptr;
  xct_log_t* xct_log = nullptr;
  smthread_stats_t* stats = nullptr;

  explicit tcb_t(timeout_in_ms t) : lock_timeout(t) { attach_stats(); }
  ~tcb_t() { detach_stats(); }
  tcb_t(const tcb_t&) = delete;
  tcb_t& operator=(const tcb_t&) = delete;

  // A zeroed record for the block.
  void attach_stats();
  // Adds the record into the global summary and frees it.
  void detach_stats();
  smthread_stats_t& thread_stats() { return *stats; }
};

class smthread_t;

// Applied to every storage-manager thread by smthread_t::for_each_smthread.
class SmthreadFunc {
 public:
  virtual void operator()(const smthread_t& thread) = 0;

 protected:
  ~SmthreadFunc() = default;
};

// Prints the storage-manager threads attached to one transaction, each after
// a line of dashes.
class PrintSmthreadsOfXct : public SmthreadFunc {
 public:
  PrintSmthreadsOfXct(std::ostream& o, const xct_t* x) : _o(o), _x(x) {}
  void operator()(const smthread_t& thread) override;

 private:
  std::ostream& _o;
  const xct_t* _x;
};

// Passes the storage-manager threads of a walk over all threads on to f.
class SelectSmthreadsFunc : public ThreadFunc {
 public:
  explicit SelectSmthreadsFunc(SmthreadFunc& f) : _f(f) {}
  void operator()(const sthread_t& thread) override;

 private:
  SmthreadFunc& _f;
};

// Prints every blocked thread: "*******", a line end and its dump.
class PrintBlockedThread : public ThreadFunc {
 public:
  explicit PrintBlockedThread(std::ostream& o) : _o(o) {}
  void operator()(const sthread_t& thread) override;

 private:
  std::ostream& _o;
};

class smthread_t : public sthread_t {
 public:
  smthread_t(priority_t priority, bool block_immediate, bool auto_delete, const char* name,
             timeout_in_ms lock_timeout);
  ~smthread_t() override;

  void _dump(std::ostream& o) const override;
  // Columns 0 to 6 from the thread package, 7 the attached transaction (empty
  // while none is attached), 8 to 128 the thread's counters.
  void vtable_collect(vtable_info_t& row) override;
  sthread_t* dynamic_cast_to_smthread() override { return this; }
  const sthread_t* dynamic_cast_to_const_smthread() const override { return this; }

  // The running thread, unchecked.
  static smthread_t* me() { return static_cast<smthread_t*>(sthread_t::me()); }
  // The running thread's statistics; a thread that is not a storage-manager
  // thread (the process's main thread in a tool) counts into a shared record.
  static smthread_stats_t& running_stats();
  // Calls f for every storage-manager thread, in the thread package's order.
  static void for_each_smthread(SmthreadFunc& f);

  // Attaching a transaction points the control block at it and lets the
  // transaction count the thread in and lend it its caches; detaching hands
  // the caches back and moves the thread's counters into the transaction's
  // statistics record when it has one.
  void attach_xct(xct_t* x);
  void detach_xct(xct_t* x);
  // Called by the transaction, under its one-thread mutex, on the running
  // thread: take or hand back the lent caches.
  void new_xct(xct_t* x);
  void no_xct(xct_t* x);

  tcb_t& tcb() { return _tcb; }
  const tcb_t& tcb() const { return _tcb; }
  xct_t* xct() { return _tcb.xct; }
  const xct_t* xct() const { return _tcb.xct; }
  void*& user_p() { return _tcb.user; }
  void in_sm(bool in) { _tcb.in_sm = in; }
  bool is_in_sm() const { return _tcb.in_sm; }
  timeout_in_ms lock_timeout() const { return _tcb.lock_timeout; }
  void lock_timeout(timeout_in_ms t) { _tcb.lock_timeout = t; }
  char* kc_buf() { return _tcb.kc_buf; }
  int kc_len() const { return _tcb.kc_len; }
  void set_kc_len(int len) { _tcb.kc_len = len; }
  cvec_t& kc_vec() { return _tcb.kc_vec; }
  sdesc_cache_t* sdesc_cache() { return _tcb.sdesc_cache; }
  lockid_t* lock_hierarchy() { return _tcb.lock_hierarchy; }
  xct_log_t* xct_log() { return _tcb.xct_log; }
  smthread_stats_t& thread_stats() { return _tcb.thread_stats(); }
  int32_t pin_count() const { return _tcb.pin_cnt; }
  void incr_pin_count(int n) { _tcb.pin_cnt += n; }
  void mark_pin_count() { _tcb.prev_pin_cnt = _tcb.pin_cnt; }
  void check_pin_count(int) {}
  void check_actual_pin_count(int) {}

  // Block-and-wake: the waiter arms with prepare_to_block while it still
  // holds what makes it visible to wakers, then blocks; a wake that comes in
  // between is kept. block returns the waker's code, or stTIMEOUT.
  void prepare_to_block() { _unblocked = false; }
  w_rc_t block(timeout_in_ms timeout, w_list_t<sthread_t>* list, const char* caller,
               const void* id);
  w_rc_t block(smutex_t& m, timeout_in_ms timeout, const char* caller);
  w_rc_t unblock(const w_rc_t& rc = RCOK) { return unblock(_block, rc); }
  w_rc_t unblock(smutex_t& m, const w_rc_t& rc = RCOK);
  bool is_waiting() const { return _waiting; }

 private:
  tcb_t _tcb;
  smutex_t _block{"smblock"};
  scond_t _awaken{"smawaken"};
  bool _unblocked = false;
  bool _waiting = false;
  w_rc_t _wake_rc;
};

// Prints every blocked thread of the process (diagnostics).
void DumpBlockedThreads(std::ostream& o);
