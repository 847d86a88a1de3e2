// The client port before login, as an attacker on this machine meets it:
// floods of silent, slow and anonymous connections with a good login made
// during each, the limit of unauthenticated connections per source address,
// the login's time limit counted from the accept, statements refused on a
// connection that stays, the back-off of refused logins across fresh
// connections and their lines in the server's output, all against the
// server program over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv_comm.h"
#include "qv_comm_client.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "run_program.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// prefix and the number k. Built by appending: GCC 12 at -O3 takes a
// literal prepended to a string for an overlapping copy (-Wrestrict, a
// known false positive).
std::string named(const char* prefix, int k) {
  std::string s(prefix);
  s.append(std::to_string(k));
  return s;
}

// The i-th source address of a flood that puts `per` connections on each
// address: 127.0.<block>.1, .2, ...
std::string sourceOf(int block, int i, int per) {
  return named("127.0.", block) + named(".", 1 + i / per);
}

// Whether the server has ended the connection: its end (or a reset) is
// seen within wait_ms. Bytes waiting are read and dropped.
bool closedBy(int fd, int wait_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) > 0) {
      char b[4096];
      const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n > 0) continue;
    }
    if (Clock::now() >= until) return false;
  }
}

// Milliseconds a login as _SYSTEM took, the connect included; -1 when it
// was refused or nothing came back within timeout_ms.
long long timedLogin(int port, const char* source = "127.0.0.1", int timeout_ms = 3000) {
  const auto t0 = Clock::now();
  TestClient c(port, source, timeout_ms);
  if (!c.connected()) return -1;
  auto r = c.login("_SYSTEM", ServerProcess::kPassword);
  if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return -1;
  return msSince(t0);
}

// The latency of one wrong login over a fresh connection, or -1 when it was
// not refused with -1065.
long long timedRefusal(int port, const char* source, const char* user, int timeout_ms = 8000) {
  const auto t0 = Clock::now();
  TestClient c(port, source, timeout_ms);
  auto r = c.login(user, "wrong");
  if (replyErrorCode(r.get()) != -1065) return -1;
  return msSince(t0);
}

// Wrong logins made at once, each over a connection of its own: the k-th
// from the address and for the user of(k) gives.
class Guesses {
 public:
  template <class Of>
  Guesses(int port, int n, Of of) {
    for (int k = 0; k < n; ++k) {
      _threads.emplace_back([this, port, k, of] {
        const auto [from, user] = of(k);
        const long long t = timedRefusal(port, from.c_str(), user.c_str(), 15000);
        if (t < 0) return;
        ++_refused;
        for (long long s = _slowest; t > s && !_slowest.compare_exchange_weak(s, t);) {
        }
      });
    }
  }
  ~Guesses() { (void)refused(); }
  // Waits for every answer: how many were refusals.
  int refused() {
    for (auto& t : _threads) {
      if (t.joinable()) t.join();
    }
    return _refused;
  }
  // After refused: the milliseconds the slowest refusal took.
  long long slowest() const { return _slowest; }

 private:
  std::vector<std::thread> _threads;
  std::atomic<int> _refused{0};
  std::atomic<long long> _slowest{0};
};

// The header of a login whose body is 40 bytes, as a slow client sends it
// byte by byte.
std::string loginHeader() {
  QV_MsgHeader_t h;
  h.pktType = QV_AuthenticateData_t::kPktType;
  h.bodyLen = 40;
  char b[QV_MsgHeader_t::kSize];
  h.Encode(b);
  return std::string(b, sizeof b);
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// At least `need` descriptors for this process and the server it starts
// (which inherits the limit); false when the hard limit does not allow it.
bool raiseDescriptorLimit(rlim_t need) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= need) return true;
  if (l.rlim_max != RLIM_INFINITY && l.rlim_max < need) return false;
  l.rlim_cur = need;
  return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

enum class FloodKind { kSilent, kSlowBytes, kAnonymous };

