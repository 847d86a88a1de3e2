// AutoTx: the transaction guard of a request handler. It begins the
// session's transaction only when none is attached to the session thread,
// and commits only the one it began, and only when the request recorded no
// internal error; a failing handler aborts the transaction itself. A
// failure to begin or to commit stops the server.
#pragma once

class xct_t;

class AutoTx {
 public:
  int Begin();
  int Commit();

 private:
  bool started = false;
  xct_t* _began = nullptr;
};
