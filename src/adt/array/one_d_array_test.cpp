// The one-dimensional arrays: their text form in each scheme and nested,
// construction from values (local and beyond the local limit), element
// access and growth, the registry's prototypes, and GETVAL, SETVAL,
// READSUBARRAY and WRITESUBARRAY with their checks and estimates, the array
// given never changed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "func_id.h"
#include "integer_adt.h"
#include "mem_use.h"
#include "one_d_array_adt.h"
#include "udf_input.h"

namespace {
namespace one_d_array_tests {

using T = AdtInfo;
const AsciiStream::DelimiterScheme* const kString = &AsciiStream::tarv_string;
const AsciiStream::DelimiterScheme* const kLoad = &AsciiStream::tarv_loadfiles;

std::vector<int> elements(Int4OneDArray& v) {
  std::vector<int> out(v.dim());
  for (uint32_t i = 0; i < v.dim(); ++i) EXPECT_EQ(v.getVal(i, out[i]), 0) << i;
  return out;
}

int run(baseAdt& self, AdtInfo::FuncId f, std::vector<baseAdt*> args, baseAdt& result) {
  UdfInput in;
  in.init(&self, static_cast<int>(args.size()), args.data(), f);
  UdfServices s;
  return self.invoke(in, &result, s);
}

class OneD : public ArrayTest {
 protected:
  // A chunked array of n ints in the fixture's stores holding 0, 1, 2, ...
  void makeChunked(Int4OneDArray& v, uint32_t n) {
    v.setAccessPtr(&access);
    ASSERT_EQ(v.createArray(1, &n, stores), 0);
    ASSERT_FALSE(v.islocal());
    std::vector<int> values(n);
    for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
    ASSERT_EQ(v.writeSubArray(0, n, values.data(), 1), 0);
  }
  // The bytes of every record now stored, by id.
  std::map<TV_Oid, std::vector<char>> snapshot() const {
    std::map<TV_Oid, std::vector<char>> m;
    for (const auto& [oid, rec] : access.records) m[oid] = rec.bytes;
    return m;
  }
};

TEST_F(OneD, TextFormsOfEachScheme) {
  struct {
    const AsciiStream::DelimiterScheme* scheme;
    const char* in;
    const char* out;
  } cases[] = {
      {kString, "3;<1, 2, 3>", "3;<1, 2, 3>"},
      {kString, " 3 ; < 1,2 , 3 >", "3;<1, 2, 3>"},
      {kLoad, "<3;<1, 2, 3>>", "<3;<1, 2, 3>>"},
      {kString, "0;<>", "0;<>"},
      {kLoad, "<0;<>>", "<0;<>>"},
  };
  Int4OneDArray fromString;
  ASSERT_EQ(readText(fromString, "3;<1, 2, 3>"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Int4OneDArray v;
    ASSERT_EQ(readText(v, c.in, c.scheme), 0);
    EXPECT_EQ(v.rank(), 1u);
    int rc = -1;
    EXPECT_EQ(writeText(v, c.scheme, nullptr, &rc), c.out);
    EXPECT_EQ(rc, 0);
    // The same list in either scheme is the same value.
    if (v.dim() == 3) {
      EXPECT_TRUE(v.equal(fromString));
    }
  }
  CharOneDArray chars;
  ASSERT_EQ(readText(chars, "2;<a, b>"), 0);
  EXPECT_EQ(writeText(chars), "2;<a, b>");
  EXPECT_EQ(packed(chars.myType()), "ONEDARRAYCHAR[1][1]2");
  EXPECT_EQ(packed(fromString.myType()), "ONEDARRAYINT4[1][1]3");
}

TEST_F(OneD, EmptyArraysFromTextAndFromValuesAreTheSame) {
  Int4OneDArray read, built(0, nullptr);
  ASSERT_EQ(readText(read, "0;<>"), 0);
  EXPECT_EQ(read.dim(), 0u);
  EXPECT_TRUE(read.islocal());
  EXPECT_TRUE(read.equal(built));
  EXPECT_EQ(writeText(built), "0;<>");
}

TEST_F(OneD, NestedInAnotherValueTheOuterDelimitersAreNeeded) {
  // Inside an outer value the string scheme becomes the embedded one.
  std::istringstream in("<3;<1, 2, 3>> rest");
  AsciiReader r(in);
  r.set_delimiter_scheme(kString);
  {
    AsciiConversion outer(r, "Outer");
    Int4OneDArray v;
    ASSERT_EQ(v.adtAsciiToMem(r), 0);
    EXPECT_EQ(elements(v), (std::vector<int>{1, 2, 3}));
    // Back in the string scheme after the inner value.
    EXPECT_EQ(r.delimiter_scheme(), kString);
  }
  EXPECT_EQ(r.delimiter_scheme(), kString);
  // Without them the nested reader fails.
  std::istringstream bare("3;<1, 2, 3>");
  AsciiReader r2(bare);
  r2.set_delimiter_scheme(kString);
  AsciiConversion outer(r2, "Outer");
  Int4OneDArray v;
  EXPECT_NE(v.adtAsciiToMem(r2), 0);
  r2.clear_error();
}

TEST_F(OneD, ALengthWithoutSeparatorFailsAndTheSuffixIsCleared) {
  std::istringstream in("3<1, 2, 3>");
  AsciiReader r(in);
  r.set_delimiter_scheme(kString);
  Int4OneDArray v;
  EXPECT_NE(v.adtAsciiToMem(r), 0);
  EXPECT_EQ(r.error_suffix(), nullptr);
  r.clear_error();
  // A length that disagrees with the list fails in the list.
  EXPECT_NE(readText(v, "2;<1, 2, 3>"), 0);
}

TEST_F(OneD, ConstructionFromValuesLocalAndBeyondTheLocalLimit) {
  for (uint32_t n : {1u, 266u, 267u, 400u, 70000u}) {
    SCOPED_TRACE(n);
    std::vector<int> values(n);
    for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int>(i * 7 - 1000);
    Int4OneDArray v(n, values.data());
    EXPECT_EQ(v.dim(), n);
    EXPECT_EQ(v.islocal(), n <= 266);
    EXPECT_EQ(elements(v), values);
  }
  // Chunks that the cache cannot hold all at once are refused: an empty
  // array, the error recorded, the values never read.
  em.Reset();
  Int4OneDArray huge(200 * 32000 + 1, nullptr);
  EXPECT_EQ(huge.dim(), 0u);
  EXPECT_EQ(em.GetInternalErrorCode(), adtOUT_OF_BOUNDS);
  // The text a catalog list is written in.
  const int types[] = {15, 0};
  Int4OneDArray list(2, types);
  EXPECT_EQ(writeText(list, kLoad), "<2;<15, 0>>");
  const char bytes[] = {'A', static_cast<char>(0xFF), 'z'};
  CharOneDArray c(3, bytes);
  char got = 0;
  ASSERT_EQ(c.getVal(1, got), 0);
  EXPECT_EQ(got, static_cast<char>(0xFF));
}

TEST_F(OneD, ElementAccessBoundsAndGrowth) {
  Int4OneDArray v;
  ASSERT_EQ(readText(v, "2;<5, 6>"), 0);
  int x = 0;
  ASSERT_EQ(v.getVal(1, x), 0);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(v.getVal(2, x), adtOUT_OF_BOUNDS);
  EXPECT_EQ(v.setVal(2, 7), adtOUT_OF_BOUNDS);
  EXPECT_EQ(v.dim(), 2u);
  // An UNLIMITED one grows on a write, never on a read.
  Int4OneDArray u;
  StringArray p;
  p << "UNLIMITED";
  ASSERT_EQ(u.setParams(p), 0);
  ASSERT_EQ(readText(u, "2;<5, 6>"), 0);
  ASSERT_TRUE(u.unlimDim());
  EXPECT_EQ(u.getVal(5, x), adtOUT_OF_BOUNDS);
  EXPECT_EQ(u.dim(), 2u);
  ASSERT_EQ(u.setVal(5, 9), 0);
  EXPECT_EQ(elements(u), (std::vector<int>{5, 6, 0, 0, 0, 9}));
  // Into chunks once past the local limit.
  u.setAccessPtr(&access);
  ASSERT_EQ(u.intSetVal(1000, 11, stores), 0);
  EXPECT_FALSE(u.islocal());
  ASSERT_EQ(u.getVal(1000, x), 0);
  EXPECT_EQ(x, 11);
  ASSERT_EQ(u.getVal(1, x), 0);
  EXPECT_EQ(x, 6);
}

TEST_F(OneD, TheRegistryMakesOneDimensionalValues) {
  baseAdt* made = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(T::_Int4OneDArray), made), 0);
  std::unique_ptr<baseAdt> v(made);
  EXPECT_EQ(typeid(*v), typeid(Int4OneDArray));
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(T::_CharOneDArray), made), 0);
  std::unique_ptr<baseAdt> c(made);
  EXPECT_EQ(typeid(*c), typeid(CharOneDArray));
  std::unique_ptr<baseAdt> fresh(c->dupBaseType());
  EXPECT_EQ(typeid(*fresh), typeid(CharOneDArray));
  EXPECT_EQ(static_cast<CharOneDArray&>(*fresh).dim(), 0u);
  EXPECT_EQ(static_cast<CharOneDArray&>(*fresh).rank(), 1u);
}

