// Tests of one process's messaging: local ports, references and death notices,
// the communication system's tables and start-up settings, incoming delivery
// with the endpoints it carries, proxies and nodes, and the handled threads.
#include "comm_system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "comm_test_util.h"
#include "local_endpoint.h"
#include "proxy_endpoint.h"
#include "sthread_test_util.h"
#include "tcp_control.h"
#include "wire.h"

namespace {

using Peer = CommSystemPeer;

using comm_test::text_of;

// A message whose size is exactly the length of the text, with no terminating zero:
// TextBuffer("one") is 3 bytes long, so what arrives can be compared with the sent text as a
// whole.
struct TextBuffer : Buffer {
  explicit TextBuffer(const std::string& s) : Buffer(static_cast<int32_t>(s.size())) {
    std::memcpy(start(), s.data(), s.size());
  }
};

// A transport kind that reaches nothing; only registered and removed.
class IdleTransport : public MetaTransport {
 public:
  w_rc_t get_mepid(Mepid*&) override { return RC(ocommUNUSED); }
  // Frees nothing, unlike the rule for transport kinds: these objects belong to the test that
  // registers them. They must therefore be detached before they go, or the system would keep
  // pointers to freed kinds.
  w_rc_t shutdown() override { return RCOK; }
  w_rc_t resolve_name(const char*, Mepid*&) override { return RC(ocommNOTIMPL); }
  int32_t cost(Mepid&) override { return unreachable; }
  Mepid::MepidType type() const override { return Mepid::IP_UDP; }
};

// Gives each test a system of its own, started from `options`. A derived fixture changes `options`
// in its constructor, which runs before SetUp() reads them.
class CommTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(comm_test::start_comm(cs, options).is_error()); }
  void TearDown() override {
    // A failed assertion in SetUp() skips the test body but still runs TearDown(), so `cs` can be
    // null here.
    if (cs != nullptr) W_COERCE(cs->shutdown());
  }
  // The port comes with one reference, which belongs to the test. Copying the returned handle
  // takes no further one; a test that needs a second calls acquire(). Ports a test does not
  // release are finished by the shutdown in TearDown().
  Endpoint make() {
    Endpoint ep;
    W_COERCE(cs->make_endpoint(ep));
    return ep;
  }
  std::string text(const Endpoint& ep) {
    std::ostringstream o;
    o << ep;
    return o.str();
  }
  // An endpoint named by text: of this process, or a proxy.
  Endpoint named(const std::string& s) {
    // A proxy made here for the first time starts with one reference, which the test releases.
    // Finding an endpoint that exists already adds none, so naming the same text twice still calls
    // for one release.
    std::istringstream in(s);
    Endpoint ep;
    W_COERCE(cs->make_endpoint(in, ep));
    return ep;
  }
  // The id text of a port in another process of this host: foreign(0x20, 7) gives
  // "[spec(2)[local:0x20:7][tcp:0x7f000001:1]]". The TCP part decides which node the proxy joins,
  // so texts with the same port share a node. The longest result is 60 characters, well within the
  // array.
  static std::string foreign(uint32_t handle, uint32_t serial, uint16_t port = 1) {
    char s[96];
    std::snprintf(s, sizeof s, "[spec(2)[local:%#x:%u][tcp:0x7f000001:%u]]", handle, serial, port);
    return s;
  }
  int32_t local_endpoints() { return cs->local_node()->endpoint_count(); }

  // Declared before any system exists and read in SetUp(); changing it inside a test body has no
  // effect on the running system.
  CommOptions options = comm_test::test_options();
  CommSystem* cs = nullptr;
};

TEST_F(CommTest, StartUpListensOnAChosenPortOfTheNamedHost) {
  const TcpMepid& id = Peer::tcp(*cs).id();
  EXPECT_EQ(id.address(), 0x7f000001u);
  EXPECT_NE(id.port(), 0) << "the bound port, not the 0 asked for";
  // The process's own node counts, so 1 is the baseline for later node counts.
  EXPECT_EQ(cs->node_count(), 1u);
  ASSERT_NE(cs->local_node(), nullptr);
  EXPECT_TRUE(cs->local_node()->id().id() == id);
  EXPECT_EQ(Peer::controls(*cs), 1);
  // The listener runs on a thread named after the control.
  TcpControl& tc = Peer::tcp(*cs);
  ASSERT_NE(tc.thread(), nullptr);
  char want[64];
  // The name carries the address of the HandlesThread part. A base class part may lie at another
  // address than the whole object, so the cast has to come before the pointer is turned into a
  // number.
  std::snprintf(want, sizeof want, "TcpControl(%#lx)",
                reinterpret_cast<unsigned long>(static_cast<HandlesThread*>(&tc)));
  EXPECT_STREQ(tc.thread()->name(), want);
}

// The text before the slash is the host and the text after it the service. "any", an empty service
// and a missing slash all give port 0, which leaves the choice to the system at bind time.
TEST_F(CommTest, NamesResolveToHostAndPort) {
  TcpControl& tc = Peer::tcp(*cs);
  struct Case {
    const char* name;
    uint32_t address;  // 0: any
    int port;          // -1: any
  } cases[] = {
      {"127.0.0.1/4000", 0x7f000001, 4000},
      {"127.0.0.1/any", 0x7f000001, 0},
      {"127.0.0.1/", 0x7f000001, 0},
      {"127.0.0.1", 0x7f000001, 0},
      {"/4001", 0, 4001},
      {"localhost/17", 0x7f000001, 17},
  };
  for (const Case& c : cases) {
    Mepid* id = nullptr;
    ASSERT_FALSE(tc.resolve_name(c.name, id).is_error()) << c.name;
    // resolve_name() hands out a new id that the caller must free; the owner is set up before the
    // checks so that the id goes at the end of each round.
    std::unique_ptr<Mepid> own(id);
    if (c.address != 0) {
      EXPECT_EQ(id->isTcp()->address(), c.address) << c.name;
    }
    EXPECT_EQ(id->isTcp()->port(), c.port) << c.name;
  }
  Mepid* id = nullptr;
  // An unknown service name and one that is too long are told apart: the first gives ocommGENERIC,
  // the second, here 128 digits, ocommBADSIZE with a line on stderr.
  EXPECT_EQ(tc.resolve_name("127.0.0.1/no-such-service-here", id).err_num(), ocommGENERIC);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tc.resolve_name(("127.0.0.1/" + std::string(128, '9')).c_str(), id).err_num(),
            ocommBADSIZE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("service too long"), std::string::npos);
}

// Unset or empty: loopback at a port the system picks. "/any" names this
// machine at an address peers can reach: not a loopback alias when the
// machine has another (only resolved here: tests listen on loopback alone).
TEST(CommStartUp, TheDefaultIsLoopbackAndAnEmptyHostAReachableAddress) {
  // Called for its effect on the environment: newCommSystem() without options takes the key file's
  // path from there, as it does the address.
  comm_test::cluster_key_file();
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the loop's list without a common type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value != nullptr)
      setenv("OCOMM_TCP", value, 1);
    else
      unsetenv("OCOMM_TCP");
    CommSystem* cs = nullptr;
    ASSERT_FALSE(CommSystem::newCommSystem(cs).is_error());
    const TcpMepid& id = Peer::tcp(*cs).id();
    EXPECT_EQ(id.address(), 0x7f000001u) << id;
    EXPECT_NE(id.port(), 0);
    W_COERCE(cs->shutdown());
  }
  // Finds out whether this machine has an IPv4 interface that is up and is not loopback. An entry
  // of getifaddrs() may have no address, so the pointer is tested before the family is read.
  bool other_interface = false;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
        (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_LOOPBACK) == 0)
      other_interface = true;
  ::freeifaddrs(list);
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  Mepid* id = nullptr;
  ASSERT_FALSE(Peer::tcp(*cs).resolve_name("/any", id).is_error());
  if (other_interface) {
    EXPECT_NE(id->isTcp()->address() >> 24, 127u) << *id;
  }
  delete id;
  W_COERCE(cs->shutdown());
}

