// The error reports the stream sources share: a failed storage-manager call
// in the storage-manager form, a failed value operation in the data-type
// form, a numbered internal error with a text saying what was wrong, and the
// trace of a failure passed up. Only this folder's sources include it.
#pragma once

#include "error.h"
#include "save_error.h"
#include "w_rc.h"

// The reports are the failure paths only: cold, so that the code of the
// paths that succeed stays together.
// Reports rc as internal error 3 with the place; returns 3.
[[gnu::cold]] int streamSmFailed(const w_rc_t& rc, const char* file, int line);
#define STREAM_SM_FAILED(rc) streamSmFailed((rc), __FILE_NAME__, __LINE__)

// Reports data-type error rc of a value operation with the trace "In call  "
// and the place; returns rc (0 reports nothing).
[[gnu::cold]] int streamAdtFailed(int rc, const char* file, int line);
#define STREAM_ADT_FAILED(rc) streamAdtFailed((rc), __FILE_NAME__, __LINE__)

// Passes a nested failure up with the trace "called " and this place.
#define STREAM_CALLED(rc) traceError((rc), __FILE_NAME__, __LINE__)

// Reports internal error n with the texts streamed after the place; returns n.
template <typename... T>
[[gnu::cold, gnu::noinline]] int streamReport(int n, const char* file, int line, const T&... text) {
  IntError e(n);
  e << ELoc(file, line);
  (e << ... << text);
  return n;
}
#define STREAM_REPORT(n, ...) streamReport((n), __FILE_NAME__, __LINE__, __VA_ARGS__)
