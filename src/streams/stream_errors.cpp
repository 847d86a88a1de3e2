// The error reports of the stream sources.
#include "stream_errors.h"

#include "adt_error.h"

int streamSmFailed(const w_rc_t& rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  return tarvSM_ERROR;
}

int streamAdtFailed(int rc, const char* file, int line) {
  if (rc != 0) ADTError(rc) << "In call  " << ELoc(file, line);
  return rc;
}
