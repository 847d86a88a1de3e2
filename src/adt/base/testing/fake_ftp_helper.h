// A stand-in for the client's file-transfer helper, for the tests of the
// file-server client: it listens on loopback in a thread of its own, takes
// one connection, keeps the request as one read of at most 4096 bytes (as the
// helper reads it) and answers with the bytes it was given. Then it closes,
// or, when told to hold, keeps the connection open until it is destroyed.
// Told to serve more connections (a load opens its file twice: to check it,
// then to read it), it answers each of them alike; request() is the first's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

class FakeFtpHelper {
 public:
  explicit FakeFtpHelper(std::string reply, bool hold = false, int connections = 1)
      : reply_(std::move(reply)),
        hold_(hold),
        connections_(connections),
        got_(request_.get_future().share()) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0)
      return;
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeFtpHelper() {
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  FakeFtpHelper(const FakeFtpHelper&) = delete;
  FakeFtpHelper& operator=(const FakeFtpHelper&) = delete;

  int port() const { return port_; }
  // The request as it arrived; "" when none came before the helper stopped.
  std::string request() const { return got_.get(); }
  // Whether a connection came at all.
  bool connected() const { return connected_; }

  // A size reply: the four bytes, most significant first.
  static std::string size(int32_t n) {
    const auto u = static_cast<uint32_t>(n);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
            static_cast<char>(u)};
  }

 private:
  // Waits until fd is readable; false when the destructor said stop first.
  bool wait(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return (p[1].revents & POLLIN) == 0;
  }
  void serve() {
    for (int served = 0; served < connections_; ++served) {
      std::string request;
      if (!wait(listen_)) {
        if (served == 0) request_.set_value(request);
        return;
      }
      const int conn = ::accept(listen_, nullptr, nullptr);
      connected_ = connected_ || conn >= 0;
      char buf[4096];
      const ssize_t n = conn >= 0 && wait(conn) ? ::read(conn, buf, sizeof buf) : 0;
      if (n > 0) request.assign(buf, static_cast<size_t>(n));
      if (served == 0) request_.set_value(request);
      for (size_t done = 0; conn >= 0 && done < reply_.size();) {
        const ssize_t w = ::send(conn, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      if (hold_) wait(stop_[0]);
      if (conn >= 0) ::close(conn);
    }
  }

  std::string reply_;
  bool hold_;
  int connections_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<bool> connected_ = false;
  std::promise<std::string> request_;
  std::shared_future<std::string> got_;
  std::thread thread_;
};
