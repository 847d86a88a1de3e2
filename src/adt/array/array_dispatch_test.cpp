// The array function dispatch: each function identifier reaches its
// operation with the call's arguments and result (the coerce flag for the
// two pairs, the repacked argument list of the average aggregate), other
// identifiers go to the registry's switch, and the default operations answer
// 1 without recording an error.
#include <gtest/gtest.h>

#include <string>

#include "array_fixture.h"
#include "integer_adt.h"
#include "udf_input.h"

namespace {

using T = AdtInfo;

// An array that records which operation a call reached and with what.
class Probe : public Int4ArrayAdt {
 public:
  struct Seen {
    std::string op;
    const void* args = nullptr;
    int n = -1;
    const baseAdt* result = nullptr;
    bool coerce = false;
    std::vector<const baseAdt*> list;
  };
  int adtAsciiToMemII(const baseAdt* const* args, int16_t n, baseAdt& result,
                      bool coerce) override {
    return note("asciiII", args, n, result, coerce);
  }
  int large_copy(const baseAdt* const* args, int16_t n, baseAdt& result, bool coerce) override {
    return note("copy", args, n, result, coerce);
  }
  int tarvReadHyperslab(baseAdt** args, int16_t n, baseAdt& result) override {
    return note("readHyperslab", args, n, result, false);
  }
  int aggr_avg(baseAdt** args, int16_t n, baseAdt& result) override {
    note("aggr_avg", args, n, result, false);
    for (int i = 0; i < n; ++i) seen.list.push_back(args[i]);
    // The temporary weight lives only during the call: read it now.
    if (auto* w = dynamic_cast<Int4Adt*>(args[1])) weight = w->getIntVal();
    return 0;
  }
  int note(const char* op, const void* args, int n, baseAdt& result, bool coerce) {
    seen = Seen{op, args, n, &result, coerce, {}};
    // The frame's argument array lives only during the call: copy it.
    seenArgs.clear();
    for (int i = 0; i < n; ++i) seenArgs.push_back(static_cast<const baseAdt* const*>(args)[i]);
    return 17;  // handed back unchanged
  }
  std::vector<const baseAdt*> seenArgs;
  Seen seen;
  int weight = 0;
};

int run(baseAdt& self, AdtInfo::FuncId f, std::vector<baseAdt*> args, baseAdt& result) {
  UdfInput in;
  in.init(&self, static_cast<int>(args.size()), args.data(), f);
  UdfServices s;
  return self.invoke(in, &result, s);
}

TEST_F(ArrayTest, FunctionIdsReachTheirOperations) {
  struct {
    AdtInfo::FuncId f;
    const char* op;
    bool coerce;
  } cases[] = {
      {T::_read_hyperslab_array, "readHyperslab", false},
      {T::_ascii_to_mem_II, "asciiII", false},
      {T::_coerce_ascii_to_mem_II, "asciiII", true},
      {T::_large_copy, "copy", false},
      {T::_coerce_large_copy, "copy", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + std::to_string(c.f));
    Probe p;
    Int4Adt a, b;
    LargeStoresAdt st;
    Int4ArrayAdt result;
    EXPECT_EQ(run(p, c.f, {&a, &b, &st}, result), 17);
    EXPECT_EQ(p.seen.op, c.op);
    EXPECT_EQ(p.seen.n, 3);
    EXPECT_EQ(p.seen.result, &result);
    EXPECT_EQ(p.seen.coerce, c.coerce);
    ASSERT_NE(p.seen.args, nullptr);
    ASSERT_EQ(p.seenArgs.size(), 3u);
    EXPECT_EQ(p.seenArgs[0], &a);
    EXPECT_EQ(p.seenArgs[2], &st);
  }
}

TEST_F(ArrayTest, TheAverageAggregateRepacksItsArguments) {
  for (AdtInfo::FuncId f : {T::_avg_agg_array, T::_avg_agg_raster}) {
    SCOPED_TRACE(f);
    Probe p;
    Int4Adt count, weight(5);
    Int4ArrayAdt running, unused;
    LargeStoresAdt st;
    // Counter, running result, weight, stores.
    EXPECT_EQ(run(p, f, {&count, &running, &weight, &st}, unused), 0);
    EXPECT_EQ(p.seen.op, "aggr_avg");
    EXPECT_EQ(p.seen.n, 3);
    EXPECT_EQ(p.seen.result, &running);
    ASSERT_EQ(p.seen.list.size(), 3u);
    EXPECT_EQ(p.seen.list[0], &count);
    EXPECT_EQ(p.seen.list[1], &weight);
    EXPECT_EQ(p.seen.list[2], &st);
    EXPECT_EQ(p.weight, 5);
    // Counter, running result, stores: a weight of 1 made for the call.
    p.weight = 0;
    EXPECT_EQ(run(p, f, {&count, &running, &st}, unused), 0);
    EXPECT_EQ(p.seen.result, &running);
    ASSERT_EQ(p.seen.list.size(), 3u);
    EXPECT_EQ(p.seen.list[0], &count);
    EXPECT_NE(p.seen.list[1], &count);
    EXPECT_EQ(p.seen.list[2], &st);
    EXPECT_EQ(p.weight, 1);
    // Any other count is a broken frame, refused before a slot is read.
    p.seen = {};
    em.Reset();
    EXPECT_EQ(run(p, f, {&count, &running}, unused), adtFAILURE);
    EXPECT_EQ(run(p, f, {&count, &running, &st, &st, &st}, unused), adtFAILURE);
    EXPECT_EQ(p.seen.op, "");
    EXPECT_EQ(em.GetInternalErrorCode(), adtFAILURE);
  }
}

TEST_F(ArrayTest, DefaultOperationsAnswerOneWithoutAnError) {
  Int4ArrayAdt v, result;
  Int4Adt a;
  em.Reset();
  for (AdtInfo::FuncId f : {T::_avg_raster, T::_clip_raster, T::_lower_res_raster,
                            T::_read_subarray, T::_write_subarray}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(run(v, f, {&a}, result), adtFAILURE);
  }
  // The n-dimensional arrays' own mean (array_average) is tested with the
  // averages.
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(internal(), "");
}

TEST_F(ArrayTest, OtherIdsGoToTheRegistrysSwitch) {
  // GETVAL is the one-dimensional arrays' own: here the switch refuses it.
  Int4ArrayAdt v;
  Int4Adt index, result;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(v, T::_get_val, {&index}, result), adtINVALID_CALL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Improper funcId"), std::string::npos);
  // Through the registry's dispatch, a null argument makes a null result
  // and calls nothing.
  Probe p;
  Int4Adt a;
  a.setNullFlag(true);
  Int4ArrayAdt r;
  baseAdt* args[1] = {&a};
  UdfInput in;
  in.init(&p, 1, args, T::_read_hyperslab_array);
  UdfServices s;
  EXPECT_EQ(tarvAdtInfo.dispatch(in, &r, s), 0);
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(p.seen.op, "");
}

}  // namespace
