// Tests of the option file reader: comments, classes, quoting and trimming, every refused
// line with its message, file and line number, the line-length limit and unreadable files.
#include "option_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "w_testing.h"

namespace {

// A group of class a.b.c. and a private temporary directory for the files.
class OptionFile : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* level : {"a", "b", "c"}) ASSERT_FALSE(group_.add_class_level(level));
    ASSERT_FALSE(group_.add_option("sm_errlog", nullptr, "-", "", false,
                                   option_t::set_value_charstr, errlog_));
    ASSERT_FALSE(group_.add_option("sm_bufpoolsize", nullptr, nullptr, "", false,
                                   option_t::set_value_int4, bufpool_));
    ASSERT_FALSE(group_.add_option("sm_title", nullptr, nullptr, "", false,
                                   option_t::set_value_charstr, title_));
  }

  std::string write(const std::string& text) {
    const std::string p = dir_.file(w_testing::numbered("f", files_++));
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  w_rc_t scan(const std::string& p, bool override = true, bool ignore_unknown = false) {
    err_.str("");
    option_file_scan_t scanner(p.c_str(), &group_);
    return scanner.scan(override, err_, false, ignore_unknown);
  }

  w_testing::temp_dir dir_{"option_file_test"};
  int files_ = 0;
  option_group_t group_{3};
  option_t* errlog_ = nullptr;
  option_t* bufpool_ = nullptr;
  option_t* title_ = nullptr;
  std::ostringstream err_;
};

TEST_F(OptionFile, SetsTheOptionsOfMatchingClasses) {
  const std::string p = write(
      "# a comment\n"
      "\n"
      "   \t\n"
      "  ! another comment: with a colon\n"
      "*.sm_errlog: /var/log/first\n"
      "a.b.?.sm_errlog:   /var/log/second:with colon   \n"
      "x.y.z.sm_errlog: not ours\n"
      "  a.b.c.sm_bufpoolsize:64\n"
      "a.b.c.sm_title: \"  two  blanks \"\n"
      "a.b.c.sm_bufpoolsize: 128");  // the last line has no line end
  ASSERT_FALSE(scan(p));
  EXPECT_EQ(err_.str(), "");
  EXPECT_STREQ(errlog_->value(), "/var/log/second:with colon");
  EXPECT_STREQ(bufpool_->value(), "128");
  EXPECT_STREQ(title_->value(), "  two  blanks ");
}

TEST_F(OptionFile, OverrideFalseKeepsValuesAlreadySet) {
  ASSERT_FALSE(errlog_->set_value("from command line", true, nullptr));
  const std::string p = write("*.sm_errlog: from file\n*.sm_title: \"\"\n");
  ASSERT_FALSE(scan(p, false));
  EXPECT_STREQ(errlog_->value(), "from command line");
  EXPECT_STREQ(title_->value(), "");  // two quotes give an empty value
  EXPECT_TRUE(title_->is_set());
}

TEST_F(OptionFile, EscapedColonsBelongToTheClassPart) {
  // "\:" does not end the class part, so this class (a:b.c.) is not ours: skipped.
  ASSERT_FALSE(scan(write("a\\:b.c.sm_errlog: v\n")));
  EXPECT_FALSE(errlog_->is_set());
  // After two backslashes the colon ends the class part again; the name part is then
  // "sm_errlog\\", which names no option.
  EXPECT_EQ(scan(write("a.b.c.sm_errlog\\\\: v\n")).err_num(), optUNKNOWNOPTION);
}

TEST_F(OptionFile, RefusedLinesNameTheFileAndLine) {
  struct Case {
    const char* line;
    uint32_t err;
    const char* message;  // followed by the file name, "  line: " and 3
  };
  const Case cases[] = {
      {"no colon here", optSYNTAX, "syntax error in file: "},
      {"a.b.c.sm_errlog : v", optBADCLASS, "illegal/missing option class in file: "},
      {"sm_errlog: v", optBADCLASS, "illegal/missing option class in file: "},
      {": v", optBADCLASS, "illegal/missing option class in file: "},
      {"a.b.c.nosuch: v", optUNKNOWNOPTION, "unknown option in file: "},
      {"a.b.c.: v", optUNKNOWNOPTION, "unknown option in file: "},
      {"?.x: v", optCLASSTOOLONG, "general error in option file: "},
      {"a.b.c.sm_errlog:", optSYNTAX, "syntax error (missing option value) in file: "},
      {"a.b.c.sm_errlog: \t ", optSYNTAX, "syntax error (missing option value) in file: "},
      {"a.b.c.sm_errlog: \"abc", optSYNTAX, "syntax error (missing \") in file: "},
      {"a.b.c.sm_errlog: abc\"", optSYNTAX, ""},
      {"a.b.c.sm_errlog: \"", optSYNTAX, "syntax error (bad option value) in file: "},
      {"a.b.c.sm_bufpoolsize: many", optBADVALUE,
       "no valid integer could be formed from manyOption value error in file: "},
      {"a.b.c.sm_bufpoolsize: 99999999999", optBADVALUE,
       "value is out of range for a long integer 99999999999Option value error in file: "},
  };
  for (const Case& c : cases) {
    const std::string p = write(std::string("# first\n*.sm_title: t\n") + c.line + "\n" +
                                "*.sm_errlog: never read\n");
    w_rc_t rc = scan(p);
    if (*c.message == '\0') {
      // A quote at the end only is part of the value.
      EXPECT_FALSE(rc.is_error()) << c.line;
      EXPECT_STREQ(errlog_->value(), "never read");
      ASSERT_FALSE(errlog_->set_value("-", true, nullptr));
      continue;
    }
    EXPECT_EQ(rc.err_num(), c.err) << c.line;
    EXPECT_EQ(err_.str(), c.message + p + "  line: 3") << c.line;
    EXPECT_STREQ(errlog_->value(), "-") << c.line;  // the scan stopped at the bad line
  }
}

TEST_F(OptionFile, UnknownOptionsCanBeIgnored) {
  const std::string p = write("a.b.c.nosuch: v\n*.sm_errlog: set\n");
  ASSERT_FALSE(scan(p, true, true));
  EXPECT_EQ(err_.str(), "");
  EXPECT_STREQ(errlog_->value(), "set");
}

TEST_F(OptionFile, LinesOf1999CharactersAreTooLong) {
  const std::string head = "*.sm_title: ";
  const std::string longest = head + std::string(1998 - head.size(), 'v');
  ASSERT_FALSE(scan(write("# x\n" + longest + "\n")));
  EXPECT_EQ(std::string(title_->value()), longest.substr(head.size()));

  const std::string too_long = head + std::string(1999 - head.size(), 'w');
  const std::string p = write("# x\n" + too_long + "\n*.sm_errlog: after\n");
  EXPECT_EQ(scan(p).err_num(), optBADLINE);
  EXPECT_EQ(err_.str(), "line 2 is too long" + p + "  line: 2");
  EXPECT_STREQ(errlog_->value(), "-");

  // Far beyond the buffer, at the end of the file without a line end.
  const std::string huge = write(head + std::string(100000, 'x'));
  EXPECT_EQ(scan(huge).err_num(), optBADLINE);
}

TEST_F(OptionFile, UnopenableAndUnreadableFiles) {
  const std::string missing = dir_.file("missing");
  w_rc_t rc = scan(missing);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_EQ(err_.str(), "Could not open the option file " + missing);

  // A directory opens but cannot be read: a failure, never an empty success.
  const std::string d = dir_.path().string();
  rc = scan(d);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), EISDIR);
  EXPECT_EQ(err_.str(), "Could not read the option file " + d);
}

}  // namespace
