// Fail points in a program without the test programs' arming code, as the
// server is: the environment variable that arms them there does nothing.
#include "base/fail_point.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FailPointDeathTest, TheEnvironmentArmsNothingWithoutTheTestProgramsCode) {
  // The child runs this program again from its start, with the variable
  // set before anything reads it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(::setenv("TARV_FAIL_POINT", "any_point:1", 1), 0);
  EXPECT_EXIT(
      {
        TARV_FAIL_POINT("any_point");
        std::exit(fail_point::armed ? 3 : 0);
      },
      testing::ExitedWithCode(0), "");
  ::unsetenv("TARV_FAIL_POINT");
}

}  // namespace
