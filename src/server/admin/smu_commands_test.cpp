// The maintenance-mode commands: the patch command's markers and entries,
// refused whole on a missing marker, a hex error or an entry outside the
// row, and the interception in -u mode, after login and for the
// administrator alone.
#include "smu_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "client_desc.h"
#include "dispatcher.h"
#include "error_manager.h"
#include "fake_view_context.h"
#include "qv_reply.h"
#include "server_globals.h"
#include "server_process.h"
#include "session_fakes.h"

namespace {
namespace smu_commands_tests {

void in_session(ClientDesc& d, const std::function<void(tarvthread_t&)>& body) {
  BaseErrorManager::SetLookup(bpthread_t::callers_error_manager);
  session_testing::run_session(d, body);
  BaseErrorManager::SetLookup(nullptr);
}

int internalCode() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  return em != nullptr ? em->GetInternalErrorCode() : -1;
}

TEST(PatchCommand, MarkersAreFoundAnywhereAndEveryOneIsNeeded) {
  ClientDesc d(-1);
  in_session(d, [&](tarvthread_t&) {
    PatchCommand p;
    const char* good =
        "patch sys_v_Volumes tuple_nbr = 0A000000 number of attributes = 02000000 <0"
        "01000000FF";
    ASSERT_EQ(parsePatch(good, p), 0);
    EXPECT_EQ(p.view, "SYS_V_VOLUMES") << "names match without regard to case";
    EXPECT_EQ(p.row, 10u) << "least significant byte first";
    EXPECT_EQ(p.entries, 2u);
    EXPECT_EQ(std::string(p.first), "001000000FF");

    const struct {
      const char* text;
      bool hexError;
    } refused[] = {
        {"patch tuple_nbr = 00000000 number of attributes = 00000000 <", false},
        {"patch sys_v_x number of attributes = 00000000 <", false},
        {"patch sys_v_x tuple_nbr = 00000000 <", false},
        {"patch sys_v_x tuple_nbr = 00000000 number of attributes = 00000000", false},
        {"patch sys_v_x tuple_nbr = 0G000000 number of attributes = 00000000 <", true},
        {"patch sys_v_x tuple_nbr = 0a000000 number of attributes = 00000000 <", true},
        {"patch sys_v_x tuple_nbr = 00000000 number of attributes = 0000", true},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.text);
      d.GetErrMan()->Reset();
      testing::internal::CaptureStdout();
      PatchCommand q;
      EXPECT_EQ(parsePatch(c.text, q), tarvBAD_PARAMS);
      EXPECT_EQ(internalCode(), tarvBAD_PARAMS);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.hexError ? "Hex error\n" : "");
    }
  });
}

