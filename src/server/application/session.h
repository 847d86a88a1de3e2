// session_thread_t: a thread of the coordinator's session pool. It takes
// the next accepted client from tarvthread_t::work_q, serves its requests
// one after another (receive, dispatch, reply) until the client leaves or
// its connection fails, cleans up after it and takes the next; a null entry
// ends it. The connection speaks TLS or, from this machine only, plain TCP
// (told apart by its first byte); until the client has logged in each wait
// for its bytes is bounded, and failed logins cost a growing delay.
#pragma once

#include "base/smthread.h"
#include "tarvthread.h"

class session_thread_t : public tarvthread_t {
 public:
  // How long a connection may wait without logging in, in one wait for its
  // bytes (the handshake included).
  static timeout_in_ms login_timeout;
  // The delay after the n-th failed login of a connection: first_delay
  // doubled each time, at most max_delay.
  static timeout_in_ms first_delay;
  static timeout_in_ms max_delay;

  explicit session_thread_t(int id) : tarvthread_t(id, -1) {}

  // Ends the calling thread's session after the reply to the request in
  // progress: a transaction of the session failed to commit or abort, and
  // the client is not to go on as if it had not. Nothing on another thread.
  static void end_after_reply();

 protected:
  void run() override;

 private:
  // One client, from taking it to its clean-up.
  void serve(ClientDesc& desc);

  bool _end_after_reply = false;
};

// The TLS context of the client port, or null (then only plain connections
// from this machine can log in).
struct ssl_ctx_st;
void set_session_tls(ssl_ctx_st* ctx);
