// For tests of plans that could wait without end (a stream whose senders
// never come): while a HangGuard lives, a watcher thread gives its scope a
// bound; past it the process says what hung, adds what every HangReport
// alive tells (where the processes of a fixture stood), and ends with a
// failure, so the test fails instead of blocking the suite.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace operators_testing {

// While it lives, a text a firing HangGuard writes. The text is made on the
// guard's watcher thread while the test's threads are stuck somewhere: it
// must be safe to make there (read from files, say, not from the test's
// objects).
class HangReport {
 public:
  explicit HangReport(std::function<std::string()> text) : _text(std::move(text)) {
    const std::lock_guard<std::mutex> lock(mutex());
    all().push_back(this);
  }
  ~HangReport() {
    const std::lock_guard<std::mutex> lock(mutex());
    std::vector<HangReport*>& a = all();
    a.erase(std::remove(a.begin(), a.end(), this), a.end());
  }
  HangReport(const HangReport&) = delete;
  HangReport& operator=(const HangReport&) = delete;

  static void writeAll(FILE* to) {
    const std::lock_guard<std::mutex> lock(mutex());
    for (HangReport* r : all()) {
      const std::string t = r->_text();
      std::fwrite(t.data(), 1, t.size(), to);
    }
    std::fflush(to);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<HangReport*>& all() {
    static std::vector<HangReport*> a;
    return a;
  }
  std::function<std::string()> _text;
};

class HangGuard {
 public:
  HangGuard(std::string what, int seconds) : _what(std::move(what)) {
    _watcher = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(_mutex);
      if (_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _left; })) return;
      std::fprintf(stderr, "HangGuard: %s did not end within %d s\n", _what.c_str(), seconds);
      HangReport::writeAll(stderr);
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
