// Tests of messaging between processes on loopback: round trips with ports in
// the box, death notices when a peer ends, a long message into a short buffer,
// connects from both sides settled to one connection with the exact bytes on
// the wire, a connect the peer kept closing a claimant of its id admitted
// meanwhile, raw clients with bad handshakes and malformed messages dropped
// while the process goes on serving its other peers, floods of silent
// connections and the bounds on handshakes, ids tied to their addresses, the
// rate of the refusals' log lines, and peers reached again after a failed
// connect. The peers are comm_peer processes; this test process is one more
// server process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "handshake.h"
#include "local_endpoint.h"
#include "proxy_endpoint.h"
#include "sthread.h"
#include "sthread_test_util.h"
#include "tcp_control.h"
#include "tcp_transport.h"
#include "w_endian.h"
#include "wire.h"

namespace {

using Peer = CommSystemPeer;
using comm_test::Child;
using comm_test::text_of;

using Bytes = std::vector<uint8_t>;

uint16_t port_of(const std::string& spec_text) {
  const size_t at = spec_text.rfind(':');
  return static_cast<uint16_t>(std::atoi(spec_text.c_str() + at + 1));
}

std::string hex(const Bytes& b) { return comm_test::hex(b.data(), b.size()); }

// The text of another port of the process that `proxy` names.
std::string echo_text_with_serial(MetaEndpoint* proxy, uint32_t serial) {
  const Mepid* local = proxy->spec()->get_type(Mepid::LOCAL);
  const Mepid* tcp = proxy->spec()->get_type(Mepid::IP_TCP);
  std::ostringstream o;
  o << "[spec(2)" << LocalMepid(local->isLocal()->handle() + 16, serial) << *tcp << "]";
  return o.str();
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    W_COERCE(cs->make_endpoint(me));
  }
  void TearDown() override {
    W_COERCE(me.release());
    W_COERCE(cs->shutdown());
  }
  Endpoint named(const std::string& s) {
    std::istringstream in(s);
    Endpoint ep;
    W_COERCE(cs->make_endpoint(in, ep));
    return ep;
  }
  w_rc_t send(const Endpoint& to, const std::string& text, bool reply_here = true) {
    Buffer b(static_cast<int32_t>(text.size()));
    std::memcpy(b.start(), text.data(), text.size());
    EndpointBox box(16);
    if (reply_here) W_COERCE(box.set(0, me));
    return to.send(b, box);
  }
  std::string receive(int32_t capacity = 1 << 20) {
    Buffer b(capacity);
    EndpointBox box(16);
    W_COERCE(me.receive(b, box));
    W_COERCE(box.release());
    return text_of(b);
  }
  TcpControl& tcp() { return *cs->control_of(Mepid::IP_TCP)->isTcp(); }
  std::string my_text() {
    std::ostringstream o;
    o << me;
    return o.str();
  }

  CommSystem* cs = nullptr;
  Endpoint me;
};

TEST_F(ProcessTest, MessagesMakeTheRoundTripWithTheirPorts) {
  Child echo({"echo"});
  Endpoint peer = named(echo.line());
  ASSERT_FALSE(send(peer, "ping").is_error());
  EXPECT_EQ(receive(), "ping");
  EXPECT_EQ(tcp().transport_count(), 1u);
  // A body longer than the first block, and a header longer than the block.
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  ASSERT_FALSE(send(peer, big).is_error());
  EXPECT_EQ(receive(), big);
  std::vector<Endpoint> ports(10);
  EndpointBox many(16);
  W_COERCE(many.set(0, me));
  for (uint32_t i = 0; i < ports.size(); ++i) {
    W_COERCE(cs->make_endpoint(ports[i]));
    W_COERCE(many.set(i + 1, ports[i]));
  }
  Buffer b(5);
  std::memcpy(b.start(), "boxed", 5);
  ASSERT_FALSE(peer.send(b, many).is_error());
  EXPECT_EQ(receive(), "boxed");
  for (auto& p : ports) EXPECT_EQ(p.refs(), 1u) << "no reference travels to the peer";
  for (auto& p : ports) W_COERCE(p.release());
  // The proxy's id was obtained once, on its first send.
  ProxyMetaEndpoint* proxy = Peer::mep(peer)->isProxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->id(), proxy->spec()->get_type(Mepid::LOCAL));
  // A second proxy on the same peer shares its connection. Its port does not
  // exist there: the peer drops the message whole, body and all.
  std::string other = echo_text_with_serial(Peer::mep(peer), 12345);
  Endpoint nowhere = named(other);
  EXPECT_EQ(&Peer::mep(nowhere)->node(), &Peer::mep(peer)->node());
  ASSERT_FALSE(send(nowhere, std::string(3000, 'z')).is_error());
  EXPECT_NE(Peer::mep(nowhere)->isProxy()->id(), proxy->id()) << "each proxy its own id";
  ASSERT_FALSE(send(peer, "after the dropped one").is_error());
  EXPECT_EQ(receive(), "after the dropped one");
  ASSERT_FALSE(send(peer, "stats").is_error());
  EXPECT_EQ(receive(), "connects=1 rejects=0 failures=0 unproven=0 transports=1");
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(nowhere.release());
  W_COERCE(peer.release());
}

TEST_F(ProcessTest, AWatcherLearnsOfThePeersEnd) {
  for (const char* end : {"quit", "crash"}) {
    Child echo({"echo"});
    Endpoint peer = named(echo.line());
    Endpoint watcher;
    W_COERCE(cs->make_endpoint(watcher));
    Buffer notice(4);
    std::memcpy(notice.start(), "dead", 4);
    ASSERT_FALSE(peer.notify(watcher, notice).is_error());
    ASSERT_FALSE(send(peer, "ping").is_error());
    EXPECT_EQ(receive(), "ping");
    ASSERT_FALSE(send(peer, end, false).is_error());
    Buffer got(16);
    EndpointBox box(16);
    ASSERT_FALSE(watcher.receive(got, box).is_error()) << end;
    EXPECT_EQ(text_of(got), "dead");
    Endpoint dead;
    ASSERT_FALSE(box.get(0, dead).is_error());
    EXPECT_TRUE(dead == peer);
    EXPECT_TRUE(peer.isDead());
    EXPECT_EQ(send(peer, "anyone?").err_num(), ocommDEAD);
    EXPECT_EQ(echo.wait(), std::strcmp(end, "quit") == 0 ? 0 : 3);
    W_COERCE(dead.release());
    W_COERCE(peer.release());
    W_COERCE(watcher.release());
  }
}

TEST_F(ProcessTest, ALongMessageIntoAShortBufferLeavesTheNextIntact) {
  Child sender({"sender", "1000", "10"});
  Endpoint peer = named(sender.line());
  sender.say(my_text());
  testing::internal::CaptureStdout();
  Buffer small(100);
  EndpointBox box(16);
  ASSERT_FALSE(me.receive(small, box).is_error());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(small.size(), 100);
  EXPECT_EQ(small.start()[99], static_cast<uint8_t>('a' + (2 + 99) % 26));
  EXPECT_NE(out.find("TcpMessage::deliver: message 1000 truncated to buffer 100."),
            std::string::npos)
      << out;
  Endpoint back;
  ASSERT_FALSE(box.get(0, back).is_error());
  W_COERCE(box.release());
  Buffer next(64);
  ASSERT_FALSE(me.receive(next, box).is_error());
  std::string want;
  for (int k = 0; k < 10; ++k) want += static_cast<char>('a' + (3 + k) % 26);
  EXPECT_EQ(text_of(next), want) << "the 900 bytes nobody took were skipped";
  W_COERCE(box.release());
  ASSERT_FALSE(send(peer, "done", false).is_error());
  EXPECT_EQ(sender.wait(), 0);
  W_COERCE(peer.release());
}

