// Tests of the value arrays: shaping from types, attribute records and
// expressions (what was held is deleted, each entry a fresh value of its
// type with its parameters, none where the registry makes no value), the
// shape copy, comparison, sizes, the setters and the one-value variant.
#include "value_array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "array_types.h"
#include "date_adt.h"
#include "hist_adt.h"
#include "id_adts.h"
#include "one_d_array_adt.h"
#include "rectangle_adt.h"
#include "spatial_types.h"
#include "standard_fixture.h"
#include "string_adt.h"
#include "timestamp_adt.h"

namespace {

using T = AdtInfo;
using AttrType = AdtInfo::AttrType;

// Counts its destructions, to see which values an array deletes.
class Counted : public OidAdt {
 public:
  explicit Counted(int* deleted) : _deleted(deleted) {}
  ~Counted() override { ++*_deleted; }

 private:
  int* _deleted;
};

// The shapes of the catalog's attribute records and the projection's
// expressions, as far as an array reads them.
struct AttrRec {
  const char* name;
  AttrType type;
};
struct PredExpr {
  baseAdt* exprValue;
};

class ValueArray : public StandardTest {
 protected:
  void SetUp() override {
    useSpatialTypes();
    useArrayTypes();
    StandardTest::SetUp();
  }
  static std::string text(const baseAdt* v) {
    char buf[128];
    EXPECT_EQ(const_cast<baseAdt*>(v)->memToPGStr(buf, sizeof buf, false), 0);
    return buf;
  }
  static T::_AttrType typeAt(const AdtPtrArray& a, unsigned i) {
    return a[i] != nullptr ? a[i]->myType().baseType() : T::_dummyAdt;
  }
};

const AttrType kDec10_2(T::_DecAdt, StringArray("[2][2]10[1]2"));

TEST_F(ValueArray, AllocatingFromTypesDeletesWhatWasHeldAndMakesFreshValues) {
  int deleted = 0;
  AdtPtrArray a;
  a.allocate(2);
  EXPECT_EQ(a.size(), 2);
  EXPECT_EQ(a[0], nullptr);
  a.setElement(0, new Counted(&deleted));
  a.setElement(1, new Counted(&deleted));

  const AttrType types[] = {AttrType(T::_Int4Adt), AttrType(T::_StringAdt), kDec10_2};
  a.allocate(3, types);
  EXPECT_EQ(deleted, 2);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(typeAt(a, 0), T::_Int4Adt);
  EXPECT_EQ(typeAt(a, 1), T::_StringAdt);
  // The parameters of the type come with the value.
  EXPECT_TRUE(a[2]->myType().deep_eq(kDec10_2));
  EXPECT_EQ(intOf(*a[0]), 0);
  EXPECT_EQ(text(a[1]), "");

  // Shaping again, and emptying, delete every value (the sanitizers see a
  // leak otherwise); an empty array stays empty.
  a.allocate(0);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.array(), nullptr);
  a.cleanup();
  a.allocate(-3);
  EXPECT_EQ(a.size(), 0);
}

TEST_F(ValueArray, AllocatingFromAttributeRecordsAndExpressions) {
  const AttrRec recs[] = {
      {"id", AttrType(T::_OidAdt)}, {"name", AttrType(T::_StringAdt)}, {"price", kDec10_2}};
  AdtPtrArray a;
  a.allocate(3, recs);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(typeAt(a, 0), T::_OidAdt);
  EXPECT_EQ(typeAt(a, 1), T::_StringAdt);
  EXPECT_TRUE(a[2]->myType().deep_eq(kDec10_2));
  AttrRec mutableRecs[] = {{"x", AttrType(T::_RealAdt)}};
  a.allocate(1, mutableRecs);
  EXPECT_EQ(typeAt(a, 0), T::_RealAdt);

  // From expressions: the type of each expression's value, never the value.
  std::unique_ptr<baseAdt> five = makeInt(T::_Int2Adt, 5);
  StringAdt abc("abc");
  PredExpr exprs[] = {{five.get()}, {&abc}, {nullptr}};
  a.allocate(3, exprs);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(typeAt(a, 0), T::_Int2Adt);
  EXPECT_NE(a[0], five.get());
  EXPECT_EQ(intOf(*a[0]), 0);
  EXPECT_EQ(text(a[1]), "");
  EXPECT_EQ(a[2], nullptr);
}

// A type the registry makes no value of leaves its entry none; the
// registry's own failure is what the thread reports, and the others are made.
TEST_F(ValueArray, TypesWithoutAPrototypeLeaveTheirEntryNone) {
  const AttrType types[] = {AttrType(T::_VideoAdt), AttrType(T::_Int4Adt), AttrType(T::_AnyAdt)};
  AdtPtrArray a;
  a.allocate(3, types);
  ASSERT_EQ(a.size(), 3);
  EXPECT_EQ(a[0], nullptr);
  EXPECT_EQ(typeAt(a, 1), T::_Int4Adt);
  EXPECT_EQ(a[2], nullptr);
  EXPECT_NE(internal().find("is not built"), std::string::npos) << internal();
  // Sizes and comparisons go past the none entries.
  EXPECT_EQ(a.totalAdtSize(), a[1]->instanceSize());
  AdtPtrArray b(a);
  EXPECT_TRUE(a == b);
}

