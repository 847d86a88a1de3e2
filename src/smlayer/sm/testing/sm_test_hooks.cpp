// Interface calls that exist only in test programs: they damage what the
// storage manager writes, so the server is never built with them (the
// compile definition TARV_TEST_HOOKS is set for test targets alone).
#include "errlog.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "log/log.h"

#ifndef TARV_TEST_HOOKS
#error "sm_test_hooks.cpp belongs to test programs only"
#endif

w_rc_t os_m::start_log_corruption() {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  log_errlog() << error_prio << "Starting Log Corruption" << flushl;
  // What the transaction wrote before the call stays intact.
  xct_t::me()->flush_logbuf();
  if (log != nullptr) log->start_log_corruption();
  return RCOK;
}
