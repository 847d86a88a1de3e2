// Tests of the monitor threads: their numbers; a monitor client over a
// loopback connection (its client in an operating-system thread of its own)
// refused before and without the monitor user's login, then served: events
// routed to its consumer arrive as monitor messages in order, and the
// consumer leaves the router when the connection ends; the router's limit
// of connections and the consumer's bounded queue.
#include "monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error_manager.h"
#include "qv_comm_client.h"
#include "qv_manager.h"
#include "qv_monitor.h"
#include "qv_raw.h"
#include "qv_request.h"
#include "qv_socket.h"
#include "qv_test_util.h"
#include "qv_text.h"
#include "sfile.h"
#include "testing/sm_test_thread.h"
#include "w_endian.h"

namespace {

TEST(MonitorThreads, NumbersWhateverTheConnection) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  auto* s = new sfile_t(sv[0], 2);
  {
    monitor_worker_t w(s);
    EXPECT_EQ(w.thread_id, 103);
    EXPECT_EQ(w.getFd(), sv[0]);
    EXPECT_EQ(w.myType(), t_pthread);
    EXPECT_EQ(w.GetCd(), nullptr);
    mevent_consumer_t c(nullptr);
    EXPECT_EQ(c.thread_id, 102);
    EXPECT_EQ(c.myType(), t_pthread);
  }  // the worker that made no consumer deletes the socket object itself
}

TEST(MonitorThreads, AFullQueueDropsAndCounts) {
  mevent_consumer_t c(nullptr);
  for (size_t i = 0; i < mevent_consumer_t::max_queued; ++i) {
    ASSERT_TRUE(c.Offer(new MonitorEventClient(static_cast<int32_t>(i))));
  }
  EXPECT_FALSE(c.Offer(new MonitorEventClient(-1)));
  EXPECT_EQ(c.dropped(), 1u);
  c.Stop();
  EXPECT_FALSE(c.Offer(new MonitorEventClient(-2))) << "a stopping consumer takes no more";
  EXPECT_EQ(c.dropped(), 2u);
}  // and frees what is still queued

// Nothing reads while a burst overflows the queue: the newest beyond the
// bound are dropped and counted, and a reader that comes later receives
// exactly the queued ones, in the order they were offered.
TEST(MonitorThreads, AReaderAfterAnOverflowGetsExactlyTheQueuedInOrder) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  mevent_consumer_t c(new sfile_t(sv[0], 2));
  constexpr size_t kExtra = 37;
  const size_t n = mevent_consumer_t::max_queued;
  for (size_t i = 0; i < n + kExtra; ++i)
    (void)c.Offer(new MonitorEventClient(static_cast<int32_t>(i)));
  EXPECT_EQ(c.dropped(), kExtra);
  std::vector<int32_t> got;
  std::thread reader([&] {
    char m[20];  // a header and the 4-byte client number
    while (::recv(sv[1], m, sizeof m, MSG_WAITALL) == sizeof m)
      got.push_back(static_cast<int32_t>(w_be::load32(m + 16)));
  });
  W_COERCE(c.fork());
  c.Stop();
  W_COERCE(c.wait());
  ::shutdown(sv[0], SHUT_RDWR);  // the reader reads the end
  reader.join();
  EXPECT_EQ(c.sent(), n);
  EXPECT_EQ(c.dropped(), kExtra) << "nothing more is dropped once a reader comes";
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], static_cast<int32_t>(i)) << i;
  close(sv[1]);
}

TEST(MonitorThreads, AConsumerWithNothingQueuedWaitsWithoutTheProcessor) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  mevent_consumer_t c(new sfile_t(sv[0], 2));
  W_COERCE(c.fork());
  int ran = 0;
  fn_smthread other([&] { ++ran; });
  W_COERCE(other.fork());
  W_COERCE(other.wait());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(c.status(), sthread_t::t_blocked);
  EXPECT_TRUE(c.Offer(new MonitorEventClient(9)));
  c.Stop();
  W_COERCE(c.wait());
  EXPECT_EQ(c.sent(), 1u);
  char got[20];
  ASSERT_EQ(::recv(sv[1], got, sizeof got, MSG_WAITALL), 20) << "a header and 4 bytes";
  EXPECT_EQ(w_be::load32(got + 16), 9u);
  close(sv[1]);
}

