// Type precedence lists: the comparison results of the promotion order, the
// wildcard's place in every list and the lists of the identifiers without one.
#include "type_precedence.h"

#include <gtest/gtest.h>

#include "adt_test_fixture.h"

namespace {

using AttrType = AdtInfo::AttrType;

class Precedence : public AdtTest {};

// INT's list holds five groups: INT 0, BIGINT 1, DECIMAL 2, REAL 3, ANY 4. STRING, BOOL, SMALLINT
// and SAME are in none of them, which gives the results 0, 1 and 2.
TEST_F(Precedence, CompareInIntList) {
  const TypePrecedenceList& list = AttrType(AdtInfo::_Int4Adt).getTPL();
  struct Case {
    AdtInfo::_AttrType a, b;
    int want;
  } cases[] = {
      {AdtInfo::_Int4Adt, AdtInfo::_Int4Adt, 5},   {AdtInfo::_Int4Adt, AdtInfo::_RealAdt, 4},
      {AdtInfo::_RealAdt, AdtInfo::_Int4Adt, 3},   {AdtInfo::_StringAdt, AdtInfo::_Int4Adt, 1},
      {AdtInfo::_Int4Adt, AdtInfo::_StringAdt, 2}, {AdtInfo::_StringAdt, AdtInfo::_BoolAdt, 0},
      {AdtInfo::_Int8Adt, AdtInfo::_DecAdt, 4},    {AdtInfo::_AnyAdt, AdtInfo::_RealAdt, 3},
      {AdtInfo::_Int2Adt, AdtInfo::_Int4Adt, 1},   {AdtInfo::_SameAdt, AdtInfo::_AnyAdt, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.compare(AttrType(c.a), AttrType(c.b)), c.want) << c.a << " vs " << c.b;
  // Neither argument has to be the list's own type: in TINYINT's list SMALLINT is group 1 and
  // DECIMAL group 4, so the nearer SMALLINT wins with 4.
  EXPECT_EQ(AttrType(AdtInfo::_Int1Adt)
                .getTPL()
                .compare(AttrType(AdtInfo::_Int2Adt), AttrType(AdtInfo::_DecAdt)),
            4);
}

// Each numeric type reaches exactly the wider ones and ANY, in order; a value
// is never demoted.
TEST_F(Precedence, NumericListsPromoteOnlyUpward) {
  const AdtInfo::_AttrType order[] = {AdtInfo::_Int1Adt, AdtInfo::_Int2Adt, AdtInfo::_Int4Adt,
                                      AdtInfo::_Int8Adt, AdtInfo::_DecAdt,  AdtInfo::_RealAdt};
  for (int i = 0; i < 6; ++i) {
    const TypePrecedenceList& list = AttrType(order[i]).getTPL();
    // One group for each numeric type from place i on, plus ANY: 7 for TINYINT (i = 0), 2 for REAL
    // (i = 5).
    EXPECT_EQ(list.numGroups(), 6 - i + 1) << order[i];
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(list.isInList(AttrType(order[j])), j >= i) << order[i] << " holds " << order[j];
    for (int j = i + 1; j < 6; ++j)
      EXPECT_EQ(list.compare(AttrType(order[i]), AttrType(order[j])), 4);
    // ANY has to come after REAL, the last numeric group, or a wildcard candidate would tie with
    // or beat a real promotion.
    EXPECT_EQ(list.compare(AttrType(order[5]), AttrType(AdtInfo::_AnyAdt)), 4);
  }
}

TEST_F(Precedence, EveryTypeListEndsWithAnyAndNoneOnlyInItsOwn) {
  const AttrType any(AdtInfo::_AnyAdt), none(AdtInfo::_dummyAdt);
  for (int t = 0; t < AdtInfo::NUM_ADTS; ++t) {
    const TypePrecedenceList& list = AttrType(static_cast<AdtInfo::_AttrType>(t)).getTPL();
    EXPECT_TRUE(list.isInList(any)) << t;
    EXPECT_TRUE(list.isInList(AttrType(static_cast<AdtInfo::_AttrType>(t)))) << t;
    EXPECT_FALSE(list.isInList(none)) << t;
    EXPECT_FALSE(list.isInList(AttrType(AdtInfo::_SameAdt))) << t;
  }
  // Compares addresses: the none type answers with the shared list itself, not with an equal one.
  EXPECT_EQ(&none.getTPL(), dummyTPL);
  EXPECT_TRUE(dummyTPL->isInList(none));
  EXPECT_FALSE(dummyTPL->isInList(any));
  EXPECT_EQ(dummyTPL->numGroups(), 1);
}

// DECIMAL(10,2) must be found in lists built from the plain DECIMAL, because groups are looked up
// by identifier alone. DATE is not numeric, so its list is only itself and ANY, and the other
// calendar types are not reachable from it.
TEST_F(Precedence, TypesAloneAndParametersIgnored) {
  StringArray p;
  p << "10"
    << "2";
  const AttrType dec(AdtInfo::_DecAdt, p);
  const TypePrecedenceList& decList = AttrType(AdtInfo::_DecAdt).getTPL();
  EXPECT_EQ(decList.numGroups(), 3);
  EXPECT_EQ(decList.compare(dec, AttrType(AdtInfo::_DecAdt)), 5);
  EXPECT_EQ(decList.compare(dec, AttrType(AdtInfo::_RealAdt)), 4);
  EXPECT_TRUE(AttrType(AdtInfo::_Int4Adt).getTPL().isInList(dec));
  const TypePrecedenceList& date = AttrType(AdtInfo::_DateAdt).getTPL();
  EXPECT_EQ(date.numGroups(), 2);
  EXPECT_FALSE(date.isInList(AttrType(AdtInfo::_TimestampAdt)));
  EXPECT_FALSE(date.isInList(AttrType(AdtInfo::_TimeAdt)));
}

TEST_F(Precedence, IdentifiersWithoutListFindNothing) {
  // Values on both sides of the table's 0 to 39. They share one empty list, so even ANY is not
  // found for them.
  for (int t : {-2, 40, 41, 42, 99, -7}) {
    const TypePrecedenceList& list = AttrType(static_cast<AdtInfo::_AttrType>(t)).getTPL();
    EXPECT_EQ(list.numGroups(), 0) << t;
    EXPECT_FALSE(list.isInList(AttrType(AdtInfo::_AnyAdt))) << t;
  }
}

// Callers may keep the pointer, so a rebuild must reuse the same storage. It must also clear each
// list first: SMALLINT has 5 numeric groups and ANY, and appending to the old ones would give 12
// instead of 6.
TEST_F(Precedence, RebuildingGivesTheSameLists) {
  const TypePrecedenceList* before = standardTPL;
  initTypeSystem();
  EXPECT_EQ(standardTPL, before);
  EXPECT_EQ(AttrType(AdtInfo::_Int2Adt).getTPL().numGroups(), 6);
}

}  // namespace

namespace {

// A list built here: a type in two groups counts in the first, an
// identifier outside the table's range is still found, a list cleared and
// filled again forgets what it held.
TEST_F(Precedence, TypeInTwoGroupsCountsInTheFirst) {
  using T = AdtInfo;
  // 77 lies past the indexed identifiers, so it is found by scanning the groups.
  const AttrType odd(static_cast<AdtInfo::_AttrType>(77));
  TypePrecedenceList list;
  // Before the first group is added the index holds zeros, which would read as group 0; the list
  // has to answer "not found" all the same.
  EXPECT_FALSE(list.isInList(AttrType(T::_Int4Adt)));
  list.addGroup({AttrType(T::_Int4Adt), AttrType(T::_aggrFunc)});
  // INT already counts in group 0 and stays there; REAL and 77 get group 1.
  list.addGroup({AttrType(T::_RealAdt), AttrType(T::_Int4Adt), odd});
  list.addGroup({AttrType(T::_dummyAdt)});
  struct Case {
    AttrType a, b;
    int want;
  } cases[] = {
      {AttrType(T::_Int4Adt), AttrType(T::_RealAdt), 4},
      {AttrType(T::_RealAdt), AttrType(T::_aggrFunc), 3},
      {odd, AttrType(T::_RealAdt), 5},
      {AttrType(T::_dummyAdt), odd, 3},
      {AttrType(T::_StringAdt), AttrType(T::_dummyAdt), 1},
      {AttrType(static_cast<AdtInfo::_AttrType>(-3)), AttrType(T::_StringAdt), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.compare(c.a, c.b), c.want) << c.a.baseType() << " " << c.b.baseType();
  // Clearing must reset the index too, since adding a group fills only unset slots. With INT still
  // at 0 and REAL at 1, the comparison below would give 4 instead of 3.
  list.clear();
  EXPECT_FALSE(list.isInList(AttrType(T::_Int4Adt)));
  list.addGroup({AttrType(T::_RealAdt)});
  list.addGroup({AttrType(T::_Int4Adt)});
  EXPECT_EQ(list.compare(AttrType(T::_Int4Adt), AttrType(T::_RealAdt)), 3);
  EXPECT_FALSE(list.isInList(odd));
}

}  // namespace
