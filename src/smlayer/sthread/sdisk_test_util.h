// Helpers of the disk tests: files of given bytes, and a child process that interrupts this process
// with a signal while it sleeps in a system call, so that the call fails with EINTR unless
// restarted.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "w_testing.h"

// Makes a file of the given bytes in dir; returns its path.
inline std::string make_file(const w_testing::temp_dir& dir, const char* name,
                             const std::string& bytes) {
  std::ofstream(dir.file(name), std::ios::binary) << bytes;
  return dir.file(name);
}

// 'S' while the process pid sleeps in the kernel.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// A child that, each time the target sleeps in the kernel, sends it SIGUSR1
// (whose handler has no SA_RESTART, so the sleeping call fails with EINTR)
// until `times` signals were handled, then writes `bytes` to fd and exits.
class interrupter_t {
 public:
  interrupter_t(pid_t target, int times, int fd, const std::string& bytes) {
    _handled = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *_handled = 0;
    counter() = _handled;
    struct sigaction sa = {};
    sa.sa_handler = [](int) { __atomic_add_fetch(counter(), 1, __ATOMIC_SEQ_CST); };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &_old);
    _pid = fork();
    if (_pid == 0) {
      for (int sent = 0; sent < times;) {
        if (process_state(target) != 'S') continue;
        int before = __atomic_load_n(_handled, __ATOMIC_SEQ_CST);
        kill(target, SIGUSR1);
        while (__atomic_load_n(_handled, __ATOMIC_SEQ_CST) == before) usleep(100);
        sent++;
      }
      _exit(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
    }
  }
  ~interrupter_t() {
    int status = 0;
    if (_pid > 0) waitpid(_pid, &status, 0);
    sigaction(SIGUSR1, &_old, nullptr);
    munmap(_handled, sizeof(int));
  }
  int handled() const { return __atomic_load_n(_handled, __ATOMIC_SEQ_CST); }

 private:
  static int*& counter() {
    static int* c = nullptr;
    return c;
  }
  int* _handled;
  pid_t _pid = -1;
  struct sigaction _old;
};
