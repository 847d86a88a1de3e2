// Tests of the data-type error table and of recording data-type errors: the
// exact texts, codes and SQL states that reach the thread's error manager,
// the first failure deciding the user error, and indexes out of range.
#include "adt_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adt_test_fixture.h"
#include "quoted_string.h"
#include "save_error.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using AdtErrors = AdtTest;

// Checks the rows of the error table, then what recording a failure leaves behind: internal text
// and code, user text and code, and SQL state. The AdtErrors tests read these through the
// fixture's em, internal() and user(), while the last test runs with no manager and captures
// standard error. Most expected texts are whole strings, down to the tab and newline that close an
// entry, so a change of wording or spacing shows up here.
TEST(AdtErrorTable, RowsKeepTheirCodesStatesAndExactTexts) {
  AdtErrorMap ae;
  struct {
    int index;
    int code;
    const char* message;
  } rows[] = {
      {adtNOERROR, 0, "No error."},
      {adtFAILURE, -8001, "General failure."},
      {adtNOT_IMPLEMENTED, -8021, "Functionality not implemented."},
      {adtUNKNOWN_TYPE, -8022, "No ADT of this name found."},
      {adtSERVER_ERR, -8023, "Error in call to Tarvenal server. "},
      {adtOUTPUT_ERROR, -8026, "File is not opend for writing."},
      {adtBAD_PARAMS, -8037, "Invalid parameter values."},
      {adtNO_PALETTE, -8038, ""},
      {adtDICOM3_BAD_PARSING, -8055,
       "Parsing Error in sequence, missing item start tag, end tag, or sequence end."},
      {adtDICOM3_WRONG_IMAGE, -8057, "Not a DICOM3 image."},
      {eAdtMax, 58, "Not an Error Code"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(ae[r.index].code, r.code);
    EXPECT_STREQ(ae[r.index].message, r.message);
  }
  // Every row but the sentinel has the data-type SQL state, and rows 1 to 57
  // the codes -8001 to -8057 in order.
  for (int i = 0; i < eAdtMax; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(ae[i].SQLStateClass, "QT");
    EXPECT_STREQ(ae[i].SQLStateSubClass, "000");
    // Row 0 is left out because its code is 0, not -8000; row 21, for example, must hold -8021.
    if (i > 0) {
      EXPECT_EQ(ae[i].code, -8000 - i);
    }
  }
  EXPECT_STREQ(ae[eAdtMax].SQLStateClass, "XX");
  EXPECT_STREQ(ae[eAdtMax].SQLStateSubClass, "XXX");
}

// The reverse lookup answers 58 for codes that the table does not hold, such as -8058 and -1011.
// The sentinel's own code is 58 too, so that answer alone does not tell the two cases apart.
TEST(AdtErrorTable, GetEnumForCode) {
  struct {
    int code;
    int index;
  } cases[] = {{-8057, 57}, {-8001, 1}, {0, 0}, {-8058, 58}, {58, 58}, {-1011, 58}};
  for (const auto& c : cases) EXPECT_EQ(AdtErrorMap::GetEnumForCode(c.code), c.index) << c.code;
}

TEST_F(AdtErrors, SaveErrorRecordsInternalAndUserTexts) {
  EXPECT_EQ(adtSaveError(adtBAD_INTEGER, "int4Adt", 42), adtBAD_INTEGER);
  EXPECT_EQ(internal(), "-8011: ADT Error Invalid integer literal. occurred at int4Adt:42\t\n");
  // The internal code is the row's index, while the user code below is the row's own negative
  // code.
  EXPECT_EQ(em.GetInternalErrorCode(), 11);
  EXPECT_EQ(user(), "-8011: KEL ADT Error \"Invalid integer literal.\"\n");
  EXPECT_EQ(em.GetUserErrorCode(), -8011);
  EXPECT_STREQ(em.GetSqlClass(), "QT");
  EXPECT_STREQ(em.GetSqlSubclass(), "000");
}

// Both functions return before they build an error, so neither a text nor a code may appear.
TEST_F(AdtErrors, IndexZeroRecordsNothing) {
  EXPECT_EQ(adtSaveError(adtNOERROR, "x", 1), 0);
  EXPECT_EQ(adtTrace(0, "x", 1), 0);
  EXPECT_EQ(internal(), "");
  EXPECT_EQ(user(), "");
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(em.GetUserErrorCode(), 0);
}

// The second failure finds internal code 10 already set and posts no user error, but its text is
// still added and its index replaces the internal code.
TEST_F(AdtErrors, FirstUserErrorWinsWhileInternalTextGrows) {
  adtSaveError(adtBAD_REAL, "realAdt", 1);
  adtSaveError(adtDIVIDE_BY_ZERO, "int4Adt", 2);
  EXPECT_EQ(internal(),
            "-8010: ADT Error Invalid floating point literal. occurred at realAdt:1\t\n"
            "-8009: ADT Error Division by zero evaluating a numeric expression. occurred "
            "at int4Adt:2\t\n");
  EXPECT_EQ(em.GetInternalErrorCode(), adtDIVIDE_BY_ZERO);
  EXPECT_EQ(user(), "-8010: KEL ADT Error \"Invalid floating point literal.\"\n");
  EXPECT_EQ(em.GetUserErrorCode(), -8010);
}

// The first error comes from saveError, not from this table, and its internal code is enough to
// hold back the data-type user error. User code -1013 and class QA therefore stay.
TEST_F(AdtErrors, AfterAnInternalErrorOnlyTheInternalTextGrows) {
  saveError(tarvDB_NOT_OPEN, "catalog", 7);
  const std::string before = user();
  adtSaveError(adtBAD_PARAMS, "decAdt", 9);
  EXPECT_EQ(user(), before);
  EXPECT_EQ(em.GetUserErrorCode(), -1013);
  EXPECT_STREQ(em.GetSqlClass(), "QA");
  EXPECT_EQ(em.GetInternalErrorCode(), adtBAD_PARAMS);
  EXPECT_NE(internal().find("-8037: ADT Error Invalid parameter values. occurred at decAdt:9"),
            std::string::npos);
}

// Index 58 lies inside the table, which has eAdtMax + 1 rows, so the sentinel is read without the
// out-of-range line on standard output.
TEST_F(AdtErrors, SentinelIsReachableWithoutTheRangeLine) {
  CaptureStdout();
  EXPECT_EQ(adtSaveError(eAdtMax, "f", 3), 58);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(internal(), "58: ADT Error Not an Error Code occurred at f:3\t\n");
  EXPECT_EQ(em.GetUserErrorCode(), 58);
  EXPECT_STREQ(em.GetSqlClass(), "XX");
  EXPECT_STREQ(em.GetSqlSubclass(), "XXX");
}

// An index from outside the table never reads past it: the range line, then
// the sentinel row, while the index itself is what the caller gets back.
TEST_F(AdtErrors, IndexOutOfRangePrintsItsLineAndReportsTheSentinel) {
  // One past the last row, one before the first, and one far beyond the end.
  for (int index : {59, -1, 1 << 30}) {
    SCOPED_TRACE(index);
    // Without the reset, the second pass would find the first one's internal code, post no user
    // error and append to the old text.
    em.Reset();
    CaptureStdout();
    EXPECT_EQ(adtSaveError(index, "f", 3), index);
    // Exact equality also proves that the line is printed once, so recording may look up a bad
    // index only one time.
    EXPECT_EQ(GetCapturedStdout(),
              "Error code " + std::to_string(index) + " is out of range 0 - 58\n");
    EXPECT_EQ(internal(), "58: ADT Error Not an Error Code occurred at f:3\t\n");
    EXPECT_EQ(em.GetInternalErrorCode(), index);
    EXPECT_EQ(em.GetUserErrorCode(), 58);
  }
}

// The blanks on both sides of the message remain, which is why two stand before "occurred".
TEST_F(AdtErrors, EmptyMessageOfRow38) {
  adtSaveError(adtNO_PALETTE, "gifAdt", 5);
  EXPECT_EQ(internal(), "-8038: ADT Error  occurred at gifAdt:5\t\n");
  EXPECT_EQ(user(), "-8038: KEL ADT Error \"\"\n");
}

TEST_F(AdtErrors, NullFileNameIsUnknownPlace) {
  adtSaveError(adtFAILURE, nullptr, 11);
  EXPECT_EQ(internal(), "-8001: ADT Error General failure. occurred at <unknown>:11\t\n");
}

// The trace gets the code that the first call returned, as a caller passing on a failure would. It
// adds a place but leaves the user error as it was.
TEST_F(AdtErrors, TraceAddsACalledLineWithTheSameCode) {
  const int rc = adtSaveError(adtCORRUPT_PARAMS, "arrAdt", 1);
  EXPECT_EQ(adtTrace(rc, "tuple", 2), adtCORRUPT_PARAMS);
  EXPECT_EQ(internal(),
            "-8035: ADT Error Parameter string is corrupt. occurred at arrAdt:1\t\n"
            "called at tuple:2\t\n");
  EXPECT_EQ(em.GetInternalErrorCode(), adtCORRUPT_PARAMS);
  EXPECT_EQ(user(), "-8035: KEL ADT Error \"Parameter string is corrupt.\"\n");
}

TEST_F(AdtErrors, LayerAboveWrapsTheIndexAndReportsItsOwnFailure) {
  {
    // The inner block ends e before saveError runs, so the data-type text comes first and its user
    // code -8003 is the one kept. The internal code is then taken over by the later tarvADT_ERROR.
    ADTError e(adtSM_ERROR);
    e << "called " << ELoc("predicate", 30);
  }
  saveError(tarvADT_ERROR, "predicate", 31);
  EXPECT_EQ(em.GetInternalErrorCode(), tarvADT_ERROR);
  EXPECT_EQ(em.GetUserErrorCode(), -8003);
  // rfind with position 0 tests for a prefix, which leaves the wording of the saveError entry
  // after it open.
  EXPECT_EQ(internal().rfind("-8003: ADT Error Error in call to storage manager interface. "
                             "occurred called at predicate:30\t\n",
                             0),
            0u);
}

// The quoted-string reader, below this layer, records its error through the
// recorder this layer installs: as a data-type error, like any type's.
TEST_F(AdtErrors, QuotedStringReaderRecordsDataTypeError5) {
  // The text has no opening quote, so the reader fails and must report through the installed
  // recorder.
  std::istringstream in("no quote");
  std::ostringstream out;
  EXPECT_EQ(readQuotedString(in, out, '\''), adtINPUT_DATA_CORRUPT);
  // Stops after the colon, so the reader's source can shift without breaking the test.
  const std::string text =
      "-8005: ADT Error The input file/data array (containing ascii data) is corrupt. occurred "
      "at quoted_string.cpp:";
  EXPECT_EQ(internal().rfind(text, 0), 0u) << internal();
  EXPECT_EQ(em.GetInternalErrorCode(), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(user(),
            "-8005: KEL ADT Error \"The input file/data array (containing ascii data) is "
            "corrupt.\"\n");
  EXPECT_STREQ(em.GetSqlClass(), "QT");
}

TEST(AdtErrorNoManager, TextGoesToStandardError) {
  // With no manager there is nowhere to post a user error, so the internal line alone is expected
  // on standard error, and the index is still returned.
  BaseErrorManager::SetCurrent(nullptr);
  CaptureStderr();
  EXPECT_EQ(adtSaveError(adtBAD_BOOLEAN, "boolAdt", 4), adtBAD_BOOLEAN);
  EXPECT_EQ(GetCapturedStderr(),
            "-8013: ADT Error Invalid boolean literal. occurred at boolAdt:4\t\n");
}

}  // namespace
