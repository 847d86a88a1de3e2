// Tests of the options' single current pattern: basic syntax, the result codes of a match,
// release after a failed match, and compilation errors.
#include "regex_posix.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(RegexPosix, MatchReleasesThePatternOnlyWhenItFails) {
  ASSERT_EQ(re_comp_posix("^a\\.[^.]*\\.$"), nullptr);
  EXPECT_EQ(re_exec_posix("a.b."), 1);
  EXPECT_EQ(re_exec_posix("a.bc."), 1);  // still compiled after a match
  EXPECT_EQ(re_exec_posix("a.b.c."), 0);
  EXPECT_EQ(re_exec_posix("a.b."), -1);  // freed by the failed match
}

TEST(RegexPosix, BasicSyntaxAndReplacement) {
  // Basic syntax: "+" and "(" are ordinary characters.
  ASSERT_EQ(re_comp_posix("^a+(b)$"), nullptr);
  EXPECT_EQ(re_exec_posix("a+(b)"), 1);
  ASSERT_EQ(re_comp_posix("^x$"), nullptr);  // replaces the previous pattern
  EXPECT_EQ(re_exec_posix("a+(b)"), 0);
}

TEST(RegexPosix, CompilationErrorLeavesNoPattern) {
  ASSERT_EQ(re_comp_posix("^a$"), nullptr);
  const char* err = re_comp_posix("^a[b$");
  ASSERT_NE(err, nullptr);
  EXPECT_GT(std::strlen(err), 0u);
  EXPECT_LE(std::strlen(err), 200u);
  EXPECT_EQ(re_exec_posix("a"), -1);
}

}  // namespace
