// The running statements' watch: one timer of the thread package, scheduled
// while any statement is watched, looks at each one's connection without
// waiting (poll with no time-out) and stops the work of a statement whose
// client is gone or whose server is stopping.
#include "statement_watch.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "bpthread.h"
#include "client_desc.h"
#include "local.h"
#include "pcomm.h"
#include "server_stop.h"
#include "statement_stop.h"
#include "sthread.h"
#include "tarvthread.h"
#include "w_timer.h"

namespace {

std::vector<StatementWatch*> watched;

// The thread that sends the ABORT of each stopped statement's transaction
// to the other data servers. A send may wait (for the link's credit), which
// the timer, run by the thread package's idle loop, must never do: the
// timer leaves the stop here and wakes the thread.
class StopMessenger : public bpthread_t {
 public:
  StopMessenger()
      : bpthread_t(1002, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false,
                   "stop_messenger", WAIT_FOREVER) {}
  PComm* myPComm() const override { return MasterPComm; }
  // Never waits: called from the timer.
  void post(const gtid_t& xct, const svr_msg_header_t& header) {
    _pending.push_back({xct, header});
    _wake.signal();
  }
  void end() {
    _ending = true;
    _wake.signal();
  }

 protected:
  void run() override {
    W_COERCE(_mutex.acquire());
    for (;;) {
      while (_pending.empty() && !_ending) W_COERCE(_wake.wait(_mutex));
      if (_pending.empty()) break;
      const Stop stop = _pending.front();
      _pending.pop_front();
      _mutex.release();
      // The message carries this thread's descriptor's id and header.
      cd->xct_id = stop.xct;
      cd->header = stop.header;
      if (MasterPComm != nullptr) tarvthread_t::abort_other_nodes(*MasterPComm);
      cd->clear_2pc();
      W_COERCE(_mutex.acquire());
    }
    _mutex.release();
  }

 private:
  struct Stop {
    gtid_t xct;
    svr_msg_header_t header;
  };
  std::deque<Stop> _pending;
  bool _ending = false;
  smutex_t _mutex{"stop_messenger"};
  scond_t _wake{"stop_messenger"};
};

StopMessenger* messenger = nullptr;

class WatchTimer : public w_timer_t {
 public:
  WatchTimer() : w_timer_t(stime_t()) {}
  void trigger() override {
    queued = false;
    StatementWatch::lookAtAll();
    update();
  }
  // Queued exactly while a statement is watched.
  void update() {
    if (watched.empty() && queued) {
      sthread_t::event_queue().cancel(*this);
      queued = false;
    } else if (!watched.empty() && !queued) {
      reset(stime_t::monotonic() + stime_t::msec(StatementWatch::kLookMs));
      sthread_t::event_queue().schedule(*this);
      queued = true;
    }
  }

 private:
  bool queued = false;
};

WatchTimer& timer() {
  // Never destroyed: the thread package's queue may hold it to the end.
  static WatchTimer* t = new WatchTimer;
  return *t;
}

// Whether the client's end of the connection is closed or broken. Data the
// client sent meanwhile is left unread.
bool clientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

StatementWatch::StatementWatch(int fd, const BaseClientDesc& desc, const char* statement,
                               std::string (*shown)(const char*))
    : _fd(fd), _desc(desc), _statement(statement), _shown(shown) {
  if (messenger == nullptr && PComm::node_count() > 1 && MasterPComm != nullptr) {
    messenger = new StopMessenger;
    W_COERCE(messenger->fork());
  }
  watched.push_back(this);
  timer().update();
}

StatementWatch::~StatementWatch() {
  watched.erase(std::find(watched.begin(), watched.end(), this));
  for (const gtid_t& g : _stopped) release_statement(g);
  timer().update();
}

void StatementWatch::lookAtAll() {
  for (StatementWatch* w : watched) w->look();
}

std::vector<std::string> StatementWatch::running() {
  std::vector<std::string> lines;
  for (const StatementWatch* w : watched) {
    std::string line = "session " + std::to_string(w->_fd);
    const auto* d = dynamic_cast<const ClientDesc*>(&w->_desc);
    if (d != nullptr && d->GetAuthId()[0] != '\0') line += std::string(" (") + d->GetAuthId() + ")";
    lines.push_back(line + ": " + w->_shown(w->_statement));
  }
  return lines;
}

void StatementWatch::look() {
  const gtid_t& xct = _desc.xct_id;
  if (xct.length() == 0 || statement_stopped(xct)) return;
  const char* reason = nullptr;
  if (server_stop_requested()) {
    reason = "the server is stopping";
  } else if (clientGone(_fd)) {
    reason = "its client is gone";
  }
  if (reason == nullptr) return;
  if (!stop_statement(xct, reason)) return;  // its commit has begun
  _stopped.push_back(xct);
  if (messenger != nullptr) messenger->post(xct, _desc.header);
}

void StatementWatch::endMessenger() {
  if (messenger == nullptr) return;
  messenger->end();
  W_COERCE(messenger->wait());
  delete messenger;
  messenger = nullptr;
}
