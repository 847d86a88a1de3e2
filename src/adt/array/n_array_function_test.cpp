// The array functions' argument check and set-up, and READHYPERSLAB through
// the registry's dispatch: the refusals of its corner, edges and strides,
// the cache policies taken from the stores argument, and its results local
// and chunked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "array_fixture.h"
#include "integer_adt.h"
#include "mem_use.h"
#include "udf_input.h"

namespace {

using T = AdtInfo;

// A local int list, or a chunked one of 300 values.
std::unique_ptr<Int4ArrayAdt> intList(std::vector<int> values) {
  // The text form is the sizes, then the values: {1, 2} becomes "<2>;<1, 2>". Every list therefore
  // has rank 1, and its one size is the number of values it offers as a corner, edges or strides.
  auto v = std::make_unique<Int4ArrayAdt>();
  std::string text = "<" + std::to_string(values.size()) + ">;<";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result does not
  // compile with. After a failed read the list is still returned, and the message shows the text
  // that was refused.
  EXPECT_EQ(ArrayTest::readText(*v, text + ">"), 0) << text;
  return v;
}

// The using declaration republishes the set-up as a public member, so a test can call it directly
// and look at the caches before any function has run.
class Owner : public Int4ArrayAdt {
 public:
  using Int4ArrayAdt::startTarvFunction;
};

TEST_F(ArrayTest, ReadHyperslabArgumentChecks) {
  Int4ArrayAdt owner;
  ASSERT_EQ(readText(owner, "<2, 2>;<1, 2, 3, 4>"), 0);
  // The owner has rank 2, so two values are needed of each list. The -5 in the third place of
  // longer would be refused if it were read, and shorter falls one value short.
  auto ok0 = intList({0, 0}), ok1 = intList({1, 1}), neg = intList({-1, 0}), zero = intList({1, 0}),
       longer = intList({0, 0, -5}), shorter = intList({0});
  Int4ArrayAdt chunked;
  chunked.setAccessPtr(&access);
  // 300 ints are 1200 bytes, above the 1064 bytes up to which the slab tests below find a result
  // local. The assertion on isChunked keeps the cases on locality from passing for another reason.
  const uint32_t n300 = 300;
  ASSERT_EQ(chunked.createArray(1, &n300, stores), 0);
  ASSERT_TRUE(chunked.isChunked());
  Int4Adt scalar;
  struct Case {
    const char* what;
    baseAdt *corner, *edges, *strides;
    int rc;
  } cases[] = {
      {"ones and zeros", ok0.get(), ok1.get(), ok1.get(), 0},
      {"a corner of -1", neg.get(), ok1.get(), ok1.get(), adtBAD_HS_ARGS},
      {"an edge of 0", ok0.get(), zero.get(), ok1.get(), adtBAD_HS_ARGS},
      {"a stride of 0", ok0.get(), ok1.get(), zero.get(), adtBAD_HS_ARGS},
      {"a corner of 0 as an edge", ok0.get(), ok0.get(), ok1.get(), adtBAD_HS_ARGS},
      {"values past the rank are not read", longer.get(), ok1.get(), ok1.get(), 0},
      {"fewer values than the rank", shorter.get(), ok1.get(), ok1.get(), adtBAD_NUM_VALUES},
      {"arguments not known yet", nullptr, nullptr, nullptr, 0},
      {"a chunked corner", &chunked, ok1.get(), ok1.get(), adtARRAY_TOO_LARGE},
      {"the corner is reported first", neg.get(), &chunked, ok1.get(), adtBAD_HS_ARGS},
      {"locality before values", &chunked, zero.get(), ok1.get(), adtARRAY_TOO_LARGE},
      {"a value of another type", &scalar, ok1.get(), ok1.get(), adtFAILURE},
  };
  // Cases with two faults fix the order of the checks: a corner of -1 wins over chunked edges, and
  // a chunked corner wins over an edge of 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    baseAdt* args[4] = {c.corner, c.edges, c.strides, &stores};
    // The error state outlives a call, so it is cleared for each case. Without this, a case that
    // expects 0 would still see the code of the refusal before it.
    em.Reset();
    EXPECT_EQ(owner.checkArgs(T::_read_hyperslab_array, args, 4), c.rc);
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
  }
  // The load and copy functions take no check; the aggregate passes; any
  // other function is not the array template's.
  baseAdt* junk[2] = {&scalar, nullptr};
  // The same scalar made the hyperslab check fail with adtFAILURE above, so a 0 here shows that
  // these functions do not judge their arguments by that check.
  for (AdtInfo::FuncId f : {T::_ascii_to_mem_II, T::_coerce_ascii_to_mem_II, T::_large_copy,
                            T::_coerce_large_copy, T::_avg_agg_array})
    EXPECT_EQ(owner.checkArgs(f, junk, 2), 0) << f;
  em.Reset();
  EXPECT_EQ(owner.checkArgs(T::_get_val, junk, 1), adtFUNC_NOT_FOUND);
  EXPECT_NE(internal().find("Function not found"), std::string::npos);
}