// The listener takes connections on the address it was given and no other:
// 127.0.0.2 is this machine too, but not the address named.
TEST_F(CommTest, TheListenerIsBoundToTheAddressGiven) {
  // The socket address holds its fields in network byte order, while TcpMepid gives host order,
  // hence the conversions before comparing.
  const sockaddr_in& bound = Peer::tcp(*cs).listen_address();
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), 0x7f000001u);
  const uint16_t port = Peer::tcp(*cs).id().port();
  EXPECT_EQ(ntohs(bound.sin_port), port);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_addr.s_addr = htonl(0x7f000002);
  other.sin_port = htons(port);
  // A listener bound to the wildcard address would accept this connection. The refusal at the same
  // port number shows that the bind was to the one address.
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(s);
}

// A process started again listens on its port at once, though the connections
// its predecessor closed first still wait out TIME_WAIT there.
TEST(CommStartUp, APortIsTakenAgainAtOnceAfterItsProcessClosedConnections) {
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  const uint16_t port = Peer::tcp(*cs).id().port();
  // A connection whose hello is no hello: the listener closes it first.
  const int s = comm_test::loopback_connect(port);
  ASSERT_GE(s, 0);
  const char junk[64] = {};
  ASSERT_EQ(::write(s, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
  // The listener runs on this OS thread: wait for its close by sleeping.
  char byte;
  for (int i = 0; i < 500; ++i) {
    // The call must not block: it would stop the OS thread that the listener shares, and the close
    // waited for would never come.
    const ssize_t n = ::recv(s, &byte, 1, MSG_DONTWAIT);
    // A result of 0 is the orderly close and an error other than EAGAIN, such as a reset, ends the
    // connection too. EAGAIN means nothing has happened yet; 500 rounds of 10 ms bound the wait at
    // about 5 seconds.
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    sthread_t::me()->sleep(10);
  }
  ::close(s);
  W_COERCE(cs->shutdown());
  cs = nullptr;
  CommOptions again = comm_test::test_options();
  // Asks for the former port by number. With "any" the system could pick a different one and the
  // test would pass without showing anything.
  again.address = "127.0.0.1/" + std::to_string(port);
  ASSERT_FALSE(CommSystem::newCommSystem(cs, again).is_error());
  EXPECT_EQ(Peer::tcp(*cs).id().port(), port);
  W_COERCE(cs->shutdown());
}

// Bounds on unfinished messages that could not take one message are refused
// at start-up with a line saying why, never taken for a process that would
// close every connection.
TEST(CommStartUp, BoundsOnUnfinishedMessagesMustTakeOneMessage) {
  // The cases sit on the edges: exactly one block for both bounds starts, one byte less per
  // connection does not. In the last case the process bound, 2097151, is one below the connection
  // bound, 2097152, so one connection's largest message would not fit the total.
  const struct {
    int64_t connection;
    int64_t process;
    bool starts;
  } cases[] = {
      {2 << 20, 2 << 20, true},
      {TcpTransport::block_size, TcpTransport::block_size, true},
      {TcpTransport::block_size - 1, 1 << 20, false},
      {2 << 20, (2 << 20) - 1, false},
  };
  for (const auto& c : cases) {
    CommOptions o = comm_test::test_options();
    o.connection_unfinished_bytes = c.connection;
    o.process_unfinished_bytes = c.process;
    CommSystem* cs = nullptr;
    // The capture surrounds the start alone and is ended before the checks, so their own output is
    // not swallowed.
    testing::internal::CaptureStderr();
    const w_rc_t rc = comm_test::start_comm(cs, o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!rc.is_error(), c.starts) << c.connection << " / " << c.process;
    // The pointer is null after a refused start, and then there is nothing to shut down.
    if (cs != nullptr) W_COERCE(cs->shutdown());
    if (!c.starts) {
      EXPECT_EQ(rc.err_num(), ocommBADSIZE);
      EXPECT_NE(err.find("unfinished message"), std::string::npos) << err;
    }
  }
}

// The process's options: its address, its key file and the peers of its
// cluster description, which are then the only processes it may connect to
// besides those its configuration names and those that proved the key.
TEST(CommStartUp, TheOptionsComeFromTheEnvironment) {
  const std::string key = comm_test::cluster_key_file();
  setenv("OCOMM_TCP", "127.0.0.1/any", 1);
  // Mixes the separators on purpose: a comma followed by a blank must not yield an empty peer
  // between them, and a tab separates as well. The result is exactly three names.
  setenv("OCOMM_PEERS", "127.0.0.1/4000, localhost/4001\t127.0.0.1/4002", 1);
  const CommOptions o = CommOptions::from_environment();
  // Taken out again at once, so that systems started later from the environment do not get these
  // peers.
  unsetenv("OCOMM_PEERS");
  EXPECT_EQ(o.address, "127.0.0.1/any");
  EXPECT_EQ(o.key_file, key);
  EXPECT_EQ(o.peers,
            (std::vector<std::string>{"127.0.0.1/4000", "localhost/4001", "127.0.0.1/4002"}));
  CommSystem* cs = nullptr;
  ASSERT_FALSE(CommSystem::newCommSystem(cs, o).is_error());
  TcpControl& tc = Peer::tcp(*cs);
  for (uint16_t port : {4000, 4001, 4002}) EXPECT_TRUE(tc.is_member(TcpMepid(0x7f000001, port)));
  EXPECT_FALSE(tc.is_member(TcpMepid(0x7f000001, 4003)));
  W_COERCE(cs->shutdown());
  CommOptions bad = o;
  bad.peers = {"127.0.0.1/no-such-service-here"};
  testing::internal::CaptureStderr();
  // One peer that cannot be resolved fails the whole start-up. `cs` still holds the pointer of the
  // system deleted above, so finding it null afterwards shows that a failed start resets it.
  EXPECT_TRUE(CommSystem::newCommSystem(cs, bad).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't resolve cluster peer"),
            std::string::npos);
  EXPECT_EQ(cs, nullptr);
}

// A port's handle is a number of its own, not the bits of its address: what
// travels names the port and tells nothing of the process's memory.
TEST_F(CommTest, PortHandlesAreOpaqueNumbers) {
  std::vector<Endpoint> eps;
  for (int i = 0; i < 8; ++i) eps.push_back(make());
  std::vector<uint32_t> handles;
  for (const Endpoint& ep : eps) {
    const uint32_t h = Peer::local(ep).mepid().handle();
    // Compares with the low 32 bits of the object's address, the most of a pointer that a handle
    // of this width could carry.
    EXPECT_NE(h, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Peer::mep(ep))));
    // Each new handle is compared with those collected before it, so the eight ports are checked
    // pair by pair.
    for (uint32_t other : handles) EXPECT_NE(h, other);
    handles.push_back(h);
  }
  for (Endpoint& ep : eps) W_COERCE(ep.release());
}

