// safe_counter_t: every operation holds the mutex only while it runs (and
// wait_until_zeroed gives it up while it waits).
#include "safe_counter.h"

#include "w_error.h"

// Keeps a count and a postpone flag under one mutex and lets a thread sleep until both are clear.
// Both ways of counting down go through down, whose step to zero broadcasts; clear_postpone
// broadcasts too, since either change can be the one that ends the wait.
w_rc_t safe_counter_t::increment() {
  uint32_t n = 0;
  return up_counter(n);
}

w_rc_t safe_counter_t::up_counter(uint32_t& n) {
  W_DO(_mutex.acquire());
  n = ++_count;
  _mutex.release();
  return RCOK;
}

w_rc_t safe_counter_t::down(uint32_t& n) {
  W_DO(_mutex.acquire());
  // Tested before subtracting because the count is unsigned: 0 - 1 would wrap to 4294967295.
  if (_count == 0) {
    _mutex.release();
    n = 0;
    return RC(fcINTERNAL);
  }
  n = --_count;
  if (n == 0) _cond.broadcast();
  _mutex.release();
  return RCOK;
}

w_rc_t safe_counter_t::decrement() {
  uint32_t n = 0;
  return down(n);
}

w_rc_t safe_counter_t::down_counter(uint32_t& n) { return down(n); }

w_rc_t safe_counter_t::wait_until_zeroed() {
  W_DO(_mutex.acquire());
  // Tested again after each wake: with count 1 and postpone set, the broadcast at zero wakes the
  // waiter, which must sleep again until clear_postpone.
  while (_count != 0 || _postpone) {
    w_rc_t rc = _cond.wait(_mutex, WAIT_FOREVER);
    if (rc.is_error()) {
      // A failed wait may come back without the mutex, so it is released only if this thread holds
      // it.
      if (_mutex.is_mine()) _mutex.release();
      return rc.add_trace_info(__FILE__, __LINE__);
    }
  }
  _mutex.release();
  return RCOK;
}

w_rc_t safe_counter_t::set_counter_value(uint32_t v) {
  W_DO(_mutex.acquire());
  _count = v;
  _mutex.release();
  return RCOK;
}

w_rc_t safe_counter_t::get_counter_value(uint32_t& v) {
  W_DO(_mutex.acquire());
  v = _count;
  _mutex.release();
  return RCOK;
}

bool safe_counter_t::postpone() {
  if (_mutex.acquire().is_error()) return true;
  const bool p = _postpone;
  _mutex.release();
  return p;
}

w_rc_t safe_counter_t::set_postpone(bool p) {
  W_DO(_mutex.acquire());
  _postpone = p;
  _mutex.release();
  return RCOK;
}

w_rc_t safe_counter_t::clear_postpone() {
  W_DO(_mutex.acquire());
  _postpone = false;
  _cond.broadcast();
  _mutex.release();
  return RCOK;
}
