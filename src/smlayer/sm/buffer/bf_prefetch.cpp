// The prefetch thread: one read in flight at a time, slots shared with the
// scan under _mutex, which neither side holds while it fixes a page.
#include "buffer/bf_prefetch.h"

#include <iostream>

#include "base/sm_base.h"
#include "base/sm_stats_info.h"
#include "w_error.h"

namespace {
using pt = bf_prefetch_thread_t;
}  // namespace

// A fetch of a slot whose request was never started withdraws it: the
// caller reads the page itself and the slot is free at once. (Left in a
// taken state such a slot would never be released, and the next request
// that reached it would stop the process.)
const int32_t bf_prefetch_thread_t::_table[num_states][num_events] = {
    // request       error_taken      start          read_done   fetch         failure shutdown
    {pt::pf_requested, pt::pf_free, pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_free},
    {pt::pf_requested, pt::pf_requested, pt::pf_reading, pt::pf_bad, pt::pf_free, pt::pf_failed,
     pt::pf_requested},
    {pt::pf_bad, pt::pf_reading, pt::pf_bad, pt::pf_read, pt::pf_taken, pt::pf_failed, pt::pf_bad},
    {pt::pf_bad, pt::pf_read, pt::pf_bad, pt::pf_bad, pt::pf_free, pt::pf_failed, pt::pf_free},
    {pt::pf_bad, pt::pf_taken, pt::pf_bad, pt::pf_free, pt::pf_free, pt::pf_failed, pt::pf_free},
    {pt::pf_failed, pt::pf_free, pt::pf_bad, pt::pf_failed, pt::pf_failed, pt::pf_bad, pt::pf_free},
    {pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_bad, pt::pf_bad},
};

w_fastnew_t& bf_prefetch_thread_t::factory() {
  static w_fastnew_t* const f =
      new w_fastnew_t(sizeof(bf_prefetch_thread_t), 32, "bf_prefetch_thread_t", __LINE__, __FILE__);
  return *f;
}

bf_prefetch_thread_t::bf_prefetch_thread_t(int n)
    : smthread_t(t_regular, false, false, "prefetch", WAIT_FOREVER),
      _nslots(n + 1),
      _slots(new slot_t[n + 1]) {}

bf_prefetch_thread_t::~bf_prefetch_thread_t() {
  W_COERCE(_mutex.acquire());
  for (int i = 0; i < _nslots; ++i) new_state(i, pf_shutdown);
  _mutex.release();
  delete[] _slots;
}

void bf_prefetch_thread_t::_release(slot_t& s) {
  if (!s.page.is_fixed()) return;
  W_COERCE(s.page.update_bucket_info());
  s.page.unfix();
}

void bf_prefetch_thread_t::new_state(int i, prefetch_event_t e) {
  slot_t& slot = _slots[i];
  const int32_t s = slot.state;
  const int32_t t = _table[s][e];
  if (t == pf_bad) {
    std::cerr << "Bad transition for state " << s << " and event " << int{e} << std::endl;
    W_FATAL(fcINTERNAL);
  }
  slot.state = static_cast<prefetch_state>(t);
  if (t == s) return;
  switch (t) {
    case pf_free:
      // A failed slot's handle may still hold the page the thread read after
      // the caller's own fix failed; it is released when the slot is used
      // again or destroyed.
      if (s != pf_failed) _release(slot);
      break;
    case pf_read:
      _release(slot);
      break;
    case pf_taken:
      _current = 1 - _current;
      break;
    case pf_failed:
      _error_slot = i;
      break;
    default:
      break;
  }
}

w_rc_t bf_prefetch_thread_t::_take_error() {
  new_state(_error_slot, pf_error_taken);
  w_rc_t rc = _fix_error;
  _fix_error = RCOK;
  return rc;
}

w_rc_t bf_prefetch_thread_t::request(const lpid_t& pid, latch_mode_t mode) {
  W_COERCE(_mutex.acquire());
  if (_fix_error.is_error()) {
    w_rc_t rc = _take_error();
    _mutex.release();
    return rc;
  }
  ++smlevel_0::stats->sm.bf_prefetch_requests;
  slot_t& s = _slots[_current];
  s.pid = pid;
  s.mode = mode;
  new_state(_current, pf_request);
  _mutex.release();
  _request_cond.signal();
  sthread_t::yield();
  // An error the thread met during the yield stays pending as well.
  w_rc_t rc = _fix_error;
  return rc;
}

w_rc_t bf_prefetch_thread_t::fetch(const lpid_t& pid, page_p& page) {
  W_COERCE(_mutex.acquire());
  if (_fix_error.is_error()) {
    w_rc_t rc = _take_error();
    _mutex.release();
    return rc;
  }
  const int c = _current;
  const latch_mode_t mode = _slots[c].mode;
  new_state(c, pf_fetch);
  _mutex.release();

  smlevel_0::store_flag_t flags = smlevel_0::st_bad;
  w_rc_t rc = page.fix(pid, page_p::t_any_p, mode, 0, flags, false, 1);
  if (rc.is_error()) {
    W_COERCE(_mutex.acquire());
    // A slot already free again (read and let go, or withdrawn) has no
    // failure to keep: the error is only returned.
    if (_slots[c].state != pf_free) {
      _fix_error = rc;
      new_state(c, pf_failure);
    }
    _mutex.release();
  }
  return rc;
}

bool bf_prefetch_thread_t::get_error() {
  W_COERCE(_mutex.acquire());
  const bool pending = _fix_error.is_error();
  if (pending) new_state(_error_slot, pf_error_taken);
  _mutex.release();
  return pending;
}

void bf_prefetch_thread_t::run() {
  W_COERCE(_mutex.acquire());
  for (;;) {
    // A request made while the thread was reading found nobody waiting:
    // it is started without waiting for another signal.
    if (_retire) break;
    if (_slots[_current].state != pf_requested) {
      W_COERCE(_request_cond.wait(_mutex));
      continue;
    }
    const int i = _current;
    slot_t& slot = _slots[i];
    const lpid_t pid = slot.pid;
    const latch_mode_t mode = slot.mode;
    new_state(i, pf_start);
    _mutex.release();

    ++smlevel_0::stats->sm.bf_prefetches;
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    w_rc_t rc = slot.page.fix(pid, page_p::t_any_p, mode, 0, flags, false, 1);

    W_COERCE(_mutex.acquire());
    if (rc.is_error()) {
      _fix_error = rc;
      new_state(i, pf_failure);
    } else {
      new_state(i, pf_read_done);
    }
  }
  _mutex.release();
}

void bf_prefetch_thread_t::retire() {
  W_COERCE(_mutex.acquire());
  _retire = true;
  _mutex.release();
  for (;;) {
    _request_cond.signal();
    w_rc_t rc = wait(1000);
    if (!rc.is_error()) return;
    if (rc.err_num() != stTIMEOUT) W_COERCE(rc);
  }
}
