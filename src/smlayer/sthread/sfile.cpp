// Non-blocking files and sockets over the descriptor handles: transfers retry
// after waiting while the descriptor would block; the peer's end and its being
// gone are stEOF, never a signal (SIGPIPE is ignored from start-up).
#include "sfile.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// The whole value is compared, not just its access bits, so a caller must pass a bare access mode.
// O_RDWR gives rd | wr, while O_RDWR | O_APPEND falls to the default and gives 0, neither
// direction.
int convert_open_mode(int open_mode) {
  switch (open_mode) {
    case O_RDONLY:
      return sfile_common_t::rd;
    case O_WRONLY:
      return sfile_common_t::wr;
    case O_RDWR:
      return sfile_common_t::rd | sfile_common_t::wr;
    default:
      return 0;
  }
}

// The probe settings: 0 or more probes the descriptor before waiting.
int probe_setting(const char* var) {
  // Unset, empty or non-numeric text all give 0, which leaves the probe on; only a negative number
  // turns it off in _wait.
  const char* s = std::getenv(var);
  return (s != nullptr && *s != '\0') ? std::atoi(s) : 0;
}
int select_read() {
  // The environment is read once, at the first call; a later change of the variable has no effect.
  static const int value = probe_setting("SFILE_SELECT_READ");
  return value;
}
int select_write() {
  static const int value = probe_setting("SFILE_SELECT_WRITE");
  return value;
}

w_rc_t sys_result(int r) { return r == -1 ? RC(fcOS) : RCOK; }

}  // namespace

// Both handles start on -1 and get their descriptor in _open. With fd -1 the object stays closed
// until fdopen, socket or another file's accept opens it. A constructor cannot return an error, so
// a failed _open goes to W_COERCE here, where fdopen would return it.
sfile_t::sfile_t(int fd, int open_mode)
    : _read_hdl(-1, sfile_common_t::rd), _write_hdl(-1, sfile_common_t::wr) {
  if (fd != -1) W_COERCE(_open(fd, convert_open_mode(open_mode)));
}

sfile_t::~sfile_t() {
  if (_mode != 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "~sfile_t(%#lx): warning: open file %d\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), _fd);
    std::cerr << buf;
    w_rc_t rc = close();
    // The result is looked at and dropped, as a destructor has no caller to hand it to.
    rc.is_error();
  }
}

// Registers the descriptor for each direction in mode, then takes it over. _mode and _fd are set
// only after every registration has worked, so a failure leaves this object closed and the
// descriptor still the caller's to close, as socket and accept do.
w_rc_t sfile_t::_open(int fd, int mode) {
  if (_mode != 0) return RC(fcFULL);
  if (mode & sfile_common_t::rd) {
    W_COERCE(_read_hdl.change(fd));
    W_DO(sthread_t::io_start(_read_hdl));
  }
  if (mode & sfile_common_t::wr) {
    W_COERCE(_write_hdl.change(fd));
    w_rc_t rc = sthread_t::io_start(_write_hdl);
    if (rc.is_error()) {
      // The read side was registered above; it must be taken back, or it would stay registered for
      // an object that counts as closed.
      if (mode & sfile_common_t::rd) W_COERCE(sthread_t::io_finish(_read_hdl));
      return rc;
    }
  }
  _mode = mode;
  _fd = fd;
  // The flags are fetched first so that adding O_NDELAY keeps the others, such as O_APPEND. _retry
  // depends on it: when another thread has taken the data, the call returns EAGAIN instead of
  // blocking. A failure here is printed and the open still succeeds.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) {
    std::fprintf(stderr, "fcntl(%d, F_GETFL)\n", fd);
    std::cerr << RC(fcOS) << std::endl;
  } else if (fcntl(fd, F_SETFL, flags | O_NDELAY) == -1) {
    std::fprintf(stderr, "fcntl(%d, F_SETFL, %#x)\n", fd, O_NDELAY);
    std::cerr << RC(fcOS) << std::endl;
  }
  return RCOK;
}

w_rc_t sfile_t::fdopen(int fd, int open_mode) { return _open(fd, convert_open_mode(open_mode)); }

w_rc_t sfile_t::socket(int family, int type, int protocol) {
  if (_mode != 0) return RC(fcFULL);
  const int fd = ::socket(family, type, protocol);
  if (fd == -1) return RC(fcOS);
  w_rc_t rc = _open(fd, sfile_common_t::rd | sfile_common_t::wr);
  if (rc.is_error()) ::close(fd);
  return rc;
}

// The handles are shut down and unregistered before the descriptor is closed: the system may reuse
// the number at once, and a handle still registered would then watch somebody else's file.
// Clearing _mode makes a second close return fcEMPTY and lets the object be opened again.
w_rc_t sfile_t::close() {
  if (_mode == 0) return RC(fcEMPTY);
  if (_mode & sfile_common_t::rd) {
    _read_hdl.shutdown();
    W_COERCE(sthread_t::io_finish(_read_hdl));
  }
  if (_mode & sfile_common_t::wr) {
    _write_hdl.shutdown();
    W_COERCE(sthread_t::io_finish(_write_hdl));
  }
  ::close(_fd);
  _fd = -1;
  _mode = 0;
  return RCOK;
}