TEST_F(ArrayTest, TheSetUpTakesThePoliciesOfTheStoresArgument) {
  // A failed ASSERT leaves only this lambda, not the test around it.
  auto chunked = [this](Int4ArrayAdt& v) {
    v.setAccessPtr(&access);
    const uint32_t dims[2] = {1000, 1000};
    ASSERT_EQ(v.createArray(2, dims, stores), 0);
  };
  Owner owner;
  Int4ArrayAdt result;
  chunked(owner);
  chunked(result);
  LargeStoresAdt given;
  given.setOwnerCachePolicy(3);
  given.setResultCachePolicy(0, true);
  baseAdt* args[1] = {&given};
  // GETVAL's set-up only checks.
  ASSERT_EQ(owner.startTarvFunction(T::_avg_agg_array, args, 1, result, false), 0);
  // With false as the last argument the given policy of 3 chunks is not taken over: the owner's
  // cache stays at 1. The same call with true, next, raises it to 3 and lets the result cache
  // everything.
  EXPECT_FALSE(owner.cachePolicy()._initialized);
  EXPECT_EQ(owner.chunkManager()->cache().cacheSize(), 1u);
  ASSERT_EQ(owner.startTarvFunction(T::_avg_agg_array, args, 1, result, true), 0);
  EXPECT_EQ(owner.chunkManager()->cache().cacheSize(), 3u);
  EXPECT_TRUE(result.chunkManager()->cache().cacheAll());
  EXPECT_EQ(result.chunkManager()->cache().cacheSize(), 200u);
  // Only the owner's set: the result's is the estimate's maximum (one
  // chunk for the aggregate).
  LargeStoresAdt ownerOnly;
  ownerOnly.setOwnerCachePolicy(250);  // more than the cache: all of it
  Int4ArrayAdt other;
  chunked(other);
  args[0] = &ownerOnly;
  ASSERT_EQ(owner.startTarvFunction(T::_avg_agg_array, args, 1, other, true), 0);
  // The 250 asked for is cut to 200 in the owner's own policy as well as in its cache, so the two
  // agree afterwards.
  EXPECT_EQ(owner.cachePolicy()._numChunks, 200u);
  EXPECT_EQ(owner.chunkManager()->cache().cacheSize(), 200u);
  EXPECT_TRUE(other.cachePolicy()._initialized);
  EXPECT_EQ(other.cachePolicy()._numChunks, 1u);
  EXPECT_FALSE(other.cachePolicy()._cacheAll);
  // The stores argument itself is not changed.
  EXPECT_EQ(ownerOnly.getOwnerCachePolicy()._numChunks, 250u);
  // No stores argument, or a result of another element type: refused.
  Int4Adt scalar;
  // The set-up needs large stores in the last place; a scalar there fails even though the owner
  // and the result are fine.
  args[0] = &scalar;
  EXPECT_EQ(owner.startTarvFunction(T::_avg_agg_array, args, 1, result, true), adtFAILURE);
  args[0] = &given;
  UInt1ArrayAdt bytes;
  EXPECT_EQ(owner.startTarvFunction(T::_avg_agg_array, args, 1, bytes, true), adtFAILURE);
}

int readHyperslab(baseAdt& self, baseAdt* corner, baseAdt* edges, baseAdt* strides,
                  LargeStoresAdt& stores, baseAdt& result) {
  // The order is fixed: corner, edges, strides, then the stores, which must come last. A null
  // pointer stands for an argument that is not known.
  baseAdt* args[4] = {corner, edges, strides, &stores};
  UdfInput in;
  in.init(&self, 4, args, T::_read_hyperslab_array);
  UdfServices s;
  return tarvAdtInfo.dispatch(in, &result, s);
}