// A socket of this process connecting to the port from the loopback
// address source, without waiting; -1 when it cannot be started.
int startConnect(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The sockets whose connect completed within wait_ms, made blocking with
// waits of 3 s; the others are closed.
std::vector<int> connected(std::vector<int> pending, int wait_ms) {
  std::vector<int> done;
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (!pending.empty() && Clock::now() < until) {
    std::vector<pollfd> polls;
    for (int fd : pending) polls.push_back({fd, POLLOUT, 0});
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    std::vector<int> still;
    for (const pollfd& p : polls) {
      if (p.revents == 0) {
        still.push_back(p.fd);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(p.fd);
        continue;
      }
      ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
      const timeval tv{3, 0};
      ::setsockopt(p.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(p.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      done.push_back(p.fd);
    }
    pending.swap(still);
  }
  for (int fd : pending) ::close(fd);
  return done;
}

// A flood of connections from this machine, spread over the source
// addresses of one block, their connects started without waiting for each. Silent ones send
// nothing; slow ones send a login header one byte a second; anonymous ones log in with the empty
// name and password and do so again every 20 s.
class Flood {
 public:
  static constexpr int kPerAddress = 8;

  Flood(int port, FloodKind kind, int count, int block) : _kind(kind) {
    std::vector<int> pending;
    for (int i = 0; i < count; ++i) {
      const int fd = startConnect(sourceOf(block, i, kPerAddress), port);
      if (fd >= 0) pending.push_back(fd);
      // Bursts of four a millisecond: a server with a short accept queue
      // takes each connection as it comes instead of a second later.
      if (i % 4 == 3) sleepMs(1);
    }
    for (int fd : connected(std::move(pending), 8000)) {
      _conns.push_back(std::make_unique<QV_Comm_Client_t>(fd));
    }
    if (kind == FloodKind::kAnonymous) {
      std::erase_if(_conns, [this](const auto& c) { return !anonymousLogin(*c); });
    }
    if (kind != FloodKind::kSilent) _driver = std::thread([this] { drive(); });
  }
  ~Flood() {
    _stop = true;
    if (_driver.joinable()) _driver.join();
  }

  int opened() const { return static_cast<int>(_conns.size()); }
  // The connections the server has not ended.
  int stillOpen() const {
    int n = 0;
    for (const auto& c : _conns) n += closedBy(c->fd(), 0) ? 0 : 1;
    return n;
  }

 private:
  bool anonymousLogin(QV_Comm_Client_t& c) {
    QV_AuthenticateData_t login("", "");
    QV_Data_t* reply = nullptr;
    const bool ok = c.SendData(_manager, login) == 1 && c.RecvData(_manager, reply) == 1 &&
                    reply->GetPktType() == QV_SuccessMsg_t::kPktType;
    delete reply;
    return ok;
  }

  void drive() {
    const std::string header = loginHeader();
    size_t next = 0;
    auto due = Clock::now();
    while (!_stop) {
      if (Clock::now() >= due) {
        if (_kind == FloodKind::kSlowBytes && next < header.size()) {
          for (const auto& c : _conns) (void)::send(c->fd(), &header[next], 1, MSG_NOSIGNAL);
          ++next;
          due += std::chrono::seconds(1);
        } else if (_kind == FloodKind::kAnonymous) {
          if (next++ > 0) {
            for (const auto& c : _conns) (void)anonymousLogin(*c);
          }
          due += std::chrono::seconds(20);
        }
      }
      sleepMs(20);
    }
  }

  FloodKind _kind;
  QV_Manager_t _manager{QV_Side::kClient};
  std::vector<std::unique_ptr<QV_Comm_Client_t>> _conns;
  std::thread _driver;
  std::atomic<bool> _stop{false};
};

void startReady(ServerProcess& s, const std::vector<std::string>& extra = {},
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> args = s.standardArgs(true);
  args.insert(args.end(), extra.begin(), extra.end());
  s.start(args, env);
  ASSERT_TRUE(s.waitForOutput("(DS: 0) Data server READY")) << s.out() << s.err();
  ASSERT_GT(s.port(), 0);
}

// Each flood held every session thread before: a connection waiting for its
// login now holds none, so a good login is served at once while the flood's
// connections all stay open (each address within its limit).
TEST(ClientPortFlood, AGoodLoginSucceedsWithinTwoSecondsDuringEachFlood) {
  if (!raiseDescriptorLimit(4096)) {
    GTEST_SKIP() << "the 1000-connection flood needs 4096 descriptors (ulimit -n) for this "
                    "process and the server, and the hard limit is lower";
  }
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  struct Case {
    const char* what;
    FloodKind kind;
    int count;
  } cases[] = {
      {"100 connections sending one byte a second", FloodKind::kSlowBytes, 100},
      {"100 connections sending an empty login every 20 s", FloodKind::kAnonymous, 100},
      {"1000 connections sending nothing", FloodKind::kSilent, 1000},
  };
  int block = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flood flood(port, c.kind, c.count, block++);
    ASSERT_EQ(flood.opened(), c.count);
    if (c.kind == FloodKind::kSlowBytes) sleepMs(1200);  // a second byte is out
    const long long t = timedLogin(port);
    EXPECT_GE(t, 0) << "no login during the flood";
    EXPECT_LE(t, 2000);
    EXPECT_EQ(flood.stillOpen(), c.count) << "the flood's connections are held, not dropped";
  }
}

// Beyond the limit of an address its further connections wait, unread, for
// a place: the oldest waiting takes the place a connection gives up. Other
// addresses keep theirs.
TEST(ClientPortLimits, BeyondTheLimitPerAddressConnectionsWaitForAPlace) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    int limit;
  } cases[] = {
      {"by default", {}, 8},
      {"set to 3", {"-unauthenticated_per_address", "3"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    startReady(s, c.extra);
    const int port = s.port();
    TestClient anonymous(port, "127.0.2.1", 3000);
    auto r = anonymous.login("", "");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
    std::vector<int> silent;
    for (int i = 1; i < c.limit; ++i) silent.push_back(connectFrom("127.0.2.1", port, 3000));
    // Two beyond the limit: each sends its login and waits for a place.
    TestClient first(port, "127.0.2.1", 5000), second(port, "127.0.2.1", 5000);
    QV_AuthenticateData_t login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_EQ(first.send(login), 1);
    ASSERT_EQ(second.send(login), 1);
    const int other = connectFrom("127.0.2.2", port, 3000);
    EXPECT_GE(timedLogin(port, "127.0.2.3"), 0) << "another address is served";
    EXPECT_FALSE(closedBy(first.fd(), 500)) << "a waiting connection is neither read nor closed";
    EXPECT_FALSE(closedBy(anonymous.fd(), 0)) << "nor is the oldest dropped for it";
    for (int fd : silent) EXPECT_FALSE(closedBy(fd, 0));
    EXPECT_FALSE(closedBy(other, 0)) << "another address keeps its connection";
    // The anonymous session leaves: the oldest waiting takes its place and
    // logs in, which frees the place for the next.
    anonymous.drop();
    for (TestClient* w : {&first, &second}) {
      r = w->receive();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
    }
    for (int fd : silent) ::close(fd);
    ::close(other);
  }
}

// Beyond the places and the connections waiting for one, a connection is
// told that the server is busy (its login answered so, not refused as a
// wrong password); so is a waiting one whose login's time runs out.
TEST(ClientPortLimits, AConnectionWithoutAPlaceIsToldTheServerIsBusy) {
  ServerProcess s;
  startReady(s, {"-unauthenticated_per_address", "1", "-login_timeout", "3"});
  const int port = s.port();
  const auto t0 = Clock::now();
  const int place = connectFrom("127.0.9.2", port, 5000);
  ASSERT_GE(place, 0);
  std::vector<std::unique_ptr<TestClient>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<TestClient>(port, "127.0.9.2", 8000));
    ASSERT_TRUE(waiting.back()->connected());
  }
  sleepMs(200);  // every one of them is in the server's tables
  TestClient beyond(port, "127.0.9.2", 5000);
  auto r = beyond.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr) << "answered, not dropped";
  EXPECT_EQ(replyErrorCode(r.get()), -1002);
  EXPECT_NE(replyErrorText(r.get()).find("The server is busy"), std::string::npos)
      << replyErrorText(r.get());
  EXPECT_TRUE(closedBy(beyond.fd(), 2000));
  // When the place's time is up the first waiting one takes it, with a
  // login time of its own; the others' time is up as well, and they are
  // told the same.
  QV_AuthenticateData_t login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_EQ(waiting[1]->send(login), 1);
  r = waiting[1]->receive();
  ASSERT_NE(r, nullptr);
  EXPECT_GE(msSince(t0), 2500) << "it waited for a place";
  EXPECT_NE(replyErrorText(r.get()).find("The server is busy"), std::string::npos)
      << replyErrorText(r.get());
  r = waiting[0]->login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  EXPECT_GE(timedLogin(port, "127.0.9.3"), 0) << "another address is served throughout";
  ::close(place);
}

