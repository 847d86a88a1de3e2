// The consistency check of the chunked array storage: a broken internal
// invariant (no memory for an element buffer, a directory or a chunk object)
// prints "KEL checking failed in" with the place, the thread's current error,
// and stops the process.
#pragma once

[[noreturn]] void arrayCheckFailed(const char* file, int line);

#define ARRAY_CHECK(cond) ((cond) ? (void)0 : arrayCheckFailed(__FILE_NAME__, __LINE__))
