// Tests of options and option groups: name matching and lookup order, the set functions,
// defaults, class levels and class patterns, command-line pairs, required options and
// the printed usage and values.
#include "option.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A group of class a.b.c. with a text, a number and a flag option.
class OptionGroup : public testing::Test {
 public:
  // The order of the three add_option calls matters: prefix lookups return the earliest match, so
  // the tests below depend on sm_errlog coming first and sm_bufpoolsize coming before sm_bufpool,
  // whose whole name is a prefix of it.
  void SetUp() override {
    // An error code tests as true, so ASSERT_FALSE stops the setup at the first refused call.
    // These three levels use up the maximum given to group_.
    for (const char* level : {"a", "b", "c"}) ASSERT_FALSE(group_.add_class_level(level));
    ASSERT_FALSE(group_.add_option("sm_errlog", "file name", "-", "where the log goes", false,
                                   option_t::set_value_charstr, errlog_));
    // The one required option of the fixture, left without a value, so that check_required has
    // something to complain about until a test sets it.
    ASSERT_FALSE(group_.add_option("sm_bufpoolsize", "KB", nullptr, "buffer pool size", true,
                                   option_t::set_value_int4, bufpool_));
    ASSERT_FALSE(group_.add_option("sm_bufpool", "yes/no", "yes", "use a buffer pool", false,
                                   option_t::set_value_bool, usepool_));
  }

  option_group_t group_{3};
  // These pointers are public because the test bodies are members of derived classes, where
  // forming &OptionGroup::errlog_ for the case table of ClassPatternsAddressClasses would not
  // compile with a protected member.
  option_t* errlog_ = nullptr;
  option_t* bufpool_ = nullptr;
  option_t* usepool_ = nullptr;
};

// The flag is static and other tests make groups too, so this checks just what holds in whatever
// order the tests run: after a construction the flag is true and the texts can be found.
TEST(OptionModule, RegisteredByTheFirstGroup) {
  option_group_t g(1);
  EXPECT_TRUE(option_group_t::_error_codes_added);
  option_group_t second(1);  // registers nothing more
  EXPECT_STREQ(w_error_t::module_name(optBADLINE), "Options Package");
  EXPECT_STREQ(w_error_t::error_string(optBADLINE), "Illegal option description line");
  EXPECT_STREQ(w_error_t::error_string(optSYNTAX), "Bad syntax in configuration file");
  EXPECT_STREQ(w_error_t::error_string(optNOTSET), "A required option was not set");
  // optNOTSET is also optERRMAX, so adding 1 gives the first number past the module's range, which
  // must get the general text and not read beyond the module's table. A code appended to the enum
  // has to move this check along.
  EXPECT_STREQ(w_error_t::error_string(optNOTSET + 1), "unknown error code");
}

