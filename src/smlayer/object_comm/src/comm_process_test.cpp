// Tests of messaging between processes on loopback: round trips with ports in
// the box, death notices when a peer ends, a long message into a short buffer,
// connects from both sides settled to one connection with the exact bytes on
// the wire, and raw clients with bad handshakes and malformed messages dropped
// while the process goes on serving its other peers. The peers are comm_peer
// processes; this test process is one more server process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_system.h"
#include "comm_test_util.h"
#include "local_endpoint.h"
#include "proxy_endpoint.h"
#include "sthread.h"
#include "sthread_test_util.h"
#include "tcp_control.h"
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

std::string hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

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
  EXPECT_EQ(receive(), "connects=1 rejects=0 failures=0 transports=1");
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

  Bytes id(16);
  w_be::store32(&id[0], 16);
  w_be::store32(&id[4], 1);
  w_be::store32(&id[8], 0x7f000001);
  w_be::store16(&id[12], my_port);
  EXPECT_EQ(sink.line(), hex(id)) << "the handshake is this process's TCP id";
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

// With slow receives on, a port's lock is released while a body is read from
// its connection; the messages still arrive whole and in order.
TEST(ProcessSlowReceive, BodiesReadFromTheConnectionArriveWhole) {
  setenv("OCOMM_TCP_SLOW_RECV", "1", 1);
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  unsetenv("OCOMM_TCP_SLOW_RECV");
  ASSERT_TRUE(cs->control_of(Mepid::IP_TCP)->isTcp()->slow_receive());
  Endpoint me;
  W_COERCE(cs->make_endpoint(me));
  {
    Child echo({"echo"});
    std::istringstream text(echo.line());
    Endpoint peer;
    W_COERCE(cs->make_endpoint(text, peer));
    EndpointBox reply_to(16);
    W_COERCE(reply_to.set(0, me));
    const std::string bodies[] = {std::string(50000, 'q'), "short", std::string(70000, 'r')};
    for (const std::string& b : bodies) {
      Buffer out(static_cast<int32_t>(b.size()));
      std::memcpy(out.start(), b.data(), b.size());
      W_COERCE(peer.send(out, reply_to));
    }
    // The first answer goes to a waiting receive, the others into the queue.
    for (const std::string& b : bodies) {
      Buffer in(1 << 17);
      EndpointBox box(16);
      W_COERCE(me.receive(in, box));
      EXPECT_EQ(text_of(in), b);
    }
    const LocalMetaEndpoint::Stats& st = Peer::local(me).stats();
    EXPECT_GE(st.slow_sends + st.slow_future, 2);
    EXPECT_EQ(st.slow, 0);
    Buffer quit(4);
    std::memcpy(quit.start(), "quit", 4);
    EndpointBox none(0);
    W_COERCE(peer.send(quit, none));
    EXPECT_EQ(echo.wait(), 0);
    W_COERCE(peer.release());
  }
  W_COERCE(me.release());
  W_COERCE(cs->shutdown());
}

// ---- raw clients ----

int raw_connect(uint16_t port) {
  const int s = comm_test::loopback_connect(port);
  EXPECT_GE(s, 0);
  return s;
}

Bytes tcp_id(uint16_t port) {
  Bytes id(16);
  w_be::store32(&id[0], 16);
  w_be::store32(&id[4], 1);
  w_be::store32(&id[8], 0x7f000001);
  w_be::store16(&id[12], port);
  return id;
}

void put(int s, const Bytes& b) {
  EXPECT_EQ(::send(s, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

// The answer to a handshake, or -1 when the connection ends without one.
int answer(int s) {
  uint8_t a[2];
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return -2;
  size_t got = 0;
  while (got < 2) {
    const ssize_t n = ::recv(s, a + got, 2 - got, 0);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return w_be::load16(a);
}

// True when the peer closes the connection within 10 seconds.
bool closed_by_peer(int s) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  char c;
  return ::recv(s, &c, 1, 0) <= 0;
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

  // A well-formed handshake is accepted; a second one from the same id is not.
  const int first = raw_connect(port);
  put(first, tcp_id(50001));
  EXPECT_EQ(answer(first), 1);
  const int second = raw_connect(port);
  put(second, tcp_id(50001));
  EXPECT_EQ(answer(second), 0);
  EXPECT_TRUE(closed_by_peer(second));
  ::close(second);

  // Malformed messages, each on a connection of its own.
  Bytes deep_box{0, 1, 0, 1};
  const Bytes deep = nested_spec(40);
  deep_box.insert(deep_box.end(), deep.begin(), deep.end());
  Bytes deep_rest = dest;
  deep_rest.insert(deep_rest.end(), deep_box.begin(), deep_box.end());
  Bytes lying_box{0xff, 0xff};
  lying_box.resize(2 + 2 * MepidBox::bitmap_size(0xffff), 0xff);
  Bytes lying_rest = dest;
  lying_rest.insert(lying_rest.end(), lying_box.begin(), lying_box.end());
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
  };
  put(first, bad[0].bytes);
  EXPECT_TRUE(closed_by_peer(first)) << bad[0].what;
  ::close(first);
  for (size_t i = 1; i < std::size(bad); ++i) {
    const int s = raw_connect(port);
    put(s, tcp_id(static_cast<uint16_t>(50001 + i)));
    EXPECT_EQ(answer(s), 1) << bad[i].what;
    put(s, bad[i].bytes);
    EXPECT_TRUE(closed_by_peer(s)) << bad[i].what;
    ::close(s);
  }

  // Bad handshakes: a local id instead of a TCP id, and nothing at all.
  const int wrong = raw_connect(port);
  put(wrong, local_id(1, 1));
  EXPECT_EQ(answer(wrong), -1) << "closed without an answer";
  ::close(wrong);
  ::close(raw_connect(port));

  // The peer still serves this process.
  Endpoint peer = named(echo_text);
  ASSERT_FALSE(send(peer, "still there?").is_error());
  EXPECT_EQ(receive(), "still there?");
  ASSERT_FALSE(send(peer, "stats").is_error());
  const std::string stats = receive();
  EXPECT_NE(stats.find("rejects=1 failures=2"), std::string::npos) << stats;
  ASSERT_FALSE(send(peer, "quit").is_error());
  EXPECT_EQ(echo.wait(), 0);
  W_COERCE(peer.release());
}

}  // namespace