// GETVAL and SETVAL.
TEST_F(OneD, GetValAndItsIndexChecks) {
  Int4OneDArray v;
  ASSERT_EQ(readText(v, "3;<4, 5, 6>"), 0);
  Int4Adt result;
  struct {
    int index;
    int rc;
    int value;
  } cases[] = {{0, 0, 4}, {2, 0, 6}, {-1, adtBAD_INDEX, 0}, {3, adtOUT_OF_BOUNDS, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Int4Adt index(c.index);
    result.setIntVal(99);
    EXPECT_EQ(run(v, T::_get_val, {&index}, result), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(result.getIntVal(), c.value);
    }
  }
  // A read never grows an UNLIMITED array.
  Int4OneDArray u;
  StringArray p;
  p << "UNLIMITED";
  ASSERT_EQ(u.setParams(p), 0);
  ASSERT_EQ(readText(u, "1;<8>"), 0);
  Int4Adt one(1);
  EXPECT_EQ(run(u, T::_get_val, {&one}, result), adtOUT_OF_BOUNDS);
  EXPECT_EQ(u.dim(), 1u);
  // An argument of another type is a broken plan.
  Int4OneDArray notAnIndex;
  EXPECT_EQ(run(v, T::_get_val, {&notAnIndex}, result), adtFAILURE);
}

TEST_F(OneD, SetValReturnsAChangedCopy) {
  Int4OneDArray v, result;
  ASSERT_EQ(readText(v, "1;<4>"), 0);
  Int4Adt index(0), value(9);
  ASSERT_EQ(run(v, T::_set_val, {&index, &value, &stores}, result), 0);
  EXPECT_EQ(elements(result), (std::vector<int>{9}));
  EXPECT_EQ(elements(v), (std::vector<int>{4}));
  Int4Adt beyond(1), negative(-1);
  EXPECT_EQ(run(v, T::_set_val, {&beyond, &value, &stores}, result), adtOUT_OF_BOUNDS);
  EXPECT_EQ(run(v, T::_set_val, {&negative, &value, &stores}, result), adtBAD_INDEX);
  EXPECT_EQ(result.dim(), 0u);  // emptied before the check
  EXPECT_EQ(elements(v), (std::vector<int>{4}));
}

// A chunked array's copy names the source's records: the result of SETVAL
// and WRITESUBARRAY writes records of its own, so the source's records and
// elements stay as they were, also after the result is stored.
TEST_F(OneD, WritesIntoAChunkedCopyNeverTouchTheSourceRecords) {
  Int4OneDArray v;
  makeChunked(v, 100000);
  ASSERT_EQ(v.memToDb(), 0);
  const auto before = snapshot();
  Int4OneDArray set, written;
  Int4Adt index(5), value(-1);
  ASSERT_EQ(run(v, T::_set_val, {&index, &value, &stores}, set), 0);
  ASSERT_EQ(set.memToDb(), 0);
  const int three[] = {-7, -8, -9};
  Int4OneDArray values(3, three);
  Int4Adt start(99990), count(3), stride(2);
  ASSERT_EQ(run(v, T::_write_subarray, {&start, &count, &stride, &values, &stores}, written), 0);
  ASSERT_EQ(written.memToDb(), 0);
  for (const auto& [oid, bytes] : before) {
    ASSERT_NE(access.find(oid), nullptr);
    EXPECT_EQ(access.find(oid)->bytes, bytes);
  }
  int x = 0;
  ASSERT_EQ(v.getVal(5, x), 0);
  EXPECT_EQ(x, 5);
  ASSERT_EQ(set.getVal(5, x), 0);
  EXPECT_EQ(x, -1);
  ASSERT_EQ(set.getVal(6, x), 0);
  EXPECT_EQ(x, 6);
  for (uint32_t i : {99990u, 99992u, 99994u}) {
    ASSERT_EQ(written.getVal(i, x), 0);
    EXPECT_EQ(x, -7 - static_cast<int>(i - 99990) / 2);
  }
  ASSERT_EQ(written.getVal(99991, x), 0);
  EXPECT_EQ(x, 99991);
  // The results read back from their records alone.
  Int4OneDArray back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, Bytes(set.data(), set.data() + set.size())), 0);
  ASSERT_EQ(back.getVal(5, x), 0);
  EXPECT_EQ(x, -1);
}

