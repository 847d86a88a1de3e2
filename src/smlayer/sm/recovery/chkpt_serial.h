// The checkpoint serialisation: one process-wide mutex that keeps a fuzzy
// checkpoint from interleaving with volume mounts and dismounts, the end of
// a transaction and the logging of a prepared transaction's state, whose
// log records restart reads as a unit with the checkpoint's tables.
#pragma once

#include "sthread.h"

class chkpt_serial_m {
 public:
  // Waits without limit; a failure to acquire stops the process. Not
  // re-entrant: a holder that asks again is a fatal deadlock.
  static void chkpt_mutex_acquire();
  static void chkpt_mutex_release();
  // Whether the running thread holds it.
  static bool chkpt_mutex_is_mine();

 private:
  static smutex_t& mutex();
};
