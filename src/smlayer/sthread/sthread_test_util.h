// Helpers of the thread package's tests: a thread that runs a function, and a
// monotonic stopwatch in milliseconds.
#pragma once

#include <functional>
#include <utility>

#include "sthread.h"

class fn_thread_t : public sthread_t {
 public:
  explicit fn_thread_t(std::function<void()> body, priority_t priority = t_regular,
                       const char* name = "fn", unsigned stack = default_stack)
      : sthread_t(priority, false, false, name, stack), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

inline int64_t elapsed_ms(const stime_t& since) { return (sthread_t::clock_now() - since).msecs(); }

// Forks a thread, waits for it to end and deletes it.
inline void run_to_end(fn_thread_t* t) {
  W_COERCE(t->fork());
  W_COERCE(t->wait());
  delete t;
}