TEST(PatchCommand, EntriesWriteInsideTheRowOrNothingAtAll) {
  // Twelve bytes: an offset field of 8 at 0, then 4 to 11 counting up.
  const std::vector<unsigned char> row = {0, 0, 0, 8, 4, 5, 6, 7, 8, 9, 10, 11};
  const struct {
    const char* what;
    uint32_t count;
    const char* entries;
    std::vector<unsigned char> after;  // empty: refused, row unchanged
  } cases[] = {
      {"none", 0, "", row},
      {"a value at the position", 1, "002000000ABCD", {0xAB, 0xCD, 0, 8, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"values one after the other",
       2,
       "00100000011"
       "00100000022",
       {0x11, 0x22, 0, 8, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"flag 1 writes at the field's offset; the next entry follows the field",
       2,
       "1020000001112"
       "00100000033",
       {0, 0, 0, 8, 0x33, 5, 6, 7, 0x11, 0x12, 10, 11}},
      {"the last value ends at the row's end",
       1,
       "00C000000"
       "000102030405060708090A0B",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"a value past the row's end",
       1,
       "00D000000"
       "000102030405060708090A0B0C",
       {}},
      {"an offset past the row's end, after a good entry",
       2,
       "00400000000000000B"
       "1020000001112",
       {}},
      {"a hex error in a value, after a good entry",
       2,
       "001000000FF"
       "0010000001x",
       {}},
      {"a hex error in a length", 1, "0Z1000000FF", {}},
      {"a value cut short by the text's end", 1, "004000000FFFF", {}},
      {"fewer entries than counted", 2, "001000000FF", {}},
  };
  ClientDesc d(-1);
  in_session(d, [&](tarvthread_t&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      d.GetErrMan()->Reset();
      PatchCommand p;
      p.entries = c.count;
      p.first = c.entries;
      std::vector<unsigned char> r = row;
      testing::internal::CaptureStdout();
      const int code = applyPatchEntries(p, r);
      const std::string out = testing::internal::GetCapturedStdout();
      if (c.after.empty()) {
        EXPECT_EQ(code, tarvBAD_PARAMS);
        EXPECT_EQ(r, row) << "a refused patch changes nothing";
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(r, c.after);
      }
      const bool hexError = std::string(c.what).find("hex error") != std::string::npos;
      // Inside the entries a hex error's line end is followed by five blanks.
      EXPECT_EQ(out, hexError ? "Hex error\n     " : "");
    }
  });
}

std::unique_ptr<QV_Data_t> send(const char* text) {
  QV_QueryExecData_t request(const_cast<char*>(text), static_cast<int>(std::strlen(text)) + 1, 1);
  return std::unique_ptr<QV_Data_t>(dispatcher(&request, -1));
}

TEST(MaintenanceMode, CommandsAreTheLoggedInAdministratorsOnly) {
  smu = 1;
  ClientDesc d(-1);
  in_session(d, [&](tarvthread_t&) {
    testing::internal::CaptureStdout();
    // Before login: refused like every request.
    EXPECT_EQ(replyErrorCode(send("open database smu").get()), -1067);
    EXPECT_EQ(replyErrorCode(send("p sys_v_x").get()), -1067);
    EXPECT_EQ(d.catObj, nullptr);
    // Another user: refused, nothing run.
    ASSERT_TRUE(d.SetAuthId("BOB"));
    EXPECT_EQ(replyErrorCode(send("open database smu").get()), -1070);
    EXPECT_EQ(replyErrorCode(send("select * from sys_v_volumes").get()), -1070);
    EXPECT_EQ(d.catObj, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_TRUE(d.SetAuthId("_SYSTEM"));
    testing::internal::CaptureStdout();
    auto r = send("open database smu");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening database SMU\n");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
    const auto* reply = static_cast<QV_SqlReply_t*>(r.get());
    EXPECT_EQ(reply->ResultCnt(), 0u);
    EXPECT_EQ(reply->NoResult(), 0u);
    EXPECT_TRUE(reply->GetResExtentName() == nullptr || *reply->GetResExtentName() == '\0');
    EXPECT_NE(d.catObj, nullptr);
    // A patch without its markers is refused and reaches no view.
    EXPECT_NE(replyErrorCode(send("patch sys_v_volumes").get()), 0);
    delete d.catObj;
    d.catObj = nullptr;
  });
  smu = 0;
}

// Over a view of two rows: the row count, and a patch of a row past the
// view's end, which finds no target and reaches no producer.
TEST(MaintenanceMode, RowCountAndAPatchPastTheLastRow) {
  catalog_testing::useCatalogTypes();  // the views' columns
  FakeViewContext view;
  // The main thread is never a row of the view.
  view.threadRows = {{"0", "main_thread", "ready", "100"},
                     {"1", "worker", "ready", "100"},
                     {"2", "receiver", "blocked", "2048"}};
  ViewContext::install(&view);
  ClientDesc d(-1);
  ASSERT_TRUE(d.SetAuthId("_SYSTEM"));
  in_session(d, [&](tarvthread_t&) {
    char text[] = "select * from sys_v_Threads";
    QV_QueryExecData_t rows(text, sizeof text, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(maintenanceStep(&rows), nullptr) << "the text goes on to the SQL handler";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Routing to Volume Interface\n");
    EXPECT_EQ(d.row_count, 2u);

    for (const char* row : {"02000000", "FFFFFFFF"}) {
      SCOPED_TRACE(row);
      d.GetErrMan()->Reset();
      const std::string text = std::string("patch sys_v_threads tuple_nbr = ") + row +
                               " number of attributes = 00000000 <";
      QV_QueryExecData_t patch(const_cast<char*>(text.c_str()), static_cast<int>(text.size()) + 1,
                               1);
      testing::internal::CaptureStdout();
      std::unique_ptr<QV_Data_t> r(maintenanceStep(&patch));
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "could not find target tuple, terminating\n");
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
      const auto* reply = static_cast<QV_SqlReply_t*>(r.get());
      EXPECT_EQ(reply->ResultCnt(), 0u);
      EXPECT_EQ(reply->NoResult(), 1u);
      EXPECT_STREQ(reply->GetResExtentName(), "SYS_V_THREADS");
      EXPECT_EQ(d.GetErrMan()->GetInternalErrorCode(), 0)
          << "no producer was asked to write: " << d.GetErrMan()->GetInternalErrorString();
    }
  });
  ViewContext::install(nullptr);
}

}  // namespace smu_commands_tests
}  // namespace
