// The error reports the sorts share: a failure passed up with the trace
// "called " and the place, and a failed storage-manager call in the
// storage-manager form (internal error 3). Only this folder's sources
// include it.
#pragma once

#include "error.h"
#include "save_error.h"
#include "w_rc.h"

#define SORT_CALLED(e) traceError((e), __FILE_NAME__, __LINE__)

[[gnu::cold]] inline int sortSmFailed(const w_rc_t& rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  return tarvSM_ERROR;
}
#define SORT_SM_FAILED(rc) sortSmFailed((rc), __FILE_NAME__, __LINE__)
