// Fuzzy checkpoints: the checkpoint manager chkpt_m writes the tables of
// mounted devices, dirty pages and transactions between a begin and an end
// record, re-logs the prepared transactions, and makes the begin record the
// master that restart starts from. The checkpoint thread takes one on every
// second wake-up; it is woken as the log grows or on demand.
#pragma once

#include <cstdint>

#include "smthread.h"
#include "sthread.h"

class chkpt_thread_t;

// Nothing here runs without a log (smlevel_0::log null).
//
// Invariants: a checkpoint holds the checkpoint serialisation from before its
// begin record until the master is moved and the log scavenged, so no mount,
// dismount or transaction end record lies between its begin and end. The
// master moves only once the log is durable past the end record and every
// volume write made before then is durable too: restart trusts that a page
// missing from the dirty-page table is on disk as of the begin record.
class chkpt_m {
 public:
  chkpt_m() = default;
  // Retires the thread if one runs.
  ~chkpt_m();
  chkpt_m(const chkpt_m&) = delete;
  chkpt_m& operator=(const chkpt_m&) = delete;

  // Starts the checkpoint thread; none may run yet.
  void spawn_chkpt_thread();
  // Stops the checkpoint thread and waits for it; one must run.
  void retire_chkpt_thread();
  // Wakes the thread for one turn and returns at once.
  void wakeup_and_take();
  // Takes one checkpoint in the calling thread, which has no transaction
  // attached. Every failure inside is fatal.
  void take();

  chkpt_thread_t* thread() const { return _chkpt_thread; }

 private:
  chkpt_thread_t* _chkpt_thread = nullptr;
};

class chkpt_thread_t : public smthread_t {
 public:
  explicit chkpt_thread_t(chkpt_m& chkpt);
  ~chkpt_thread_t() override;

  // Ends the loop after the turn in progress, if any.
  void retire();
  void awaken();
  // Turns completed so far (odd turns kick the cleaners, even ones take a
  // checkpoint).
  int turns() const { return _turns; }
  // Waiting for its next wake-up.
  bool is_idle() const { return _idle; }

 protected:
  void run() override;

 private:
  chkpt_m& _chkpt;
  bool _retire = false;
  bool _idle = false;
  int _turns = 0;
  sevsem_t _wakeup{0, "chkptwk"};
};
