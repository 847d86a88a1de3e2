// The idle thread and event dispatch: the one place where the process waits
// for the outside world. When no other thread is ready it waits in epoll,
// poll or select with a limit taken from the timer queue, then wakes the threads whose
// descriptors became ready, fires due timers and drains disk helper completions.
// While threads stay ready its polls do not wait, and those of descriptors
// already looked at are spaced by a gap (README rule 4).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>

#include "sdisk_io.h"
#include "sfile_handler.h"
#include "sthread.h"

sfile_handler_t* sthread_t::make_event_handler(const char* setting) {
  if (setting != nullptr && (setting[0] == 'S' || setting[0] == 's')) {
    return new (std::nothrow) sfile_handler_select_t;
  }
  if (setting != nullptr && (setting[0] == 'P' || setting[0] == 'p')) {
    return new (std::nothrow) sfile_handler_poll_t;
  }
  auto* e = new (std::nothrow) sfile_handler_epoll_t;
  if (e != nullptr && e->usable()) return e;
  // No epoll instance to be had: poll serves the same.
  delete e;
  return new (std::nothrow) sfile_handler_poll_t;
}

w_rc_t sthread_t::startup_events() {
  _io_events = make_event_handler(std::getenv("STHREAD_EVENTS"));
  if (_io_events == nullptr) return RC(fcOUTOFMEMORY);
  return RCOK;
}

w_rc_t sthread_t::io_start(sfile_hdl_base_t& h) {
  if (_io_events == nullptr) return RC(fcINTERNAL);
  return _io_events->start(h);
}

w_rc_t sthread_t::io_finish(sfile_hdl_base_t& h) {
  if (_io_events == nullptr) return RC(fcINTERNAL);
  _io_events->stop(h);
  return RCOK;
}

bool sthread_t::io_active(int fd) { return _io_events != nullptr && _io_events->is_active(fd); }

void sthread_t::dump_event(std::ostream& o) {
  if (_io_events != nullptr) _io_events->print(o);
  if (_event_q == nullptr || _event_q->isEmpty()) {
    o << "No scheduled events.";
  } else {
    o << "Scheduled events:" << std::endl << *_event_q;
  }
  o << std::endl;
}

w_rc_t sthread_t::setup_signals(sigset_t& orig, sigset_t& block) {
  sigemptyset(&orig);
  sigemptyset(&block);
  if (sigprocmask(SIG_BLOCK, &block, &orig) == -1) {
    w_rc_t rc = RC(fcOS);
    std::cerr << "sigprocmask(SIG_BLOCK):" << std::endl << rc << std::endl;
    W_COERCE(rc);
  }
  // What is in force now, while threads run: the signals the process came
  // with blocked stay blocked, whatever the package adds.
  sigorset(&block, &block, &orig);
  in_cs = 1;
  return RCOK;
}

sthread_idle_t::sthread_idle_t() : sthread_t(t_regular, false, false, "idle_thread", 65536) {}

sthread_idle_t::~sthread_idle_t() = default;

namespace {

void set_mask(const sigset_t& mask) {
  if (sigprocmask(SIG_SETMASK, &mask, nullptr) == -1) {
    w_rc_t rc = RC(fcOS);
    std::cerr << "sigprocmask(SIG_SETMASK)" << std::endl << rc << std::endl;
    W_COERCE(rc);
  }
}

}  // namespace

stime_t sthread_idle_t::idle_timeout(const char* setting) {
  if (setting != nullptr && *setting != '\0') {
    const int secs = std::atoi(setting);
    if (secs >= 0) return stime_t(secs);
  }
  return stime_t(60);
}

int sthread_idle_t::spin_budget(int64_t since_found_us, int64_t limit_us) {
  if (since_found_us < 0 || since_found_us >= _idle_spin_window_us || limit_us <= 0) return 0;
  // Never past the limit, so a due timer fires on time.
  return static_cast<int>(std::min<int64_t>(limit_us, _idle_spin_us));
}

