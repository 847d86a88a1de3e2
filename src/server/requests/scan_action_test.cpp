// The result scan handler: the plan text it writes from a request's resume
// list, the relation names it refuses before any plan or transaction, and
// on a session over a scratch database a scan the plan refuses (a user
// without SELECT), whose error reply comes back with the transaction the
// scan ran in aborted.
#include "scan_action.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "access/cat_users.h"
#include "plan_session.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "server_process.h"
#include "tarvthread.h"
#include "tv_oid.h"

namespace {
namespace scan_action_tests {

std::string idBytes(const TV_Oid& id) {
  char b[TV_Oid::kStoredLen];
  id.toBytes(b);
  return std::string(b, sizeof b);
}

TV_Oid someId(uint16_t disk, uint32_t page, int16_t slot) {
  TV_Oid id;
  id.file.disk.node = 1;
  id.file.disk.disk = disk;
  id.file.vol = 3;
  id.file.store = 44;
  id.page = page;
  id.slot = slot;
  return id;
}

// A request as the session receives it: its body read from the bytes a
// client sends.
std::unique_ptr<QV_ScanData_t> request(const std::string& name, const std::string& ids) {
  scanMsg m;
  m.relName = QV_CopyText(name.c_str());
  m.oidBufLen = static_cast<uint32_t>(ids.size());
  m.oidBuf = QV_CopyBytes(ids.data(), m.oidBufLen);
  QV_ScanData_t out(&m);
  out.dontFree = 1;
  EXPECT_EQ(out.Linearize(), 1);
  auto in = std::make_unique<QV_ScanData_t>(QV_CopyBytes(out.data, out.dataLen), out.dataLen);
  EXPECT_EQ(in->DeLinearize(0), 1);
  delete[] m.relName;
  delete[] m.oidBuf;
  return in;
}

TEST(ScanPlan, OneLinePerWholeIdInRequestOrder) {
  EXPECT_EQ(scanPlanText("R", nullptr, 0),
            "EMPTY_HEADER\n\nheapfile R\n\nfetchrelation R 0\n\n\nEND_OF_PLAN\n\n");
  // Two whole ids and seven bytes that make no third.
  const std::string ids =
      idBytes(someId(2, 70000, -1)) + idBytes(someId(0, 5, 12)) + std::string(7, '\x7f');
  EXPECT_EQ(scanPlanText("__QTMPF_3", ids.data(), static_cast<uint32_t>(ids.size())),
            "EMPTY_HEADER\n\nheapfile __QTMPF_3\n\nfetchrelation __QTMPF_3 2\n"
            "1.2.3.44.70000.-1\n1.0.3.44.5.12\n\n\nEND_OF_PLAN\n\n");
}

TEST(ScanPlan, OnlyOnePlainWordNamesARelation) {
  for (const char* bad : {"", "a b", "a\nb", "a\tb", "\"R\"", "'R", "R'", "a\rb"})
    EXPECT_FALSE(scannableName(bad)) << bad;
  EXPECT_FALSE(scannableName(nullptr));
  for (const char* good : {"R", "__QTMPF_12", "emp$dept", "x.y"})
    EXPECT_TRUE(scannableName(good)) << good;
}

class ScanAction : public operators_testing::PlanSession {};

// A name the plan reader would split or read as a quoted word runs no plan
// and begins no transaction: the error reply comes back, nothing else.
TEST_F(ScanAction, ANameWithABlankOrAQuoteIsRefusedWithoutAPlan) {
  ClientDesc client(-1);
  ASSERT_TRUE(client.SetAuthId(catalog_testing::kRelationOwner));
  session_testing::run_session(client, [&](tarvthread_t& t) {
    NewScheduler s;
    t.new_scheduler = &s;
    for (const char* name : {"R S", "R\n", "\"R\"", "'R'", ""}) {
      SCOPED_TRACE(name);
      auto req = request(name, "");
      std::unique_ptr<QV_Data_t> reply(QVscan_Action(req.get(), -1));
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(replyErrorCode(reply.get()), -1023);
      EXPECT_EQ(t.xct(), nullptr);
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_EQ(client.GetErrMan()->GetInternalErrorCode(), 0);  // reset by the reply
    }
    t.new_scheduler = nullptr;
  });
}

// bob may not read R: the fetch node refuses the plan, the reply is the
// privilege error, and the transaction the scan ran in (the session's own,
// as a client's explicit one) is aborted.
TEST_F(ScanAction, AScanOfARelationTheUserMayNotReadIsRefusedAndItsTransactionAborted) {
  onSession([&](SessionCatalog&) {
    ASSERT_EQ(CatUsers::Create("bob", "pw"), 0) << catalog_testing::internalText();
    tarvthread_t& t = *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
    ClientDesc* client = t.GetClientDesc();
    ASSERT_TRUE(client->SetAuthId("BOB"));
    NewScheduler s;
    t.new_scheduler = &s;
    ASSERT_NE(t.xct(), nullptr);
    auto req = request("R", "");
    std::unique_ptr<QV_Data_t> reply(QVscan_Action(req.get(), -1));
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->GetPktType(), QV_ErrorMsg_t::kPktType);
    const std::string text = static_cast<QV_ErrorMsg_t*>(reply.get())->GetText();
    EXPECT_NE(text.find("No permissions to SELECT from relation 'R'"), std::string::npos) << text;
    EXPECT_EQ(replyErrorCode(reply.get()), -1048);
    EXPECT_EQ(t.xct(), nullptr);
    EXPECT_EQ(client->xd, nullptr);
    t.new_scheduler = nullptr;
    ASSERT_TRUE(client->SetAuthId(catalog_testing::kRelationOwner));
    // The fixture ends the transaction it began: give it one to end.
    SM_EXPECT_OK(os_m::begin_xct());
  });
}

}  // namespace scan_action_tests
}  // namespace
