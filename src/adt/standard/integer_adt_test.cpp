// Tests of INT, TINYINT, SMALLINT and BIGINT: their text forms, display
// strings at their exact limits, arithmetic with the overflow and division
// codes of each type, comparisons across the numeric types, and the
// aggregate steps.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <climits>
#include <cstring>
#include <string>

#include "count_approx.h"
#include "scalar_shape.h"
#include "standard_fixture.h"
#include "string_adt.h"
#include "test_adts.h"
#include "type_table.h"

namespace {

using T = AdtInfo;
// The two schemes decide what a quote means to the reader. Under kLoad a value may stand in double
// quotes, so "NOW" in quotes is a word; under kString the same quote is an ordinary character, and
// a number cannot begin with it.
const AsciiStream::DelimiterScheme* const kString = &AsciiStream::tarv_string;
const AsciiStream::DelimiterScheme* const kLoad = &AsciiStream::tarv_loadfiles;

// One read of a text: the input side is type, scheme and input, the rest is what must hold
// afterwards.
struct TextCase {
  AdtInfo::_AttrType type;
  const AsciiStream::DelimiterScheme* scheme;
  const char* input;
  int rc;
  int64_t value;  // after the read; 99 (the value before it) on a failure
  // What the reader has not consumed after the call. The character that stops a failing read is
  // already gone, so "abc" leaves "bc", whereas a successful read leaves its stopper in place and
  // "12x" leaves "x".
  const char* left;
  // Matched as a substring, and an empty string is found in any text, so "" makes no claim that
  // the internal error text is empty.
  const char* report;  // in the internal error text, "" for none
  bool recorded;       // a data-type error recorded by the type itself
};
const TextCase kTexts[] = {
    {T::_Int4Adt, kString, " 42", 0, 42, "", "", false},
    {T::_Int4Adt, kString, "+7", 0, 7, "", "", false},
    {T::_Int4Adt, kString, "-2147483648", 0, INT32_MIN, "", "", false},
    {T::_Int4Adt, kString, "2147483647 ", 0, INT32_MAX, " ", "", false},
    {T::_Int4Adt, kString, "2147483648", adtBAD_INTEGER, 99, "", "Error at line 0, Out of range",
     false},
    {T::_Int4Adt, kString, "abc", adtBAD_INTEGER, 99, "bc", "Expected integer found non-digit",
     false},
    {T::_Int4Adt, kString, "12x", 0, 12, "x", "", false},
    {T::_Int4Adt, kString, "", adtEND_OF_FILE, 99, "", "Expected integer, got EOF", false},
    {T::_Int4Adt, kLoad, " 17\n", 0, 17, "\n", "", false},
    {T::_Int4Adt, kLoad, "\"NOWX\"", adtINPUT_DATA_CORRUPT, 99, "", "Chunk too long", false},
    {T::_Int4Adt, kLoad, "\"5\"x", adtINPUT_DATA_CORRUPT, 99, "x", "", true},
    {T::_Int4Adt, kLoad, "\"NO\"", adtINPUT_DATA_CORRUPT, 99, "", "", true},
    {T::_Int4Adt, kLoad, "\"NOW", adtEND_OF_FILE, 99, "", "Unexpected EOF", false},
    // Without paired string delimiters the quote is no word.
    {T::_Int4Adt, kString, "\"now\"", adtBAD_INTEGER, 99, "now\"", "non-digit", false},
    {T::_Int1Adt, kString, "127", 0, 127, "", "", false},
    {T::_Int1Adt, kString, " -128", 0, -128, "", "", false},
    {T::_Int1Adt, kString, "-129", adtNUMERIC_OVERFLOW, 99, "", "", false},
    {T::_Int1Adt, kString, "300", adtNUMERIC_OVERFLOW, 99, "", "", false},
    {T::_Int1Adt, kString, "3000000000", adtBAD_INTEGER, 99, "", "Out of range", false},
    {T::_Int1Adt, kString, "x", adtBAD_INTEGER, 99, "", "non-digit", false},
    {T::_Int2Adt, kString, "32767", 0, 32767, "", "", false},
    {T::_Int2Adt, kString, "-32768", 0, -32768, "", "", false},
    {T::_Int2Adt, kString, "32768", adtNUMERIC_OVERFLOW, 99, "", "", false},
    {T::_Int2Adt, kString, "12x", 0, 12, "x", "", false},
    {T::_Int8Adt, kString, "9223372036854775807", 0, INT64_MAX, "", "", false},
    {T::_Int8Adt, kString, "-9223372036854775808", 0, INT64_MIN, "", "", false},
    {T::_Int8Adt, kString, "9223372036854775808", adtBAD_INTEGER, 99, "", "Invalid integer", false},
    {T::_Int8Adt, kString, "-9223372036854775809", adtBAD_INTEGER, 99, "", "Invalid integer",
     false},
    {T::_Int8Adt, kString, "99999999999999999999", adtBAD_INTEGER, 99, "", "too large", false},
    {T::_Int8Adt, kString, "", adtEND_OF_FILE, 99, "", "got EOF", false},
};

// Each row reads one text into a fresh value and then checks four places where the outcome shows:
// the return code, the reader's own state, the value, and the error manager.
TEST_F(StandardTest, IntegerTextInput) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(testing::Message() << kAdtTypes[c.type].name << " <" << c.input << ">");
    // The error code and the internal text would otherwise carry over from the row before, and a
    // row that expects code 0 would fail after one that recorded an error.
    em.Reset();
    // 99 is not the result of any successful row, so finding it afterwards proves that a failed
    // read did not store anything.
    std::unique_ptr<baseAdt> v = makeInt(c.type, 99);
    std::string left;
    {
      // The reader lives in its own block so that it is destroyed before the internal text is
      // searched; whatever it reports on destruction is then included.
      AsciiReader r(c.input);
      r.set_delimiter_scheme(c.scheme);
      EXPECT_EQ(v->adtAsciiToMem(r), c.rc);
      // The read has to put back the nesting level and the error suffix on every path, failures
      // included, or the next value read from the same reader would start out as a nested one.
      EXPECT_EQ(r.level(), 0);
      EXPECT_EQ(r.error_suffix(), nullptr);
      // The reader keeps a code only for failures it found itself. "abc" leaves adtBAD_INTEGER
      // here, while "300" for a TINYINT (overflow) and a quoted "NO" (recorded by the type) both
      // leave 0.
      EXPECT_EQ(r.error().Code(),
                c.rc != 0 && !c.recorded && c.rc != adtNUMERIC_OVERFLOW ? c.rc : 0);
      left = leftOver(r);
    }
    EXPECT_EQ(intOf(*v), c.value);
    EXPECT_EQ(left, c.left);
    EXPECT_NE(internal().find(c.report), std::string::npos) << internal();
    // A recorded error appears to the user as -8000 minus the type's code, so a code of 1 would
    // show as -8001. Failures of the reader and overflows must leave the user code at 0.
    EXPECT_EQ(em.GetUserErrorCode(), c.recorded ? -8000 - c.rc : 0);
    // An overflow is passed on with a trace only; the caller reports it.
    if (c.rc == adtNUMERIC_OVERFLOW) {
      EXPECT_NE(internal().find("called "), std::string::npos);
    }
  }
}

