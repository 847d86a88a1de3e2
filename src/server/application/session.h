// session_thread_t: a thread of the coordinator's session pool. It takes
// the next client from tarvthread_t::work_q, serves its requests one after
// another (receive, dispatch, reply) until the client leaves or its
// connection fails, cleans up after it and takes the next; a null entry
// ends it. A client comes from the pre-login stage with its login read: a
// login refused, or a session that logs out, goes back to the stage, so
// that only sessions that logged in hold a thread.
#pragma once

#include <string>

#include "base/smthread.h"
#include "tarvthread.h"

class session_thread_t : public tarvthread_t {
 public:
  explicit session_thread_t(int id) : tarvthread_t(id, -1) {}

  // Ends the calling thread's session after the reply to the request in
  // progress: a transaction of the session failed to commit or abort, and
  // the client is not to go on as if it had not. Nothing on another thread.
  static void end_after_reply();
  // The login in progress on the calling thread was refused (the user's
  // normal form; empty for a name no account can have): its source address
  // and user back off. Nothing on another thread.
  static void login_refused(const std::string& user);

 protected:
  void run() override;

 private:
  // One client, from taking it to its clean-up.
  void serve(ClientDesc& desc);

  bool _end_after_reply = false;
  bool _login_refused = false;
  std::string _refused_user;
};
