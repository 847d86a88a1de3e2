// Tests of the error classes and of saveError through them: the texts they
// compose, what reaches the thread's manager and when, and what an error
// without a manager does.
#include "error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error_manager.h"
#include "save_error.h"
#include "w_error.h"

namespace {
namespace error_tests {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The calling thread's manager is m for the length of a test.
class ErrorTest : public testing::Test {
 protected:
  // Errors built without an explicit manager look up the thread's current one, so m has to be
  // installed before a test body creates any.
  void SetUp() override { BaseErrorManager::SetCurrent(&m); }
  // The pointer is cleared while m is still alive; the fixture destroys m only after this, and the
  // thread must not keep its address.
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }

  std::string internal() const { return m.GetInternalErrorString(); }
  std::string user() const { return m.GetUserErrorString(); }

  ServerErrorManager m;
};

// Works for any type with a stream operator, so the expected text is exactly what an error would
// receive from the same value.
template <typename T>
std::string printed(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

TEST(ELoc, PrintsThePlace) {
  EXPECT_EQ(printed(ELoc("scan.cpp", 120)), "at scan.cpp:120\t");
  // A null file name is allowed and printed as a placeholder.
  EXPECT_EQ(printed(ELoc(nullptr, 7)), "at <unknown>:7\t");
  // A whole path (__FILE__) is given by the file's own name.
  EXPECT_EQ(printed(ELoc("/home/build/tarvenal/src/sql/driver/query.cpp", 146)),
            "at query.cpp:146\t");
  // The array is overwritten after a is built but before b and c are made from it. All three still
  // print mine.cpp, which shows that an ELoc holds its own copy of the name instead of the
  // caller's pointer.
  char name[] = "mine.cpp";
  ELoc a(name, 1);
  std::strcpy(name, "gone.cpp");
  ELoc b(a);
  ELoc c(nullptr, 0);
  c = a;
  EXPECT_EQ(printed(a), "at mine.cpp:1\t");
  EXPECT_EQ(printed(b), "at mine.cpp:1\t");
  EXPECT_EQ(printed(c), "at mine.cpp:1\t");
  // Compares addresses, not characters: the copy must have storage of its own.
  EXPECT_NE(b.file, a.file);
}

// Longer values are cut, shorter ones are not padded, and null counts as empty. For example ABCD
// with 123456 becomes AB and 123, while Q with 7 stays as it is.
TEST_F(ErrorTest, SetSqlStateKeepsTwoAndThreeCharacters) {
  struct {
    const char* cls;
    const char* sub;
    const char* want_cls;
    const char* want_sub;
  } cases[] = {
      {"ABCD", "123456", "AB", "123"}, {"Q", "7", "Q", "7"},       {"", "", "", ""},
      {nullptr, nullptr, "", ""},      {"3D", "000", "3D", "000"},
  };
  for (const auto& c : cases) {
    BaseError e(0);
    e.SetSqlState(c.cls, c.sub);
    EXPECT_STREQ(e.GetSqlClass(), c.want_cls);
    EXPECT_STREQ(e.GetSqlSubclass(), c.want_sub);
  }
  // Without SetSqlState the state is 00 and 000, and the manager is the one current on the thread.
  BaseError fresh(5);
  EXPECT_STREQ(fresh.GetSqlClass(), "00");
  EXPECT_STREQ(fresh.GetSqlSubclass(), "000");
  EXPECT_EQ(fresh.Manager(), &m);
  EXPECT_EQ(static_cast<int>(fresh), 5);
}

TEST_F(ErrorTest, AnErrorReportsWhenItEnds) {
  {
    Error e(12);
    e << "text " << 42 << ' ' << -7 << ELoc("f.cpp", 9);
    EXPECT_EQ(m.GetInternalErrorCode(), 0);  // nothing until it ends
  }
  // ELoc adds no blank before its text, hence "-7at"; the final newline is added by the report
  // itself. An Error fills only the internal side, so the user text stays empty.
  EXPECT_EQ(internal(), "text 42 -7at f.cpp:9\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 12);
  EXPECT_EQ(user(), "");
  // A temporary reports at the end of its statement; code 0 reports nothing.
  Error(13) << "called " << ELoc("g.cpp", 3);
  Error(0) << "ignored";
  // Texts accumulate in order of reporting, while the code is that of the latest report: 12 gives
  // way to 13.
  EXPECT_EQ(internal(), "text 42 -7at f.cpp:9\t\ncalled at g.cpp:3\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 13);
  char name[] = "t1";
  Error(14) << name << ' ' << std::string("s") << 5u;
  EXPECT_EQ(internal(), "text 42 -7at f.cpp:9\t\ncalled at g.cpp:3\t\nt1 s5\n");
}

TEST_F(ErrorTest, TerminatorsDoNotHideLaterErrors) {
  // std::ends inserts a NUL. Left in the stored text, it would end the C string after "first" and
  // hide the second error.
  Error(1) << "first" << std::ends;
  Error(2) << "second" << std::ends << std::endl;
  // Of the two newlines after "second", one comes from std::endl and one from the report.
  EXPECT_EQ(internal(), "first\nsecond\n\n");
  EXPECT_EQ(std::strlen(m.GetInternalErrorString()), internal().size());
}

TEST_F(ErrorTest, WithoutAManagerTheTextGoesToStandardError) {
  // Cleared before the errors are built, so that none of them finds m. What reaches standard error
  // is the text alone, without the codes.
  BaseErrorManager::SetCurrent(nullptr);
  CaptureStderr();
  Error(4) << "lost " << ELoc("h.cpp", 1);
  UserError(-3) << "user";
  ExplainError() << "why";
  EXPECT_EQ(GetCapturedStderr(), "lost at h.cpp:1\t\nuser\nwhy\n");
  // An explicit manager is used even where the thread has none.
  Error(4, &m) << "kept";
  EXPECT_EQ(internal(), "kept\n");
}

TEST_F(ErrorTest, UserErrorsCarryCodeAndSqlState) {
  {
    // The SQL state is set after the text and still counts, because nothing is delivered until the
    // inner block ends.
    UserError u(-5);
    u << "abc";
    u.SetSqlState("QA", "001");
  }
  UserError(0) << "ignored";
  EXPECT_EQ(user(), "abc\n");
  EXPECT_EQ(m.GetUserErrorCode(), -5);
  EXPECT_STREQ(m.GetSqlSubclass(), "001");
  { TarvUserError t{InternalErrorMap{}[tarvDB_NOT_FOUND]}; }
  // The second user error appends its text but replaces code and state: -5 with QA and 001 becomes
  // -1008 with 3D and 000. The internal code stays 0 throughout.
  EXPECT_EQ(user(), "abc\n-1008: KEL Error \"Database doesn't exist.\"\n");
  EXPECT_EQ(m.GetUserErrorCode(), -1008);
  EXPECT_STREQ(m.GetSqlClass(), "3D");
  EXPECT_STREQ(m.GetSqlSubclass(), "000");
  EXPECT_EQ(m.GetInternalErrorCode(), 0);
}

// Unlike an Error with code 0, an explanation without text still reports, as an empty line. Its
// text goes to both the explanation and the internal string, and no code is set.
TEST_F(ErrorTest, ExplanationsAlwaysArrive) {
  { ExplainError e; }
  ExplainError() << "hint";
  EXPECT_STREQ(m.GetExplanation(), "\nhint\n");
  EXPECT_EQ(internal(), "\nhint\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 0);
}

// The internal code is the positive offset from -1000, so -1013 gives 13 and -1002 gives 2. The
// second error replaces that code with 2, but the user side keeps the text, code and state of the
// first.
TEST_F(ErrorTest, FirstInternalErrorDecidesWhatTheUserSees) {
  IntError(tarvDB_NOT_OPEN) << ELoc("a.cpp", 1);
  IntError(tarvFAILURE) << ELoc("b.cpp", 2);
  EXPECT_EQ(internal(),
            "-1013: KEL Error \"Database not open.\" occurred at a.cpp:1\t\n"
            "-1002: KEL Error \"General failure.\" occurred at b.cpp:2\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 2);
  EXPECT_EQ(user(), "-1013: KEL Error \"Database not open.\"\n");
  EXPECT_EQ(m.GetUserErrorCode(), -1013);
  EXPECT_STREQ(m.GetSqlClass(), "QA");
  // After a reset the next internal error decides again.
  m.Reset();
  IntError(sqlErrorInvalidCatalogName) << ELoc("c.cpp", 3);
  EXPECT_EQ(m.GetUserErrorCode(), -1007);
  EXPECT_STREQ(m.GetSqlClass(), "3D");
}

// The 5 appears only in the text; the codes come from the error's own row, -1057 for the user and
// 57 internally.
TEST_F(ErrorTest, LocalErrorHasTwoBlanksBeforeTheDataServersCode) {
  LocalError(5) << ELoc("w.cpp", 8);
  EXPECT_EQ(internal(),
            "-1057: KEL Error \"There are errs from local servers.\" occurred  on local. Code(5) "
            "at w.cpp:8\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 57);
  EXPECT_EQ(m.GetUserErrorCode(), -1057);
}

TEST_F(ErrorTest, SMErrorCarriesTheStorageManagersChain) {
  w_rc_t rc(__FILE__, 77, fcOUTOFMEMORY);
  SMError(rc) << ELoc("s.cpp", 4);
  std::ostringstream chain;
  // The expected chain is printed from rc itself, so the test does not depend on the storage
  // manager's wording.
  chain << rc;
  const std::string want =
      "-1003: KEL Error \"Error in call to storage manager.\" occurred \n"
      "Storage Manager Error " +
      chain.str() + "occurred at s.cpp:4\t\n";
  EXPECT_EQ(internal(), want);
  EXPECT_EQ(m.GetInternalErrorCode(), 3);
  EXPECT_TRUE(rc.is_error());  // SMError only reads it
}

TEST_F(ErrorTest, StreamingAReturnCodeReleasesIt) {
  w_rc_t rc(__FILE__, 5, fcOUTOFMEMORY);
  std::ostringstream chain;
  // Has to come before rc goes into the Error: an ordinary stream leaves the return code intact,
  // but streaming it into an Error releases it.
  chain << rc;
  Error(9) << "sm: " << rc;
  EXPECT_FALSE(rc.is_error());
  EXPECT_EQ(internal(), "sm: " + chain.str() + "\n");
  Error(9) << w_rc_t(__FILE__, 6, fcOUTOFMEMORY);
  EXPECT_EQ(m.GetInternalErrorCode(), 9);
}

TEST_F(ErrorTest, SaveErrorRecordsTheRowAndThePlace) {
  // Success returns 0 and records nothing.
  EXPECT_EQ(saveError(tarvNOERROR, "load.cpp", 1), 0);
  EXPECT_EQ(internal(), "");
  // The return value is the positive internal code, here 27 for row -1027, so callers can test it
  // against 0.
  EXPECT_EQ(saveError(tarvCANT_OPEN_INPUT_FILE, "load.cpp", 120), 27);
  const std::string text = "-1027: KEL Error \"Can't open the input file containing ascii data.\"";
  EXPECT_EQ(internal(), text + " occurred at load.cpp:120\t\n");
  EXPECT_EQ(user(), text + "\n");
  EXPECT_EQ(m.GetUserErrorCode(), -1027);
  EXPECT_EQ(m.GetInternalErrorCode(), 27);
  EXPECT_STREQ(m.GetSqlClass(), "QA");
  EXPECT_STREQ(m.GetSqlSubclass(), "000");
  // A second one appends and takes over the internal code only.
  EXPECT_EQ(saveError(sqlErrorInvalidCatalogName, "cat.cpp", 9), 7);
  EXPECT_EQ(user(), text + "\n");
  EXPECT_EQ(m.GetUserErrorCode(), -1027);
  EXPECT_STREQ(m.GetSqlClass(), "QA");
  EXPECT_EQ(m.GetInternalErrorCode(), 7);
  EXPECT_NE(internal().find("occurred at cat.cpp:9\t\n"), std::string::npos);
  CaptureStderr();
  printError("loading");
  // The internal string already ends in a newline and printError adds another.
  EXPECT_EQ(GetCapturedStderr(), "loading: " + internal() + "\n");
  clearError();
  EXPECT_EQ(internal(), "");
  EXPECT_EQ(m.GetUserErrorCode(), 0);
}

// The last row is 86, so 87 takes its text, user code and state from that row. The return value
// and the internal code keep the 87 that was passed in.
TEST_F(ErrorTest, SaveErrorOutOfRangeUsesTheSentinelRow) {
  CaptureStdout();
  EXPECT_EQ(saveError(87, "x.cpp", 2), 87);
  EXPECT_EQ(GetCapturedStdout(), "Error code 87 is out of range 0 - 86\n");
  EXPECT_EQ(internal(), "86: KEL Error \"Not an Error Code\" occurred at x.cpp:2\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 87);
  EXPECT_EQ(m.GetUserErrorCode(), 86);
  EXPECT_STREQ(m.GetSqlClass(), "XX");
  EXPECT_STREQ(m.GetSqlSubclass(), "XXX");
}

TEST_F(ErrorTest, SaveErrorWithoutAManagerWritesToStandardError) {
  BaseErrorManager::SetCurrent(nullptr);
  CaptureStderr();
  // The code is returned even when no manager can record it.
  EXPECT_EQ(saveError(tarvFAILURE, "y.cpp", 5), 2);
  printError(nullptr);
  EXPECT_EQ(GetCapturedStderr(),
            "-1002: KEL Error \"General failure.\" occurred at y.cpp:5\t\n"
            " No error manager present\n");
}

TEST_F(ErrorTest, FatalErrorEndsTheProcess) {
  saveError(tarvFAILURE, "z.cpp", 6);
  // The statement runs in a child process, so the test program survives. The pattern is a regular
  // expression searched for in the child's standard error; [0-9]+ lets the reported line number
  // change. The fatal text comes first, then the error saved beforehand.
  EXPECT_DEATH(FatalError(1) << "cannot go on",
               "cannot go on\n-1002: KEL Error \"General failure.\" occurred at z.cpp:6\t\n\n"
               "KEL checking failed in \"error_manager.cpp [0-9]+\"\n"
               "-1002: KEL Error");
}

}  // namespace error_tests
}  // namespace
