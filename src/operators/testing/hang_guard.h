// For tests of plans that could wait without end (a stream whose senders
// never come): while a HangGuard lives, a watcher thread gives its scope a
// bound; past it the process says what hung and ends with a failure, so the
// test fails instead of blocking the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace operators_testing {

class HangGuard {
 public:
  HangGuard(std::string what, int seconds) : _what(std::move(what)) {
    _watcher = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(_mutex);
      if (_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _left; })) return;
      std::fprintf(stderr, "HangGuard: %s did not end within %d s\n", _what.c_str(), seconds);
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    });
  }
  ~HangGuard() {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _left = true;
    }
    _cv.notify_one();
    _watcher.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::string _what;
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _left = false;
  std::thread _watcher;
};

}  // namespace operators_testing