TEST_F(CommTest, EndpointsGetSerialNumbersInOrderAndPrintTheirSpec) {
  std::vector<Endpoint> eps;
  for (int i = 0; i < 3; ++i) eps.push_back(make());
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string t = text(eps[i]);
    // rfind() with position 0 can match only at the start, so this tests the prefix; the handle's
    // digits after "0x" are not fixed.
    EXPECT_EQ(t.rfind("[spec(2)[local:0x", 0), 0u) << t;
    std::istringstream in(t);
    Mepid* id = nullptr;
    ASSERT_FALSE(Mepid::scan(in, id).is_error()) << t;
    std::unique_ptr<Mepid> own(id);
    // Serials start at 0 in a new system and follow the order of creation, so the third port has
    // serial 2.
    EXPECT_EQ(id->get_type(Mepid::LOCAL)->isLocal()->serial(), i);
    EXPECT_TRUE(*id->get_type(Mepid::IP_TCP) == Peer::tcp(*cs).id());
  }
  W_COERCE(eps[2].release());
  // The port with serial 2 has just gone, but its number is not used again: the new port gets 3.
  // An old id text therefore cannot come to name a newer port by its serial.
  Endpoint next = make();
  EXPECT_EQ(Peer::local(next).mepid().serial(), 3u) << "serials never go back";
  EXPECT_EQ(cs->stats().endpoints_created, 4u);
}

TEST_F(CommTest, MessagesSentBeforeAnyReceiveArriveInOrder) {
  Endpoint port = make();
  EndpointBox none(0);
  for (const char* m : {"one", "two", "three"}) {
    // The buffer dies at the end of each round, before anything is received, so the queue has to
    // hold a copy of the bytes.
    TextBuffer b(m);
    ASSERT_FALSE(port.send(b, none).is_error());
  }
  for (const char* m : {"one", "two", "three"}) {
    Buffer got(16);
    EndpointBox box(16);
    ASSERT_FALSE(port.receive(got, box).is_error());
    EXPECT_EQ(text_of(got), m);
  }
}

TEST_F(CommTest, WaitingReceiversAreServedInArrivalOrder) {
  Endpoint port = make();
  std::string first, second;
  // Builds a thread body that receives one message into the given string. The string is captured
  // by reference and must outlive the thread; both are locals of the test, which waits for the
  // threads before reading them.
  auto receiver = [port](std::string& into) {
    return [port, &into] {
      Buffer b(16);
      EndpointBox box(16);
      W_COERCE(port.receive(b, box));
      into = text_of(b);
    };
  };
  fn_thread_t a(receiver(first)), b(receiver(second));
  W_COERCE(a.fork());
  // Gives the first receiver its turn, so that it is already waiting when the second is started.
  // Without the yield the order of arrival would not be fixed.
  sthread_t::yield();
  W_COERCE(b.fork());
  sthread_t::yield();
  EXPECT_EQ(Peer::local(port).waiting(), 2);
  EndpointBox none(0);
  TextBuffer m1("first"), m2("second");
  W_COERCE(port.send(m1, none));
  W_COERCE(port.send(m2, none));
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second");
  // Both messages found a waiting receiver and went straight to it instead of through the queue.
  EXPECT_EQ(Peer::local(port).stats().to_waiter, 2);
}

TEST_F(CommTest, AReceiveIsCutToTheReceiversCapacity) {
  Endpoint port = make();
  EndpointBox none(0);
  TextBuffer ten("0123456789");
  W_COERCE(port.send(ten, none));
  Buffer small(4);
  EndpointBox box(16);
  // A message longer than the receiver's buffer is no error: of 10 bytes sent to a capacity of 4,
  // the first 4 arrive and the size reads 4.
  ASSERT_FALSE(port.receive(small, box).is_error());
  EXPECT_EQ(small.size(), 4);
  EXPECT_EQ(text_of(small), "0123");
  // The same when the receiver waits first.
  std::string got;
  fn_thread_t r([&] {
    Buffer b(4);
    EndpointBox bx(16);
    W_COERCE(port.receive(b, bx));
    got = text_of(b);
  });
  W_COERCE(r.fork());
  sthread_t::yield();
  // The same buffer can be sent again because send() leaves it with its sender, unlike
  // send_buffer().
  W_COERCE(port.send(ten, none));
  W_COERCE(r.wait());
  EXPECT_EQ(got, "0123");
}

// Ownership moves with send_buffer(): the sender's pointer is set to null on success, and whoever
// gets the buffer from receive_buffer() deletes it. The test keeps a second pointer to compare
// addresses, as equal bytes would not show that no copy was made.
TEST_F(CommTest, SendBufferHandsTheVeryBufferToAWaitingReceiveBuffer) {
  Endpoint port = make();
  Buffer* got = nullptr;
  fn_thread_t r([&] {
    EndpointBox box(16);
    W_COERCE(port.receive_buffer(got, box));
  });
  W_COERCE(r.fork());
  sthread_t::yield();
  Buffer* sent = new TextBuffer("hand-over");
  Buffer* keep = sent;
  EndpointBox none(0);
  ASSERT_FALSE(port.send_buffer(sent, none).is_error());
  EXPECT_EQ(sent, nullptr) << "the messaging system owns it now";
  W_COERCE(r.wait());
  EXPECT_EQ(got, keep);
  EXPECT_EQ(Peer::local(port).stats().no_copy, 1);
  delete got;

  // A waiting receive gets a copy, and the sent buffer is freed.
  std::string copied;
  fn_thread_t r2([&] {
    Buffer b(32);
    EndpointBox box(16);
    W_COERCE(port.receive(b, box));
    copied = text_of(b);
  });
  W_COERCE(r2.fork());
  sthread_t::yield();
  sent = new TextBuffer("copied");
  ASSERT_FALSE(port.send_buffer(sent, none).is_error());
  W_COERCE(r2.wait());
  EXPECT_EQ(copied, "copied");
  // Still 1, from the first hand-over: a receiver that brings its own buffer needs a copy, and
  // that is not counted here.
  EXPECT_EQ(Peer::local(port).stats().no_copy, 1);

  // A queued buffer is handed to a later receive_buffer.
  sent = new TextBuffer("queued");
  keep = sent;
  ASSERT_FALSE(port.send_buffer(sent, none).is_error());
  EndpointBox box(16);
  ASSERT_FALSE(port.receive_buffer(got, box).is_error());
  EXPECT_EQ(got, keep);
  delete got;
}

