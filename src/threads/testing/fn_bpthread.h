// For tests: a server thread that runs a function, and a helper that runs a
// function on one (with its own client descriptor) and waits for it.
#pragma once

#include <functional>
#include <utility>

#include "bpthread.h"

class fn_bpthread : public bpthread_t {
 public:
  // `comm`, when given, is the communication object the thread works with.
  fn_bpthread(int id, BaseClientDesc* cd, std::function<void()> body, PComm* comm = nullptr)
      : bpthread_t(id, cd, t_regular, false, false, "fn_bpthread", WAIT_FOREVER),
        _body(std::move(body)),
        _comm(comm) {}

  PComm* myPComm() const override { return _comm; }

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
  PComm* _comm;
};

inline void run_in_bpthread(std::function<void(bpthread_t&)> body, int verbose = 0,
                            PComm* comm = nullptr) {
  fn_bpthread* t = nullptr;
  t = new fn_bpthread(
      7, new BaseClientDesc(verbose), [&] { body(*t); }, comm);
  W_COERCE(t->fork());
  W_COERCE(t->wait());
  delete t;
}
