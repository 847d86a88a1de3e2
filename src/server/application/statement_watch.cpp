// The running statements' watch: one timer of the thread package, scheduled
// while any statement is watched, looks at each one's connection without
// waiting (poll with no time-out) and stops the work of a statement whose
// client is gone or whose server is stopping.
#include "statement_watch.h"

#include <poll.h>

#include <algorithm>

#include "bpthread.h"
#include "server_stop.h"
#include "statement_stop.h"
#include "sthread.h"
#include "w_timer.h"

namespace {

std::vector<StatementWatch*> watched;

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

StatementWatch::StatementWatch(int fd, const BaseClientDesc& desc) : _fd(fd), _desc(desc) {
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
  stop_statement(xct, reason);
  _stopped.push_back(xct);
}