// Both ways of receiving must wake with ocommDEAD. Afterwards the dead port answers receive and
// send with the same error instead of blocking, for as long as a reference keeps it in memory.
TEST_F(CommTest, DestroyWakesEveryWaiterWithTheDeadError) {
  Endpoint port = make();
  w_rc_t r1, r2;
  fn_thread_t a([&] {
    Buffer b(8);
    EndpointBox box(16);
    r1 = port.receive(b, box);
  });
  fn_thread_t b([&] {
    Buffer* buf = nullptr;
    EndpointBox box(16);
    r2 = port.receive_buffer(buf, box);
    // A failed receive_buffer() hands out no buffer, so there is nothing to delete.
    EXPECT_EQ(buf, nullptr);
  });
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  sthread_t::yield();
  Endpoint keep = port;
  W_COERCE(keep.acquire());  // keep the dead port in memory to look at it
  ASSERT_FALSE(port.destroy().is_error());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(r1.err_num(), ocommDEAD);
  EXPECT_EQ(r2.err_num(), ocommDEAD);
  EXPECT_TRUE(keep.isDead());
  Buffer x(8);
  EndpointBox box(16);
  EXPECT_EQ(keep.receive(x, box).err_num(), ocommDEAD);
  EndpointBox none(0);
  EXPECT_EQ(keep.send(x, none).err_num(), ocommDEAD);
  W_COERCE(keep.release());
}

TEST_F(CommTest, QueuedMessagesGiveBackTheirEndpointsWhenTheirPortDies) {
  Endpoint port = make();
  Endpoint carried = make();
  EndpointBox box(16);
  W_COERCE(box.set(3, carried));
  TextBuffer m("with a port");
  ASSERT_FALSE(port.send(m, box).is_error());
  ASSERT_FALSE(port.send(m, box).is_error());
  // One reference is the creator's and one belongs to each of the two queued messages, as both
  // carry the port in slot 3. Destroying the queue's owner must bring the count from 3 back to 1.
  EXPECT_EQ(carried.refs(), 3u) << "each queued message holds a reference";
  W_COERCE(port.destroy());
  EXPECT_EQ(carried.refs(), 1u);

  // A send to a dead port takes nothing.
  Endpoint dead = make();
  Endpoint hold = dead;
  W_COERCE(hold.acquire());
  W_COERCE(dead.destroy());
  // The refusal must come without a change to the count of what the box carries; a reference taken
  // and not returned would keep the carried port from ever going.
  EXPECT_EQ(dead.send(m, box).err_num(), ocommDEAD);
  EXPECT_EQ(carried.refs(), 1u);
  W_COERCE(hold.release());
}

// What nobody took before the system ends: a message queued at a port that
// carries that very port and another one, and a death notice whose watcher
// has no other reference. Ending the system gives every reference back
// before any endpoint goes, so none is touched after it went.
TEST(CommShutdown, UnreadMessagesAndNoticesHoldingEndpointsEndWithTheSystem) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    CommSystem* cs = nullptr;
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    Endpoint a, b, watcher, watched;
    for (Endpoint* e : {&a, &b, &watcher, &watched}) W_COERCE(cs->make_endpoint(*e));
    // Made in either order, so that the table walk meets the port before
    // or after what its queue holds.
    Endpoint& port = order == 0 ? a : b;
    Endpoint& other = order == 0 ? b : a;
    EndpointBox box(16);
    W_COERCE(box.set(0, port));
    W_COERCE(box.set(1, other));
    W_COERCE(box.set(2, watched));
    TextBuffer m("unread");
    // The port's own queue now holds references to the port itself. Such a ring never falls to
    // zero by releases alone: the count goes 1, then 3 with two messages, then 2 after the
    // creator's release. Shutdown has to empty the queue first.
    ASSERT_FALSE(port.send(m, box).is_error());
    ASSERT_FALSE(port.send(m, box).is_error());
    TextBuffer notice("never sent");
    W_COERCE(watched.notify(watcher, notice));
    // Only the queued messages and the notice hold them now.
    W_COERCE(port.release());
    W_COERCE(other.release());
    W_COERCE(watcher.release());
    EXPECT_EQ(watcher.refs(), 1u);
    W_COERCE(cs->shutdown());
  }
}

TEST_F(CommTest, PrintingAPortShowsItsCountersAndQueue) {
  Endpoint port = make();
  EndpointBox none(0);
  TextBuffer m("x");
  W_COERCE(port.send(m, none));
  W_COERCE(port.send(m, none));
  std::ostringstream o;
  o << *Peer::mep(port);
  const std::string s = o.str();
  EXPECT_EQ(s.rfind("LocalEndpoint(0x", 0), 0u) << s;
  // One reference from make() and two sends with no receiver: both counts read 2 because nothing
  // has been taken from the queue.
  EXPECT_NE(s.find(", 1 refs, pub, att, inuse, 2 messages, 2 queued)"), std::string::npos) << s;
}

TEST_F(CommTest, ReferencesAndWithdrawal) {
  const int32_t before = local_endpoints();
  // The table's size before the port is made is the baseline; the last release must bring it back
  // exactly, or an id would go on naming a deleted port.
  const uint32_t items = Peer::table(*cs).items();
  Endpoint ep = make();
  EXPECT_EQ(ep.refs(), 1u);
  EXPECT_EQ(local_endpoints(), before + 1);
  EXPECT_EQ(Peer::table(*cs).items(), items + 2) << "its local id and its remote id";
  W_COERCE(ep.acquire());
  EXPECT_EQ(ep.refs(), 2u);
  W_COERCE(ep.release());
  EXPECT_EQ(ep.refs(), 1u);
  EXPECT_EQ(Peer::mep(ep)->nodeInfo().status, NodeEndpointInfo::inuse);
  W_COERCE(ep.release());  // the last one: withdrawn and deleted
  EXPECT_EQ(local_endpoints(), before);
  EXPECT_EQ(Peer::table(*cs).items(), items);
}

