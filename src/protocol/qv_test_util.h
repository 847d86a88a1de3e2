// Helpers of the protocol tests (and of the client's and the monitor threads'
// tests): byte strings, a transport over memory whose sent bytes can be fed to
// another, cut short or inspected, a counter of SIGPIPE and a listening socket
// on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qv_comm.h"
#include "qv_manager.h"
#include "qv_socket.h"
#include "sfile.h"

// Counts SIGPIPE while it lives, in place of the disposition before it (the
// thread package ignores the signal; the client must never raise it).
class sigpipe_counter {
 public:
  sigpipe_counter() {
    struct sigaction counting {};
    counting.sa_handler = [](int) { count = count + 1; };
    sigemptyset(&counting.sa_mask);
    count = 0;
    sigaction(SIGPIPE, &counting, &before);
  }
  ~sigpipe_counter() { sigaction(SIGPIPE, &before, nullptr); }
  sigpipe_counter(const sigpipe_counter&) = delete;
  sigpipe_counter& operator=(const sigpipe_counter&) = delete;
  static int seen() { return count; }

 private:
  static inline volatile sig_atomic_t count = 0;
  struct sigaction before {};
};

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Writes append to `sent`; reads take from `input` and then see the end.
class mem_comm : public QV_Comm_t {
 public:
  mem_comm() = default;
  explicit mem_comm(std::string in) : input(std::move(in)) {}

  int WriteWrap(char* buffer, int length) override {
    ++writes;
    sent.append(buffer, static_cast<size_t>(length));
    return length;
  }
  long WriteWrapV(const iovec* v, int count) override {
    ++writes;
    long n = 0;
    for (int i = 0; i < count; ++i) {
      sent.append(static_cast<const char*>(v[i].iov_base), v[i].iov_len);
      n += static_cast<long>(v[i].iov_len);
    }
    return n;
  }
  int ReadWrap(char* buffer, int length) override {
    if (fail_reads) return -1;
    const size_t n = std::min(static_cast<size_t>(length), input.size() - at);
    std::memcpy(buffer, input.data() + at, n);
    at += n;
    read_bytes += n;
    return static_cast<int>(n);
  }

  std::string input;
  size_t at = 0;
  std::string sent;
  int writes = 0;
  size_t read_bytes = 0;
  bool fail_reads = false;
};

// A listening socket on loopback, served through the thread package.
struct qv_loopback_listener {
  qv_loopback_listener() {
    int p = 0;
    fd = CreateServerSocket(p, INADDR_LOOPBACK);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    W_COERCE(sock._open(fd, sfile_common_t::rd | sfile_common_t::wr));
  }
  ~qv_loopback_listener() { W_COERCE(sock.close()); }
  // Accepts one connection into conn and tells the manager its peer.
  void accept(sfile_t& conn, QV_Manager_t& m, bool encrypted) {
    sockaddr_in peer{};
    int len = sizeof peer;
    W_COERCE(sock.accept(reinterpret_cast<sockaddr*>(&peer), &len, conn));
    m.SetConnection(encrypted, reinterpret_cast<sockaddr*>(&peer), static_cast<socklen_t>(len));
  }
  int fd;
  uint16_t port;
  sfile_t sock;
};