TEST_F(ArrayTest, ReadHyperslabGivesTheSlabAsANewArray) {
  for (bool chunkedSource : {false, true}) {
    SCOPED_TRACE(chunkedSource ? "chunked" : "local");
    Int4ArrayAdt a;
    a.setAccessPtr(&access);
    const uint32_t dims[2] = {5, 6};
    // 30 ints are only 120 bytes, which createArray keeps local; the chunked variant has to be
    // loaded from a record that is already chunked.
    if (chunkedSource)
      ASSERT_EQ(load(a, chunkedRecord<int>({5, 6})), 0);
    else
      ASSERT_EQ(a.createArray(2, dims, stores), 0);
    for (uint32_t i = 0; i < 5; ++i)
      for (uint32_t j = 0; j < 6; ++j) {
        const uint32_t p[2] = {i, j};
        // Each value spells its own position, 10 * row + column, so a wrong row, column or order
        // shows in the result's text.
        ASSERT_EQ(a.setVal(p, static_cast<int>(10 * i + j), stores), 0);
      }
    // Stride 2 from row 1 takes rows 1 and 3; stride 1 from column 2 takes columns 2, 3 and 4.
    // That gives 12, 13, 14 and 32, 33, 34. The 99 lies past the rank and has no effect.
    auto corner = intList({1, 2}), edges = intList({2, 3, 99}), strides = intList({2, 1});
    Int4ArrayAdt result;
    result.setAccessPtr(&access);
    // The result starts with a value of another shape, so the text compared below also shows that
    // the old value is replaced.
    ASSERT_EQ(readText(result, "<3>;<7, 7, 7>"), 0);
    ASSERT_EQ(readHyperslab(a, corner.get(), edges.get(), strides.get(), stores, result), 0);
    EXPECT_TRUE(result.islocal());
    EXPECT_EQ(writeText(result), "<2, 3>;<12, 13, 14, 32, 33, 34>");
  }
}

TEST_F(ArrayTest, ReadHyperslabResultsLocalAndChunked) {
  Int4ArrayAdt a;
  a.setAccessPtr(&access);
  const uint32_t n = 1000;
  ASSERT_EQ(a.createArray(1, &n, stores), 0);
  std::vector<int> all(n);
  for (uint32_t i = 0; i < n; ++i) all[i] = static_cast<int>(i * 3);
  const uint32_t zero[1] = {0};
  ASSERT_EQ(a.writeHyperslab(zero, &n, all.data(), nullptr), 0);
  auto corner = intList({5}), ones = intList({1});
  // The two sides of the limit for a local result: 266 ints are 1064 bytes and stay local, 267 are
  // 1068 and are chunked.
  for (int count : {266, 267}) {
    SCOPED_TRACE(count);
    auto edges = intList({count});
    Int4ArrayAdt result;
    result.setAccessPtr(&access);
    ASSERT_EQ(readHyperslab(a, corner.get(), edges.get(), ones.get(), stores, result), 0);
    EXPECT_EQ(result.islocal(), count == 266);
    EXPECT_EQ(result.dimSz(0), static_cast<uint32_t>(count));
    int last = 0;
    const uint32_t at[1] = {static_cast<uint32_t>(count - 1)};
    ASSERT_EQ(result.getVal(at, last), 0);
    // The last element comes from index 5 + count - 1 of the source, which holds three times its
    // index: for 266 that is index 270 and the value 810.
    EXPECT_EQ(last, (5 + count - 1) * 3);
  }
  // A hyperslab that leaves the array, also an UNLIMITED one: nothing grows.
  Int4ArrayAdt u;
  u.setAccessPtr(&access);
  Bytes rec = header({4}, 3);
  append(rec, be32({1, 2, 3, 4}));
  ASSERT_EQ(load(u, rec), 0);
  auto three = intList({3}), two = intList({2});
  Int4ArrayAdt result;
  // Corner 3 with 2 elements reaches index 4, one past the last of the 4 values.
  EXPECT_EQ(readHyperslab(u, three.get(), two.get(), ones.get(), stores, result), adtOUT_OF_BOUNDS);
  EXPECT_EQ(u.dimSz(0), 4u);
  // Refused arguments leave the result empty.
  ASSERT_EQ(readText(result, "<2>;<8, 9>"), 0);
  auto neg = intList({-1});
  EXPECT_EQ(readHyperslab(u, neg.get(), two.get(), ones.get(), stores, result), adtBAD_HS_ARGS);
  EXPECT_TRUE(result.isEmpty());
  // A result of another type is refused.
  UInt1ArrayAdt bytes;
  // Corner 5 also lies outside the 4 values, yet the code is adtFAILURE: the result's type is
  // judged before the bounds.
  EXPECT_EQ(readHyperslab(u, corner.get(), ones.get(), ones.get(), stores, bytes), adtFAILURE);
}

