// Tests of the internal error table: codes and SQL states row by row, the
// texts that must stay exactly as they are, the range check and the lookup by
// code.
#include "error_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InternalErrorMap, CodesAndSqlStatesFollowTheRowNumbers) {
  InternalErrorMap map;
  EXPECT_EQ(map[tarvNOERROR].code, 0);
  // Row 0 is left out because its code is 0 and does not follow the formula. The loop stops before
  // the sentinel, which has values of its own.
  for (int n = 1; n < eInternalMax; ++n) {
    SCOPED_TRACE(n);
    const ErrDesc& row = map[n];
    // Code and row number give each other: row 42 has the code -1042. A row inserted in the middle
    // shifts the codes of all rows after it.
    EXPECT_EQ(row.code, -(1000 + n));
    // The two rows about a database name that is invalid or not found have an SQL class of their
    // own; the other failures share one.
    const bool catalog_name = n == sqlErrorInvalidCatalogName || n == tarvDB_NOT_FOUND;
    EXPECT_STREQ(row.SQLStateClass, catalog_name ? "3D" : "QA");
    EXPECT_STREQ(row.SQLStateSubClass, "000");
    ASSERT_NE(row.message, nullptr);
    EXPECT_GT(std::string(row.message).size(), 0u);
  }
  const ErrDesc& sentinel = map[eInternalMax];
  EXPECT_EQ(sentinel.code, 86);
  EXPECT_STREQ(sentinel.SQLStateClass, "XX");
  EXPECT_STREQ(sentinel.SQLStateSubClass, "XXX");
  EXPECT_STREQ(sentinel.message, "Not an Error Code");
}

TEST(InternalErrorMap, TextsAreKeptExactly) {
  struct {
    eInternalErrors n;
    const char* message;
  } cases[] = {
      {tarvNOERROR, "No error."},
      {tarvSM_ERROR, "Error in call to storage manager."},
      {tarvDB_NOT_FOUND, "Database doesn't exist."},
      {tarvDB_NOT_OPEN, "Database not open."},
      {tarvNO_IDX_ON_NULLS,
       "Currently, an index can not be built on an attribute that can potentially be NULL; if "
       "possible change the schema to indicate this attribute is NOT NULL."},
      {tarvFAIL_NOTNULLCONST, "Attribute can not be null; the NOT NULL contraint has failed."},
      {tarvCANT_OPEN_INPUT_FILE, "Can't open the input file containing ascii data."},
      {tarvBAD_CMP_OPERATOR, "Bad comparision operator."},
      {tarvINCOMPAT_PARTITIONS, "Incompatible number of partitions. "},
      {tarvLOCAL_SERVER_ERR, "There are errs from local servers."},
      {tarvSOCK_READ_ERROR, "Error reading from the client socket"},
      {tarvUSER_NOT_AUTHENTICATED,
       "The user specified either does not exist or the password specified does not match."},
      {tarvNODE_NOT_FOUND, "Node id not found "},
      {tarvINVALID_DEV_TYPE, "Physical device type invalid ('tape' or 'disk') "},
      {tarvERR_CR_OS_FILE, "Error in creating an temporay operating system file "},
  };
  InternalErrorMap map;
  // c.n is an enumeration value, so this picks the unchecked operator[]. The comparison is exact,
  // down to spelling and trailing spaces.
  for (const auto& c : cases) EXPECT_STREQ(map[c.n].message, c.message) << c.n;
}

TEST(InternalErrorMap, OutOfRangePrintsAndAnswersTheSentinel) {
  InternalErrorMap map;
  // 87 is the first number past the sentinel. -1 turns into a very large number in the unsigned
  // comparison, so a single test catches both ends.
  for (int n : {87, -1, 1 << 30}) {
    testing::internal::CaptureStdout();
    const ErrDesc& row = map[n];
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error code " + std::to_string(n) + " is out of range 0 - 86\n");
    // Compares addresses: the answer is the sentinel row itself, not a row that looks like it.
    EXPECT_EQ(&row, &map[eInternalMax]);
  }
  // The sentinel's own number is in range and prints nothing.
  testing::internal::CaptureStdout();
  // A plain int picks the checked operator[]; 86 passes because the check refuses only numbers
  // above N.
  EXPECT_EQ(map[86].code, 86);
  EXPECT_EQ(map[0].code, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(InternalErrorMap, GetEnumForCode) {
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(-1042), tarvINCOMPAT_JOIN_ATTR);
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(-1001), tarvDatabaseError);
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(-1085), tarvERR_CR_OS_FILE);
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(0), tarvNOERROR);
  // The search stops before the sentinel row, so 86 is not found by its code: it gives
  // eInternalMax just as any unknown code does.
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(86), eInternalMax);
  // -1086 would be the next code by the formula, but no row carries it.
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(-1086), eInternalMax);
  EXPECT_EQ(InternalErrorMap::GetEnumForCode(-8043), eInternalMax);
}

}  // namespace
