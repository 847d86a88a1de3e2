// The monitor port of the server program (-M): its port, found below the
// client port; the administrator's login before anything is served; the
// limit of concurrent monitor connections; and the sessions one after
// another, each ended with Exit or a close.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "logged_in_server.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"

namespace {

constexpr int kErrorReply = 7;

class MonitorPort : public LoggedInServer {
 protected:
  void SetUp() override {
    std::vector<std::string> args = s.standardArgs(true);
    args.push_back("-M");
    startAndLogIn(args);
    const std::string out = s.out();
    const std::string line = "Monitor port number ";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    monitorPort = std::stoi(out.substr(at + line.size()));
  }
  // A monitor client logged in as the administrator; null when refused.
  std::unique_ptr<TestClient> monitor() {
    auto m = std::make_unique<TestClient>(monitorPort, "127.0.0.1", 20000);
    if (!m->connected()) return nullptr;
    auto r = m->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    return m;
  }
  // Whether the server closed c's connection (an end read, not a message).
  static bool closedByServer(TestClient& c) { return c.receive() == nullptr; }
  // Whether bytes arrive on c within ms.
  static bool bytesWithin(const TestClient& c, int ms) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

  int monitorPort = -1;
};

TEST_F(MonitorPort, ListensBelowTheClientPort) {
  // Both ports are the first free from 9000 down: the client's first, so
  // the monitor's lies below it (8999 when the client holds 9000).
  EXPECT_GT(monitorPort, 5000);
  EXPECT_LT(monitorPort, s.port());
  EXPECT_NE(s.out().find("Monitor port number " + std::to_string(monitorPort) + "\n"),
            std::string::npos);
  ASSERT_NE(monitor(), nullptr);
  // The client port goes on serving.
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, NothingIsServedBeforeTheAdministratorsLogin) {
  {
    // Connected, not logged in: the server sends nothing unasked, and a
    // request other than the login is refused.
    TestClient m(monitorPort, "127.0.0.1", 20000);
    ASSERT_TRUE(m.connected());
    EXPECT_EQ(sql("define in_transaction 0"), 0);
    EXPECT_FALSE(bytesWithin(m, 300));
    auto r = m.sql("select * from t");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), kErrorReply);
  }
  struct Case {
    const char* what;
    const char* user;
    const char* password;
  };
  const Case refused[] = {
      {"a wrong password", "_SYSTEM", "wrong"},
      {"no password", "_SYSTEM", ""},
      {"another user", "SOMEONE", ServerProcess::kPassword},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    TestClient m(monitorPort, "127.0.0.1", 20000);
    ASSERT_TRUE(m.connected());
    auto r = m.login(c.user, c.password);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), kErrorReply);
    EXPECT_TRUE(closedByServer(m)) << "a refused login ends the connection";
  }
  // The refusals left the port serving.
  EXPECT_NE(monitor(), nullptr);
}

TEST_F(MonitorPort, RequestsAreAnsweredOnceAndExitEndsTheSession) {
  auto m = monitor();
  ASSERT_NE(m, nullptr);
  auto r = m->sql("select * from t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPktType(), kErrorReply);
  EXPECT_FALSE(bytesWithin(*m, 200)) << "one answer only";
  QV_Exit_t exit;
  ASSERT_EQ(m->send(exit), 1);
  EXPECT_TRUE(closedByServer(*m));
}

TEST_F(MonitorPort, TenAtOnceAndTheEleventhRefused) {
  std::vector<std::unique_ptr<TestClient>> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(monitor());
    ASSERT_NE(ten.back(), nullptr) << "monitor " << i;
  }
  TestClient eleventh(monitorPort, "127.0.0.1", 20000);
  ASSERT_TRUE(eleventh.connected());  // the accept, then the close
  EXPECT_TRUE(closedByServer(eleventh));
  // One leaves without Exit: its place is free again.
  ten.front()->drop();
  ten.erase(ten.begin());
  std::unique_ptr<TestClient> next;
  for (int tries = 0; tries < 100 && next == nullptr; ++tries) {
    next = monitor();
    if (next == nullptr) ::poll(nullptr, 0, 20);
  }
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, SessionsOneAfterAnother) {
  // Eleven, more than may run at once: each ended session gives its place
  // back, half of them with Exit, half by a close.
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    auto m = monitor();
    ASSERT_NE(m, nullptr);
    if (i % 2 == 0) {
      QV_Exit_t exit;
      ASSERT_EQ(m->send(exit), 1);
      EXPECT_TRUE(closedByServer(*m));
    } else {
      m->drop();
    }
  }
  EXPECT_EQ(sql("define in_transaction 0"), 0);
}

TEST_F(MonitorPort, TheServerStopsWithMonitorsConnected) {
  auto idle = std::make_unique<TestClient>(monitorPort, "127.0.0.1", 20000);
  auto in = monitor();
  ASSERT_TRUE(idle->connected());
  ASSERT_NE(in, nullptr);
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  EXPECT_TRUE(closedByServer(*in));
  EXPECT_TRUE(closedByServer(*idle));
}

}  // namespace
