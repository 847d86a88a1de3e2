// The mean of an array (local, chunked with edge chunks, each element type)
// and the element-wise AVERAGE aggregate: its local and global phases with
// their truncation, the forms that do not mix, empty values and the counter.
#include <gtest/gtest.h>

#include <vector>

#include "array_fixture.h"
#include "func_id.h"
#include "integer_adt.h"
#include "one_d_array_adt.h"
#include "udf_input.h"

namespace {

using T = AdtInfo;

class Average : public ArrayTest {
 protected:
  // One merge through the dispatch: the frame is counter, state, weight,
  // stores.
  template <typename A>
  int merge(A& value, Int4Adt& counter, A& state, int weight) {
    Int4Adt w(weight);
    baseAdt* args[4] = {&counter, &state, &w, &stores};
    UdfInput in;
    in.init(&value, 4, args, T::_avg_agg_array);
    UdfServices s;
    A unused;
    return value.invoke(in, &unused, s);
  }
  template <typename A>
  static std::vector<int> all(A& v) {
    using E = std::remove_reference_t<decltype(*v.localData())>;
    const uint32_t n = v.dimSz(0), zero = 0;
    std::vector<E> e(n);
    if (n != 0) {
      EXPECT_EQ(v.readHyperslab(&zero, &n, e.data(), nullptr), 0);
    }
    return std::vector<int>(e.begin(), e.end());
  }
};

TEST_F(Average, MeansOfLocalArraysOfEachType) {
  double mean = 0;
  Int4ArrayAdt ints;
  ASSERT_EQ(readText(ints, "<2>;<1, 2>"), 0);
  ASSERT_EQ(ints.array_average(mean), 0);
  EXPECT_EQ(mean, 1.5);
  UInt1ArrayAdt bytes;
  const unsigned char b[] = {255, 1};
  const uint32_t two = 2, zero = 0;
  ASSERT_EQ(bytes.createArray(1, &two, stores), 0);
  ASSERT_EQ(bytes.writeHyperslab(&zero, &two, const_cast<unsigned char*>(b), nullptr), 0);
  ASSERT_EQ(bytes.array_average(mean), 0);
  EXPECT_EQ(mean, 128.0);
  const char c[] = {-1, -2};
  CharOneDArray chars(2, c);
  ASSERT_EQ(chars.array_average(mean), 0);
  EXPECT_EQ(mean, -1.5);
  // Large elements sum exactly.
  Int4ArrayAdt big;
  ASSERT_EQ(readText(big, "<3>;<2147483647, 2147483647, -1>"), 0);
  ASSERT_EQ(big.array_average(mean), 0);
  EXPECT_EQ(mean, (2.0 * 2147483647 - 1) / 3);
  // An empty array has no mean: the caller's double stays.
  Int4OneDArray empty;
  ASSERT_EQ(readText(empty, "0;<>"), 0);
  mean = 7.25;
  em.Reset();
  EXPECT_EQ(empty.array_average(mean), adtBAD_AVERAGE);
  EXPECT_EQ(mean, 7.25);
  EXPECT_NE(internal().find("-8050"), std::string::npos);
}

TEST_F(Average, TheMeanOfAChunkedArrayCountsOnlyElementsInside) {
  // 700 x 301: the chunks along both dimensions reach past the sizes.
  Int4ArrayAdt v;
  v.setAccessPtr(&access);
  const uint32_t dims[] = {700, 301};
  ASSERT_EQ(v.createArray(2, dims, stores), 0);
  ASSERT_GT(v.numChunks(), 1u);
  ASSERT_NE(700 % v.chunkManager()->extents()[0], 0u);
  ASSERT_NE(301 % v.chunkManager()->extents()[1], 0u);
  std::vector<int> all(700 * 301);
  int64_t sum = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<int>((i * 7919) % 100003) - 50000;
    sum += all[i];
  }
  const uint32_t corner[] = {0, 0};
  ASSERT_EQ(v.writeHyperslab(corner, dims, all.data(), nullptr), 0);
  double mean = -1;
  ASSERT_EQ(v.array_average(mean), 0);
  EXPECT_DOUBLE_EQ(mean, static_cast<double>(sum) / all.size());
  // Stored and read back in a value of its own, the same mean.
  ASSERT_EQ(v.memToDb(), 0);
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, Bytes(v.data(), v.data() + v.size())), 0);
  double again = -1;
  ASSERT_EQ(back.array_average(again), 0);
  EXPECT_EQ(again, mean);
  // A chunk that cannot be read is passed up; the mean is 0.
  access.failAt(MemAccess::kGet);
  Int4ArrayAdt broken;
  broken.setAccessPtr(&access);
  ASSERT_EQ(load(broken, Bytes(v.data(), v.data() + v.size())), 0);
  EXPECT_EQ(broken.array_average(again), adtSM_ERROR);
  EXPECT_EQ(again, 0.0);
  // An array in external form has no elements here.
  Int4ArrayAdt ext;
  ASSERT_EQ(readText(ext, "<1000, 1000>;\"x.dat\""), 0);
  EXPECT_EQ(ext.array_average(again), adtLARGE_UNLOADED);
}

