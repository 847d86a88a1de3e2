/*
 * Each reporter records a failure with the caller's place and hands back a code, so a caller can
 * report and return in one statement.
 */
#include "framework/called.h"

#include "adt_error.h"
#include "error.h"
#include "save_error.h"
#include "w_rc.h"

// ELoc keeps the file's own name of the whole path __builtin_FILE gives.
int called(int e, int line, const char* file) {
  Error(e) << "called " << ELoc(file, line);
  return e;
}

// The result is whatever traceError returns, not e directly.
int traceCall(int e, int line, const char* file) {
  return traceError(e, sourceFileName(file), line);
}

// Callers get the same code whatever rc holds; its detail goes only to the report.
int smFailed(const w_rc_t& rc, int line, const char* file) {
  SMError(rc) << ELoc(file, line);
  return tarvSM_ERROR;
}

int adtFailed(int e, int line, const char* file) {
  ADTError(e) << "In call  " << ELoc(file, line);
  return e;
}

int corrupt(const char* what, int line, const char* file) {
  IntError(tarvCORRUPT_ARG_DATA) << what << " " << ELoc(file, line);
  return tarvCORRUPT_ARG_DATA;
}
