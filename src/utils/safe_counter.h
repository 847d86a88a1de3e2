// safe_counter_t: a count guarded by a mutex and a condition. The clones of
// one received message share one: each worker counts it down when done with
// its clone, and the one that reaches zero releases the shared parts. With
// postpone set, the creator instead waits until the count is zero and the
// last clone has cleared the flag, and deletes the counter itself.
#pragma once

#include <cstdint>

#include "sthread.h"
#include "w_rc.h"

class safe_counter_t {
 public:
  // Mutex and condition named "msg_clone"; count 0, postpone clear.
  safe_counter_t() = default;
  safe_counter_t(const safe_counter_t&) = delete;
  safe_counter_t& operator=(const safe_counter_t&) = delete;

  w_rc_t increment();
  w_rc_t up_counter(uint32_t& n);
  // Broadcasts when the count reaches zero. Counting down from zero is a
  // broken invariant (more clones finished than were queued): fcINTERNAL,
  // and the count stays 0.
  w_rc_t decrement();
  w_rc_t down_counter(uint32_t& n);
  // Returns once the count is zero and postpone is clear.
  w_rc_t wait_until_zeroed();
  w_rc_t set_counter_value(uint32_t v);
  w_rc_t get_counter_value(uint32_t& v);
  // True also when the mutex cannot be taken.
  bool postpone();
  // The last clone's step for a postponed counter; broadcasts so that the
  // waiting creator re-tests.
  w_rc_t clear_postpone();
  w_rc_t set_postpone(bool p);

 private:
  w_rc_t down(uint32_t& n);

  smutex_t _mutex{"msg_clone"};
  scond_t _cond{"msg_clone"};
  uint32_t _count = 0;
  bool _postpone = false;
};