// A listening socket on loopback and the server side of one connection:
// a forked monitor worker on the accepted socket.
class Monitor : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    monitor_worker_t::SetLoginCheck([](std::string_view user, std::string_view pw) {
      return pw == "secret-of-" + std::string(user);
    });
  }
  void TearDown() override {
    monitor_worker_t::SetLoginCheck(nullptr);
    BaseErrorManager::SetLookup(nullptr);
  }

  // Runs client in a thread of its own against a monitor worker on the
  // accepted connection, until the client is done and the worker ended.
  void serve(const std::function<void(QV_Comm_Client_t&, QV_Manager_t&)>& client) {
    std::thread t([&] {
      std::string error;
      std::unique_ptr<QV_Comm_Client_t> c = QV_Connect("127.0.0.1", listening.port, nullptr, error);
      ASSERT_NE(c, nullptr) << error;
      // A worker that wrongly goes on serving fails the test instead of
      // leaving the client waiting for ever.
      const timeval patience{10, 0};
      EXPECT_EQ(setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
      QV_Manager_t m(QV_Side::kClient);
      client(*c, m);
    });
    auto* conn = new sfile_t;
    sockaddr_in peer{};
    int len = sizeof peer;
    W_COERCE(listening.sock.accept(reinterpret_cast<sockaddr*>(&peer), &len, *conn));
    worker = std::make_unique<monitor_worker_t>(conn);
    W_COERCE(worker->fork());
    // The client's thread is the operating system's: the server's threads
    // run until it is done.
    while (!client_done.load()) sthread_t::me()->sleep(1);
    W_COERCE(worker->wait());
    t.join();
    worker.reset();
  }

  // The client's steps, from its own thread.
  static int send(QV_Comm_Client_t& c, QV_Manager_t& m, QV_Data_t& d) { return c.SendData(m, d); }
  static std::unique_ptr<QV_Data_t> recv(QV_Comm_Client_t& c, QV_Manager_t& m) {
    QV_Data_t* got = nullptr;
    const int r = c.RecvData(m, got);
    std::unique_ptr<QV_Data_t> owned(got);
    if (r != 1) owned.reset();
    return owned;
  }
  static int login(QV_Comm_Client_t& c, QV_Manager_t& m, const char* user, const char* pw) {
    QV_AuthenticateData_t body(user, pw);
    if (send(c, m, body) != 1) return -1;
    std::unique_ptr<QV_Data_t> r = recv(c, m);
    return r == nullptr ? -1 : r->GetPktType();
  }
  qv_loopback_listener listening;
  std::unique_ptr<monitor_worker_t> worker;
  std::atomic<bool> client_done{false};
};

TEST_F(Monitor, NothingButTheMonitorUsersLoginIsServed) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"the monitor user with a wrong password", "_SYSTEM", "guess"},
      {"another user with the right password", "alice", "secret-of-alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_done = false;
    int before = -1, port = -1, answer = -1, after = -1;
    testing::internal::CaptureStderr();
    serve([&](QV_Comm_Client_t& comm, QV_Manager_t& m) {
      // A request before the login: refused by the connection's manager.
      QV_QueryExecData_t sql(const_cast<char*>("SELECT 1"), 9, 1);
      if (send(comm, m, sql) == 1) {
        std::unique_ptr<QV_Data_t> r = recv(comm, m);
        before = r == nullptr ? -1 : r->GetPktType();
      }
      client_done = true;
    });
    client_done = false;
    serve([&](QV_Comm_Client_t& comm, QV_Manager_t& m) {
      // The port data a connection's manager lets through before a login
      // is answered with an error too.
      QV_PortData_t port_data(0x7f000001, 4000);
      if (send(comm, m, port_data) == 1) {
        std::unique_ptr<QV_Data_t> r = recv(comm, m);
        port = r == nullptr ? -1 : r->GetPktType();
      }
      answer = login(comm, m, c.user, c.password);
      // The worker ends the connection after a refused login.
      after = recv(comm, m) != nullptr ? 1 : 0;
      client_done = true;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, QV_ErrorMsg_t::kPktType);
    EXPECT_EQ(port, QV_ErrorMsg_t::kPktType);
    EXPECT_EQ(answer, QV_ErrorMsg_t::kPktType);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(mevent_router_t::instance().consumers(), 0) << "no consumer was registered";
  }
}

