// The commit protocol of one global transaction at the coordinator, as a
// state machine over its log entry: which requests go out, what each reply
// changes, when the decision is taken and written, and what a timer tick
// without progress does. The worker threads drive it; tests drive it with
// injected replies.
#pragma once

#include <cstdint>
#include <vector>

#include "coord_log.h"
#include "participant.h"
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
