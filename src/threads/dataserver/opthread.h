// opthread_t: a data server's worker thread. It serves one work queue for
// its whole life, one server message at a time: a two-phase-commit protocol
// message goes to the node's commit subordinate, an ABORT aborts the node's
// branch of a global transaction, a CMDEXEC runs a server command outside
// any transaction, any other operation code joins (or begins) the node's
// branch of the message's transaction and runs the operator the message
// carries, answering the coordinator; SHUTDOWN ends the worker. While an
// operator runs it may ask its worker for its second-phase endpoints and a
// temporary store. sys_opthread_t, the workers of the system queue, run the
// same loop.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "bpthread.h"
#include "local_thread.h"
#include "server_msg.h"
#include "vid_t.h"
#include "work_queue.h"

class OutputStream;

class opthread_t : public bpthread_t {
 public:
  // Worker number n with its own descriptor; workQueue is set by the
  // creator before the fork.
  opthread_t(int n, priority_t p);
  ~opthread_t() override;

  // Releases the current message: the last clone of a received message
  // destroys the parts the clones share. msg becomes null.
  void delMsg();

  // "(N: <node> D: <disk> T: <number>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_opthread; }
  PComm* myPComm() const override;

  // The calling thread as a worker; null when it is none.
  static opthread_t* me();
  static server_msg_t* myMsg() { return me()->msg; }
  static LocalThread* myLocal() { return me()->local; }
  static Endpoint* myEp2() { return &me()->ep2; }

  // Run the current CMDEXEC message, or the current operator message (whose
  // transaction this worker joins first and has left on return), and send
  // the coordinator its reply.
  void utility_ops();
  void normal_ops();

  // For the running operator: tells the coordinator it reached its second
  // phase, waits on ep for the coordinator's second-phase message and opens
  // out on the consumers it names. 0; tarvINSTREAM_DIED when a network page
  // other than a data page came instead; tarvCORRUPT_ARG_DATA for a
  // malformed message or one whose split count does not match out;
  // tarvSM_ERROR when messaging fails; or the stream's error. Each recorded.
  int get2ndPhaseEp(OutputStream& out, Endpoint& ep);
  // The worker's temporary store, created on the worker's volume on first
  // use within an operator.
  stid_t& tmpStore();
  void dropTmpStore();
  void resetTmpStore() { tmpStid = stid_t::null; }

  LocalThread* local;
  server_msg_t* msg = nullptr;
  Endpoint ep2;
  stid_t tmpStid;
  work_queue_t<server_msg_t>* workQueue = nullptr;

 protected:
  void run() override;

 private:
  void serve_commit_protocol();
  void serve_abort();
  void serve_request(bool command);
  // The body of normal_ops (operator) and utility_ops.
  void run_message(bool operator_message);
  // Joins or begins the node's branch of the message's global transaction:
  // 0, or the internal error number (recorded) the operator is answered
  // with when the branch cannot be had.
  int join_xct();
  // Detaches the branch; the last worker to leave a doomed branch aborts it.
  void leave_xct();
  // Attaches x and aborts it; a failure stops the process. Under join_mutex.
  void abort_branch(xct_t* x, const gtid_t& g, const tid_t& t);
  // A reply that cannot be sent is reported and the worker goes on.
  void send_reply(base_reply_msg_t& r, const Valise& body, const Endpoint& to, const char* what);
  void make_endpoint(Endpoint& ep);
  void destroy_endpoint(Endpoint& ep);
};

class sys_opthread_t : public opthread_t {
 public:
  explicit sys_opthread_t(int n) : opthread_t(n, t_time_critical) {}
  ~sys_opthread_t() override = default;
};