// A pool of 16 connections logging in at once from one address: those
// beyond its 8 places wait for one, and every login is served (half of
// them were dropped unanswered before).
TEST(ClientPortLimits, ABurstOfLoginsFromOneAddressIsServedWhole) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  for (const bool connectFirst : {true, false}) {
    SCOPED_TRACE(connectFirst ? "all connected, then logging in together"
                              : "each logging in as it connects");
    const char* from = connectFirst ? "127.0.9.4" : "127.0.9.5";
    std::atomic<int> ok{0}, refused{0}, unanswered{0}, connected{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int k = 0; k < 16; ++k) {
      pool.emplace_back([&] {
        TestClient c(port, from, 20000);
        if (!c.connected()) return;
        ++connected;
        while (connectFirst && !go) sleepMs(1);
        auto r = c.login("_SYSTEM", ServerProcess::kPassword);
        if (r == nullptr) {
          ++unanswered;
        } else if (r->GetPktType() == QV_SuccessMsg_t::kPktType) {
          ++ok;
        } else if (replyErrorCode(r.get()) == -1065) {
          ++refused;
        }
      });
    }
    if (connectFirst) {
      for (int i = 0; i < 500 && connected < 16; ++i) sleepMs(10);
      sleepMs(200);  // the server has accepted them all
      go = true;
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(connected.load(), 16);
    EXPECT_EQ(ok.load(), 16);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
  }
}

