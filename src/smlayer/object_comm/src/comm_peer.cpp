// comm_peer: a server process in miniature for the messaging tests. It starts
// a communication system (address from OCOMM_TCP, cluster key from
// OCOMM_KEY_FILE), prints its port's id text on a line of its own, and plays
// one part chosen by its first argument:
//   echo    answers every message to the endpoint in slot 0 of its box:
//           "stats" with its TCP counters (connects, rejects, failures,
//           unproven handshakes, transports), "quit" ends it, "crash" ends it
//           without any shutdown, anything else with the same bytes;
//   cross   reads a peer's id text and "go" from its input, sends to the peer,
//           receives one message, prints its counters, ends on "quit";
//   sender  reads a peer's id text, sends the messages named by its other
//           arguments (sizes in bytes), waits for one answer and ends; a
//           send that fails ends it at once with status 4;
//   drain   takes every message; answers "sync" to slot 0 with the number of
//           messages and bytes taken since the last "sync";
//   flood   reads the id texts of two ports A and B of one peer and a line
//           "N SIZE"; a thread sends N messages of SIZE bytes to A while the
//           main thread, a moment later, sends "to B" to B and prints "B sent";
//           "A done" follows once every message to A went out;
//   forge   reads a peer's id text, then lines "send HEX" (the bytes, with its
//           own port in slot 0) or "sendwith TEXT HEX" (with the endpoint TEXT
//           names in slot 0), answering "sent" or "error N"; "quit" ends it;
//   rawecho no messaging: a bare TCP server that sends back each block of
//           N bytes (second argument) it reads, on one connection;
//   mute    no messaging: takes connections and never answers;
//   rawdrain no messaging: takes counted batches of 8 KB blocks and confirms
//           each batch with one byte;
//   rawaccept no messaging: a bare TCP server that answers the first block
//           of N bytes (second argument) of each connection and closes it;
//   sinkx   a bare peer with the cluster key but no messaging: reads the other
//           process's port, takes its connection, connects back at the same
//           time, keeps the connection of the lower id and prints what arrives
//           in hexadecimal;
//   --help  the usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "handshake.h"
#include "local_endpoint.h"
#include "sthread_test_util.h"
#include "tcp_control.h"
#include "w_endian.h"
#include "w_getopt.h"

namespace {

constexpr const char* kUsage =
    "usage: comm_peer echo | cross | drain | sender SIZE... | flood | forge | rawecho [N] |\n"
    "       mute | rawdrain | rawaccept [N] | sinkx [N]\n";

// A number of the command line, or an error line and exit.
long long number_arg(const char* text, long long lo, long long hi) {
  return w_getopt::number_or_exit("comm_peer", text, lo, hi);
}

std::string read_line() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

std::string text_of(const Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.start()), static_cast<size_t>(b.size()));
}

CommSystem* comm = nullptr;

std::string stats_text() {
  TcpControl* tc = comm->control_of(Mepid::IP_TCP)->isTcp();
  char s[160];
  std::snprintf(s, sizeof s, "connects=%u rejects=%u failures=%u unproven=%u transports=%u",
                tc->stats().connects, tc->stats().rejects, tc->stats().failures,
                tc->stats().unproven, tc->transport_count());
  return s;
}

w_rc_t reply(const Endpoint& to, const std::string& text) {
  Buffer b(static_cast<int32_t>(text.size()));
  std::memcpy(b.start(), text.data(), text.size());
  EndpointBox none(0);
  return to.send(b, none);
}

int echo(CommSystem& cs, Endpoint& me) {
  (void)cs;
  Buffer in(1 << 20);
  for (;;) {
    EndpointBox box(16);
    in.reset();
    W_COERCE(me.receive(in, box));
    const std::string msg = text_of(in);
    Endpoint to;
    const bool has_to = !box.get(0, to).is_error();
    if (msg == "crash") _exit(3);
    if (msg == "quit") {
      if (has_to) W_COERCE(to.release());
      return 0;
    }
    if (has_to) {
      w_rc_t rc = reply(to, msg == "stats" ? stats_text() : msg);
      if (rc.is_error()) std::cerr << "comm_peer: reply: " << rc << std::endl;
    }
    W_COERCE(box.release());
  }
}