// SETVAL and WRITESUBARRAY copy on write: the result names the argument's
// records for the chunks it leaves alone and writes records of its own only
// for the chunks it changes. The argument's records stay as they were, also
// when the result is stored, read back, written into again and dropped.
TEST_F(OneD, SetValAndWriteSubArrayWriteOnlyTheChunksTheyChange) {
  Int4OneDArray v;
  makeChunked(v, 100000);  // four chunks of 25000
  ASSERT_EQ(v.memToDb(), 0);
  const auto before = snapshot();
  const int three[] = {-7, -8, -9};
  Int4OneDArray values(3, three);
  const struct {
    const char* what;
    std::vector<uint32_t> indices;  // the elements set: -1, or -7, -8, -9
    int chunks;                     // the chunks they lie in
  } cases[] = {
      {"SETVAL in chunk 0", {5}, 1},
      {"WRITESUBARRAY across chunks 0 and 1", {24999, 25000, 25001}, 2},
      {"WRITESUBARRAY into chunks 0, 1 and 3", {10, 40010, 80010}, 3},
  };
  // Records written in the data file (store 1) and writes to the
  // argument's records.
  const auto chunkWrites = [&](int& own, int& theirs) {
    own = theirs = 0;
    for (const auto& c : access.calls) {
      const bool argument = before.count(c.oid) != 0;
      if (c.op == MemAccess::kCreate && c.oid.file == MemAccess::file(11)) ++own;
      if ((c.op == MemAccess::kUpdate || c.op == MemAccess::kDestroy) && argument) ++theirs;
    }
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    access.clearLog();
    Int4OneDArray result;
    if (k.indices.size() == 1) {
      Int4Adt index(static_cast<int>(k.indices[0])), value(-1);
      ASSERT_EQ(run(v, T::_set_val, {&index, &value, &stores}, result), 0);
    } else {
      const uint32_t stride = k.indices[1] - k.indices[0];
      Int4Adt start(static_cast<int>(k.indices[0])), count(3), step(static_cast<int>(stride));
      ASSERT_EQ(run(v, T::_write_subarray, {&start, &count, &step, &values, &stores}, result), 0);
    }
    ASSERT_EQ(result.memToDb(), 0);
    int own = 0, theirs = 0;
    chunkWrites(own, theirs);
    EXPECT_EQ(own, k.chunks) << "only the changed chunks get records";
    EXPECT_EQ(theirs, 0);
    for (uint32_t i = 0; i < 100000; i += 997) {
      int x = 0;
      ASSERT_EQ(result.getVal(i, x), 0);
      EXPECT_EQ(x, static_cast<int>(i)) << i;
    }
    for (size_t j = 0; j < k.indices.size(); ++j) {
      int x = 0;
      ASSERT_EQ(result.getVal(k.indices[j], x), 0);
      EXPECT_EQ(x, k.indices.size() == 1 ? -1 : three[j]);
      ASSERT_EQ(v.getVal(k.indices[j], x), 0);
      EXPECT_EQ(x, static_cast<int>(k.indices[j]));
    }

    // Read back from its record (which then names the result's own
    // records too), written into where it still names the argument's,
    // stored and dropped: the argument's records stay.
    Int4OneDArray back;
    back.setAccessPtr(&access);
    ASSERT_EQ(load(back, Bytes(result.data(), result.data() + result.size())), 0);
    ASSERT_EQ(back.intSetVal(60000, -5, stores), 0);
    ASSERT_EQ(back.memToDb(), 0);
    int x = 0;
    ASSERT_EQ(back.getVal(60000, x), 0);
    EXPECT_EQ(x, -5);
    access.clearLog();
    ASSERT_EQ(back.dropLargeData(), 0);
    chunkWrites(own, theirs);
    EXPECT_EQ(theirs, 0) << "a drop destroys only its own records";
    for (const auto& [oid, bytes] : before) {
      ASSERT_NE(access.find(oid), nullptr);
      EXPECT_EQ(access.find(oid)->bytes, bytes);
    }
    ASSERT_EQ(v.getVal(60000, x), 0);
    EXPECT_EQ(x, 60000);
  }
}