TEST(OptionMatch, PrefixOrExactAndCaseSensitive) {
  option_t o;
  ASSERT_FALSE(o.init("sm_logsize", nullptr, nullptr, "", false, option_t::set_value_charstr));
  struct Case {
    const char* text;
    bool exact;
    bool match;
  };
  // Empty text is refused in both modes although it is formally a prefix of every name; otherwise
  // an empty name would pick the first option of a group. Text longer than the name, as
  // "sm_logsizes", fails even when the whole name is its beginning.
  const Case cases[] = {
      {"sm_logsize", true, true}, {"sm_logsize", false, true},
      {"sm_log", false, true},    {"sm_log", true, false},
      {"", false, false},         {"", true, false},
      {"SM_LOG", false, false},   {"sm_logsizes", false, false},
      {"x", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(o.match(c.text, c.exact), c.match) << c.text;
}

TEST_F(OptionGroup, LookupTakesTheFirstOptionAdded) {
  option_t* o = nullptr;
  // "sm_bufpool" is the beginning of the earlier "sm_bufpoolsize".
  EXPECT_FALSE(group_.lookup("sm_bufpool", false, o));
  EXPECT_EQ(o, bufpool_);
  // With exact, the walk passes over sm_bufpoolsize and goes on to the later option. This is the
  // way to reach sm_bufpool, as no prefix of its name can get past the earlier one.
  EXPECT_FALSE(group_.lookup("sm_bufpool", true, o));
  EXPECT_EQ(o, usepool_);
  EXPECT_FALSE(group_.lookup("sm_e", false, o));
  EXPECT_EQ(o, errlog_);
  // Finding nothing is not an error here: the call succeeds and sets the pointer to null, so a
  // caller must check both the result and the pointer, as the option file reader does.
  EXPECT_FALSE(group_.lookup("sm_x", false, o));
  EXPECT_EQ(o, nullptr);
}

TEST_F(OptionGroup, AddOptionRefusesDuplicatesAndBadDefaults) {
  // Starts as a valid option so that the null seen after the refusal must have been written by
  // add_option.
  option_t* o = errlog_;
  EXPECT_EQ(
      group_.add_option("sm_errlog", nullptr, nullptr, "", false, option_t::set_value_charstr, o)
          .err_num(),
      optDUPLICATE);
  EXPECT_EQ(o, nullptr);
  // A name that is only a prefix of an existing one is a new option.
  EXPECT_FALSE(
      group_.add_option("sm_err", nullptr, nullptr, "", false, option_t::set_value_charstr, o));
  EXPECT_NE(o, nullptr);

  std::ostringstream err;
  o = errlog_;
  EXPECT_EQ(
      group_.add_option("sm_count", nullptr, "many", "", false, option_t::set_value_int4, o, &err)
          .err_num(),
      optBADVALUE);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(err.str(), "no valid integer could be formed from many");
  // A refused default must leave no half-made option behind: the name cannot be found afterwards.
  EXPECT_FALSE(group_.lookup("sm_count", true, o));
  EXPECT_EQ(o, nullptr);
  // Three options from SetUp plus sm_err; neither the duplicate sm_errlog nor the refused sm_count
  // was kept in the list.
  EXPECT_EQ(group_.option_list().num_members(), 4u);
}

TEST_F(OptionGroup, DefaultsAreValuesButNotSet) {
  EXPECT_STREQ(errlog_->value(), "-");
  EXPECT_FALSE(errlog_->is_set());
  EXPECT_EQ(bufpool_->value(), nullptr);  // required: the default is never applied
  option_t* req = nullptr;
  // Even a valid default is not applied to a required option, since the user has to supply the
  // value. The default text stays readable through default_value().
  ASSERT_FALSE(group_.add_option("sm_req", nullptr, "7", "", true, option_t::set_value_int4, req));
  EXPECT_EQ(req->value(), nullptr);
  EXPECT_STREQ(req->default_value(), "7");
}

TEST(OptionSetFunctions, AcceptStoreOrRefuseWithTheirMessage) {
  struct Case {
    option_t::set_func_t set;
    const char* value;
    bool ok;
    const char* message;
  };
  // The integer rows sit on the limits. 0x7fffffff is 2147483647, the largest 32-bit value, and
  // 0x80000000 is one more; -2147483648 is the smallest and -2147483649 one less. The long
  // function keeps the 32-bit range even where long has 64 bits. The int8 and long_long functions
  // take 64 bits, down to -0x8000000000000000. Digits followed by other text are accepted, but
  // text with no leading number is not.
  const Case cases[] = {
      {option_t::set_value_bool, "true", true, ""},
      {option_t::set_value_bool, "No", true, ""},
      {option_t::set_value_bool, "yes please", true, ""},
      {option_t::set_value_bool, "maybe", false, "value must be true,false,yes,no"},
      {option_t::set_value_bool, "", false, "value must be true,false,yes,no"},
      {option_t::set_value_bool, "1", false, "value must be true,false,yes,no"},
      {option_t::set_value_int4, "12abc", true, ""},
      {option_t::set_value_int4, "0x7fffffff", true, ""},
      {option_t::set_value_int4, "-2147483648", true, ""},
      {option_t::set_value_int4, "010", true, ""},
      {option_t::set_value_int4, "abc", false, "no valid integer could be formed from abc"},
      {option_t::set_value_int4, "", false, "no valid integer could be formed from "},
      {option_t::set_value_int4, "99999999999", false,
       "value is out of range for a long integer 99999999999"},
      {option_t::set_value_int4, "0x80000000", false,
       "value is out of range for a long integer 0x80000000"},
      {option_t::set_value_long, "-2147483649", false,
       "value is out of range for a long integer -2147483649"},
      {option_t::set_value_int8, "99999999999", true, ""},
      {option_t::set_value_long_long, "-0x8000000000000000", true, ""},
      {option_t::set_value_int8, "99999999999999999999", false,
       "value is out of range for a long integer 99999999999999999999"},
      {option_t::set_value_int8, "x1", false, "no valid integer could be formed from x1"},
      {option_t::set_value_charstr, "", true, ""},
      {option_t::set_value_charstr, "any text: at all", true, ""},
  };
  for (const Case& c : cases) {
    // A new option for each case, so no value or set mark carries over and override can stay
    // false.
    option_t o;
    ASSERT_FALSE(o.init("opt", nullptr, nullptr, "", false, c.set));
    std::ostringstream err;
    w_rc_t rc = o.set_value(c.value, false, &err);
    EXPECT_EQ(rc.is_error(), !c.ok) << c.value;
    EXPECT_EQ(err.str(), c.message) << c.value;
    if (c.ok) {
      // The text is stored as given, not in a normal form: "12abc" stays "12abc" and "0x7fffffff"
      // stays hexadecimal. Code that reads value() has to convert it again.
      EXPECT_STREQ(o.value(), c.value);
      EXPECT_TRUE(o.is_set());
    } else {
      EXPECT_EQ(rc.err_num(), optBADVALUE) << c.value;
      EXPECT_EQ(o.value(), nullptr);
      EXPECT_FALSE(o.is_set());
      // Without a stream the value is refused all the same.
      EXPECT_EQ(o.set_value(c.value, false, nullptr).err_num(), optBADVALUE) << c.value;
    }
  }
}

TEST(OptionStrToBool, FirstCharacterDecides) {
  struct Case {
    const char* text;
    bool value;
    bool bad;
  };
  const Case cases[] = {
      {"true", true, false}, {"Yes", true, false},    {"t", true, false},  {"YES", true, false},
      {"No", false, false},  {"false", false, false}, {"F", false, false}, {"n", false, false},
      {"", false, true},     {"maybe", false, true},  {"1", false, true},  {nullptr, false, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so a call that forgets to write bad fails the
    // check.
    bool bad = !c.bad;
    EXPECT_EQ(option_t::str_to_bool(c.text, bad), c.value) << (c.text ? c.text : "null");
    EXPECT_EQ(bad, c.bad) << (c.text ? c.text : "null");
  }
}

TEST(OptionValue, OverrideUnsetCopyAndConcat) {
  option_t o;
  ASSERT_FALSE(o.init("opt", nullptr, nullptr, "", false, option_t::set_value_charstr));
  ASSERT_FALSE(o.set_value("first", false, nullptr));
  ASSERT_FALSE(o.set_value("second", false, nullptr));  // set already: nothing happens
  EXPECT_STREQ(o.value(), "first");
  ASSERT_FALSE(o.set_value("second", true, nullptr));
  EXPECT_STREQ(o.value(), "second");

  // A null value takes the option back to unset and drops its text, unlike an empty string, which
  // is a value and marks the option set.
  ASSERT_FALSE(o.set_value(nullptr, true, nullptr));
  EXPECT_EQ(o.value(), nullptr);
  EXPECT_FALSE(o.is_set());

  // The option is unset at this point, so the text is stored without a line end before it; the
  // next call is the one that joins with "\n".
  ASSERT_FALSE(o.concatValue("one"));
  ASSERT_FALSE(o.concatValue("two"));
  EXPECT_STREQ(o.value(), "one\ntwo");
  EXPECT_TRUE(o.is_set());
  // A copy taken from inside the value itself.
  ASSERT_FALSE(o.copyValue(o.value() + 4));
  // In "one\ntwo" offset 4 is just after the line end, so the source was "two" inside the buffer
  // being replaced. copyValue must therefore finish copying before it releases the old buffer.
  EXPECT_STREQ(o.value(), "two");
  ASSERT_FALSE(o.copyValue("a much longer value than before"));
  EXPECT_STREQ(o.value(), "a much longer value than before");
}

TEST(OptionClassLevels, BeyondTheMaximumIsRefusedAndChangesNothing) {
  option_group_t g(2);
  EXPECT_STREQ(g.class_name(), "");
  EXPECT_FALSE(g.add_class_level("server"));
  EXPECT_FALSE(g.add_class_level("coordinator"));
  // The third level exceeds the maximum of 2. The name and the count checked next must be as they
  // were, with no part of "extra" appended.
  EXPECT_EQ(g.add_class_level("extra").err_num(), optTOOMANYLEVELS);
  EXPECT_STREQ(g.class_name(), "server.coordinator.");
  EXPECT_EQ(g.num_class_levels(), 2);
}

TEST_F(OptionGroup, ClassPatternsAddressClasses) {
  struct Case {
    const char* text;
    bool exact;
    uint32_t err;
    option_t* OptionGroup::*expected;  // null member: no option found
  };
  // The class part becomes a regular expression in a buffer of twice the length of the whole text,
  // name part included. "?.x" has 3 characters and so gets 6, which "^[^.]*" fills before the dot
  // is added. A longer option name thus makes room for more "?" signs. The pattern must cover the
  // whole class name: "b.c." does not match a.b.c., and neither does "a.?.", which has one level
  // too few.
  const Case cases[] = {
      {"*.sm_errlog", true, 0, &OptionGroup::errlog_},
      {"*sm_errlog", true, 0, &OptionGroup::errlog_},
      {"a.b.?.sm_errlog", true, 0, &OptionGroup::errlog_},
      {"a.?.?.sm_errlog", true, 0, &OptionGroup::errlog_},
      {"a.b.c.sm_errlog", true, 0, &OptionGroup::errlog_},
      {"a.*.sm_errlog", true, 0, &OptionGroup::errlog_},
      {"a.b.c.sm_bufpool", false, 0, &OptionGroup::bufpool_},
      {"a.b.c.sm_bufpool", true, 0, &OptionGroup::usepool_},
      {"a\\.b.c.sm_errlog", true, 0, &OptionGroup::errlog_},  // escaped: copied as it stands
      {"a.b.c.nosuch", true, 0, nullptr},
      {"a.b.c.", true, 0, nullptr},
      {"a.x.sm_errlog", true, optUNKNOWNCLASS, nullptr},
      {"a.?.sm_errlog", true, optUNKNOWNCLASS, nullptr},
      {"a.b.c.d.sm_errlog", true, optUNKNOWNCLASS, nullptr},
      {"b.c.sm_errlog", true, optUNKNOWNCLASS, nullptr},
      {"sm_errlog", true, optBADCLASS, nullptr},
      {"", true, optBADCLASS, nullptr},
      {"a.b.c.sm_errlog ", true, optBADCLASS, nullptr},
      {"a.b .c.sm_errlog", true, optBADCLASS, nullptr},
      {"a.b\t.sm_errlog", true, optBADCLASS, nullptr},
      {"a:b.sm_errlog", true, optSYNTAX, nullptr},
      {"a:b .sm_errlog", true, optBADCLASS, nullptr},  // the last error found is returned
      {"?.x", true, optCLASSTOOLONG, nullptr},
      // Twice 5 characters: "^[^.]*x\\." leaves room for "$" but not for the terminator.
      {"?x.yz", true, optCLASSTOOLONG, nullptr},
      {"?.opt", true, optUNKNOWNCLASS, nullptr},          // "^[^.]*\\.$" and terminator fit exactly
      {"?.?.sm_errlog", true, optUNKNOWNCLASS, nullptr},  // two levels only
  };
  for (const Case& c : cases) {
    // Starts non-null so that the error rows prove that the lookup clears the pointer before it
    // returns.
    option_t* o = errlog_;
    w_rc_t rc = group_.lookup_by_class(c.text, o, c.exact);
    EXPECT_EQ(rc.err_num(), c.err) << c.text;
    // A null member stands for two outcomes that the err column tells apart: the class was
    // refused, or it matched and has no such option.
    EXPECT_EQ(o, c.expected ? this->*c.expected : nullptr) << c.text;
  }
}

TEST_F(OptionGroup, BadRegularExpressionIsAnIllegalClass) {
  option_t* o = nullptr;
  // lookup_by_class has no stream parameter, so its complaint about the pattern goes to the
  // standard error of the process and has to be captured there.
  testing::internal::CaptureStderr();
  EXPECT_EQ(group_.lookup_by_class("a.b[.sm_errlog", o, true).err_num(), optBADCLASS);
  // rfind with position 0 tests for a beginning. What follows is the message of the regular
  // expression library, which differs between platforms and is not compared.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("regular expression error: ", 0), 0u);
  EXPECT_EQ(o, nullptr);
}

TEST_F(OptionGroup, SetValueByName) {
  EXPECT_FALSE(group_.set_value("sm_bufpools", false, "64", false, nullptr));
  EXPECT_STREQ(bufpool_->value(), "64");
  // Unlike lookup, which reports success with a null pointer, set_value turns a missing option
  // into an error.
  EXPECT_EQ(group_.set_value("sm_none", false, "1", true, nullptr).err_num(), optUNKNOWNOPTION);
  EXPECT_EQ(group_.set_value("sm_bufpoolsize", true, "x", true, nullptr).err_num(), optBADVALUE);
}

// Owns an argument vector as a program's main receives it.
struct Argv {
  explicit Argv(std::vector<const char*> args) : v(std::move(args)), argc(int(v.size())) {
    // Mirrors the null that the language puts at argv[argc]. It is added after argc has been
    // taken, so it is not counted.
    v.push_back(nullptr);
  }
  std::vector<const char*> rest() const { return {v.begin(), v.begin() + argc}; }
  // Must stay declared before argc: members are initialized in declaration order, and argc is
  // computed from v.size().
  std::vector<const char*> v;
  int argc;
};

using Args = std::vector<std::string>;
// Makes strings of the arguments because comparing vectors of const char* would compare addresses,
// not texts.
Args strings(const std::vector<const char*>& v) { return Args(v.begin(), v.end()); }

TEST_F(OptionGroup, CommandLineTakesOutKnownPairs) {
  // Of 11 arguments two pairs go, leaving argc at 7. "-s" is a prefix of sm_errlog, so without the
  // length limit it would take "v" as its value.
  Argv a({"prog", "-sm_e", "/tmp/log", "file1", "-x", "-", "-sm_bufpool", "64", "-s", "v", "last"});
  std::ostringstream err;
  ASSERT_FALSE(group_.parse_command_line(a.v.data(), a.argc, 2, &err));
  // "-sm_bufpool" sets the first option added whose name begins so (sm_bufpoolsize);
  // "-" and "-s" are not longer than min_len 2; "-x" names no option.
  EXPECT_EQ(strings(a.rest()), (Args{"prog", "file1", "-x", "-", "-s", "v", "last"}));
  // The closing null has to move down with the arguments; index 7 held "64" before the call.
  EXPECT_EQ(a.v[a.argc], nullptr);
  EXPECT_STREQ(errlog_->value(), "/tmp/log");
  EXPECT_TRUE(errlog_->is_set());
  EXPECT_STREQ(bufpool_->value(), "64");
  EXPECT_EQ(err.str(), "");

  // A value already set is overridden by the command line.
  Argv again({"prog", "-sm_errlog", "other"});
  ASSERT_FALSE(group_.parse_command_line(again.v.data(), again.argc, 1, &err));
  EXPECT_STREQ(errlog_->value(), "other");
  EXPECT_EQ(again.argc, 1);
}

TEST_F(OptionGroup, CommandLineMissingAndBadValues) {
  Argv missing({"prog", "x", "-sm_errlog"});
  std::ostringstream err;
  EXPECT_EQ(group_.parse_command_line(missing.v.data(), missing.argc, 1, &err).err_num(),
            optBADVALUE);
  EXPECT_EQ(err.str(), "missing argument for -sm_errlog");
  // The option is taken out even though its value is missing, so argc drops from 3 to 2.
  EXPECT_EQ(strings(missing.rest()), (Args{"prog", "x"}));

  Argv bad({"prog", "-sm_bufpools", "lots", "keep", "-sm_errlog", "unused"});
  err.str("");
  EXPECT_EQ(group_.parse_command_line(bad.v.data(), bad.argc, 1, &err).err_num(), optBADVALUE);
  // Two messages run together without a separator: the set function writes the first, and
  // parse_command_line then adds its own with the argument as typed.
  EXPECT_EQ(err.str(),
            "no valid integer could be formed from lotsbad value for argument "
            "-sm_bufpools");
  // The pair is taken out, and the walk ends at the failure.
  EXPECT_EQ(strings(bad.rest()), (Args{"prog", "keep", "-sm_errlog", "unused"}));
  EXPECT_FALSE(errlog_->is_set());
}

TEST_F(OptionGroup, RequiredOptionsAndPrintedValues) {
  std::ostringstream err;
  EXPECT_EQ(group_.check_required(&err).err_num(), optNOTSET);
  EXPECT_EQ(err.str(), "option <sm_bufpoolsize> is required but not set\n");
  // Without a stream the message is dropped but the error stays.
  EXPECT_EQ(group_.check_required(nullptr).err_num(), optNOTSET);

  std::ostringstream values;
  group_.print_values(false, values);
  // Defaulted options count as not set and are left out.
  EXPECT_EQ(values.str(), "Values for options of class a.b.c.:\n");

  ASSERT_FALSE(bufpool_->set_value("64", false, nullptr));
  ASSERT_FALSE(usepool_->set_value("no", true, nullptr));
  err.str("");
  EXPECT_FALSE(group_.check_required(&err));
  EXPECT_EQ(err.str(), "");

  values.str("");
  group_.print_values(false, values);
  // Options print in the order added, the optional ones in brackets. sm_errlog is still missing
  // because it holds just its default.
  EXPECT_EQ(values.str(),
            "Values for options of class a.b.c.: -sm_bufpoolsize 64 [-sm_bufpool no]\n");
  values.str("");
  group_.print_values(true, values);
  EXPECT_EQ(values.str(),
            "Values for options of class a.b.c.:\n -sm_bufpoolsize 64\n [-sm_bufpool no]\n");
}

TEST_F(OptionGroup, PrintedUsage) {
  option_t* plain = nullptr;
  ASSERT_FALSE(group_.add_option("verbose", nullptr, nullptr, "talk more", false,
                                 option_t::set_value_bool, plain));
  std::ostringstream s;
  group_.print_usage(false, s);
  // An option with no possible values, as verbose, prints its bare name without the angle
  // brackets.
  EXPECT_EQ(s.str(),
            " [-sm_errlog <file name>] -sm_bufpoolsize <KB> [-sm_bufpool <yes/no>] [-verbose]\n");
  s.str("");
  group_.print_usage(true, s);
  EXPECT_EQ(s.str(),
            " [-sm_errlog <file name>]\n\t\twhere the log goes\n\t\tdefault value: -\n"
            " -sm_bufpoolsize <KB>\n\t\tbuffer pool size\n\t\tdefault value: <none>\n"
            " [-sm_bufpool <yes/no>]\n\t\tuse a buffer pool\n\t\tdefault value: yes\n"
            " [-verbose]\n\t\ttalk more\n\t\tdefault value: <none>\n");
}

}  // namespace