// Several threads sending large messages through one proxy at once: each
// message goes out whole, one after the other, and comes back intact.
TEST_F(ProcessTest, ThreadsSendingThroughOneProxyDoNotMixTheirMessages) {
  Child echo({"echo"});
  Endpoint peer = named(echo.line());
  constexpr int threads = 3, each = 4;
  std::vector<std::unique_ptr<fn_thread_t>> senders;
  for (int t = 0; t < threads; ++t) {
    senders.push_back(std::make_unique<fn_thread_t>([this, peer, t] {
      for (int i = 0; i < each; ++i)
        W_COERCE(send(peer, std::string(200000 + 1000 * i, static_cast<char>('a' + t))));
    }));
    W_COERCE(senders.back()->fork());
  }
  int seen[threads] = {};
  for (int m = 0; m < threads * each; ++m) {
    const std::string got = receive();
    ASSERT_GE(got.size(), 200000u);
    const int t = got[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < threads);
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "a message mixed with another";
    EXPECT_EQ(got.size(), 200000u + 1000u * seen[t]) << "in the order each thread sent them";
    ++seen[t];
  }
  for (auto& t : senders) W_COERCE(t->wait());
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

// A peer that takes the connection but never answers the handshake holds up
// only the sends to it: other peers are served meanwhile, and the stalled
// send gives up in bounded time with the peer dead.
TEST_F(ProcessTest, ASilentPeerStallsOnlyTheSendsToIt) {
  Child mute({"mute"});
  Child echo({"echo"});
  Endpoint silent = named(mute.line());
  Endpoint peer = named(echo.line());
  bool done = false;
  w_rc_t stalled;
  fn_thread_t sender([&] {
    stalled = send(silent, "anyone?", false);
    done = true;
  });
  W_COERCE(sender.fork());
  sthread_t::yield();
  ASSERT_FALSE(done) << "the handshake waits for the silent peer";
  ASSERT_FALSE(send(peer, "meanwhile").is_error());
  EXPECT_EQ(receive(), "meanwhile");
  EXPECT_FALSE(done) << "served while the other send still waits";
  W_COERCE(sender.wait());
  EXPECT_EQ(stalled.err_num(), ocommDEAD);
  EXPECT_TRUE(silent.isDead());
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(silent.release());
  W_COERCE(peer.release());
}

// A bare peer that connects back while this process is connecting to it: the
// connection made by the process with the lower id is the one kept.
TEST_F(ProcessTest, ConnectsFromBothSidesSettleToOneConnection) {
  Child sink({"sinkx", "256"});
  const std::string sink_text = sink.line();
  const uint16_t sink_port = port_of(sink_text);
  const uint16_t my_port = tcp().id().port();
  sink.say(std::to_string(my_port));
  Endpoint peer = named(sink_text);
  ASSERT_FALSE(send(peer, "hello", false).is_error());

  Bytes hello(20);
  w_be::store32(&hello[0], handshake::version);
  w_be::store32(&hello[4], 16);
  w_be::store32(&hello[8], 1);
  w_be::store32(&hello[12], 0x7f000001);
  w_be::store16(&hello[16], my_port);
  EXPECT_EQ(sink.line(), hex(hello)) << "the hello: the version and this process's TCP id";
  EXPECT_EQ(sink.line(), "proof=ok") << "this process proved the key";
  const bool sink_below = sink_port < my_port;
  EXPECT_EQ(sink.line(), sink_below ? "answer=1" : "answer=0");
  Bytes block(256, 0);
  w_be::store16(&block[0], 24);
  w_be::store32(&block[4], 5);
  w_be::store32(&block[8], 16);
  w_be::store32(&block[12], 5);
  w_be::store32(&block[16], 1);
  w_be::store32(&block[20], 1);
  std::memcpy(&block[24], "hello", 5);
  EXPECT_EQ(sink.line(), hex(block)) << "one 256-byte block: header, body, zero filler";
  EXPECT_EQ(tcp().transport_count(), 1u);
  EXPECT_EQ(tcp().stats().connects, sink_below ? 1u : 0u);
  EXPECT_EQ(tcp().stats().rejects, sink_below ? 0u : 1u);
  sink.say("quit");
  EXPECT_EQ(sink.wait(), 0);
  W_COERCE(peer.release());
}

TEST_F(ProcessTest, TwoProcessesConnectingAtOnceKeepOneConnection) {
  Child a({"cross"}), b({"cross"});
  const std::string ta = a.line(), tb = b.line();
  a.say(tb);
  b.say(ta);
  a.say("go");
  b.say("go");
  const std::string sa = a.line(), sb = b.line();
  EXPECT_NE(sa.find("transports=1 got=hello"), std::string::npos) << sa;
  EXPECT_NE(sb.find("transports=1 got=hello"), std::string::npos) << sb;
  unsigned ca = 0, cb = 0, ra = 0, rb = 0;
  std::sscanf(sa.c_str(), "connects=%u rejects=%u", &ca, &ra);
  std::sscanf(sb.c_str(), "connects=%u rejects=%u", &cb, &rb);
  EXPECT_EQ(ca + cb, 1u) << sa << " / " << sb;
  EXPECT_LE(ra + rb, 1u);
  a.say("quit");
  b.say("quit");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

// Bodies longer than a first block arrive whole, to a waiting receive and
// into the queue alike, in order; what the receiver took goes back to the
// peer as credit only once enough has gathered.
TEST_F(ProcessTest, LongBodiesArriveWholeAndInOrder) {
  Child echo({"echo"});
  Endpoint peer = named(echo.line());
  const std::string bodies[] = {std::string(50000, 'q'), "short", std::string(70000, 'r')};
  for (const std::string& b : bodies) ASSERT_FALSE(send(peer, b).is_error());
  for (const std::string& b : bodies) EXPECT_EQ(receive(1 << 17), b);
  EXPECT_EQ(Peer::local(me).stats().arrived, 3);
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

// ---- raw clients ----

int raw_connect(uint16_t port) {
  const int s = comm_test::loopback_connect(port);
  EXPECT_GE(s, 0);
  return s;
}

// A connection to this machine's loopback `port` made from the loopback
// address `source`; -1 when it fails.
int raw_connect_from(uint32_t source, uint16_t port) {
  const int s = comm_test::connect_from(source, port, true);
  if (s < 0)
    ADD_FAILURE() << "connect from " << TcpMepid(source, 0) << ": " << std::strerror(errno);
  return s;
}

// Sockets closed when the scope ends, however it ends.
struct Sockets {
  std::vector<int> held;
  ~Sockets() {
    for (int s : held)
      if (s >= 0) ::close(s);
  }
};

Bytes tcp_id(uint16_t port) {
  Bytes id(16);
  w_be::store32(&id[0], 16);
  w_be::store32(&id[4], 1);
  w_be::store32(&id[8], 0x7f000001);
  w_be::store16(&id[12], port);
  return id;
}

// The raw clients' waits give up the processor between polls: the process
// they talk to may be this one.
bool readable_within(int s, int ms) {
  for (int waited = 0; waited < ms; waited += 2) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) return true;
    sthread_t::me()->sleep(2);
  }
  return false;
}

// All of b, or as much as the peer took before it closed the connection.
bool put_all(int s, const Bytes& b) {
  size_t done = 0;
  for (int idle = 0; done < b.size() && idle < 10000;) {
    const ssize_t k = ::send(s, b.data() + done, b.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      done += static_cast<size_t>(k);
      idle = 0;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      sthread_t::me()->sleep(2);
      idle += 2;
    } else {
      return false;
    }
  }
  return done == b.size();
}

void put(int s, const Bytes& b) { EXPECT_TRUE(put_all(s, b)); }

// Exactly n bytes from the peer, each wait at most 10 seconds; fewer when the
// connection ends or the peer stays silent.
Bytes take(int s, size_t n) {
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    if (!readable_within(s, 10000)) break;
    const ssize_t k = ::recv(s, b.data() + got, n - got, MSG_DONTWAIT);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  b.resize(got);
  return b;
}

const ClusterKey& test_key() {
  static ClusterKey* key = [] {
    auto* k = new ClusterKey;
    W_COERCE(k->load(comm_test::cluster_key_file().c_str()));
    return k;
  }();
  return *key;
}

// A raw client's handshake as the process `declared`: its hello, then, when
// a challenge comes, the proof of `key`, or one made up when `key` is null.
// The answer; -1 when the connection ends without one.
int handshake_as(int s, const TcpMepid& declared, const ClusterKey* key = &test_key()) {
  uint8_t nonce[handshake::nonce_size];
  EXPECT_TRUE(ClusterKey::random(nonce, sizeof nonce));
  Bytes hello(handshake::hello_size);
  handshake::write_hello(declared, nonce, hello.data());
  put(s, hello);
  const Bytes challenge = take(s, handshake::challenge_size);
  if (challenge.size() != handshake::challenge_size) return -1;
  Bytes proof(handshake::proof_size);
  if (key != nullptr) {
    EXPECT_TRUE(handshake::proof_holds(*key, handshake::side::acceptor, hello.data(),
                                       challenge.data(),
                                       challenge.data() + handshake::challenge_head_size))
        << "the peer proved the key first";
    handshake::proof(*key, handshake::side::connector, hello.data(), challenge.data(),
                     proof.data());
  } else {
    EXPECT_TRUE(ClusterKey::random(proof.data(), proof.size()));
  }
  put(s, proof);
  const Bytes a = take(s, handshake::answer_size);
  return a.size() == handshake::answer_size ? w_be::load16(a.data()) : -1;
}

// The same as the process at the loopback port `declared`.
int handshake_as(int s, uint16_t declared, const ClusterKey* key = &test_key()) {
  return handshake_as(s, TcpMepid(0x7f000001, declared), key);
}

// True when the peer closes the connection within 10 seconds.
bool closed_by_peer(int s) {
  if (!readable_within(s, 10000)) return false;
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT) <= 0;
}

