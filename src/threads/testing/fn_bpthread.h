// For tests: a server thread that runs a function, and a helper that runs a
// function on one (with its own client descriptor) and waits for it.
#pragma once

#include <functional>
#include <utility>

#include "bpthread.h"

class fn_bpthread : public bpthread_t {
 public:
  fn_bpthread(int id, BaseClientDesc* cd, std::function<void()> body)
      : bpthread_t(id, cd, t_regular, false, false, "fn_bpthread", WAIT_FOREVER),
        _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

inline void run_in_bpthread(std::function<void(bpthread_t&)> body, int verbose = 0) {
  fn_bpthread* t = nullptr;
  t = new fn_bpthread(7, new BaseClientDesc(verbose), [&] { body(*t); });
  W_COERCE(t->fork());
  W_COERCE(t->wait());
  delete t;
}
