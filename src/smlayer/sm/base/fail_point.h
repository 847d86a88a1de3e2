// Named fail points: places where a crash test may stop the process as a
// power loss or a kill would. Off unless the environment variable
// TARV_FAIL_POINT names one as "name:n": the n-th time the process passes
// that point it kills itself at once (SIGKILL, no clean-up of any kind).
#pragma once

namespace fail_point {

// Whether a fail point was asked for; read once at start-up.
extern const bool armed;
// Counts a pass of the point and kills the process at the chosen one.
void hit(const char* name);

}  // namespace fail_point

#define TARV_FAIL_POINT(name)                     \
  do {                                            \
    if (fail_point::armed) fail_point::hit(name); \
  } while (0)
