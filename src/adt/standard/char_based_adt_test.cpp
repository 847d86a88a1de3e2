// Tests of the string functions: the table of LOWER, UPPER, the trims,
// POSITION and SUBSTRING, run on a STRING through dispatch and on a value
// read in windows (of 2048 and of 3 bytes) with the same answers; CONCAT;
// the exact reservation and finishing of every result; refused calls.
#include "char_based_adt.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "char_values.h"
#include "large_stores.h"
#include "standard_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;

struct FnCase {
  AdtInfo::FuncId f;
  std::string value;
  std::vector<std::string> strings;  // STRING arguments: trim character, pattern
  int start = 0, length = 0;         // SUBSTRING's
  int rc = 0;
  std::string text;  // a character result
  int number = 0;    // POSITION's
};

FnCase sub(const std::string& v, int start, int length, const std::string& text) {
  return {T::_string_substring, v, {}, start, length, 0, text};
}
FnCase pos(const std::string& v, const std::string& p, int at) {
  return {T::_string_position, v, {p}, 0, 0, 0, "", at};
}
FnCase trim(AdtInfo::FuncId f, const std::string& v, std::vector<std::string> chars,
            const std::string& text, int rc = 0) {
  return {f, v, std::move(chars), 0, 0, rc, text};
}

const std::vector<FnCase>& cases() {
  static const std::vector<FnCase> kCases = {
      {T::_string_lower, "AbC1\xC9", {}, 0, 0, 0, "abc1\xC9"},
      {T::_string_lower, "@AZ[`az{", {}, 0, 0, 0, "@az[`az{"},
      {T::_string_upper, "@AZ[`az{", {}, 0, 0, 0, "@AZ[`AZ{"},
      {T::_string_upper, "", {}, 0, 0, 0, ""},
      trim(T::_string_trim, "  ab  ", {}, "ab"),
      trim(T::_string_trimLeft, "  ab  ", {}, "ab  "),
      trim(T::_string_trimRight, "  ab  ", {}, "  ab"),
      trim(T::_string_trim, "xxaxx", {"x"}, "a"),
      trim(T::_string_trimLeft, "xxaxx", {"x"}, "axx"),
      trim(T::_string_trimRight, "xxaxx", {"x"}, "xxa"),
      trim(T::_string_trim, "a b", {}, "a b"),
      trim(T::_string_trim, "xxxx", {"x"}, ""),
      trim(T::_string_trimLeft, "xxxx", {"x"}, ""),
      trim(T::_string_trimRight, "xxxx", {"x"}, ""),
      trim(T::_string_trim, "", {}, ""),
      trim(T::_string_trimLeft, "", {}, ""),
      trim(T::_string_trimRight, "", {" "}, ""),
      trim(T::_string_trim, " x ", {"ab"}, "", adtSTRING_INVALID),
      trim(T::_string_trimLeft, " x ", {""}, "", adtSTRING_INVALID),
      trim(T::_string_trimRight, " x ", {"ab"}, "", adtSTRING_INVALID),
      pos("abc", "", 1),
      pos("", "", 1),
      pos("abc", "bc", 2),
      pos("abc", "c", 3),
      pos("abc", "x", 0),
      pos("abd", "bc", 0),
      pos("abc", "abcd", 0),
      pos("aaab", "aab", 2),
      pos("abcabc", "ca", 3),
      pos("", "a", 0),
      sub("abcdef", 0, 2, "ab"),
      sub("abcdef", 1, 2, "ab"),
      sub("abcdef", 3, 10, "cdef"),
      sub("abcdef", 7, 2, ""),
      sub("abcdef", 10, 2, ""),
      sub("abcdef", 3, 0, ""),
      sub("abcdef", 6, 1, "f"),
      // Negative starts count as 1 and negative lengths as 0; nothing wraps.
      sub("abcdef", -1, 3, "abc"),
      sub("abcdef", INT_MIN, 2, "ab"),
      sub("abcdef", 2, -1, ""),
      sub("abcdef", 3, INT_MAX, "cdef"),
      sub("abcdef", INT_MAX, INT_MAX, ""),
  };
  return kCases;
}

// The case's arguments as values: the STRINGs, then SUBSTRING's INTs.
struct Args {
  explicit Args(const FnCase& c) : start(c.start), length(c.length) {
    for (const std::string& s : c.strings)
      strings.push_back(std::make_unique<StringAdt>(s.c_str()));
    for (auto& s : strings) list.push_back(s.get());
    if (c.f == T::_string_substring) list = {&start, &length};
  }
  std::vector<std::unique_ptr<StringAdt>> strings;
  Int4Adt start, length;
  std::vector<baseAdt*> list;
};

int runOn(CharBasedAdt& v, const FnCase& c, baseAdt* result) {
  Args args(c);
  UdfInput in;
  in.init(nullptr, static_cast<int>(args.list.size()), args.list.data(), c.f);
  UdfServices services;
  return v.InvokeStringMethod(in, result, services);
}

