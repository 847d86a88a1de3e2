// The monitor listener and the server's login check and request handler of
// the monitor workers.
#include "monitor_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>

#include "dispatcher.h"
#include "error_manager.h"
#include "login_check.h"
#include "monitor.h"
#include "server_globals.h"
#include "sfile.h"
#include "w_error.h"

monitor_listener_t::monitor_listener_t(int sock)
    : smthread_t(t_regular, false, false, "monitor_listener", 0),
      _sock(sock),
      _listen(std::make_unique<sfile_t>(sock)) {}

monitor_listener_t::~monitor_listener_t() {
  for (auto& w : _workers) (void)w->wait();
  _workers.clear();
  _listen.reset();
}

void monitor_listener_t::shutdown() {
  _stopping = true;
  // A worker waiting for its client's next message reads the end and
  // finishes its session.
  for (auto& w : _workers) {
    if (w->status() != t_defunct && w->getFd() >= 0) (void)::shutdown(w->getFd(), SHUT_RDWR);
  }
  if (_listen == nullptr) return;
  (void)_listen->cancel();
  (void)_listen->close();
}

int monitor_listener_t::serving() const {
  int n = 0;
  for (const auto& w : _workers) n += w->status() != t_defunct ? 1 : 0;
  return n;
}

void monitor_listener_t::reap() {
  std::erase_if(_workers, [](const std::unique_ptr<monitor_worker_t>& w) {
    if (w->status() != t_defunct) return false;
    (void)w->wait();
    return true;
  });
}

namespace {

// Like the client port's: no lingering close, no delayed small writes.
bool set_options(sfile_t& f) {
  int one = 1;
  return !f.setsockopt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one)
              .is_error();
}

}  // namespace

void monitor_listener_t::run() {
  for (;;) {
    if (_stopping) return;
    const int fd = ::accept4(_sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        w_rc_t rc = _listen->wait_read(WAIT_FOREVER);
        if (rc.is_error() && rc.err_num() == stHANDLEDOWN) return;  // shutdown()
        if (rc.is_error()) fatal_rc(rc, "the monitor listener's wait");
        continue;
      }
      if (e == ECONNABORTED || e == EINTR || e == EMFILE || e == ENFILE || e == ENOBUFS ||
          e == ENOMEM || e == EPROTO || e == EPERM) {
        me()->sleep(e == EMFILE || e == ENFILE ? 100 : 1);
        continue;
      }
      w_rc_t rc = RC2(fcOS, e);
      std::cerr << "monitor listener receives bad wait... " << rc << "  Exiting..." << std::endl;
      W_FATAL(fcINTERNAL);
    }
    reap();
    if (_stopping || serving() >= max_connections) {
      // Refused: the client reads the end of the connection at once.
      ::close(fd);
      continue;
    }
    auto* conn = new (std::nothrow) sfile_t(-1);
    if (conn == nullptr || conn->_open(fd, sfile_common_t::rd | sfile_common_t::wr).is_error()) {
      std::cerr << "running out of space for file handler in monitor" << std::endl;
      ::close(fd);
      delete conn;
      continue;
    }
    if (!set_options(*conn)) {
      (void)conn->close();
      delete conn;
      continue;
    }
    auto w = std::make_unique<monitor_worker_t>(conn);
    if (w_rc_t rc = w->fork(); rc.is_error()) fatal_rc(rc, "a monitor worker cannot be started");
    _workers.push_back(std::move(w));
  }
}

void install_monitor_handlers() {
  monitor_worker_t::SetLoginCheck([](std::string_view user, std::string_view password) {
    LoginCheck* check = loginCheck();
    if (check == nullptr) return false;
    bool ok = false;
    std::string account;
    std::string normal = loginNormalForm(password);
    const int code = checkLogin(*check, loginNormalForm(user), normal, ok, account);
    std::fill(normal.begin(), normal.end(), '\0');
    return code == 0 && ok && account == monitor_worker_t::monitor_user;
  });
  // A monitor client asks for nothing: it reads the events and leaves with
  // Exit. Anything else is answered with one error.
  monitor_worker_t::SetRequestHandler([](QV_Data_t&, monitor_worker_t& w) {
    IntError(tarvCOMMAND_NOT_FOUND)
        << "the monitor port serves no requests but Exit " << ELoc(__FILE_NAME__, __LINE__);
    return w.GetCd()->em->CreateResponse();
  });
}