Bytes block_with(uint16_t header_length, uint32_t body_length, const Bytes& rest) {
  // Sized at once: inserting the rest into the 8-byte vector makes GCC 12 at
  // -O3 report a copy past its old end (-Warray-bounds, a known false
  // positive).
  Bytes b(8 + rest.size());
  w_be::store16(&b[0], header_length);
  w_be::store32(&b[4], body_length);
  std::copy(rest.begin(), rest.end(), b.begin() + 8);
  if (b.size() < 256) b.resize(256, 0);
  return b;
}

Bytes local_id(uint32_t handle, uint32_t serial) {
  Bytes b(16);
  w_be::store32(&b[0], 16);
  w_be::store32(&b[4], 5);
  w_be::store32(&b[8], handle);
  w_be::store32(&b[12], serial);
  return b;
}

Bytes nested_spec(int depth) {
  Bytes b = tcp_id(9);
  for (int i = 0; i < depth; ++i) {
    Bytes outer(12);
    w_be::store32(&outer[0], static_cast<uint32_t>(12 + b.size()));
    w_be::store32(&outer[4], 9);
    w_be::store32(&outer[8], 1);
    outer.insert(outer.end(), b.begin(), b.end());
    b = outer;
  }
  return b;
}

TEST_F(ProcessTest, RawClientsAreAnsweredOrDroppedWhileThePeerGoesOn) {
  Child echo({"echo"});
  const std::string echo_text = echo.line();
  const uint16_t port = port_of(echo_text);
  // Its port's local id, as its text names it.
  unsigned handle = 0, serial = 0;
  ASSERT_EQ(std::sscanf(echo_text.c_str(), "[spec(2)[local:%x:%u]", &handle, &serial), 2);
  const Bytes dest = local_id(handle, serial);

  // A handshake with the key is accepted; a second one from the same id is not.
  const int first = raw_connect(port);
  EXPECT_EQ(handshake_as(first, 50001), 1);
  const int second = raw_connect(port);
  EXPECT_EQ(handshake_as(second, 50001), 0);
  EXPECT_TRUE(closed_by_peer(second));
  ::close(second);

  // Malformed frames, each on a connection of its own.
  Bytes deep_box{0, 1, 0, 1};
  const Bytes deep = nested_spec(40);
  deep_box.insert(deep_box.end(), deep.begin(), deep.end());
  Bytes deep_rest = dest;
  deep_rest.insert(deep_rest.end(), deep_box.begin(), deep_box.end());
  Bytes lying_box{0xff, 0xff};
  lying_box.resize(2 + 2 * MepidBox::bitmap_size(0xffff), 0xff);
  Bytes lying_rest = dest;
  lying_rest.insert(lying_rest.end(), lying_box.begin(), lying_box.end());
  Bytes unknown_kind = block_with(24, 0, dest);
  w_be::store16(&unknown_kind[2], 7);
  Bytes long_credit = block_with(24, 300, dest);
  w_be::store16(&long_credit[2], TcpTransport::frame_credit);
  const struct {
    const char* what;
    Bytes bytes;
  } bad[] = {
      {"header length below its fixed part", block_with(4, 0, dest)},
      {"a huge body", block_with(24, 0x7fffffff, dest)},
      {"a destination past the header", block_with(20, 0, dest)},
      {"specs nested 40 deep",
       block_with(static_cast<uint16_t>(8 + deep_rest.size()), 0, deep_rest)},
      {"a box that lies about its ids",
       block_with(static_cast<uint16_t>(8 + lying_rest.size()), 0, lying_rest)},
      {"a destination that is not a port", block_with(24, 0, tcp_id(9))},
      {"a frame of unknown kind", unknown_kind},
      {"credit longer than a block", long_credit},
  };
  put(first, bad[0].bytes);
  EXPECT_TRUE(closed_by_peer(first)) << bad[0].what;
  ::close(first);
  for (size_t i = 1; i < std::size(bad); ++i) {
    const int s = raw_connect(port);
    EXPECT_EQ(handshake_as(s, static_cast<uint16_t>(50001 + i)), 1) << bad[i].what;
    put(s, bad[i].bytes);
    EXPECT_TRUE(closed_by_peer(s)) << bad[i].what;
    ::close(s);
  }

  // Bad handshakes: a local id instead of a TCP id, nothing at all, and a
  // proof made up without the key; none is answered.
  const int wrong = raw_connect(port);
  Bytes hello(handshake::hello_size, 0);
  w_be::store32(&hello[0], handshake::version);
  const Bytes local = local_id(1, 1);
  std::copy(local.begin(), local.end(), hello.begin() + 4);
  put(wrong, hello);
  EXPECT_TRUE(closed_by_peer(wrong)) << "closed without a challenge";
  ::close(wrong);
  ::close(raw_connect(port));
  const int keyless = raw_connect(port);
  EXPECT_EQ(handshake_as(keyless, 50100, nullptr), -1) << "closed without an answer";
  ::close(keyless);

  // The peer still serves this process.
  Endpoint peer = named(echo_text);
  ASSERT_FALSE(send(peer, "still there?").is_error());
  EXPECT_EQ(receive(), "still there?");
  ASSERT_FALSE(send(peer, "stats").is_error());
  const std::string stats = receive();
  EXPECT_NE(stats.find("rejects=1 failures=0 unproven=3"), std::string::npos) << stats;
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

// ---- peers that misbehave ----

// Bytes the allocator has handed out; 0 where the sanitizer's allocator keeps
// its own books.
size_t allocated_bytes() {
#if defined(TARV_ASAN)
  return 0;
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Whether `done` holds within `ms`, giving up the processor meanwhile.
template <typename F>
bool within(int ms, F done) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    sthread_t::me()->sleep(5);
  }
  return done();
}

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A process with another key reaches nobody here. A raw client without the
// key that declares the id of a peer yet to connect is refused before that id
// counts: the peer's own connection is kept afterwards.
TEST_F(ProcessTest, APeerWithoutTheKeyIsRefusedBeforeItsIdIsTaken) {
  {
    Child stranger({"sender", "10"}, comm_test::peer_program(),
                   {"OCOMM_KEY_FILE=" + comm_test::other_key_file()});
    EXPECT_FALSE(stranger.line().empty());
    stranger.say(my_text());
    EXPECT_EQ(stranger.wait(), 4) << "its send fails";
  }
  EXPECT_TRUE(within(500, [&] { return tcp().stats().unproven >= 1; }));
  EXPECT_EQ(Peer::local(me).queued(), 0) << "nothing of it arrived";
  EXPECT_EQ(tcp().transport_count(), 0u);

  Child sender({"sender", "5"});
  const std::string text = sender.line();
  const int claim = raw_connect(tcp().id().port());
  // Kept, the claim would hold the peer's id and the receive below never end.
  ASSERT_EQ(handshake_as(claim, port_of(text), nullptr), -1) << "refused without an answer";
  ::close(claim);
  sender.say(my_text());
  EXPECT_EQ(receive().size(), 5u) << "the peer's own connection was kept";
  EXPECT_EQ(tcp().stats().rejects, 0u);
  Endpoint peer = named(text);
  ASSERT_FALSE(send(peer, "done", false).is_error());
  EXPECT_EQ(sender.wait(), 0);
  W_COERCE(peer.release());
}

// Peers that connect at once while this process is busy (its listener thread
// gets no turn to accept) are all taken by the system at once: none has its
// connect dropped, to be retried a second or more later, near the bound a
// connect may take before the peer counts as dead.
TEST_F(ProcessTest, ABurstOfConnectsWhileThisProcessIsBusyIsTakenAtOnce) {
  constexpr int kBurst = 24;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(tcp().id().port());
  std::vector<pollfd> socks;
  for (int i = 0; i < kBurst; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    const int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    socks.push_back({s, POLLOUT, 0});
  }
  // The process waits in the system on purpose: no thread of it runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  int connected = 0;
  while (connected < kBurst && std::chrono::steady_clock::now() < until) {
    ::poll(socks.data(), socks.size(), 20);
    connected = 0;
    for (const pollfd& p : socks) {
      int err = -1;
      socklen_t len = sizeof err;
      if ((p.revents & POLLOUT) != 0 && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0)
        ++connected;
    }
  }
  EXPECT_EQ(connected, kBurst);
  for (const pollfd& p : socks) ::close(p.fd);
}

