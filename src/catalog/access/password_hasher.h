// The key derivation of passwords, kept off the cooperative threads. One
// derivation takes tens of milliseconds of processor and megabytes of memory,
// and every cooperative thread of the process shares one operating-system
// thread: a login that derived its key in place would stall every other
// session. Derivations run on two worker threads of their own behind a
// bounded queue, and the asking thread waits on an eventfd through the
// thread package's descriptor handles, so the others keep running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sthread.h"

class PasswordHasher {
 public:
  static constexpr int kWorkers = 2;
  // Derivations queued or running at once; a further caller waits (as a
  // cooperative thread) until one ends.
  static constexpr int kQueueBound = 8;

  // The process's hasher; its workers start with its first derivation.
  static PasswordHasher& instance();

  // out = the library's hash of phrase under setting (a method prefix,
  // parameters and salt, or a whole stored text, whose salt is reused).
  // Returns 0, or an errno value: EINVAL for a setting the library refuses.
  // On a cooperative thread with the package's event handler the work runs
  // on a worker; anywhere else it runs on the caller.
  int derive(const std::string& phrase, const std::string& setting, std::string& out);

  // The derivations run in the process so far: the seam where tests see
  // that a login ran one, whichever way it went.
  static uint64_t derivations() { return _derivations.load(std::memory_order_relaxed); }
  // Derivations waiting or running now (cooperative side).
  int inFlight() const { return _inFlight; }

 private:
  struct Job;
  PasswordHasher();
  ~PasswordHasher() = delete;  // lives for the process

  // The derivation itself, on whatever thread calls it; data is scratch.
  static int run(const std::string& phrase, const std::string& setting, std::string& out,
                 struct crypt_data& data);
  void work();
  void startWorkers();

  std::mutex _m;
  std::condition_variable _cv;
  std::deque<Job*> _queue;  // under _m
  std::vector<std::thread> _workers;

  // Cooperative side: admission to the bounded queue.
  int _inFlight = 0;
  smutex_t _admit{"password_admit"};
  scond_t _room{"password_room"};

  static std::atomic<uint64_t> _derivations;
};
