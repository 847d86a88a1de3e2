// For tests and benchmarks of the storage manager: a storage-manager thread
// that runs a function, helpers that run bodies on such threads and wait for
// them, and a wait for a condition that other threads bring about. Every
// lock or transaction call must run on one.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>

#include "base/smthread.h"

class fn_smthread : public smthread_t {
 public:
  explicit fn_smthread(std::function<void()> body, const char* name = "sm_test")
      : smthread_t(t_regular, false, false, name, WAIT_FOREVER), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

// Starts the threads in the order given and waits for all of them; any
// failure to start or to wait is fatal, as a test cannot go on without.
inline void run_together(std::initializer_list<fn_smthread*> threads) {
  for (fn_smthread* t : threads) W_COERCE(t->fork());
  for (fn_smthread* t : threads) W_COERCE(t->wait());
}

// Runs body on a storage-manager thread of its own and waits for it.
inline void run_in_smthread(std::function<void()> body) {
  fn_smthread t(std::move(body));
  run_together({&t});
}

// Gives up the processor until `done` holds, for at most about two seconds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    sthread_t::me()->sleep(1);
  }
  return done();
}
