// The operators' reports of a failed call, naming the caller's own file and
// line (the default argument is the caller's place); each returns its code.
#pragma once

class w_rc_t;

// Reports e as "called at file:line" in the calling thread's errors.
int called(int e, int line, const char* file = __builtin_FILE());

// Adds file:line to the trace of the thread's last error (traceError).
int traceCall(int e, int line, const char* file = __builtin_FILE());

// Reports the storage manager's failure rc; returns tarvSM_ERROR.
int smFailed(const w_rc_t& rc, int line, const char* file = __builtin_FILE());

// Reports e as a type's failure "In call  at file:line"; returns e.
int adtFailed(int e, int line, const char* file = __builtin_FILE());

// Reports tarvCORRUPT_ARG_DATA as "what at file:line"; returns it.
int corrupt(const char* what, int line, const char* file = __builtin_FILE());
