// The background page transfers of the buffer pool: the request queues, the
// service threads that serve them and the clients' counts. Threads are
// cooperative: the counts and queues change under one mutex only because
// the waits on them need one.
#include "buffer/bf_io_service.h"

#include <algorithm>
#include <deque>

#include "base/smthread.h"
#include "buffer/bf.h"

bf_io_service_t::hook_t bf_io_service_t::test_hook = nullptr;

namespace {

struct request_t {
  bf_io_client_t* client;
  bool write;
  lpid_t first;
  int n;
};

class bf_io_thread_t;

// The process's service: queues, threads, and the conditions they wait on.
struct service_state_t {
  smutex_t mutex{"bf_io"};
  scond_t work{"bf_io_work"};  // signalled when a request is queued or on stop
  std::deque<request_t> reads;
  std::deque<request_t> writes;
  bf_io_thread_t* threads[bf_io_service_t::max_threads] = {};
  int nthreads = 0;
  bool stopping = false;
};

service_state_t* state = nullptr;

class bf_io_thread_t : public smthread_t {
 public:
  bf_io_thread_t() : smthread_t(t_regular, false, false, "bf_io", WAIT_FOREVER) {}

 protected:
  void run() override;
};

// One request, outside the mutex: the read or write itself.
w_rc_t serve(const request_t& r) {
  if (bf_io_service_t::test_hook) W_DO(bf_io_service_t::test_hook(r.write, r.first, r.n));
  if (r.write) {
    for (int done = 0; done < r.n; done += 8) {
      lpid_t pid = r.first;
      pid.page += static_cast<uint32_t>(done);
      W_DO(bf_m::write_run(pid, std::min(8, r.n - done)));
    }
    return RCOK;
  }
  (void)bf_m::read_ahead(r.first, r.n);
  return RCOK;
}

void bf_io_thread_t::run() { bf_io_service_t::serve_requests(); }

// Starts the threads on the first request; false when none could be made.
bool ensure_started() {
  if (state && state->nthreads > 0 && !state->stopping) return true;
  if (!state) state = new service_state_t;
  state->stopping = false;
  while (state->nthreads < bf_io_service_t::threads()) {
    bf_io_thread_t* t = new bf_io_thread_t;
    if (t->fork().is_error()) {
      delete t;
      break;
    }
    state->threads[state->nthreads++] = t;
  }
  return state->nthreads > 0;
}

}  // namespace

void bf_io_service_t::serve_requests() {
  service_state_t& s = *state;
  W_COERCE(s.mutex.acquire());
  for (;;) {
    if (s.reads.empty() && s.writes.empty()) {
      if (s.stopping) break;
      W_COERCE(s.work.wait(s.mutex));
      continue;
    }
    std::deque<request_t>& q = s.reads.empty() ? s.writes : s.reads;
    const request_t r = q.front();
    q.pop_front();
    bf_io_client_t* c = r.client;
    --c->_queued;
    ++c->_running;
    s.mutex.release();
    w_rc_t rc = serve(r);
    W_COERCE(s.mutex.acquire());
    --c->_running;
    if (r.write) {
      ++c->_writes_done;
      if (rc.is_error() && !c->_error.is_error()) c->_error = rc;
    } else {
      // Advice: a failed read leaves its pages out (invariant 2).
      (void)rc.is_error();
      ++c->_reads_done;
    }
    c->_idle.broadcast();
  }
  s.mutex.release();
}

// ---- bf_io_client_t

bf_io_client_t::bf_io_client_t() : _idle("bf_io_client") {}

bf_io_client_t::~bf_io_client_t() {
  // An error not taken by now belongs to a caller that is unwinding from
  // another failure, or stopped caring.
  (void)drain().is_error();
}

bool bf_io_client_t::_submit(bool write, const lpid_t& first, int n, bool wait) {
  if (n < 1 || n > (write ? max_write_pages : 8)) W_FATAL(fcINTERNAL);  // a broken caller
  if (!ensure_started()) return false;
  service_state_t& s = *state;
  W_COERCE(s.mutex.acquire());
  while (outstanding() >= max_requests) {
    if (!wait) {
      s.mutex.release();
      return false;
    }
    W_COERCE(_idle.wait(s.mutex));
  }
  (write ? s.writes : s.reads).push_back(request_t{this, write, first, n});
  ++_queued;
  s.work.signal();
  s.mutex.release();
  // Let a service thread start the transfer now, before the caller comes to
  // the pages itself; completions that have arrived are taken in the same
  // go, so that the threads waiting on them move on to the next request.
  sdisk_poller_t* poller = sthread_t::sdisk_handler;
  sthread_t::yield(poller != nullptr && poller->pending());
  return true;
}

bool bf_io_client_t::read_ahead(const lpid_t& first, int n) {
  return _submit(false, first, n, false);
}

bool bf_io_client_t::write_behind(const lpid_t& first, int n, bool wait) {
  return _submit(true, first, n, wait);
}

bool bf_io_client_t::claim_read(const lpid_t& first) {
  if (!state || _queued == 0) return false;
  service_state_t& s = *state;
  W_COERCE(s.mutex.acquire());
  bool found = false;
  for (auto it = s.reads.begin(); it != s.reads.end(); ++it) {
    if (it->client == this && it->first == first) {
      s.reads.erase(it);
      --_queued;
      found = true;
      break;
    }
  }
  s.mutex.release();
  return found;
}

w_rc_t bf_io_client_t::wait_all() {
  if (state && outstanding() > 0) {
    service_state_t& s = *state;
    W_COERCE(s.mutex.acquire());
    while (outstanding() > 0) W_COERCE(_idle.wait(s.mutex));
    s.mutex.release();
  }
  return take_error();
}

w_rc_t bf_io_client_t::drain() {
  if (state && outstanding() > 0) {
    service_state_t& s = *state;
    W_COERCE(s.mutex.acquire());
    for (std::deque<request_t>* q : {&s.reads, &s.writes}) {
      for (auto it = q->begin(); it != q->end();) {
        if (it->client == this) {
          it = q->erase(it);
          --_queued;
        } else {
          ++it;
        }
      }
    }
    while (_running > 0) W_COERCE(_idle.wait(s.mutex));
    s.mutex.release();
  }
  if (outstanding() != 0) W_FATAL(fcINTERNAL);  // every request was dropped or has ended
  return take_error();
}

w_rc_t bf_io_client_t::take_error() {
  w_rc_t rc = _error;
  _error = RCOK;
  return rc;
}

// ---- bf_io_service_t

int bf_io_service_t::threads() { return std::clamp(bf_m::npages() / 256, 2, max_threads); }

bool bf_io_service_t::running() { return state && state->nthreads > 0; }

void bf_io_service_t::stop() {
  if (!state) return;
  service_state_t& s = *state;
  W_COERCE(s.mutex.acquire());
  // Clients drain before their pages go, so nothing should be queued; what
  // is (a client abandoned at shutdown) is dropped, as drain would.
  for (std::deque<request_t>* q : {&s.reads, &s.writes}) {
    for (const request_t& r : *q) --r.client->_queued;
    q->clear();
  }
  s.stopping = true;
  s.work.broadcast();
  s.mutex.release();
  for (int i = 0; i < s.nthreads; ++i) {
    W_COERCE(s.threads[i]->wait());
    delete s.threads[i];
    s.threads[i] = nullptr;
  }
  delete state;
  state = nullptr;
}
