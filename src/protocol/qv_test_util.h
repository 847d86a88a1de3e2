// Helpers of the protocol tests (and the client's): byte strings, a transport
// over memory whose sent bytes can be fed to another, cut short or inspected,
// and a counter of SIGPIPE.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qv_comm.h"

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