// Takes each message's own buffer (no copy), as a receiver of bulk data does.
int drain(Endpoint& me) {
  uint64_t messages = 0, bytes = 0;
  for (;;) {
    EndpointBox box(16);
    Buffer* in = nullptr;
    W_COERCE(me.receive_buffer(in, box));
    const std::string head(reinterpret_cast<const char*>(in->start()),
                           static_cast<size_t>(std::min(in->size(), 4)));
    const bool control = in->size() == 4;
    const int32_t size = in->size();
    delete in;
    if (control && head == "quit") return 0;
    Endpoint to;
    if (control && head == "sync" && !box.get(0, to).is_error()) {
      W_COERCE(reply(to, std::to_string(messages) + " " + std::to_string(bytes)));
      messages = bytes = 0;
    } else {
      ++messages;
      bytes += static_cast<uint64_t>(size);
    }
    W_COERCE(box.release());
  }
}

int cross(CommSystem& cs, Endpoint& me) {
  std::istringstream peer_text(read_line());
  Endpoint peer;
  W_COERCE(cs.make_endpoint(peer_text, peer));
  if (read_line() != "go") return 2;
  EndpointBox none(0);
  Buffer hello(5);
  std::memcpy(hello.start(), "hello", 5);
  W_COERCE(peer.send(hello, none));
  Buffer in(64);
  EndpointBox box(16);
  W_COERCE(me.receive(in, box));
  std::cout << stats_text() << " got=" << text_of(in) << std::endl;
  read_line();  // "quit", once the other side has printed too
  return 0;
}

int sender(CommSystem& cs, Endpoint& me, int argc, char** argv) {
  std::istringstream peer_text(read_line());
  Endpoint peer;
  W_COERCE(cs.make_endpoint(peer_text, peer));
  EndpointBox reply_to(16);
  W_COERCE(reply_to.set(0, me));
  for (int i = 2; i < argc; ++i) {
    const int32_t n = static_cast<int32_t>(number_arg(argv[i], 0, INT32_MAX));
    Buffer b(n);
    for (int32_t k = 0; k < n; ++k) b.start()[k] = static_cast<uint8_t>('a' + (i + k) % 26);
    const w_rc_t rc = peer.send(b, reply_to);
    if (rc.is_error()) {
      std::cerr << "comm_peer: send: " << rc << std::endl;
      return 4;
    }
  }
  Buffer in(64);
  EndpointBox box(16);
  W_COERCE(me.receive(in, box));
  W_COERCE(box.release());
  return 0;
}

// The messages to A may have to wait for credit while the one to B goes out
// on the same connection.
int flood(CommSystem& cs) {
  std::istringstream a_text(read_line()), b_text(read_line());
  Endpoint a, b;
  W_COERCE(cs.make_endpoint(a_text, a));
  W_COERCE(cs.make_endpoint(b_text, b));
  int count = 0, size = 0;
  std::istringstream(read_line()) >> count >> size;
  fn_thread_t to_a([&] {
    Buffer m(size);
    EndpointBox none(0);
    for (int i = 0; i < count; ++i) {
      std::memset(m.start(), 'a', static_cast<size_t>(size));
      std::memcpy(m.start(), &i, sizeof i);
      W_COERCE(a.send(m, none));
    }
  });
  W_COERCE(to_a.fork());
  sthread_t::me()->sleep(200);
  W_COERCE(reply(b, "to B"));
  std::cout << "B sent" << std::endl;
  W_COERCE(to_a.wait());
  std::cout << "A done" << std::endl;
  read_line();  // "quit"
  W_COERCE(a.release());
  W_COERCE(b.release());
  return 0;
}

std::vector<uint8_t> from_hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

