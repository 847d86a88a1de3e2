// Handles and the three descriptor event handlers (epoll, poll and select). Handles
// are changed by the threads that own them; the handler reads them only from
// the idle thread, all on one operating-system thread.
#include "sfile_handler.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace {

// Readable for poll: an eventfd reports only POLLIN, sockets and pipes both
// bits, so a reader watches for either.
constexpr short kPollReadable = POLLIN | POLLRDNORM;

// Prints the time since `then` as a duration.
void print_ago(std::ostream& o, const stime_t& then) {
  // The time passed in has to come from the same clock as sthread_t::clock_now(). Here it is the
  // `now` that was given to dispatch, so whoever calls dispatch must read that clock too.
  o << sinterval_t(sthread_t::clock_now() - then) << " seconds ago";
}

unsigned long addr_of(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// ---------------------------------------------------------------- handles

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t sfile_hdl_base_t::link_offset() { return offsetof(sfile_hdl_base_t, _link); }
#pragma GCC diagnostic pop

// The descriptor may still be -1 here. change() can set it later, as long as the handle is not
// started, and _start refuses a handle whose descriptor is still -1.
sfile_hdl_base_t::sfile_hdl_base_t(int fd, int mode) : _fd(fd), _mode(mode) {}

// A handle has to be stopped before it is destroyed; one that is still linked into a list is
// reported on stderr.
sfile_hdl_base_t::~sfile_hdl_base_t() {
  if (_link.member_of() != nullptr) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "sfile_hdl_base_t(%#lx): destructed in place (%#lx) !!!\n",
                  addr_of(this), addr_of(_link.member_of()));
    std::cerr << buf;
    // Leaving it linked would leave the handler with a dangling element.
    _link.detach();
  }
}

// The handlers keep their counts per descriptor number. If the number changed while the handle is
// started, stop and disable would take its share from another descriptor's counts, so a started
// handle is refused with stINUSE.
w_rc_t sfile_hdl_base_t::change(int fd) {
  if (_enabled || running()) return RC(stINUSE);
  _fd = fd;
  return RCOK;
}

// Does nothing for a handle that is not started or is enabled already. This keeps the calls of the
// handler's enable and disable in pairs, on which its counters rest. _fresh marks that a handle
// was enabled since the last prepare, which clears it.
void sfile_hdl_base_t::enable() {
  if (running() && !_enabled) {
    _owner->enable(*this);
    _enabled = 1;
    ++_owner->_nenabled;
    _owner->_fresh = true;
  }
}

void sfile_hdl_base_t::disable() {
  if (_enabled && running()) {
    _owner->disable(*this);
    _enabled = 0;
    --_owner->_nenabled;
  }
}

// Readiness of a kind outside the handle's mode is ignored. r, w and e are fixed before the first
// reaction runs, so a reaction that disables the handle does not keep the later ones from running.
void sfile_hdl_base_t::dispatch(const stime_t& now, bool r, bool w, bool e) {
  ++_hits;
  _last = now;
  if (r && (_mode & rd)) read_ready();
  if (w && (_mode & wr)) write_ready();
  if (e && (_mode & ex)) exception_ready();
}

bool sfile_hdl_base_t::probe() { return running() ? _owner->probe(*this) : false; }

bool sfile_hdl_base_t::is_active(int fd) { return sthread_t::io_active(fd); }

// Kinds are printed in upper case while the handle is enabled and in lower case otherwise. The
// time of the last event is left out until there has been a hit.
void sfile_hdl_base_t::print(std::ostream& o) const {
  char buf[120];
  const char* kinds[3] = {"", "", ""};
  if (_mode & rd) kinds[0] = _enabled ? " READ" : " read";
  if (_mode & wr) kinds[1] = _enabled ? " WRITE" : " write";
  if (_mode & ex) kinds[2] = _enabled ? " EXCEPT" : " except";
  std::snprintf(buf, sizeof buf, "sfile(%#lx, fd %d, %s%s%s, %d hits", addr_of(this), _fd, kinds[0],
                kinds[1], kinds[2], _hits);
  o << buf;
  if (_hits != 0) {
    o << ", ";
    print_ago(o, _last);
  }
  o << ")";
}

std::ostream& operator<<(std::ostream& o, const sfile_hdl_base_t& h) {
  h.print(o);
  return o;
}

sfile_safe_hdl_t::sfile_safe_hdl_t(int fd, int mode) : sfile_hdl_base_t(fd, mode) { _setname(); }

void sfile_safe_hdl_t::_setname() {
  // "sfile(<fd>_<R><W><X>)", made by hand: a session makes a handle for
  // each wait between its requests.
  char buf[40] = "sfile(";
  // Descriptor 12 with mode rd gives "sfile(12_R)". The 14 characters offered to to_chars hold any
  // int (at most 11 with the sign), so the conversion cannot fail, and the longest suffix still
  // fits in buf.
  char* at = std::to_chars(buf + 6, buf + 20, _fd).ptr;
  *at++ = '_';
  if (_mode & rd) *at++ = 'R';
  if (_mode & wr) *at++ = 'W';
  if (_mode & ex) *at++ = 'X';
  *at++ = ')';
  *at = '\0';
  _sevsem.setname(buf);
}

w_rc_t sfile_safe_hdl_t::change(int fd) {
  // The name contains the descriptor, so it is rebuilt only after the base class has accepted the
  // new number. A refused change returns here with descriptor and name as they were.
  W_DO(sfile_hdl_base_t::change(fd));
  _setname();
  return RCOK;
}