// The time limit of the login counts from the accept: bytes that trickle in
// and refused statements of an anonymous session do not extend it; a
// session that logged in has none.
TEST(ClientPortLimits, TheLoginTimeLimitCountsFromTheAcceptForTheWholeLogin) {
  ServerProcess s;
  startReady(s, {"-login_timeout", "2"});
  const int port = s.port();
  const auto t0 = Clock::now();
  const int slow = connectFrom("127.0.3.1", port, 5000);
  ASSERT_GE(slow, 0);
  TestClient anonymous(port, "127.0.3.2", 5000);
  auto r = anonymous.login("", "");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  TestClient user(port, "127.0.3.3", 5000);
  r = user.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);

  const std::string header = loginHeader();
  long long slowEnded = -1, anonymousEnded = -1;
  for (size_t i = 0; msSince(t0) < 4000 && (slowEnded < 0 || anonymousEnded < 0); ++i) {
    if (slowEnded < 0) {
      if (closedBy(slow, 0) || !sendAll(slow, header.substr(i % header.size(), 1))) {
        slowEnded = msSince(t0);
      }
    }
    if (anonymousEnded < 0) {
      r = anonymous.sql("commands");
      if (r == nullptr) {
        anonymousEnded = msSince(t0);
      } else {
        EXPECT_EQ(replyErrorCode(r.get()), -1067);
      }
    }
    sleepMs(250);
  }
  EXPECT_GE(slowEnded, 1500) << "a byte every 250 ms does not keep the connection";
  EXPECT_LE(slowEnded, 3500);
  EXPECT_GE(anonymousEnded, 1500) << "the anonymous session ends with the time limit";
  EXPECT_LE(anonymousEnded, 3500);
  r = user.sql("commands");
  ASSERT_NE(r, nullptr) << "a session that logged in stays";
  EXPECT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
  // A logout starts the time limit again.
  const auto out = Clock::now();
  r = user.login("", "");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  EXPECT_TRUE(closedBy(user.fd(), 3500));
  EXPECT_GE(msSince(out), 1500);
  ::close(slow);
}