// The sockets open in process `pid`, as "socket:[inode]".
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> found;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) found.insert(target);
  }
  return found;
}

// A program this process starts inherits none of the messaging's sockets: a
// listener kept open there would take connections for this process after it
// ended, and a connection closed here would stay open for its peer.
TEST_F(ProcessTest, AProgramStartedLaterHoldsNoneOfTheMessagingSockets) {
  // A connection made from here and one accepted here.
  Child echo({"echo"});
  Endpoint peer = named(echo.line());
  ASSERT_FALSE(send(peer, "ping").is_error());
  EXPECT_EQ(receive(), "ping");
  Child sender({"sender", "3"});
  Endpoint back = named(sender.line());
  sender.say(my_text());
  EXPECT_EQ(receive().size(), 3u);
  Child later({"echo"});
  EXPECT_FALSE(later.line().empty());
  const std::set<std::string> mine = sockets_of(::getpid());
  EXPECT_GE(mine.size(), 3u) << "the listener and the two connections";
  for (const std::string& s : sockets_of(later.pid())) EXPECT_EQ(mine.count(s), 0u) << s;
  ASSERT_FALSE(send(back, "done", false).is_error());
  EXPECT_EQ(sender.wait(), 0);
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(back.release());
  W_COERCE(peer.release());
}

// A process that binds the address of one that ended is a new peer, met
// either way: connecting here (its connection is admitted and answered) or
// connected to from here. The ended process's endpoints stay dead, and its
// connection no longer stands for the address.
TEST_F(ProcessTest, ANewProcessAtAnEndedPeersAddressIsANewPeer) {
  // Waits until `ep`'s process is dead here.
  auto await_death = [&](Endpoint& ep) {
    Endpoint watcher;
    W_COERCE(cs->make_endpoint(watcher));
    Buffer notice(4);
    std::memcpy(notice.start(), "dead", 4);
    if (!ep.notify(watcher, notice).is_error()) {
      Buffer got(16);
      EndpointBox box(16);
      W_COERCE(watcher.receive(got, box));
      W_COERCE(box.release());
    }
    W_COERCE(watcher.release());
  };
  // A sender: the message it sends comes, and the answer to its port in
  // slot 0 goes back. Run on a thread of its own so that a sender that
  // cannot reach this process ends the wait by its own end.
  auto exchange = [&](Child& sender, size_t size) -> Endpoint {
    sender.say(my_text());
    std::string got;
    w_rc_t answered = RC(ocommDEAD);
    Endpoint back;
    fn_thread_t taker([&] {
      Buffer b(1 << 10);
      EndpointBox box(16);
      W_COERCE(me.receive(b, box));
      got = text_of(b);
      if (!box.get(0, back).is_error()) {
        W_COERCE(back.acquire());  // held for the death notice below
        answered = send(back, "answer", false);
      }
      W_COERCE(box.release());
    });
    W_COERCE(taker.fork());
    EXPECT_EQ(sender.wait(), 0) << "its message went out and the answer came back";
    if (got.empty()) {
      EXPECT_FALSE(send(me, "nothing came", false).is_error());
    }
    W_COERCE(taker.wait());
    EXPECT_EQ(got.size(), size);
    EXPECT_FALSE(answered.is_error()) << answered;
    return back;
  };

  Child first({"sender", "5"});
  const std::string first_text = first.line();
  const std::string port = std::to_string(port_of(first_text));
  Endpoint first_port = exchange(first, 5);
  await_death(first_port);
  EXPECT_TRUE(within(2000, [&] { return tcp().transport_count() == 0; }))
      << "the ended connection is not listed";

  const std::vector<std::string> same_address = {"OCOMM_TCP=127.0.0.1/" + port};
  Child second({"sender", "7"}, comm_test::peer_program(), same_address);
  ASSERT_EQ(std::to_string(port_of(second.line())), port);
  Endpoint second_port = exchange(second, 7);
  EXPECT_FALSE(second_port == first_port);
  await_death(second_port);

  Child echo({"echo"}, comm_test::peer_program(), same_address);
  const std::string echo_text = echo.line();
  ASSERT_EQ(std::to_string(port_of(echo_text)), port);
  Endpoint peer = named(echo_text);
  ASSERT_FALSE(send(peer, "ping").is_error()) << "connected to the new process";
  EXPECT_EQ(receive(), "ping");
  EXPECT_EQ(send(first_port, "anyone?", false).err_num(), ocommDEAD)
      << "the ended process's port stays dead";
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  for (Endpoint* e : {&first_port, &second_port, &peer})
    if (e->is_valid()) W_COERCE(e->release());
}

