// How the code a session runs (a request handler, a server command) ends
// that session after its reply without knowing the session pool: the thread
// that serves a session is a session_control_t.
#pragma once

class session_control_t {
 public:
  // Ends this thread's session after the reply to the request in progress.
  virtual void end_after_this_reply() = 0;

 protected:
  ~session_control_t() = default;
};

// Ends the calling thread's session after the reply to the request in
// progress: a transaction of the session failed to commit or abort, and the
// client is not to go on as if it had not. Nothing on a thread that serves
// no session.
void end_session_after_reply();