// The word is accepted in any of three capitalisations. The exact second cannot be known in
// advance, so the result is held between clock readings taken just before and just after the read.
TEST_F(StandardTest, IntNowIsTheCurrentUnixTime) {
  // The clock NOW reads: time() follows the coarse clock, which can lag a
  // second boundary behind it.
  auto seconds = [] {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
  };
  for (const char* word : {"\"now\"", "\"Now\"", "\"NOW\""}) {
    Int4Adt v;
    const time_t before = seconds();
    {
      AsciiReader r(word);
      r.set_delimiter_scheme(kLoad);
      ASSERT_EQ(v.adtAsciiToMem(r), 0) << word;
    }
    const time_t after = seconds();
    // Both bounds are inclusive: the values are whole seconds, and usually all three are the same
    // number.
    EXPECT_GE(v.getIntVal(), before);
    EXPECT_LE(v.getIntVal(), after);
  }
}

// The caller's level and suffix are set up first, as an outer value would do it, and must be found
// unchanged after a good read and after a failed one.
TEST_F(StandardTest, TextBracketSwitchesANestedValueToTheEmbeddedScheme) {
  // Inside another value's string form, the word is quoted after all.
  AsciiReader r("\"now\"");
  r.set_error_suffix("Outer");
  r.increment_nesting_level();
  Int4Adt v;
  ASSERT_EQ(v.adtAsciiToMem(r), 0);
  EXPECT_GT(v.getIntVal(), 0);
  EXPECT_EQ(r.level(), 1);
  // The nested read goes by kString and leaves the reader on it, yet the quoted word is still
  // accepted. At level 0 the same scheme rejects it, as the text table shows, so the level makes
  // the difference.
  EXPECT_EQ(r.delimiter_scheme(), kString);
  EXPECT_STREQ(r.error_suffix(), "Outer");
  // A failure inside names the outer value and leaves the level as well.
  AsciiReader bad("\"x\"");
  bad.set_error_suffix("Outer");
  bad.increment_nesting_level();
  Int2Adt s;
  EXPECT_EQ(s.adtAsciiToMem(bad), adtBAD_INTEGER);
  EXPECT_EQ(bad.level(), 1);
  EXPECT_STREQ(bad.error_suffix(), "Outer");
  // The level is lowered by whoever raised it, since the failed read left it at 1.
  bad.decrement_nesting_level();
}

// Writes values at the edges of each type, where a sign or the last digit is easiest to lose, and
// reads the text back into a new value of the same type.
TEST_F(StandardTest, IntegerTextOutput) {
  struct Out {
    AdtInfo::_AttrType type;
    int64_t value;
    const char* text;
  };
  const Out kOut[] = {
      {T::_Int4Adt, -17, "-17"},
      {T::_Int4Adt, INT32_MIN, "-2147483648"},
      {T::_Int1Adt, -128, "-128"},
      {T::_Int2Adt, 32767, "32767"},
      {T::_Int8Adt, INT64_MIN, "-9223372036854775808"},
  };
  for (const Out& o : kOut) {
    std::unique_ptr<baseAdt> v = makeInt(o.type, o.value);
    // Starts at -1 so that a write that never sets the code cannot pass for a success.
    int rc = -1;
    EXPECT_EQ(written(*v, &rc), o.text);
    EXPECT_EQ(rc, 0);
    // What is written reads back.
    AsciiReader r(o.text);
    std::unique_ptr<baseAdt> back = make(o.type);
    ASSERT_EQ(back->adtAsciiToMem(r), 0);
    EXPECT_EQ(intOf(*back), o.value);
  }
}

// One value and the text both display functions must produce for it.
struct Display {
  AdtInfo::_AttrType type;
  int64_t value;
  const char* text;  // needs strlen + 1 bytes exactly
};
const Display kDisplays[] = {
    {T::_Int4Adt, 12345, "12345"},
    {T::_Int4Adt, INT32_MIN, "-2147483648"},
    {T::_Int1Adt, -128, "-128"},
    {T::_Int2Adt, -32768, "-32768"},
    {T::_Int8Adt, INT64_MIN, "-9223372036854775808"},
    {T::_Int8Adt, 0, "0"},
    {T::_BoolAdt, 1, "1"},
};

// Each value is displayed twice by each function: once with one byte too few, which must fail
// without touching the buffer, and once with exactly enough, which must succeed without writing
// past the end.
TEST_F(StandardTest, DisplayStringsAtTheirExactLimits) {
  for (const Display& d : kDisplays) {
    SCOPED_TRACE(d.text);
    std::unique_ptr<baseAdt> v = make(d.type);
    if (d.type == T::_BoolAdt)
      static_cast<BoolAdt&>(*v).set(d.value != 0);
    else
      setInt(*v, d.value);
    // The terminating zero counts: "-2147483648" has 11 characters and needs 12 bytes. The longest
    // text, the smallest BIGINT, needs 21, so buf[need] stays inside the 32 bytes.
    const int32_t need = static_cast<int32_t>(std::strlen(d.text)) + 1;
    for (bool tv : {false, true}) {
      char buf[32];
      // The fill character occurs in no expected text, so any byte that was written can be told
      // from one that was not.
      std::memset(buf, '#', sizeof buf);
      em.Reset();
      const int rc =
          tv ? v->memToTVStr(buf, need - 1, nullptr, false) : v->memToPGStr(buf, need - 1, false);
      EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW);
      EXPECT_EQ(em.GetUserErrorCode(), -8014);
      EXPECT_EQ(buf[0], '#') << "wrote into a buffer too small";
      ASSERT_EQ(tv ? v->memToTVStr(buf, need, nullptr, false) : v->memToPGStr(buf, need, false), 0);
      EXPECT_STREQ(buf, d.text);
      // The byte just after the terminator still holds the fill, which shows that the stated
      // length was respected.
      EXPECT_EQ(buf[need], '#');
    }
  }
  Int4Adt v(5);
  // A null buffer is refused even though the stated length of 10 would hold the text; a length of
  // 0 is refused in the same way with a real buffer.
  EXPECT_EQ(v.memToPGStr(nullptr, 10, false), adtPGSTR_BUF_OVERFLOW);
  char one[1];
  EXPECT_EQ(v.memToPGStr(one, 0, false), adtPGSTR_BUF_OVERFLOW);
}

