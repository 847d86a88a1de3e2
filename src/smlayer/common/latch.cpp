// Latch acquisition, upgrade and release. Threads are cooperative, so the
// latch's mutex matters only across the condition wait, during which other
// threads may take and give up the latch.
#include "latch.h"

#include <iostream>

const char* const latch_t::latch_mode_str[3] = {"NL", "SH", "EX"};

std::ostream& operator<<(std::ostream& o, latch_mode_t m) {
  return o << latch_t::latch_mode_str[m];
}

latch_t::latch_t(const char* name) : _mutex(name), _cond(name) {
  if (name != nullptr) rename("l:", name);
}

latch_t::~latch_t() = default;

void latch_t::setname(const char* name) {
  if (name == nullptr) {
    rename(nullptr);
    _mutex.rename(nullptr);
    _cond.rename(nullptr);
    return;
  }
  rename("l:", name);
  _mutex.rename("l:m:", name);
  _cond.rename("l:c:", name);
}

// Counting stops at the first empty slot, which is right only while the occupied slots are
// contiguous from 0. The loop goes on after finding t because the caller also needs the full
// count.
int latch_t::_held_by(const sthread_t* t, int& count) const {
  int slot = max_holders;
  count = 0;
  while (count < max_holders && _holders[count] != nullptr) {
    if (_holders[count] == t) slot = count;
    ++count;
  }
  return slot;
}

int latch_t::_first_free_slot() const {
  for (int i = 0; i < max_holders; ++i)
    if (_holders[i] == nullptr) return i;
  return max_holders;
}

// Keeps the occupied slots contiguous. With a, b, c in slots 0 to 2 and slot 0 emptied, c moves to
// slot 0 and b stays in slot 1. If nothing above k is occupied, top comes down to k and there is
// nothing to move.
void latch_t::_fill_slot(int k) {
  int top = max_holders - 1;
  while (top > k && _holders[top] == nullptr) --top;
  if (top == k) return;
  _holders[k] = _holders[top];
  _hold_cnt[k] = _hold_cnt[top];
  _holders[top] = nullptr;
  _hold_cnt[top] = 0;
}

w_rc_t latch_t::acquire(latch_mode_t m, timeout_in_ms timeout) {
  sthread_t* me = sthread_t::me();
  W_COERCE(_mutex.acquire());
  // Each pass decides afresh from the current fields, since other threads may have changed the
  // latch during the wait.
  for (;;) {
    int count;
    const int mine = _held_by(me, count);
    int take = -1;
    if (count == 0) {
      take = 0;
      _mode = m;
    } else if (_mode == LATCH_SH && mine < max_holders) {
      // A thread that already shares the latch gets another hold even when others wait. Queued
      // behind a waiting exclusive request, it would wait for a thread that is itself waiting for
      // this one's hold to end.
      if (m == LATCH_SH) {
        take = mine;
      } else if (count == 1) {
        take = mine;  // the sole holder upgrades
        _mode = LATCH_EX;
      }
    } else if (_mode == LATCH_SH) {
      // New shared holders do not pass threads that already wait.
      if (m == LATCH_SH && !_cond.is_hot() && count < max_holders) take = _first_free_slot();
    } else if (_mode == LATCH_EX && mine == 0) {
      // Any requested mode is granted here and the latch stays exclusive; a shared request by the
      // owner does not downgrade it.
      take = 0;
    }

    if (take >= 0) {
      _holders[take] = me;
      ++_hold_cnt[take];
      _mutex.release();
      return RCOK;
    }

    ++SthreadStats.latch_wait;
    w_rc_t rc = _cond.wait(_mutex, timeout);
    if (!rc.is_error()) continue;
    w_assert(rc.err_num() == stTIMEOUT);
    _mutex.release();
    // Adds the requested limit, not a measured time.
    if (timeout > 0) SthreadStats.latch_time += static_cast<uint32_t>(timeout);
    rc.add_trace_info(__FILE__, __LINE__);
    return rc;
  }
}

w_rc_t latch_t::upgrade_if_not_block(bool& would_block) {
  W_COERCE(_mutex.acquire());
  int count;
  const int mine = _held_by(sthread_t::me(), count);
  // A caller that holds nothing gets would_block true as well, even when the latch is free. On
  // success the hold count stays as it was, so no extra release is due.
  would_block = !(mine < max_holders && count == 1);
  if (!would_block) _mode = LATCH_EX;
  _mutex.release();
  return RCOK;
}

void latch_t::release() {
  sthread_t* me = sthread_t::me();
  W_COERCE(_mutex.acquire());
  if (_holders[0] == me) {
    if (--_hold_cnt[0] == 0) {
      _holders[0] = nullptr;
      if (_holders[1] != nullptr) {
        _fill_slot(0);
      } else {
        // The mode falls back only when the last holder leaves. An exclusive latch held twice
        // therefore stays exclusive after the first release.
        _mode = LATCH_NL;
      }
    }
    _cond.broadcast();
  } else {
    int count;
    const int mine = _held_by(me, count);
    w_assert(mine < max_holders);  // only a holder releases
    if (--_hold_cnt[mine] == 0) {
      _holders[mine] = nullptr;
      _fill_slot(mine);
      _cond.broadcast();
    }
  }
  _mutex.release();
}

int latch_t::lock_cnt() const {
  if (_mode == LATCH_EX) return _hold_cnt[0];
  int sum = 0;
  // Empty slots have count 0, so summing the whole array is correct.
  for (uint16_t c : _hold_cnt) sum += c;
  return sum;
}

int latch_t::num_holders() const {
  if (_mode == LATCH_EX) return 1;
  int count;
  // A null thread matches no occupied slot; only the count is of use here.
  _held_by(nullptr, count);
  return count;
}

int latch_t::held_by(const sthread_t* t) const {
  int count;
  const int slot = _held_by(t, count);
  return slot < max_holders ? _hold_cnt[slot] : 0;
}
