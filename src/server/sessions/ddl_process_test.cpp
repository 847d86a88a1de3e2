// Data definition against the server program over loopback: a session
// creates a database, opens it, creates a table (a second one of the name
// is refused: the catalog has it), drops it, and closes and drops the
// database; refusals reach the client with their codes.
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

// Room on the catalog device for the databases the tests make.
constexpr const char* kCatQuota = "60000";

class DdlProcess : public LoggedInServer {
 protected:
  void SetUp() override {
    startAndLogIn(s.standardArgs(true, kCatQuota));
  }
  // A client logged in as user; null when the login is refused.
  std::unique_ptr<TestClient> as(const char* user, const char* password) {
    auto c = std::make_unique<TestClient>(s.port());
    if (!c->connected()) return nullptr;
    auto r = c->login(user, password);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    return c;
  }
  // The code of a statement run by c; its texts into text.
  static int run(TestClient& c, const char* statement, std::string& text) {
    auto r = c.sql(statement);
    text = r != nullptr ? replyErrorText(r.get()) : "no reply";
    return r != nullptr ? replyErrorCode(r.get()) : 1;
  }
};

TEST_F(DdlProcess, ASessionMakesADatabaseAndATableAndDropsThem) {
  std::string text;
  ASSERT_EQ(sql("create db d1", &text), 0) << text << s.err();
  EXPECT_NE(sql("create db d1", &text), 0) << "a second database of one name";
  EXPECT_NE(text.find("the database D1 already exists"), std::string::npos) << text;
  ASSERT_EQ(sql("open db d1", &text), 0) << text << s.err();
  ASSERT_EQ(sql("create table t (a int, b int)", &text), 0) << text << s.err();
  // The check finds t in the catalog.
  EXPECT_EQ(sql("create table t (a int)", &text), -1048) << text;
  EXPECT_NE(text.find("relation 'T' already exists"), std::string::npos) << text;
  ASSERT_EQ(sql("drop table t", &text), 0) << text << s.err();
  EXPECT_NE(sql("drop table t", &text), 0) << "t is gone";
  ASSERT_EQ(sql("create table t (a int)", &text), 0) << text << s.err();
  // An empty table takes a partitioning; the policy words are the node's.
  EXPECT_EQ(sql("partition table t on a with \"Identity\"", &text), 0) << text << s.err();
  EXPECT_EQ(sql("partition table t on a", &text), 0) << text << s.err();
  EXPECT_NE(sql("partition table t on a with \"round\"", &text), 0);
  ASSERT_EQ(sql("close db d1", &text), 0) << text << s.err();
  EXPECT_NE(sql("create table u (a int)", &text), 0) << "no database open";
  ASSERT_EQ(sql("drop db d1", &text), 0) << text << s.err();
  EXPECT_NE(sql("open db d1", &text), 0) << "d1 is gone";
}

TEST_F(DdlProcess, TablesOutliveARestart) {
  std::string text;
  ASSERT_EQ(sql("create db d1", &text), 0) << text << s.err();
  ASSERT_EQ(sql("open db d1", &text), 0) << text;
  ASSERT_EQ(sql("create table t (a int)", &text), 0) << text;
  ASSERT_EQ(sql("close db d1", &text), 0) << text;
  client.reset();
  s.signal(SIGTERM);
  ASSERT_EQ(s.wait(), 0) << s.out() << s.err();

  s.start(s.standardArgs(false, kCatQuota));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  client = std::make_unique<TestClient>(s.port());
  auto r = client->login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  ASSERT_EQ(sql("open db d1", &text), 0) << text << s.err();
  EXPECT_EQ(sql("create table t (a int)", &text), -1048) << text;
  EXPECT_NE(text.find("relation 'T' already exists"), std::string::npos) << text;
  EXPECT_EQ(sql("drop table t", &text), 0) << text << s.err();
}

