// Function calls against the server program over loopback: the tuple
// delete and update by object id as statements of the session, their
// refusals, and a function id without operation.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_args.h"
#include "logged_in_server.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_text.h"
#include "server_process.h"
#include "tv_oid.h"

namespace {
namespace func_call_process_tests {

constexpr const char* kCatQuota = "60000";

std::string oidBytes(uint16_t node, uint16_t disk, uint16_t vol, uint32_t store, uint32_t page,
                     int16_t slot) {
  TV_Oid id;
  id.file.disk.node = node;
  id.file.disk.disk = disk;
  id.file.vol = vol;
  id.file.store = store;
  id.page = page;
  id.slot = slot;
  return idBytes(id);
}

std::string text(const char* t) { return std::string(t, std::strlen(t) + 1); }

class FuncCalls : public LoggedInServer {
 protected:
  void SetUp() override {
    startAndLogIn(s.standardArgs(true, kCatQuota));
    if (HasFatalFailure()) return;
    ASSERT_EQ(sql("create db d1"), 0);
    ASSERT_EQ(sql("open db d1"), 0);
    ASSERT_EQ(sql("create table t (a int, b int, c int)"), 0);
  }
  // The reply's error code (0 for a success reply, -2 for none) and texts.
  int call(int function, const std::vector<std::string>& args, std::string* said = nullptr) {
    QV_FuncCallReq_t request(function, callArgs(args));
    auto r = client->request(request);
    if (r == nullptr) return -2;
    if (said != nullptr) *said = replyErrorText(r.get());
    if (r->GetPktType() == QV_SuccessMsg_t::kPktType) return 0;
    return replyErrorCode(r.get());
  }
  bool inTransaction() {
    QV_AbortXct_t abort;
    auto r = client->request(abort);
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  }

};

TEST_F(FuncCalls, AFunctionWithoutOperationIsAnsweredWithAnError) {
  std::string said;
  for (int function : {5, -1, 1000}) {
    EXPECT_EQ(call(function, {text("t")}, &said), -1045) << function;
    EXPECT_NE(said.find("no function of id"), std::string::npos) << said;
  }
  // The session goes on, no transaction begun for the refused calls.
  EXPECT_FALSE(inTransaction());
  EXPECT_EQ(sql("create table u (a int)"), 0);
}

TEST_F(FuncCalls, ArgumentsNotWhatTheFunctionTakesAreRefusedAndNothingRuns) {
  const std::string id = oidBytes(0, 0, 2, 12, 7, 3);
  struct Case {
    const char* what;
    int function;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", 0, {}},
      {"no object id", 0, {text("t")}},
      {"a short object id", 0, {text("t"), id.substr(0, 19)}},
      {"a name without its end", 0, {std::string("t"), id}},
      {"a name of two words", 0, {text("t where 1 = 1 or a"), id}},
      {"a quoted name", 0, {text("\"t\""), id}},
      {"a name with a statement", 1, {text("t; drop table t"), id, be32Bytes(0), ""}},
      {"no count", 1, {text("t"), id}},
      {"a count of 2 bytes", 1, {text("t"), id, std::string(2, '\0'), ""}},
      {"a negative count", 1, {text("t"), id, be32Bytes(-1), ""}},
      {"ids not the count's", 1, {text("t"), id, be32Bytes(2), be32Bytes(0)}},
      // 4 x 0x40000001 is 4 in 32 bits: the count must not wrap to the ids.
      {"a count whose ids' length wraps", 1, {text("t"), id, be32Bytes(0x40000001), be32Bytes(0)}},
      {"fewer values than ids",
       1,
       {text("t"), id, be32Bytes(2), be32Bytes(0) + be32Bytes(1), be32Bytes(5)}},
  };
  std::string said;
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.function, c.args, &said), -1045) << c.what << ": " << said;
  }
  // The refusals ran no statement: t is still there.
  EXPECT_EQ(sql("create table t (a int)", &said), -1048) << said;
}

TEST_F(FuncCalls, TheUpdateTraceAndAStatementThatFailsAbortsTheClientsTransaction) {
  QV_BeginXct_t begin;
  auto r = client->request(begin);
  ASSERT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
  // Ids out of the relation's order: the assignment of id 2 ends with "," before
  // "where", a parse error; nothing changes.
  std::string said;
  const std::string id = oidBytes(0, 0, 2, 12, 7, -1);
  EXPECT_EQ(
      call(1,
           {text("t"), id, be32Bytes(2), be32Bytes(2) + be32Bytes(0), be32Bytes(9), be32Bytes(8)},
           &said),
      -1047)
      << said;
  EXPECT_TRUE(s.waitForOutput("QVUpdate called on relation: t\n", 10000)) << s.out();
  EXPECT_FALSE(inTransaction()) << "the failed statement aborted it";
  // An unknown relation: the driver's check refuses it.
  EXPECT_NE(call(0, {text("nosuch"), id}, &said), 0) << said;
  // No assignment at all also fails to parse.
  EXPECT_EQ(call(1, {text("t"), id, be32Bytes(0), ""}, &said), -1047) << said;
}

}  // namespace func_call_process_tests
}  // namespace
