// Small helpers shared by the disk objects and the disk helper program: the
// clock of I/O accounting, restarting interrupted system calls, and the
// accounting of one in-process transfer (sdisk_unix.cpp).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>

using sdisk_io_clock = std::chrono::steady_clock::time_point;

inline sdisk_io_clock sdisk_io_start() { return std::chrono::steady_clock::now(); }

inline double sdisk_io_seconds(sdisk_io_clock start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether this process may run on one processor only. A wait spun there
// keeps the other side of the exchange (the disk helper, or the server)
// off the processor it needs to answer: such a wait blocks at once.
inline bool sdisk_one_processor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

// Threads waiting for a disk helper that shares this process's one
// processor (sdisk_vexlor.cpp): while there are any, the idle thread
// sleeps at once instead of spinning before its sleep.
extern int sdisk_waits_on_shared_processor;

// Runs call until it does not fail with EINTR: a signal that arrives during a
// transfer must not turn into an I/O error.
template <typename Call>
auto sdisk_retry_eintr(Call call) {
  for (;;) {
    auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Counts one in-process transfer that began at start, adds its time to the
// idle and I/O-wait totals, and yields so the other threads run.
void sdisk_local_io_done(sdisk_io_clock start);

// The calls the log makes on its own descriptors to change a file. The
// tests' fault layer (sdisk_fault.h) replaces them; the server keeps the
// system's.
struct sdisk_fd_calls_t {
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t len);
  // Claims disk blocks for [off, off + len) and leaves the file's size as
  // it is; 0 or an errno value.
  int (*fallocate)(int fd, off_t off, off_t len);
};
extern sdisk_fd_calls_t sdisk_fd_calls;
