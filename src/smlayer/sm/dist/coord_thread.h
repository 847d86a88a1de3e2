// The commit protocol of one global transaction at the coordinator, as a
// state machine over its log entry (coord_engine: which requests go out,
// what each reply changes, when the decision is taken and written, what a
// timer tick without progress does), and the worker threads that drive it
// for the coordinator (coord_thread_t: commit workers, resolvers, reaper).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dist/coord_log.h"
#include "dist/participant.h"
#include "w_rc.h"

class coord_engine {
 public:
  struct request {
    int server;  // 1..numthreads
    message_type_t type;
    uint32_t sequence;
  };

  // `entry` outlives the engine. max_tries bounds the sending passes of one
  // state that get no progress: while voting that many unanswered passes
  // abort the transaction; after the decision the engine gives up with
  // stTIMEOUT, leaving the entry in the log for recovery to finish.
  coord_engine(log_entry& entry, bool stop_when_prepared, int max_tries);

  // Takes up a logged transaction: one left awaiting becomes committing (or
  // aborting with `abort`); with `abort` the transaction aborts whatever
  // its state, unless it already committed.
  void resume(bool abort);

  // Requests of one sending pass; the first of a state goes with sequence
  // 0, later ones are retransmissions.
  void pass(std::vector<request>& out);

  // Records a reply of server i (known sender and id, checked message).
  // Returns true when it changed the transaction.
  bool got_vote(int i, const message_t& m);
  bool got_ack(int i, const message_t& m);
  // At start-up every logged transaction is finished: one with a durable
  // commit decision commits, every other one aborts.
  static bool restart_commits(coord_state logged) { return logged == cs_committing; }

  // A death notice of server i's node.
  bool died(int i);

  // Called after replies: decides once no server is pending. True when the
  // state changed (a new pass is due).
  bool advance();
  // A timer tick with no progress since the last pass.
  void tick();

  bool finished() const { return _finished; }
  const w_rc_t& result() const { return _result; }
  uint32_t sequence() const { return _sequence; }

 private:
  void set_state(coord_state cs);
  bool set_coord_state(int i, uint32_t sequence);
  void finish(w_rc_t rc);
  void decide_commit();
  void abort_now(w_rc_t why);

  log_entry& _e;
  bool _stop_when_prepared;
  int _max_tries;
  int _tries = 0;  // passes of this state without progress
  uint32_t _sequence = 0;
  bool _finished = false;
  w_rc_t _result;
};

class coordinator;

// A worker of the coordinator. Commit workers and resolvers each own the log
// entry of one global transaction and run coord_engine over it: a sending
// pass, then a wait on _condition until a reply or notice changes the
// transaction or the resend interval (_sleeptime) passes, which counts as a
// pass without progress. The reaper deletes resolvers that have ended.
//
// Invariants: _mutex guards the entry and the engine; it is never held while
// names are mapped, messages sent, or the coordinator's registry is taken.
// A worker found by the coordinator's routing while done() holds takes no
// more replies; the routing then starts a new resolver.
class coord_thread_t : public twopc_thread_t {
 public:
  // Passes without progress a resolver makes before it gives up and leaves
  // its entry in the log for the next status request or start-up.
  static constexpr int resolver_tries = 30;

  // The reaper (the only purpose this form makes).
  coord_thread_t(coordinator* c, coord_thread_kind purpose);
  // A resolver (coord_abort_handler or coord_recovery_handler) of a logged
  // transaction, read from the log here: error() is fcNOTFOUND when the log
  // holds no entry for id. `decide` is what it does with an entry waiting
  // for its caller (cs_awaiting): commit, abort, or (`leave_awaiting`)
  // nothing, which is what a resolver that a subordinate's reply started
  // does. Other logged states: committing commits, the rest abort. One
  // `on_the_fly` is deleted by the reaper once it ends; any other by the
  // caller that awaits it.
  coord_thread_t(coordinator* c, coord_thread_kind purpose, const gtid_t& id, bool on_the_fly,
                 bool abort, bool leave_awaiting);
  // A commit worker of a new transaction over `count` servers, in cs_voting
  // with every server ss_active (written at once under presumed nothing).
  // `timeout` in milliseconds bounds the wait for votes (then it aborts)
  // and for acknowledgements (then it ends with stTIMEOUT, the decision
  // left in the log); -1 for no bound beyond the resend tries.
  coord_thread_t(coordinator* c, const gtid_t& id, int count, const server_handle_t* servers,
                 timeout_in_ms timeout, bool stop_when_prepared);
  ~coord_thread_t() override;

  void run() override;
  // After twopc_thread_t's cells: 131 the state, 132 the id, 133 awaiting,
  // 134 died, 135 the number of servers.
  void vtable_collect(vtable_info_t& row) override;

  // One reply from `sender`, checked and in host order; called on the
  // receiving thread. A sender that takes no part is logged and dropped.
  void got_vote(const message_t& m, const server_handle_t& sender);
  void got_ack(const message_t& m, const server_handle_t& sender);
  // Death and return of a node: fcNOTFOUND when it takes no part.
  w_rc_t died(const server_handle_t& name);
  w_rc_t recovered(const server_handle_t& name);

  const gtid_t& tid() const { return _tid; }
  // cs_done without an entry.
  coord_state state();
  int awaiting() const { return _awaiting; }
  int died() const { return _died; }
  int recovered() const { return _recovered; }
  // The protocol has ended (or never started); replies go elsewhere.
  bool done() const { return _done; }

 private:
  w_rc_t resolve();
  // Sends the requests of one pass; mutex not held. A dead node is noted
  // through died(); any other mapping or send failure is returned.
  w_rc_t send_pass(const std::vector<coord_engine::request>& reqs);
  // Under _mutex: waits until a reply or notice changes the transaction,
  // or the resend interval passes (a tick of the engine).
  void wait_for_progress();
  void changed();
  int locate(const server_handle_t& sender, const message_t* m);
  void count_outcome();

  coordinator* _coord;
  gtid_t _tid;
  std::unique_ptr<log_entry> _entry;
  std::unique_ptr<coord_engine> _engine;
  bool _abort = false;
  bool _leave_awaiting = false;
  bool _stop_when_prepared = false;
  bool _changed = false;   // under _mutex: set by replies and notices
  bool _pass_due = false;  // under _mutex: a notice changed whom to ask
  bool _done = false;
  int _awaiting = 0;
  int _died = 0;
  int _recovered = 0;
};