// A peer's message that carries an endpoint of a process outside this one's
// cluster description (a listener on loopback that nobody named) gives that
// process no place here: the slot arrives empty, no node is made for it, and
// nothing connects to it.
TEST_F(ProcessTest, AnAddressOnlyAMessageNamesIsNeverConnectedTo) {
  const int outsider = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(outsider, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(outsider, 5), 0);
  ASSERT_EQ(::getsockname(outsider, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string outsider_text =
      "[spec(2)[local:0x1:1][tcp:0x7f000001:" + std::to_string(ntohs(a.sin_port)) + "]]";
  Child forger({"forge"});
  EXPECT_FALSE(forger.line().empty());
  forger.say(my_text());
  const uint32_t nodes = cs->node_count();
  forger.say("sendwith " + outsider_text + " " + comm_test::hex("hi", 2));
  EXPECT_EQ(forger.line(), "sent");
  Buffer got(16);
  EndpointBox box(16);
  W_COERCE(me.receive(got, box));
  EXPECT_EQ(text_of(got), "hi");
  Endpoint carried;
  EXPECT_TRUE(box.get(0, carried).is_error()) << "the outsider's endpoint arrived as an empty slot";
  W_COERCE(box.release());
  EXPECT_EQ(cs->stats().foreign_endpoints, 1u);
  EXPECT_EQ(cs->node_count(), nodes) << "no node for the outsider";
  EXPECT_FALSE(readable_within(outsider, 300)) << "nobody connected to the outsider";
  forger.say("quit");
  EXPECT_EQ(forger.wait(), 0);
  ::close(outsider);
}

// A communication system of this process with options of its own and a port.
struct OwnComm {
  explicit OwnComm(const CommOptions& o) {
    W_COERCE(comm_test::start_comm(cs, o));
    W_COERCE(cs->make_endpoint(me));
  }
  ~OwnComm() {
    W_COERCE(me.release());
    W_COERCE(cs->shutdown());
  }
  CommSystem* cs = nullptr;
  Endpoint me;
};

// A client that connects and says nothing holds up nobody: a peer that
// connects meanwhile is served at once, and the silent one is closed at the
// hello's deadline, before the handshake's.
TEST(ProcessHandshake, ASilentConnectionDelaysNobody) {
  CommOptions o = comm_test::test_options();
  o.handshake_timeout_ms = 4000;
  o.hello_timeout_ms = 500;
  OwnComm own(o);
  CommSystem* cs = own.cs;
  Endpoint& me = own.me;
  TcpControl& tc = Peer::tcp(*cs);
  const uint16_t port = tc.id().port();
  {
    const int silent = raw_connect(port);
    const int64_t opened = steady_ms();
    Child sender({"sender", "7"});
    const std::string text = sender.line();
    const int64_t start = steady_ms();
    std::ostringstream mine;
    mine << me;
    sender.say(mine.str());
    Buffer got(64);
    EndpointBox box(16);
    W_COERCE(me.receive(got, box));
    W_COERCE(box.release());
    EXPECT_EQ(got.size(), 7);
    EXPECT_LT(steady_ms() - start, 1500) << "served without waiting for the silent one";
    EXPECT_TRUE(closed_by_peer(silent));
    EXPECT_LT(steady_ms() - opened, 3000) << "closed at the hello's deadline";
    ::close(silent);
    EXPECT_EQ(tc.stats().unproven, 1u);
    std::istringstream in(text);
    Endpoint peer;
    W_COERCE(cs->make_endpoint(in, peer));
    Buffer done(4);
    EndpointBox none(0);
    W_COERCE(peer.send(done, none));
    EXPECT_EQ(sender.wait(), 0);
    W_COERCE(peer.release());
  }
}

// One source address has at most its share of handshakes at once, and the
// process at most its bound: a further connection takes the place of the
// oldest (of its source, or of all), which is closed at once.
TEST(ProcessHandshake, PendingHandshakesAreBoundedPerSourceAndInAll) {
  CommOptions o = comm_test::test_options();
  o.handshake_timeout_ms = 10000;
  o.hello_timeout_ms = 10000;
  OwnComm own(o);
  TcpControl& tc = Peer::tcp(*own.cs);
  const uint16_t port = tc.id().port();
  // The shares of a few sources fill the table, each source's first
  // connection dropped for its share's last.
  const uint32_t share = static_cast<uint32_t>(o.handshakes_per_source);
  const uint32_t kSources = TcpControl::max_handshakes / share;
  ASSERT_EQ(share * kSources, TcpControl::max_handshakes);
  Sockets held;
  for (uint32_t source = 0; source < kSources; ++source) {
    for (uint32_t i = 0; i < share + 1; ++i) {
      held.held.push_back(raw_connect_from(0x7f000002 + source, port));
      sthread_t::me()->sleep(1);  // the listener takes it
    }
    EXPECT_TRUE(readable_within(held.held[source * (share + 1)], 5000))
        << "one more from a source dropped its oldest, at once";
  }
  EXPECT_TRUE(within(5000, [&] { return tc.handshakes() == TcpControl::max_handshakes; }));
  EXPECT_FALSE(readable_within(held.held[1], 50)) << "the second of the first source waits";
  const int one_more = raw_connect_from(0x7f000002 + kSources, port);
  EXPECT_TRUE(readable_within(held.held[1], 5000)) << "the oldest of all made room, at once";
  EXPECT_TRUE(within(5000, [&] { return tc.handshakes() == TcpControl::max_handshakes; }));
  ::close(one_more);
  for (int& s : held.held) {
    ::close(s);
    s = -1;
  }
  EXPECT_TRUE(within(3000, [&] { return tc.handshakes() == 0; }));
  EXPECT_EQ(tc.stats().unproven, kSources * (share + 1) + 1);
}

// A peer that announces a long body and stalls after its first bytes holds
// up neither the port (the body is read outside its lock) nor memory (what is
// allocated follows what arrived); the connection ends at the time limit.
TEST(ProcessBodies, AStalledBodyHoldsUpNeitherItsPortNorMemory) {
  CommOptions o = comm_test::test_options();
  o.frame_timeout_ms = 1000;
  OwnComm own(o);
  Endpoint& me = own.me;
  const LocalMepid& id = Peer::local(me).mepid();
  const int s = raw_connect(Peer::tcp(*own.cs).id().port());
  ASSERT_EQ(handshake_as(s, 50300), 1);
  const size_t before = allocated_bytes();
  Bytes frame = block_with(24, 60 << 20, local_id(id.handle(), id.serial()));
  frame.resize(frame.size() + 1000, 'x');
  put(s, frame);
  sthread_t::me()->sleep(200);
  bool served = false;
  fn_thread_t local([&] {
    Buffer m(5);
    std::memcpy(m.start(), "local", 5);
    EndpointBox none(0);
    W_COERCE(me.send(m, none));
    Buffer got(16);
    EndpointBox box(16);
    W_COERCE(me.receive(got, box));
    served = text_of(got) == "local";
  });
  W_COERCE(local.fork());
  EXPECT_TRUE(within(2000, [&] { return served; })) << "the port is not held by the stalled body";
  if (allocated_bytes() != 0) {
    EXPECT_LT(allocated_bytes() - std::min(before, allocated_bytes()), size_t{8} << 20)
        << "memory for the 60 MB announced was taken before the bytes came";
  }
  EXPECT_TRUE(closed_by_peer(s)) << "cut off at the time limit";
  ::close(s);
  W_COERCE(local.wait());
  EXPECT_EQ(Peer::local(me).queued(), 0);
}

// What a key holder's unfinished messages can pin is bounded, per connection
// and in all: a body above a connection's bound is refused at its header, and
// a connection whose body would take the process past its bound is closed,
// while the others go on; once they end, nothing is held any more.
TEST(ProcessBodies, UnfinishedBodiesAreBoundedPerConnectionAndInAll) {
  CommOptions o = comm_test::test_options();
  o.frame_timeout_ms = 20000;  // the stalled bodies are not cut by time here
  o.connection_unfinished_bytes = 2 << 20;
  o.process_unfinished_bytes = 5 << 20;
  OwnComm own(o);
  TcpControl& tc = Peer::tcp(*own.cs);
  const LocalMepid& id = Peer::local(own.me).mepid();
  const Bytes dest = local_id(id.handle(), id.serial());
  Sockets s;
  s.held.push_back(raw_connect(tc.id().port()));
  ASSERT_EQ(handshake_as(s.held[0], 50900), 1);
  put(s.held[0], block_with(24, (2 << 20) + 1, dest));
  EXPECT_TRUE(readable_within(s.held[0], 2000)) << "refused at the header";
  // Three connections send 1.5 MB of a 2 MB body each and stall; each of the
  // first two holds 2 MB once its reader took what came.
  for (uint16_t i = 1; i <= 3; ++i) {
    s.held.push_back(raw_connect(tc.id().port()));
    ASSERT_EQ(handshake_as(s.held[i], static_cast<uint16_t>(50900 + i)), 1);
    Bytes frame = block_with(24, 2 << 20, dest);
    frame.resize(3 << 19, 'u');
    put(s.held[i], frame);
    if (i < 3) {
      EXPECT_TRUE(within(5000, [&] { return tc.unfinished_bytes() == int64_t{i} << 21; }))
          << tc.unfinished_bytes();
    }
  }
  EXPECT_TRUE(readable_within(s.held[3], 2000)) << "the third would pass 5 MB";
  EXPECT_FALSE(readable_within(s.held[1], 100)) << "the others go on";
  EXPECT_FALSE(readable_within(s.held[2], 100));
  EXPECT_GT(tc.unfinished_bytes(), 2 << 20);
  EXPECT_LE(tc.unfinished_bytes(), 5 << 20);
  for (int& fd : s.held) {
    ::close(fd);
    fd = -1;
  }
  EXPECT_TRUE(within(2000, [&] { return tc.unfinished_bytes() == 0; })) << tc.unfinished_bytes();
  EXPECT_EQ(Peer::local(own.me).queued(), 0);
}

// By default a connection takes the largest message the system sends.
TEST_F(ProcessTest, TheLargestMessageComesWhole) {
  Child sender({"sender", std::to_string(TcpTransport::max_body)});
  Endpoint back = named(sender.line());
  sender.say(my_text());
  Buffer* got = nullptr;
  EndpointBox box(16);
  W_COERCE(me.receive_buffer(got, box));
  ASSERT_EQ(got->size(), TcpTransport::max_body);
  EXPECT_EQ(got->start()[got->size() - 1],
            static_cast<uint8_t>('a' + (2 + TcpTransport::max_body - 1) % 26));
  delete got;
  W_COERCE(box.release());
  ASSERT_FALSE(send(back, "done", false).is_error());
  EXPECT_EQ(sender.wait(), 0);
  W_COERCE(back.release());
}

// Two ports of this process on one connection: the one nobody receives from
// takes at most its window, its sender then waits for credit, and meanwhile
// the other port gets its message. Taking the first port's messages lets the
// rest come, in order.
TEST_F(ProcessTest, AStalledPortHoldsUpNeitherItsConnectionNorTheOtherPort) {
  Endpoint a;
  W_COERCE(cs->make_endpoint(a));
  Child flood({"flood"});
  EXPECT_FALSE(flood.line().empty());
  std::ostringstream a_text;
  a_text << a;
  flood.say(a_text.str());
  flood.say(my_text());
  constexpr int count = 300, size = 8192;
  flood.say(std::to_string(count) + " " + std::to_string(size));
  EXPECT_EQ(flood.line(), "B sent");
  EXPECT_EQ(receive(), "to B");
  sthread_t::me()->sleep(100);
  std::string l;
  EXPECT_FALSE(flood.try_line(l)) << "the sender to the stalled port waits: " << l;
  const int queued = Peer::local(a).queued();
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued * Transport::cost_of(size), Transport::window);
  for (int i = 0; i < count; ++i) {
    Buffer got(size);
    EndpointBox box(16);
    W_COERCE(a.receive(got, box));
    int n = -1;
    std::memcpy(&n, got.start(), sizeof n);
    ASSERT_EQ(n, i) << "in the order sent";
  }
  EXPECT_EQ(flood.line(), "A done");
  flood.say("quit");
  EXPECT_EQ(flood.wait(), 0);
  W_COERCE(a.release());
}

// A peer that sends past its window to a port nobody receives from breaks the
// flow control and is cut off.
TEST_F(ProcessTest, APeerThatIgnoresCreditIsCutOff) {
  Endpoint a;
  W_COERCE(cs->make_endpoint(a));
  const LocalMepid& id = Peer::local(a).mepid();
  const int s = raw_connect(tcp().id().port());
  ASSERT_EQ(handshake_as(s, 50400), 1);
  constexpr uint32_t body = 60000;
  const int frames = static_cast<int>(2 * Transport::window / body);
  for (int i = 0; i < frames; ++i) {
    Bytes frame = block_with(24, body, local_id(id.handle(), id.serial()));
    frame.resize(24 + body, 'f');
    if (!put_all(s, frame)) break;
  }
  EXPECT_TRUE(closed_by_peer(s));
  ::close(s);
  EXPECT_LE(Peer::local(a).queued() * Transport::cost_of(body),
            Transport::window + Transport::cost_of(body));
  W_COERCE(a.release());
}

// ---- handshakes under a flood, and ids tied to addresses ----

std::string text_of_address(uint32_t a) {
  in_addr in{htonl(a)};
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &in, ip, sizeof ip);
  return ip;
}