TEST_F(CommTest, ReleasingTheLastReferenceIsRefusedWhileNoticesAreHeld) {
  Endpoint watched = make();
  Endpoint watcher = make();
  Buffer notice(4);
  ASSERT_FALSE(watched.notify(watcher, notice).is_error());
  EXPECT_EQ(watcher.refs(), 2u) << "the notice holds the watcher";
  testing::internal::CaptureStderr();
  // A refused release changes nothing: the count stays 1, so the caller still owns its reference
  // and can release again once the notice is withdrawn.
  EXPECT_EQ(watched.release().err_num(), ocommINUSE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RELEASE error:"), std::string::npos);
  EXPECT_EQ(watched.refs(), 1u);
  ASSERT_FALSE(watched.stop_notify(watcher).is_error());
  EXPECT_EQ(watcher.refs(), 1u);
  const int32_t before = local_endpoints();
  ASSERT_FALSE(watched.release().is_error());
  EXPECT_EQ(local_endpoints(), before - 1);

  Endpoint other = make();
  EXPECT_EQ(other.stop_notify(watcher).err_num(), ocommNOTEXIST);
  W_COERCE(other.release());
  // Kept in memory at 0 references by a delivery under way.
  Peer::busy(watcher, +1);
  ASSERT_FALSE(watcher.release().is_error());
  testing::internal::CaptureStderr();
  // The count is unsigned, so a release at 0 must be refused before it is lowered, or it would
  // wrap to a huge number and the port would never go.
  EXPECT_EQ(watcher.release().err_num(), ocommUNUSABLE) << "released more often than acquired";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RELEASE error:"), std::string::npos);
  EXPECT_EQ(watcher.refs(), 0u);
  Peer::busy(watcher, -1);
  // Lowering the busy count directly does not remove the port. Taking a reference and giving it
  // back runs the normal last release, which does.
  W_COERCE(watcher.acquire());
  W_COERCE(watcher.release());
}

TEST_F(CommTest, NotifyRefusesDuplicatesItselfAndProxies) {
  Endpoint watched = make();
  Endpoint watcher = make();
  Buffer notice(4);
  ASSERT_FALSE(watched.notify(watcher, notice).is_error());
  // The refused duplicate must not keep a reference: the watcher stays at 2, one of its own and
  // one for the first notice.
  EXPECT_EQ(watched.notify(watcher, notice).err_num(), ocommEXISTS);
  EXPECT_EQ(watcher.refs(), 2u) << "as after the first notify";
  EXPECT_EQ(watched.notify(watched, notice).err_num(), ocommBADGADGET);
  Endpoint proxy = named(foreign(0x10, 1));
  const uint32_t proxy_refs = proxy.refs();
  // A proxy cannot be the receiver of a notice, though it can be the watched side, as the proxy
  // tests further down use it.
  EXPECT_EQ(watched.notify(proxy, notice).err_num(), ocommBADGADGET);
  EXPECT_EQ(proxy.refs(), proxy_refs);
  Endpoint empty;
  // The error tells which side is empty: an empty watcher gives ocommNOTEXIST, an empty watched
  // handle ocommUNUSABLE.
  EXPECT_EQ(watched.notify(empty, notice).err_num(), ocommNOTEXIST);
  EXPECT_EQ(empty.notify(watcher, notice).err_num(), ocommUNUSABLE);
  W_COERCE(watched.stop_notify(watcher));
  W_COERCE(proxy.release());
}

TEST_F(CommTest, DestroySendsEachWatcherItsNoticeWithTheDeadEndpoint) {
  Endpoint watched = make();
  Endpoint w1 = make(), w2 = make();
  TextBuffer n1("first notice"), n2("second notice");
  W_COERCE(watched.notify(w1, n1));
  W_COERCE(watched.notify(w2, n2));
  // A plain copy of the handle, with no reference, kept for comparing. The dead port itself stays
  // in memory because each undelivered notice carries a reference to it in slot 0, which the
  // receiver must release.
  Endpoint hold = watched;
  ASSERT_FALSE(watched.destroy().is_error());
  for (auto [w, want] : {std::pair{w1, "first notice"}, std::pair{w2, "second notice"}}) {
    Buffer got(32);
    EndpointBox box(16);
    ASSERT_FALSE(w.receive(got, box).is_error());
    EXPECT_EQ(text_of(got), want);
    Endpoint dead;
    ASSERT_FALSE(box.get(0, dead).is_error());
    EXPECT_TRUE(dead == hold);
    EXPECT_TRUE(dead.isDead());
    EXPECT_EQ(Peer::mep(dead)->notice_count(), 0u);
    EXPECT_EQ(w.refs(), 1u) << "the notice's reference went back";
    if (w == w1) {
      EXPECT_EQ(dead.stop_notify(w1).err_num(), ocommDEAD);
    }
    W_COERCE(dead.release());  // the receiver's reference
  }
}

TEST_F(CommTest, AnEmptyHandle) {
  Endpoint empty;
  std::ostringstream o;
  o << empty;
  EXPECT_EQ(o.str(), "[empty endpoint]");
  Buffer b(4);
  EndpointBox box(1);
  // Points at a buffer on the stack. A refused send_buffer() must neither take nor delete it.
  Buffer* p = &b;
  EXPECT_EQ(empty.send(b, box).err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.send_buffer(p, box).err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.receive(b, box).err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.receive_buffer(p, box).err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.acquire().err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.release().err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.destroy().err_num(), ocommUNUSABLE);
  EXPECT_EQ(empty.refs(), 0u);
  EXPECT_TRUE(empty.isDead());
}

TEST_F(CommTest, TheTextOfALocalEndpointNamesItInThisProcess) {
  Endpoint ep = make();
  std::ostringstream o;
  ASSERT_FALSE(cs->get_spec(ep, o).is_error());
  EXPECT_EQ(o.str(), text(ep));
  Endpoint back = named(o.str());
  // Equal handles, not just equal texts: the id is looked up and leads to the port that exists.
  EXPECT_TRUE(back == ep);
  EXPECT_EQ(ep.refs(), 1u) << "no reference taken";
  std::istringstream bad("[bogus]");
  Endpoint none;
  EXPECT_EQ(cs->make_endpoint(bad, none).err_num(), ocommUNREADABLE);
}

TEST_F(CommTest, AForeignTextMakesOneProxy) {
  const uint32_t nodes = cs->node_count();
  Endpoint p = named(foreign(0x20, 7));
  ASSERT_NE(Peer::mep(p)->isProxy(), nullptr);
  EXPECT_EQ(cs->node_count(), nodes + 1);
  EXPECT_TRUE(named(foreign(0x20, 7)) == p) << "found again, not made again";
  Endpoint q = named(foreign(0x21, 8));
  EXPECT_FALSE(q == p);
  EXPECT_EQ(cs->node_count(), nodes + 1) << "two endpoints of one process share its node";
  EXPECT_EQ(&Peer::mep(q)->node(), &Peer::mep(p)->node());
  Buffer b(4);
  EndpointBox box(1);
  EXPECT_EQ(p.receive(b, box).err_num(), ocommUNUSABLE);
  std::ostringstream o;
  EXPECT_EQ(cs->get_spec(p, o).err_num(), ocommBADGADGET);
  EXPECT_EQ(text(p), foreign(0x20, 7));
  // A port of this process that is gone is not turned into a proxy.
  char gone[96];
  // The address is this process's own, but no port has serial 999. The result is ocommDEAD, since
  // a proxy here would make the process a peer of itself.
  std::snprintf(gone, sizeof gone, "[spec(2)[local:0x1:999][tcp:0x7f000001:%u]]",
                Peer::tcp(*cs).id().port());
  std::istringstream in(gone);
  Endpoint none;
  EXPECT_EQ(cs->make_endpoint(in, none).err_num(), ocommDEAD);
  W_COERCE(p.release());
  W_COERCE(q.release());
}

TEST_F(CommTest, TransportKindsAreRegisteredInSlots) {
  std::vector<std::unique_ptr<IdleTransport>> kinds;
  // Ten kinds beside the TCP one make 11 in all, one more than the first 10 slots hold, so the
  // array has to grow and keep its order while doing so.
  for (int i = 0; i < 10; ++i) {
    kinds.push_back(std::make_unique<IdleTransport>());
    ASSERT_FALSE(Peer::attach_control(*cs, kinds.back().get()).is_error());
  }
  EXPECT_EQ(Peer::controls(*cs), 11);
  EXPECT_EQ(Peer::max_controls(*cs), 20) << "the 11th grew the array by 10";
  EXPECT_NE(Peer::control(*cs, 0)->isTcp(), nullptr) << "order kept";
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Peer::control(*cs, i), kinds[i - 1].get());
  IdleTransport stranger;
  // Detaching a kind that was never registered fails and must not remove another one in its place.
  EXPECT_EQ(Peer::detach_control(*cs, &stranger).err_num(), fcNOTFOUND);
  EXPECT_EQ(Peer::controls(*cs), 11);
  // Has to happen before `kinds` deletes the objects, which is at the end of the test and so ahead
  // of the system's shutdown.
  for (auto& k : kinds) ASSERT_FALSE(Peer::detach_control(*cs, k.get()).is_error());
  EXPECT_EQ(Peer::controls(*cs), 1);
  // An endpoint made meanwhile lists only the TCP id: the idle kind has none.
}

