// The interface call frame: transaction-state check, logging switch and
// log-buffer push around every public operation.

#include "prologue.h"

#include "sm_base.h"
#include "smthread.h"

prologue_rc_t::prologue_rc_t(xct_state_t required, int pin_change)
    : _xct_state(required), _pin_change(pin_change) {
  xct_t* x = xct_t::me();
  uint32_t err = 0;
  switch (required) {
    case in_active_xct:
      if (x && x->state() == xct_prepared) {
        err = eISPREPARED;
      } else if (!x || x->state() != xct_active) {
        err = eNOTRANS;
      }
      break;
    case in_commitable_xct:
      if (!x) {
        err = eNOTRANS;
      } else if (x->is_extern2pc()) {
        if (x->state() != xct_prepared) err = eNOTPREPARED;
      } else if (x->state() != xct_active && x->state() != xct_prepared) {
        err = eNOTRANS;
      }
      break;
    case outside_xct:
      if (x) err = eINTRANS;
      break;
    case in_or_outside_xct:
      break;
    case in_abortable_xct:
      if (!x || (x->state() != xct_active && x->state() != xct_prepared)) err = eNOTRANS;
      break;
    default:
      // Every operation passes one of the five states.
      W_FATAL(fcINTERNAL);
  }
  if (err) {
    _rc = RC(err);
    _xct_state = outside_xct;
    return;
  }
  if (_xct_state == outside_xct) return;
  if (smlevel_0::log) {
    ++smthread_t::running_stats().log_switches;
    _log_flag = false;
    if (x) {
      _prev_log_state = x->set_log_state(xct_t::ON, _log_flag);
      _switched = true;
    }
  }
}

prologue_rc_t::~prologue_rc_t() {
  xct_t* x = _xct_state == outside_xct ? nullptr : xct_t::me();
  if (x && (_xct_state == in_active_xct || _xct_state == in_abortable_xct)) x->flush_logbuf();
  // Only a switch this frame made is undone: a transaction begun inside an
  // in_or_outside_xct frame keeps its own setting.
  if (_switched && smlevel_0::log && x) x->restore_log_state(_prev_log_state, _log_flag);
}