// A key holder is known by its address as well as the key: an id counts only
// from the address it names. A key holder elsewhere can neither take a
// member's place (and hear what is sent to it) nor claim an id of another
// loopback address; under its own address it is taken, and a second claimant
// of that id is refused while the first connection goes on.
TEST_F(ProcessTest, AnIdCountsOnlyFromTheAddressItNames) {
  Child echo({"echo"});
  const std::string echo_text = echo.line();
  Endpoint peer = named(echo_text);
  const uint16_t port = tcp().id().port();
  const struct {
    uint32_t from;
    TcpMepid claimed;
    int answer;
    const char* what;
  } cases[] = {
      {0x7f000002, TcpMepid(0x7f000001, port_of(echo_text)), -1,
       "a member's id from another address"},
      {0x7f000001, TcpMepid(0x7f000002, 50700), -1, "an id of another loopback address"},
      {0x7f000002, TcpMepid(0x7f000002, 50701), 1, "an id of its own address"},
      {0x7f000002, TcpMepid(0x7f000002, 50701), 0, "that id again while it is connected"},
  };
  Sockets kept;
  for (const auto& c : cases) {
    const int s = raw_connect_from(c.from, port);
    kept.held.push_back(s);
    EXPECT_EQ(handshake_as(s, c.claimed), c.answer) << c.what;
  }
  // Taken for the member, the claimant would receive the ping below.
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(closed_by_peer(kept.held[0]));
  ASSERT_FALSE(send(peer, "ping").is_error());
  EXPECT_EQ(receive(), "ping") << "the member itself answered";
  const LocalMepid& id = Peer::local(me).mepid();
  Bytes frame = block_with(24, 5, local_id(id.handle(), id.serial()));
  std::memcpy(&frame[24], "first", 5);
  put(kept.held[2], frame);
  EXPECT_EQ(receive(), "first") << "the first claimant's connection goes on";
  EXPECT_EQ(tcp().transport_count(), 2u);
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

// A process listening on another loopback address connects from that
// address, so that its peers take the id it declares.
TEST(ProcessAddresses, AProcessConnectsFromItsOwnAddress) {
  CommOptions o = comm_test::test_options();
  o.address = "127.0.0.2/any";
  CommSystem* cs = nullptr;
  ASSERT_FALSE(CommSystem::newCommSystem(cs, o).is_error());
  Endpoint me;
  W_COERCE(cs->make_endpoint(me));
  {
    Child echo({"echo"});
    std::istringstream text(echo.line());
    Endpoint peer;
    W_COERCE(cs->make_endpoint(text, peer));
    Buffer b(4);
    std::memcpy(b.start(), "ping", 4);
    EndpointBox box(16);
    W_COERCE(box.set(0, me));
    ASSERT_FALSE(peer.send(b, box).is_error());
    Buffer got(16);
    EndpointBox in(16);
    W_COERCE(me.receive(got, in));
    W_COERCE(in.release());
    EXPECT_EQ(text_of(got), "ping");
    b.reset();
    std::memcpy(b.start(), "quit", 4);
    EndpointBox none(0);
    ASSERT_FALSE(peer.send(b, none).is_error());
    EXPECT_EQ(echo.wait(), 0);
    W_COERCE(peer.release());
  }
  W_COERCE(me.release());
  W_COERCE(cs->shutdown());
}

// Sends `body` to `to` with this process's port `me` in slot 0 and waits for
// the answer at `me`, at most `ms`; the answer's bytes, or "" when none came
// in time or the send failed.
std::string answer_within(const Endpoint& to, Endpoint& me, const std::string& body, int ms) {
  bool sent = false, answered = false;
  w_rc_t rc;
  std::string got;
  fn_thread_t asker([&] {
    Buffer b(static_cast<int32_t>(body.size()));
    std::memcpy(b.start(), body.data(), body.size());
    EndpointBox box(16);
    W_COERCE(box.set(0, me));
    rc = to.send(b, box);
    sent = true;
    if (rc.is_error()) return;
    Buffer in(1 << 10);
    EndpointBox back(16);
    W_COERCE(me.receive(in, back));
    W_COERCE(back.release());
    got = text_of(in);
    answered = true;
  });
  W_COERCE(asker.fork());
  const bool in_time = within(ms, [&] { return answered || (sent && rc.is_error()); });
  // A send still under way ends by its own bounds; a receive still waiting is
  // ended by a message of this process.
  EXPECT_TRUE(within(30000, [&] { return sent; }));
  if (sent && !rc.is_error() && !answered) {
    Buffer b(3);
    std::memcpy(b.start(), "end", 3);
    EndpointBox none(0);
    W_COERCE(me.send(b, none));
  }
  W_COERCE(asker.wait());
  EXPECT_FALSE(rc.is_error()) << rc;
  return in_time && answered ? got : "";
}

// A flood of 200 silent connections, each opened again as soon as it is
// dropped, keeps no keyed peer off: pending handshakes are bounded per source
// address, a full table drops its oldest silent connection for the new one,
// and a silent one is dropped at the hello's deadline (1 s) anyway. So the
// peer connects, whether the flood comes from its own address or another:
// within a few hello deadlines on a busy machine (on two cores shared with
// other tests it took up to 9 s; kept off, it would not connect at all).
// (The name service's program is flooded in its own tests.)
constexpr int kFloodedConnectMs = 20000;

TEST_F(ProcessTest, AFloodOfSilentConnectionsKeepsNoKeyedPeerOff) {
  for (uint32_t source : {0x7f000002u, 0x7f000001u}) {
    SCOPED_TRACE("flood from " + text_of_address(source));
    Child echo({"echo"});
    const std::string text = echo.line();
    comm_test::SilentFlood flood(source, port_of(text), 200);
    EXPECT_TRUE(within(5000, [&] { return flood.open() == 200 && flood.dropped() >= 200; }))
        << "the flood is on: " << flood.open() << " open, " << flood.dropped() << " dropped";
    Endpoint peer = named(text);
    const int64_t start = steady_ms();
    EXPECT_EQ(answer_within(peer, me, "ping", kFloodedConnectMs), "ping");
    EXPECT_LT(steady_ms() - start, kFloodedConnectMs);
    flood.stop();
    ASSERT_FALSE(send(peer, "quit").is_error());
    EXPECT_EQ(echo.wait(), 0);
    W_COERCE(peer.release());
  }
}

// Refused handshakes are logged once per source address and interval, the
// refusals held back counted and told later (here at shutdown): a flood from
// one address writes a line or two, not one per connection, and connections
// that are reset write nothing of their own.
TEST(ProcessHandshake, RefusalsAreLoggedOncePerSourceAndInterval) {
  constexpr int kEach = 40;
  testing::internal::CaptureStderr();
  {
    OwnComm own(comm_test::test_options());
    TcpControl& tc = Peer::tcp(*own.cs);
    // No hello: one source closes each connection, the other resets it.
    for (uint32_t source : {0x7f000002u, 0x7f000003u}) {
      for (int i = 0; i < kEach; ++i) {
        const int s = raw_connect_from(source, tc.id().port());
        if (source == 0x7f000003u) {
          const linger reset{1, 0};
          ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(s);
      }
    }
    EXPECT_TRUE(within(10000, [&] { return tc.stats().unproven == 2 * kEach; }))
        << tc.stats().unproven;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("poll"), std::string::npos) << "no line for a hang-up\n" << err;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    int lines = 0;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines += l.find(source) != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 2) << source << ": its first refusal and, at the end, the count\n" << err;
    EXPECT_NE(err.find(std::to_string(kEach - 1) + " more connections from " + source),
              std::string::npos)
        << err;
  }
}

// The lowest descriptor number process `pid` has free: the system hands out
// the lowest free one, so with the descriptor limit there nothing more opens.
int lowest_free_descriptor(pid_t pid) {
  std::set<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::atoi(e.path().filename().c_str()));
  int fd = 0;
  while (open.count(fd) != 0) ++fd;
  return fd;
}

