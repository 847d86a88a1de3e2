// The shared state of the server process's two roles.
#include "process_roles.h"

#include "w_rc.h"

int local_only = 0;
os_m* sm = nullptr;

smutex_t masterup_mutex("server_up");
scond_t master_up("server_up");

namespace {

bool up = false;  // under masterup_mutex

}  // namespace

void mark_master_up() {
  W_COERCE(masterup_mutex.acquire());
  up = true;
  master_up.signal();
  masterup_mutex.release();
}

void wait_master_up() {
  W_COERCE(masterup_mutex.acquire());
  while (!up) W_COERCE(master_up.wait(masterup_mutex));
  masterup_mutex.release();
}

bool master_is_up() { return up; }

void reset_master_up() { up = false; }