// READSUBARRAY.
TEST_F(OneD, ReadSubArrayRangesAndRefusals) {
  Int4OneDArray v;
  ASSERT_EQ(readText(v, "7;<0, 10, 20, 30, 40, 50, 60>"), 0);
  struct {
    int start, count, stride;
    int rc;
    std::vector<int> out;
  } cases[] = {
      {1, 2, 3, 0, {10, 40}},
      {0, 7, 1, 0, {0, 10, 20, 30, 40, 50, 60}},
      {6, 1, 5, 0, {60}},
      {0, 0, 1, adtBAD_HS_ARGS, {}},
      {0, 1, 0, adtBAD_HS_ARGS, {}},
      {-1, 1, 1, adtBAD_HS_ARGS, {}},
      {1, 3, 3, adtOUT_OF_BOUNDS, {}},  // the last element, 7, is the length
      {7, 1, 1, adtOUT_OF_BOUNDS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.count << " " << c.stride);
    Int4Adt start(c.start), count(c.count), stride(c.stride);
    Int4OneDArray result;
    ASSERT_EQ(readText(result, "1;<99>"), 0);
    EXPECT_EQ(run(v, T::_read_subarray, {&start, &count, &stride, &stores}, result), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(elements(result), c.out);
    }
    if (c.rc == adtBAD_HS_ARGS) {
      EXPECT_EQ(result.dim(), 0u);
    }
  }
  EXPECT_EQ(v.dim(), 7u);
  // The entry point of the large types: count consecutive elements.
  int buf[3] = {-1, -1, -1};
  ASSERT_EQ(v.readSubArray(4, 3, buf, 1), 0);
  EXPECT_EQ(std::vector<int>(buf, buf + 3), (std::vector<int>{40, 50, 60}));
  int untouched[3] = {-1, -1, -1};
  EXPECT_EQ(v.readSubArray(5, 3, untouched, 1), adtOUT_OF_BOUNDS);
  EXPECT_EQ(std::vector<int>(untouched, untouched + 3), (std::vector<int>{-1, -1, -1}));
}