// Enables the handle and blocks on the semaphore until _ready or shutdown posts it. A handle that
// is not started is refused first, because enable() would do nothing for it and no handler would
// report it. After a timeout the handle stays enabled, so a readiness that comes later is kept as
// a posting and ends the next wait at once.
w_rc_t sfile_safe_hdl_t::wait(timeout_in_ms timeout) {
  if (_down || !running()) return RC(stHANDLEDOWN);
  if (!enabled()) enable();
  W_DO(_sevsem.wait(timeout));
  // Returning before the reset leaves the semaphore posted, so the other waiters of a handle that
  // was shut down wake up as well.
  if (_down) return RC(stHANDLEDOWN);
  w_rc_t rc = _sevsem.reset();
  rc.is_error();  // several waiters reset one posting; the later ones find it reset
  return RCOK;
}

// Posts first, then disables the handle. Until somebody reads or writes, the descriptor stays
// ready, and an enabled handle would be reported again on each turn; the next wait() enables it
// again.
void sfile_safe_hdl_t::_ready() {
  w_rc_t rc = _sevsem.post();
  rc.is_error();  // an earlier readiness may not have been waited for yet
  if (enabled() && running()) disable();
}

void sfile_safe_hdl_t::shutdown() {
  // Set before the post, so that a waiter woken by it finds the flag and returns stHANDLEDOWN
  // instead of taking the posting for readiness.
  _down = 1;
  w_rc_t rc = _sevsem.post();
  rc.is_error();
}

sfile_compat_hdl_t::sfile_compat_hdl_t(int fd, int mode) : sfile_safe_hdl_t(fd, mode) {
  W_COERCE(sthread_t::io_start(*this));
}

// Runs before the base destructor, which therefore finds the handle already out of the handler's
// list.
sfile_compat_hdl_t::~sfile_compat_hdl_t() { W_COERCE(sthread_t::io_finish(*this)); }

// ---------------------------------------------------------------- handler

sfile_handler_t::sfile_handler_t() : _list(sfile_hdl_base_t::link_offset()) {}

// Starting a handle again with the same handler succeeds and changes nothing; a handle in another
// handler's list gives stINUSE. Callers that count handles must therefore find out beforehand
// whether it was running.
w_rc_t sfile_handler_t::_start(sfile_hdl_base_t& h) {
  if (h._fd == -1) return RC(stBADFD);
  w_list_base_t* in = h._link.member_of();
  if (in == nullptr) {
    _list.append(&h);
    h._owner = this;
    return RCOK;
  }
  if (in == &_list) return RCOK;
  return RC(stINUSE);
}

w_rc_t sfile_handler_t::_stop(sfile_hdl_base_t& h) {
  w_list_base_t* in = h._link.member_of();
  if (in == nullptr) return RC(stBADFD);
  if (in != &_list) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "sfile_handler_t(%#lx): handle %#lx doesn't belong to me!\n",
                  addr_of(this), addr_of(&h));
    std::cerr << buf;
    return RC(stINUSE);
  }
  // Must come before _owner is cleared: disable() reaches the handler's counters through _owner.
  // In the other order the descriptor would stay counted as wanted after its handle is gone.
  h.disable();
  h._link.detach();
  h._owner = nullptr;
  return RCOK;
}

// Counts waits by the number of things watched: 0 to 4 have a counter each, 5 and more share one.
// What n counts differs between the handlers.
void sfile_handler_t::stats_wait(unsigned n) {
  uint32_t* counts[] = {&SthreadStats.ev_wait0, &SthreadStats.ev_wait1, &SthreadStats.ev_wait2,
                        &SthreadStats.ev_wait3, &SthreadStats.ev_wait4};
  if (n < 5) {
    ++*counts[n];
  } else {
    ++SthreadStats.ev_wait_more;
  }
}

void sfile_handler_t::stats_found(unsigned n) {
  uint32_t* counts[] = {&SthreadStats.ev_found1, &SthreadStats.ev_found2, &SthreadStats.ev_found3,
                        &SthreadStats.ev_found4};
  // The handlers call this only after something was found, so n is at least 1; n = 1 goes to
  // ev_found1 at index 0.
  if (n >= 1 && n <= 4) {
    ++*counts[n - 1];
  } else {
    ++SthreadStats.ev_found_more;
  }
}

template <class F>
void sfile_handler_t::_dispatch_passes(F&& f) {
  // The direction of the first pass changes on each call, so the handles at one end of the list
  // are not served first every time. Handles of priority 0 all come before those of priority 1,
  // and a handle with another priority is not dispatched at all.
  _backwards = !_backwards;
  // A reaction only readies threads and disables its own handle; the list
  // does not change during the passes.
  w_list_i<sfile_hdl_base_t> first(_list, _backwards);
  while (sfile_hdl_base_t* h = first.next()) {
    if (h->enabled() && h->priority() == 0) f(*h);
  }
  w_list_i<sfile_hdl_base_t> second(_list);
  while (sfile_hdl_base_t* h = second.next()) {
    if (h->enabled() && h->priority() == 1) f(*h);
  }
}

void sfile_handler_t::_print_handles(std::ostream& o, const w_list_t<sfile_hdl_base_t>& list) {
  w_list_i<sfile_hdl_base_t> i(list);
  while (sfile_hdl_base_t* h = i.next()) o << *h << std::endl;
  o.flush();
}