TEST_F(DdlProcess, ADatabaseIsDroppedByItsOwnerAndNotByAnother) {
  std::string text;
  ASSERT_EQ(sql("create user bob identified by secret1", &text), 0) << text << s.err();
  ASSERT_EQ(sql("create db sysdb", &text), 0) << text << s.err();
  TestClient bob(s.port());
  ASSERT_TRUE(bob.connected());
  auto r = bob.login("bob", "secret1");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  auto as_bob = [&](const char* statement) {
    auto reply = bob.sql(statement);
    text = reply != nullptr ? replyErrorText(reply.get()) : "no reply";
    return reply != nullptr ? replyErrorCode(reply.get()) : 1;
  };
  ASSERT_EQ(as_bob("create db bobs"), 0) << text << s.err();
  EXPECT_NE(as_bob("drop db sysdb"), 0) << "another owner's";
  EXPECT_NE(text.find("No permission to drop database"), std::string::npos) << text;
  ASSERT_EQ(sql("open db sysdb", &text), 0) << text << "sysdb is whole";
  ASSERT_EQ(sql("close db sysdb", &text), 0) << text;
  EXPECT_EQ(as_bob("drop db bobs"), 0) << text << s.err();
  EXPECT_NE(sql("open db bobs", &text), 0) << "bobs is gone";
  // Closing with none open is refused.
  EXPECT_NE(as_bob("close db bobs"), 0);
}

// Only who may grant on a table may revoke on it: another user's REVOKE is
// refused and takes nothing away; the owner's takes the right.
TEST_F(DdlProcess, ARevokeByAUserWhoMayNotGrantIsRefused) {
  std::string text;
  for (const char* st :
       {"create user bob identified by pw1", "create user carol identified by pw2", "create db d",
        "open db d", "create table t (a int)", "grant select on t to carol"})
    ASSERT_EQ(sql(st, &text), 0) << st << ": " << text;
  auto bob = as("bob", "pw1");
  auto carol = as("carol", "pw2");
  ASSERT_NE(bob, nullptr);
  ASSERT_NE(carol, nullptr);
  ASSERT_EQ(run(*bob, "open db d", text), 0) << text;
  ASSERT_EQ(run(*carol, "open db d", text), 0) << text;
  ASSERT_EQ(run(*carol, "select a from t", text), 0) << text;
  EXPECT_NE(run(*bob, "revoke select on t from carol", text), 0) << "bob may not grant on t";
  EXPECT_NE(run(*carol, "revoke select on t from carol", text), 0) << "nor may carol";
  EXPECT_EQ(run(*carol, "select a from t", text), 0) << "the right is still there: " << text;
  ASSERT_EQ(sql("revoke select on t from carol", &text), 0) << text;
  EXPECT_NE(run(*carol, "select a from t", text), 0) << "the owner's revoke took it";
}

// A password set between double quotes keeps its letter case: a login
// gives it between double quotes too (a plain word is read in upper case,
// as a name is), in the same case. A plain word's is compared without its
// case, as before.
TEST_F(DdlProcess, AQuotedPasswordKeepsItsCase) {
  std::string text;
  ASSERT_EQ(sql("create user dan identified by \"MixedCase1\"", &text), 0) << text;
  ASSERT_EQ(sql("create user eve identified by Plain2", &text), 0) << text;
  const struct {
    const char *user, *password;
    bool accepted;
  } logins[] = {
      {"dan", "\"MixedCase1\"", true}, {"dan", "\"mixedcase1\"", false},
      {"dan", "MixedCase1", false},    {"dan", "\"MIXEDCASE1\"", false},
      {"eve", "Plain2", true},         {"eve", "plain2", true},
      {"eve", "\"plain2\"", true},     {"eve", "Plain3", false},
  };
  for (const auto& l : logins) {
    SCOPED_TRACE(std::string(l.user) + "/" + l.password);
    EXPECT_EQ(as(l.user, l.password) != nullptr, l.accepted);
  }
  // A new quoted password for eve: her case counts from now on; dan's
  // plain new one is compared without it.
  ASSERT_EQ(sql("alter user eve identified by \"NewOne\"", &text), 0) << text;
  ASSERT_EQ(sql("alter user dan identified by Other", &text), 0) << text;
  EXPECT_NE(as("eve", "\"NewOne\""), nullptr);
  EXPECT_EQ(as("eve", "\"newone\""), nullptr);
  EXPECT_NE(as("dan", "other"), nullptr);
}

}  // namespace
