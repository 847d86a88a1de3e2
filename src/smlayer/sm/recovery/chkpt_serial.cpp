// The "_xct_chkpt" mutex of the checkpoint serialisation.
#include "recovery/chkpt_serial.h"

#include "w_rc.h"

smutex_t& chkpt_serial_m::mutex() {
  // Built on first use, so it exists before any static object's constructor
  // can take it, and lives until the process ends.
  static smutex_t* m = new smutex_t("_xct_chkpt");
  return *m;
}

void chkpt_serial_m::chkpt_mutex_acquire() { W_COERCE(mutex().acquire()); }

void chkpt_serial_m::chkpt_mutex_release() { mutex().release(); }

bool chkpt_serial_m::chkpt_mutex_is_mine() { return mutex().is_mine(); }