std::ostream& operator<<(std::ostream& o, sfile_handler_t& h) {
  h.print(o);
  return o;
}

namespace {

void print_hits(std::ostream& o, const int hits[3]) {
  if (hits[0]) o << " " << hits[0] << " read";
  if (hits[1]) o << " " << hits[1] << " write";
  if (hits[2]) o << " " << hits[2] << " except";
}

void print_fd_set(std::ostream& o, const fd_set& set, int max) {
  // Bounded by FD_SETSIZE as well, since FD_ISSET is undefined for larger descriptors.
  for (int fd = 0; fd < max && fd < FD_SETSIZE; ++fd)
    if (FD_ISSET(fd, &set)) o << " " << fd;
}

}  // namespace

// ---------------------------------------------------------------- select

sfile_handler_select_t::sfile_handler_select_t() {
  for (int k = 0; k < 3; ++k) {
    FD_ZERO(&_masks[k]);
    FD_ZERO(&_ready[k]);
  }
}

w_rc_t sfile_handler_select_t::start(sfile_hdl_base_t& h) {
  // fd_set holds descriptors below 1024 only; a larger one cannot be watched.
  if (h.fd() >= max_fd) return RC(stBADFD);
  W_DO(_start(h));
  // select wants the highest descriptor plus one: starting descriptor 9 makes this at least 10.
  // stop does not lower it again, which costs only a longer scan.
  if (h.fd() + 1 > _maxfds) _maxfds = h.fd() + 1;
  return RCOK;
}

void sfile_handler_select_t::stop(sfile_hdl_base_t& h) {
  w_rc_t rc = _stop(h);
  rc.is_error();
}

// A set has a single bit per descriptor, however many handles want it, so the handles are counted
// beside it. With two readers on descriptor 7, _wanting[0][7] is 2; disabling one leaves 1 and the
// bit stays set, and only the second disable clears it.
void sfile_handler_select_t::enable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k) {
    if (h.mode() & bits[k]) {
      ++_counts[k];
      ++_wanting[k][h.fd()];
      FD_SET(h.fd(), &_masks[k]);
    }
  }
}

void sfile_handler_select_t::disable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k) {
    if (h.mode() & bits[k]) {
      --_counts[k];
      if (--_wanting[k][h.fd()] == 0) FD_CLR(h.fd(), &_masks[k]);
    }
  }
}

// Tells whether a handle is started on the descriptor, enabled or not. This walks the whole list,
// unlike the table lookup of the other two handlers.
bool sfile_handler_select_t::is_active(int fd) {
  w_list_i<sfile_hdl_base_t> i(_list);
  while (sfile_hdl_base_t* h = i.next())
    if (h->fd() == fd) return true;
  return false;
}

// First step of a turn: prepare, then wait, then dispatch. It fixes the timeout and the sets that
// the other two use.
w_rc_t sfile_handler_select_t::prepare(const stime_t& timeout, bool forever) {
  if (forever) {
    _tvp = nullptr;
  } else {
    _tval = timeout;
    _tvp = &_tval;
  }
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    // A kind that no enabled handle wants is passed to select as a null set, and dispatch skips it
    // by the same pointer.
    _any[k] = _counts[k] ? &_ready[k] : nullptr;
    any = any || _any[k] != nullptr;
  }
  if (any) {
    // select overwrites the sets it is given, so it gets copies and the masks stay as enable and
    // disable left them.
    for (int k = 0; k < 3; ++k) _ready[k] = _masks[k];
  }
  w_assert(any || _tvp != nullptr);  // never wait for ever on nothing
  _at_once = !any && _tval.tv_sec == 0 && _tval.tv_usec == 0;
  _fresh = false;
  // Spinning has to be asked for again on each turn, after prepare and before wait; a value set
  // earlier is lost here.
  _spin_us = 0;
  // Counts wanted kinds over all enabled handles: two readers and a writer make 3, even when they
  // share one descriptor.
  stats_wait(static_cast<unsigned>(_counts[0] + _counts[1] + _counts[2]));
  return RCOK;
}

w_rc_t sfile_handler_select_t::wait() {
  ++SthreadStats.selects;
  // Nothing to watch and no time to wait: the answer is known without asking
  // the system, which matters under load, when the idle thread polls often.
  if (_at_once) return RC(stTIMEOUT);
  int n = 0;
  const bool may_sleep = _tvp == nullptr || _tval.tv_sec != 0 || _tval.tv_usec != 0;
  // Spinning polls without blocking for up to _spin_us before the real call, and is left out where
  // that call would not sleep anyway. If nothing turns up, the full timeout still follows.
  if (_spin_us > 0 && may_sleep && _maxfds > 0) {
    const stime_t until = stime_t::monotonic() + stime_t::usec(_spin_us);
    do {
      // Made anew in each round, because select may change the timeout it is given.
      struct timeval none = {};
      n = ::select(_maxfds, _any[0], _any[1], _any[2], &none);
      if (n != 0) break;
      // select cleared the sets it found nothing in.
      for (int k = 0; k < 3; ++k)
        if (_any[k] != nullptr) _ready[k] = _masks[k];
    } while (stime_t::monotonic() < until);
  }
  if (n == 0) n = ::select(_maxfds, _any[0], _any[1], _any[2], _tvp);
  if (n == -1) {
    // Saved at once, since the output below may change errno before it is used for the returned
    // error.
    const int err = errno;
    if (err == EINTR) {
      ++SthreadStats.eintrs;
    } else {
      std::cerr << "select():" << RC2(fcOS, err) << std::endl;
      static const char* const labels[3] = {"\tread_set:", "\twrite_set:", "\texcept_set:"};
      for (int k = 0; k < 3; ++k) {
        if (_any[k] == nullptr) continue;
        std::cerr << labels[k];
        print_fd_set(std::cerr, *_any[k], _maxfds);
        std::cerr << std::endl;
      }
      std::cerr << std::endl;
    }
    return RC2(fcOS, err);
  }
  if (n == 0) return RC(stTIMEOUT);
  ++SthreadStats.selfound;
  stats_found(static_cast<unsigned>(n));
  return RCOK;
}

