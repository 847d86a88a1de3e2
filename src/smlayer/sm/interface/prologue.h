// The call frame every public storage-manager operation opens first: it
// checks the calling thread's transaction against what the operation needs,
// switches logging on for the thread while the operation runs, and on
// return pushes the transaction's buffered log records and restores the
// thread's logging switch; and the wrapper that runs a step in the frame of
// a call that needs an active transaction.
#pragma once

#include <cstdint>

#include "base/sm_errors.h"
#include "w_rc.h"
#include "xct/xct.h"

class smthread_t;

class prologue_rc_t {
 public:
  enum xct_state_t {
    in_active_xct = 0,
    in_commitable_xct = 1,
    outside_xct = 2,
    in_or_outside_xct = 3,
    in_abortable_xct = 4,
  };

  // pin_change is kept with the frame; nothing acts on it.
  prologue_rc_t(xct_state_t required, int pin_change);
  ~prologue_rc_t();
  prologue_rc_t(const prologue_rc_t&) = delete;
  prologue_rc_t& operator=(const prologue_rc_t&) = delete;

  bool error_occurred() const { return _rc.is_error(); }
  w_rc_t rc() const { return _rc; }
  // After the operation ended the thread's transaction: closing then
  // touches no transaction.
  void no_longer_in_xct() { _xct_state = outside_xct; }

 private:
  // The states other than an active transaction found, and the refusals.
  void _open_other(xct_t* x);
  void _switch_logging(xct_t* x);

  xct_state_t _xct_state;
  int32_t _pin_change;
  w_rc_t _rc;
  // The calling thread, found once: a frame opens and closes in the same
  // thread. Null when it is not a storage-manager thread.
  smthread_t* _thread = nullptr;
  // The thread's logging switch before the frame set it; kept in the frame
  // itself, so opening a frame allocates nothing.
  bool _switched = false;
  bool _prev_log_off = false;
};

// Runs step, which returns a w_rc_t, inside the call frame of a public call
// that needs an active transaction.
template <class Step>
w_rc_t in_active_xct(Step&& step) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(step());
  return RCOK;
}
