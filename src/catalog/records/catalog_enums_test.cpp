// Catalog enumerations (names through the base, unknown values) and the
// sort-order record (deep copies, bounds).
#include "records/catalog_enums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/sort_rec.h"

namespace {

// Holds a pointer to the base and does not own it; the enumeration objects must outlive the case.
struct NameCase {
  const eCatalogEnumBase* e;
  const char* name;
};

TEST(CatalogEnums, EveryValueNamedThroughTheBase) {
  const eTypeStorage s0(eTypeStorage::Inline), s2(eTypeStorage::Calculated);
  const eDefaultUsers u0(eDefaultUsers::_SYSTEM);
  const eIndexKind k1(eIndexKind::BTree), k3(eIndexKind::BTreeModKvl);
  const eTriggerEvent t1(eTriggerEvent::_DELETE);
  const eRelationCategory r3(eRelationCategory::StoredProcedure);
  const ePartStrategy p1(ePartStrategy::RANDOM), p5(ePartStrategy::FRAGMENT);
  const ePrivilegeType v1(ePrivilegeType::SELECT), v5(ePrivilegeType::REFERENCES);
  const eTypeCategory c2(eTypeCategory::Enumeration);
  const std::vector<NameCase> cases = {
      {&s0, "Inline"},     {&s2, "Calculated"},    {&u0, "_SYSTEM"},   {&k1, "BTree"},
      {&k3, "BTreeModKvl"}, {&t1, "_DELETE"},      {&r3, "StoredProcedure"},
      {&p1, "RANDOM"},     {&p5, "FRAGMENT"},      {&v1, "SELECT"},    {&v5, "REFERENCES"},
      {&c2, "Enumeration"}};
  for (const NameCase& c : cases) {
    // The call goes through the base pointer, so a GetName that was not virtual would give "NOT A
    // TYPE" for every case.
    EXPECT_STREQ(c.e->GetName(), c.name);
    // The text conversion dispatches to the derived class as well.
    const char* text = *c.e;
    EXPECT_STREQ(text, c.name);
  }
}

TEST(CatalogEnums, ValuesOutsideTheTableAreUnknown) {
  // The privilege table runs from 1 to 5, so 0 and 6 are the values just outside either end.
  EXPECT_STREQ(ePrivilegeType(0).GetName(), "UNKNOWN");
  EXPECT_STREQ(ePrivilegeType(6).GetName(), "UNKNOWN");
  EXPECT_STREQ(eIndexKind(4).GetName(), "UNKNOWN");
  EXPECT_STREQ(eTypeStorage(-1).GetName(), "UNKNOWN");
  EXPECT_STREQ(ePartStrategy(6).GetName(), "UNKNOWN");
  EXPECT_STREQ(eDefaultUsers(1).GetName(), "UNKNOWN");
  EXPECT_STREQ(eTriggerEvent::GetName(3), "UNKNOWN");
  // The base has no table, so its answer does not depend on the value.
  EXPECT_STREQ(eCatalogEnumBase(1).GetName(), "NOT A TYPE");
}

TEST(CatalogEnums, ValuesConvertAndAssign) {
  eIndexKind k;
  EXPECT_EQ(static_cast<int>(k), 0);
  k = eIndexKind::RTree;
  EXPECT_EQ(static_cast<int>(k), 2);
  k = 3;
  EXPECT_STREQ(k.GetName(), "BTreeModKvl");
  // From another enumeration object: the value carries, the class names it.
  const eRelationCategory view(eRelationCategory::View);
  // Only the number is taken over: View is 1, and 1 in the table of eTypeCategory is Composite.
  eTypeCategory c(view);
  EXPECT_STREQ(c.GetName(), "Composite");
  eCatalogEnumBase& base = c;
  // Assignment through the base reference copies the value 3 but leaves the object an
  // eTypeCategory, so the text still comes from that class.
  base = eTypeCategory(eTypeCategory::Template);
  EXPECT_STREQ(static_cast<const char*>(base), "Template");
  EXPECT_EQ(static_cast<int>(ePartStrategy::REPL_ATTR), 4);
  EXPECT_EQ(static_cast<int>(ePrivilegeType::UPDATE), 4);
}

TEST(SortRecord, HoldsNamesAndDirections) {
  SortRec r;
  EXPECT_FALSE(r.isSorted());
  // With no entries even index 0 is out of range and gives null.
  EXPECT_EQ(r.GetSortAttrName(0), nullptr);
  r.SetNumAttr(2);
  EXPECT_TRUE(r.isSorted());
  // A new entry sorts ascending until it is set.
  EXPECT_EQ(r.GetSortStrategy(1), ASCENDING);
  EXPECT_TRUE(r.SetSortAttr(0, "A", DESCENDING));
  EXPECT_TRUE(r.SetSortAttr(1, "B", ASCENDING));
  EXPECT_TRUE(r.SetSortAttr(0, "AA", ASCENDING));  // replaces the old name
  // With two entries the valid indexes are 0 and 1; 2 and -1 are refused.
  EXPECT_FALSE(r.SetSortAttr(2, "C", ASCENDING));
  EXPECT_FALSE(r.SetSortAttr(-1, "C", ASCENDING));
  // A null name is refused too, and entry 1 keeps "B", as checked below.
  EXPECT_FALSE(r.SetSortAttr(1, nullptr, DESCENDING));
  EXPECT_STREQ(r.GetSortAttrName(0), "AA");
  EXPECT_STREQ(r.GetSortAttrName(1), "B");
  EXPECT_EQ(r.GetSortStrategy(0), ASCENDING);
  // An index out of range reads as ASCENDING, so a caller cannot tell it from a real entry by the
  // direction alone.
  EXPECT_EQ(r.GetSortStrategy(7), ASCENDING);
  r.SetNumAttr(0);
  EXPECT_FALSE(r.isSorted());
  // A negative count is held as 0.
  r.SetNumAttr(-3);
  EXPECT_EQ(r.GetNumSortAttr(), 0);
}

TEST(SortRecord, CopiesAreDeepAndIndependent) {
  SortRec a;
  a.SetNumAttr(2);
  a.SetSortAttr(0, "X", DESCENDING);
  a.SetSortAttr(1, "Y", ASCENDING);
  a.SetBaseRelName("BASE");
  // The copy is taken before the changes to a, so any of them showing in b would mean shared
  // storage.
  SortRec b(a);
  a.SetSortAttr(0, "Z", ASCENDING);
  a.SetBaseRelName("OTHER");
  EXPECT_STREQ(b.GetSortAttrName(0), "X");
  EXPECT_EQ(b.GetSortStrategy(0), DESCENDING);
  EXPECT_STREQ(b.GetBaseRelName(), "BASE");
  // Entry 1 was not changed after the copy, so different pointers here prove that the name itself
  // was duplicated.
  EXPECT_NE(b.sortAttrName[1], a.sortAttrName[1]);
  SortRec c;
  c.SetNumAttr(5);
  c = b;  // the old five entries go
  EXPECT_EQ(c.GetNumSortAttr(), 2);
  EXPECT_STREQ(c.GetSortAttrName(1), "Y");
  // Self-assignment must keep the names; releasing the old entries before copying would lose them.
  c = c;
  EXPECT_STREQ(c.GetSortAttrName(0), "X");
  // An unset name copies as none.
  SortRec d;
  d.SetNumAttr(1);
  SortRec e(d);
  EXPECT_EQ(e.GetSortAttrName(0), nullptr);
}

TEST(SortRecord, BaseNameIsCutToItsField) {
  SortRec r;
  const std::string longName(200, 'n');
  r.SetBaseRelName(longName.c_str());
  // One character of the field is kept for the terminating zero, so at most name_size - 1
  // characters of the 200 remain.
  EXPECT_EQ(std::string(r.GetBaseRelName()), longName.substr(0, SortRec::name_size - 1));
  // Null clears the name to an empty string, so the getter does not return null here.
  r.SetBaseRelName(nullptr);
  EXPECT_STREQ(r.GetBaseRelName(), "");
}

}  // namespace
