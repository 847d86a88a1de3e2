// The page prefetch thread of a file scan: while the scan works on one page
// the thread reads the next into the buffer pool, so the scan's own fix of
// it is a hit. Two slots, each driven by a fixed table of state changes;
// an impossible change stops the process.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "base/smthread.h"
#include "page/page.h"
#include "w_rc.h"

class bf_prefetch_thread_t : public smthread_t {
 public:
  enum prefetch_state {
    pf_free = 0,       // no request
    pf_requested = 1,  // page and mode recorded, not started
    pf_reading = 2,    // the thread is reading it
    pf_read = 3,       // in the pool; the thread has let go of it
    pf_taken = 4,      // the caller moved on before the read finished
    pf_failed = 5,     // the read failed; its error is pending
    pf_bad = 6,        // marks an impossible change
  };
  enum prefetch_event_t {
    pf_request = 0,
    pf_error_taken = 1,
    pf_start = 2,
    pf_read_done = 3,
    pf_fetch = 4,
    pf_failure = 5,
    pf_shutdown = 6,
  };
  static constexpr int num_states = 7;
  static constexpr int num_events = 7;
  static const int32_t _table[num_states][num_events];

  // n + 1 slots, of which the first two are used. The caller forks the
  // thread and yields once; a scan uses n = 1.
  explicit bf_prefetch_thread_t(int n);
  // After retire.
  ~bf_prefetch_thread_t() override;

  // Asks for pid to be read ahead for a later fix in mode. A pending read
  // error is returned (and cleared) instead, and the request is dropped.
  w_rc_t request(const lpid_t& pid, latch_mode_t mode);
  // Fixes pid into page in the mode of the current slot's request. Presumes
  // a request; a fetch on a free slot stops the process.
  w_rc_t fetch(const lpid_t& pid, page_p& page);
  // Whether a read error is pending; it stays pending.
  bool get_error();
  // Stops the thread and waits until it has ended.
  void retire();
  // Changes slot i's state on event e; _mutex is held.
  void new_state(int i, prefetch_event_t e);

  // For tests and dumps.
  int nslots() const { return _nslots; }
  int current() const { return _current; }
  prefetch_state state(int i) const { return _slots[i].state; }
  bool is_idle() const { return _request_cond.is_hot(); }

  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(bf_prefetch_thread_t, factory())

 protected:
  void run() override;

 private:
  struct slot_t {
    page_p page;
    lpid_t pid = lpid_t::null;
    prefetch_state state = pf_free;
    latch_mode_t mode = LATCH_NL;
  };

  // Unfixes what the slot's handle holds; the page stays in the pool.
  void _release(slot_t& s);
  w_rc_t _take_error();

  w_rc_t _fix_error;
  int32_t _error_slot = 0;
  int32_t _nslots;
  slot_t* _slots;
  int32_t _current = 0;
  bool _retire = false;
  smutex_t _mutex{"pftch"};
  scond_t _request_cond{"pftch_rq"};
};