TEST_F(StandardTest, StringFunctionsOnAStringThroughDispatch) {
  for (const FnCase& c : cases()) {
    SCOPED_TRACE(testing::Message() << c.f << " '" << c.value << "'");
    StringAdt v(c.value.c_str());
    Args args(c);
    baseAdt* a[4] = {};
    for (size_t i = 0; i < args.list.size(); ++i) a[i] = args.list[i];
    UdfInput in;
    in.init(&v, static_cast<int>(args.list.size()), a, c.f);
    UdfServices services;
    if (c.f == T::_string_position) {
      Int4Adt r(-7);
      ASSERT_EQ(tarvAdtInfo.dispatch(in, &r, services), c.rc);
      EXPECT_EQ(r.getIntVal(), c.number);
    } else {
      StringAdt r("untouched");
      ASSERT_EQ(tarvAdtInfo.dispatch(in, &r, services), c.rc);
      EXPECT_EQ(std::string(r.str(), r.GetLength()), c.rc == 0 ? c.text : "untouched");
      EXPECT_EQ(r.GetLength(), std::strlen(r.str()));
    }
    EXPECT_EQ(v.str(), c.value);
  }
}

TEST_F(StandardTest, StringFunctionsOnAValueReadInWindows) {
  for (uint32_t window : {WindowedText::kWindow, 3u}) {
    for (const FnCase& c : cases()) {
      SCOPED_TRACE(testing::Message() << window << " " << c.f << " '" << c.value << "'");
      WindowedText v(c.value);
      v.window = window;
      if (c.f == T::_string_position) {
        Int4Adt r(-7);
        ASSERT_EQ(runOn(v, c, &r), c.rc);
        EXPECT_EQ(r.getIntVal(), c.number);
        continue;
      }
      WindowedText r("untouched");
      r.window = window;
      ASSERT_EQ(runOn(v, c, &r), c.rc);
      if (c.rc != 0) {
        EXPECT_EQ(r.text, "untouched");
        EXPECT_TRUE(r.reserves.empty());
        continue;
      }
      EXPECT_EQ(r.text, c.text);
      // Room made once, for exactly the result, and the result finished
      // once, also when it is empty.
      EXPECT_EQ(r.reserves, std::vector<uint32_t>{static_cast<uint32_t>(c.text.size())});
      EXPECT_EQ(r.lasts, std::vector<uint32_t>{static_cast<uint32_t>(c.text.size())});
    }
  }
}

TEST_F(StandardTest, LongValuesGiveTheAnswersOfTheSameTextInAString) {
  std::string body;
  uint32_t x = 1;
  for (int i = 0; i < 4994; ++i) {
    x = x * 1103515245u + 12345u;
    body.push_back(static_cast<char>((x >> 16) % 5 == 0 ? 'Q' : 'a' + (x >> 16) % 26));
  }
  const std::string t = "   " + body + "   ";  // 5000 characters
  const std::vector<FnCase> kLong = {
      {T::_string_lower, t, {}, 0, 0, 0, ""},
      {T::_string_upper, t, {}, 0, 0, 0, ""},
      trim(T::_string_trim, t, {}, body),
      trim(T::_string_trimLeft, t, {}, body + "   "),
      trim(T::_string_trimRight, t, {}, "   " + body),
      pos(t, body.substr(4000, 50), static_cast<int>(t.find(body.substr(4000, 50))) + 1),
      pos(t, body.substr(4000, 50) + "!", 0),
      sub(t, 2040, 20, t.substr(2039, 20)),
      sub(t, 4000, 2000, t.substr(3999)),
  };
  for (const FnCase& c : kLong) {
    SCOPED_TRACE(c.f);
    StringAdt s(c.value.c_str());
    WindowedText w(c.value);
    if (c.f == T::_string_position) {
      Int4Adt rs, rw;
      ASSERT_EQ(runOn(s, c, &rs), 0);
      ASSERT_EQ(runOn(w, c, &rw), 0);
      EXPECT_EQ(rs.getIntVal(), c.number);
      EXPECT_EQ(rw.getIntVal(), c.number);
      continue;
    }
    StringAdt rs;
    WindowedText rw;
    ASSERT_EQ(runOn(s, c, &rs), 0);
    ASSERT_EQ(runOn(w, c, &rw), 0);
    EXPECT_EQ(std::string(rs.str()), rw.text);
    if (!c.text.empty()) {
      EXPECT_EQ(rw.text, c.text);
    }
  }
  // TRIM reads only the trimmed ends and then carries the middle across.
  WindowedText w(t);
  WindowedText r;
  ASSERT_EQ(runOn(w, trim(T::_string_trim, t, {}, body), &r), 0);
  EXPECT_EQ(r.stores.size(), 3u);
}

