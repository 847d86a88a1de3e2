// Tests of the value base class: its stored-form buffer, the default
// comparisons, copies through the stored form, coercion and hashing.
#include "base_adt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "adt_test_fixture.h"
#include "tarv_rectangle.h"
#include "test_adts.h"

namespace {

using AttrType = AdtInfo::AttrType;
using BaseAdt = AdtTest;

// The buffer is made by the first allocate, so a fresh value has a null data pointer and
// instanceSize counts no buffer bytes.
TEST_F(BaseAdt, NewValueIsEmpty) {
  TestIntAdt v;
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.getAccessPtr(), nullptr);
  EXPECT_EQ(v.instanceSize(), sizeof(baseAdt));
  EXPECT_TRUE(v.setNullFlag(true));
  EXPECT_TRUE(v.isNull());
}

// Two numbers are at play: size(), which follows every allocate, and the capacity, which only
// grows. instanceSize shows the capacity, so it stays 4 above the base while size() is 0.
TEST_F(BaseAdt, AllocateGrowsToExactlyTheSizeAndKeepsBytes) {
  TestIntAdt v;
  v.allocate(4);
  ASSERT_NE(v.data(), nullptr);
  std::memcpy(v.data(), "abcd", 4);
  char* first = v.data();

  // Smaller or zero: same buffer, same bytes, capacity kept.
  v.allocate(0);
  EXPECT_EQ(v.data(), first);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.instanceSize(), sizeof(baseAdt) + 4);
  v.allocate(3);
  EXPECT_EQ(v.data(), first);
  // Reads four bytes although size() is 3: the capacity is still 4, and a smaller allocate touches
  // no byte.
  EXPECT_EQ(std::string(v.data(), 4), "abcd");

  // Larger: the first bytes carried over, the rest zero.
  v.allocate(10);
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.instanceSize(), sizeof(baseAdt) + 10);
  // growBuffer copies the old capacity (4), not the last size (3), so the 'd' survives. The
  // explicit length 10 is needed because the literal contains zero bytes.
  EXPECT_EQ(std::string(v.data(), 10), std::string("abcd\0\0\0\0\0\0", 10));
}

// The buffer is freed with the value also when allocate(0) left its size at
// 0 (the sanitizer build reports the leak otherwise).
TEST_F(BaseAdt, BufferOfSizeZeroIsFreed) {
  auto v = std::make_unique<TestIntAdt>();
  v->allocate(64);
  v->allocate(0);
  // This is unique_ptr's reset, which deletes the value, not baseAdt::reset.
  v.reset();
  SUCCEED();
}

TEST_F(BaseAdt, ResetDataPtrHandsTheBufferOver) {
  TestIntAdt v(7);
  ASSERT_EQ(v.memToDb(), 0);
  // From here until resetDataPtr two owners hold the same block; without that call both would
  // delete[] it.
  std::unique_ptr<char[]> taken(v.data());
  v.resetDataPtr();
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.size(), 0u);
  v.allocate(2);
  EXPECT_NE(v.data(), nullptr);
  // The old block is still held by taken, so the new buffer cannot have its address. The capacity
  // went back to 0 as well, which is why allocate(2) makes a buffer of 2 bytes.
  EXPECT_NE(v.data(), taken.get());
  EXPECT_EQ(v.instanceSize(), sizeof(baseAdt) + 2);
}

// The type supplies equal and lessThan, and the other four follow from them: for 2 and 1 both are
// false, so > and >= hold while <= does not. overlap is false by default even for equal values.
TEST_F(BaseAdt, ComparisonsFromEqualAndLessThan) {
  struct {
    int a, b;
    bool ne, le, gt, ge;
  } cases[] = {
      {1, 1, false, true, false, true},
      {1, 2, true, true, false, false},
      {2, 1, true, false, true, true},
  };
  for (const auto& c : cases) {
    TestIntAdt a(c.a), b(c.b);
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(a.notEqual(b), c.ne);
    EXPECT_EQ(a.lessOrEqual(b), c.le);
    EXPECT_EQ(a.greaterThan(b), c.gt);
    EXPECT_EQ(a.greaterOrEqual(b), c.ge);
    EXPECT_FALSE(a.overlap(b));
    EXPECT_TRUE(a.notoverlap(b));
  }
}

