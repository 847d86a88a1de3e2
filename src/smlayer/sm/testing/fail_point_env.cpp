// The arming of fail points for test programs (the crash harness, the
// torture command, the two-phase-commit nodes and the storage manager's
// process tests): one name and one count from TARV_FAIL_POINT, read before
// main, compared on every pass. Linked into those programs only, never
// into the storage manager's library.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fail_point.h"

namespace {

std::string chosen_name;
long chosen_count = 0;

void count_pass(const char* name) {
  if (chosen_count <= 0 || chosen_name != name) return;
  if (--chosen_count == 0) ::kill(::getpid(), SIGKILL);
}

const bool armed_from_environment = [] {
  const char* v = std::getenv("TARV_FAIL_POINT");
  const char* colon = v ? std::strrchr(v, ':') : nullptr;
  if (colon == nullptr) return false;
  chosen_name.assign(v, colon);
  chosen_count = std::strtol(colon + 1, nullptr, 10);
  if (chosen_count <= 0) return false;
  fail_point::on_hit = count_pass;
  fail_point::armed = true;
  return true;
}();

}  // namespace