TEST_F(CommTest, AFreshSystemPrintsNoStatistics) {
  std::ostringstream o;
  o << *cs;
  const std::string s = o.str();
  // The line ends right after the node count: counters that are all zero are left out.
  EXPECT_NE(s.find(", 1 MetaTransports, 1 Nodes, \n"), std::string::npos) << s;
}

// No system is started here, because the tests watch start-up itself and set the environment
// first.
class CommCostTest : public ::testing::Test {
 protected:
  void SetUp() override { comm_test::cluster_key_file(); }
};

TEST_F(CommCostTest, TheTcpCostComesFromTheEnvironment) {
  setenv("OCOMM_TCP", "127.0.0.1/any", 1);
  struct Case {
    // Values that are no usable cost, here -5 and 99999, the mark for unreachable, are replaced by
    // 2. An unset or empty variable leaves the cost as it stands, which is why the empty case
    // begins with 7 and expects 7.
    const char* value;  // null: unset
    int32_t before, want;
  } cases[] = {{nullptr, 0, 0}, {"-5", 0, 2}, {"99999", 0, 2}, {"7", 0, 7}, {"", 7, 7}};
  for (const Case& c : cases) {
    if (c.value != nullptr)
      setenv("OCOMM_COST_TCP", c.value, 1);
    else
      unsetenv("OCOMM_COST_TCP");
    // The cost is static and outlives each system, so every case sets its own starting value.
    MetaTransport::cost_tcp = c.before;
    CommSystem* cs = nullptr;
    ASSERT_FALSE(CommSystem::newCommSystem(cs).is_error());
    EXPECT_EQ(MetaTransport::cost_tcp, c.want) << (c.value ? c.value : "unset");
    W_COERCE(cs->shutdown());
  }
  unsetenv("OCOMM_COST_TCP");
  // Put back for the tests that follow in this process: a cost left at 7 would carry over into
  // them.
  MetaTransport::cost_tcp = 0;
}

TEST_F(CommCostTest, AStartUpWhoseTransportFailsLeavesNothing) {
  setenv("OCOMM_TCP", (std::string(130, 'h') + "/any").c_str(), 1);
  // A pointer that is neither null nor valid, so that the null found later can only have been
  // written by newCommSystem().
  CommSystem* cs = reinterpret_cast<CommSystem*>(1);
  testing::internal::CaptureStderr();
  w_rc_t rc = CommSystem::newCommSystem(cs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.err_num(), ocommBADSIZE);
  EXPECT_EQ(cs, nullptr);
  EXPECT_NE(err.find("name too long"), std::string::npos) << err;
  EXPECT_NE(err.find("Can't start TCP transport:"), std::string::npos) << err;
}

// ---- incoming delivery ----

class DeliverTest : public CommTest {
 protected:
  // A peer that could not be reached is not tried again within the test.
  DeliverTest() { options.reconnect_backoff_ms = options.reconnect_backoff_max_ms = 600000; }
  // The process at port 1 of this host, which the foreign ports below name,
  // is of this cluster.
  void SetUp() override {
    // The base class starts the system first; the member is added to the transport control that
    // this creates.
    CommTest::SetUp();
    Peer::tcp(*cs).add_member(TcpMepid(0x7f000001, 1));
  }
  // The MepidSpec of a port in another process listening at port 1.
  static MepidSpec* foreign_spec(uint32_t handle, uint32_t serial, uint16_t port = 1) {
    // Holds the same two ids, in the same order, that foreign() writes as text, so equal arguments
    // name the same port by either way.
    auto* s = new MepidSpec(4);
    s->setMine(true);
    W_COERCE(s->add(new LocalMepid(handle, serial)));
    W_COERCE(s->add(new TcpMepid(0x7f000001, port)));
    return s;
  }
  // A copy of a local port's spec, as a peer would send it.
  MepidSpec* spec_of(const Endpoint& ep) {
    // Printing and scanning the text gives new id objects, separate from the port's own. Delivery
    // can then take over the copy without touching the port.
    std::istringstream in(text(ep));
    Mepid* id = nullptr;
    W_COERCE(Mepid::scan(in, id));
    return id->isSpec();
  }
};

TEST_F(DeliverTest, ACarriedIdOfThisProcessArrivesAsTheLocalPort) {
  Endpoint dest = make(), carried = make();
  // Made with new because deliver() takes the box over, whatever the outcome; the test must not
  // delete it.
  auto* box = new MepidBox(2);
  W_COERCE(box->set(1, spec_of(carried)));
  TextBuffer m("hello");
  ASSERT_FALSE(Peer::deliver(*cs, &Peer::local(dest).mepid(), m, box).is_error());
  Buffer got(16);
  EndpointBox slots(16);
  W_COERCE(dest.receive(got, slots));
  EXPECT_EQ(text_of(got), "hello");
  Endpoint e;
  ASSERT_FALSE(slots.get(1, e).is_error());
  EXPECT_TRUE(e == carried);
  EXPECT_EQ(carried.refs(), 2u) << "the receiver owns one reference";
  // The id led to a port that exists here, so it counts as received but not as new.
  EXPECT_EQ(cs->stats().new_endpoints_received, 0u);
  EXPECT_EQ(cs->stats().endpoints_received, 1u);
  EXPECT_EQ(cs->stats().boxes_received, 1u);
  W_COERCE(e.release());
}

TEST_F(DeliverTest, OneForeignIdTwiceMakesOneProxy) {
  Endpoint dest = make();
  auto* box = new MepidBox(2);
  W_COERCE(box->set(0, foreign_spec(0x30, 1)));
  W_COERCE(box->set(1, foreign_spec(0x30, 1)));
  TextBuffer m("x");
  ASSERT_FALSE(Peer::deliver(*cs, &Peer::local(dest).mepid(), m, box).is_error());
  Buffer got(4);
  EndpointBox slots(16);
  W_COERCE(dest.receive(got, slots));
  Endpoint a, b;
  W_COERCE(slots.get(0, a));
  W_COERCE(slots.get(1, b));
  EXPECT_TRUE(a == b);
  ASSERT_NE(Peer::mep(a)->isProxy(), nullptr);
  // The first slot makes the proxy and the second finds it, so two slots add one new endpoint but
  // two references, to be released one by one.
  EXPECT_EQ(cs->stats().new_endpoints_received, 1u);
  EXPECT_EQ(a.refs(), 2u) << "one per slot, both the receiver's";
  W_COERCE(a.release());
  W_COERCE(b.release());
}

TEST_F(DeliverTest, AMessageForNoPortIsDroppedAndCounted) {
  const uint32_t nodes = cs->node_count();
  LocalMepid nowhere(0xdead0u, 77);
  auto* box = new MepidBox(3);
  for (uint32_t i = 0; i < 3; ++i) W_COERCE(box->set(i, foreign_spec(0x40 + i, i)));
  TextBuffer m("lost");
  // Returns success although nobody takes the message. The three ids come from a member process
  // and could have become proxies; the unchanged node count shows that the box was dropped without
  // being translated.
  ASSERT_FALSE(Peer::deliver(*cs, &nowhere, m, box).is_error());
  EXPECT_EQ(cs->stats().receives, 1u);
  EXPECT_EQ(cs->stats().no_destination, 1u);
  EXPECT_EQ(cs->stats().no_dest_boxes, 1u);
  EXPECT_EQ(cs->node_count(), nodes) << "no proxy, no node";
}