TEST_F(ArrayTest, ReadHyperslabOfBytesLimitsItsLocalResult) {
  UInt1ArrayAdt a;
  a.setAccessPtr(&access);
  const uint32_t n = 3000;
  ASSERT_EQ(a.createArray(1, &n, stores), 0);
  auto corner = intList({0}), ones = intList({1});
  // The same 1064 as for ints, now as single bytes: the limit counts bytes, not elements.
  for (int count : {1064, 1065}) {
    auto edges = intList({count});
    UInt1ArrayAdt result;
    result.setAccessPtr(&access);
    ASSERT_EQ(readHyperslab(a, corner.get(), edges.get(), ones.get(), stores, result), 0);
    EXPECT_EQ(result.islocal(), count == 1064) << count;
  }
}

// Index 0 counts chunks for the owner's cache and index 1 for the result's; setMemUse passes them
// on to the policies of those names.
struct Estimate {
  uint32_t min0, min1, max0, max1, minPages, maxPages;
};
// EXPECT throughout, so one wrong number does not hide the others. A failure names a line in here
// and not the caller's.
void expectEstimate(const MemUseInfo& info, const Estimate& e) {
  EXPECT_EQ(info._min[0], e.min0);
  EXPECT_EQ(info._min[1], e.min1);
  EXPECT_EQ(info._max[0], e.max0);
  EXPECT_EQ(info._max[1], e.max1);
  EXPECT_EQ(info._min_pages, e.minPages);
  EXPECT_EQ(info._max_pages, e.maxPages);
}

