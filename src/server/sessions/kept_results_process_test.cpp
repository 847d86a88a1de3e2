// Query results a session never reads against the server program: one user's
// session that leaves many results behind keeps at most the bound of them,
// each query beyond it refused with the reason and its result dropped, and
// every other user's queries, tables and loads still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dispatcher.h"
#include "logged_in_server.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"

namespace {

// More results than the old server's catalog device of the tests had room
// for.
constexpr int kQueries = 1500;

class KeptResults : public LoggedInServer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(true, "60000")));
    ASSERT_EQ(sql("create db d"), 0);
    ASSERT_EQ(sql("open db d"), 0);
    ASSERT_EQ(sql("create table t (x int)"), 0);
    ASSERT_EQ(sql("insert into t values (1)"), 0);
    std::string said;
    ASSERT_EQ(sql("create user bob identified by secret1", &said), 0) << said;
    ASSERT_EQ(sql("grant select on t to bob", &said), 0) << said;
    std::filesystem::create_directories(s.file("files"));
    std::ofstream(s.file("files/u.load")) << "1\n\n2\n\n3\n\n";
  }
  // The result relation's name of a query's reply; empty for none.
  static std::string resultOf(const QV_Data_t* r) {
    if (r == nullptr || r->GetPktType() != QV_SqlReply_t::kPktType) return "";
    const char* name = static_cast<const QV_SqlReply_t*>(r)->GetResExtentName();
    return name != nullptr ? name : "";
  }
};

TEST_F(KeptResults, UnreadResultsAreBoundedAndOtherUsersGoOn) {
  TestClient bob(s.port());
  auto r = bob.login("bob", "secret1");
  ASSERT_TRUE(r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType)
      << replyErrorText(r.get());
  r = bob.sql("open db d");
  ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  int kept = 0, refused = 0;
  std::string firstResult, refusal;
  for (int i = 0; i < kQueries; ++i) {
    r = bob.sql("select * from t where x = 1");
    ASSERT_NE(r, nullptr) << "query " << i << " got no answer";
    if (replyErrorCode(r.get()) == 0) {
      ASSERT_EQ(refused, 0) << "query " << i << " kept a result after a refusal";
      if (firstResult.empty()) firstResult = resultOf(r.get());
      ++kept;
    } else {
      if (refusal.empty()) refusal = replyErrorText(r.get());
      ++refused;
    }
  }
  EXPECT_EQ(kept, kMaxKeptResults);
  EXPECT_EQ(refused, kQueries - kMaxKeptResults);
  EXPECT_NE(refusal.find("Too many query results not dropped"), std::string::npos) << refusal;

  // The administrator's other session: a query, a new table and its load.
  struct {
    const char* statement;
  } others[] = {{"select * from t"}, {"create table u (x int)"}, {"load table u from 'u.load'"}};
  for (const auto& o : others) {
    std::string said;
    EXPECT_EQ(sql(o.statement, &said), 0) << o.statement << ": " << said << s.err();
  }

  // A refusal in a transaction the client began aborts it, as any failed
  // statement does.
  QV_BeginXct_t begin;
  r = bob.request(begin);
  ASSERT_TRUE(r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType)
      << replyErrorText(r.get());
  r = bob.sql("select * from t where x = 1");
  EXPECT_NE(replyErrorCode(r.get()), 0);
  QV_CommitXct_t commit;
  r = bob.request(commit);
  EXPECT_EQ(replyErrorText(r.get()), "Transaction Not Found|");

  // A result dropped makes room for one more.
  ASSERT_FALSE(firstResult.empty());
  r = bob.sql(("drop table \"" + firstResult + "\"").c_str());
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  r = bob.sql("select * from t where x = 1");
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  r = bob.sql("select * from t where x = 1");
  EXPECT_NE(replyErrorCode(r.get()), 0) << "the bound holds again";
}

}  // namespace