// A connection that sends nothing, half a request header, or the start of a
// TLS handshake and then stalls, is closed at the login's time limit, each
// counted from its own accept; the server serves logins before and after.
TEST(ClientPortLimits, SilentHalfHeaderAndStalledHandshakesAreClosedAtTheLimit) {
  ServerProcess s;
  startReady(s, {"-login_timeout", "2"});
  const int port = s.port();
  // A TLS record header announcing a 512-byte ClientHello, and its first bytes.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const struct {
    const char* what;
    const char* source;
    std::string sends;
  } cases[] = {
      {"silent", "127.0.4.1", ""},
      {"half a header", "127.0.4.2", loginHeader().substr(0, 8)},
      {"a stalled TLS handshake", "127.0.4.3", hello},
  };
  struct Conn {
    int fd;
    Clock::time_point opened;
  };
  std::vector<Conn> conns;
  for (const auto& c : cases) {
    const int fd = connectFrom(c.source, port, 5000);
    ASSERT_GE(fd, 0) << c.what;
    conns.push_back({fd, Clock::now()});
    if (!c.sends.empty()) {
      ASSERT_TRUE(sendAll(fd, c.sends)) << c.what;
    }
  }
  EXPECT_GE(timedLogin(port, "127.0.4.9"), 0) << "served while they wait";
  const long long early = 1200 - msSince(conns.back().opened);
  if (early > 0) sleepMs(static_cast<int>(early));
  for (size_t i = 0; i < conns.size(); ++i)
    EXPECT_FALSE(closedBy(conns[i].fd, 0)) << cases[i].what << ": not before the limit";
  for (size_t i = 0; i < conns.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(closedBy(conns[i].fd, 4500)) << "closed at the limit";
    const long long at = msSince(conns[i].opened);
    EXPECT_GE(at, 1500);
    EXPECT_LE(at, 5500);
    ::close(conns[i].fd);
  }
  EXPECT_GE(timedLogin(port, "127.0.4.9"), 0) << "and after";
  EXPECT_TRUE(s.running());
}

// Every request but the login and the port data is refused with -1067
// before login, and the connection stays: its stream is read past the
// refused request, body and all, and a login on it still succeeds.
TEST(ClientPortBeforeLogin, EveryStatementIsRefusedAndTheConnectionStays) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  TestClient c(port, "127.0.0.1", 5000);
  const std::string big(1 << 20, 'x');
  for (const std::string& text : {std::string("commands"), std::string("shutdown"), big}) {
    SCOPED_TRACE(text.substr(0, 10));
    auto r = c.sql(text.c_str());
    EXPECT_EQ(replyErrorCode(r.get()), -1067);
    EXPECT_NE(replyErrorText(r.get()).find("User authentication is required."), std::string::npos);
  }
  {
    QV_BeginXct_t begin;
    auto r = c.request(begin);
    EXPECT_EQ(replyErrorCode(r.get()), -1067) << "a request without a body";
  }
  // The port data is taken and not answered: the next answer is the next
  // request's.
  QV_PortData_t portData(0x7f000001, 5000);
  ASSERT_EQ(c.send(portData), 1);
  auto r = c.sql("commands");
  EXPECT_EQ(replyErrorCode(r.get()), -1067);
  r = c.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  r = c.sql("commands");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
  // The same over TLS.
  TestClient tls(port, s.file("server.crt"));
  ASSERT_TRUE(tls.connected());
  r = tls.sql("commands");
  EXPECT_EQ(replyErrorCode(r.get()), -1067);
  r = tls.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  EXPECT_TRUE(s.running());
}