TEST_F(ArrayTest, MemoryEstimates) {
  MemUseHint plain, asArgument;
  asArgument.resultIsArgument = true;
  baseAdt* none[4] = {nullptr, nullptr, nullptr, &stores};
  // Local: one chunk each way for every function, no pages.
  Int4ArrayAdt local;
  ASSERT_EQ(readText(local, "<2>;<1, 2>"), 0);
  for (AdtInfo::FuncId f : {T::_read_hyperslab_array, T::_ascii_to_mem_II, T::_large_copy}) {
    MemUseInfo info;
    ASSERT_EQ(local.getMemUse(f, none, 4, plain, info), 0) << f;
    expectEstimate(info, {1, 1, 1, 1, 0, 0});
  }
  // An empty int array counts as 3000 x 3000: chunks of 176 x 176, 18 a
  // side; unknown edges 300 x 300 give 3 chunks, 2 a side.
  Int4ArrayAdt empty;
  MemUseInfo info;
  ASSERT_EQ(empty.getMemUse(T::_read_hyperslab_array, none, 4, plain, info), 0);
  expectEstimate(info, {1, 4, 1, 4, 76, 76});
  ASSERT_EQ(empty.getMemUse(T::_read_hyperslab_array, none, 4, asArgument, info), 0);
  // A result that is also an argument adds the slab's chunks to the maximum: 4 + 3 = 7 here, and 2
  // + 4 = 6 for the line below.
  EXPECT_EQ(info._max[1], 7u);
  ASSERT_EQ(empty.getMemUse(T::_avg_agg_array, none, 4, asArgument, info), 0);
  // The aggregate counts every chunk of the array: 18 * 18 = 324.
  EXPECT_EQ(info._max[1], 324u);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.islocal());
  EXPECT_EQ(empty.rank(), 1u);
  EXPECT_EQ(empty.chunkManager(), nullptr);  // nothing of the value is touched
  // A million ints of rank 1: edge 100000, 4 chunks, 4 a side; the maximum
  // (2) below the minimum (8) is reported as it is, with its line.
  Int4ArrayAdt line;
  line.setAccessPtr(&access);
  const uint32_t million = 1000000;
  ASSERT_EQ(line.createArray(1, &million, stores), 0);
  // The estimate prints to standard output when its maximum falls below the minimum. The capture
  // must be ended before the next one starts, since gtest allows one at a time.
  testing::internal::CaptureStdout();
  ASSERT_EQ(line.getMemUse(T::_read_hyperslab_array, none, 4, plain, info), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Temp 2  rowChunks 4\n");
  expectEstimate(info, {1, 8, 1, 2, 138, 46});
  testing::internal::CaptureStdout();
  ASSERT_EQ(line.getMemUse(T::_read_hyperslab_array, none, 4, asArgument, info), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(info._max[1], 6u);
  // Given edges are used: 1000 x 1000 of the million.
  auto edges = intList({500000});
  baseAdt* given[4] = {nullptr, edges.get(), nullptr, &stores};
  ASSERT_EQ(line.getMemUse(T::_read_hyperslab_array, given, 4, plain, info), 0);
  EXPECT_EQ(info._min[1], 2u * 16);  // 16 chunks of 32000, 16 a side
  // The load phase and the copy, on a million chars: chunks of 125000.
  NArrayAdt<char> chars;
  chars.setAccessPtr(&access);
  ASSERT_EQ(chars.createArray(1, &million, stores), 0);
  ASSERT_EQ(chars.getMemUse(T::_ascii_to_mem_II, none, 4, plain, info), 0);
  expectEstimate(info, {0, 14, 0, 14, 214, 214});
  ASSERT_EQ(chars.getMemUse(T::_coerce_large_copy, none, 4, plain, info), 0);
  EXPECT_EQ(info._max[1], 1u);
  // Unknown edges on 25 x 30 are 3 x 3; a refused argument leaves info.
  Int4ArrayAdt small;
  small.setAccessPtr(&access);
  const uint32_t d2[2] = {25, 30};
  ASSERT_EQ(small.createArray(2, d2, stores), 0);
  auto neg = intList({-1, 0});
  baseAdt* bad[4] = {neg.get(), nullptr, nullptr, &stores};
  // A marker no estimate here produces: finding 99 afterwards shows that the refusal came before
  // anything was written to info.
  info._min[0] = 99;
  EXPECT_EQ(small.getMemUse(T::_read_hyperslab_array, bad, 4, plain, info), adtBAD_HS_ARGS);
  EXPECT_EQ(info._min[0], 99u);
  em.Reset();
  EXPECT_EQ(small.getMemUse(T::_get_val, none, 4, plain, info), adtFUNC_NOT_FOUND);
  // The estimate of a chunked array that grew never rechunks it.
  Int4ArrayAdt grown;
  grown.setAccessPtr(&access);
  ASSERT_EQ(load(grown, chunkedRecord<int>({1000, 1000}, 2)), 0);
  // Row 1000 is the first past the size of 1000, so this write makes dimension 0 grow.
  const uint32_t past[2] = {1000, 0};
  ASSERT_EQ(grown.setVal(past, 5, stores), 0);
  // Taken after the growth and before the estimate, so a difference below could only come from
  // getMemUse.
  const uint32_t ext0 = grown.chunkManager()->extents()[0];
  const uint32_t numBefore = grown.chunkManager()->numChunks();
  testing::internal::CaptureStdout();
  ASSERT_EQ(grown.getMemUse(T::_read_hyperslab_array, none, 4, plain, info), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(grown.chunkManager()->extents()[0], ext0);
  EXPECT_EQ(grown.chunkManager()->numChunks(), numBefore);
  int got = 0;
  ASSERT_EQ(grown.getVal(past, got), 0);
  EXPECT_EQ(got, 5);
}

TEST_F(ArrayTest, SetMemUseStoresTheGrantedCounts) {
  Int4ArrayAdt empty;
  baseAdt* none[4] = {nullptr, nullptr, nullptr, &stores};
  MemUseHint hint;
  hint.resultIsArgument = true;
  for (bool max : {false, true}) {
    MemUseSpec spec;
    spec.max = max;
    LargeStoresAdt out;
    ASSERT_EQ(empty.setMemUse(T::_read_hyperslab_array, none, 4, hint, spec, &out), 0);
    EXPECT_EQ(out.getOwnerCachePolicy()._numChunks, 1u);
    // The hint makes the result an argument, so these are the 4 and 7 of the empty array's
    // estimate above; spec.max chooses between them.
    EXPECT_EQ(out.getResultCachePolicy()._numChunks, max ? 7u : 4u);
    EXPECT_TRUE(out.getOwnerCachePolicy()._initialized);
    EXPECT_TRUE(out.getResultCachePolicy()._initialized);
    EXPECT_FALSE(out.getResultCachePolicy()._cacheAll);
  }
  // A refused call leaves the stores as they were.
  auto neg = intList({-1});
  baseAdt* bad[4] = {neg.get(), nullptr, nullptr, &stores};
  LargeStoresAdt out;
  MemUseSpec spec;
  EXPECT_EQ(empty.setMemUse(T::_read_hyperslab_array, bad, 4, hint, spec, &out), adtBAD_HS_ARGS);
  EXPECT_FALSE(out.getOwnerCachePolicy()._initialized);
}

}  // namespace
