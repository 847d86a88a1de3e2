// The report of a failed storage-manager call, naming the caller's own file
// and line (the default argument is the caller's place).
#pragma once

#include "error.h"
#include "error_table.h"
#include "w_rc.h"

namespace catalog_storage {

// Records rc as the thread's error at file:line; returns tarvSM_ERROR.
inline int smFailed(const w_rc_t& rc, int line, const char* file = __builtin_FILE()) {
  SMError(rc) << ELoc(file, line);
  return tarvSM_ERROR;
}

}  // namespace catalog_storage