// Each enabled handle on a ready descriptor is dispatched, not just the first, so two readers of
// one descriptor both wake. The hit counters count dispatched kinds, not descriptors.
void sfile_handler_select_t::dispatch(const stime_t& now) {
  if (!_any[0] && !_any[1] && !_any[2]) return;
  _lastevent = now;
  _dispatch_passes([&](sfile_hdl_base_t& h) {
    const int fd = h.fd();
    const bool r = _any[0] && (h.mode() & rd) && FD_ISSET(fd, &_ready[0]);
    const bool w = _any[1] && (h.mode() & wr) && FD_ISSET(fd, &_ready[1]);
    const bool e = _any[2] && (h.mode() & ex) && FD_ISSET(fd, &_ready[2]);
    if (r || w || e) {
      h.dispatch(now, r, w, e);
      _hits[0] += r;
      _hits[1] += w;
      _hits[2] += e;
    }
  });
}

// Uses sets of its own, so a probe between prepare and dispatch does not disturb the shared ones.
bool sfile_handler_select_t::probe(sfile_hdl_base_t& h) {
  const int fd = h.fd();
  if (fd < 0 || fd >= max_fd) return false;
  fd_set sets[3];
  fd_set* use[3] = {};
  static const int bits[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k) {
    FD_ZERO(&sets[k]);
    if (h.mode() & bits[k]) {
      FD_SET(fd, &sets[k]);
      use[k] = &sets[k];
    }
  }
  struct timeval zero = {0, 0};
  const int n = ::select(fd + 1, use[0], use[1], use[2], &zero);
  if (n == -1) {
    std::cerr << "select_handler: probe fails:" << std::endl << RC(fcOS) << std::endl;
  }
  return n == 1;
}

void sfile_handler_select_t::print(std::ostream& o) {
  o << "SELECT EVENTS:";
  print_hits(o, _hits);
  if (_tvp != nullptr) o << " last_timeout: " << sinterval_t(stime_t(_tval));
  if (_hits[0] || _hits[1] || _hits[2]) {
    o << ", last event ";
    print_ago(o, _lastevent);
  }
  o << std::endl;
  _print_handles(o, _list);
}

// ---------------------------------------------------------------- poll

int sfile_handler_poll_t::fd_record::modes() const {
  // Turns the counts of enabled handles into a set of kinds: two readers and one writer give rd |
  // wr.
  return (wanting[0] > 0 ? rd : 0) | (wanting[1] > 0 ? wr : 0) | (wanting[2] > 0 ? ex : 0);
}

sfile_handler_poll_t::sfile_handler_poll_t() = default;

sfile_handler_poll_t::~sfile_handler_poll_t() {
  delete[] _table;
  delete[] _polls;
}

w_rc_t sfile_handler_poll_t::start(sfile_hdl_base_t& h) {
  // Must be read before _start, which makes the handle running. Counting a second start would
  // leave one handle too many after the single stop, and the descriptor would look active for
  // good.
  const bool counted = h.running();  // started again: counted already
  W_DO(_start(h));
  if (counted) return RCOK;
  const int fd = h.fd();
  if (fd >= _table_len) {
    const int len = fd + 10;
    fd_record* table = new (std::nothrow) fd_record[len];
    if (table == nullptr) {
      w_rc_t rc = _stop(h);
      rc.is_error();
      return RC(fcOUTOFMEMORY);
    }
    // Records are copied with their slots, so growing the table keeps a prepared poll set usable.
    // New ones get slot -1, which dispatch reads as not polled.
    for (int i = 0; i < len; ++i)
      table[i] = i < _table_len ? _table[i] : fd_record{-1, 0, {0, 0, 0}};
    delete[] _table;
    _table = table;
    _table_len = len;
  }
  if (_table[fd].handles++ == 0) {
    // _nfds is the number of descriptors with at least one started handle. _polls is kept at least
    // that long, so prepare, which fills one entry per wanted descriptor, needs no check and
    // cannot run out of memory.
    ++_nfds;
    if (_nfds > _polls_cap) {
      const int cap = _polls_cap + 10;
      struct pollfd* polls = new (std::nothrow) struct pollfd[cap];
      if (polls == nullptr) {
        // Takes back both counts by hand and calls _stop rather than stop, which would lower them
        // a second time.
        --_table[fd].handles;
        --_nfds;
        w_rc_t rc = _stop(h);
        rc.is_error();
        return RC(fcOUTOFMEMORY);
      }
      for (int i = 0; i < _polls_cap; ++i) polls[i] = _polls[i];
      delete[] _polls;
      _polls = polls;
      _polls_cap = cap;
    }
  }
  return RCOK;
}

