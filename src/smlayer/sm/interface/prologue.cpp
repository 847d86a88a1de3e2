// The interface call frame: transaction-state check, logging switch and
// log-buffer push around every public operation.

#include "interface/prologue.h"

#include "base/sm_base.h"
#include "base/smthread.h"

namespace {

// The calling storage-manager thread, or null.
smthread_t* calling_thread() {
  sthread_t* t = sthread_t::me();
  sthread_t* s = t != nullptr ? t->dynamic_cast_to_smthread() : nullptr;
  return static_cast<smthread_t*>(s);
}

}  // namespace

inline void prologue_rc_t::_switch_logging(xct_t* x) {
  if (!smlevel_0::log) return;
  ++(_thread != nullptr ? _thread->thread_stats() : smthread_t::running_stats()).log_switches;
  if (x) {
    // Logging is switched in the thread's control block, as
    // xct_t::set_log_state does.
    xct_log_t* l = _thread->xct_log();
    w_assert(l != nullptr);
    _prev_log_off = l->xct_log_off();
    l->xct_log_off() = false;
    _switched = true;
  }
}

prologue_rc_t::prologue_rc_t(xct_state_t required, int pin_change)
    : _xct_state(required), _pin_change(pin_change), _thread(calling_thread()) {
  xct_t* x = _thread != nullptr ? _thread->xct() : nullptr;
  // Nearly every call needs an active transaction and has one: that answer
  // is found first, with nothing else checked.
  if (required == in_active_xct && x != nullptr && x->state() == xct_active) [[likely]] {
    _switch_logging(x);
    return;
  }
  _open_other(x);
}

// Out of line: the hot constructor stays a few lines long.
[[gnu::noinline]] void prologue_rc_t::_open_other(xct_t* x) {
  uint32_t err = 0;
  switch (_xct_state) {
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
  _switch_logging(x);
}

prologue_rc_t::~prologue_rc_t() {
  if (_xct_state == outside_xct || _thread == nullptr) return;
  xct_t* x = _thread->xct();
  if (x == nullptr) return;
  // A transaction flushes only with one thread attached, this one, so its
  // buffer cannot fill meanwhile: an empty one needs no flush.
  if ((_xct_state == in_active_xct || _xct_state == in_abortable_xct) && x->last_log() != nullptr)
      [[unlikely]]
    x->flush_logbuf();
  // Only a switch this frame made is undone: a transaction begun inside an
  // in_or_outside_xct frame keeps its own setting.
  if (_switched && smlevel_0::log) _thread->xct_log()->xct_log_off() = _prev_log_off;
}
