// For the benchmarks whose yardstick is the loopback connection alone: 32 MB
// in 8192-byte writes from a thread to a reader on a loopback TCP
// connection, per step, its bytes counted.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "comm_test_util.h"

namespace raw_tcp {

inline void stream8K(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener);
    state.SkipWithError("no loopback listener");
    return;
  }
  const size_t total = 32u << 20;
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::thread writer([port = ntohs(a.sin_port), total] {
      const int s = comm_test::loopback_connect(port);
      std::vector<char> block(8192, 'x');
      for (size_t sent = 0; sent < total; sent += block.size())
        if (::write(s, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      ::close(s);
    });
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(8192);
    for (ssize_t n; (n = ::read(c, buf.data(), buf.size())) > 0;) bytes += static_cast<uint64_t>(n);
    ::close(c);
    writer.join();
  }
  ::close(listener);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace raw_tcp
