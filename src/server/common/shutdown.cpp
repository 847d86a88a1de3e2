// The shutdown request: the flag the coordinator's main thread waits on,
// and the action the coordinator installed.
#include "shutdown.h"

#include "server_globals.h"

namespace {

void (*shutdown_action)() = nullptr;

}  // namespace

void install_shutdown_action(void (*action)()) { shutdown_action = action; }

void shutdown_server() {
  if (shutdown_action != nullptr) shutdown_action();
}

bool shutdown_was_requested() {
  w_rc_t rc = down_mutex.acquire();
  if (rc.is_error()) fatal_rc(rc, "down_mutex");
  const bool r = shutdown_requested;
  down_mutex.release();
  return r;
}