void sfile_handler_poll_t::stop(sfile_hdl_base_t& h) {
  if (_stop(h).is_error()) return;
  // The descriptor number is still the one counted in start, because change() refuses a started
  // handle. The record stays counted while other handles use the same descriptor.
  if (--_table[h.fd()].handles == 0) --_nfds;
}

void sfile_handler_poll_t::enable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k) {
    if (h.mode() & bits[k]) {
      ++_counts[k];
      ++_table[h.fd()].wanting[k];
    }
  }
}

void sfile_handler_poll_t::disable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  for (int k = 0; k < 3; ++k) {
    if (h.mode() & bits[k]) {
      --_counts[k];
      --_table[h.fd()].wanting[k];
    }
  }
}

bool sfile_handler_poll_t::is_active(int fd) {
  return fd >= 0 && fd < _table_len && _table[fd].handles > 0;
}

w_rc_t sfile_handler_poll_t::prepare(const stime_t& timeout, bool forever) {
  if (forever) {
    _timeout = -1;
  } else if (timeout == stime_t()) {
    _timeout = 0;
  } else {
    const int64_t ms = timeout.msecs();
    // A timeout that is not zero but has no whole millisecond becomes 1, as 0 would make the idle
    // thread poll without sleeping. Longer ones are cut to what poll's int can hold.
    _timeout = ms <= 0 ? 1 : (ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
  }
  _nprepared = 0;
  // Rebuilds the poll set from the table on each turn, so the cost grows with the highest
  // descriptor started, not with the number of enabled handles.
  for (int fd = 0; fd < _table_len; ++fd) {
    const int modes = _table[fd].modes();
    if (modes == 0) {
      _table[fd].slot = -1;
      continue;
    }
    struct pollfd& p = _polls[_nprepared];
    p.fd = fd;
    p.events = static_cast<short>(((modes & rd) ? kPollReadable : 0) |
                                  ((modes & wr) ? POLLOUT : 0) | ((modes & ex) ? POLLRDBAND : 0));
    p.revents = 0;
    // Links the descriptor to its entry, so that dispatch can get from a handle to revents without
    // a search.
    _table[fd].slot = _nprepared++;
  }
  w_assert(!(_nprepared == 0 && _timeout == -1));  // never wait for ever on nothing
  _at_once = _nprepared == 0 && _timeout == 0;
  _fresh = false;
  _spin_us = 0;
  _nfound = 0;
  // Counts descriptors here, not handles: three readers of one socket are 1.
  stats_wait(static_cast<unsigned>(_nprepared));
  return RCOK;
}

w_rc_t sfile_handler_poll_t::wait() {
  ++SthreadStats.selects;
  // Nothing to watch and no time to wait: see the select handler.
  if (_at_once) return RC(stTIMEOUT);
  const auto nfds = static_cast<nfds_t>(_nprepared);
  int n = 0;
  // As in the select handler, the full timeout still follows a spin that found nothing. An error
  // ends the spin too and is handled below.
  if (_spin_us > 0 && _timeout != 0 && nfds > 0) {
    const stime_t until = stime_t::monotonic() + stime_t::usec(_spin_us);
    do {
      n = ::poll(_polls, nfds, 0);
    } while (n == 0 && stime_t::monotonic() < until);
  }
  if (n == 0) n = ::poll(_polls, nfds, _timeout);
  if (n == -1) {
    const int err = errno;
    if (err == EINTR) {
      ++SthreadStats.eintrs;
    } else {
      std::cerr << "poll():" << std::endl << RC2(fcOS, err) << std::endl;
    }
    return RC2(fcOS, err);
  }
  if (n == 0) return RC(stTIMEOUT);
  ++SthreadStats.selfound;
  _nfound = n;
  // An error or a hang-up is a peer's doing and reaches the next operation on
  // the descriptor; only a descriptor that is not open is this process's
  // fault and worth a line.
  for (int i = 0; i < _nprepared; ++i) {
    const short rev = _polls[i].revents;
    if (rev & POLLNVAL) {
      char buf[60];
      std::snprintf(buf, sizeof buf, "poll: slot %d, fd %d: ", i, _polls[i].fd);
      std::cerr << buf;
      print_poll_events(std::cerr, rev);
      std::cerr << std::endl;
    }
  }
  return RCOK;
}

void sfile_handler_poll_t::dispatch(const stime_t& now) {
  if (_nfound == 0) return;
  stats_found(static_cast<unsigned>(_nfound));
  _lastevent = now;
  _dispatch_passes([&](sfile_hdl_base_t& h) {
    const int fd = h.fd();
    // A slot of -1 means that the descriptor was not in this poll, for example because its first
    // handle was enabled after prepare.
    if (fd < 0 || fd >= _table_len || _table[fd].slot < 0) return;
    const short rev = _polls[_table[fd].slot].revents;
    // An error or hang-up counts as readable and writable: the next
    // operation on the descriptor reports it.
    const bool r = (h.mode() & rd) && (rev & (kPollReadable | POLLHUP | POLLERR));
    const bool w = (h.mode() & wr) && (rev & (POLLOUT | POLLERR | POLLHUP));
    const bool e = (h.mode() & ex) && (rev & POLLRDBAND);
    if (r || w || e) {
      h.dispatch(now, r, w, e);
      _hits[0] += r;
      _hits[1] += w;
      _hits[2] += e;
    }
  });
  // Makes a second dispatch without a new wait do nothing.
  _nfound = 0;
}

bool sfile_handler_poll_t::probe(sfile_hdl_base_t& h) {
  if (h.mode() == 0) std::cout << "PROBE without a mode" << std::endl;
  if (h.fd() < 0) std::cout << "PROBE with bad fd " << h.fd() << std::endl;
  struct pollfd p;
  p.fd = h.fd();
  p.events =
      static_cast<short>(((h.mode() & rd) ? kPollReadable : 0) | ((h.mode() & wr) ? POLLOUT : 0) |
                         ((h.mode() & ex) ? POLLRDBAND : 0));
  p.revents = 0;
  // Polls a single entry of its own with timeout 0, so it neither blocks nor touches the prepared
  // set.
  const int n = ::poll(&p, 1, 0);
  if (n == -1) {
    std::cerr << "poll_handler: probe fails:" << std::endl << RC(fcOS) << std::endl;
    return false;
  }
  // As in the poll: only a descriptor that is not open is worth a line.
  if (p.revents & POLLNVAL) {
    char buf[60];
    std::snprintf(buf, sizeof buf, "poll_handler: probe invalid fd %d.\n", p.fd);
    std::cerr << buf;
  }
  return (p.revents & p.events) != 0;
}

void sfile_handler_poll_t::print(std::ostream& o) {
  o << "POLL EVENTS:";
  print_hits(o, _hits);
  o << " timeout: ";
  if (_timeout == -1) {
    o << "indefinite";
  } else if (_timeout == 0) {
    o << "poll";
  } else {
    o << _timeout << " msec";
  }
  if (_hits[0] || _hits[1] || _hits[2]) {
    o << ", last event ";
    print_ago(o, _lastevent);
  }
  o << std::endl;
  _print_handles(o, _list);
}

// ---------------------------------------------------------------- epoll

namespace {

// Errors and hang-ups need not be asked for, as epoll reports them in any case.
uint32_t epoll_events_of(int modes) {
  return ((modes & sfile_common_t::rd) ? (EPOLLIN | EPOLLRDNORM) : 0u) |
         ((modes & sfile_common_t::wr) ? EPOLLOUT : 0u) |
         ((modes & sfile_common_t::ex) ? EPOLLRDBAND : 0u);
}

}  // namespace

// The kinds of handle a reported readiness concerns: an error or hang-up
// counts as readable and writable, as with poll.
int sfile_handler_epoll_t::kinds_of(uint32_t events) {
  return ((events & (EPOLLIN | EPOLLRDNORM | EPOLLHUP | EPOLLERR)) ? rd : 0) |
         ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) ? wr : 0) | ((events & EPOLLRDBAND) ? ex : 0);
}

