// The SQL layer's consistency check: a failed allocation or a state that
// correct input cannot produce stops the process with the system's check
// message. Shared by the expression trees, the sets and the parser.
#pragma once

// Writes "KEL checking failed in "file line"" and the thread's current error
// to the standard error stream, then aborts.
[[noreturn]] void Acheck_failed(const char* file, int line);

#define ACHECK(cond)                                     \
  do {                                                   \
    if (!(cond)) Acheck_failed(__FILE_NAME__, __LINE__); \
  } while (0)