// Shuts down the wait handles only. The descriptor stays open and _mode stays set, so close() is
// still needed.
w_rc_t sfile_t::cancel() {
  if (_mode == 0) return RC(fcEMPTY);
  if (_mode & sfile_common_t::rd) _read_hdl.shutdown();
  if (_mode & sfile_common_t::wr) _write_hdl.shutdown();
  return RCOK;
}

w_rc_t sfile_t::shutdown(int how) {
  if (_mode == 0) return RC(fcEMPTY);
  return sys_result(::shutdown(_fd, how));
}

// Waits before every call, the first included, and that wait also refuses a closed file or a wrong
// direction. An error is returned only when the wait fails; a failed call comes back as n == -1,
// and the caller must read errno before anything else changes it.
template <class Call>
w_rc_t sfile_t::_retry(bool reading, Call call, ssize_t& n) {
  for (;;) {
    W_DO(reading ? wait_read(WAIT_FOREVER) : wait_write(WAIT_FOREVER));
    n = call();
    // Another thread may have taken what woke us; an interrupted call moved
    // nothing. Either way the descriptor is waited for again.
    if (n == -1 && (errno == EAGAIN || errno == EINTR)) continue;
    return RCOK;
  }
}

// One successful call ends the loop, so a short read is a success: asked for 8192 with 10 bytes
// there, done is 10. At the end done is 0 with stEOF, and on other errors it is -1.
template <class Call>
w_rc_t sfile_t::_read_loop(Call call, int& done) {
  ssize_t n;
  w_rc_t rc = _retry(true, call, n);
  if (rc.is_error()) {
    done = -1;
    return rc;
  }
  if (n == -1) {
    done = -1;
    return RC(fcOS);
  }
  if (n == 0) {
    done = 0;
    return RC(stEOF);
  }
  done = static_cast<int>(n);
  return RCOK;
}

// A partial write is not continued: if 1000 of 4096 bytes are taken, done is 1000 with RCOK and
// the caller sends the rest.
template <class Call>
w_rc_t sfile_t::_write_loop(Call call, int& done) {
  ssize_t n;
  w_rc_t rc = _retry(false, call, n);
  if (rc.is_error()) {
    done = -1;
    return rc;
  }
  // A peer that is gone: EPIPE, or ECONNRESET when its reset arrived first.
  if (n == 0 || (n == -1 && (errno == EPIPE || errno == ECONNRESET))) {
    done = 0;
    return RC(stEOF);
  }
  if (n == -1) {
    done = -1;
    return RC(fcOS);
  }
  done = static_cast<int>(n);
  return RCOK;
}

w_rc_t sfile_t::read(void* buf, int n, int& done) {
  return _read_loop([&] { return ::read(_fd, buf, static_cast<size_t>(n)); }, done);
}

w_rc_t sfile_t::recv(void* buf, int n, int flags, int& done) {
  return _read_loop([&] { return ::recv(_fd, buf, static_cast<size_t>(n), flags); }, done);
}

w_rc_t sfile_t::recvfrom(void* buf, int n, int flags, sockaddr* from, int* fromlen, int& done) {
  return _read_loop(
      [&] {
        // The length is taken afresh from the caller on each try; a null fromlen is passed on as
        // null.
        socklen_t len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
        const ssize_t r =
            ::recvfrom(_fd, buf, static_cast<size_t>(n), flags, from, fromlen ? &len : nullptr);
        if (fromlen) *fromlen = static_cast<int>(len);
        return r;
      },
      done);
}

w_rc_t sfile_t::write(const void* buf, int n, int& done) {
  return _write_loop([&] { return ::write(_fd, buf, static_cast<size_t>(n)); }, done);
}

w_rc_t sfile_t::send(const void* buf, int n, int flags, int& done) {
  // MSG_NOSIGNAL turns a vanished peer into a plain EPIPE for _write_loop. write() has no such
  // flag and relies on SIGPIPE being ignored.
  return _write_loop([&] { return ::send(_fd, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL); },
                     done);
}

w_rc_t sfile_t::sendto(const void* buf, int n, int flags, const sockaddr* to, int tolen,
                       int& done) {
  return _write_loop(
      [&] {
        return ::sendto(_fd, buf, static_cast<size_t>(n), flags | MSG_NOSIGNAL, to,
                        static_cast<socklen_t>(tolen));
      },
      done);
}

