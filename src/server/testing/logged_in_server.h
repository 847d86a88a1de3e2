// For process tests: the server program started for one test with a client
// logged in as the administrator, stopped by SIGTERM after it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"

class LoggedInServer : public testing::Test {
 protected:
  // Starts the server with args (and env), waits for it and logs in; a
  // fatal failure stops the test's set-up.
  void startAndLogIn(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
    s.start(args, env);
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
    client = std::make_unique<TestClient>(s.port());
    ASSERT_TRUE(client->connected());
    auto r = client->login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  }
  void TearDown() override {
    client.reset();
    if (s.running()) {
      s.signal(SIGTERM);
      EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
    }
  }
  // The statement's reply: 0 for success, else its error code (1 for no
  // reply); its texts into text.
  int sql(const char* statement, std::string* text = nullptr) {
    auto r = client->sql(statement);
    if (r == nullptr) return 1;
    if (text != nullptr) *text = replyErrorText(r.get());
    return replyErrorCode(r.get());
  }

  ServerProcess s;
  std::unique_ptr<TestClient> client;
};