TEST_F(ValueArray, ShapeCopyMakesFreshValuesOfTheSameTypes) {
  AdtPtrArray a;
  a.allocate(2);
  a.setElement(0, makeInt(T::_Int4Adt, 5).release());
  a.setElement(1, new StringAdt("abc"));
  AdtPtrArray copy(a);
  ASSERT_EQ(copy.size(), 2);
  EXPECT_NE(copy[0], a[0]);
  EXPECT_NE(copy[1], a[1]);
  EXPECT_EQ(typeAt(copy, 0), T::_Int4Adt);
  EXPECT_EQ(typeAt(copy, 1), T::_StringAdt);
  EXPECT_EQ(intOf(*copy[0]), 0);
  EXPECT_EQ(text(copy[1]), "");
  EXPECT_EQ(text(a[1]), "abc");
}

TEST_F(ValueArray, EqualityComparesEveryEntryOfThisArray) {
  auto pair = [](int n, const char* s) {
    auto a = std::make_unique<AdtPtrArray>();
    a->allocate(2);
    a->setElement(0, makeInt(T::_Int4Adt, n).release());
    a->setElement(1, new StringAdt(s));
    return a;
  };
  auto a = pair(5, "abc"), same = pair(5, "abc"), other = pair(5, "abd");
  EXPECT_TRUE(*a == *same);
  EXPECT_FALSE(*a == *other);
  EXPECT_FALSE(*pair(6, "abc") == *a);

  // Zero entries equal anything; an other array with fewer entries is not
  // compared past its end.
  AdtPtrArray empty;
  EXPECT_TRUE(empty == *a);
  AdtPtrArray one;
  one.allocate(1);
  one.setElement(0, makeInt(T::_Int4Adt, 5).release());
  EXPECT_TRUE(one == *a);
  EXPECT_FALSE(*a == one);
  // Entries of different types are unequal.
  AdtPtrArray real;
  real.allocate(1);
  real.setElement(0, makeReal(7.0).release());
  EXPECT_FALSE(real == one);
}

TEST_F(ValueArray, TotalSizeSumsTheEntries) {
  const AttrType types[] = {AttrType(T::_Int4Adt), AttrType(T::_OidAdt), AttrType(T::_StringAdt)};
  AdtPtrArray a;
  a.allocate(3, types);
  ASSERT_EQ(a.setElement_StringAdt(2, "a longer text than none"), 0);
  uint32_t sum = 0;
  for (unsigned i = 0; i < 3; ++i) sum += a[i]->instanceSize();
  EXPECT_EQ(a.totalAdtSize(), sum);
  EXPECT_GT(a.totalAdtSize(), sizeof(OidAdt));
}

TEST_F(ValueArray, SetElementTakesOwnershipAndLeavesTheOldValueAlive) {
  int deleted = 0;
  auto* old = new Counted(&deleted);
  {
    AdtPtrArray a;
    a.allocate(1);
    a.setElement(0, old);
    auto* replacement = new Counted(&deleted);
    a.setElement(0, replacement);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(a[0], replacement);
  }
  // The array deleted what it held at the end, not the value it let go.
  EXPECT_EQ(deleted, 1);
  old->set(TV_Oid::null);
  delete old;
  EXPECT_EQ(deleted, 2);
}

TEST_F(ValueArray, TypedSettersWriteIntoTheEntryAndKeepItsNullFlag) {
  const AttrType types[] = {AttrType(T::_BoolAdt), AttrType(T::_Int4Adt), AttrType(T::_RealAdt),
                            AttrType(T::_StringAdt), AttrType(T::_RectangleAdt)};
  AdtPtrArray a;
  a.allocate(5, types);
  a[1]->setNullFlag(true);
  a[4]->setNullFlag(true);
  a.setElement_BoolAdt(0, true);
  a.setElement_Int4Adt(1, -42);
  a.setElement_RealAdt(2, 2.5);
  ASSERT_EQ(a.setElement_StringAdt(3, "abc"), 0);
  RectangleAdt r;
  {
    AsciiReader reader("1 2 3 4");
    ASSERT_EQ(r.asciiToMem(reader), 0) << internal();
  }
  ASSERT_EQ(a.setElement_RectangleAdt(4, r), 0);

  EXPECT_TRUE(static_cast<BoolAdt&>(*a[0]).isTrue());
  EXPECT_EQ(intOf(*a[1]), -42);
  EXPECT_TRUE(a[1]->isNull());
  EXPECT_EQ(realOf(*a[2]), 2.5);
  EXPECT_EQ(text(a[3]), "abc");
  EXPECT_TRUE(a[4]->equal(r));
  EXPECT_EQ(text(a[4]), "(1 2, 3 4)");
  EXPECT_TRUE(a[4]->isNull());
  a.setElement_BoolAdt(0, false);
  EXPECT_FALSE(static_cast<BoolAdt&>(*a[0]).isTrue());

  // A string is taken as it stands: the null word is a text like any other,
  // and a null text is the empty one.
  ASSERT_EQ(a.setElement_StringAdt(3, "__NULL__"), 0);
  EXPECT_FALSE(a[3]->isNull());
  EXPECT_EQ(text(a[3]), "__NULL__");
  ASSERT_EQ(a.setElement_StringAdt(3, nullptr), 0);
  EXPECT_EQ(text(a[3]), "");
}