// Milliseconds of processor time process `pid` used so far.
int64_t cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  int64_t user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) user = std::atoll(f.c_str());
    if (i == 15) system = std::atoll(f.c_str());
  }
  return (user + system) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The lines of `file` that hold `word`.
std::vector<std::string> lines_with(const std::string& file, const std::string& word) {
  std::ifstream in(file);
  std::vector<std::string> found;
  for (std::string l; std::getline(in, l);)
    if (l.find(word) != std::string::npos) found.push_back(l);
  return found;
}

// A process out of descriptors cannot accept: while connections wait, each
// accept fails at once. The failure is logged once an interval, those held
// back counted and told later (here at the end), not once per attempt, so a
// peer that keeps accepts failing cannot fill the disk; the listener backs
// off rather than spinning, and once descriptors are free again it accepts,
// and a peer's messages go through.
TEST_F(ProcessTest, AcceptsFailingForWantOfDescriptorsAreLoggedAtARateWithoutSpinning) {
#if defined(TARV_ASAN)
  // The sanitizer's type check reads memory through a pipe it opens; in a
  // process with no descriptor left it cannot open one and reports every
  // object it checks there as corrupt, stopping the peer.
  GTEST_SKIP() << "the sanitizer needs descriptors of its own";
#endif
  constexpr int64_t kHeldMs = 1500;
  w_testing::temp_dir dir("tarv_comm_accept");
  const std::string err = dir.file("err");
  Child echo({"echo"}, comm_test::peer_program(), {}, err);
  const std::string text = echo.line();
  ASSERT_FALSE(text.empty());
  rlimit was{};
  ASSERT_EQ(::prlimit(echo.pid(), RLIMIT_NOFILE, nullptr, &was), 0);
  rlimit low = was;
  low.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor(echo.pid()));
  ASSERT_EQ(::prlimit(echo.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  Sockets waiting;
  for (int i = 0; i < 16; ++i) {
    // The system completes them; they wait to be accepted.
    waiting.held.push_back(comm_test::loopback_connect(port_of(text)));
    ASSERT_GE(waiting.held.back(), 0);
  }
  const int64_t cpu_before = cpu_ms(echo.pid());
  sthread_t::me()->sleep(kHeldMs);
  const int64_t cpu = cpu_ms(echo.pid()) - cpu_before;
  EXPECT_LT(cpu, kHeldMs / 4) << "the listener spins on the failing accept";
  const std::vector<std::string> held = lines_with(err, "accept");
  const std::vector<std::string> logged = lines_with(err, "");
  ASSERT_EQ(held.size(), 1u) << "one line for the first failure, not one per attempt ("
                             << logged.size() << " lines in all, the first: "
                             << (logged.empty() ? std::string() : logged[0]) << ")";
  EXPECT_NE(held[0].find("Too many open files"), std::string::npos) << held[0];

  ASSERT_EQ(::prlimit(echo.pid(), RLIMIT_NOFILE, &was, nullptr), 0);
  Endpoint peer = named(text);
  EXPECT_EQ(answer_within(peer, me, "ping", 5000), "ping");
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
  const std::vector<std::string> all = lines_with(err, "accept");
  ASSERT_EQ(all.size(), 2u) << "the first failure and, at the end, the count";
  const size_t more = all[1].find(" more accepts failed");
  ASSERT_NE(more, std::string::npos) << all[1];
  EXPECT_GE(std::atoi(all[1].c_str() + all[1].rfind(' ', more - 1) + 1), 2) << all[1];
}

// ---- peers unreachable for a while ----

// A watcher port of `cs` on `ep`'s death, and the wait for its notice.
struct Watch {
  Watch(CommSystem& cs, Endpoint& watched) : _watched(watched) {
    W_COERCE(cs.make_endpoint(_watcher));
    std::memcpy(_notice.start(), "dead", 4);
    EXPECT_FALSE(_watched.notify(_watcher, _notice).is_error());
  }
  ~Watch() {
    (void)_watched.stop_notify(_watcher);  // none left once it was told
    W_COERCE(_watcher.release());
  }
  // The notice, within `ms`.
  bool told(int ms) {
    if (!within(ms, [&] { return Peer::local(_watcher).queued() > 0; })) return false;
    Buffer got(16);
    EndpointBox box(16);
    W_COERCE(_watcher.receive(got, box));
    Endpoint who;
    const bool about = !box.get(0, who).is_error() && who == _watched;
    W_COERCE(box.release());
    return about && text_of(got) == "dead";
  }

 private:
  Endpoint& _watched;
  Endpoint _watcher;
  Buffer _notice{4};
};

// Sends `text` to `to`, with `me` in slot 0 unless `answered` is false, and
// waits for the answer at `me`: its text, "error N" when the send failed, or
// "sent" without an answer to wait for.
std::string round_trip(Endpoint& me, const Endpoint& to, const std::string& text,
                       bool answered = true) {
  Buffer b(static_cast<int32_t>(text.size()));
  std::memcpy(b.start(), text.data(), text.size());
  EndpointBox box(16);
  if (answered) W_COERCE(box.set(0, me));
  const w_rc_t rc = to.send(b, box);
  if (rc.is_error()) return "error " + std::to_string(rc.err_num());
  if (!answered) return "sent";
  Buffer got(1 << 10);
  EndpointBox in(16);
  W_COERCE(me.receive(got, in));
  W_COERCE(in.release());
  return text_of(got);
}

// A peer that could not be reached (here stopped, as a flooded or busy one
// would be) is tried again on the next send once the back-off has passed: the
// sender reaches it through the same endpoint once it goes on. Each failure
// still tells the watchers; within the back-off the endpoint counts as dead
// and a send fails at once, without a connect.
TEST(ProcessReconnect, AnUnreachablePeerIsTriedAgainOnTheNextSend) {
  CommOptions o = comm_test::test_options();
  o.handshake_timeout_ms = 1000;
  // Long enough that a loaded machine's slow send still falls inside it.
  o.reconnect_backoff_ms = 3000;
  OwnComm own(o);
  Child echo({"echo"});
  std::istringstream text(echo.line());
  Endpoint peer;
  W_COERCE(own.cs->make_endpoint(text, peer));
  {
    Watch watch(*own.cs, peer);
    ASSERT_EQ(::kill(echo.pid(), SIGSTOP), 0);
    EXPECT_EQ(round_trip(own.me, peer, "ping"), "error " + std::to_string(ocommDEAD));
    EXPECT_TRUE(watch.told(6000)) << "the failed connect told the watcher";
  }
  EXPECT_TRUE(peer.isDead()) << "within the back-off";
  const int64_t start = steady_ms();
  EXPECT_EQ(round_trip(own.me, peer, "ping"), "error " + std::to_string(ocommDEAD));
  EXPECT_LT(steady_ms() - start, 2000) << "no connect within the back-off";
  ASSERT_EQ(::kill(echo.pid(), SIGCONT), 0);
  EXPECT_TRUE(within(8000, [&] { return !peer.isDead(); })) << "the back-off passes";
  {
    Watch watch(*own.cs, peer);  // taken again once the peer may be tried
    EXPECT_EQ(round_trip(own.me, peer, "ping"), "ping") << "reached through the same endpoint";
    EXPECT_EQ(round_trip(own.me, peer, "quit", false), "sent");
  }
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

// A peer that was not there (its process restarting at its address) is
// reached once a process listens there again: its new ports through new
// endpoints, and the address through the old one too, whose messages that
// process drops for want of the port.
TEST(ProcessReconnect, APeerRestartedAtItsAddressIsReachedAgain) {
  CommOptions o = comm_test::test_options();
  o.reconnect_backoff_ms = 300;
  OwnComm own(o);
  std::string port;
  Endpoint before;
  {
    Child first({"echo"});
    const std::string text = first.line();
    port = std::to_string(port_of(text));
    std::istringstream in(text);
    W_COERCE(own.cs->make_endpoint(in, before));
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    first.wait();
  }
  EXPECT_EQ(round_trip(own.me, before, "ping"), "error " + std::to_string(ocommDEAD))
      << "nobody at the address";
  Child second({"echo"}, comm_test::peer_program(), {"OCOMM_TCP=127.0.0.1/" + port});
  const std::string text = second.line();
  ASSERT_EQ(std::to_string(port_of(text)), port);
  EXPECT_TRUE(within(8000, [&] { return !before.isDead(); })) << "the back-off passes";
  std::istringstream in(text);
  Endpoint after;
  W_COERCE(own.cs->make_endpoint(in, after));
  EXPECT_EQ(round_trip(own.me, after, "ping"), "ping");
  EXPECT_EQ(round_trip(own.me, before, "to the old port", false), "sent");
  EXPECT_EQ(round_trip(own.me, after, "quit", false), "sent");
  EXPECT_EQ(second.wait(), 0);
  W_COERCE(after.release());
  W_COERCE(before.release());
}

// ---- a connect the peer kept beside a claimant admitted meanwhile ----

// A bare listener on loopback at the highest free port below `below`; -1
// when none is free.
int listen_below(uint16_t below, uint16_t& port) {
  for (uint32_t p = below - 1u; p > 1024; --p) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 8) == 0) {
      port = static_cast<uint16_t>(p);
      return s;
    }
    ::close(s);
  }
  return -1;
}

