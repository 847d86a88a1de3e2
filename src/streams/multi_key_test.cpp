// Tests of multi-attribute sort keys: attribute order, directions, nulls,
// the copying form and failures of a later attribute that is never reached.
#include "multi_key.h"

#include <gtest/gtest.h>

#include <limits>

#include "tuple_fixture.h"

namespace {

// Builds its keys through the sharing form of setKeyValues, so most tests here compare values that
// may still refer to a tuple's bytes.
class MultiKeyTest : public TupleTest {
 protected:
  // Keys on (a INT, b STRING) of the worked relation.
  std::vector<AttrRec> keyAttrs() {
    const std::vector<AttrRec> w = worked();
    return {w[0], w[1]};
  }
  // A null a or b becomes a null attribute of the tuple. The key may refer to t's bytes, so t has
  // to stay alive and unchanged while k is compared. A failed ASSERT returns from this helper
  // only; the test itself runs on.
  void setKey(MultiKey& k, Tuple& t, std::unique_ptr<baseAdt> a, std::unique_ptr<baseAdt> b) {
    ASSERT_EQ(buildWorked(t, a.get(), b.get(), nullptr, nullptr), 0);
    const auto attrs = keyAttrs();
    k.prepare(2, attrs.data());
    ASSERT_EQ(k.setKeyValues(t, attrs.data()), 0);
  }
};

TEST_F(MultiKeyTest, AttributesDecideInOrderEachInItsDirection) {
  const bool up[] = {true, true}, upDown[] = {true, false}, down[] = {false, false};
  struct Case {
    const char* what;
    int a1;
    const char* b1;
    int a2;
    const char* b2;
    const bool* dirs;
    int sign;
  };
  // In "second attribute descending" the first values tie at 1, "b" against "a" gives a positive
  // result, and the false direction turns it negative. In "first descending" 1 against 2 gives a
  // negative result that is reversed at once, and the loop ends before "z" and "a" are looked at.
  const Case cases[] = {
      {"second attribute decides", 1, "b", 1, "a", up, 1},
      {"second attribute descending", 1, "b", 1, "a", upDown, -1},
      {"first attribute decides", 1, "z", 2, "a", up, -1},
      {"first descending", 1, "z", 2, "a", down, 1},
      {"equal", 3, "q", 3, "q", up, 0},
  };
  for (const Case& c : cases) {
    MultiKey k1, k2;
    Tuple t1, t2;
    setKey(k1, t1, intV(c.a1), strV(c.b1));
    setKey(k2, t2, intV(c.a2), strV(c.b2));
    // Starting from 99, a compare that left the result alone would fail the "equal" case.
    int r = 99;
    ASSERT_EQ(k1.compare(&k2, c.dirs, r), 0) << c.what;
    // Only the sign is promised for values compared by their own type, so the result is reduced to
    // -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
  }
}

TEST_F(MultiKeyTest, ANullSortsFirstAscendingAndLastDescending) {
  const bool up[] = {true, true}, down[] = {false, true};
  MultiKey n, five, n2;
  Tuple tn, t5, tn2;
  setKey(n, tn, nullptr, strV("x"));
  setKey(five, t5, intV(5), strV("x"));
  setKey(n2, tn2, nullptr, strV("y"));
  int r = 0;
  ASSERT_EQ(n.compare(&five, up, r), 0);
  // The exact value can be tested here because compare itself sets -1 or 1 when one side is null.
  EXPECT_EQ(r, -1);
  ASSERT_EQ(n.compare(&five, down, r), 0);
  EXPECT_EQ(r, 1);
  ASSERT_EQ(n.compare(&n2, up, r), 0);
  EXPECT_LT(r, 0) << "two nulls tie and the next attribute decides";
}

TEST_F(MultiKeyTest, ALaterAttributeIsNotReachedOnceOneDiffers) {
  const bool up[] = {true, true};
  MultiKey k1, k2;
  Tuple t1, t2;
  setKey(k1, t1, intV(1), strV("a"));
  setKey(k2, t2, intV(2), strV("a"));
  // Take away the other's second value: comparing it would fail.
  delete k2.keyValues[1];
  // The null pointer replaces the one just deleted, and compare answers it with tarvATTR_INVALID
  // when it gets that far.
  k2.keyValues.setElement(1, nullptr);
  int r = 0;
  EXPECT_EQ(k1.compare(&k2, up, r), 0);
  EXPECT_LT(r, 0);
  // Now both first values are 2, so the loop goes on to attribute 1 and meets the null pointer.
  setKey(k1, t1, intV(2), strV("a"));
  EXPECT_EQ(k1.compare(&k2, up, r), tarvATTR_INVALID) << "reached, it fails";
}

TEST_F(MultiKeyTest, NoAttributesAlwaysTieAndRidsTakeNoPart) {
  MultiKey a, b;
  int r = 5;
  // With no attributes the loop body never runs: the null direction array is not read, and the 5
  // in r is replaced by 0.
  ASSERT_EQ(a.compare(&b, nullptr, r), 0);
  EXPECT_EQ(r, 0);
  Tuple t;
  ASSERT_EQ(buildWorked(t, intV(4).get(), strV("s").get(), nullptr, nullptr), 0);
  const auto attrs = keyAttrs();
  a.prepare(2, attrs.data());
  b.prepare(2, attrs.data());
  rid_t r1, r2;
  r1.slot = 1;
  r2.slot = 2;
  ASSERT_EQ(a.setKeyValues(t, attrs.data(), r1), 0);
  ASSERT_EQ(b.setKeyValues(t, attrs.data(), r2), 0);
  const bool up[] = {true, true};
  ASSERT_EQ(a.compare(&b, up, r), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(a.rid.slot, 1);
}

TEST_F(MultiKeyTest, TheRecordIdFormKeepsItsOwnCopy) {
  Tuple t;
  ASSERT_EQ(buildWorked(t, intV(4).get(), strV("first").get(), nullptr, nullptr), 0);
  const auto attrs = keyAttrs();
  MultiKey k;
  k.prepare(2, attrs.data());
  rid_t r;
  r.slot = 7;
  ASSERT_EQ(k.setKeyValues(t, attrs.data(), r), 0);
  // Rebuilding the same tuple would show through in the key if its values still referred to the
  // tuple's bytes.
  ASSERT_EQ(buildWorked(t, intV(9).get(), strV("other").get(), nullptr, nullptr), 0);
  EXPECT_EQ(intOf(k.keyValues[0]), 4);
  EXPECT_EQ(strOf(k.keyValues[1]), "first");
  EXPECT_EQ(k.rid.slot, 7);
}

TEST_F(MultiKeyTest, PrintLabelsByLengthNotType) {
  const std::vector<AttrRec> w = worked();
  // Only the REAL attribute's length, which is not -1, gives it the label "IntAdt".
  const std::vector<AttrRec> attrs = {w[3], w[1]};  // REAL, then STRING
  Tuple t;
  ASSERT_EQ(buildWorked(t, nullptr, strV("s").get(), nullptr, realV(2.5).get()), 0);
  MultiKey k;
  k.prepare(2, attrs.data());
  ASSERT_EQ(k.setKeyValues(t, attrs.data()), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(k.printKeyValues(t, attrs.data()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("IntAdt"), std::string::npos) << out;
  EXPECT_LT(out.find("IntAdt"), out.find("StringAdt")) << out;
}

// REAL's own compare calls 1.0 and 1.0000005 equal and a NaN greater than
// everything from both sides; a key orders REALs exactly, NaN last.
TEST_F(MultiKeyTest, RealValuesCompareExactlyWithNaNLast) {
  const std::vector<AttrRec> w = worked();
  const std::vector<AttrRec> attrs = {w[3]};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int sign;
  };
  // The first two pairs differ by 5e-7, well inside REAL's tolerance of 1e-5, and still have to be
  // ordered. NaN is tried on each side, as its place must not depend on which key asks.
  const Case cases[] = {
      {1.0, 1.0000005, -1}, {1.000001, 1.0000005, 1}, {1.0, 1.0, 0},
      {nan, 1.0, 1},        {1.0, nan, -1},           {nan, nan, 0},
      {-0.0, 0.0, 0},       {-1e300, 1e-300, -1},
  };
  const bool up[] = {true}, down[] = {false};
  for (const Case& c : cases) {
    // The tuples are declared before the keys and so outlive them, as the sharing form needs.
    Tuple ta, tb;
    ASSERT_EQ(buildWorked(ta, nullptr, nullptr, nullptr, realV(c.a).get()), 0);
    ASSERT_EQ(buildWorked(tb, nullptr, nullptr, nullptr, realV(c.b).get()), 0);
    MultiKey ka, kb;
    ka.prepare(1, attrs.data());
    kb.prepare(1, attrs.data());
    ASSERT_EQ(ka.setKeyValues(ta, attrs.data()), 0);
    ASSERT_EQ(kb.setKeyValues(tb, attrs.data()), 0);
    int r = 99;
    ASSERT_EQ(ka.compare(&kb, up, r), 0);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    ASSERT_EQ(ka.compare(&kb, down, r), 0);
    // Reversal applies to NaN as well: against 1.0 it gives 1 ascending and -1 descending, so
    // descending order puts NaN first. Ties stay 0 both ways.
    EXPECT_EQ((r > 0) - (r < 0), -c.sign) << c.a << " " << c.b << " descending";
  }
}

}  // namespace