// The calendar and histogram setters copy their source; a date given as none
// leaves day 0.
TEST_F(ValueArray, CalendarAndHistogramSettersCopyTheirSource) {
  const AttrType types[] = {AttrType(T::_DateAdt), AttrType(T::_TimestampAdt),
                            AttrType(T::_HistAdt)};
  AdtPtrArray a;
  a.allocate(3, types);
  ASSERT_EQ(a.size(), 3);
  DateAdt d;
  ASSERT_EQ(d.setNumericValue(729000), 0);
  ASSERT_EQ(a.setElement_DateAdt(0, &d), 0);
  EXPECT_EQ(static_cast<DateAdt&>(*a[0]).getNumericValue(), 729000);
  ASSERT_EQ(a.setElement_DateAdt(0, nullptr), 0);
  EXPECT_EQ(static_cast<DateAdt&>(*a[0]).getNumericValue(), 0);

  TimestampAdt t;
  ASSERT_EQ(t.setValue(1998, 3, 7, 12, 30, 15.5f), 0);
  ASSERT_EQ(a.setElement_TimestampAdt(1, t), 0);
  EXPECT_EQ(static_cast<TimestampAdt&>(*a[1]).getNumericValue(), t.getNumericValue());
  EXPECT_NE(t.getNumericValue(), 0.0);

  HistAdt h;
  for (int v : {3, 1, 4, 1, 5}) ASSERT_EQ(h.addSample(&v), 0);
  ASSERT_EQ(a.setElement_HistAdt(2, h), 0);
  EXPECT_EQ(static_cast<HistAdt&>(*a[2]).nrSamples(), 5u);
  // The copy is the entry's own: the source changing leaves it as it was.
  const int six = 6;
  ASSERT_EQ(h.addSample(&six), 0);
  EXPECT_EQ(static_cast<HistAdt&>(*a[2]).nrSamples(), 5u);
}

// The integer-list setter copies its source; none gives an empty list.
TEST_F(ValueArray, IntegerListSetterCopiesItsSource) {
  const AttrType types[] = {AttrType(T::_Int4OneDArray)};
  AdtPtrArray a;
  a.allocate(1, types);
  ASSERT_EQ(a.size(), 1);
  const int values[] = {15, 0, 7};
  Int4OneDArray list(3, values);
  ASSERT_EQ(a.setElement_Int4OneDArray(0, &list), 0);
  auto& entry = static_cast<Int4OneDArray&>(*a[0]);
  ASSERT_EQ(entry.dim(), 3u);
  int v = 0;
  ASSERT_EQ(entry.getVal(2, v), 0);
  EXPECT_EQ(v, 7);
  // The entry's own copy: the source changing leaves it as it was.
  ASSERT_EQ(list.setVal(2, 8), 0);
  ASSERT_EQ(entry.getVal(2, v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(a.setElement_Int4OneDArray(0, nullptr), 0);
  EXPECT_EQ(entry.dim(), 0u);
  EXPECT_EQ(text(a[0]), "(Rank: 1, D1: 0  Values:)");
}

TEST_F(ValueArray, SetterOnAnEntryOfAnotherClassStopsTheProcess) {
  const AttrType types[] = {AttrType(T::_StringAdt)};
  AdtPtrArray a;
  a.allocate(1, types);
  EXPECT_DEATH(a.setElement_Int4Adt(0, 1), "");
  EXPECT_DEATH(a.setElement_RealAdt(0, 1.0), "");
}

TEST_F(ValueArray, OneAdtPtrIsTheSameValueAtEveryIndex) {
  int deleted = 0;
  {
    auto* v = new Counted(&deleted);
    v->set([] {
      TV_Oid o;
      o.file.disk.node = 2;
      return o;
    }());
    OneAdtPtr one(v);
    EXPECT_EQ(one[7], v);
    EXPECT_EQ(one[0], v);
    EXPECT_EQ(one.size(), 1);
    EXPECT_EQ(one.totalAdtSize(), v->instanceSize());

    // Compared with entry 0 of any array, and any array with it.
    AdtPtrArray a(one);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(typeAt(a, 0), T::_OidAdt);
    EXPECT_FALSE(one == a);
    static_cast<OidAdt&>(*a[0]).set(v->oid());
    EXPECT_TRUE(one == a);
    EXPECT_TRUE(a == one);
    AdtPtrArray empty;
    EXPECT_FALSE(one == empty);

    auto* other = new Counted(&deleted);
    one.setElement(3, other);
    EXPECT_EQ(one[0], other);
    delete v;  // let go by setElement: no longer the array's
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
}

}  // namespace