// What breaks the framing is still refused with a reason and ends the
// connection: the caps on bodies stay before login, and a login too long to
// hold a name and a password is not buffered.
TEST(ClientPortBeforeLogin, WhatBreaksTheFramingEndsTheConnection) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t bodyLen;
    uint32_t sent;  // body bytes sent after the header
    const char* reason;
  } cases[] = {
      {"a fragment over 4 MiB", 3, (4u << 20) + 1, 0, "at most"},
      {"a reply type", 8, 0, 0, "is not a request a client sends"},
      {"an unknown type", 29, 0, 0, "unknown packet type 29"},
      {"a login of 64 KiB", 27, 65536, 65536, "login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connectFrom("127.0.0.1", port, 5000);
    ASSERT_GE(fd, 0);
    QV_MsgHeader_t h;
    h.pktType = c.type;
    h.bodyLen = c.bodyLen;
    char b[QV_MsgHeader_t::kSize];
    h.Encode(b);
    std::string bytes(b, sizeof b);
    bytes += std::string(c.sent, 'a');
    ASSERT_TRUE(sendAll(fd, bytes));
    QV_Comm_Client_t comm(fd);
    QV_Manager_t manager(QV_Side::kClient);
    QV_Data_t* reply = nullptr;
    ASSERT_EQ(comm.RecvData(manager, reply), 1);
    std::unique_ptr<QV_Data_t> owned(reply);
    EXPECT_EQ(reply->GetPktType(), QV_ErrorMsg_t::kPktType);
    EXPECT_NE(replyErrorText(reply).find(c.reason), std::string::npos) << replyErrorText(reply);
    EXPECT_TRUE(closedBy(fd, 3000));
  }
}

// A refused login is answered later each time its source address or its
// user was refused before, also over fresh connections: 200, 400, 800,
// 1600 ms.
TEST(ClientPortBackoff, RefusalsSlowDownPerSourceAndPerUserAcrossFreshConnections) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(named("from one address, refusal ", k + 1));
    const std::string user = named("NOBODY", k);
    const long long t = timedRefusal(port, "127.0.4.1", user.c_str());
    ASSERT_GE(t, 0);
    EXPECT_GE(t, (200 << k) * 9 / 10);
  }
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(named("for _SYSTEM, refusal ", k + 1));
    const std::string from = named("127.0.5.", k + 1);
    const long long t = timedRefusal(port, from.c_str(), "_SYSTEM");
    ASSERT_GE(t, 0);
    EXPECT_GE(t, (200 << k) * 9 / 10);
  }
}

// With two session threads, connections whose refusals wait longer each
// time hold neither: a good login meanwhile is served at once.
TEST(ClientPortBackoff, ARefusalWaitingForItsAnswerHoldsNoSessionThread) {
  ServerProcess s;
  startReady(s, {}, {"SERVER_TARV_THREADS=2"});
  const int port = s.port();
  std::atomic<int> refused{0};
  std::vector<std::thread> attackers;
  for (int a = 0; a < 2; ++a) {
    attackers.emplace_back([&, a] {
      const std::string from = named("127.0.6.", a + 1);
      const std::string user = named("NOBODY", a);
      TestClient c(port, from.c_str(), 10000);
      for (int k = 0; k < 4; ++k) {
        auto r = c.login(user.c_str(), "wrong");
        if (replyErrorCode(r.get()) == -1065) ++refused;
      }
    });
  }
  // After three refusals each (200 + 400 + 800 ms) the fourth answers wait
  // 1.6 s.
  sleepMs(1700);
  const long long t = timedLogin(port);
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 1000);
  for (auto& a : attackers) a.join();
  EXPECT_EQ(refused.load(), 8);
}

