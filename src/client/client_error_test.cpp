// Tests of the client's error table, the raising of client errors, the
// stack of current error managers and the error status's texts.
#include "client_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv_text.h"
#include "string_array.h"

namespace {

// Loads a server's error reply into a status, as the server-error path does.
void load_reply(TarvErrorStatus& s, const char* user, const char* explanation, int code) {
  StringArray items;
  items << user << "" << explanation << code << "QA"
        << "000";
  const char* packed = items.Pack();
  QV_ErrorMsg_t reply(const_cast<char*>(packed), static_cast<uint32_t>(std::strlen(packed) + 1), 1);
  s.Manager()->SetServerResponse(&reply);
}

TEST(ClientErrorMap, EveryRowCarriesItsCodeAndTheSentinelAnswersTheRest) {
  const ClientErrorMap map;
  for (int i = 1; i < clMAX_CLIENT_ERROR; ++i) {
    EXPECT_EQ(map[i].code, -(5000 + i)) << i;
    EXPECT_STREQ(map[i].SQLStateClass, "QJ");
    EXPECT_STREQ(map[i].SQLStateSubClass, "000");
  }
  EXPECT_EQ(map[0].code, 0);
  EXPECT_STREQ(map[19].message, "Error in call to server.");
  // Trailing blanks are part of the texts.
  EXPECT_STREQ(map[22].message, "Cursors with different connections cant share xact. ");
  EXPECT_STREQ(map[26].message, "Cursor not connected or invalid connection ");
  EXPECT_EQ(ClientErrorMap::GetEnumForCode(-5019), 19);
  EXPECT_EQ(ClientErrorMap::GetEnumForCode(0), 0);
  EXPECT_EQ(ClientErrorMap::GetEnumForCode(28), 28);  // the sentinel's code is not searched
  for (const int bad : {29, -1}) {
    testing::internal::CaptureStdout();
    const ErrDesc& row = map[bad];
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error code " + std::to_string(bad) + " is out of range 0 - 28\n");
    EXPECT_STREQ(row.message, "Not an Error Code");
    EXPECT_STREQ(row.SQLStateClass, "XX");
  }
}

TEST(ClientError, SaveErrorRaisesOnlyTheInternalTextOfTheCurrentManager) {
  TarvErrorStatus s(TarvErrorStatus::kExtended);
  s.UseAsDefault(true);
  EXPECT_EQ(clSaveError(0, "f.cpp", 1), 0);
  EXPECT_FALSE(s.IsError());
  EXPECT_STREQ(s.GetExtendedErrorString(), "");
  EXPECT_EQ(clSaveError(21, "xact.cpp", 77), 21);
  EXPECT_TRUE(s.IsError());
  EXPECT_EQ(s.Manager()->GetInternalErrorCode(), 21);
  EXPECT_STREQ(s.GetExtendedErrorString(),
               "-5021: KEL Client Error \"Invalid transactional operation.\" occurred at "
               "xact.cpp:77\t\n");
  // The SQL state and the user text are not the table's business.
  EXPECT_STREQ(s.GetSqlClass(), "00");
  EXPECT_STREQ(s.GetSqlSubclass(), "000");
  EXPECT_STREQ(s.GetSimpleErrorString(), "");
  // Each layer adds its line.
  clSaveError(19, "cursor.cpp", 5);
  EXPECT_NE(std::string(s.GetExtendedErrorString()).find("\n-5019: KEL Client Error"),
            std::string::npos);
  s.Clear();
  EXPECT_FALSE(s.IsError());
  EXPECT_EQ(s.GetServerErrorCode(), 0);
}

TEST(TarvErrorStatus, TheModeChoosesTheTexts) {
  TarvErrorStatus s(TarvErrorStatus::kSimple);
  load_reply(s, "user text", "why", -1065);
  s.UseAsDefault(true);
  clSaveError(2, "here.cpp", 3);
  const std::string internal = s.GetExtendedErrorString();
  const struct {
    int mode;
    std::string text;
  } cases[] = {
      {0, "user text"}, {1, "user textwhy"},  // nothing between the two
      {2, internal},    {3, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    s.SetDetailedMode(static_cast<TarvErrorStatus::ErrorMode>(c.mode));
    EXPECT_EQ(s.GetDefaultErrorString(), c.text) << c.mode;
    std::ostringstream o;
    s.GetDefaultErrorString(o);
    EXPECT_EQ(o.str(), c.text) << c.mode;
  }
  EXPECT_EQ(s.GetServerErrorCode(), -1065);
  EXPECT_STREQ(s.GetSqlClass(), "QA");
}

TEST(TarvErrorStatus, TheTextBufferGrowsToTheComposedLengthAndIsReused) {
  TarvErrorStatus s(TarvErrorStatus::kSimple);
  EXPECT_EQ(s.Capacity(), 1);
  load_reply(s, "abcdefghij", "", 1);  // 10 characters
  const char* first = s.GetDefaultErrorString();
  EXPECT_EQ(s.Capacity(), 11);
  s.Clear();
  load_reply(s, "abc", "", 1);
  EXPECT_EQ(s.GetDefaultErrorString(), first);  // the same buffer
  EXPECT_STREQ(first, "abc");
  EXPECT_EQ(s.Capacity(), 11);
}

TEST(CurrentErrorManager, TheStackDecidesWhereErrorsGoAndUnlinksAnywhere) {
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), &GlobalErrorManager);
  {
    auto* a = new TarvErrorStatus(TarvErrorStatus::kExtended);
    TarvErrorStatus b(TarvErrorStatus::kExtended);
    a->UseAsDefault(true);
    a->UseAsDefault(true);  // one entry only
    b.UseAsDefault(true);
    EXPECT_EQ(BaseErrorManager::MyErrorManager(), b.Manager());
    {
      CurrentErrorManager scope(a->Manager());
      clSaveError(5, "x", 1);
    }
    EXPECT_TRUE(a->IsError());
    EXPECT_FALSE(b.IsError());
    // Ending a status in the middle of the stack leaves the newest alone.
    delete a;
    EXPECT_EQ(BaseErrorManager::MyErrorManager(), b.Manager());
    b.UseAsDefault(false);
    EXPECT_EQ(BaseErrorManager::MyErrorManager(), &GlobalErrorManager);
    b.UseAsDefault(true);
  }
  // The default status ended: the manager before it is current again.
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), &GlobalErrorManager);
}

}  // namespace
