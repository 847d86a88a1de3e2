// The session pool against the server program: logged-in sessions that sit
// idle hold no session thread, so more of them than the pool has threads
// leave room for every later login; the administrator has a thread of his
// own when every thread of the pool is held by sessions in a transaction;
// idle sessions are ended in order by a shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logged_in_server.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "server_process.h"

namespace {
namespace session_pool_tests {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool succeeded(const std::unique_ptr<QV_Data_t>& r) {
  return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
}

class SessionPool : public LoggedInServer {
 protected:
  void start(const std::vector<std::string>& env = {}) {
    startAndLogIn(s.standardArgs(true, "60000"), env);
    ASSERT_EQ(sql("create user bob identified by secret1"), 0);
  }
  // A new session of user, logged in (over TLS with tls); null (a failure
  // recorded) when the login was not answered with success within
  // timeout_ms.
  std::unique_ptr<TestClient> session(const char* user, const char* password,
                                      int timeout_ms = 10000, bool tls = false) {
    auto c = tls ? std::make_unique<TestClient>(s.port(), s.file("server.crt"))
                 : std::make_unique<TestClient>(s.port(), "127.0.0.1", timeout_ms);
    auto r = c->login(user, password);
    EXPECT_TRUE(succeeded(r)) << user << ": " << (r ? replyErrorText(r.get()) : "no answer");
    return succeeded(r) ? std::move(c) : nullptr;
  }
};

// 110 idle sessions (every tenth over TLS), more than the 100 threads of
// the pool: the administrator and another user log in and are answered at
// once (the 101st login got no answer before), and every idle session
// answers its next statements, each after an idle time.
TEST_F(SessionPool, IdleSessionsHoldNoSessionThread) {
  start();
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < 110; ++i) {
    idle.push_back(session("bob", "secret1", 10000, i % 10 == 0));
    ASSERT_NE(idle.back(), nullptr) << "login " << i + 1;
  }
  for (const char* user : {"_SYSTEM", "bob"}) {
    SCOPED_TRACE(user);
    const auto t0 = Clock::now();
    auto late = session(user, user[0] == '_' ? ServerProcess::kPassword : "secret1", 5000);
    ASSERT_NE(late, nullptr);
    auto r = late->sql("commands");
    ASSERT_NE(r, nullptr) << "the statement is answered";
    EXPECT_LE(msSince(t0), 3000);
  }
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle again
    for (size_t i = 0; i < idle.size(); ++i) {
      auto r = idle[i]->sql("commands");
      ASSERT_NE(r, nullptr) << "idle session " << i << " answers, round " << round;
      EXPECT_EQ(replyErrorCode(r.get()), -1070) << "bob may run no server command";
    }
  }
}

// With both threads of the pool held by sessions in a transaction, the
// administrator still logs in and is served; another user's login waits
// until a thread is free.
TEST_F(SessionPool, TheAdministratorHasAPlaceWhenEveryThreadIsHeld) {
  start({"SERVER_TARV_THREADS=2"});
  client.reset();  // the pool's two threads are for bob's sessions
  std::vector<std::unique_ptr<TestClient>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(session("bob", "secret1"));
    ASSERT_NE(busy.back(), nullptr);
    QV_BeginXct_t begin;
    auto r = busy.back()->request(begin);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  }
  const auto t0 = Clock::now();
  auto admin = session("_SYSTEM", ServerProcess::kPassword, 5000);
  ASSERT_NE(admin, nullptr) << "no login as _SYSTEM while the pool is held";
  auto r = admin->sql("commands");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  EXPECT_LE(msSince(t0), 3000);

  TestClient waiting(s.port(), "127.0.0.1", 10000);
  QV_AuthenticateData_t login("bob", "secret1");
  ASSERT_EQ(waiting.send(login), 1);
  QV_CommitXct_t commit;
  r = busy[0]->request(commit);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  r = waiting.receive();
  EXPECT_TRUE(succeeded(r)) << "served once the transaction ended and its session went idle";
}

// A shutdown ends idle sessions as it ends any other: one with a database
// open has it closed, and the server stops cleanly.
TEST_F(SessionPool, AShutdownEndsIdleSessions) {
  start();
  ASSERT_EQ(sql("create db d1"), 0);
  ASSERT_EQ(sql("open db d1"), 0);
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(session("bob", "secret1"));
    ASSERT_NE(idle.back(), nullptr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // all idle
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  EXPECT_NE(s.err().find("Closing the db <D1>"), std::string::npos) << s.err();
  for (auto& c : idle) EXPECT_EQ(c->receive(), nullptr) << "its connection was closed";
}

}  // namespace session_pool_tests
}  // namespace