void sthread_idle_t::run() {
  const stime_t timeout = idle_timeout(std::getenv("STHREAD_IDLE_TIMEOUT"));
  const stime_t zero;
  sigset_t orig, blocked;
  W_COERCE(setup_signals(orig, blocked));
  W_COERCE(set_priority(t_idle_time));
  // The package blocks nothing of its own, so the mask while threads run is
  // the one the process came with and the wait needs no change of mask:
  // the two system calls per cycle are left out unless the masks differ.
  bool masks_differ = false;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&blocked, sig) == 1 && sigismember(&orig, sig) != 1) masks_differ = true;
  }

  // The end of the last wait that asked the system, and of the last that
  // found a descriptor ready.
  stime_t last_look;
  stime_t last_found;

  for (;;) {
    if (sdisk_handler != nullptr) sdisk_handler->polldisk_check();

    yield(false);
    ++SthreadStats.idle_yield_return;

    if (sdisk_handler != nullptr && sdisk_handler->pending()) sdisk_handler->polldisk();

    bool aged = false;
    if (priority() > t_idle_time) {
      W_COERCE(set_priority(t_idle_time));
      aged = true;
    }
    stime_t next_due;
    const bool have_timer = _event_q->nextEvent(next_due);

    // A turn taken ahead of ready threads skips the look when every watched
    // descriptor was looked at less than the gap ago and no timer is due:
    // readiness is then seen at most the gap (and one ageing round) late.
    if (_idle_contested && !_idle_poll_asked && _io_events->watching() &&
        !_io_events->enabled_since_prepare()) {
      const stime_t now = clock_now();
      if (!(have_timer && next_due <= now) &&
          (now - last_look).usecs() < static_cast<int64_t>(_idle_poll_gap_us)) {
        continue;
      }
    }

    if (sdisk_handler != nullptr) {
      if (sdisk_handler->pending()) continue;
      sdisk_handler->ensure_sleep();
    }

    bool timers_due_now = false;
    bool started = false;
    stime_t start;
    stime_t limit;
    if (aged || _ready_q->count() != 0) {
      limit = zero;
    } else if (!have_timer) {
      limit = timeout;
    } else {
      start = clock_now();
      started = true;
      if (next_due <= start) {
        limit = zero;
        timers_due_now = true;
      } else {
        limit = next_due - start;
      }
    }

    w_rc_t rc = _io_events->prepare(limit, false);
    if (rc.is_error()) {
      std::cerr << rc << std::endl;
      W_COERCE(rc);
    }

    // A wait that returns at once without a system call needs no clock
    // reading unless timers are queued.
    const bool at_once = _io_events->at_once();
    in_cs = 0;
    if (masks_differ) set_mask(orig);
    if (!started && !at_once) {
      start = clock_now();
      started = true;
    }
    _idle_poll_asked = false;
    if (!at_once && sdisk_waits_on_shared_processor == 0)
      _io_events->spin_before_sleep(spin_budget((start - last_found).usecs(), limit.usecs()));
    w_rc_t waited = _io_events->wait();
    stime_t end = start;
    if (started || have_timer) end = clock_now();
    if (!started) start = end;
    if (masks_differ) set_mask(blocked);
    in_cs = 1;
    if (!at_once) last_look = end;
    if (!waited.is_error()) last_found = end;

    SthreadStats.idle_time += static_cast<float>(static_cast<double>(end - start));

    // Descriptors before timers: a thread whose descriptor became ready in
    // time is not woken by its time-out. A failed or interrupted wait skips
    // both for this cycle.
    const bool timed_out = waited.is_error() && waited.err_num() == stTIMEOUT;
    if (!waited.is_error()) _io_events->dispatch(end);
    if (!waited.is_error() || timed_out) {
      if (timers_due_now || (have_timer && next_due <= end)) _event_q->run(end);
    }
    if (timed_out) ++SthreadStats.idle;
  }
}
