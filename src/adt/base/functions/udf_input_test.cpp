// The call frame and dispatch: the frame's argument array, the null rule, the
// road to the self's invoke or the built-in switch, and the one trace entry
// of a failure.
#include "udf_input.h"

#include <gtest/gtest.h>

#include <string>

#include "adt_test_fixture.h"
#include "base_adt.h"
#include "test_adts.h"

namespace {

using T = AdtInfo;

// An INT value that serves _int_plus itself (self + argument 0) and fails
// _int_div on a zero divisor the way a type records its failure; it counts
// the calls that reach it.
class ServingInt : public TestIntAdt {
 public:
  explicit ServingInt(int32_t v = 0) : TestIntAdt(v) {}
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override {
    ++calls;
    seenSelf = in.self();
    auto* r = static_cast<TestIntAdt*>(result);
    auto* b = static_cast<TestIntAdt*>(in.arg(0));
    switch (in.funcId()) {
      case T::_int_plus:
        r->value = value + b->value;
        return 0;
      case T::_int_div:
        if (b->value == 0) return ADT_TRACE(ADT_SAVE_ERROR(adtDIVIDE_BY_ZERO));
        r->value = value / b->value;
        return 0;
      case T::_int_minus:
        // A failure passed back bare, without an entry of its own.
        return adtNUMERIC_OVERFLOW;
      default:
        return baseAdt::invoke(in, result, services);
    }
  }
  int calls = 0;
  const baseAdt* seenSelf = nullptr;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Dispatch : public AdtTest {
 protected:
  ServingInt a{7}, b{5};
  TestIntAdt result{-1};
  UdfServices services;
};

TEST_F(Dispatch, FrameKeepsItsOwnArgumentArray) {
  UdfInput empty;
  empty.init(&a, 0, nullptr, T::_int_plus);
  EXPECT_EQ(empty.argArray(), nullptr);
  EXPECT_EQ(empty.numArgs(), 0);
  EXPECT_EQ(empty.arg(0), nullptr);

  ServingInt v[6];
  baseAdt* args[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
  for (int n : {2, 4, 5, 6}) {
    UdfInput in;
    EXPECT_EQ(in.init(nullptr, n, args, T::_int_plus), 0);
    baseAdt* caller = args[0];
    args[0] = &a;  // the frame holds copies of the pointers
    EXPECT_EQ(in.arg(0), caller) << n;
    EXPECT_EQ(in.arg(n - 1), args[n - 1]) << n;
    EXPECT_EQ(in.arg(n), nullptr) << n;
    args[0] = caller;
    // A copy and an assigned frame stay valid after the original is gone.
    UdfInput copy(in);
    UdfInput assigned;
    assigned.init(&a, 1, args, T::_now);
    assigned = in;
    in.init(&b, 1, args + 5, T::_int_minus);  // refilling replaces, it does not leak
    EXPECT_EQ(in.numArgs(), 1);
    EXPECT_EQ(in.arg(0), &v[5]);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(copy.arg(i), args[i]);
      EXPECT_EQ(assigned.arg(i), args[i]);
    }
    EXPECT_EQ(assigned.funcId(), T::_int_plus);
    EXPECT_NE(copy.argArray(), in.argArray());
  }
}

TEST_F(Dispatch, SelfServesItsFunction) {
  baseAdt* args[] = {&b};
  UdfInput in;
  in.init(&a, 1, args, T::_int_plus);
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), 0);
  EXPECT_EQ(result.value, 12);
  EXPECT_FALSE(result.isNull());
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.seenSelf, &a);
  EXPECT_EQ(internal(), "");
}

// The null rule: which null ends the call, and that nothing runs then.
TEST_F(Dispatch, NullSelfOrArgumentGivesNullResultWithoutRunning) {
  ServingInt nul;
  nul.setNullFlag(true);
  struct Case {
    const char* what;
    baseAdt* self;
    baseAdt* args[3];
    int n;
  } cases[] = {
      {"null self, null argument", &nul, {&nul}, 1},
      {"null self, no arguments", &nul, {}, 0},
      {"first argument null, later slot empty", nullptr, {&nul, nullptr}, 2},
      {"second argument null", nullptr, {&b, &nul, nullptr}, 3},
      {"method with null argument, divisor zero", &a, {&nul}, 1},
  };
  for (const Case& c : cases) {
    result.value = -1;
    result.setNullFlag(false);
    UdfInput in;
    in.init(c.self, c.n, const_cast<baseAdt**>(c.args), T::_int_div);
    EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), 0) << c.what;
    EXPECT_TRUE(result.isNull()) << c.what;
    EXPECT_EQ(result.value, -1) << c.what;
  }
  EXPECT_EQ(a.calls + b.calls + nul.calls, 0);
  EXPECT_EQ(internal(), "");
}