TEST_F(Average, TheAggregateTruncatesEveryMerge) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> values;
    std::vector<int> weights;
    std::vector<int> state;
    int counter;
  } cases[] = {
      {"two ints", {{1, 2}, {2, 3}}, {1, 1}, {1, 2}, 2},
      {"toward zero", {{-1}, {-2}}, {1, 1}, {-1}, 2},
      {"a running average", {{1}, {2}, {3}}, {1, 1, 1}, {1}, 3},
      {"the global phase", {{10}, {40}}, {2, 1}, {20}, 3},
      {"a third partial", {{10}, {40}, {0}}, {2, 1, 3}, {10}, 6},
      {"large values",
       {{2147483647, -2147483647 - 1}, {2147483647, 2147483647}},
       {1000, 1000},
       {2147483647, 0},
       2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Int4OneDArray state;
    Int4Adt counter(0);
    for (size_t i = 0; i < c.values.size(); ++i) {
      Int4OneDArray v(static_cast<unsigned>(c.values[i].size()), c.values[i].data());
      ASSERT_EQ(merge(v, counter, state, c.weights[i]), 0);
    }
    EXPECT_EQ(all(state), c.state);
    EXPECT_EQ(counter.getIntVal(), c.counter);
  }
  // The state is a value of the value's own class.
  const int one[] = {1};
  Int4OneDArray v(1, one);
  Int4ArrayAdt otherClass;
  Int4Adt counter0(0);
  EXPECT_EQ(merge(static_cast<Int4ArrayAdt&>(v), counter0, otherClass, 1), adtFAILURE);
  // Unsigned chars: (1, 2) and (2, 3) give (1, 2).
  UInt1ArrayAdt a, b, state;
  ASSERT_EQ(readText(a, "<2>;<\x01, \x02>"), 0);
  ASSERT_EQ(readText(b, "<2>;<\x02, \x03>"), 0);
  Int4Adt counter(0);
  ASSERT_EQ(merge(a, counter, state, 1), 0);
  EXPECT_EQ(all(state), (std::vector<int>{1, 2}));
  EXPECT_EQ(counter.getIntVal(), 1);
  ASSERT_EQ(merge(b, counter, state, 1), 0);
  EXPECT_EQ(all(state), (std::vector<int>{1, 2}));
  EXPECT_EQ(counter.getIntVal(), 2);
}

TEST_F(Average, EmptyValuesAndTheCounter) {
  const int ten[] = {10};
  Int4OneDArray v(1, ten), empty, state;
  // The first value is copied, whatever the weight.
  ASSERT_EQ(readText(empty, "0;<>"), 0);
  Int4Adt counter(0);
  ASSERT_EQ(merge(v, counter, state, 1), 0);
  // An empty local value leaves the state and still counts.
  ASSERT_EQ(merge(empty, counter, state, 4), 0);
  EXPECT_EQ(counter.getIntVal(), 5);
  EXPECT_EQ(all(state), (std::vector<int>{10}));
  // A counter that would pass 32 bits is kept; the merge stands.
  const int big[] = {1 << 30};
  Int4OneDArray w(1, big);
  counter.setIntVal(INT32_MAX - 1);
  ASSERT_EQ(merge(w, counter, state, 5), 0);
  EXPECT_EQ(counter.getIntVal(), INT32_MAX - 1);
  // (10 * (2^31 - 2) + 2^30 * 5) / (2^31 + 3), in 64 bits.
  EXPECT_EQ(
      all(state),
      (std::vector<int>{static_cast<int>((int64_t{10} * (INT32_MAX - 1) + (int64_t{1} << 30) * 5) /
                                         (int64_t{INT32_MAX} + 4))}));
}

TEST_F(Average, ChunkedValuesMergeChunkByChunkAndFormsDoNotMix) {
  const uint32_t dims[] = {400, 300};
  const uint32_t corner[] = {0, 0};
  std::vector<int> x(400 * 300), y(400 * 300);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<int>(i % 1000);
    y[i] = -static_cast<int>(i % 777);
  }
  Int4ArrayAdt a, b, state;
  for (Int4ArrayAdt* v : {&a, &b}) {
    v->setAccessPtr(&access);
    ASSERT_EQ(v->createArray(2, dims, stores), 0);
  }
  ASSERT_EQ(a.writeHyperslab(corner, dims, x.data(), nullptr), 0);
  ASSERT_EQ(b.writeHyperslab(corner, dims, y.data(), nullptr), 0);
  state.setAccessPtr(&access);
  Int4Adt counter(0);
  ASSERT_EQ(merge(a, counter, state, 1), 0);
  EXPECT_TRUE(state.isChunked());
  ASSERT_EQ(merge(b, counter, state, 3), 0);
  EXPECT_EQ(counter.getIntVal(), 4);
  std::vector<int> got(x.size());
  ASSERT_EQ(state.readHyperslab(corner, dims, got.data(), nullptr), 0);
  for (size_t i = 0; i < x.size(); i += 997) {
    EXPECT_EQ(got[i], (x[i] + 3 * y[i]) / 4) << i;
  }
  // A local value into a chunked state, and a chunked one into a local
  // state, are refused.
  Int4ArrayAdt local, localState;
  ASSERT_EQ(readText(local, "<2>;<1, 2>"), 0);
  EXPECT_EQ(merge(local, counter, state, 1), adtCORRUPT_ADT_DATA);
  Int4Adt one(1);
  ASSERT_EQ(readText(localState, "<2>;<1, 2>"), 0);
  EXPECT_EQ(merge(a, one, localState, 1), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(one.getIntVal(), 1);
  // So are arrays chunked otherwise.
  Int4ArrayAdt other;
  other.setAccessPtr(&access);
  const uint32_t otherDims[] = {300, 400};
  ASSERT_EQ(other.createArray(2, otherDims, stores), 0);
  EXPECT_EQ(merge(other, counter, state, 1), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(counter.getIntVal(), 4);
}

}  // namespace
