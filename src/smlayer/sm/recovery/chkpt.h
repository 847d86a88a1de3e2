// Fuzzy checkpoints: the checkpoint manager chkpt_m writes the tables of
// mounted devices, dirty pages and transactions between a begin and an end
// record, re-logs the prepared transactions, and makes the begin record the
// master that restart starts from. The checkpoint thread takes one on every
// second wake-up; it is woken as the log grows or on demand, and writes old
// dirty pages back only when the log runs short of space or restart's redo
// would grow long.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/smthread.h"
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
  // attached. Every failure inside is fatal. Put off (nothing logged) when
  // the log has no room for it beyond the rollbacks' and images' (has_room).
  void take();

  chkpt_thread_t* thread() const { return _chkpt_thread; }

  // Old dirty pages must go out: less than half of what the log can hold is
  // left (their recovery LSNs hold partitions a checkpoint could free), or
  // more than a quarter of it lies between the oldest recovery LSN and the
  // log's end (restart's redo reads all of that). False without a log.
  static bool old_pages_due();

  // The log space kept for checkpoints, which new transactions may not take:
  // twice the size of the latest checkpoint, at least two maximal records
  // (none without a checkpoint manager).
  static int64_t allowance();

  // True when the log, given freed bytes more, has room for a checkpoint
  // beyond what is kept for rollbacks and page images; without it take()
  // puts the checkpoint off.
  static bool has_room(int64_t freed = 0);

  // The room a checkpoint taken now would give back: the partitions the log
  // could free after it, at what each holds.
  static int64_t freed_room();
  // A checkpoint now would let the log free its oldest partition: then it
  // is worth its room even when the log is short of it; otherwise a short
  // log keeps the checkpoints' allowance for one that frees something.
  static bool frees_partition();

 private:
  chkpt_thread_t* _chkpt_thread = nullptr;
  // The log bytes the latest checkpoint took.
  static std::atomic<int64_t> _last_size;
};

class chkpt_thread_t : public smthread_t {
 public:
  explicit chkpt_thread_t(chkpt_m& chkpt);
  ~chkpt_thread_t() override;

  // Ends the loop after the turn in progress, if any.
  void retire();
  void awaken();
  // Turns completed so far (even ones take a checkpoint). While old pages
  // are due (chkpt_m::old_pages_due) every turn first writes the pages
  // dirty since before the master preceding the latest, and odd ones kick
  // the cleaners as well.
  int turns() const { return _turns; }
  // Turns that wrote old pages.
  int write_backs() const { return _write_backs; }
  // Waiting for its next wake-up.
  bool is_idle() const { return _idle; }

 protected:
  void run() override;

 private:
  // The log is near the point where new transactions are refused.
  static bool short_of_room();

  chkpt_m& _chkpt;
  bool _retire = false;
  bool _idle = false;
  int _turns = 0;
  int _write_backs = 0;
  sevsem_t _wakeup{0, "chkptwk"};
};
