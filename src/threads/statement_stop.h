// Long work and the stop of the statement it runs for. Threads are
// cooperative: a loop that never blocks (a join's pairs, a scan of cached
// pages, an aggregation) would hold the whole process until its end. Such
// loops call statement_check() between their steps; it gives the other
// threads their turn once the processor has been held for a slice, and then
// tells whether the statement of the thread's global transaction is to stop
// (its client left, the server stops, its branch was aborted).
#pragma once

#include <string>

#include "buffer.h"
#include "endpoint.h"
#include "tid_t.h"

// 0 to go on; tarvFAILURE, with the reason recorded in the calling thread's
// error manager, once the statement of its transaction is to stop. Cheap
// enough for every step of an inner loop: the clock is read every
// statement_check_steps calls only.
int statement_check();

// tarvFAILURE, with "the statement was given up: <reason>" recorded, when
// the calling thread's statement is stopped; else 0. What statement_check
// answers, at once and without a turn for the other threads.
int statement_given_up();

// The work of transaction xct gives up at its next check, with reason
// ("the statement was given up: <reason>"). A second stop keeps the first
// reason. True when xct is stopped now and was not before; false too once
// its commit has begun, which no stop interrupts. Every StatementWait of
// xct is woken by the stop.
bool stop_statement(const gtid_t& xct, const std::string& reason);
// The stop of xct is lifted: its statement has ended, and the id is free.
void release_statement(const gtid_t& xct);
bool statement_stopped(const gtid_t& xct);
// The commit of xct begins. False when xct is stopped: a stop may have
// aborted its branches on other nodes already, so the commit must not go
// on. From then on until release_statement, stop_statement refuses xct:
// its branches are decided by the commit protocol alone.
bool statement_commit_begins(const gtid_t& xct);

// A wait of the calling thread for a message at one of its own endpoints
// that only its statement's own work would end (a producer's wait for credit
// from a consumer that may be gone, which no check interrupts). While the
// object lives, the stop of the thread's statement sends `wake` (a copy,
// with an empty box) to `at`, so that the wait ends there. `at` and `wake`
// outlive the object; a thread without a transaction registers nothing.
class StatementWait {
 public:
  StatementWait(const Endpoint& at, Buffer& wake);
  ~StatementWait();
  StatementWait(const StatementWait&) = delete;
  StatementWait& operator=(const StatementWait&) = delete;

  // The statement was stopped before the wait began: no wake comes.
  bool stopped() const { return _stopped; }
  // The stop of the statement sent the wake.
  bool woken() const { return _woken; }

 private:
  std::string _xct;  // the id's bytes; empty when nothing is registered
  Endpoint _at;
  Buffer* _wake;
  bool _stopped = false;
  bool _woken = false;
  friend bool stop_statement(const gtid_t& xct, const std::string& reason);
};

// The slice a thread may hold the processor between two turns of the others,
// and how many checks go by between two readings of the clock.
constexpr int statement_slice_ms = 10;
constexpr unsigned statement_check_steps = 64;
