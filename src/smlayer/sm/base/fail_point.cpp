// The fail points' switch in the storage manager: off, and nothing here
// turns it on (see testing/fail_point_env.cpp, linked by test programs
// only).
#include "base/fail_point.h"

namespace fail_point {

bool armed = false;
void (*on_hit)(const char* name) = nullptr;
w_rc_t (*on_error)(const char* name) = nullptr;

}  // namespace fail_point
