// AutoTx: the transaction guard of a request handler. It begins the
// session's transaction only when none is attached to the session thread,
// and commits only the one it began, and only when the request recorded no
// internal error; a failing handler aborts the transaction itself. A
// failure to begin or to commit is the request's error (internal error 3)
// and ends the session after its reply; the server goes on.
#pragma once

#include "tid_t.h"

class QV_Data_t;

class AutoTx {
 public:
  // 0, or tarvSM_ERROR (recorded) when the transaction cannot be begun.
  int Begin();
  // 0, or tarvSM_ERROR (recorded) when the commit failed.
  int Commit();
  // Whether Begin began the transaction now attached.
  bool began() const { return started; }

 private:
  bool started = false;
  // The transaction Begin began, by id: a later one at the same address is
  // another.
  tid_t _began;
};

// A failed step of a request: the error with "called " and the step's
// place, and the transaction attached to the session thread aborted (also
// one the client began), the text then ending "Aborting Transaction". A
// transaction that cannot be aborted leaves the server in no state to go
// on: the process stops.
void abortRequestAfter(int code, const char* file, int line);

// The end of a request whose plan sent its answers itself (a result scan,
// an object fetch): the error reply when an internal error is recorded,
// nothing committed; otherwise none, after the commit of what tx began (a
// commit that fails is the error reply, never a success). The session's
// xd names the transaction attached afterwards.
QV_Data_t* endPlanAnsweredRequest(AutoTx& tx);
