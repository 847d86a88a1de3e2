// session_thread_t: a thread of the coordinator's session pool. It takes
// the next client from tarvthread_t::work_q, serves its requests one after
// another (receive, dispatch, reply) until the client leaves or its
// connection fails, cleans up after it and takes the next; a null entry
// ends it. A client comes from the pre-login stage with its login read: a
// login refused, or a session that logs out, goes back to the stage, so
// that only sessions that logged in hold a thread, and one of them only
// while it has a request or a transaction: a session whose client is quiet
// is parked with the stage until its next request. One thread beyond the
// pool serves the administrator when the pool has none free.
#pragma once

#include <string>

#include "base/smthread.h"
#include "session_end.h"
#include "tarvthread.h"
#include "work_queue.h"

class session_thread_t : public tarvthread_t, public session_control_t {
 public:
  // How long a thread waits for the next request of its logged-in client
  // before it parks the session and serves another.
  static constexpr timeout_in_ms idle_grace = 200;

  // A thread of the pool (work_q), or the administrator's (reserved_q).
  explicit session_thread_t(int id, bool reserved = false)
      : tarvthread_t(id, -1), _reserved(reserved) {}

  // The administrator's queue, served by the one reserved thread (null:
  // none, all go to work_q).
  static work_queue_t<BaseClientDesc>* reserved_q;
  // Queues a client for a session thread: the pool's, or for the
  // administrator (administrator) the reserved thread when no thread of
  // the pool is free for it.
  static w_rc_t queue(ClientDesc& desc, bool administrator);

  // Ends the calling thread's session after the reply to the request in
  // progress: a transaction of the session failed to commit or abort, and
  // the client is not to go on as if it had not. Nothing on another thread.
  static void end_after_reply();
  // The login in progress on the calling thread was refused (the user's
  // normal form; empty for a name no account can have): its source address
  // and user back off. Nothing on another thread.
  static void login_refused(const std::string& user);

  // session_control_t: end_after_reply, on this thread.
  void end_after_this_reply() override { _end_after_reply = true; }

 protected:
  void run() override;

 private:
  // One client, from taking it to its clean-up.
  void serve(ClientDesc& desc);

  static int _free_pool_threads;  // waiting for a client
  bool _reserved;
  bool _end_after_reply = false;
  bool _login_refused = false;
  std::string _refused_user;
};
