// The checks and error reports the tuple layer shares among its sources:
// the consistency check of broken internal invariants, the report of a
// failed value or registry operation, and the trace of a failure passed up.
// Only this folder's sources include it.
#pragma once

#include "adt_error.h"
#include "save_error.h"

// Writes "KEL checking failed in "file line"" and the thread's current error
// to the standard error stream, then aborts. For broken internal invariants
// only: nothing read from outside the process may lead here.
[[noreturn]] void tupleCheckFailed(const char* file, int line);

#define TUPLE_CHECK(cond)                                   \
  do {                                                      \
    if (!(cond)) tupleCheckFailed(__FILE_NAME__, __LINE__); \
  } while (0)

// Reports data-type error rc of a value or registry operation with the trace
// "In call  " and the place, and returns rc (0 reports nothing).
int tupleAdtFailed(int rc, const char* file, int line);
#define TUPLE_ADT_FAILED(rc) tupleAdtFailed((rc), __FILE_NAME__, __LINE__)

// Passes a nested failure up with the trace "called " and this place.
#define TUPLE_CALLED(rc) traceError((rc), __FILE_NAME__, __LINE__)
