// Fail points: the countdown, the counters and the list.
#include "fail_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks one record's countdown and counters, and the list that registered records join. The
// countdown test drives counted through Set and Check and never registers it; the list test
// registers first and second. The list is reached through static calls and so is shared by the
// whole process, which is why its test starts by looking for a name not yet registered.
constinit FailPoint first("testfirst", "fail_point_test.cpp", "E1", 1, 10);
constinit FailPoint second("testsecond", "fail_point_test.cpp", "E2", 2, 20);
constinit FailPoint counted("testcounted", "fail_point_test.cpp", "E3", 3, 30);

TEST(FailPoint, CountdownFailsTheKthCheckOnly) {
  struct Case {
    int32_t countdown;
    const char* checks;  // 'f' a failing check, '.' a passing one
    int32_t after;       // the countdown left
  };
  // With 4, three checks pass while the countdown drops to 1, the fourth fails and leaves 0, and
  // the fifth passes at 0.
  const Case kCases[] = {
      {0, "....", 0},
      {1, "f...", 0},
      {2, ".f..", 0},
      {4, "...f.", 0},
      // A negative countdown never reaches 1: it only drops.
      {-1, "...", -4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.countdown);
    // One record serves every case, so its totals are compared as differences from here.
    const int32_t tests = counted.testCount(), fails = counted.failCount();
    counted.Set(c.countdown);
    std::string seen;
    for (const char* p = c.checks; *p != '\0'; ++p) seen += counted.Check() ? 'f' : '.';
    EXPECT_EQ(seen, c.checks);
    EXPECT_EQ(counted.countdown(), c.after);
    EXPECT_EQ(counted.testCount() - tests, static_cast<int32_t>(std::strlen(c.checks)));
    EXPECT_EQ(counted.failCount() - fails, std::strchr(c.checks, 'f') != nullptr ? 1 : 0);
  }
}

TEST(FailPoint, RegisteredRecordsAreListedNewestFirstAndOnce) {
  EXPECT_EQ(FailPoint::Find("testfirst"), nullptr);
  first.Register();
  second.Register();
  // Registering again must neither add a second entry nor move first ahead of second.
  first.Register();
  second.Register();
  EXPECT_EQ(FailPoint::GetFirst(), &second);
  EXPECT_EQ(second.GetNext(), &first);
  int listed = 0;
  for (FailPoint* p = FailPoint::GetFirst(); p != nullptr; p = p->GetNext())
    listed += p == &first || p == &second;
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(FailPoint::Find("testfirst"), &first);
  EXPECT_EQ(FailPoint::Find("nosuchpoint"), nullptr);
  EXPECT_STREQ(second.errorName(), "E2");
  EXPECT_EQ(second.error(), 2);
  EXPECT_EQ(second.line(), 20);
  EXPECT_STREQ(second.file(), "fail_point_test.cpp");
}

}  // namespace