TEST_F(Monitor, AfterTheLoginRoutedEventsArriveAsMonitorMessages) {
  int answer = -1;
  std::vector<std::pair<int, std::vector<uint8_t>>> got;
  std::atomic<bool> logged_in{false};
  // The server side routes once the client is in.
  fn_smthread router([&] {
    while (!logged_in.load()) sthread_t::me()->sleep(1);
    EXPECT_EQ(mevent_router_t::instance().consumers(), 1);
    mevent_router_t::instance().Route(MonitorEventClient(42));
    mevent_router_t::instance().Route(MonitorEventOpGroup(42, 7, 3));
  });
  W_COERCE(router.fork());
  serve([&](QV_Comm_Client_t& comm, QV_Manager_t& m) {
    answer = login(comm, m, "_SYSTEM", "secret-of-_SYSTEM");
    logged_in = true;
    // A client's framing makes no object of a monitor message: the monitor
    // client reads them as they come. (Nothing was read ahead: the events
    // are routed only once the login's answer has been read.)
    for (int i = 0; i < 2; ++i) {
      char head[QV_MsgHeader_t::kSize];
      if (::recv(comm.fd(), head, sizeof head, MSG_WAITALL) != sizeof head) break;
      QV_MsgHeader_t h;
      h.Decode(head);
      std::vector<uint8_t> body(h.bodyLen);
      if (h.bodyLen > 64 || ::recv(comm.fd(), body.data(), body.size(), MSG_WAITALL) !=
                                static_cast<ssize_t>(h.bodyLen)) {
        break;
      }
      got.emplace_back(h.pktType, body);
    }
    QV_Exit_t bye;
    (void)send(comm, m, bye);
    client_done = true;
  });
  W_COERCE(router.wait());
  EXPECT_EQ(answer, QV_SuccessMsg_t::kPktType);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 38);
  ASSERT_EQ(got[0].second.size(), 4u);
  EXPECT_EQ(w_be::load32(got[0].second.data()), 42u);
  EXPECT_EQ(got[1].first, 37);
  ASSERT_EQ(got[1].second.size(), 12u);
  EXPECT_EQ(w_be::load32(got[1].second.data() + 8), 3u);
  EXPECT_EQ(mevent_router_t::instance().consumers(), 0) << "removed when its worker ended";
}

TEST_F(Monitor, AtMostTenConnectionsAreServed) {
  std::vector<std::unique_ptr<mevent_consumer_t>> others;
  for (int i = 0; i < mevent_router_t::max_consumers; ++i) {
    others.push_back(std::make_unique<mevent_consumer_t>(nullptr));
    ASSERT_TRUE(mevent_router_t::instance().Register(others.back().get()));
  }
  int answer = -1;
  testing::internal::CaptureStderr();
  serve([&](QV_Comm_Client_t& comm, QV_Manager_t& m) {
    answer = login(comm, m, "_SYSTEM", "secret-of-_SYSTEM");
    client_done = true;
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, QV_ErrorMsg_t::kPktType);
  EXPECT_EQ(mevent_router_t::instance().consumers(), mevent_router_t::max_consumers);
  for (auto& c : others) mevent_router_t::instance().Unregister(c.get());
  EXPECT_EQ(mevent_router_t::instance().consumers(), 0);
}

}  // namespace
