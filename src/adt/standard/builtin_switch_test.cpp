// Tests of the registry switch's cases served by this library's types, each
// reached through dispatch as a plan reaches it (no self value): integer and
// real arithmetic with each type's overflow and division codes, the
// connectives, comparisons and the null test, the row count, the current
// time, concatenation, the constructors, conversions between the integer
// types and REAL, and the refusal of identifiers and values the switch does
// not take.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "large_stores.h"
#include "scalar_shape.h"
#include "standard_fixture.h"
#include "stime.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;

// A call without a self value, as an operator or a plain function.
int fn(AdtInfo::FuncId f, std::vector<baseAdt*> args, baseAdt* result) {
  UdfInput in;
  in.init(nullptr, static_cast<int>(args.size()), args.data(), f);
  UdfServices s;
  return tarvAdtInfo.dispatch(in, result, s);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The identifiers of one integer type's operators.
struct IntOps {
  AdtInfo::_AttrType type;
  AdtInfo::FuncId uplus, uminus, plus, minus, mult, div;
  int64_t min, max;
  int divByZero;
};
const IntOps kIntOps[] = {
    {T::_Int4Adt, T::_int_unary_plus, T::_int_unary_minus, T::_int_plus, T::_int_minus,
     T::_int_multip, T::_int_div, INT32_MIN, INT32_MAX, adtDIVIDE_BY_ZERO},
    {T::_Int2Adt, T::_int2_unary_plus, T::_int2_unary_minus, T::_int2_plus, T::_int2_minus,
     T::_int2_multip, T::_int2_div, INT16_MIN, INT16_MAX, adtFAILURE},
    {T::_Int1Adt, T::_int1_unary_plus, T::_int1_unary_minus, T::_int1_plus, T::_int1_minus,
     T::_int1_multip, T::_int1_div, INT8_MIN, INT8_MAX, adtFAILURE},
    {T::_Int8Adt, T::_int8_unary_plus, T::_int8_unary_minus, T::_int8_plus, T::_int8_minus,
     T::_int8_multip, T::_int8_div, INT64_MIN, INT64_MAX, adtFAILURE},
};

TEST_F(StandardTest, IntegerArithmeticThroughDispatch) {
  for (const IntOps& o : kIntOps) {
    SCOPED_TRACE(o.type);
    auto v = [&](int64_t n) { return makeInt(o.type, n); };
    auto r = v(99);
    struct Case {
      AdtInfo::FuncId f;
      int64_t a, b;
      int rc;
      int64_t want;
      bool unary;
    };
    const Case cases[] = {
        {o.uplus, -5, 0, 0, -5, true},
        {o.uminus, 5, 0, 0, -5, true},
        {o.plus, 7, -2, 0, 5, false},
        {o.minus, 7, 9, 0, -2, false},
        {o.mult, -6, 7, 0, -42, false},
        {o.div, 7, -2, 0, -3, false},
        {o.div, -7, 2, 0, -3, false},
        {o.plus, o.max, 1, adtNUMERIC_OVERFLOW, o.min, false},
        {o.minus, o.min, 1, adtNUMERIC_OVERFLOW, o.max, false},
        {o.mult, o.max, 2, adtNUMERIC_OVERFLOW, -2, false},
        {o.div, o.min, -1, adtNUMERIC_OVERFLOW, o.min, false},
        {o.uminus, o.min, 0, adtNUMERIC_OVERFLOW, o.min, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.f << " " << c.a << " " << c.b);
      em.Reset();
      setInt(*r, 99);
      auto a = v(c.a), b = v(c.b);
      const int rc = c.unary ? fn(c.f, {a.get()}, r.get()) : fn(c.f, {a.get(), b.get()}, r.get());
      // Every width reports what leaves its range, BIGINT too.
      if (c.rc != 0) {
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(intOf(*r), 99) << "an overflow leaves the result";
        EXPECT_EQ(em.GetUserErrorCode(), 0) << "an overflow is the caller's to report";
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(intOf(*r), c.want);
      }
    }
    // Division by zero: INT's own error, the general failure for the others.
    em.Reset();
    setInt(*r, 99);
    auto seven = v(7), zero = v(0);
    EXPECT_EQ(fn(o.div, {seven.get(), zero.get()}, r.get()), o.divByZero);
    EXPECT_EQ(em.GetUserErrorCode(), -8000 - o.divByZero);
    // The general failure says what failed; INT's own error says it itself.
    if (o.divByZero == adtFAILURE) {
      EXPECT_STREQ(em.GetExplanation(), "division by zero\n");
    } else {
      EXPECT_STREQ(em.GetExplanation(), "");
    }
    EXPECT_EQ(intOf(*r), 99);
  }
}

TEST_F(StandardTest, IntOverflowCasesOfTheTable) {
  Int4Adt max(INT32_MAX), min(INT32_MIN), one(1), minusOne(-1), big(65536), r(5);
  EXPECT_EQ(fn(T::_int_plus, {&max, &one}, &r), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(fn(T::_int_minus, {&min, &one}, &r), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(fn(T::_int_multip, {&big, &big}, &r), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(fn(T::_int_div, {&min, &minusOne}, &r), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(r.getIntVal(), 5);
  Int2Adt m2(INT16_MIN), r2(5);
  Int1Adt m1(INT8_MIN), r1(5);
  EXPECT_EQ(fn(T::_int2_unary_minus, {&m2}, &r2), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(fn(T::_int1_unary_minus, {&m1}, &r1), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(r2.getIntVal() + r1.getIntVal(), 10);
  // The operands may be the result itself.
  Int4Adt x(20);
  ASSERT_EQ(fn(T::_int_plus, {&x, &x}, &x), 0);
  EXPECT_EQ(x.getIntVal(), 40);
}

TEST_F(StandardTest, RealArithmeticThroughDispatch) {
  RealAdt one(1.0), negZero(-0.0), zero(0.0), big(1.0e308), ten(10), nan(std::nan("")), r(7);
  EXPECT_EQ(fn(T::_real_div, {&one, &negZero}, &r), adtFAILURE);
  EXPECT_EQ(em.GetUserErrorCode(), -8001);
  EXPECT_STREQ(em.GetExplanation(), "division of a REAL by zero\n") << "what the failure was";
  EXPECT_EQ(fn(T::_real_div, {&one, &zero}, &r), adtFAILURE);
  EXPECT_EQ(r.getRealVal(), 7);
  ASSERT_EQ(fn(T::_real_multip, {&big, &ten}, &r), 0);
  EXPECT_TRUE(std::isinf(r.getRealVal()));
  ASSERT_EQ(fn(T::_real_div, {&one, &nan}, &r), 0);
  EXPECT_TRUE(std::isnan(r.getRealVal()));
  RealAdt a(2.5), b(-4);
  ASSERT_EQ(fn(T::_real_plus, {&a, &b}, &r), 0);
  EXPECT_EQ(r.getRealVal(), -1.5);
  ASSERT_EQ(fn(T::_real_minus, {&a, &b}, &r), 0);
  EXPECT_EQ(r.getRealVal(), 6.5);
  ASSERT_EQ(fn(T::_real_unary_plus, {&b}, &r), 0);
  EXPECT_EQ(r.getRealVal(), -4);
  // Unary minus inverts the sign bit of zeros and NaNs too.
  ASSERT_EQ(fn(T::_real_unary_minus, {&zero}, &r), 0);
  EXPECT_TRUE(std::signbit(r.getRealVal()));
  ASSERT_EQ(fn(T::_real_unary_minus, {&nan}, &r), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(r.getRealVal()),
            std::bit_cast<uint64_t>(nan.getRealVal()) ^ (uint64_t{1} << 63));
}

TEST_F(StandardTest, ConnectivesComparisonsAndTheNullTest) {
  BoolAdt t(true), f(false), r;
  StringAdt notBool("x");
  struct Case {
    AdtInfo::FuncId id;
    std::vector<baseAdt*> args;
    bool want;
  };
  Int4Adt three(3), four(4);
  RealAdt threeR(3.000001);
  const Case cases[] = {
      {T::_bool_and, {&t, &t}, true},
      {T::_bool_and, {&t, &f}, false},
      // b is not read when a decides: a value of another type goes unseen.
      {T::_bool_and, {&f, &notBool}, false},
      {T::_bool_or, {&t, &notBool}, true},
      {T::_bool_or, {&f, &f}, false},
      {T::_bool_or, {&f, &t}, true},
      {T::_bool_not, {&f}, true},
      {T::_bool_not, {&t}, false},
      {T::_less_than, {&three, &four}, true},
      {T::_greater_than, {&three, &four}, false},
      {T::_less_equal, {&four, &four}, true},
      {T::_greater_equal, {&three, &four}, false},
      {T::_equal_to, {&three, &threeR}, true},  // REAL's tolerance decides
      {T::_not_equal, {&three, &four}, true},
      {T::_equal_to, {&three, &notBool}, false},
      {T::_not_equal, {&three, &notBool}, false},  // no relation at all
      {T::_overlap_fn, {&three, &three}, false},
      {T::_not_overlap, {&three, &three}, true},
      {T::_is_null, {&three}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    r.set(!c.want);
    ASSERT_EQ(fn(c.id, c.args, &r), 0);
    EXPECT_EQ(r.isTrue(), c.want);
  }
  // Through dispatch a null argument gives a null result, never 1.
  Int4Adt null(0);
  null.setNullFlag(true);
  r.set(false);
  ASSERT_EQ(fn(T::_is_null, {&null}, &r), 0);
  EXPECT_TRUE(r.isNull());
  // Connectives take BOOL operands only; the results are BOOLs.
  Int4Adt ir(9);
  em.Reset();
  EXPECT_EQ(fn(T::_bool_not, {&three}, &r), adtFAILURE);
  EXPECT_EQ(fn(T::_less_than, {&three, &four}, &ir), adtFAILURE);
  EXPECT_EQ(ir.getIntVal(), 9);
  // A comparison with one operand is refused, not read past the frame.
  r.set(true);
  EXPECT_EQ(fn(T::_equal_to, {&three}, &r), adtFAILURE);
  EXPECT_TRUE(r.isTrue());
}

TEST_F(StandardTest, RowCountStep) {
  Int4Adt counter(0), cnt(77), five(5);
  // The first row of a group (counter 0) starts the count at 0, then 1.
  ASSERT_EQ(fn(T::_count_agg, {&counter, &cnt}, &cnt), 0);
  EXPECT_EQ(counter.getIntVal(), 1);
  EXPECT_EQ(cnt.getIntVal(), 1);
  ASSERT_EQ(fn(T::_count_agg, {&counter, &cnt, &five}, &cnt), 0);
  EXPECT_EQ(counter.getIntVal(), 6);
  EXPECT_EQ(cnt.getIntVal(), 6);
  // A count at the INT maximum stays there without an error.
  Int4Adt full(INT32_MAX), fullCount(INT32_MAX);
  ASSERT_EQ(fn(T::_count_agg, {&full, &fullCount}, &fullCount), 0);
  EXPECT_EQ(full.getIntVal(), INT32_MAX);
  EXPECT_EQ(fullCount.getIntVal(), INT32_MAX);
  // As the second step of an aggregate the self is the row's value, of any
  // type, and is not used.
  StringAdt row("r");
  ASSERT_EQ(call(T::_count_agg, row, {&counter, &cnt}, &cnt), 0);
  EXPECT_EQ(cnt.getIntVal(), 7);
  // Combining a local phase's partial results: the operand is the partial
  // count of values (a column's nulls left out), the third argument the
  // partial count of rows; only the values count.
  Int4Adt values(2), rows(5);
  ASSERT_EQ(call(T::_count_agg, values, {&counter, &cnt, &rows}, &cnt), 0);
  EXPECT_EQ(counter.getIntVal(), 12);
  EXPECT_EQ(cnt.getIntVal(), 9);
  EXPECT_EQ(call(T::_count_agg, row, {&counter, &cnt, &rows}, &cnt), adtFAILURE);
  EXPECT_EQ(cnt.getIntVal(), 9);
  Int8Adt wide(0);
  em.Reset();
  EXPECT_EQ(fn(T::_count_agg, {&wide, &cnt}, &cnt), adtFAILURE);
  EXPECT_EQ(fn(T::_count_agg, {&counter}, &cnt), adtFAILURE);
  EXPECT_EQ(cnt.getIntVal(), 9);
}

TEST_F(StandardTest, NowIsTheWallClockInRoundedSeconds) {
  Int4Adt unused(0), r(0);
  const int64_t before = stime_t::now().secs();
  ASSERT_EQ(fn(T::_now, {&unused}, &r), 0);
  const int64_t after = stime_t::now().secs();
  EXPECT_GE(r.getIntVal(), static_cast<int32_t>(before));
  EXPECT_LE(r.getIntVal(), static_cast<int32_t>(after));
}

TEST_F(StandardTest, ConcatenationAsAFunction) {
  StringAdt a("ab"), b("cd"), r;
  ASSERT_EQ(fn(T::_string_concat, {&a, &b}, &r), 0);
  EXPECT_STREQ(r.str(), "abcd");
  LargeStoresAdt stores;
  ASSERT_EQ(fn(T::_string_concat, {&b, &a, &stores}, &r), 0);
  EXPECT_STREQ(r.str(), "cdab");
  // The result is emptied first, so it cannot be an operand; a third
  // argument must be the stores; a character result is needed.
  Int4Adt i(1);
  em.Reset();
  EXPECT_EQ(fn(T::_string_concat, {&a, &r}, &r), adtFAILURE);
  EXPECT_EQ(fn(T::_string_concat, {&a, &b, &i}, &r), adtFAILURE);
  EXPECT_EQ(fn(T::_string_concat, {&a, &b}, &i), adtFAILURE);
  EXPECT_EQ(fn(T::_string_concat, {&a, &i}, &r), adtFAILURE);
  EXPECT_STREQ(r.str(), "cdab");
}

// The constructors of the types built so far read their value from the
// STRING's text with the value's own text form, the null word included; the
// result here is a REAL, whose text form any reader knows.
TEST_F(StandardTest, ConstructorsFromText) {
  StringAdt text("2.5"), null("__NULL__"), bad("x");
  RealAdt r(0);
  ASSERT_EQ(fn(T::_timestamp_constructor, {&text}, &r), 0);
  EXPECT_EQ(r.getRealVal(), 2.5);
  EXPECT_FALSE(r.isNull());
  ASSERT_EQ(fn(T::_date_constructor, {&null}, &r), 0);
  EXPECT_TRUE(r.isNull());
  r.setNullFlag(false);
  em.Reset();
  EXPECT_EQ(fn(T::_oid_constructor, {&bad}, &r), adtBAD_REAL);
  // Exactly one STRING argument.
  Int4Adt i(1);
  em.Reset();
  EXPECT_EQ(fn(T::_date_constructor, {&i}, &r), adtFAILURE);
  EXPECT_EQ(fn(T::_date_constructor, {&text, &text}, &r), adtFAILURE);
  // BLOB(...) is never built from its arguments.
  em.Reset();
  EXPECT_EQ(fn(T::_blob_constructor, {&text}, &r), adtNOT_IMPLEMENTED);
  EXPECT_EQ(count(internal(), "called "), 1) << internal();
}

TEST_F(StandardTest, ConversionsBetweenIntegersAndReal) {
  struct Case {
    AdtInfo::FuncId f;
    AdtInfo::_AttrType from, to;
    int64_t a;
    int rc;
    int64_t want;
  };
  const Case cases[] = {
      {T::_cvt_int1_int2, T::_Int1Adt, T::_Int2Adt, -128, 0, -128},
      {T::_cvt_int1_int, T::_Int1Adt, T::_Int4Adt, 127, 0, 127},
      {T::_cvt_int1_int8, T::_Int1Adt, T::_Int8Adt, -1, 0, -1},
      {T::_cvt_int2_int1, T::_Int2Adt, T::_Int1Adt, 128, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_int2_int1, T::_Int2Adt, T::_Int1Adt, -128, 0, -128},
      {T::_cvt_int2_int, T::_Int2Adt, T::_Int4Adt, -32768, 0, -32768},
      {T::_cvt_int2_int8, T::_Int2Adt, T::_Int8Adt, 32767, 0, 32767},
      {T::_cvt_int_int1, T::_Int4Adt, T::_Int1Adt, 300, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_int_int1, T::_Int4Adt, T::_Int1Adt, -128, 0, -128},
      {T::_cvt_int_int2, T::_Int4Adt, T::_Int2Adt, -32769, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_int_int8, T::_Int4Adt, T::_Int8Adt, INT32_MIN, 0, INT32_MIN},
      {T::_cvt_int8_int1, T::_Int8Adt, T::_Int1Adt, 256 + 5, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_int8_int2, T::_Int8Adt, T::_Int2Adt, -7, 0, -7},
      {T::_cvt_int8_int, T::_Int8Adt, T::_Int4Adt, int64_t{1} << 32, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_int8_int, T::_Int8Adt, T::_Int4Adt, INT32_MAX, 0, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    auto a = makeInt(c.from, c.a);
    auto r = makeInt(c.to, 99);
    em.Reset();
    EXPECT_EQ(fn(c.f, {a.get()}, r.get()), c.rc);
    EXPECT_EQ(intOf(*r), c.want);
  }
  // Into REAL: exact, BIGINT to the nearest double.
  RealAdt r(0);
  Int1Adt i1(-128);
  Int2Adt i2(32767);
  Int4Adt i4(INT32_MIN);
  Int8Adt i8((int64_t{1} << 53) + 1);
  ASSERT_EQ(fn(T::_cvt_int1_real, {&i1}, &r), 0);
  EXPECT_EQ(r.getRealVal(), -128);
  ASSERT_EQ(fn(T::_cvt_int2_real, {&i2}, &r), 0);
  EXPECT_EQ(r.getRealVal(), 32767);
  ASSERT_EQ(fn(T::_cvt_int_real, {&i4}, &r), 0);
  EXPECT_EQ(r.getRealVal(), INT32_MIN);
  ASSERT_EQ(fn(T::_cvt_int8_real, {&i8}, &r), 0);
  EXPECT_EQ(r.getRealVal(), 9007199254740992.0);
}

TEST_F(StandardTest, RealToIntegerTruncatesAndRefusesWhatDoesNotFit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    AdtInfo::FuncId f;
    AdtInfo::_AttrType to;
    double a;
    int rc;
    int64_t want;
  };
  const Case cases[] = {
      {T::_cvt_real_int, T::_Int4Adt, 2.9, 0, 2},
      {T::_cvt_real_int, T::_Int4Adt, -2.9, 0, -2},
      {T::_cvt_real_int, T::_Int4Adt, 2147483647.9, 0, INT32_MAX},
      {T::_cvt_real_int, T::_Int4Adt, 2147483648.0, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int, T::_Int4Adt, -2147483648.9, 0, INT32_MIN},
      {T::_cvt_real_int, T::_Int4Adt, -2147483649.0, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int, T::_Int4Adt, nan, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int1, T::_Int1Adt, -128.5, 0, -128},
      {T::_cvt_real_int1, T::_Int1Adt, 128.0, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int2, T::_Int2Adt, 32767.99, 0, 32767},
      {T::_cvt_real_int2, T::_Int2Adt, -inf, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int8, T::_Int8Adt, 9223372036854775808.0, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int8, T::_Int8Adt, -9223372036854775808.0, 0, INT64_MIN},
      {T::_cvt_real_int8, T::_Int8Adt, 9223372036854774784.0, 0, 9223372036854774784},
      {T::_cvt_real_int8, T::_Int8Adt, -1e300, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int8, T::_Int8Adt, nan, adtNUMERIC_OVERFLOW, 99},
      {T::_cvt_real_int8, T::_Int8Adt, inf, adtNUMERIC_OVERFLOW, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " " << c.a);
    RealAdt a(c.a);
    auto r = makeInt(c.to, 99);
    em.Reset();
    EXPECT_EQ(fn(c.f, {&a}, r.get()), c.rc);
    EXPECT_EQ(intOf(*r), c.want);
  }
}

// A plan from another process may carry any identifier with any values:
// the switch never casts a value to a class it is not.
TEST_F(StandardTest, TheSwitchRefusesIdentifiersAndValuesItDoesNotTake) {
  Int4Adt i(7), r(5);
  Int2Adt s(7);
  StringAdt text("7");
  RealAdt real(1);
  struct Case {
    AdtInfo::FuncId f;
    std::vector<baseAdt*> args;
    baseAdt* result;
  };
  const Case wrong[] = {
      {T::_int_plus, {&s, &s}, &r},        // SMALLINT operands for INT's +
      {T::_int_plus, {&i, &s}, &r},        // mixed
      {T::_int2_plus, {&s, &s}, &r},       // an INT result for SMALLINT's
      {T::_int_plus, {&text, &i}, &r},     // a STRING first: its class passes
      {T::_real_div, {&i, &i}, &real},     // INT operands for REAL's /
      {T::_cvt_int_int8, {&s}, &r},        // the source is no INT
      {T::_cvt_real_int, {&real}, &real},  // the target is no INT
      {T::_int_unary_minus, {}, &r},       // no operand at all
      {T::_internal_size, {&i}, &real},    // the REAL result of no self
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.f);
    em.Reset();
    testing::internal::CaptureStderr();
    const int rc = fn(c.f, c.args, c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.f == T::_internal_size) {
      // GETINTERNALSIZE without a self has no case.
      EXPECT_EQ(rc, adtINVALID_CALL);
      EXPECT_EQ(err, "Improper funcId 94\n");
      continue;
    }
    EXPECT_EQ(rc, adtFAILURE);
    EXPECT_EQ(err, "");
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
    EXPECT_NE(internal().find("called with values of other types"), std::string::npos);
    EXPECT_EQ(r.getIntVal(), 5);
  }
  // Identifiers without a case: 220, beyond it, negative, and the ones the
  // value classes serve on their own values.
  for (int id : {220, 221, 100000, -1, 41, 171, 84}) {
    SCOPED_TRACE(id);
    em.Reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fn(static_cast<AdtInfo::FuncId>(id), {&i, &i}, &r), adtINVALID_CALL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Improper funcId " + std::to_string(id) + "\n");
    EXPECT_EQ(count(internal(), "called "), 1) << internal();
  }
}

TEST_F(StandardTest, InternalSizeOfASelfWithoutASizeOfItsOwn) {
  // The prototype of a type not built answers "not implemented".
  baseAdt* circle = const_cast<baseAdt*>(tarvAdtInfo.adtPtr[T::_CircleAdt]);
  RealAdt r(-1);
  em.Reset();
  EXPECT_EQ(call(T::_internal_size, *circle, {}, &r), adtNOT_IMPLEMENTED);
  EXPECT_EQ(r.getRealVal(), -1);
  RealAdt self(3);
  ASSERT_EQ(call(T::_internal_size, self, {}, &r), 0);
  EXPECT_EQ(r.getRealVal(), 8);
}

}  // namespace