int forge(CommSystem& cs, Endpoint& me) {
  std::istringstream peer_text(read_line());
  Endpoint peer;
  W_COERCE(cs.make_endpoint(peer_text, peer));
  for (;;) {
    std::istringstream line(read_line());
    std::string verb, hex, with;
    line >> verb;
    if (verb == "quit" || verb.empty()) break;
    Endpoint slot0 = me;
    if (verb == "sendwith") {
      line >> with;
      std::istringstream t(with);
      W_COERCE(cs.make_endpoint(t, slot0));
    }
    line >> hex;
    const std::vector<uint8_t> bytes = from_hex(hex);
    Buffer b(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(b.start(), bytes.data(), bytes.size());
    EndpointBox box(16);
    W_COERCE(box.set(0, slot0));
    const w_rc_t rc = peer.send(b, box);
    std::cout << (rc.is_error() ? "error " + std::to_string(rc.err_num()) : "sent") << std::endl;
  }
  W_COERCE(peer.release());
  return 0;
}

void hex_line(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
  std::printf("\n");
  std::fflush(stdout);
}

bool read_all(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Listens on a loopback port chosen by the system and prints it with
// `format`; -1 on failure.
int listen_loopback(uint16_t& port, const char* format) {
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 5) != 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  std::printf(format, port);
  std::fflush(stdout);
  return ls;
}

// The one connection of a bare server that prints its port.
int accept_one() {
  uint16_t own = 0;
  const int ls = listen_loopback(own, "%u\n");
  return ls < 0 ? -1 : ::accept(ls, nullptr, nullptr);
}

int rawecho(int argc, char** argv) {
  const size_t n = argc > 2 ? static_cast<size_t>(number_arg(argv[2], 1, 1 << 24)) : 256;
  const int s = accept_one();
  if (s < 0) return 2;
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> block(n);
  while (read_all(s, block.data(), n))
    if (::write(s, block.data(), n) != static_cast<ssize_t>(n)) break;
  ::close(s);
  return 0;
}

// Takes connections and never answers their handshakes.
int mute() {
  uint16_t own = 0;
  const int ls = listen_loopback(own, "[spec(2)[local:0x1:1][tcp:0x7f000001:%u]]\n");
  if (ls < 0) return 2;
  std::vector<int> held;
  for (;;) {
    const int s = ::accept(ls, nullptr, nullptr);
    if (s < 0) return 2;
    held.push_back(s);
  }
}

// Batches of N blocks of 8 KB, each batch announced by its 8-byte count and
// confirmed with one byte once all of it has arrived.
int rawdrain() {
  const int s = accept_one();
  if (s < 0) return 2;
  std::vector<uint8_t> block(8192);
  uint64_t count = 0;
  while (read_all(s, reinterpret_cast<uint8_t*>(&count), sizeof count)) {
    for (uint64_t i = 0; i < count; ++i)
      if (!read_all(s, block.data(), block.size())) return 2;
    if (::write(s, "k", 1) != 1) return 2;
  }
  ::close(s);
  return 0;
}

// Each connection: one block of N bytes in, the same bytes back, closed.
int rawaccept(int argc, char** argv) {
  const size_t n = argc > 2 ? static_cast<size_t>(number_arg(argv[2], 1, 1 << 24)) : 256;
  uint16_t own = 0;
  const int ls = listen_loopback(own, "%u\n");
  if (ls < 0) return 2;
  std::vector<uint8_t> block(n);
  for (;;) {
    const int s = ::accept(ls, nullptr, nullptr);
    if (s < 0) return 2;
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (read_all(s, block.data(), n) && ::write(s, block.data(), n) != static_cast<ssize_t>(n))
      return 2;
    ::close(s);
  }
}

// A bare peer that, while the other process's connect waits for its answer,
// connects back; both handshakes prove the key. Then it keeps the connection
// the lower id made and prints the first N bytes that arrive on it. It prints
// the hello it took (version and id, not the nonce), whether the other
// process proved the key to it, and the answer it got.
int sinkx(int argc, char** argv) {
  const size_t want = argc > 2 ? static_cast<size_t>(number_arg(argv[2], 0, 1 << 24)) : 256;
  ClusterKey key;
  if (key.load(std::getenv("OCOMM_KEY_FILE")).is_error()) return 2;
  uint16_t own = 0;
  const int ls = listen_loopback(own, "[spec(2)[local:0x1:1][tcp:0x7f000001:%u]]\n");
  if (ls < 0) return 2;
  const TcpMepid mine(0x7f000001, own);
  const uint16_t other = static_cast<uint16_t>(number_arg(read_line().c_str(), 1, 65535));
  // Accepting: the other process's hello, this side's challenge, its proof.
  const int in = ::accept(ls, nullptr, nullptr);
  uint8_t hello[handshake::hello_size];
  if (in < 0 || !read_all(in, hello, sizeof hello)) return 2;
  hex_line(hello, 20);
  uint8_t challenge[handshake::challenge_size];
  uint8_t nonce[handshake::nonce_size];
  (void)ClusterKey::random(nonce, sizeof nonce);
  handshake::write_challenge_head(mine, nonce, challenge);
  handshake::proof(key, handshake::side::acceptor, hello, challenge,
                   challenge + handshake::challenge_head_size);
  uint8_t proof[handshake::proof_size];
  if (::write(in, challenge, sizeof challenge) != sizeof challenge ||
      !read_all(in, proof, sizeof proof))
    return 2;
  const bool proved =
      handshake::proof_holds(key, handshake::side::connector, hello, challenge, proof);
  std::printf("proof=%s\n", proved ? "ok" : "bad");
  std::fflush(stdout);
  // Connecting back, with a handshake of this side's own.
  const int out = comm_test::loopback_connect(other);
  uint8_t my_hello[handshake::hello_size];
  (void)ClusterKey::random(nonce, sizeof nonce);
  handshake::write_hello(mine, nonce, my_hello);
  uint8_t got[handshake::challenge_size];
  if (out < 0 || ::write(out, my_hello, sizeof my_hello) != sizeof my_hello ||
      !read_all(out, got, sizeof got))
    return 2;
  handshake::proof(key, handshake::side::connector, my_hello, got, proof);
  uint8_t ans[handshake::answer_size];
  if (::write(out, proof, sizeof proof) != sizeof proof || !read_all(out, ans, sizeof ans))
    return 2;
  std::printf("answer=%d\n", (ans[0] << 8) | ans[1]);
  std::fflush(stdout);
  const bool below = own < other;
  const uint8_t reply[2] = {0, static_cast<uint8_t>(below ? 0 : 1)};
  if (::write(in, reply, 2) != 2) return 2;
  const int kept = below ? out : in;
  std::vector<uint8_t> bytes(want);
  if (!read_all(kept, bytes.data(), want)) return 2;
  hex_line(bytes.data(), want);
  read_line();  // "quit"
  ::close(in);
  ::close(out);
  ::close(ls);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (mode == "sinkx") return sinkx(argc, argv);
  if (mode == "rawecho") return rawecho(argc, argv);
  if (mode == "rawdrain") return rawdrain();
  if (mode == "rawaccept") return rawaccept(argc, argv);
  if (mode == "mute") return mute();
  CommSystem* cs = nullptr;
  W_COERCE(CommSystem::newCommSystem(cs));
  comm = cs;
  Endpoint me;
  W_COERCE(cs->make_endpoint(me));
  std::cout << me << std::endl;
  int status = 2;
  if (mode == "echo")
    status = echo(*cs, me);
  else if (mode == "drain")
    status = drain(me);
  else if (mode == "cross")
    status = cross(*cs, me);
  else if (mode == "sender")
    status = sender(*cs, me, argc, argv);
  else if (mode == "forge")
    status = forge(*cs, me);
  else if (mode == "flood")
    status = flood(*cs);
  else
    std::fputs(kUsage, stderr);
  W_COERCE(cs->shutdown());
  return status;
}
