// The fail points of crash tests: one name and one count from the
// environment, compared on every pass while armed.
#include "base/fail_point.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct chosen_t {
  std::string name;
  long count = 0;
};

chosen_t& chosen() {
  static chosen_t c = [] {
    chosen_t r;
    const char* v = std::getenv("TARV_FAIL_POINT");
    if (!v) return r;
    const char* colon = std::strrchr(v, ':');
    if (!colon) return r;
    r.name.assign(v, colon);
    r.count = std::strtol(colon + 1, nullptr, 10);
    return r;
  }();
  return c;
}

}  // namespace

namespace fail_point {

const bool armed = chosen().count > 0;

void hit(const char* name) {
  chosen_t& c = chosen();
  if (c.count <= 0 || c.name != name) return;
  if (--c.count == 0) ::kill(::getpid(), SIGKILL);
}

}  // namespace fail_point