// A null label prints as an empty one, with the separator kept, which gives the line " : -3".
TEST_F(StandardTest, PrintWritesLabelAndValue) {
  Int8Adt big(-9);
  Int4Adt i(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(i.print("x"), 0);
  EXPECT_EQ(big.print("big"), 0);
  EXPECT_EQ(Int1Adt(-3).print(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x : 5\nbig : -9\n : -3\n");
}

// A constructor has no return code, so a value outside the type's range becomes 0 and the limits
// themselves are kept. This differs from setIntVal, which reports the overflow and keeps the old
// value.
TEST(IntegerConstructors, OutOfRangeGivesZero) {
  EXPECT_EQ(Int1Adt(127).getIntVal(), 127);
  EXPECT_EQ(Int1Adt(128).getIntVal(), 0);
  EXPECT_EQ(Int1Adt(-129).getIntVal(), 0);
  EXPECT_EQ(Int2Adt(-32768).getIntVal(), -32768);
  EXPECT_EQ(Int2Adt(40000).getIntVal(), 0);
  EXPECT_EQ(Int8Adt(INT64_MIN).getIntVal(), INT64_MIN);
}

// One arithmetic member on two values of class C into a result holding 55.
template <class C>
int arith(char op, int64_t a, int64_t b, int64_t& out) {
  // The operands must lie in the range of C, because a constructor turns others into 0 and the
  // case would test something else. The 55 in r shows afterwards whether a failing operation wrote
  // to its result.
  C x(a), y(b), r(55);
  // Stays -1 for an operator the switch does not know, which no row expects.
  int rc = -1;
  switch (op) {
    case '+':
      rc = x.plus(y, r);
      break;
    case '-':
      rc = x.minus(y, r);
      break;
    case '*':
      rc = x.mult(y, r);
      break;
    case '/':
      rc = x.div(y, r);
      break;
  }
  out = r.getIntVal();
  return rc;
}

// One operation with its operands, its code and what the result holds afterwards.
struct ArithCase {
  AdtInfo::_AttrType type;
  int64_t a;
  char op;
  int64_t b;
  int rc;
  int64_t result;  // 55: unchanged
  bool recorded;
};
// The rows sit on both sides of each limit. 46341 squared is 2147488281, just above INT32_MAX;
// 3037000499 squared still fits a BIGINT. The smallest value divided by -1 overflows because its
// positive counterpart does not exist: -128 / -1 would be 128. Division truncates toward zero, so
// -7 / 2 is -3. Division by zero has its own code for INT only; the other three types answer
// adtFAILURE.
const ArithCase kArith[] = {
    {T::_Int4Adt, 3, '*', -4, 0, -12, false},
    {T::_Int4Adt, INT32_MAX, '+', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int4Adt, INT32_MIN, '-', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int4Adt, 46341, '*', 46341, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int4Adt, INT32_MIN, '/', -1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int4Adt, 7, '/', 0, adtDIVIDE_BY_ZERO, 55, true},
    {T::_Int4Adt, -7, '/', 2, 0, -3, false},
    {T::_Int4Adt, 7, '/', -2, 0, -3, false},
    {T::_Int1Adt, 127, '+', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int1Adt, -128, '/', -1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int1Adt, -16, '*', 8, 0, -128, false},
    {T::_Int1Adt, 16, '*', 8, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int1Adt, 5, '/', 0, adtFAILURE, 55, true},
    {T::_Int1Adt, 7, '/', -2, 0, -3, false},
    {T::_Int2Adt, 32767, '+', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int2Adt, -32768, '/', -1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int2Adt, -32768, '-', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int2Adt, 5, '/', 0, adtFAILURE, 55, true},
    {T::_Int2Adt, 7, '/', -2, 0, -3, false},
    {T::_Int8Adt, INT64_MAX, '+', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, INT64_MAX - 1, '+', 1, 0, INT64_MAX, false},
    {T::_Int8Adt, INT64_MIN, '-', 1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, INT64_MIN + 1, '-', 1, 0, INT64_MIN, false},
    {T::_Int8Adt, INT64_MAX, '*', 2, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, INT64_MIN, '*', -1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, -4611686018427387904, '*', 2, 0, INT64_MIN, false},
    {T::_Int8Adt, INT64_MIN, '/', -1, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, INT64_MIN + 1, '/', -1, 0, INT64_MAX, false},
    {T::_Int8Adt, 5, '/', 0, adtFAILURE, 55, true},
    {T::_Int8Adt, 7, '/', -2, 0, -3, false},
    {T::_Int8Adt, 4294967296, '*', 4294967296, adtNUMERIC_OVERFLOW, 55, false},
    {T::_Int8Adt, 3037000499, '*', 3037000499, 0, 9223372030926249001, false},
};

// Dispatches on the row's type to the matching instance of arith, since the operations take
// operands and result of one concrete class.
TEST_F(StandardTest, ArithmeticOverflowAndDivisionCodesPerType) {
  for (const ArithCase& c : kArith) {
    SCOPED_TRACE(testing::Message()
                 << kAdtTypes[c.type].name << " " << c.a << " " << c.op << " " << c.b);
    em.Reset();
    int64_t out = 0;
    int rc = -1;
    switch (c.type) {
      case T::_Int4Adt:
        rc = arith<Int4Adt>(c.op, c.a, c.b, out);
        break;
      case T::_Int1Adt:
        rc = arith<Int1Adt>(c.op, c.a, c.b, out);
        break;
      case T::_Int2Adt:
        rc = arith<Int2Adt>(c.op, c.a, c.b, out);
        break;
      // BIGINT is the one type left in the table. A row of any further type would silently run as
      // BIGINT unless it gets a case of its own.
      default:
        rc = arith<Int8Adt>(c.op, c.a, c.b, out);
        break;
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out, c.result);
    // Division by zero is recorded by the type, an overflow is only returned.
    EXPECT_EQ(em.GetUserErrorCode(), c.recorded ? -8000 - c.rc : 0);
  }
}

// Both members check before they store, so after an overflow the value is the one it started with.
TEST_F(StandardTest, IncrementAndSetIntValKeepTheValueOnOverflow) {
  struct Step {
    AdtInfo::_AttrType type;
    int64_t start;
    bool set;  // setIntVal, else increment
    int64_t arg;
    int rc;
    int64_t after;
  };
  // The delta must itself fit the type, even where the sum would: -100 + 200 is 100, a valid
  // TINYINT, but 200 is not. For INT, a delta of 2^32 cut to 32 bits would be 0 and look like a
  // success that changed nothing, so the code has to catch it.
  const Step kSteps[] = {
      {T::_Int4Adt, INT32_MAX, false, 1, adtNUMERIC_OVERFLOW, INT32_MAX},
      {T::_Int4Adt, INT32_MIN, false, -1, adtNUMERIC_OVERFLOW, INT32_MIN},
      {T::_Int4Adt, -1, false, 1ll << 32, adtNUMERIC_OVERFLOW, -1},  // the delta itself
      {T::_Int4Adt, INT32_MIN, false, -(INT32_MIN + 1ll), 0, -1},
      {T::_Int4Adt, 0, true, 1ll << 31, adtNUMERIC_OVERFLOW, 0},
      {T::_Int4Adt, 0, true, INT32_MIN, 0, INT32_MIN},
      {T::_Int1Adt, -100, false, 200, adtNUMERIC_OVERFLOW, -100},  // delta out of range
      {T::_Int1Adt, 100, false, 28, adtNUMERIC_OVERFLOW, 100},
      {T::_Int1Adt, 100, false, 27, 0, 127},
      {T::_Int1Adt, 0, true, -129, adtNUMERIC_OVERFLOW, 0},
      {T::_Int2Adt, 32000, false, 1000, adtNUMERIC_OVERFLOW, 32000},
      {T::_Int2Adt, 0, true, 32768, adtNUMERIC_OVERFLOW, 0},
      {T::_Int8Adt, INT64_MAX, false, 1, adtNUMERIC_OVERFLOW, INT64_MAX},
      {T::_Int8Adt, INT64_MIN, false, -1, adtNUMERIC_OVERFLOW, INT64_MIN},
      {T::_Int8Adt, -1, false, INT64_MIN + 1, 0, INT64_MIN},
      {T::_Int8Adt, 3, true, INT64_MIN, 0, INT64_MIN},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(testing::Message() << kAdtTypes[s.type].name << " " << s.start
                                    << (s.set ? " set " : " += ") << s.arg);
    std::unique_ptr<baseAdt> v = makeInt(s.type, s.start);
    int rc = -1;
    // Generic because the two members are called on four different classes; rc is captured by
    // reference and stays -1 if no cast below matches.
    auto apply = [&](auto* p) { rc = s.set ? p->setIntVal(s.arg) : p->increment(s.arg); };
    if (auto* p = dynamic_cast<Int4Adt*>(v.get())) apply(p);
    if (auto* p = dynamic_cast<Int1Adt*>(v.get())) apply(p);
    if (auto* p = dynamic_cast<Int2Adt*>(v.get())) apply(p);
    if (auto* p = dynamic_cast<Int8Adt*>(v.get())) apply(p);
    EXPECT_EQ(rc, s.rc);
    EXPECT_EQ(intOf(*v), s.after);
  }
}

// The six comparisons as a bit each: = != < <= > >=.
constexpr unsigned EQ = 1, NE = 2, LT = 4, LE = 8, GT = 16, GE = 32;
// Asks all six questions independently instead of deriving one from another. That makes visible
// answers no ordering would give, such as none at all (0) for types that do not compare, or equal
// and less together for REAL values within the tolerance.
unsigned relations(const baseAdt& a, const baseAdt& b) {
  return (a.equal(b) ? EQ : 0) | (a.notEqual(b) ? NE : 0) | (a.lessThan(b) ? LT : 0) |
         (a.lessOrEqual(b) ? LE : 0) | (a.greaterThan(b) ? GT : 0) | (a.greaterOrEqual(b) ? GE : 0);
}
// The consistent answers for an ordered pair; kLess, for example, is 2 + 4 + 8 = 14.
constexpr unsigned kEqual = EQ | LE | GE, kLess = NE | LT | LE, kGreater = NE | GT | GE;

// Describes a value to build, so that a table row can name operands of different classes.
struct Operand {
  AdtInfo::_AttrType type;
  double v;  // REAL's value, or the integer's (exact below 2^53)
  // For integers a double cannot hold: INT64_MAX would be rounded up to 2^63 on its way through v.
  int64_t n = 0;
  bool big = false;  // n holds the value
};
// Builds the operand. The decimal and the string ignore the number given, the string being "1" in
// every case, so rows with them can only test that the pair is refused.
std::unique_ptr<baseAdt> operand(const Operand& o) {
  if (o.type == T::_RealAdt) return std::unique_ptr<baseAdt>(new RealAdt(o.v));
  if (o.type == T::_BoolAdt) return std::unique_ptr<baseAdt>(new BoolAdt(o.v != 0));
  if (o.type == T::_DecAdt) return std::unique_ptr<baseAdt>(new TestDecAdt);
  if (o.type == T::_StringAdt) return std::unique_ptr<baseAdt>(new StringAdt("1"));
  // REAL has returned by now, so NaN and infinity never reach this cast, which would be undefined
  // for them. An integer row at the 64-bit limits must set big for the same reason.
  const int64_t n = o.big ? o.n : static_cast<int64_t>(o.v);
  switch (o.type) {
    case T::_Int4Adt:
      return std::unique_ptr<baseAdt>(new Int4Adt(static_cast<int>(n)));
    case T::_Int1Adt:
      return std::unique_ptr<baseAdt>(new Int1Adt(static_cast<long>(n)));
    case T::_Int2Adt:
      return std::unique_ptr<baseAdt>(new Int2Adt(static_cast<long>(n)));
    default:
      return std::unique_ptr<baseAdt>(new Int8Adt(n));
  }
}

// Two operands and the exact set of relations that must hold from a to b.
struct CompareCase {
  Operand a, b;
  unsigned rel;
};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// REAL equality has a tolerance, but less and greater do not use it: 1.0 against 1.000001 is both
// equal and less, while 1.00002 is plainly greater. NaN is only unequal, even to itself. A BIGINT
// is converted to double first, so 2^53 + 1 equals 2^53. INT -1 is less than BIGINT 4294967295,
// which a comparison of bare 32-bit patterns would miss. A 0 means that even notEqual answers
// false.
const CompareCase kCompares[] = {
    {{T::_Int4Adt, 5}, {T::_Int2Adt, 5}, kEqual},
    {{T::_Int4Adt, 5}, {T::_Int1Adt, 5}, kEqual},
    {{T::_Int4Adt, 5}, {T::_Int8Adt, 5}, kEqual},
    {{T::_Int4Adt, -1}, {T::_Int8Adt, 4294967295.0}, kLess},
    {{T::_Int4Adt, 5}, {T::_RealAdt, 5.0}, kEqual},
    {{T::_Int4Adt, 4}, {T::_RealAdt, 5.0}, kLess},
    {{T::_Int4Adt, 100000}, {T::_RealAdt, 100000.000001}, EQ | LT | LE | GE},
    {{T::_Int4Adt, 3}, {T::_DecAdt, 3}, 0},
    {{T::_Int4Adt, 1}, {T::_BoolAdt, 1}, 0},
    {{T::_Int4Adt, 1}, {T::_StringAdt, 1}, 0},
    {{T::_Int2Adt, 5}, {T::_Int8Adt, 5}, kEqual},
    {{T::_Int2Adt, -1}, {T::_Int8Adt, 1}, kLess},
    {{T::_Int1Adt, 5}, {T::_Int8Adt, 5}, kEqual},
    {{T::_Int1Adt, -128}, {T::_Int2Adt, -129}, kGreater},
    {{T::_Int2Adt, 7}, {T::_RealAdt, 6.999999}, EQ | GT | GE | LE},
    {{T::_Int1Adt, 2}, {T::_Int4Adt, 1}, kGreater},
    {{T::_Int8Adt, 4294967296.0}, {T::_Int4Adt, 2147483647}, kGreater},
    {{T::_Int8Adt, 0, INT64_MIN, true}, {T::_Int8Adt, 0, INT64_MAX, true}, kLess},
    {{T::_Int8Adt, 0, (1ll << 53) + 1, true}, {T::_RealAdt, 9007199254740992.0}, kEqual},
    {{T::_Int8Adt, 1}, {T::_RealAdt, kNaN}, NE},
    {{T::_Int8Adt, 1}, {T::_DecAdt, 1}, 0},
    {{T::_Int2Adt, 1}, {T::_BoolAdt, 1}, 0},
    {{T::_RealAdt, 1.0}, {T::_RealAdt, 1.000001}, EQ | LT | LE | GE},
    {{T::_RealAdt, 1.000001}, {T::_RealAdt, 1.0}, EQ | GT | GE | LE},
    {{T::_RealAdt, 1.0}, {T::_RealAdt, 1.00002}, kLess},
    {{T::_RealAdt, 1.0}, {T::_Int4Adt, 1}, kEqual},
    {{T::_RealAdt, 1.0}, {T::_Int2Adt, 1}, kEqual},
    {{T::_RealAdt, 1.0}, {T::_Int1Adt, 1}, kEqual},
    {{T::_RealAdt, 1.0}, {T::_Int8Adt, 1}, kEqual},
    {{T::_RealAdt, 1.5}, {T::_Int8Adt, 1}, kGreater},
    {{T::_RealAdt, 1.0}, {T::_DecAdt, 1}, 0},
    {{T::_RealAdt, 1.0}, {T::_BoolAdt, 1}, 0},
    {{T::_RealAdt, kNaN}, {T::_RealAdt, kNaN}, NE},
    {{T::_RealAdt, kNaN}, {T::_RealAdt, 1.0}, NE},
    {{T::_RealAdt, 0.0}, {T::_RealAdt, -0.0}, kEqual},
    {{T::_RealAdt, kInf}, {T::_RealAdt, kInf}, kEqual},
    {{T::_RealAdt, -kInf}, {T::_RealAdt, kInf}, kLess},
    {{T::_BoolAdt, 0}, {T::_BoolAdt, 1}, kLess},
    {{T::_BoolAdt, 1}, {T::_BoolAdt, 1}, kEqual},
    {{T::_BoolAdt, 1}, {T::_Int4Adt, 1}, 0},
    {{T::_BoolAdt, 1}, {T::_RealAdt, 1}, 0},
};

// Checks each pair in the order given and then swapped, so a row covers the code of both classes.
TEST_F(StandardTest, ComparisonsAcrossTheNumericTypes) {
  for (const CompareCase& c : kCompares) {
    std::unique_ptr<baseAdt> a = operand(c.a), b = operand(c.b);
    SCOPED_TRACE(testing::Message() << kAdtTypes[c.a.type].name << " " << c.a.v << " vs "
                                    << kAdtTypes[c.b.type].name << " " << c.b.v);
    EXPECT_EQ(relations(*a, *b), c.rel);
    // Every pair of numeric types answers the same either way round.
    const unsigned mirror = (c.rel & (EQ | NE)) | (c.rel & LT ? GT : 0) | (c.rel & GT ? LT : 0) |
                            (c.rel & LE ? GE : 0) | (c.rel & GE ? LE : 0);
    // The decimal is a test class and is not asked as the left operand. For the other rows,
    // swapping the operands exchanges less with greater and keeps equality: EQ | LT | LE | GE
    // becomes EQ | GT | GE | LE.
    if (c.b.type != T::_DecAdt) {
      EXPECT_EQ(relations(*b, *a), mirror);
    }
    EXPECT_FALSE(a->overlap(*b));
  }
}

// Unlike the six relations, compare accepts only two values of the same type: INT against SMALLINT
// is refused here although equal() answers for that pair.
TEST_F(StandardTest, CompareOrdersValuesOfOneTypeAndRefusesOthers) {
  struct Order {
    Operand a, b;
    int result;  // 2: refused
  };
  // For REAL the order of the operands matters within the tolerance: 1.0 against 1.000001 gives
  // -1, but the other way round gives 0, not 1. A NaN on either side gives 1.
  const Order kOrders[] = {
      {{T::_Int4Adt, 1}, {T::_Int4Adt, 2}, -1},
      {{T::_Int4Adt, 2}, {T::_Int4Adt, 2}, 0},
      {{T::_Int4Adt, 0, INT32_MAX, true}, {T::_Int4Adt, 0, INT32_MIN, true}, 1},
      {{T::_Int1Adt, -128}, {T::_Int1Adt, 127}, -1},
      {{T::_Int2Adt, 3}, {T::_Int2Adt, -3}, 1},
      {{T::_Int8Adt, 0, INT64_MIN, true}, {T::_Int8Adt, 0, INT64_MAX, true}, -1},
      {{T::_BoolAdt, 0}, {T::_BoolAdt, 1}, -1},
      {{T::_BoolAdt, 1}, {T::_BoolAdt, 1}, 0},
      {{T::_RealAdt, 1.0}, {T::_RealAdt, 1.000001}, -1},
      {{T::_RealAdt, 1.000001}, {T::_RealAdt, 1.0}, 0},
      {{T::_RealAdt, 2.0}, {T::_RealAdt, 1.0}, 1},
      {{T::_RealAdt, kNaN}, {T::_RealAdt, 1.0}, 1},
      {{T::_RealAdt, 1.0}, {T::_RealAdt, kNaN}, 1},
      {{T::_Int4Adt, 1}, {T::_Int2Adt, 1}, 2},
      {{T::_Int4Adt, 1}, {T::_BoolAdt, 1}, 2},
      {{T::_BoolAdt, 1}, {T::_Int4Adt, 1}, 2},
      {{T::_Int8Adt, 1}, {T::_RealAdt, 1}, 2},
      {{T::_RealAdt, 1}, {T::_Int4Adt, 1}, 2},
      {{T::_Int4Adt, 1}, {T::_StringAdt, 1}, 2},
  };
  for (const Order& o : kOrders) {
    std::unique_ptr<baseAdt> a = operand(o.a), b = operand(o.b);
    SCOPED_TRACE(testing::Message() << kAdtTypes[o.a.type].name << " " << o.a.v << " vs "
                                    << kAdtTypes[o.b.type].name << " " << o.b.v);
    em.Reset();
    // 7 is none of the possible answers, so a refusal can be seen to leave the result alone.
    int result = 7;
    if (o.result == 2) {
      EXPECT_EQ(a->compare(*b, result), adtFAILURE);
      EXPECT_EQ(result, 7);
      EXPECT_EQ(em.GetUserErrorCode(), -8001);
    } else {
      EXPECT_EQ(a->compare(*b, result), 0);
      EXPECT_EQ(result, o.result);
    }
  }
}

// An aggregate: its step over the inputs, then the accumulator and count.
struct AggCase {
  const char* name;
  AdtInfo::FuncId f;
  // The accumulator may be wider than the input: TINYINT and SMALLINT sums are kept in an INT and
  // averages in a REAL, so three times 127 gives 381 without overflow.
  AdtInfo::_AttrType input, acc;
  std::vector<int64_t> values;
  int failsAt;  // index of the step that returns 8, -1 for none
  double result;
  // MIN and MAX end with 1 however many inputs they saw; for SUM and AVG it is the number of
  // inputs taken in.
  int32_t count;
};
// No closing step follows, so an AVG accumulator must hold the mean itself: -128, 127 and 4 add up
// to 3 and leave 1. The mean of 2^62 and 2^62 must also come out although their sum, 2^63, is too
// large for a BIGINT.
const AggCase kAggs[] = {
    {"INT MIN", T::_min_agg_integers, T::_Int4Adt, T::_Int4Adt, {3, 1, 2}, -1, 1, 1},
    {"INT MAX", T::_max_agg_integers, T::_Int4Adt, T::_Int4Adt, {3, 1, 4}, -1, 4, 1},
    {"INT SUM", T::_sum_agg_integers, T::_Int4Adt, T::_Int4Adt, {5, -7, 9}, -1, 7, 3},
    {"INT SUM overflow",
     T::_sum_agg_integers,
     T::_Int4Adt,
     T::_Int4Adt,
     {INT32_MAX, 1},
     1,
     INT32_MAX,
     1},
    {"INT AVG", T::_avg_agg_integers, T::_Int4Adt, T::_RealAdt, {1, 2}, -1, 1.5, 2},
    {"TINYINT MIN", T::_min_agg_int1, T::_Int1Adt, T::_Int1Adt, {3, -128, 2}, -1, -128, 1},
    {"TINYINT MAX", T::_max_agg_int1, T::_Int1Adt, T::_Int1Adt, {3, 127, 2}, -1, 127, 1},
    {"TINYINT SUM", T::_sum_agg_int1, T::_Int1Adt, T::_Int4Adt, {127, 127, 127}, -1, 381, 3},
    {"TINYINT AVG", T::_avg_agg_int1, T::_Int1Adt, T::_RealAdt, {-128, 127, 4}, -1, 1, 3},
    {"SMALLINT MIN", T::_min_agg_int2, T::_Int2Adt, T::_Int2Adt, {3, -32768, 2}, -1, -32768, 1},
    {"SMALLINT MAX", T::_max_agg_int2, T::_Int2Adt, T::_Int2Adt, {-3, -1, -2}, -1, -1, 1},
    {"SMALLINT SUM", T::_sum_agg_int2, T::_Int2Adt, T::_Int4Adt, {32767, 32767}, -1, 65534, 2},
    {"SMALLINT AVG", T::_avg_agg_int2, T::_Int2Adt, T::_RealAdt, {32767, 32766}, -1, 32766.5, 2},
    {"BIGINT MIN",
     T::_min_agg_int8,
     T::_Int8Adt,
     T::_Int8Adt,
     {0, INT64_MIN, 2},
     -1,
     -9.2233720368547758e18,
     1},
    {"BIGINT MAX",
     T::_max_agg_int8,
     T::_Int8Adt,
     T::_Int8Adt,
     {1ll << 40, 3},
     -1,
     1099511627776.0,
     1},
    {"BIGINT SUM",
     T::_sum_agg_int8,
     T::_Int8Adt,
     T::_Int8Adt,
     {1ll << 40, 1ll << 40},
     -1,
     2199023255552.0,
     2},
    {"BIGINT SUM overflow",
     T::_sum_agg_int8,
     T::_Int8Adt,
     T::_Int8Adt,
     {INT64_MAX, 1},
     1,
     9.2233720368547758e18,
     1},
    {"BIGINT AVG",
     T::_avg_agg_int8,
     T::_Int8Adt,
     T::_RealAdt,
     {1ll << 62, 1ll << 62},
     -1,
     4.6116860184273879e18,
     2},
};

// Brings every accumulator to double for one common check. Large BIGINT values are rounded:
// INT64_MAX becomes 2^63, the same double as the constant in the table.
double accValue(const baseAdt& acc) {
  return typeOf(acc) == T::_RealAdt ? StandardTest::realOf(acc)
                                    : static_cast<double>(StandardTest::intOf(acc));
}

TEST_F(StandardTest, IntegerAggregateSteps) {
  for (const AggCase& c : kAggs) {
    SCOPED_TRACE(c.name);
    // A count of 0 marks an accumulator without a value. The first step has to take its input
    // over: the maximum of -3, -1 and -2 must be -1, whatever make() left in the accumulator.
    Int4Adt count(0);
    std::unique_ptr<baseAdt> acc = make(c.acc);
    for (size_t i = 0; i < c.values.size(); ++i) {
      std::unique_ptr<baseAdt> v = makeInt(c.input, c.values[i]);
      const double accBefore = accValue(*acc);
      const int32_t countBefore = count.getIntVal();
      em.Reset();
      // The input is the object the step is called on; the count comes first among the arguments
      // and the accumulator second.
      const int rc = call(c.f, *v, {&count, acc.get()});
      if (static_cast<int>(i) == c.failsAt) {
        EXPECT_EQ(rc, adtNUMERIC_OVERFLOW);
        EXPECT_EQ(em.GetUserErrorCode(), 0);  // an overflow is the caller's to report
        // Neither the sum nor the count moved.
        EXPECT_EQ(accValue(*acc), accBefore);
        EXPECT_EQ(count.getIntVal(), countBefore);
      } else {
        EXPECT_EQ(rc, 0) << i;
      }
    }
    EXPECT_EQ(accValue(*acc), c.result);
    EXPECT_EQ(count.getIntVal(), c.count);
  }
}

// Starts with a count of 1 so that the accumulator is taken as a running sum. INT32_MAX - 32767
// plus 32767 lands exactly on the limit and succeeds; adding 1 more fails and leaves both the sum
// and the count of 2 as they were.
TEST_F(StandardTest, SumOfSmallIntegersOverflowsOnlyPastTheIntRange) {
  Int4Adt count(1), acc(INT32_MAX - 32767);
  Int2Adt v(32767);
  ASSERT_EQ(call(T::_sum_agg_int2, v, {&count, &acc}), 0);
  EXPECT_EQ(acc.getIntVal(), INT32_MAX);
  Int1Adt one(1);
  EXPECT_EQ(call(T::_sum_agg_int1, one, {&count, &acc}), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(acc.getIntVal(), INT32_MAX);
  EXPECT_EQ(count.getIntVal(), 2);
}

// 10 + 5 would fit, so the overflow comes from the count alone. A step must find that out before
// it writes the accumulator, or the sum would include an input the count does not.
TEST_F(StandardTest, ACountAtTheIntMaximumLeavesTheAccumulator) {
  Int4Adt count(INT32_MAX), sum(10);
  RealAdt avg(2.0);
  Int4Adt v(5);
  EXPECT_EQ(call(T::_sum_agg_integers, v, {&count, &sum}), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(sum.getIntVal(), 10);
  EXPECT_EQ(call(T::_avg_agg_integers, v, {&count, &avg}), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(avg.getRealVal(), 2.0);
  EXPECT_EQ(count.getIntVal(), INT32_MAX);
}

// A well-mixed 32-bit hash (MurmurHash3's finalizer): its bits look
// independent, as the estimate assumes.
uint32_t mix32(uint32_t h) {
  // Every step can be undone modulo 2^32, a shift-and-xor as well as a multiplication by an odd
  // number. Different inputs therefore give different outputs, and the test below can rely on its
  // number of distinct values.
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// COUNTAPPROX in its two phases, as the hash aggregation runs it: each node's
// INT values gathered into a partial counter, then every partial collapsed
// into the group's result.
TEST_F(StandardTest, CountApproxGathersIntsAndCollapsesPartials) {
  std::unique_ptr<baseAdt> result = make(T::_CountApproxAdt);
  auto& final = static_cast<CountApproxAdt&>(*result);
  // The ranges overlap on purpose: the nodes gather 700 + 701 + 101 = 1502 values, but 500 to 700
  // and 1200 occur twice, so the union is 1300. Adding up the partial counts would give the wrong
  // answer.
  struct Node {
    int from, to;
  } const nodes[] = {{1, 700}, {500, 1200}, {1200, 1300}};
  for (const Node& n : nodes) {
    std::unique_ptr<baseAdt> partial = make(T::_CountApproxAdt);
    Int4Adt count(0);
    for (int v = n.from; v <= n.to; ++v) {
      Int4Adt x(v);
      ASSERT_EQ(call(T::_countApprox_gather, x, {&count, partial.get()}), 0);
    }
    // A null input is no integer: the dispatcher makes the result null.
    Int4Adt none(n.from - 1);
    // The value under the null flag, such as 0 for the first node, lies outside the node's range.
    // If the step gathered it after all, the count checked below would be one too high.
    none.setNullFlag(true);
    Int4Adt out;
    ASSERT_EQ(call(T::_countApprox_gather, none, {&count, partial.get()}, &out), 0);
    EXPECT_TRUE(out.isNull());
    const auto& p = static_cast<CountApproxAdt&>(*partial);
    EXPECT_EQ(p.estimatedNumberUnique(), n.to - n.from + 1);
    // The partial is the object called on, and the group's counter is passed both as accumulator
    // and as result, so it is updated in place.
    ASSERT_EQ(call(T::_countApprox_collapse, *partial, {&count, result.get()}, result.get()), 0);
  }
  EXPECT_TRUE(final.isExact());
  EXPECT_EQ(final.estimatedNumberUnique(), 1300);
  char text[64];
  ASSERT_EQ(final.memToPGStr(text, sizeof text, false), 0);
  EXPECT_STREQ(text, "Count Approx (1300) exact");

  // Past 2000 distinct values a partial estimates, and so does the result
  // it is collapsed into. The values are hashed, as statistics collection
  // hands them over: each of 20000 distinct ones twice.
  std::unique_ptr<baseAdt> big = make(T::_CountApproxAdt), merged = make(T::_CountApproxAdt);
  Int4Adt count(0);
  // The second round brings nothing but duplicates, which must not raise the estimate.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t v = 0; v < 20000; ++v) {
      Int4Adt x(static_cast<int32_t>(mix32(v)));
      ASSERT_EQ(call(T::_countApprox_gather, x, {&count, big.get()}), 0);
    }
  }
  ASSERT_EQ(call(T::_countApprox_collapse, *big, {&count, merged.get()}, merged.get()), 0);
  const auto& m = static_cast<CountApproxAdt&>(*merged);
  EXPECT_FALSE(m.isExact());
  // Collapsing one partial into an empty counter must lose nothing, so the estimates are compared
  // for equality and not just for closeness.
  EXPECT_EQ(m.estimatedNumberUnique(), static_cast<CountApproxAdt&>(*big).estimatedNumberUnique());
  // Within three standard errors (0.78 / sqrt(64), about 10%) of the truth.
  EXPECT_GT(m.estimatedNumberUnique(), 14000);
  // 0.78 / 8 is 0.0975, three times that is about 29%, and 30% of 20000 gives the 6000 on either
  // side.
  EXPECT_LT(m.estimatedNumberUnique(), 26000);
}

// Each step checks the number and the types of its arguments before it uses them, and all
// mismatches end in the same code and message.
TEST_F(StandardTest, AggregateStepsRefuseArgumentsOfOtherTypes) {
  struct Bad {
    const char* name;
    AdtInfo::FuncId f;
    AdtInfo::_AttrType self, count, acc;
    int args;
  };
  // Most rows have one wrong type. The rows with fewer than two arguments have fitting types, so
  // the missing argument is the only reason to refuse; the row with three is refused for its REAL
  // weight.
  const Bad kBad[] = {
      {"INT SUM into REAL", T::_sum_agg_integers, T::_Int4Adt, T::_Int4Adt, T::_RealAdt, 2},
      {"SMALLINT SUM into SMALLINT", T::_sum_agg_int2, T::_Int2Adt, T::_Int4Adt, T::_Int2Adt, 2},
      {"BIGINT SUM into INT", T::_sum_agg_int8, T::_Int8Adt, T::_Int4Adt, T::_Int4Adt, 2},
      {"INT MIN into BIGINT", T::_min_agg_integers, T::_Int4Adt, T::_Int4Adt, T::_Int8Adt, 2},
      {"TINYINT MAX into INT", T::_max_agg_int1, T::_Int1Adt, T::_Int4Adt, T::_Int4Adt, 2},
      {"INT AVG into INT", T::_avg_agg_integers, T::_Int4Adt, T::_Int4Adt, T::_Int4Adt, 2},
      {"count a BOOL", T::_sum_agg_integers, T::_Int4Adt, T::_BoolAdt, T::_Int4Adt, 2},
      {"count a BIGINT", T::_max_agg_int8, T::_Int8Adt, T::_Int8Adt, T::_Int8Adt, 2},
      {"no accumulator", T::_sum_agg_integers, T::_Int4Adt, T::_Int4Adt, T::_Int4Adt, 1},
      {"no arguments", T::_min_agg_int2, T::_Int2Adt, T::_Int4Adt, T::_Int2Adt, 0},
      {"BOOL MIN into INT", T::_min_agg_boolean, T::_BoolAdt, T::_Int4Adt, T::_Int4Adt, 2},
      {"REAL SUM into INT", T::_sum_agg_reals, T::_RealAdt, T::_Int4Adt, T::_Int4Adt, 2},
      {"REAL AVG weight a REAL", T::_avg_agg_reals, T::_RealAdt, T::_Int4Adt, T::_RealAdt, 3},
      {"INT COUNTAPPROX into INT", T::_countApprox_gather, T::_Int4Adt, T::_Int4Adt, T::_Int4Adt,
       2},
      {"BOOL COUNTAPPROX", T::_countApprox_gather, T::_BoolAdt, T::_Int4Adt, T::_CountApproxAdt, 2},
      {"COUNTAPPROX without a counter", T::_countApprox_gather, T::_Int4Adt, T::_Int4Adt,
       T::_CountApproxAdt, 1},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    std::unique_ptr<baseAdt> self = make(b.self), count = make(b.count), acc = make(b.acc);
    std::unique_ptr<baseAdt> weight = makeReal(1.0);
    setInt(*count, 0);
    em.Reset();
    int rc;
    // The argument list is a braced list whose length is fixed where it is written, hence one call
    // for each length.
    if (b.args == 3)
      rc = call(b.f, *self, {count.get(), acc.get(), weight.get()});
    else if (b.args == 2)
      rc = call(b.f, *self, {count.get(), acc.get()});
    else if (b.args == 1)
      rc = call(b.f, *self, {count.get()});
    else
      rc = call(b.f, *self, {});
    EXPECT_EQ(rc, adtFAILURE);
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
    EXPECT_NE(internal().find("called with values of other types"), std::string::npos);
  }
}

TEST_F(StandardTest, InternalSizeOfEachTypeAndOtherFunctionsGoToTheRegistry) {
  // The sizes are those reported by the type, and a BOOL counts 4 bytes like an INT.
  const std::pair<AdtInfo::_AttrType, double> kSizes[] = {{T::_Int4Adt, 4}, {T::_RealAdt, 8},
                                                          {T::_BoolAdt, 4}, {T::_Int2Adt, 2},
                                                          {T::_Int1Adt, 1}, {T::_Int8Adt, 8}};
  for (const auto& [t, size] : kSizes) {
    SCOPED_TRACE(kAdtTypes[t].name);
    std::unique_ptr<baseAdt> v = make(t);
    RealAdt result(-1);
    ASSERT_EQ(call(T::_internal_size, *v, {}, &result), 0);
    EXPECT_EQ(result.getRealVal(), size);
    // The result must be a REAL.
    Int4Adt wrong(3);
    em.Reset();
    EXPECT_EQ(call(T::_internal_size, *v, {}, &wrong), adtFAILURE);
    // The refused call must not have stored the size in the INT.
    EXPECT_EQ(wrong.getIntVal(), 3);
    // An identifier the type does not serve reaches the registry's switch.
    em.Reset();
    testing::internal::CaptureStderr();
    // The registry writes its complaint to the standard error stream, so the capture has to start
    // before this call. The text contains the number of the identifier, and renumbering the
    // identifiers would change it.
    EXPECT_EQ(call(T::_area_polygon, *v, {}), adtINVALID_CALL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Improper funcId 7\n");
  }
}

}  // namespace