// An id of a process outside the cluster description arrives as an empty
// slot: no node, no proxy, and so nothing this process would ever connect to.
TEST_F(DeliverTest, AnIdOfAProcessOutsideTheClusterArrivesAsAnEmptySlot) {
  Endpoint dest = make();
  const uint32_t nodes = cs->node_count();
  auto* box = new MepidBox(2);
  W_COERCE(box->set(0, foreign_spec(0x31, 1, 2)));  // port 2: not a member
  W_COERCE(box->set(1, foreign_spec(0x32, 1)));
  TextBuffer m("x");
  testing::internal::CaptureStderr();
  ASSERT_FALSE(Peer::deliver(*cs, &Peer::local(dest).mepid(), m, box).is_error());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not of this cluster"), std::string::npos);
  Buffer got(4);
  EndpointBox slots(16);
  W_COERCE(dest.receive(got, slots));
  Endpoint e;
  EXPECT_TRUE(slots.get(0, e).is_error()) << "the foreign slot is empty";
  ASSERT_FALSE(slots.get(1, e).is_error());
  EXPECT_EQ(cs->stats().foreign_endpoints, 1u);
  // The same box holds an id of a member and one of a stranger: the stranger's slot is left empty
  // and does not spoil the rest of the message.
  EXPECT_EQ(cs->node_count(), nodes + 1) << "a node for the member only";
  W_COERCE(slots.release());
  W_COERCE(dest.release());
}

TEST_F(DeliverTest, ADeadPortRefusesAndItsNewProxyGoesAway) {
  Endpoint dest = make();
  Endpoint hold = dest;
  W_COERCE(hold.acquire());
  W_COERCE(dest.destroy());
  const uint32_t items = Peer::table(*cs).items();
  auto* box = new MepidBox(1);
  W_COERCE(box->set(0, foreign_spec(0x50, 5)));
  TextBuffer m("late");
  // Unlike an unknown destination, a dead port is still found, so the box is translated first and
  // a proxy is made. When the port refuses, the box's reference goes back and the unused proxy is
  // withdrawn.
  EXPECT_EQ(Peer::deliver(*cs, &Peer::local(dest).mepid(), m, box).err_num(), ocommDEAD);
  EXPECT_EQ(cs->stats().dead_destination, 1u);
  EXPECT_EQ(cs->stats().new_endpoints_received, 1u);
  // The node id stays; the proxy's two ids are gone again.
  EXPECT_EQ(Peer::table(*cs).items(), items + 1);
  W_COERCE(hold.release());
}

TEST_F(DeliverTest, ACachedProxyIsFoundAgainWithoutANewOne) {
  Endpoint p = named(foreign(0x60, 6));
  Peer::busy(p, +1);  // a delivery carrying it is under way
  // The last reference goes while a delivery is under way, so the proxy cannot be deleted. It
  // stays in the table as cached with 0 references, ready to be found again.
  W_COERCE(p.release());
  EXPECT_EQ(Peer::mep(p)->nodeInfo().status, NodeEndpointInfo::cached);
  EXPECT_EQ(cs->stats().ep_score_used, 1u);
  Peer::busy(p, -1);
  Endpoint again = named(foreign(0x60, 6));
  EXPECT_TRUE(again == p);
  // Finding a cached proxy takes no reference; it is this acquire, from 0 to 1, that puts it back
  // in use.
  W_COERCE(again.acquire());
  EXPECT_EQ(Peer::mep(p)->nodeInfo().status, NodeEndpointInfo::inuse);
  // A box walk reports the slot whose endpoint has no reference left.
  Endpoint q = named(foreign(0x61, 6));
  Peer::busy(q, +1);
  W_COERCE(q.release());
  Endpoint local = make();
  W_COERCE(local.acquire());
  EndpointBox box(4);
  W_COERCE(box.set(0, local));
  W_COERCE(box.set(2, q));
  testing::internal::CaptureStderr();
  // Slot 2 holds a proxy at 0 references, which cannot be released. The walk reports that slot by
  // its index but goes on, so the local port in slot 0 still drops from 2 to 1.
  EXPECT_EQ(box.release().err_num(), ocommBADGADGET);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: EndpointBox::release #2:"), std::string::npos) << err;
  EXPECT_EQ(local.refs(), 1u) << "the other slots were released";
  Peer::busy(q, -1);
  W_COERCE(q.acquire());
  W_COERCE(q.release());
  W_COERCE(again.release());
}

TEST_F(DeliverTest, ANodeWhoseConnectionDiesKillsEveryProxyOnIt) {
  std::vector<Endpoint> proxies;
  Endpoint watcher = make();
  TextBuffer notice("gone");
  for (uint32_t i = 0; i < 3; ++i) {
    proxies.push_back(named(foreign(0x70 + i, i)));
    W_COERCE(proxies.back().notify(watcher, notice));
  }
  // The three proxies name the same address and port, so the node of the first is the node of all
  // of them.
  Node& node = Peer::mep(proxies[0])->node();
  // Called directly, as no real connection exists. It marks the node and its proxies dead and
  // sends the notices, so three messages are waiting at the watcher afterwards.
  node.transport_died();
  EXPECT_TRUE(node.isDead());
  for (auto& p : proxies) EXPECT_TRUE(p.isDead());
  for (int i = 0; i < 3; ++i) {
    Buffer got(8);
    EndpointBox box(16);
    ASSERT_FALSE(watcher.receive(got, box).is_error());
    EXPECT_EQ(text_of(got), "gone");
    Endpoint dead;
    W_COERCE(box.get(0, dead));
    EXPECT_TRUE(dead == proxies[i]);
    W_COERCE(dead.release());
  }
  // A second report of the same death must not repeat the notices; the watcher's queue stays
  // empty.
  node.transport_died();  // nothing more
  EXPECT_EQ(Peer::local(watcher).queued(), 0);
  TextBuffer m("x");
  EndpointBox none(0);
  EXPECT_EQ(proxies[0].send(m, none).err_num(), ocommDEAD);
  // Allocated with new because a successful send would take it over; the failed one leaves the
  // pointer set and the test deletes the buffer.
  Buffer* kept = new TextBuffer("kept");
  EXPECT_EQ(proxies[1].send_buffer(kept, none).err_num(), ocommDEAD);
  ASSERT_NE(kept, nullptr) << "a failed send leaves the buffer to its caller";
  delete kept;
  for (auto& p : proxies) W_COERCE(p.release());
}

TEST_F(DeliverTest, WithoutAReachableTransportTheFirstSendFails) {
  Endpoint p = named(foreign(0x80, 1));
  // Set after start-up, so the TCP kind is registered but gives every id the cost of an
  // unreachable one. The send then finds no kind to connect with and fails with fcNOTFOUND, before
  // any dialling.
  MetaTransport::cost_tcp = MetaTransport::unreachable;
  TextBuffer m("x");
  EndpointBox none(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.send(m, none).err_num(), fcNOTFOUND);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NO transports??? "), std::string::npos);
  // The cost is usable again from here, yet the next send still fails: the node waits out its
  // back-off, which this fixture sets to 600000 ms, ten minutes.
  MetaTransport::cost_tcp = 0;
  EXPECT_FALSE(Peer::mep(p)->node().isDead()) << "not dead for good";
  EXPECT_TRUE(Peer::mep(p)->node().unreachable()) << "a node that cannot be connected";
  EXPECT_TRUE(p.isDead()) << "its proxies count as dead meanwhile";
  EXPECT_EQ(p.send(m, none).err_num(), ocommDEAD) << "at once, within the back-off";
  EXPECT_FALSE(Peer::mep(p)->node().isDead());
  W_COERCE(p.release());
}