int sfile_handler_epoll_t::fd_record::modes() const {
  return (wanting[0] > 0 ? rd : 0) | (wanting[1] > 0 ? wr : 0) | (wanting[2] > 0 ? ex : 0);
}

sfile_handler_epoll_t::sfile_handler_epoll_t()
    : _epfd(::epoll_create1(EPOLL_CLOEXEC)),
      _events(new (std::nothrow) struct epoll_event[max_events]) {
  // Whichever of the two resources could not be had, _epfd ends up as -1, so one test tells
  // whether the handler can be used.
  if (_events == nullptr && _epfd >= 0) {
    ::close(_epfd);
    _epfd = -1;
  }
}

sfile_handler_epoll_t::~sfile_handler_epoll_t() {
  if (_epfd >= 0) ::close(_epfd);
  delete[] _table;
  delete[] _events;
}

w_rc_t sfile_handler_epoll_t::start(sfile_hdl_base_t& h) {
  // As in the poll handler, taken before _start so that a repeated start is not counted twice.
  const bool counted = h.running();  // started again: counted already
  W_DO(_start(h));
  if (counted) return RCOK;
  const int fd = h.fd();
  if (fd >= _table_len) {
    const int len = fd + 16;
    fd_record* table = new (std::nothrow) fd_record[len];
    if (table == nullptr) {
      w_rc_t rc = _stop(h);
      rc.is_error();
      return RC(fcOUTOFMEMORY);
    }
    for (int i = 0; i < _table_len; ++i) table[i] = _table[i];
    delete[] _table;
    _table = table;
    _table_len = len;
  }
  ++_table[fd].handles;
  return RCOK;
}

void sfile_handler_epoll_t::stop(sfile_hdl_base_t& h) {
  if (_stop(h).is_error()) return;
  // _stop has already disabled the handle and so taken back its wanted kinds. The registration
  // with the kernel may still be armed and is removed only with the descriptor's last handle.
  fd_record& r = _table[h.fd()];
  if (--r.handles > 0) return;
  // Before the descriptor is closed: a number opened again is a new file,
  // which must not inherit this registration.
  if (r.registered) {
    ++_changes;
    (void)::epoll_ctl(_epfd, EPOLL_CTL_DEL, h.fd(), nullptr);
  }
  // Clears `always` and `armed` as well, so that a socket which later gets the number of a regular
  // file is registered afresh.
  r = fd_record{};
}