// Guesses of _SYSTEM's password from many addresses at once back off as the
// user's: the fifth refusal is answered 3.2 s after its check. The real
// administrator, logging in just after a sixth guess, waits no longer than
// the cap of 4 s (6.4 s without it), and after the success not at all.
TEST(ClientPortBackoff, GuessesHoldTheAdministratorBackAFewSecondsAtMost) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  {
    Guesses guesses(port, 5, [](int k) {
      return std::pair<std::string, std::string>(named("127.0.7.", k + 1), "_SYSTEM");
    });
    EXPECT_EQ(guesses.refused(), 5);
    EXPECT_GE(guesses.slowest(), 2900) << "the guesses of every address back off as the user's";
  }
  // The sixth guesser does not wait for its answer; its refusal counts all
  // the same.
  std::thread sixth([port] { (void)timedRefusal(port, "127.0.7.9", "_SYSTEM", 500); });
  sleepMs(100);
  const long long held = timedLogin(port, "127.0.0.1", 8000);
  EXPECT_GE(held, 0);
  EXPECT_LE(held, 5000) << "the administrator waits at most the cap";
  sixth.join();
  const long long after = timedLogin(port);
  EXPECT_GE(after, 0);
  EXPECT_LE(after, 1000) << "a success clears the back-off";
}

// Wrong passwords for user, sent for ms milliseconds over `connections`
// connections spread over the addresses 127.0.<block>.1 to .<addresses>,
// each sending its next guess as soon as the last is answered; with
// loggedIn, over sessions logged in as the administrator first. The
// refusals answered within the time.
int guessFor(int port, int block, int addresses, int connections, const std::string& user, int ms,
             bool loggedIn) {
  std::atomic<int> refused{0};
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  std::vector<std::thread> guessers;
  for (int k = 0; k < connections; ++k) {
    guessers.emplace_back([&, k] {
      const std::string from = named("127.0.", block) + named(".", 1 + k % addresses);
      TestClient c(port, from.c_str(), ms + 1000);
      if (loggedIn) {
        auto r = c.login("_SYSTEM", ServerProcess::kPassword);
        if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return;
      }
      while (Clock::now() < until) {
        auto r = c.login(user.c_str(), "wrong");
        if (replyErrorCode(r.get()) != -1065) return;  // a guess still waiting at the end
        if (Clock::now() < until) ++refused;
      }
    });
  }
  for (auto& g : guessers) g.join();
  return refused;
}

// Guesses for one account over 64 connections from 8 addresses at once are
// answered no faster than over one connection (7.3 against 0.23 a second
// before): the account has one login checked at a time and backs off
// across them all; likewise over sessions that logged in first.
TEST(ClientPortBackoff, GuessesOverManyConnectionsAreAnsweredNoFasterThanOverOne) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  const struct {
    const char* what;
    bool loggedIn;
    int block;
  } cases[] = {
      {"over fresh connections", false, 11},
      {"over logged-in sessions", true, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string single = named("ALONE", c.block), many = named("MANY", c.block);
    int alone = 0;
    std::thread one([&] { alone = guessFor(port, c.block + 1, 1, 1, single, 8000, false); });
    const int parallel = guessFor(port, c.block, 8, 64, many, 8000, c.loggedIn);
    one.join();
    EXPECT_GE(alone, 3) << "200 + 400 + 800 + 1600 ms";
    EXPECT_LE(parallel, 2 * alone + 4) << alone << " refusals over one connection";
    EXPECT_GE(timedLogin(port, "127.0.0.1", 6000), 0) << "the server still serves: " << s.err();
  }
}

// While 16 connections from two addresses keep guessing the administrator's
// password, his own login from a clean address is served within one delay
// or so: of the logins waiting for the account's turn, the address without
// refusals goes first, not behind every guess still waiting.
TEST(ClientPortBackoff, TheOwnerIsServedWhileGuessesGoOn) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  std::thread guessing([port] { (void)guessFor(port, 15, 2, 16, "_SYSTEM", 14000, false); });
  sleepMs(5000);  // the account backs off by the cap, 16 guesses waiting
  const long long t = timedLogin(port, "127.0.0.1", 12000);
  guessing.join();
  EXPECT_GE(t, 0);
  // About one delay of 4 s, with room for a loaded machine; a wait for every
  // guess would be 16 delays and outlast the login's 12 s.
  EXPECT_LE(t, 10000) << "the administrator waits about one delay, not for every guess";
}

