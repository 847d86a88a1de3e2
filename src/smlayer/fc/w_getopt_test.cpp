// Tests of the letter-style scanner: letter groups, attached and separate arguments, the
// end markers, complaints on the error stream and restarting; and the number reader.
#include "w_getopt.h"

#include <gtest/gtest.h>
#include <unistd.h>  // the C library's getopt must coexist with ours

#include <climits>
#include <string>
#include <vector>

namespace {

// Owns writable copies of the arguments, as a program's argv would be.
class Args {
 public:
  Args(std::initializer_list<const char*> args) {
    for (const char* a : args) store_.emplace_back(a);
    for (std::string& s : store_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store_.size()); }
  char* const* argv() const { return argv_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> argv_;
};

// Runs the scanner to its end and records each result as letter[=argument].
std::vector<std::string> scan_all(const Args& a, const char* optstring) {
  w_getopt::optind = 0;
  std::vector<std::string> out;
  int c;
  while ((c = w_getopt::getopt(a.argc(), a.argv(), optstring)) != -1) {
    std::string item(1, static_cast<char>(c));
    // Appended piece by piece: "=" + std::string(...) inserts at the front of
    // a temporary, which GCC 12 at -O3 takes for an overlapping copy
    // (-Wrestrict, a known false positive).
    if (c != '?' && w_getopt::optarg != nullptr) item.append("=").append(w_getopt::optarg);
    out.push_back(item);
  }
  return out;
}

using V = std::vector<std::string>;

TEST(WGetopt, ScansLettersArgumentsAndStopsAtOperands) {
  struct Case {
    std::initializer_list<const char*> args;
    V expected;
    int optind_after;
  };
  const Case cases[] = {
      {{"prog", "-a", "-b", "x", "rest"}, V{"a", "b=x"}, 4},
      {{"prog", "-aa", "-bvalue"}, V{"a", "a", "b=value"}, 3},
      {{"prog", "-ab", "-bvalue"}, V{"a", "b=-bvalue"}, 3},
      {{"prog", "-abvalue", "operand", "-a"}, V{"a", "b=value"}, 2},
      {{"prog", "-", "-a"}, V{}, 1},
      {{"prog", "--", "-a"}, V{}, 2},
      {{"prog", "-a", "--"}, V{"a"}, 3},
      {{"prog"}, V{}, 1},
      {{"prog", "-b", "-a"}, V{"b=-a"}, 3},
  };
  w_getopt::opterr = 0;
  for (const Case& c : cases) {
    Args a(c.args);
    EXPECT_EQ(scan_all(a, "ab:"), c.expected) << a.argv()[a.argc() - 1];
    EXPECT_EQ(w_getopt::optind, c.optind_after) << a.argv()[a.argc() - 1];
  }
  w_getopt::opterr = 1;
}

TEST(WGetopt, UnknownLetterAndMissingArgumentComplain) {
  Args a({"prog", "-xa", "-b"});
  w_getopt::optind = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab:"), '?');
  EXPECT_EQ(w_getopt::optopt, 'x');
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab:"), 'a');
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab:"), '?');
  EXPECT_EQ(w_getopt::optopt, 'b');
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab:"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: illegal option -- x\nprog: option requires an argument -- b\n");
  EXPECT_EQ(w_getopt::optind, 3);
}

TEST(WGetopt, SilentWhenOpterrIsZeroAndColonIsNoLetter) {
  Args a({"prog", "-:"});
  w_getopt::optind = 0;
  w_getopt::opterr = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "a:"), '?');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  w_getopt::opterr = 1;
}

TEST(WGetopt, RestartsWhenOptindIsZero) {
  Args a({"prog", "-ab"});
  w_getopt::optind = 0;
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab"), 'a');
  // Restarting in the middle of a letter group begins again with its first letter.
  w_getopt::optind = 0;
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab"), 'a');
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab"), 'b');
  EXPECT_EQ(w_getopt::getopt(a.argc(), a.argv(), "ab"), -1);
}

TEST(WGetopt, PositionDoesNotCarryIntoAnotherVector) {
  // Left in the middle of "-aaaa", then handed a vector whose argument is shorter: the
  // scan starts that argument from its first letter instead of reading past its end.
  Args long_group({"prog", "-aaaa"});
  w_getopt::optind = 0;
  EXPECT_EQ(w_getopt::getopt(long_group.argc(), long_group.argv(), "ab"), 'a');
  EXPECT_EQ(w_getopt::getopt(long_group.argc(), long_group.argv(), "ab"), 'a');
  Args short_arg({"prog", "-b"});
  w_getopt::optind = 1;
  EXPECT_EQ(w_getopt::getopt(short_arg.argc(), short_arg.argv(), "ab"), 'b');
  EXPECT_EQ(w_getopt::getopt(short_arg.argc(), short_arg.argv(), "ab"), -1);
}

// Numbers on command lines: whole decimal texts within the range, nothing
// else (blanks, signs other than a leading '-', trailing letters, overflow).
TEST(WGetopt, NumbersAreWholeDecimalTextsWithinTheRange) {
  const struct {
    const char* text;
    long long lo, hi;
    bool ok;
    long long value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"-3", -5, 5, true, -3},
      {"4294967295", 0, 4294967295LL, true, 4294967295LL},
      {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"", 0, 10, false, 0},
      {"-", -5, 5, false, 0},
      {" 5", 0, 10, false, 0},
      {"+5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"5x", 0, 10, false, 0},
      {"0x10", 0, 100, false, 0},
      {"abc", 0, 10, false, 0},
      {"99999999999999999999", 0, LLONG_MAX, false, 0},
  };
  for (const auto& c : cases) {
    long long v = 77;
    EXPECT_EQ(w_getopt::parse_number(c.text, c.lo, c.hi, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 77) << '"' << c.text << '"';
  }
  long long v = 0;
  EXPECT_FALSE(w_getopt::parse_number(nullptr, 0, 10, v));
}

}  // namespace
