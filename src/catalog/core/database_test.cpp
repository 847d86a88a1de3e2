// The registry of open databases: user counts and entries made and removed,
// the temporary name numbers and permanent ids shared by the handles of one
// database, the id marks, the latch, and the refusal of the last id.
#include "core/database.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "error_table.h"
#include "save_error.h"
#include "sthread.h"

namespace {

TEST(DatabaseRegistry, CountsUsersAndMakesAFreshEntryAfterTheLast) {
  Database a;
  Database b;
  bool first = false;
  EXPECT_EQ(a.Open("REG_COUNT", first), 0);
  EXPECT_TRUE(first);
  EXPECT_EQ(a.GetNumUsers(), 1);
  EXPECT_EQ(b.Open("REG_COUNT", first), 0);
  EXPECT_FALSE(first);
  EXPECT_EQ(a.GetNumUsers(), 2);
  EXPECT_EQ(b.GetNumUsers(), 2);
  // The start is drawn at random once per process, so the numbers are checked relative to it.
  const int n0 = Database::FirstTempFileNumber();
  EXPECT_EQ(a.GetTempFileNumber(), n0);
  EXPECT_EQ(b.GetTempFileNumber(), n0 + 1);
  EXPECT_EQ(a.GetTempFileNumber(), n0 + 2);
  EXPECT_EQ(a.Close(), 0);
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(b.GetNumUsers(), 1);
  EXPECT_EQ(a.Close(), 0);  // detached: nothing
  EXPECT_EQ(b.GetNumUsers(), 1);
  b.Close();
  EXPECT_EQ(a.Open("REG_COUNT", first), 0);
  EXPECT_TRUE(first);
  // The last Close deleted the entry with its counters, so the numbers start over and the first
  // permanent id is 1 again.
  EXPECT_EQ(a.GetTempFileNumber(), Database::FirstTempFileNumber());
  EXPECT_EQ(a.GetUniqueId(), 1);
}

TEST(DatabaseRegistry, NamesDifferingInCaseAreTwoEntries) {
  Database upper;
  Database lower;
  bool first = false;
  upper.Open("REG_CASE", first);
  lower.Open("reg_case", first);
  // The second Open overwrote the flag, so this speaks for the lower-case name.
  EXPECT_TRUE(first);
  EXPECT_EQ(upper.GetNumUsers(), 1);
  char name[16] = {};
  lower.GetName(name);
  EXPECT_STREQ(name, "reg_case");
}

TEST(DatabaseRegistry, IdMarksRiseAndGiveBackTheTop) {
  Database a;
  Database b;
  bool first = false;
  a.Open("REG_IDS", first);
  b.Open("REG_IDS", first);
  a.MarkIdRangeAsUsed(true, 0, 1000);
  EXPECT_EQ(a.GetUniqueId(), 1001);
  EXPECT_EQ(b.GetUniqueId(), 1002);  // one sequence for both handles
  a.MarkIdAsUsed(true, 1500);
  // The mark only rises here: 1200 is below 1500, so the next id is 1501.
  a.MarkIdAsUsed(true, 1200);
  EXPECT_EQ(b.GetUniqueId(), 1501);
  // 1501 is the mark itself, so it falls to 1500 and the same id is drawn again.
  a.MarkIdAsUsed(false, 1501);
  EXPECT_EQ(a.GetUniqueId(), 1501);
  // 1400 lies below the mark 1501, so nothing is given back and the next id is 1502.
  a.MarkIdAsUsed(false, 1400);
  EXPECT_EQ(a.GetUniqueId(), 1502);
  a.MarkIdAsUsed(true, 2000);
  // The range ends at the mark 2000, which falls to 1990 - 1 = 1989.
  a.MarkIdRangeAsUsed(false, 1990, 2000);
  EXPECT_EQ(a.GetUniqueId(), 1990);
}

TEST(DatabaseRegistry, TheLastIdIsRefusedInsteadOfWrapping) {
  Database a;
  bool first = false;
  a.Open("REG_MAX", first);
  // Marking sets the sequence one short of its end without drawing the ids below.
  a.MarkIdAsUsed(true, INT_MAX - 1);
  EXPECT_EQ(a.GetUniqueId(), INT_MAX);
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.GetUniqueId(), 0);
  // A refused draw leaves the mark at INT_MAX, so asking again is refused too.
  EXPECT_EQ(a.GetUniqueId(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(InternalErrorMap::table[tarvINTERNAL_OVERFLOW].message), std::string::npos)
      << err;
}

TEST(DatabaseRegistry, ClosingAHandleThatHoldsTheLatchReleasesIt) {
  bool first = false;
  // This second user keeps the entry, and so its mutex, alive after the inner handle is gone.
  Database other;
  other.Open("REG_LATCH", first);
  {
    Database a;
    a.Open("REG_LATCH", first);
    // Left held on purpose: the destructor at the end of the block calls Close, which releases it.
    a.AcquireDatabaseLatch();
  }
  EXPECT_EQ(other.GetNumUsers(), 1);
  // Free again: the counters take the same mutex.
  EXPECT_EQ(other.GetTempFileNumber(), Database::FirstTempFileNumber());
  other.AcquireDatabaseLatch();
  other.ReleaseDatabaseLatch();
  // The system latch belongs to the whole registry and needs no open handle.
  EXPECT_EQ(Database::AcquireSystemLatch(), 0);
  EXPECT_EQ(Database::ReleaseSystemLatch(), 0);
}

}  // namespace
