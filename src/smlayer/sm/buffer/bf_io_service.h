// Background page transfers of the buffer pool: a few threads that read
// runs of pages ahead into the pool and write out runs of dirty pages a
// caller has finished with, while the caller goes on with its own work.
// A caller's requests are counted by its bf_io_client_t, which can cancel
// them and wait for the ones under way.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "sthread.h"
#include "w_rc.h"

class bf_io_service_t;

// One caller's share of the service. The client counts its requests; the
// service threads take them from the service's queues in order, reads
// before writes.
//
// Invariants:
// 1. Before the pages a client asked about may go (their store destroyed,
//    their transaction ended), the client is drained: its queued requests
//    are dropped and those under way have ended. The destructor drains.
// 2. A read-ahead is advice, as bf_m::read_ahead is: a failed read leaves
//    its pages out of the pool, so that the fix that wants one reads it
//    again and sees the error. A page being read is in the pool latched
//    EX until its read ends: a fix of it waits and reads nothing.
// 3. A failed write is kept (the first one) until the client takes it:
//    take_error and drain return it. (A page write the volume refuses
//    stops the process, as any page write does; what fails here is a
//    request the service could not carry out.)
// 4. At most max_requests of a client's requests are queued or under way
//    at a time, a read of at most eight pages, a write of at most
//    max_write_pages (whose transfers latch at most eight at a time): the
//    pool never waits for more than that many of the client's frames.
// 5. A write latches its pages SH without waiting and passes over a page
//    it cannot latch at once (the caller may hold it EX): it stays dirty
//    for a later write. Only dirty pages are written.
class bf_io_client_t {
 public:
  static constexpr int max_requests = 32;
  static constexpr int max_write_pages = 64;

  bf_io_client_t();
  ~bf_io_client_t();
  bf_io_client_t(const bf_io_client_t&) = delete;
  bf_io_client_t& operator=(const bf_io_client_t&) = delete;

  // Queues a read of pages first.page .. first.page + n - 1 (1 <= n <= 8,
  // allocated pages of first's store) into the pool. False when the client
  // has max_requests outstanding or the service cannot be started: then
  // nothing is queued.
  bool read_ahead(const lpid_t& first, int n);
  // Queues a write of the dirty pages among first.page .. first.page + n - 1
  // (1 <= n <= max_write_pages, consecutive pages of one volume), an
  // extent's pages at most in one transfer. With wait, waits for
  // room when the client has max_requests outstanding; without, returns
  // false then. The pages must stay in their store until the write ends.
  bool write_behind(const lpid_t& first, int n, bool wait);
  // Takes back the queued read of the run starting at first, when no
  // service thread has started it: true when it was queued, and the caller
  // now reads the pages itself (waiting behind other requests would cost
  // more).
  bool claim_read(const lpid_t& first);
  // Waits until every request of the client has ended; returns (and clears)
  // the first failed write.
  w_rc_t wait_all();
  // Drops the queued requests, waits for those under way, and returns (and
  // clears) the first failed write.
  w_rc_t drain();
  // The first failed write, cleared; RCOK when none failed.
  w_rc_t take_error();

  int outstanding() const { return _queued + _running; }
  // Counts of what the service did for this client.
  uint32_t reads_done() const { return _reads_done; }
  uint32_t writes_done() const { return _writes_done; }

 private:
  friend class bf_io_service_t;
  bool _submit(bool write, const lpid_t& first, int n, bool wait);

  int _queued = 0;
  int _running = 0;
  uint32_t _reads_done = 0;
  uint32_t _writes_done = 0;
  w_rc_t _error;
  scond_t _idle;  // broadcast when a request of the client ends
};

// The service threads, one set per process. Started by the first request,
// stopped by the buffer manager's shutdown (stop), when no client has
// anything outstanding.
class bf_io_service_t {
 public:
  static constexpr int max_threads = 8;

  // The threads the service runs: one for every 256 frames of the pool,
  // 2 to max_threads. Each has at most one transfer under way, of at most
  // eight frames, which stay latched until it ends.
  static int threads();

  // Ends the service threads after the requests under way; requests still
  // queued (of a client nobody drained) are dropped.
  static void stop();
  static bool running();
  // The loop of a service thread: serves requests until stop.
  static void serve_requests();

  // Test hook: when set, called by a service thread with each request just
  // before it does it (write tells which kind); a non-OK result fails the
  // request as if its transfer had failed.
  using hook_t = w_rc_t (*)(bool write, const lpid_t& first, int n);
  static hook_t test_hook;
};
