// SQL text and explicit transactions against the server program over
// loopback: what reaches the query driver rather than the command
// processor, the replies of failed parses, checks and statements not built
// yet (their internal texts in the server's log only), passwords masked in
// the verbose line and the log, and the begin, commit and abort requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "logged_in_server.h"
#include "server_process.h"

namespace {

// The reply's raw bytes, as they crossed the wire.
std::string wire(const QV_Data_t* reply) {
  if (reply == nullptr || reply->data == nullptr) return "";
  return std::string(reply->data, reply->dataLen);
}

class SqlProcess : public LoggedInServer {
 protected:
  void start(const std::vector<std::string>& env = {}) {
    startAndLogIn(s.standardArgs(true), env);
  }
  std::unique_ptr<QV_Data_t> request(QV_Data_t&& m) { return client->request(m); }

};

TEST_F(SqlProcess, StatementsReachTheDriverAndFailWithTheirOwnCodes) {
  start();
  const std::string longCommand = "commands" + std::string(1016, ' ');  // 1024 characters
  const struct {
    const char* what;
    std::string text;
    int code;              // 0: a success reply
    const char* explains;  // within the reply's texts
  } cases[] = {
      {"a parse error", "selec a from t", -1047, "Parsing Error"},
      {"a carriage return is no blank", "\rcommands", -1047, "parse error"},
      {"1024 characters are no command", longCommand, -1047, "parse error"},
      {"1023 characters may be", longCommand.substr(0, 1023), 0, ""},
      {"a check error", "select * from sys_users", -1048, "No catalog is open"},
      {"a check needing a database", "drop table t", -1048, "No catalog is open"},
      {"an insert needs a database", "insert into t values (1)", -1048, "No catalog is open"},
      {"a definition runs at its parse", "define some_name 1", 0, ""},
      // The grammar takes an empty statement, which runs nothing.
      {"an empty text", "", 0, ""},
      {"a blank text", " \t\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = client->sql(c.text.c_str());
    ASSERT_NE(r, nullptr) << "the session goes on";
    EXPECT_EQ(replyErrorCode(r.get()), c.code) << replyErrorText(r.get());
    if (c.code == 0) {
      ASSERT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
      const char* name = static_cast<QV_SqlReply_t*>(r.get())->GetResExtentName();
      EXPECT_TRUE(name == nullptr || *name == '\0');
      continue;
    }
    EXPECT_NE(replyErrorText(r.get()).find(c.explains), std::string::npos)
        << replyErrorText(r.get());
    // Places and call traces stay off the wire.
    EXPECT_EQ(wire(r.get()).find("called "), std::string::npos) << wire(r.get());
    EXPECT_EQ(wire(r.get()).find(".cpp"), std::string::npos) << wire(r.get());
  }
  // They went to the server's log, with the statement.
  EXPECT_NE(s.err().find("Query Parsing Failed."), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("Query Typechecking Failed."), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("called "), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("The query was: selec a from t"), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("The query was: \\x0Dcommands"), std::string::npos) << s.err();
  EXPECT_NE(s.err().find("The query was: commands" + std::string(248, ' ') + "..."),
            std::string::npos)
      << "a long statement is logged cut";
}

// A password in a statement never reaches the verbose line or the log.
TEST_F(SqlProcess, PasswordsAreMaskedInTheVerboseLineAndTheLog) {
  start({"VERBOSE_LEVEL=2"});
  for (const char* text : {"create user \"PUBLIC\" identified by hunter2",
                           "alter user bob identified by 'hunter2' x"}) {
    SCOPED_TRACE(text);
    auto r = client->sql(text);
    EXPECT_LT(replyErrorCode(r.get()), 0) << "refused, by its check or its parse";
  }
  EXPECT_TRUE(
      s.waitForOutput("The query was: \ncreate user \"PUBLIC\" identified by ********\n", 5000))
      << s.out();
  EXPECT_TRUE(s.waitForOutput("alter user bob identified by '********' x\n", 5000)) << s.out();
  EXPECT_NE(s.err().find("The query was: create user \"PUBLIC\" identified by ********"),
            std::string::npos)
      << s.err();
  EXPECT_EQ(s.out().find("hunter2"), std::string::npos) << s.out();
  EXPECT_EQ(s.err().find("hunter2"), std::string::npos) << s.err();
}

TEST_F(SqlProcess, ExplicitTransactions) {
  start();
  auto isSuccess = [](const std::unique_ptr<QV_Data_t>& r) {
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  };
  auto notFound = [](const std::unique_ptr<QV_Data_t>& r) {
    return r != nullptr && r->GetPktType() == QV_ErrorMsg_t::kPktType &&
           replyErrorText(r.get()) == "Transaction Not Found|" && replyErrorCode(r.get()) == 0;
  };
  // Without a transaction, commit and abort find none.
  EXPECT_TRUE(notFound(request(QV_CommitXct_t())));
  EXPECT_TRUE(notFound(request(QV_AbortXct_t())));
  // Begin, then commit and abort.
  EXPECT_TRUE(isSuccess(request(QV_BeginXct_t())));
  EXPECT_TRUE(isSuccess(request(QV_CommitXct_t())));
  EXPECT_TRUE(notFound(request(QV_CommitXct_t()))) << "committed, it is gone";
  EXPECT_TRUE(isSuccess(request(QV_BeginXct_t())));
  EXPECT_TRUE(isSuccess(request(QV_AbortXct_t())));
  EXPECT_TRUE(notFound(request(QV_AbortXct_t())));
  // A second begin is refused, the first kept: a statement that succeeds
  // runs inside it, and its commit succeeds.
  EXPECT_TRUE(isSuccess(request(QV_BeginXct_t())));
  {
    auto r = request(QV_BeginXct_t());
    EXPECT_EQ(replyErrorCode(r.get()), -1003) << replyErrorText(r.get());
    EXPECT_NE(replyErrorText(r.get()).find("already open"), std::string::npos);
  }
  {
    auto r = client->sql("define in_transaction 1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(r.get());
  }
  EXPECT_TRUE(isSuccess(request(QV_CommitXct_t()))) << "the first stayed open";
  // A failing statement aborts the client's transaction.
  EXPECT_TRUE(isSuccess(request(QV_BeginXct_t())));
  {
    auto r = client->sql("drop table t");
    EXPECT_EQ(replyErrorCode(r.get()), -1048) << "refused by its check: no database is open";
  }
  EXPECT_TRUE(notFound(request(QV_CommitXct_t())));
  EXPECT_NE(s.err().find("Aborting Transaction"), std::string::npos) << s.err();
  // A parse error with no transaction aborts nothing and the session goes on.
  EXPECT_EQ(replyErrorCode(client->sql("selec").get()), -1047);
  EXPECT_TRUE(isSuccess(request(QV_BeginXct_t())));
  EXPECT_TRUE(isSuccess(request(QV_AbortXct_t())));
  // Before login the requests are refused.
  TestClient anonymous(s.port());
  QV_BeginXct_t begin;
  EXPECT_EQ(replyErrorCode(anonymous.request(begin).get()), -1067);
}

// A statement is its whole text: a NUL inside it refuses it, where the
// part before the NUL would run as if it were all (a condition cut short).
// The session goes on.
TEST_F(SqlProcess, AStatementHoldingANulIsRefused) {
  start();
  const std::string cases[] = {
      std::string("define cut_short 1\0 and more", 29),
      std::string("commands\0 and more", 19),
      std::string("define at_the_end 1\0", 21),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.c_str());
    std::string body = text + '\0';
    QV_QueryExecData_t m(body.data(), static_cast<uint32_t>(body.size()), 1);
    auto r = client->request(m);
    ASSERT_NE(r, nullptr) << "the session goes on";
    EXPECT_EQ(replyErrorCode(r.get()), -1047) << replyErrorText(r.get());
    EXPECT_NE(replyErrorText(r.get()).find("may not hold a NUL byte"), std::string::npos)
        << replyErrorText(r.get());
  }
  EXPECT_EQ(s.out().find("diskstats"), std::string::npos) << "no command ran";
  EXPECT_EQ(sql("define after_the_refusals 1"), 0);
  EXPECT_EQ(sql("commands"), 0);
  EXPECT_TRUE(s.waitForOutput("diskstats ")) << s.out();
}

// A failed statement is written to the server's log once, its trace naming
// each source file by its own name, never by the build machine's path.
TEST_F(SqlProcess, AFailedStatementIsLoggedOnceWithTheFilesOwnNames) {
  start();
  EXPECT_EQ(sql("select * from sys_users where 17 = 17"), -1048);
  const std::string err = s.err();
  const std::string line = "The query was: select * from sys_users where 17 = 17";
  const size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "logged twice:\n" << err;
  EXPECT_NE(err.find("called at query.cpp:"), std::string::npos) << err;
  EXPECT_EQ(err.find("/query.cpp"), std::string::npos) << err;
  EXPECT_EQ(err.find("called at /"), std::string::npos) << err;
}

}  // namespace