TEST_F(Dispatch, ResultNullBeforehandStaysNull) {
  baseAdt* args[] = {&b};
  UdfInput in;
  in.init(&a, 1, args, T::_int_plus);
  result.setNullFlag(true);
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), 0);
  EXPECT_EQ(result.value, 12);
  EXPECT_TRUE(result.isNull());
}

// A failing function's code comes back unchanged with exactly one "called "
// entry from dispatch, whatever the function recorded itself.
TEST_F(Dispatch, FailureAddsOneTraceEntry) {
  ServingInt zero(0);
  baseAdt* args[] = {&zero};
  struct Case {
    AdtInfo::FuncId f;
    int code;
    int calledLines;  // the function's own plus dispatch's
  } cases[] = {{T::_int_div, adtDIVIDE_BY_ZERO, 2}, {T::_int_minus, adtNUMERIC_OVERFLOW, 1}};
  for (const Case& c : cases) {
    em.Reset();
    UdfInput in;
    in.init(&a, 1, args, c.f);
    EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), c.code);
    EXPECT_EQ(count(internal(), "called "), c.calledLines) << internal();
    EXPECT_FALSE(result.isNull());
  }
}

// Without a self, or for an identifier the self's class does not serve, the
// call reaches the built-in switch; an identifier it has no case for fails.
TEST_F(Dispatch, UnservedIdentifiersReachTheBuiltInSwitch) {
  baseAdt* args[] = {&b, &b};
  struct Case {
    baseAdt* self;
    AdtInfo::FuncId f;
  } cases[] = {
      {nullptr, T::_bogus}, {&a, T::_avg_raster}, {nullptr, static_cast<AdtInfo::FuncId>(-3)}};
  for (const Case& c : cases) {
    em.Reset();
    UdfInput in;
    in.init(c.self, 2, args, c.f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), adtINVALID_CALL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Improper funcId " + std::to_string(static_cast<int>(c.f)) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count(internal(), "called "), 1) << internal();
  }
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.seenSelf, &a);
}

// A value that takes every identifier handed to its invoke when it serves,
// and otherwise passes it back as a class that does not serve it does.
class Receiver : public TestIntAdt {
 public:
  explicit Receiver(bool serves) : serves(serves) {}
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override {
    ++calls;
    if (!serves) return baseAdt::invoke(in, result, services);
    static_cast<TestIntAdt*>(result)->value = 1;
    return 0;
  }
  bool serves;
  int calls = 0;
};

// The switch hands each case to the invoke of the value whose type it
// reads: the comparisons, the overlap tests and the constructors of points
// and rectangles to the result, arithmetic, counting and the constructors
// from a STRING's text to the first argument. A server whose class hands
// the call back holds a value of another type: the data-type error, with
// the server asked once, never a loop and never "Improper funcId".
TEST_F(Dispatch, TheSwitchHandsEachCaseToTheValueOfItsType) {
  struct Case {
    AdtInfo::FuncId f;
    bool toResult;
  } cases[] = {
      {T::_less_than, true},
      {T::_greater_than, true},
      {T::_less_equal, true},
      {T::_greater_equal, true},
      {T::_equal_to, true},
      {T::_not_equal, true},
      {T::_overlap_fn, true},
      {T::_not_overlap, true},
      {T::_is_null, true},
      {T::_point_constructor, true},
      {T::_rectangle_constructor, true},
      {T::_int_plus, false},
      {T::_real_div, false},
      {T::_count_agg, false},
      {T::_closed_polygon_constructor, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    for (bool serves : {true, false}) {
      Receiver first(serves && !c.toResult), second(false), out(serves && c.toResult);
      out.value = -1;
      baseAdt* args[] = {&first, &second};
      UdfInput in;
      in.init(nullptr, 2, args, c.f);
      em.Reset();
      testing::internal::CaptureStderr();
      const int rc = tarvAdtInfo.dispatch(in, &out, services);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(out.calls, c.toResult ? 1 : 0);
      EXPECT_EQ(first.calls, c.toResult ? 0 : 1);
      EXPECT_EQ(second.calls, 0);
      if (serves) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out.value, 1);
      } else {
        EXPECT_EQ(rc, adtFAILURE);
        EXPECT_EQ(out.value, -1);
        EXPECT_NE(internal().find("called with values of other types"), std::string::npos)
            << internal();
      }
    }
  }

  // A case of the first argument in a frame without one is refused alike.
  Receiver out(true);
  UdfInput in;
  in.init(nullptr, 0, nullptr, T::_int_unary_minus);
  em.Reset();
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &out, services), adtFAILURE);
  EXPECT_EQ(out.calls, 0);
}

TEST_F(Dispatch, EmptySlotFailsInsteadOfBeingRead) {
  baseAdt* args[] = {&b, nullptr};
  UdfInput in;
  in.init(nullptr, 2, args, T::_int_plus);
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &result, services), adtINVALID_CALL);
  EXPECT_FALSE(result.isNull());
}

}  // namespace