// A type with only equal: nothing is less, so >= always holds and > holds
// for every pair that is not equal.
TEST_F(BaseAdt, ComparisonsWithoutLessThan) {
  // greaterThan is "neither less nor equal". With lessThan fixed at false, 10 and 12 are each
  // greater than the other, and lessOrEqual comes down to equal.
  TestDecAdt a, b;
  a.precision = 10;
  b.precision = 12;
  EXPECT_FALSE(a.lessThan(b));
  EXPECT_TRUE(a.greaterOrEqual(b));
  EXPECT_TRUE(b.greaterOrEqual(a));
  EXPECT_TRUE(a.greaterThan(b));
  EXPECT_TRUE(b.greaterThan(a));
  EXPECT_FALSE(a.lessOrEqual(b));
  b.precision = 10;
  EXPECT_FALSE(a.greaterThan(b));
  EXPECT_TRUE(a.lessOrEqual(b));
}

TEST_F(BaseAdt, CloneCopiesValueNullFlagAndAccess) {
  TestAccess access;
  TestIntAdt v(-5);
  v.setAccessPtr(&access);
  std::unique_ptr<baseAdt> c(v.clone());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<TestIntAdt&>(*c).value, -5);
  EXPECT_FALSE(c->isNull());
  EXPECT_EQ(c->getAccessPtr(), &access);

  // The null flag is not carried by dbToMem; clone sets it separately after the bytes are read.
  v.setNullFlag(true);
  std::unique_ptr<baseAdt> n(v.clone());
  EXPECT_TRUE(n->isNull());
  EXPECT_NE(dynamic_cast<TestIntAdt*>(n.get()), nullptr);
  EXPECT_EQ(n->getAccessPtr(), &access);
}

TEST_F(BaseAdt, CopyTakesValueAndNullFlagButNotAccess) {
  TestAccess a1, a2;
  TestIntAdt src(99), dst(1);
  src.setAccessPtr(&a1);
  dst.setAccessPtr(&a2);
  src.setNullFlag(true);
  EXPECT_EQ(dst.copy(src), 0);
  EXPECT_EQ(dst.value, 99);
  EXPECT_TRUE(dst.isNull());
  EXPECT_EQ(dst.getAccessPtr(), &a2);
}