TEST_F(StandardTest, ConcatenatePutsTheFirstOperandFirst) {
  const std::string ten(10, 'f'), ninety(90, 's');
  struct Case {
    std::string a, b;
  };
  const Case kCases[] = {{"ab", "cde"}, {"", "x"}, {"abc", ""}, {"", ""}, {ten, ninety}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.a + "|" + c.b);
    StringAdt a(c.a.c_str()), b(c.b.c_str()), r("old");
    ASSERT_EQ(CharBasedAdt::Concatenate(a, b, r, nullptr), 0);
    EXPECT_EQ(std::string(r.str()), c.a + c.b);
    EXPECT_EQ(r.GetLength(), c.a.size() + c.b.size());
    // Operands of other character types, and a result read in windows.
    WindowedText wa(c.a), wr;
    wr.window = 7;
    ASSERT_EQ(CharBasedAdt::Concatenate(wa, b, wr, nullptr), 0);
    EXPECT_EQ(wr.text, c.a + c.b);
    EXPECT_EQ(wr.reserves, std::vector<uint32_t>{static_cast<uint32_t>(c.a.size() + c.b.size())});
  }
  // Long operands cross the windows of both.
  const std::string t(5000, 'x');
  WindowedText la(t), lb(t + "y"), lr;
  ASSERT_EQ(CharBasedAdt::Concatenate(la, lb, lr, nullptr), 0);
  EXPECT_EQ(lr.text, t + t + "y");
  EXPECT_EQ(lr.lasts, std::vector<uint32_t>{10001});

  // The result is emptied first: it may not be an operand.
  StringAdt a("ab");
  em.Reset();
  EXPECT_EQ(CharBasedAdt::Concatenate(a, a, a, nullptr), adtFAILURE);
  EXPECT_STREQ(a.str(), "ab");
}

TEST_F(StandardTest, StringFunctionsRefuseValuesOfOtherTypes) {
  StringAdt v("abc"), chars("x"), r;
  Int4Adt i(1), ir;
  BoolAdt b;
  LargeStoresAdt stores;
  struct Case {
    AdtInfo::FuncId f;
    std::vector<baseAdt*> args;
    baseAdt* result;
  };
  const Case kCases[] = {
      {T::_string_lower, {&i}, &r},                  // not a LARGESTORES
      {T::_string_upper, {&stores, &stores}, &r},    // too many
      {T::_string_lower, {}, &ir},                   // not a character result
      {T::_string_trim, {&i}, &r},                   // neither trim string nor stores
      {T::_string_trimLeft, {&stores, &chars}, &r},  // the wrong way round
      {T::_string_like, {&i}, &b},                   // not a character pattern
      {T::_string_like, {&chars}, &ir},              // not a BOOL result
      {T::_string_like, {&chars, &i}, &b},           // not a STRING escape
      {T::_string_position, {&i}, &ir},              // not a character value
      {T::_string_position, {&chars}, &b},           // a BOOL is no INT
      {T::_string_substring, {&i}, &r},              // one number
      {T::_string_substring, {&i, &chars}, &r},      // not an INT
      {T::_string_substring, {&i, &i, &i}, &r},      // not a LARGESTORES
      {T::_string_concat, {&v, &v}, &r},             // not a string method
      {T::_clob_constructor, {&v}, &r},
      {T::_int_plus, {&i, &i}, &ir},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.f);
    em.Reset();
    UdfInput in;
    in.init(&v, static_cast<int>(c.args.size()), const_cast<baseAdt**>(c.args.data()), c.f);
    UdfServices services;
    EXPECT_EQ(v.InvokeStringMethod(in, c.result, services), adtFAILURE);
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
    EXPECT_STREQ(v.str(), "abc");
  }
  em.Reset();
  UdfInput in;
  in.init(&v, 0, nullptr, T::_clob_constructor);
  UdfServices services;
  v.InvokeStringMethod(in, &r, services);
  EXPECT_NE(internal().find("Invalid funcId 118"), std::string::npos);

  // The lengths and trims with the stores as their last argument work.
  StringAdt padded("  p  ");
  ASSERT_EQ(call(T::_string_trim, padded, {&chars, &stores}, &r), 0);
  EXPECT_STREQ(r.str(), "  p  ");
  ASSERT_EQ(call(T::_string_trimRight, padded, {&stores}, &r), 0);
  EXPECT_STREQ(r.str(), "  p");
  ASSERT_EQ(call(T::_string_upper, padded, {&stores}, &r), 0);
  EXPECT_STREQ(r.str(), "  P  ");
  Int4Adt start(2), length(2);
  ASSERT_EQ(call(T::_string_substring, padded, {&start, &length, &stores}, &r), 0);
  EXPECT_STREQ(r.str(), " p");

  // A function never writes its result into the value it reads.
  em.Reset();
  EXPECT_EQ(v.EvalLower(&v, nullptr), adtFAILURE);
  EXPECT_STREQ(v.str(), "abc");
}

}  // namespace
