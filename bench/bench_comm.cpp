// Benchmarks of inter-node messaging: a local port between two threads, the
// round trip of a small message to a peer process beside a plain blocking TCP
// ping-pong of the same size, a one-way stream of 8 KB messages to a peer, and
// a new connection (connect, prove the cluster key, first message and its
// answer) beside a plain TCP connect with one exchange. The peers are
// comm_peer processes (comm_test_util.h).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "comm_system.h"
#include "comm_test_util.h"
#include "sthread.h"

namespace {

using comm_test::Child;

int raw_connect(uint16_t port) {
  const int s = comm_test::loopback_connect(port);
  if (s < 0) std::abort();
  return s;
}

// Writes `n` bytes of `buf` and reads as many back into it.
void exchange(int s, char* buf, size_t n) {
  if (::write(s, buf, n) != static_cast<ssize_t>(n)) std::abort();
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::read(s, buf + got, n - got);
    if (k <= 0) std::abort();
    got += static_cast<size_t>(k);
  }
}

CommSystem* comm() {
  static CommSystem* cs = [] {
    setenv("OCOMM_TCP", "127.0.0.1/any", 1);
    comm_test::cluster_key_file();
    CommSystem* c = nullptr;
    W_COERCE(CommSystem::newCommSystem(c));
    return c;
  }();
  return cs;
}

Endpoint make_port() {
  Endpoint ep;
  W_COERCE(comm()->make_endpoint(ep));
  return ep;
}

Endpoint named(const std::string& text) {
  std::istringstream in(text);
  Endpoint ep;
  W_COERCE(comm()->make_endpoint(in, ep));
  return ep;
}

class receiver_t : public sthread_t {
 public:
  explicit receiver_t(Endpoint port)
      : sthread_t(t_regular, false, false, "receiver"), _port(port) {}
  bool stop = false;
  uint64_t received = 0;

 protected:
  void run() override {
    Buffer b(8192);
    EndpointBox box(16);
    while (!stop) {
      b.reset();
      if (_port.receive(b, box).is_error()) return;
      ++received;
    }
  }

 private:
  Endpoint _port;
};

// Each item: 8 KB sent to a port on which another thread waits, and that
// thread's receive; the sender yields once so that the receiver runs.
void BM_LocalSendReceive8K(benchmark::State& state) {
  Endpoint port = make_port();
  receiver_t r(port);
  W_COERCE(r.fork());
  sthread_t::yield();
  Buffer msg(8192);
  std::memset(msg.start(), 'x', 8192);
  EndpointBox none(0);
  for (auto _ : state) {
    W_COERCE(port.send(msg, none));
    sthread_t::yield();
  }
  r.stop = true;
  W_COERCE(port.send(msg, none));
  W_COERCE(r.wait());
  W_COERCE(port.release());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_LocalSendReceive8K);

// Each item: a 256-byte message to an echoing peer process and its answer.
void BM_RemoteRoundTrip256(benchmark::State& state) {
  static Child echo({"echo"});
  static Endpoint peer = named(echo.line());
  Endpoint me = make_port();
  Buffer msg(256), in(256);
  std::memset(msg.start(), 'r', 256);
  EndpointBox reply_to(16), box(16);
  W_COERCE(reply_to.set(0, me));
  for (auto _ : state) {
    W_COERCE(peer.send(msg, reply_to));
    in.reset();
    W_COERCE(me.receive(in, box));
  }
  W_COERCE(me.release());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteRoundTrip256)->UseRealTime();

// The same exchange as plain blocking TCP between two processes.
void BM_RawTcpRoundTrip256(benchmark::State& state) {
  static Child echo({"rawecho", "256"});
  static const std::string echo_port = echo.line();
  static int s = raw_connect(static_cast<uint16_t>(std::atoi(echo_port.c_str())));
  char buf[256];
  std::memset(buf, 'r', sizeof buf);
  for (auto _ : state) exchange(s, buf, sizeof buf);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpRoundTrip256)->UseRealTime();

