// Tests of saveError and its companions: what they do with no error
// managers in the process, and that they go through the installed layer.
#include "save_error.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/recording_errors.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Compares the exact text written when nothing is installed, then uses recording_errors to see
// which calls reach an installed layer. The installed pointers are shared by the whole process, so
// the fallback test sets each to null before relying on it. Each capture must be collected before
// the same stream is captured again.
TEST(SaveError, WithoutManagersWritesTheTextToStandardError) {
  InstallThreadErrors(nullptr);
  CaptureStderr();
  EXPECT_EQ(saveError(tarvCANT_OPEN_INPUT_FILE, "load.cpp", 120), 27);
  EXPECT_EQ(GetCapturedStderr(),
            "-1027: KEL Error \"Can't open the input file containing ascii data.\" occurred at "
            "load.cpp:120\t\n");
  CaptureStderr();
  CaptureStdout();
  // 87 is one past the last row: the table lookup reports the range on standard output and yields
  // the row with code 86, while saveError still returns the caller's 87.
  EXPECT_EQ(saveError(87, nullptr, 3), 87);
  EXPECT_EQ(GetCapturedStdout(), "Error code 87 is out of range 0 - 86\n");
  EXPECT_EQ(GetCapturedStderr(), "86: KEL Error \"Not an Error Code\" occurred at <unknown>:3\t\n");
  CaptureStderr();
  // The text expected below comes from the two printError calls alone, which shows that
  // saveError(0) and clearError write nothing here.
  EXPECT_EQ(saveError(0, "x.cpp", 1), 0);
  printError("while loading");
  printError(nullptr);
  clearError();
  EXPECT_EQ(GetCapturedStderr(),
            "while loading:  No error manager present\n No error manager present\n");
  InstallTypeErrorRecorder(nullptr);
  CaptureStderr();
  // A whole path (__FILE__) is written as the file's own name.
  EXPECT_EQ(traceError(23, "/home/build/tarvenal/src/operators/plan/plan.cpp", 9), 23);
  EXPECT_EQ(saveTypeError(5, "src/adt/quoted.cpp", 10), 5);
  EXPECT_EQ(traceError(0, "x.cpp", 1) + saveTypeError(0, "x.cpp", 2), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "called at plan.cpp:9\t\n-8005: ADT Error 5 occurred at quoted.cpp:10\t\n");
}

TEST(SaveError, CheckErrorOnlySaysItIsObsolete) {
  // An array rather than a literal, because checkError's first parameter is a non-const char*.
  char a[] = "first ";
  CaptureStdout();
  checkError(a, "second");
  EXPECT_EQ(GetCapturedStdout(), "OBSOLETE CALL TO checkError: first second");
}

TEST(SaveError, GoesThroughTheInstalledLayer) {
  // No install call follows: creating rec is enough for the calls below to reach it.
  recording_errors rec;
  EXPECT_EQ(saveError(0, "a.cpp", 1), 0);
  EXPECT_EQ(saveError(sqlErrorInvalidCatalogName, "a.cpp", 2), 7);
  // 200 lies outside the table, yet it arrives unchanged, since saveError looks up no row when a
  // layer is installed.
  EXPECT_EQ(saveError(200, "b.cpp", 3), 200);
  // Two entries for three calls: the 0 was stopped before Save.
  ASSERT_EQ(rec.saved.size(), 2u);
  EXPECT_EQ(rec.saved[0].n, 7);
  EXPECT_EQ(rec.saved[0].file, "a.cpp");
  EXPECT_EQ(rec.saved[0].line, 2);
  EXPECT_EQ(rec.saved[1].n, 200);
  CaptureStderr();
  printError("ctx");
  rec.text = nullptr;  // a thread without a manager
  printError(nullptr);
  // The blank line appears because the recorded text ends its own line and printError adds another
  // line end.
  EXPECT_EQ(GetCapturedStderr(), "ctx: internal text\n\n No error manager present\n");
  clearError();
  EXPECT_EQ(rec.clears, 1);
  EXPECT_EQ(traceError(0, "c.cpp", 4), 0);
  EXPECT_EQ(traceError(23, "c.cpp", 5), 23);
  ASSERT_EQ(rec.traced.size(), 1u);
  EXPECT_EQ(rec.traced[0].n, 23);
  EXPECT_EQ(rec.traced[0].file, "c.cpp");
  EXPECT_EQ(rec.traced[0].line, 5);
  EXPECT_EQ(saveTypeError(0, "d.cpp", 6), 0);
  EXPECT_EQ(saveTypeError(5, "d.cpp", 7), 5);
  ASSERT_EQ(recording_errors::typed().size(), 1u);
  EXPECT_EQ(recording_errors::typed()[0].n, 5);
  EXPECT_EQ(recording_errors::typed()[0].line, 7);
  EXPECT_EQ(rec.saved.size(), 2u);  // neither went through Save
}

}  // namespace
