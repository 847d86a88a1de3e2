// Mutexes, condition variables and event semaphores of the thread package,
// all built on sthread_t::block and unblock. Waiters queue by priority, then
// arrival; nothing here allocates.
#include <cstdio>
#include <iostream>

#include "sthread.h"

// Builds three blocking primitives on one pattern: a thread queues itself through sthread_t::block
// on a list ordered by priority, and whoever wakes it pops it from that list and unblocks it. A
// mutex is handed over directly, because the popped waiter becomes the holder before it runs. A
// condition gives up its mutex around the block and takes it back afterwards. A semaphore is a
// post count guarded by its own mutex and condition; waiting does not lower the count, so it stays
// posted until reset.
sthread_priority_list_t::sthread_priority_list_t()
    : w_descend_list_t<sthread_t, sthread_t::priority_t>(sthread_t::priority_offset(),
                                                         sthread_t::link_offset()) {}

// ---------------------------------------------------------------- smutex_t

smutex_t::smutex_t(const char* name) {
  if (name != nullptr) rename("m:", name);
}

smutex_t::~smutex_t() { w_assert(_holder == nullptr); }

w_rc_t smutex_t::_acquire_wait(timeout_in_ms timeout) {
  // Checked before the time-out, so a holder that tries again ends in the fatal error even with
  // WAIT_IMMEDIATE.
  if (_holder == sthread_t::me()) {
    std::cerr << "fatal error -- deadlock while acquiring mutex"
              << " (" << name() << ")" << std::endl;
    W_FATAL(fcINTERNAL);
  }
  if (timeout == WAIT_IMMEDIATE) return RC(stTIMEOUT);
  ++SthreadStats.mutex_wait;
  // Success means release() has made this thread the holder.
  return sthread_t::block(timeout, &_waiters, name(), this);
}

void smutex_t::_release_to_waiter() {
  sthread_t* next = _waiters.pop();
  // With nobody waiting this stores null, which frees the mutex. Otherwise ownership moves before
  // the unblock, so no third thread can take the mutex in between.
  _holder = next;
  if (next != nullptr) W_COERCE(next->unblock());
}

// ---------------------------------------------------------------- scond_t

scond_t::scond_t(const char* name) {
  if (name != nullptr) rename("c:", name);
}

w_rc_t scond_t::wait(smutex_t& m, timeout_in_ms timeout) {
  if (timeout == WAIT_IMMEDIATE) return RC(stTIMEOUT);
  m.release();
  w_rc_t rc = sthread_t::block(timeout, &_waiters, name(), this);
  // Taken back after a time-out too, so the caller holds m and must release it whatever the
  // result.
  W_COERCE(m.acquire());
  ++SthreadStats.scond_wait;
  return rc;
}

void scond_t::signal() {
  sthread_t* t = _waiters.pop();
  if (t != nullptr) W_COERCE(t->unblock());
}

void scond_t::broadcast() {
  while (sthread_t* t = _waiters.pop()) W_COERCE(t->unblock());
}

// ---------------------------------------------------------------- sevsem_t

sevsem_t::sevsem_t(int is_post, const char* name)
    : _mutex(name), _cond(name), _count(is_post ? 1 : 0) {}

sevsem_t::~sevsem_t() {
  w_rc_t rc = _mutex.acquire(WAIT_IMMEDIATE);
  if (rc.is_error() || _cond.is_hot()) {
    std::cerr << "sevsem_t::~sevsem_t:  fatal error --- semaphore busy\n";
    W_FATAL(fcINTERNAL);
  }
  // Needed because the destructor of _mutex asserts that it has no holder.
  _mutex.release();
}

w_rc_t sevsem_t::post() {
  W_COERCE(_mutex.acquire());
  // Counts even when already posted: two posts from 0 give 2, and the second returns stSEMPOSTED
  // although it took effect.
  const int32_t old = _count++;
  _cond.broadcast();
  _mutex.release();
  return old != 0 ? RC(stSEMPOSTED) : RCOK;
}

w_rc_t sevsem_t::reset(int* pcount) {
  W_COERCE(_mutex.acquire());
  if (_count == 0) {
    _mutex.release();
    return RC(stSEMALREADYRESET);
  }
  if (pcount != nullptr) *pcount = _count;
  _count = 0;
  _mutex.release();
  return RCOK;
}

w_rc_t sevsem_t::wait(timeout_in_ms timeout) {
  W_COERCE(_mutex.acquire());
  if (_count != 0) {
    _mutex.release();
    return RCOK;
  }
  // The count is not read again after waking, so a reset made before this thread runs does not
  // cancel its wake-up.
  w_rc_t rc = _cond.wait(_mutex, timeout);
  ++SthreadStats.sevsem_wait;
  _mutex.release();
  return rc;
}

void sevsem_t::setname(const char* first, const char* second) {
  _mutex.rename("s:m:", first, second);
  _cond.rename("s:c:", first, second);
}