// Tells the kernel to watch exactly the given kinds and notes them in the record. False is
// returned only for a descriptor that epoll does not accept (EPERM); the caller then treats it as
// always ready.
bool sfile_handler_epoll_t::arm(int fd, int modes) {
  fd_record& r = _table[fd];
  struct epoll_event ev = {};
  // Level-triggered while some kind is watched: a waiter that comes back
  // finds it armed. Watching nothing, an error or hang-up (which the kernel
  // reports whatever is asked) is reported once.
  ev.events = epoll_events_of(modes) | (modes == 0 ? EPOLLONESHOT : 0u);
  ev.data.fd = fd;
  ++_changes;
  int rc = ::epoll_ctl(_epfd, r.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  // The kernel's view may differ from the table's when a descriptor was
  // closed and opened again behind the handles' back.
  if (rc != 0 && errno == ENOENT && r.registered) {
    ++_changes;
    rc = ::epoll_ctl(_epfd, EPOLL_CTL_ADD, fd, &ev);
  } else if (rc != 0 && errno == EEXIST) {
    ++_changes;
    rc = ::epoll_ctl(_epfd, EPOLL_CTL_MOD, fd, &ev);
  }
  if (rc != 0) {
    if (errno == EPERM) return false;  // a regular file: always ready
    std::cerr << "epoll_ctl(fd " << fd << "):" << std::endl << RC2(fcOS, errno) << std::endl;
    return true;  // the next operation on the descriptor reports what is wrong
  }
  r.registered = true;
  r.armed = modes;
  return true;
}

void sfile_handler_epoll_t::disarm_unwanted(int fd) {
  fd_record& r = _table[fd];
  // dispatch looks at the record of each enabled handle, not just at the reported events, so a
  // value left here would be dispatched again on a later turn.
  r.revents = 0;
  // Drops kinds that a waiter has come to want since they were reported. If rd | wr is armed, rd
  // was reported to nobody and no reader came back, the descriptor is armed again with wr alone;
  // if one did, nothing changes.
  const int unwanted = r.unwanted & ~r.modes();
  r.unwanted = 0;
  if (r.handles > 0 && !r.always && unwanted != 0 && (r.armed & unwanted) != 0)
    (void)arm(fd, r.armed & ~unwanted);
}

void sfile_handler_epoll_t::enable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  fd_record& r = _table[h.fd()];
  for (int k = 0; k < 3; ++k)
    if (h.mode() & bits[k]) ++r.wanting[k];
  if (r.always) {
    ++_always;
    return;
  }
  const int modes = r.modes();
  // Saves the system call when a waiter returns. A reader's first enable arms rd; dispatch
  // disables the handle but leaves rd armed, so its next enable finds the kind there and returns.
  if ((r.armed & modes) == modes) return;
  // Kinds still armed from earlier waits are kept, so that their waiters find them when they
  // return.
  if (!arm(h.fd(), modes | r.armed)) {
    r.always = true;
    ++_always;
  }
}

void sfile_handler_epoll_t::disable(sfile_hdl_base_t& h) {
  static const int bits[3] = {rd, wr, ex};
  fd_record& r = _table[h.fd()];
  for (int k = 0; k < 3; ++k)
    if (h.mode() & bits[k]) --r.wanting[k];
  // _always counts enabled handles on descriptors that are always ready, not the descriptors;
  // while it is above zero, wait does not block.
  if (r.always) --_always;
  // Still armed: a readiness that comes is reported once, then left alone.
}

bool sfile_handler_epoll_t::is_active(int fd) {
  return fd >= 0 && fd < _table_len && _table[fd].handles > 0;
}