// copy returns as soon as dbToMem fails, before it takes over src's null flag.
TEST_F(BaseAdt, CopyPassesOnAFailureWithATrace) {
  TestIntAdt dst(1);
  TestDecAdt src;  // 8 stored bytes, which an INT refuses
  EXPECT_EQ(dst.copy(src), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(dst.value, 1);
  EXPECT_NE(internal().find("called at base_adt.cpp:"), std::string::npos);
}

// The reverse of copy: the access pointer goes along and the null flag does not. The target is
// reset once, before it reads the bytes.
TEST_F(BaseAdt, CloneIntoInstanceKeepsTargetNullFlag) {
  TestAccess access;
  TestIntAdt src(12), dst(3);
  src.setAccessPtr(&access);
  src.setNullFlag(true);
  EXPECT_EQ(src.cloneIntoInstance(dst), 0);
  EXPECT_EQ(dst.value, 12);
  EXPECT_FALSE(dst.isNull());
  EXPECT_EQ(dst.resets, 1);
  EXPECT_EQ(dst.getAccessPtr(), &access);
}

// An INT whose stored form cannot be built.
class UnstorableInt : public TestIntAdt {
 public:
  using TestIntAdt::TestIntAdt;
  int memToDb() override { return ADT_SAVE_ERROR(adtSM_ERROR); }
};

// A copy that could not be made is reported, not passed off as done with
// whatever bytes the buffer held.
TEST_F(BaseAdt, CloneIntoInstancePassesOnAFailure) {
  UnstorableInt src(12);
  src.allocate(4);  // stale bytes: zeros
  TestIntAdt dst(3);
  // memToDb runs before target.reset(), so a failure there leaves the target as it was.
  EXPECT_EQ(src.cloneIntoInstance(dst), adtSM_ERROR);
  EXPECT_EQ(dst.value, 3);
  EXPECT_NE(internal().find("called at base_adt.cpp:"), std::string::npos);
}

// The identifiers are compared before anything is built or reset, hence the untouched precision.
// Parameters play no part in that check.
TEST_F(BaseAdt, CloneIntoInstanceOfAnotherTypeFails) {
  TestIntAdt src(12);
  TestDecAdt dst;
  dst.precision = 5;
  EXPECT_EQ(src.cloneIntoInstance(dst), adtFAILURE);
  EXPECT_EQ(dst.precision, 5);
  EXPECT_EQ(em.GetUserErrorCode(), -8001);
}

TEST_F(BaseAdt, Coerce) {
  TestDecAdt d102;
  d102.precision = 10;
  d102.scale = 2;
  TestDecAdt plain;
  StringArray p102("[2][2]10[1]2"), p103("[2][2]10[1]3");
  // A target without parameters accepts any value of its identifier. A parameterized value needs
  // an exact match, so scale 2 does not pass for 3; a plain one is left to fitsParams, which
  // refuses here.
  struct {
    baseAdt* value;
    AttrType to;
    int rc;
  } cases[] = {
      {&d102, AttrType(AdtInfo::_DecAdt), 0},
      {&d102, AttrType(AdtInfo::_DecAdt, p102), 0},
      {&d102, AttrType(AdtInfo::_DecAdt, p103), adtCANT_COERCE},
      {&plain, AttrType(AdtInfo::_DecAdt, p102), adtCANT_COERCE},
      {&plain, AttrType(AdtInfo::_DecAdt), 0},
      {&d102, AttrType(AdtInfo::_Int4Adt), adtCANT_COERCE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(packed(c.to));
    em.Reset();
    EXPECT_EQ(c.value->coerce(c.to), c.rc);
    // Holds for successes too: a coercion that returns 0 must leave no error behind, which the
    // Reset above makes visible.
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
  }
}

TEST_F(BaseAdt, MissingCapabilitiesAnswerNotImplemented) {
  TestDecAdt d;
  StringArray p;
  int h = 0;
  // Silent: the error manager stays empty.
  EXPECT_EQ(d.getParams(p), adtNOT_IMPLEMENTED);
  EXPECT_EQ(d.getHashValue(h), adtNOT_IMPLEMENTED);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(internal(), "");
  // Recorded.
  int r = 0;
  EXPECT_EQ(d.compare(d, r), adtNOT_IMPLEMENTED);
  EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
  EXPECT_EQ(em.GetUserErrorCode(), -8021);
  char buf[8];
  EXPECT_EQ(d.getIndexType(buf, sizeof buf), adtNOT_IMPLEMENTED);
  TarvRectangle box;
  EXPECT_EQ(d.mbr(box), adtNOT_IMPLEMENTED);
  // Accepted by default.
  EXPECT_EQ(d.setParams(StringArray()), 0);
  EXPECT_EQ(d.checkArgs(AdtInfo::FuncId(3), nullptr, 0), 0);
}

TEST(BaseAdtHash, BufferHashValue) {
  // "ab" gives 97 * 131 + 98 = 12805. Bytes count as signed, so 200 enters as -56, and two 0xFF
  // bytes give -1 * 131 - 1 = -132. These inputs are shorter than eight bytes and take the
  // byte-by-byte loop.
  struct {
    std::string bytes;
    int hash;
  } cases[] = {
      {"", 0},
      {"ab", 12805},
      {std::string(1, static_cast<char>(200)), -56},
      {std::string(2, static_cast<char>(0xFF)), -132},
      // 131^5 overflows: the hash wraps in 32 bits.
      {"zzzzzz", static_cast<int>(static_cast<uint32_t>(
                     122ull * (1 + 131 + 17161 + 2248091 + 294499921ull + 38579489651ull)))},
  };
  for (const auto& c : cases) {
    // A nonzero start shows that the result is written even for empty input, and that the old h is
    // no seed.
    int h = 12345;
    EXPECT_EQ(baseAdt::getBufferHashValue(c.bytes.data(), c.bytes.size(), h), 0);
    EXPECT_EQ(h, c.hash) << c.bytes.size();
  }
}

}  // namespace
