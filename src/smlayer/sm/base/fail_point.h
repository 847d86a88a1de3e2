// Named fail points: places where a crash test may stop the process as a
// power loss or a kill would. The storage manager only passes them; a test
// program that links testing/fail_point_env.cpp arms them from the environment
// variable TARV_FAIL_POINT ("name:n": the n-th time the process passes that
// point it kills itself at once, SIGKILL, no clean-up of any kind). The
// server links no such code: nothing it reads can arm a point.
// Error points (TARV_ERROR_POINT) let a test make an operation fail as an
// I/O or space error would, to reach the paths a failure takes; they answer
// RCOK unless a test installed on_error.
#pragma once

#include "w_rc.h"

namespace fail_point {

// Set before main by a test program's arming code, never by the server.
extern bool armed;
// Counts a pass of the point; installed together with armed.
extern void (*on_hit)(const char* name);

inline void hit(const char* name) {
  if (on_hit != nullptr) on_hit(name);
}

// Installed by a test only: the error a pass of the named point answers.
extern w_rc_t (*on_error)(const char* name);

}  // namespace fail_point

#define TARV_FAIL_POINT(name)                     \
  do {                                            \
    if (fail_point::armed) fail_point::hit(name); \
  } while (0)

#define TARV_ERROR_POINT(name) \
  (fail_point::on_error != nullptr ? fail_point::on_error(name) : w_rc_t())