w_rc_t sfile_handler_epoll_t::prepare(const stime_t& timeout, bool forever) {
  if (forever) {
    _timeout = -1;
  } else if (timeout == stime_t()) {
    _timeout = 0;
  } else {
    const int64_t ms = timeout.msecs();
    _timeout = ms <= 0 ? 1 : (ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
  }
  w_assert(!(!watching() && _timeout == -1));  // never wait for ever on nothing
  _at_once = !watching() && _timeout == 0;
  _fresh = false;
  _spin_us = 0;
  _nfound = 0;
  _found_always = false;
  // The whole epoll set counts as one thing watched, so only ev_wait0 and ev_wait1 are used by
  // this handler.
  stats_wait(static_cast<unsigned>(watching() ? 1 : 0));
  return RCOK;
}

w_rc_t sfile_handler_epoll_t::wait() {
  ++SthreadStats.selects;
  if (_at_once) return RC(stTIMEOUT);
  // A descriptor that is always ready makes the wait return at once.
  const int limit = _always > 0 ? 0 : _timeout;
  // One call may wait several times, since readiness that nobody wants does not end it. The
  // deadline keeps those rounds within one timeout: with 50 ms, an unwanted event after 20 ms
  // leaves about 30.
  const stime_t deadline = limit > 0 ? stime_t::monotonic() + stime_t::msec(limit) : stime_t();
  int wait_ms = limit;
  bool spin = _spin_us > 0 && limit != 0;
  for (;;) {
    int n = 0;
    if (spin) {
      spin = false;
      const stime_t until = stime_t::monotonic() + stime_t::usec(_spin_us);
      do {
        n = ::epoll_wait(_epfd, _events, max_events, 0);
      } while (n == 0 && stime_t::monotonic() < until);
    }
    // At most max_events descriptors are reported at a time. Those left over stay ready and are
    // reported by a later wait.
    if (n == 0) n = ::epoll_wait(_epfd, _events, max_events, wait_ms);
    if (n == -1) {
      const int err = errno;
      if (err == EINTR) {
        ++SthreadStats.eintrs;
      } else {
        std::cerr << "epoll_wait():" << std::endl << RC2(fcOS, err) << std::endl;
      }
      return RC2(fcOS, err);
    }
    int wanted = 0;
    for (int i = 0; i < n; ++i) {
      const int fd = _events[i].data.fd;
      if (fd < 0 || fd >= _table_len) continue;
      fd_record& r = _table[fd];
      r.revents = _events[i].events;
      const int kinds = kinds_of(r.revents);
      // Armed kinds reported that nobody waits for: they are disarmed
      // (below or after the dispatch) unless a waiter came back meanwhile.
      r.unwanted = kinds & r.armed & ~r.modes();
      if ((kinds & r.modes()) != 0) ++wanted;
    }
    if (wanted > 0 || _always > 0) {
      // Includes events that nobody waits for, so that dispatch clears and disarms them too. After
      // RCOK dispatch therefore has to run before the next prepare, which sets the count back to
      // 0.
      _nfound = n;
      _found_always = _always > 0;
      ++SthreadStats.selfound;
      return RCOK;
    }
    // Only readiness nobody waits for any more: not a find. Its kinds are
    // disarmed, so that the wait does not see them again.
    for (int i = 0; i < n; ++i) {
      const int fd = _events[i].data.fd;
      if (fd < 0 || fd >= _table_len) continue;
      disarm_unwanted(fd);
    }
    if (limit == 0) return RC(stTIMEOUT);
    if (limit > 0) {
      const int64_t left_us = (deadline - stime_t::monotonic()).usecs();
      if (left_us <= 0) return RC(stTIMEOUT);
      // Rounded up: 1500 microseconds left become 2 ms and 400 become 1. Rounding down would give
      // 0 near the end and turn the rest of the wait into a busy loop.
      wait_ms = static_cast<int>((left_us + 999) / 1000);
    }
  }
}

void sfile_handler_epoll_t::dispatch(const stime_t& now) {
  if (_nfound == 0 && !_found_always) return;
  stats_found(static_cast<unsigned>(_nfound + (_found_always ? 1 : 0)));
  _lastevent = now;
  _dispatch_passes([&](sfile_hdl_base_t& h) {
    const int fd = h.fd();
    if (fd < 0 || fd >= _table_len) return;
    const fd_record& rec = _table[fd];
    // A descriptor that epoll refused has no events of its own and is taken as readable and
    // writable on each dispatch, but not as exceptional.
    const uint32_t rev = rec.always ? (EPOLLIN | EPOLLOUT) : rec.revents;
    if (rev == 0) return;
    // An error or hang-up counts as readable and writable, as with poll.
    const bool r = (h.mode() & rd) && (rev & (EPOLLIN | EPOLLRDNORM | EPOLLHUP | EPOLLERR));
    const bool w = (h.mode() & wr) && (rev & (EPOLLOUT | EPOLLERR | EPOLLHUP));
    const bool e = (h.mode() & ex) && (rev & EPOLLRDBAND);
    if (r || w || e) {
      h.dispatch(now, r, w, e);
      _hits[0] += r;
      _hits[1] += w;
      _hits[2] += e;
    }
  });
  // A kind dispatched stays armed for its waiter's return (the common case:
  // a reader that reads and waits again costs no system call); a kind that
  // was reported to nobody is disarmed.
  for (int i = 0; i < _nfound; ++i) {
    const int fd = _events[i].data.fd;
    if (fd < 0 || fd >= _table_len) continue;
    // Comes after the passes, when a reaction or a new waiter may have changed which kinds are
    // wanted.
    disarm_unwanted(fd);
  }
  _nfound = 0;
  _found_always = false;
}

bool sfile_handler_epoll_t::probe(sfile_hdl_base_t& h) {
  struct pollfd p;
  p.fd = h.fd();
  p.events =
      static_cast<short>(((h.mode() & rd) ? kPollReadable : 0) | ((h.mode() & wr) ? POLLOUT : 0) |
                         ((h.mode() & ex) ? POLLRDBAND : 0));
  p.revents = 0;
  // Asks through poll instead of epoll, so the registration and the armed kinds stay as they are.
  // It also works for a regular file, which epoll refuses.
  const int n = ::poll(&p, 1, 0);
  if (n == -1) {
    std::cerr << "epoll_handler: probe fails:" << std::endl << RC(fcOS) << std::endl;
    return false;
  }
  return (p.revents & p.events) != 0;
}

void sfile_handler_epoll_t::print(std::ostream& o) {
  o << "EPOLL EVENTS:";
  print_hits(o, _hits);
  o << " timeout: ";
  if (_timeout == -1) {
    o << "indefinite";
  } else if (_timeout == 0) {
    o << "poll";
  } else {
    o << _timeout << " msec";
  }
  if (_hits[0] || _hits[1] || _hits[2]) {
    o << ", last event ";
    print_ago(o, _lastevent);
  }
  o << std::endl;
  _print_handles(o, _list);
}

void print_poll_events(std::ostream& o, short events) {
  static const struct {
    short bit;
    const char* name;
  } names[] = {{POLLIN, " in"},      {POLLRDNORM, " rdnorm"}, {POLLRDBAND, " rdband"},
               {POLLOUT, " wrnorm"}, {POLLWRBAND, " wrband"}, {POLLERR, " err"},
               {POLLHUP, " hup"},    {POLLNVAL, " invalid"}};
  // Bits without an entry in the table are left out of the output.
  for (const auto& n : names)
    if (events & n.bit) o << n.name;
}

std::ostream& operator<<(std::ostream& o, const struct pollfd& p) {
  o << "poll(" << p.fd;
  if (p.events) {
    o << " events:";
    print_poll_events(o, p.events);
  }
  if (p.revents) {
    o << " revents:";
    print_poll_events(o, p.revents);
  }
  return o << ")";
}