// Each item: one 8 KB message to a peer process that takes them; the time
// includes the peer's confirmation that every message arrived.
void BM_RemoteStream8K(benchmark::State& state) {
  static Child drain({"drain"});
  static Endpoint peer = named(drain.line());
  Endpoint me = make_port();
  Buffer msg(8192), sync(4), in(64);
  std::memset(msg.start(), 's', 8192);
  std::memcpy(sync.start(), "sync", 4);
  EndpointBox none(0), reply_to(16), box(16);
  W_COERCE(reply_to.set(0, me));
  for (auto _ : state) W_COERCE(peer.send(msg, none));
  W_COERCE(peer.send(sync, reply_to));
  W_COERCE(me.receive(in, box));
  const std::string counts(reinterpret_cast<char*>(in.start()), static_cast<size_t>(in.size()));
  if (counts !=
      std::to_string(state.iterations()) + " " + std::to_string(state.iterations() * 8192))
    state.SkipWithError(("the peer counted " + counts).c_str());
  W_COERCE(me.release());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_RemoteStream8K)->UseRealTime();

// The same stream as plain blocking writes of 8 KB to a peer process: the
// ceiling this machine's loopback sets for writes of that size.
void BM_RawTcpStream8K(benchmark::State& state) {
  static Child drain({"rawdrain"});
  static int s = raw_connect(static_cast<uint16_t>(std::atoi(drain.line().c_str())));
  std::vector<char> block(8192, 's');
  const uint64_t count = state.max_iterations;
  if (::write(s, &count, sizeof count) != sizeof count) std::abort();
  for (auto _ : state)
    if (::write(s, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  char ack;
  if (::read(s, &ack, 1) != 1) std::abort();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_RawTcpStream8K)->UseRealTime();

// Each item: a process that has never spoken to the peer connects, both prove
// the cluster key, and a first 256-byte message makes the round trip. A new
// communication system stands for each new process; making and ending it is
// not timed. Each listens on a loopback address of its own, so that its TCP
// id is new even when the system hands out a port again (the peer holds an
// id it saw end as dead).
void BM_ConnectHandshake(benchmark::State& state) {
  static Child echo({"echo"});
  static const std::string echo_text = echo.line();
  comm();  // the key and the settings, as for the other benchmarks
  Buffer msg(256), in(256);
  std::memset(msg.start(), 'c', 256);
  static int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CommOptions o = CommOptions::from_environment();
    o.address =
        "127.1." + std::to_string(next / 250) + "." + std::to_string(next % 250 + 1) + "/any";
    ++next;
    CommSystem* cs = nullptr;
    W_COERCE(CommSystem::newCommSystem(cs, o));
    Endpoint me, peer;
    W_COERCE(cs->make_endpoint(me));
    std::istringstream text(echo_text);
    W_COERCE(cs->make_endpoint(text, peer));
    EndpointBox reply_to(16), box(16);
    W_COERCE(reply_to.set(0, me));
    state.ResumeTiming();
    W_COERCE(peer.send(msg, reply_to));
    in.reset();
    W_COERCE(me.receive(in, box));
    state.PauseTiming();
    W_COERCE(peer.release());
    W_COERCE(me.release());
    W_COERCE(cs->shutdown());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
// Each connection leaves a listed transport at the peer: a bounded number.
BENCHMARK(BM_ConnectHandshake)->UseRealTime()->Iterations(400);

// The same as plain TCP: connect, 256 bytes there and back, close.
void BM_RawTcpConnect(benchmark::State& state) {
  static Child server({"rawaccept", "256"});
  static const uint16_t port = static_cast<uint16_t>(std::atoi(server.line().c_str()));
  char buf[256];
  std::memset(buf, 'c', sizeof buf);
  for (auto _ : state) {
    const int s = raw_connect(port);
    exchange(s, buf, sizeof buf);
    ::close(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpConnect)->UseRealTime()->Iterations(400);

}  // namespace
