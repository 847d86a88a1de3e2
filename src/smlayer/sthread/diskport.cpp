// Queue, port and wake-up operations of the disk helper protocol, used by the
// server (sdisk_vexlor.cpp) and by the vexlor program alike. See diskport.h.
#include "diskport.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sthread_core.h"

namespace vexlor {

namespace {

// Spins on a test-and-set byte. The holder keeps it only while it copies a
// message or changes a counter; a holder in another process may have lost its
// processor, so a long spin gives the processor away.
void spin_acquire(uint32_t& word) {
  auto* byte = reinterpret_cast<unsigned char*>(&word);
  for (int spins = 0; tsl(byte) != 0; spins++) {
    if (spins >= 1000) {
      sched_yield();
      spins = 0;
    } else {
      __builtin_ia32_pause();
    }
  }
}

void spin_release(uint32_t& word) { tsl_release(reinterpret_cast<unsigned char*>(&word)); }

}  // namespace

void diskq_t::init() {
  memset(static_cast<void*>(this), 0, sizeof *this);
  tsl_init(reinterpret_cast<unsigned char*>(&lock));
}

void diskq_t::acquire() { spin_acquire(lock); }
void diskq_t::release() { spin_release(lock); }

bool diskq_t::put(const diskmsg_t& m, const uint32_t* watch, uint32_t* seen) {
  acquire();
  // The other side may have written anything here; never index outside.
  if (cnt >= queue_slots || tail >= queue_slots) {
    release();
    return false;
  }
  slot[tail] = m;
  tail = (tail + 1) % queue_slots;
  __atomic_store_n(&cnt, cnt + 1, __ATOMIC_RELAXED);
  outs++;
  if (watch != nullptr) *seen = read_flag(*watch);
  release();
  return true;
}

bool diskq_t::take(diskmsg_t& m) {
  acquire();
  // The other side may have written anything here; never index outside.
  if (cnt == 0 || cnt > queue_slots || head >= queue_slots) {
    release();
    return false;
  }
  m = slot[head];
  head = (head + 1) % queue_slots;
  __atomic_store_n(&cnt, cnt - 1, __ATOMIC_RELAXED);
  outs--;
  release();
  return true;
}

uint32_t diskq_t::held() const { return __atomic_load_n(&cnt, __ATOMIC_ACQUIRE); }

void diskport_t::init(int index) {
  q[to_vexlor].init();
  q[from_vexlor].init();
  sleep = 0;
  reserved = 0;
  pos = 0;
  pid = 0;
  zero = 0;
  rw_chan[0] = rw_chan[1] = -1;
  sv_chan[0] = sv_chan[1] = -1;
  magic = vexlor::magic;
  minus_one = -1;
  req = comp = wake = 0;
  memset(name, 0, sizeof name);
  snprintf(name, sizeof name, "vexlor[%d]", index);
}

void svcport_t::init() {
  incoming = 0;
  tsl_init(reinterpret_cast<unsigned char*>(&lock));
  sleep = 0;
  magic = vexlor::magic;
}

void svcport_t::acquire() { spin_acquire(lock); }
void svcport_t::release() { spin_release(lock); }

bool write_wake_byte(int fd) {
  const char zero = 0;
  ssize_t n;
  do {
    n = write(fd, &zero, 1);
  } while (n == -1 && errno == EINTR);
  // A full pipe already holds wake bytes enough: the reader will wake.
  return n == 1 || (n == -1 && errno == EAGAIN);
}

bool request_is_valid(const diskmsg_t& m, uint32_t segment_size) {
  switch (m.op) {
    case op_read:
    case op_write:
      break;
    case op_sync:
    case op_truncate:
      return true;
    default:
      return false;
  }
  if (m.count < 0 || m.count > max_vector || m.offset < 0) return false;
  for (int i = 0; i < m.count; i++) {
    uint64_t end = static_cast<uint64_t>(m.vector[i].offset) + m.vector[i].length;
    if (m.vector[i].offset < buffer_offset || end > segment_size) return false;
  }
  return true;
}

std::string program_path(const char* name) {
  if (strchr(name, '/') != nullptr) return name;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/') + 1);
  return dir + name;
}

int spawn(const std::string& program, char* const argv[], const int* keep, int nkeep, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int err = posix_spawn_file_actions_init(&actions)) return err;
  if (int err = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  int err = 0;
  // A descriptor duplicated onto itself loses its close-on-exec mark.
  for (int i = 0; i < nkeep && err == 0; i++) {
    err = posix_spawn_file_actions_adddup2(&actions, keep[i], keep[i]);
  }
  sigset_t none;
  sigemptyset(&none);
  if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
  // A process group of its own: a terminal's Ctrl-C or a signal to the
  // server's group reaches the server alone, which ends its helpers in order
  // (they also end when it dies).
  if (err == 0) err = posix_spawnattr_setpgroup(&attr, 0);
  if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  if (err == 0) {
    err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace vexlor