// A peer nobody listens for: its proxies' watchers are told, the proxies
// count as dead for the back-off, and a watcher cannot be added meanwhile.
TEST_F(DeliverTest, APeerThatIsNotThereTellsTheWatchersOfItsProxies) {
  // Nothing listens at port 1 of this host.
  Endpoint p = named(foreign(0x90, 1, 1));
  Endpoint watcher = make();
  TextBuffer notice("peer gone");
  // Must come before the send: once the connect has failed the proxy counts as dead, and notify()
  // refuses it.
  W_COERCE(p.notify(watcher, notice));
  TextBuffer m("hello?");
  EndpointBox none(0);
  // The first send opens the connection, so this is where the absence of the peer shows. The
  // failure also queues the notice, which lets the receive below return without waiting.
  w_rc_t rc = p.send(m, none);
  EXPECT_EQ(rc.err_num(), ocommDEAD);
  EXPECT_TRUE(p.isDead());
  EXPECT_EQ(p.notify(watcher, notice).err_num(), ocommDEAD);
  Buffer got(16);
  EndpointBox box(16);
  ASSERT_FALSE(watcher.receive(got, box).is_error());
  EXPECT_EQ(text_of(got), "peer gone");
  Endpoint dead;
  W_COERCE(box.get(0, dead));
  W_COERCE(dead.release());
  W_COERCE(p.release());
}

TEST_F(DeliverTest, AnIdBoxNamesTheCarriedEndpointsSlotBySlot) {
  Endpoint a = make();
  Endpoint p = named(foreign(0xa0, 1));
  EndpointBox box(16);
  W_COERCE(box.set(0, a));
  W_COERCE(box.set(3, p));
  MepidBox ids(box);
  // The size follows the highest slot in use, 3, and not the box's capacity of 16; the gaps at 1
  // and 2 are null.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.get(0), Peer::mep(a)->spec()) << "the endpoint's own id, not a copy";
  EXPECT_EQ(ids.get(3), Peer::mep(p)->spec());
  EXPECT_EQ(ids.get(1), nullptr);
  EXPECT_EQ(ids.get(2), nullptr);
  // A copied box holds the same handles: releasing through it releases them.
  W_COERCE(box.acquire());
  EXPECT_EQ(a.refs(), 2u);
  // Copying the box takes no references. The acquire above added one for each endpoint it holds,
  // and releasing through the copy gives those back: the port goes from 2 to 1.
  EndpointBox copy(box);
  W_COERCE(copy.release());
  EXPECT_EQ(a.refs(), 1u);
  EXPECT_EQ(p.refs(), 1u);
  // Proxy ids are equal only for the same proxy.
  Endpoint q = named(foreign(0xa1, 1));
  ProxyMepid& pid = Peer::mep(p)->isProxy()->mepid();
  ProxyMepid same(Peer::mep(p)->isProxy());
  EXPECT_TRUE(static_cast<const Mepid&>(pid) == same);
  EXPECT_FALSE(static_cast<const Mepid&>(pid) == Peer::mep(q)->isProxy()->mepid());
  // A proxy id stands for an object of this process and takes no bytes in a message.
  EXPECT_EQ(pid.wire_size(), 0);
  W_COERCE(p.release());
  W_COERCE(q.release());
}

// ---- fatal paths ----

using CommDeathTest = CommTest;

TEST_F(CommDeathTest, DestroyingANodeThatStillHasEndpointsAborts) {
  // The block runs in a child process, so the abort does not touch the parent, whose system is
  // then shut down as usual. The pattern also fixes the number of endpoints left, here the one
  // attached port.
  EXPECT_DEATH(
      {
        NodeMepid id(TcpMepid(0x7f000001, 7), nullptr);
        auto* node = new Node(*cs, id);
        LocalMetaEndpoint* port = nullptr;
        W_COERCE(LocalMetaEndpoint::newLocalMetaEndpoint(port, *cs, *node, 99));
        W_COERCE(node->attach_endpoint(*port));
        delete node;
      },
      "Warning: Node\\(0x[0-9a-f]+\\):  1 endpoints remain!");
}

TEST_F(CommDeathTest, RemovingAPortWithWaitingReceiversAborts) {
  EXPECT_DEATH(
      {
        LocalMetaEndpoint* port = nullptr;
        W_COERCE(LocalMetaEndpoint::newLocalMetaEndpoint(port, *cs, *cs->local_node(), 98));
        fn_thread_t r([port] {
          // The thread must reach this receive and block before the port is deleted, which the
          // yield after the fork brings about.
          Buffer b(4);
          EndpointBox box(16);
          (void)port->receive(b, box, nullptr);
        });
        W_COERCE(r.fork());
        sthread_t::yield();
        delete port;
      },
      "Internal error");
}

TEST_F(CommDeathTest, ALinkDestroyedWhileOnAListAborts) {
  // Locals are destroyed in reverse order, so `link` goes first, while it is still attached to
  // `head`. A link that vanished silently would leave the list pointing into dead memory.
  EXPECT_DEATH(
      {
        CommNodeInfo head;
        CommNodeInfo link;
        link.attach(head);
      },
      "Internal error");
}

// ---- handled threads ----

class CountingLoop : public HandlesThread {
 public:
  // The thread has to be collected in this destructor, not in the base class's: by then `runs` and
  // the overriding run() would be gone while the thread might still use them.
  ~CountingLoop() override { safety(); }
  void run() override {
    // Counted once per thread start, not per turn of the loop. The loop yields each time because
    // the threads share one OS thread and the tester would otherwise never run again to stop it.
    ++runs;
    while (!shutting_down()) sthread_t::yield();
  }
  const char* ht_name() const override { return "CountingLoop"; }
  int runs = 0;
};

TEST(HandlesThread, ArmStartsOneThreadAndSafetyCollectsIt) {
  CountingLoop never;
  // May be called without a thread, and again later: the destructor calls it once more on both
  // objects.
  never.safety();  // never armed: nothing to do
  EXPECT_EQ(never.thread(), nullptr);

  CountingLoop loop;
  loop.arm();
  EventThread* t = loop.thread();
  ASSERT_NE(t, nullptr);
  loop.arm();
  EXPECT_EQ(loop.thread(), t) << "a second arm starts nothing";
  char want[64];
  std::snprintf(want, sizeof want, "CountingLoop(%#lx)", reinterpret_cast<unsigned long>(&loop));
  EXPECT_STREQ(t->name(), want);
  EXPECT_EQ(t->priority(), sthread_t::t_time_critical);
  // Lets the new thread enter run() before it is told to stop.
  sthread_t::yield();
  loop.safety();
  EXPECT_EQ(loop.thread(), nullptr);
  // One run in total: the second arm() started no other thread, and safety() returned after the
  // first had ended.
  EXPECT_EQ(loop.runs, 1);
}

}  // namespace