TEST_F(OneD, ReadSubArrayOfACharArrayIntoChunks) {
  std::vector<char> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  CharOneDArray v(static_cast<unsigned>(bytes.size()), bytes.data());
  CharOneDArray result;
  result.setAccessPtr(&access);
  Int4Adt start(10), count(2000), stride(2);
  ASSERT_EQ(run(v, T::_read_subarray, {&start, &count, &stride, &stores}, result), 0);
  EXPECT_FALSE(result.islocal());
  ASSERT_EQ(result.dim(), 2000u);
  for (uint32_t i = 0; i < 2000; i += 333) {
    char c = 0;
    ASSERT_EQ(result.getVal(i, c), 0);
    EXPECT_EQ(c, bytes[10 + 2 * i]);
  }
}

// WRITESUBARRAY.
TEST_F(OneD, WriteSubArrayReplacesGrowsAndRefuses) {
  Int4OneDArray v;
  ASSERT_EQ(readText(v, "4;<1, 2, 3, 4>"), 0);
  const int two[] = {8, 9};
  Int4OneDArray values(2, two);
  struct {
    int start, count, stride;
    int rc;
    std::vector<int> out;
  } cases[] = {
      {1, 2, 2, 0, {1, 8, 3, 9}},       {0, 2, 1, 0, {8, 9, 3, 4}},
      {0, 3, 1, adtBAD_NUM_VALUES, {}}, {3, 2, 1, adtOUT_OF_BOUNDS, {}},
      {0, 2, 0, adtBAD_HS_ARGS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.count << " " << c.stride);
    Int4Adt start(c.start), count(c.count), stride(c.stride);
    Int4OneDArray result;
    EXPECT_EQ(run(v, T::_write_subarray, {&start, &count, &stride, &values, &stores}, result),
              c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(elements(result), c.out);
    }
    EXPECT_EQ(elements(v), (std::vector<int>{1, 2, 3, 4}));
  }
  // Past the length an UNLIMITED array grows.
  Int4OneDArray u;
  StringArray p;
  p << "UNLIMITED";
  ASSERT_EQ(u.setParams(p), 0);
  ASSERT_EQ(readText(u, "4;<1, 2, 3, 4>"), 0);
  Int4Adt start(3), count(2), stride(1);
  Int4OneDArray grown;
  ASSERT_EQ(run(u, T::_write_subarray, {&start, &count, &stride, &values, &stores}, grown), 0);
  EXPECT_EQ(elements(grown), (std::vector<int>{1, 2, 3, 8, 9}));
  EXPECT_EQ(u.dim(), 4u);
}

