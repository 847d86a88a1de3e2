// tarvthread_t: a coordinator's session thread, which serves one client at
// a time from a fixed pool, and the three operations through which a
// session begins, commits and aborts its distributed transaction, with
// update_stats, which applies what the operators of the last plan reported
// to the catalog. A transaction has a global id from the commit
// coordinator, a local transaction on this process, and the participant map
// of its descriptor; it commits locally on a one-node cluster and through
// the commit coordinator otherwise. The session loop (receive, dispatch,
// reply) belongs to the server process, which derives its pool's threads'
// run; the monitor threads derive theirs.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "bpthread.h"
#include "client_desc.h"
#include "work_queue.h"

class NewScheduler;
class tarv_eng_t;

// What a session asks of the commit coordinator. The coordinator's process
// uses the coordinator of its commit service handle; tests put a fake in
// its place.
class commit_service_t {
 public:
  virtual ~commit_service_t() = default;
  virtual w_rc_t new_tid(gtid_t& id) = 0;
  // Runs both phases over the n participants.
  virtual w_rc_t commit(const gtid_t& id, int n, const server_handle_t* participants) = 0;
  // Finishes a commit that timed out from the decision the coordinator
  // logged, without running the protocol again: the outcome it carries out
  // is the one every node gets. fcNOTFOUND when the log no longer holds the
  // transaction (finished meanwhile).
  virtual w_rc_t finish_commit(const gtid_t& id) = 0;
};

class tarvthread_t : public bpthread_t {
 public:
  // A commit that times out is retried at most this often.
  static constexpr int commit_retries = 2;

  // Thread number id, serving socket fd (-1: none), without a descriptor.
  tarvthread_t(int id, int fd);
  ~tarvthread_t() override;

  ClientDesc* GetClientDesc() const { return static_cast<ClientDesc*>(cd); }
  int getFd() const { return fd; }
  void reset_fd(int f) { fd = f; }
  void useCatalogs(Catalog* c) {
    if (cd != nullptr) cd->catObj = c;
  }
  void prepare_exit() { _exit = true; }
  bool exiting() const { return _exit; }
  // Nothing: the pool is ended by the server process.
  void shutdown() {}
  // "Client <fd>" and a line end on the standard output.
  void printId() const;

  // "(C: <fd> T: <number>) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_pthread; }
  bpthread_t* as_pthread() override { return this; }
  PComm* myPComm() const override;

  // The session's transaction. Each acts on the calling thread, which must
  // be this one, and its descriptor (a ClientDesc).
  w_rc_t begin_xct();
  // durable false: the transaction's work need not outlive a crash (a
  // query's reads and its temporary relations), so a local commit does not
  // force the log; a crash before a later force may undo it. Two-phase
  // commit is the same either way.
  w_rc_t commit_xct(bool durable = true);
  w_rc_t abort_xct();
  // The ABORT of the calling thread's transaction (its descriptor's id and
  // header) sent through comm to every data server but the coordinator's
  // node: a branch there is aborted, or its running operators give up.
  static void abort_other_nodes(PComm& comm);
  // Applies and frees the statistics entries of the last plan: 0, or the
  // internal error number of the first that failed (that entry freed, the
  // ones behind it kept for the next call).
  int update_stats();
  // Frees the statistics entries of a plan that failed: what they counted
  // is rolled back with the statement.
  void drop_stats();

  // The commit service every session uses; null restores the coordinator's.
  static void set_commit_service(commit_service_t* s);
  static commit_service_t& commit_service();

  // The pool (the server process fills these).
  static int32_t max_threads;
  static work_queue_t<BaseClientDesc>* work_q;
  static tarvthread_t** pthreads;
  static int32_t myNodeId;

  int32_t fd;
  Endpoint epCatalog;
  NewScheduler* new_scheduler = nullptr;
  tarv_eng_t* scheduler = nullptr;
  uint32_t priority = 100;

 protected:
  // The session loop of the server process, or a monitor thread's.
  void run() override = 0;

 private:
  // Applies one entry; 0 or the failing call's internal error number.
  // loaded: a load entry of the same plan names the entry's relation, so
  // the tuples a store reports are the ones the load counted.
  int apply(stats_entry_t& e, bool loaded);

  bool _exit = false;
};

// The server process's wrappers of the three operations for the calling
// session thread: 0, or tarvSM_ERROR with the storage manager's error
// recorded. After a successful begin the descriptor's xd is the new local
// transaction; after a commit or an abort it is null.
int tarv_begin_xct_1();
// durable as for tarvthread_t::commit_xct.
int tarv_commit_xct_1(bool durable = true);
int tarv_abort_xct_1();