// tarvql says why a login was not served when the server did not refuse
// it: a busy server, a connection ended before the answer; only a refusal
// is "User or password is invalid".
TEST(ClientPortShell, TarvqlTellsABusyServerOrALostAnswerFromAWrongPassword) {
  ServerProcess s;
  startReady(s, {"-unauthenticated_per_address", "1"});
  // The place of 127.0.0.1, tarvql's address, and the 8 that may wait.
  std::vector<int> held;
  for (int i = 0; i < 9; ++i) held.push_back(connectFrom("127.0.0.1", s.port(), 5000));
  sleepMs(200);
  // A port that takes the login and closes without an answer.
  const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(quiet, 4), 0);
  ASSERT_EQ(::getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::thread closer([quiet] {
    const int fd = ::accept(quiet, nullptr, nullptr);
    char b[64];
    if (fd >= 0 && ::recv(fd, b, sizeof b, 0) > 0) ::close(fd);
  });
  const struct {
    const char* what;
    int port;
    const char* says;
  } cases[] = {
      {"a busy server", s.port(),
       "*TARVQL ERROR:  Login failed: The server is busy: too many "
       "connections from 127.0.0.1 are logging in"},
      {"no answer", ntohs(a.sin_port),
       "*TARVQL ERROR:  Login failed: the connection to the "
       "server ended before its reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramSpec spec;
    spec.path = TARVQL_PATH;
    spec.args = {"-p", std::to_string(c.port), "-U",
                 std::string("_SYSTEM/") + ServerProcess::kPassword};
    spec.input = "quit;\n";
    spec.timeoutSeconds = 30;
    const ProgramRun run = RunProgram(spec);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("User or password is invalid"), std::string::npos) << run.err;
  }
  closer.join();
  ::close(quiet);
  for (int fd : held) ::close(fd);
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
  return n;
}

// Failed logins reach the server's output once per source address a
// minute, the others counted and told when the run ends; nothing of them
// goes to the error stream each time. Failed TLS handshakes are told the
// same way on the error stream.
TEST(ClientPortLogs, FailedLoginsAreLoggedOncePerAddressAMinuteWithTheirCount) {
  ServerProcess s;
  startReady(s);
  const int port = s.port();
  Guesses guesses(port, 4, [](int k) {
    return std::pair<std::string, std::string>("127.0.8.1", named("NOBODY", k));
  });
  ASSERT_EQ(guesses.refused(), 4);
  ASSERT_GE(timedRefusal(port, "127.0.8.2", "NOBODY"), 0);
  ASSERT_TRUE(s.waitForOutput("Warning: Authentication failed for NOBODY\n", 5000)) << s.out();
  EXPECT_EQ(countOf(s.out(), "Warning: Authentication failed for "), 2u)
      << "one line for each address: " << s.out();
  EXPECT_EQ(countOf(s.err(), "Authentication failed"), 0u) << s.err();
  // Failed TLS handshakes likewise, on the error stream.
  for (int k = 0; k < 3; ++k) {
    const int fd = connectFrom("127.0.8.3", port, 3000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, std::string("\x16\x03\x01\x00\x05hello", 10)));
    EXPECT_TRUE(closedBy(fd, 3000));
    ::close(fd);
  }
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(countOf(s.out(), "Warning: 3 more failed logins from 127.0.8.1 since the last line\n"),
            1u)
      << s.out();
  EXPECT_EQ(countOf(s.out(), "127.0.8.2"), 0u) << "nothing held back there";
  EXPECT_EQ(countOf(s.err(), "TLS handshake with a client failed"), 1u) << s.err();
  EXPECT_EQ(countOf(s.err(),
                    "Warning: 2 more failed TLS handshakes from 127.0.8.3 since the "
                    "last line\n"),
            1u)
      << s.err();
}

}  // namespace