TEST_F(OneD, TheCheckKnowsOnlyTheOneDimensionalFunctions) {
  Int4OneDArray v;
  ASSERT_EQ(readText(v, "2;<1, 2>"), 0);
  Int4Adt a(0);
  baseAdt* args[1] = {&a};
  for (AdtInfo::FuncId f : {T::_read_hyperslab_array, T::_clip_raster, T::_avg_raster}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(v.checkArgs(f, args, 1), adtFUNC_NOT_FOUND);
  }
  for (AdtInfo::FuncId f : {T::_avg_agg_array, T::_ascii_to_mem_II, T::_large_copy,
                            T::_coerce_large_copy, T::_coerce_ascii_to_mem_II})
    EXPECT_EQ(v.checkArgs(f, args, 1), 0) << f;
  // Arguments not known yet are not checked.
  baseAdt* unknown[5] = {};
  EXPECT_EQ(v.checkArgs(T::_write_subarray, unknown, 5), 0);
  EXPECT_EQ(v.checkArgs(T::_get_val, unknown, 1), 0);
}

TEST_F(OneD, MemoryEstimates) {
  Int4OneDArray ints, large;
  makeChunked(large, 50000);
  CharOneDArray chars;
  MemUseHint hint;
  MemUseInfo info;
  Int4Adt index(0), value(1);
  const baseAdt* args[3] = {&index, &value, &stores};
  // Empty arrays are estimated as large ones, so the class's own estimate
  // is asked.
  ASSERT_EQ(ints.getMemUse(T::_set_val, args, 3, hint, info), 0);
  EXPECT_EQ(info._min[0], 1u);
  EXPECT_EQ(info._min[1], 1u);
  EXPECT_EQ(info._max[0], 1u);
  EXPECT_EQ(info._max[1], 1u);
  EXPECT_EQ(chars.getMemUse(T::_set_val, args, 3, hint, info), adtFUNC_NOT_FOUND);
  EXPECT_EQ(ints.getMemUse(T::_get_val, args, 1, hint, info), adtFUNC_NOT_FOUND);
  // READSUBARRAY is estimated as READHYPERSLAB with the count as the edge.
  Int4Adt start(0), count(100000), stride(1);
  const baseAdt* range[4] = {&start, &count, &stride, &stores};
  ASSERT_EQ(large.getMemUse(T::_read_subarray, range, 4, hint, info), 0);
  EXPECT_EQ(info._min[1], 8u);  // 100000 ints: 4 chunks in one row, twice
  Int4Adt more(1000000);
  const baseAdt* wide[4] = {&start, &more, &stride, &stores};
  ASSERT_EQ(large.getMemUse(T::_read_subarray, wide, 4, hint, info), 0);
  EXPECT_EQ(info._min[1], 64u);  // 32 chunks
  // An empty array is estimated as a two-dimensional one: the one count is
  // not taken for its two edges.
  ASSERT_EQ(ints.getMemUse(T::_read_subarray, wide, 4, hint, info), 0);
  EXPECT_EQ(info._min[1], 4u);  // a tenth of each of 3000 x 3000: 3 chunks, 2 a row
}

}  // namespace one_d_array_tests
}  // namespace