// The peer's side of a connection this process makes to the process at the
// loopback `port`: the connection taken from `listener`, its hello, the
// challenge as that process with the key, and this process's proof checked.
// The answer is the caller's. -1 when the handshake does not get that far.
int accept_as(int listener, uint16_t port) {
  if (!readable_within(listener, 10000)) return -1;
  const int s = ::accept(listener, nullptr, nullptr);
  if (s < 0) return -1;
  const Bytes hello = take(s, handshake::hello_size);
  uint8_t nonce[handshake::nonce_size];
  Bytes challenge(handshake::challenge_size);
  if (hello.size() != handshake::hello_size || !ClusterKey::random(nonce, sizeof nonce)) {
    ::close(s);
    return -1;
  }
  handshake::write_challenge_head(TcpMepid(0x7f000001, port), nonce, challenge.data());
  handshake::proof(test_key(), handshake::side::acceptor, hello.data(), challenge.data(),
                   challenge.data() + handshake::challenge_head_size);
  put(s, challenge);
  const Bytes proof = take(s, handshake::proof_size);
  if (proof.size() != handshake::proof_size ||
      !handshake::proof_holds(test_key(), handshake::side::connector, hello.data(),
                              challenge.data(), proof.data())) {
    ::close(s);
    return -1;
  }
  return s;
}

// The body of the short message a frame of 256 bytes carries.
std::string short_body(const Bytes& frame) {
  if (frame.size() != 256) return "(no frame)";
  const uint16_t header = w_be::load16(&frame[0]);
  const uint32_t length = w_be::load32(&frame[4]);
  if (header > 256 || length > 256u - header) return "(not a short message)";
  return std::string(reinterpret_cast<const char*>(&frame[header]), length);
}

// A thread of this process sending one message to `to`; the test plays the
// peer meanwhile. Waited for at the latest when the scope ends.
class SendingThread {
 public:
  SendingThread(const Endpoint& to, std::string text)
      : _thread([this, &to, text] {
          Buffer b(static_cast<int32_t>(text.size()));
          std::memcpy(b.start(), text.data(), text.size());
          EndpointBox box(16);
          const w_rc_t rc = to.send(b, box);
          _error = rc.is_error() ? rc.err_num() : 0;
        }) {
    W_COERCE(_thread.fork());
  }
  ~SendingThread() { (void)result(); }
  // The send's error number, 0 when it went out.
  int result() {
    if (!_joined) W_COERCE(_thread.wait());
    _joined = true;
    return _error;
  }

 private:
  int _error = -1;
  bool _joined = false;
  fn_thread_t _thread;
};

// This process dials a peer, and a connection that claims the peer's id from
// its address is admitted meanwhile, as the lower id's of two connects at
// once. The peer keeps this process's connection, which it would have
// refused had it one of its own to this process: so the admitted one is not
// the peer's, and is closed; one connection stays listed, the one the peer
// kept. Listed too, the claimant's connection would carry this process's
// messages for the peer once the peer's connection ended.
TEST_F(ProcessTest, AConnectThePeerKeptClosesAClaimantAdmittedMeanwhile) {
  const uint16_t my_port = tcp().id().port();
  uint16_t peer_port = 0;
  Sockets held;
  const int listener = listen_below(my_port, peer_port);
  ASSERT_GE(listener, 0);
  held.held.push_back(listener);
  const std::string peer_text =
      "[spec(2)[local:0x1:1][tcp:0x7f000001:" + std::to_string(peer_port) + "]]";
  {
    Endpoint peer = named(peer_text);
    SendingThread sender(peer, "one");
    const int kept = accept_as(listener, peer_port);
    held.held.push_back(kept);
    const int claimant = raw_connect_from(0x7f000001, my_port);
    held.held.push_back(claimant);
    EXPECT_EQ(handshake_as(claimant, peer_port), 1) << "the lower id's of two connects at once";
    EXPECT_EQ(tcp().transport_count(), 1u);
    if (kept >= 0) {
      put(kept, Bytes{0, 1});
      EXPECT_EQ(sender.result(), 0);
      EXPECT_EQ(short_body(take(kept, 256)), "one") << "sent on the connection the peer kept";
      EXPECT_EQ(tcp().transport_count(), 1u) << "one connection listed for the peer";
      EXPECT_TRUE(closed_by_peer(claimant)) << "the claimant's connection is closed";
      // The peer's connection ends: its node dies with it, and the next
      // endpoint of the address dials the address again.
      ::close(kept);
      held.held[1] = -1;
      EXPECT_TRUE(within(5000, [&] { return tcp().transport_count() == 0; }));
    } else {
      ADD_FAILURE() << "this process's connect reached no peer";
    }
    EXPECT_EQ(sender.result(), 0);
    W_COERCE(peer.release());
  }
  Endpoint again = named(peer_text);
  {
    SendingThread sender(again, "two");
    const int kept = accept_as(listener, peer_port);
    held.held.push_back(kept);
    EXPECT_GE(kept, 0) << "the address is dialed again";
    if (kept >= 0) {
      put(kept, Bytes{0, 1});
      EXPECT_EQ(sender.result(), 0);
      EXPECT_EQ(short_body(take(kept, 256)), "two");
    }
  }
  W_COERCE(again.release());
}

// ---- ended connections ----

// A connection that ended is freed once nothing refers to it, so reconnects
// do not grow what the process keeps: a peer that connects, sends and goes
// forty times leaves at most the last connection behind, while a message one
// of them left at a port keeps its connection until it is taken and still
// tells where it came from. Connections this process made, which their
// nodes held, go the same way.
TEST_F(ProcessTest, EndedConnectionsAreFreedOnceNothingRefersToThem) {
  Endpoint waiting;
  W_COERCE(cs->make_endpoint(waiting));
  const uint16_t port = tcp().id().port();
  auto frame_to = [](const Endpoint& ep, const std::string& body) {
    const LocalMepid& id = Peer::local(ep).mepid();
    Bytes f =
        block_with(24, static_cast<uint32_t>(body.size()), local_id(id.handle(), id.serial()));
    std::memcpy(&f[24], body.data(), body.size());
    return f;
  };
  {
    const int s = raw_connect(port);
    ASSERT_EQ(handshake_as(s, 50800), 1);
    put(s, frame_to(waiting, "left behind"));
    EXPECT_TRUE(within(2000, [&] { return Peer::local(waiting).queued() == 1; }));
    ::close(s);
  }
  EXPECT_TRUE(within(2000, [&] { return tcp().transport_count() == 0; }));
  const size_t before = allocated_bytes();
  constexpr int kReconnects = 40;
  for (int i = 0; i < kReconnects; ++i) {
    const int s = raw_connect(port);
    ASSERT_EQ(handshake_as(s, 50801), 1) << i;
    put(s, frame_to(me, "n"));
    EXPECT_EQ(receive(), "n");
    ::close(s);
    ASSERT_TRUE(within(2000, [&] { return tcp().transport_count() == 0; })) << i;
  }
  EXPECT_LE(tcp().retired_count(), 2u) << "the one a message holds, and the last";
  if (allocated_bytes() != 0) {
    EXPECT_LT(allocated_bytes() - std::min(before, allocated_bytes()), size_t{kReconnects} << 12)
        << "less than 4 KB a reconnect";
  }
  Buffer got(64);
  EndpointBox box(16);
  Origin from;
  W_COERCE(waiting.receive(got, box, &from));
  EXPECT_EQ(text_of(got), "left behind");
  EXPECT_TRUE(from == Origin::peer(0x7f000001, 50800)) << from;
  W_COERCE(waiting.release());
  // Connections made from here to processes that come and go.
  for (int i = 0; i < 6; ++i) {
    Child echo({"echo"});
    Endpoint peer = named(echo.line());
    EXPECT_EQ(round_trip(me, peer, "ping"), "ping");
    EXPECT_EQ(round_trip(me, peer, "quit", false), "sent");
    EXPECT_EQ(echo.wait(), 0);
    EXPECT_TRUE(within(2000, [&] { return tcp().transport_count() == 0; }));
    W_COERCE(peer.release());
  }
  EXPECT_LE(tcp().retired_count(), 1u) << "nothing holds them any more";
}

}  // namespace