w_rc_t sfile_t::accept(sockaddr* addr, int* addrlen, sfile_t& into) {
  if (_mode == 0) return RC(fcEMPTY);
  // Checked before waiting, so that no connection is taken from the queue with nowhere to put it.
  if (into._mode != 0) return RC(fcFULL);
  int fd;
  for (;;) {
    W_DO(wait_read(WAIT_FOREVER));
    socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
    fd = ::accept(_fd, addr, addrlen ? &len : nullptr);
    if (addrlen) *addrlen = static_cast<int>(len);
    // Another thread may have taken the connection that woke us.
    if (fd == -1 && (errno == EAGAIN || errno == EINTR)) continue;
    break;
  }
  if (fd == -1) return RC(fcOS);
  w_rc_t rc = into._open(fd, sfile_common_t::rd | sfile_common_t::wr);
  if (rc.is_error()) ::close(fd);
  return rc;
}

w_rc_t sfile_t::connect(sockaddr* addr, int len) {
  if (_mode == 0) return RC(fcEMPTY);
  if (::connect(_fd, addr, static_cast<socklen_t>(len)) == 0) return RCOK;
  // EINPROGRESS is the normal answer of a non-blocking connect that needs time; anything else is
  // final.
  if (errno != EINPROGRESS) return RC(fcOS);
  for (;;) {
    W_DO(wait_write(WAIT_FOREVER));
    // Once the socket is writable, connecting again asks for the outcome: EALREADY means still
    // under way, EISCONN means it was established meanwhile, and another error is why it failed.
    if (::connect(_fd, addr, static_cast<socklen_t>(len)) == 0) return RCOK;
    if (errno == EALREADY) continue;
    if (errno == EISCONN) return RCOK;
    return RC(fcOS);
  }
}

w_rc_t sfile_t::bind(sockaddr* addr, int len) {
  return sys_result(::bind(_fd, addr, static_cast<socklen_t>(len)));
}

w_rc_t sfile_t::listen(int backlog) { return sys_result(::listen(_fd, backlog)); }

// Here len must not be null: it holds the buffer's size on entry and the address's length on
// return.
w_rc_t sfile_t::getsockname(sockaddr* addr, int* len) {
  socklen_t l = static_cast<socklen_t>(*len);
  const int r = ::getsockname(_fd, addr, &l);
  *len = static_cast<int>(l);
  return sys_result(r);
}

w_rc_t sfile_t::getpeername(sockaddr* addr, int* len) {
  socklen_t l = static_cast<socklen_t>(*len);
  const int r = ::getpeername(_fd, addr, &l);
  *len = static_cast<int>(l);
  return sys_result(r);
}

w_rc_t sfile_t::setsockopt(int level, int opt, char* value, int len) {
  return sys_result(::setsockopt(_fd, level, opt, value, static_cast<socklen_t>(len)));
}

w_rc_t sfile_t::getsockopt(int level, int opt, char* value, int* len) {
  socklen_t l = static_cast<socklen_t>(*len);
  const int r = ::getsockopt(_fd, level, opt, value, &l);
  *len = static_cast<int>(l);
  return sys_result(r);
}

// A closed file gives fcEMPTY, a direction it was not opened for fcMIXED. With probe 0 or more, a
// ready descriptor returns at once without a wait.
w_rc_t sfile_t::_wait(sfile_safe_hdl_t& h, int bit, int probe, const char* label,
                      timeout_in_ms timeout) {
  if (_mode == 0) return RC(fcEMPTY);
  if (!(_mode & bit)) return RC(fcMIXED);
  if (probe >= 0 && h.probe()) return RCOK;
  w_rc_t rc = h.wait(timeout);
  // A timeout and a handle shut down by close() or cancel() are ordinary ends of a wait, so they
  // are returned without being printed.
  if (rc.is_error() && rc.err_num() != stTIMEOUT && rc.err_num() != stHANDLEDOWN) {
    std::cerr << label << std::endl << rc << std::endl;
  }
  return rc;
}

w_rc_t sfile_t::wait_read(timeout_in_ms timeout) {
  return _wait(_read_hdl, sfile_common_t::rd, select_read(), "sfile_t: read_port.wait:", timeout);
}

w_rc_t sfile_t::wait_read_unprobed(timeout_in_ms timeout) {
  // A wait that may not block sees the descriptor only through the probe.
  return _wait(_read_hdl, sfile_common_t::rd, timeout == WAIT_IMMEDIATE ? 0 : -1,
               "sfile_t: read_port.wait:", timeout);
}

w_rc_t sfile_t::wait_write(timeout_in_ms timeout) {
  return _wait(_write_hdl, sfile_common_t::wr, select_write(),
               "sfile_t: write_port.wait:", timeout);
}

w_rc_t sfile_t::gethostname(char* buf, int len) {
  struct utsname u;
  if (uname(&u) == -1) return RC(fcOS);
  std::strncpy(buf, u.nodename, static_cast<size_t>(len));
  return RCOK;
}

void sfile_t::print(std::ostream& o) const {
  char buf[60];
  // With 32-bit ints the longest text is 41 characters (19 fixed and two numbers of up to 11),
  // which fits in 60.
  std::snprintf(buf, sizeof buf, "sfile_t(fd=%d, mode=%d)", _fd, _mode);
  o << buf;
}

std::ostream& operator<<(std::ostream& o, const sfile_t& f) {
  f.print(o);
  return o;
}
