// Records built from catalog rows on a scratch system catalog: relation
// records with their lengths from the statistics, attribute records with
// the index each leads and its key bounds read from text, the object-id
// attribute, sort orders through SYS_ORDERING and back, and the
// partitioning of a store with its attribute and disks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "error_table.h"
#include "records/catalog_enums.h"
#include "rows_fixture.h"
#include "string_array.h"

// The facade's private conversions, for these tests only.
class SessionCatalogTestAccess {
 public:
  // Each wrapper hands back the converter's own return code, so the tests see the error numbers
  // before any public method of the facade adds its trace or open test.
  static int extent(SessionCatalog& f, const char* r, ExtentRec& rec) {
    return f.GetOldExtentRec(r, rec);
  }
  static int attr(SessionCatalog& f, const char* r, const char* a, AttrRec& rec) {
    return f.GetOldAttrRec(r, a, rec);
  }
  static int attrByNumber(SessionCatalog& f, CatalogArray<CattributesInfo>& rows, int n,
                          AttrRec& rec) {
    return f.GetOldAttrRecByNumber(rows, n, rec);
  }
  static int attrIndex(SessionCatalog& f, const char* r, AttrRec& rec) {
    return f.GetOldAttrIndexInfo(r, rec);
  }
  static int sort(SessionCatalog& f, const char* r, SortRec& s) { return f.GetOldSortRec(r, s); }
  static int part(SessionCatalog& f, const char* r, int store, PartRec& p) {
    return f.GetOldPartRec(r, store, p);
  }
  static int ordering(SessionCatalog& f, const char* r, CorderingInfo& row, const SortRec& s) {
    return f.MakeOrderingInfo(r, row, s);
  }
};

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;
using F = SessionCatalogTestAccess;

// The helpers insert catalog rows directly instead of going through createExtent, so ids, lengths
// and statistics are exactly the numbers a test picks. Their ASSERT lines leave only the helper
// that holds them; a test that must stop after a failed insert has to ask HasFatalFailure itself.
class RowRecords : public catalog_testing::CatalogRowsTest {
 protected:
  // A relation's tuple type: its length, whether it varies, its attribute
  // count.
  static void addTupleType(NewCatalog& c, int typeId, int length, bool variable, int numAttr) {
    CtypesInfo t;
    t.set_name(("T" + std::to_string(typeId)).c_str());
    t.set_typeId(typeId);
    t.set_length(length);
    t.set_isVariableLength(variable);
    t.set_numAttr(numAttr);
    t.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(t, c.name()), 0) << internalText();
  }
  // The row uses id both as RELID and as the type id, so the tuple type must be entered under the
  // same number. The cases below use category 0 for a plain relation, 1 for a view, 2 for an
  // updatable view and 3 for a procedure.
  static void addRelationRow(NewCatalog& c, const char* name, int id, double pages, int tuples,
                             int category) {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(id);
    r.set_typeId(id);
    r.set_numPages(pages);
    r.set_numTuples(tuples);
    r.set_category(category);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // Only name and keys need to be given, as in {"R_A", {0}}; the other members have defaults. The
  // keys are attribute sequence numbers counted from 0, and the first one is the attribute that
  // leads the index.
  struct Index {
    const char* name;
    std::vector<int> keys;
    const char* minValue = nullptr;
    const char* maxValue = nullptr;
    bool clustered = false;
    bool unique = false;
    int kind = eIndexKind::BTree;
    int uniqKeys = 0;
    TarvRectangle universe = TarvRectangle(0, 0, 0, 0);
  };
  static void addIndexRow(NewCatalog& c, int relId, const Index& x) {
    CindicesInfo r;
    r.set_name(x.name);
    r.set_relId(relId);
    std::vector<int> keys = x.keys;
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(keys.size()), keys.data()));
    r.set_isClustered(x.clustered);
    r.set_isUnique(x.unique);
    r.set_indexKind(x.kind);
    // A null bound leaves its column unset, which is a different row from one with an empty text;
    // the key bound cases cover both.
    if (x.minValue != nullptr) r.set_minValue(x.minValue);
    if (x.maxValue != nullptr) r.set_maxValue(x.maxValue);
    r.set_uniqKeys(x.uniqKeys);
    r.set_universe(RectangleAdt(x.universe));
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // R (1001, INT tuples of 16 bytes): A INT not null, B INT, C INT not null.
  static void relationR(NewCatalog& c) {
    addTupleType(c, 1001, 16, false, 3);
    addRelationRow(c, "R", 1001, 1000.0, 3, 0);
    addAttribute(c, "A", 1001, AdtInfo::_Int4Adt, 0, true);
    addAttribute(c, "B", 1001, AdtInfo::_Int4Adt, 1, false);
    addAttribute(c, "C", 1001, AdtInfo::_Int4Adt, 2, true);
  }
  // The reset universe is an inverted box, its low corner at INT_MAX and its high corner at
  // INT_MIN. It contains no point, so it cannot be mistaken for the real box (0, 0, 0, 0) that
  // Index has by default.
  static bool isNullBox(const TarvRectangle& b) {
    return b.xlo() == INT_MAX && b.ylo() == INT_MAX && b.xhi() == INT_MIN && b.yhi() == INT_MIN;
  }
};

// The record is put together from several rows: name, id, tuple count and view flag from the
// relation row, lengths and attribute count from the type row, and the number of indexes from the
// index rows.
TEST_F(RowRecords, RelationRecordLengthsFromStatisticsAndTypeRow) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    addIndexRow(c, 1001, {"R_A", {0}});
    addIndexRow(c, 1001, {"R_C", {2}});
    addTupleType(c, 1002, 24, false, 1);
    addRelationRow(c, "EMPTY", 1002, 7.0, 0, 0);
    addTupleType(c, 1003, 40, true, 2);
    addRelationRow(c, "VAR", 1003, 10.0, 4, 0);
    addTupleType(c, 1004, 8, false, 1);
    addRelationRow(c, "VIEW", 1004, 0.0, 0, 1);
    addTupleType(c, 1005, 8, false, 1);
    addRelationRow(c, "UVIEW", 1005, 0.0, 0, 2);
    addTupleType(c, 1006, 8, false, 1);
    addRelationRow(c, "PROC", 1006, 0.0, 0, 3);
    // The expected averages follow from pages of 8192 bytes and a division that drops the
    // fraction. R has 1000 pages and 3 tuples, 8192000 / 3 = 2730666; VAR has 10 pages and 4
    // tuples, 81920 / 4 = 20480. A variable length shows as objLen -1, while fixedObjLen keeps the
    // 40 of the type row. Both kinds of view set isView, a procedure does not.
    struct Case {
      const char* name;
      int objCnt, objLen, fixedObjLen, avgObjLen, attrCnt, indexCnt, extentId, isView;
    };
    for (const Case& k : {
             // The average: the bytes of the pages over the tuples.
             Case{"R", 3, 16, 16, 2730666, 3, 2, 1001, 0},
             // No tuples: the average is the fixed length, not a division.
             Case{"EMPTY", 0, 24, 24, 24, 1, 0, 1002, 0},
             Case{"VAR", 4, -1, 40, 20480, 2, 0, 1003, 0},
             Case{"VIEW", 0, 8, 8, 8, 1, 0, 1004, 1},
             Case{"UVIEW", 0, 8, 8, 8, 1, 0, 1005, 1},
             Case{"PROC", 0, 8, 8, 8, 1, 0, 1006, 0},
         }) {
      ExtentRec rec;
      // Two marks with opposite fates: status must come through the call unchanged, attrPtr must
      // be set back to 0.
      rec.status = 7;
      rec.attrPtr = 99;
      ASSERT_EQ(F::extent(f, k.name, rec), 0) << k.name << internalText();
      EXPECT_STREQ(rec.name, k.name);
      EXPECT_EQ(rec.objCnt, k.objCnt) << k.name;
      EXPECT_EQ(rec.objLen, k.objLen) << k.name;
      EXPECT_EQ(rec.fixedObjLen, k.fixedObjLen) << k.name;
      EXPECT_EQ(rec.avgObjLen, k.avgObjLen) << k.name;
      EXPECT_EQ(rec.attrCnt, k.attrCnt) << k.name;
      EXPECT_EQ(rec.indexCnt, k.indexCnt) << k.name;
      EXPECT_EQ(rec.extentId, k.extentId) << k.name;
      EXPECT_EQ(rec.isView, k.isView) << k.name;
      EXPECT_EQ(rec.attrPtr, 0) << k.name;
      EXPECT_EQ(rec.status, 7) << k.name;
    }
    // Statistics that would overflow an int are held at its bounds.
    addTupleType(c, 1007, 8, false, 1);
    // One tuple, not none, so that the average is really computed: 1e30 pages of 8192 bytes over 1
    // tuple is far above INT_MAX.
    addRelationRow(c, "HUGE", 1007, 1e30, 1, 0);
    ExtentRec huge;
    ASSERT_EQ(F::extent(f, "HUGE", huge), 0) << internalText();
    EXPECT_EQ(huge.avgObjLen, INT_MAX);

    ExtentRec rec;
    // Filled beforehand to show that an unknown relation is noticed before anything is written to
    // the record.
    rec.setName("kept");
    rec.objCnt = 5;
    // Clears the errors recorded so far, so the text found below can only come from this call.
    resetErrors();
    EXPECT_EQ(F::extent(f, "NOPE", rec), tarvEXT_NOT_FOUND);
    EXPECT_STREQ(rec.name, "kept");
    EXPECT_EQ(rec.objCnt, 5);
    EXPECT_NE(std::string(internalText()).find("Extent not found."), std::string::npos);
  });
}

// An attribute gets an index part only when it is the first key of an index. The same record is
// used for A and then for B, so anything left over from the first call would show in the second.
TEST_F(RowRecords, AttributeRecordCarriesTheIndexItLeads) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    // A leads R_AB; B is only its second key and has no index.
    Index ab{
        "R_AB", {0, 1}, "-5", "90", true, true, eIndexKind::BTree, 17, TarvRectangle(1, 2, 30, 40)};
    addIndexRow(c, 1001, ab);
    // Two indexes led by C: the first the lookup returns wins.
    addIndexRow(c, 1001, {"R_C1", {2}});
    addIndexRow(c, 1001, {"R_C2", {2}, nullptr, nullptr, false, false, eIndexKind::RTree});

    AttrRec a;
    // A mark outside the converted fields; it must still be 3 after the call.
    a.status = 3;
    ASSERT_EQ(F::attr(f, "R", "A", a), 0) << internalText();
    EXPECT_STREQ(a.name, "A");
    EXPECT_EQ(a.offset, 8);
    // The attribute id is the sequence number that index keys refer to, so 0 here is what matches
    // the first key of R_AB.
    EXPECT_EQ(a.attrId, 0u);
    EXPECT_EQ(a.extentId, 1001u);
    EXPECT_TRUE(a.isNotNull);
    EXPECT_EQ(a.length, 4);
    EXPECT_TRUE(a.type == AdtInfo::_Int4Adt);
    EXPECT_EQ(a.status, 3);
    EXPECT_STREQ(a.idx.name, "R_AB");
    EXPECT_TRUE(a.idx.clustered);
    EXPECT_TRUE(a.idx.isUnique);
    EXPECT_EQ(a.idx.type, IndexRec::BtreeIndex);
    EXPECT_EQ(a.idx.numUniqKeys, 17);
    EXPECT_EQ(a.idx.universe.xlo(), 1);
    EXPECT_EQ(a.idx.universe.yhi(), 40);
    // "-5" has no decimal point, so the bound is read as an integer.
    EXPECT_EQ(a.idx.minValue.kind, MinMaxVal::eInteger);
    EXPECT_EQ(a.idx.minValue.GetInt(), -5);
    EXPECT_EQ(a.idx.maxValue.GetInt(), 90);

    // B's record is filled over A's: the index part is reset, not kept.
    ASSERT_EQ(F::attr(f, "R", "B", a), 0) << internalText();
    EXPECT_STREQ(a.name, "B");
    EXPECT_EQ(a.attrId, 1u);
    EXPECT_FALSE(a.isNotNull);
    EXPECT_STREQ(a.idx.name, "");
    EXPECT_EQ(a.idx.type, IndexRec::NoIndex);
    EXPECT_FALSE(a.idx.clustered);
    EXPECT_EQ(a.idx.numUniqKeys, 0);
    // A reset bound reads as integer 0, the same as a real bound of 0. Code that needs to know
    // whether there is an index must look at idx.type or idx.name, not at the bounds.
    EXPECT_EQ(a.idx.minValue.GetInt(), 0);
    EXPECT_TRUE(isNullBox(a.idx.universe));

    // The expected name is taken from the catalog's own lookup, because the test does not assume
    // that index rows come back in the order they were inserted.
    CatalogArray<CindicesInfo> rows;
    ASSERT_EQ(c.getIndicesInfo("R", rows), 0) << internalText();
    std::string firstOnC;
    for (int i = 0; i < rows.GetNumberElements() && firstOnC.empty(); ++i) {
      // Starts at -1, which is no sequence number, so a key that could not be read does not count
      // as led by C.
      int k = -1;
      rows[i].get_attrs()->getVal(0u, k);
      if (k == 2) firstOnC = rows[i].get_name();
    }
    // Without this check an empty name would equal the empty idx.name of a record without an
    // index, and the comparison below would pass for the wrong reason.
    ASSERT_FALSE(firstOnC.empty());
    AttrRec cr;
    ASSERT_EQ(F::attr(f, "R", "C", cr), 0) << internalText();
    EXPECT_EQ(cr.idx.name, firstOnC);
  });
}

// The decimal point alone decides the kind of a bound. Text without digits gives 0, and an integer
// too large for an int also gives 0 instead of the nearest bound, as 99999999999 shows.
TEST_F(RowRecords, KeyBoundsReadFromTheirTexts) {
  struct Case {
    const char* text;
    // Checked apart from the value, because "." and "abc" both give 0 and differ only in being a
    // double and an integer.
    MinMaxVal::Kind kind;
    double value;
  };
  const Case cases[] = {
      {"12", MinMaxVal::eInteger, 12},
      {"12.5", MinMaxVal::eDouble, 12.5},
      // No point: read as an integer, up to what is not a digit.
      {"1e5", MinMaxVal::eInteger, 1},
      {"-3.25", MinMaxVal::eDouble, -3.25},
      {" +7", MinMaxVal::eInteger, 7},
      {"", MinMaxVal::eInteger, 0},
      {nullptr, MinMaxVal::eInteger, 0},
      {"abc", MinMaxVal::eInteger, 0},
      {"99999999999", MinMaxVal::eInteger, 0},
      {".", MinMaxVal::eDouble, 0},
  };
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    // Each text gets a relation of its own. With several indexes led by one attribute only the
    // first would be read, and the other texts would go untested.
    int id = 1100;
    for (const Case& k : cases) {
      const std::string rel = "K" + std::to_string(id);
      addTupleType(c, id, 8, false, 1);
      addRelationRow(c, rel.c_str(), id, 1, 1, 0);
      addAttribute(c, "V", id, AdtInfo::_Int4Adt, 0, true);
      // Index holds a bare pointer to the name, so this string has to live until the row is
      // inserted.
      const std::string index = rel + "_V";
      addIndexRow(c, id, {index.c_str(), {0}, k.text, k.text});
      // A failed ASSERT in the helpers returns only from the helper; this line ends the test
      // before it reads rows that were never entered.
      ASSERT_FALSE(HasFatalFailure());
      AttrRec a;
      ASSERT_EQ(F::attr(f, rel.c_str(), "V", a), 0) << internalText();
      // A std::string must not be built from a null pointer, so the case without a text gets a
      // label for the messages.
      const std::string what = k.text != nullptr ? k.text : "(none)";
      for (const MinMaxVal* v : {&a.idx.minValue, &a.idx.maxValue}) {
        EXPECT_EQ(v->kind, k.kind) << what;
        EXPECT_EQ(v->GetDouble(), k.value) << what;
      }
      ++id;
    }
  });
}

// The object-id attribute is answered by its name alone. For other names the relation is looked up
// first, so an unknown relation gives the extent error even when an attribute is named too.
TEST_F(RowRecords, ObjectIdAttributeAndUnknownNames) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    // The pseudo-attribute needs no relation at all.
    for (const char* rel : {"R", "NO_SUCH_RELATION"}) {
      AttrRec o;
      ASSERT_EQ(F::attr(f, rel, "__oid", o), 0) << internalText();
      EXPECT_STREQ(o.name, "__oid");
      EXPECT_EQ(o.offset, -2);
      EXPECT_EQ(o.length, 20);
      EXPECT_TRUE(o.type == AdtInfo::_OidAdt);
    }
    struct Case {
      const char* rel;
      const char* attr;
      int rc;
      const char* text;
    };
    for (const Case& k : {
             Case{"R", "Z", tarvATTR_NOT_FOUND, "Attribute not found."},
             // Names are matched with their case.
             Case{"R", "a", tarvATTR_NOT_FOUND, "Attribute not found."},
             Case{"NOPE", "A", tarvEXT_NOT_FOUND, "Extent not found."},
         }) {
      AttrRec rec;
      // Marks in the name and the offset show that a failed lookup leaves the caller's record as
      // it was.
      std::snprintf(rec.name, sizeof rec.name, "%s", "kept");
      rec.offset = 77;
      // Needed in each round: two cases expect the same text, and the one left by the first would
      // satisfy the second.
      resetErrors();
      EXPECT_EQ(F::attr(f, k.rel, k.attr, rec), k.rc) << k.rel << "." << k.attr;
      EXPECT_STREQ(rec.name, "kept");
      EXPECT_EQ(rec.offset, 77);
      EXPECT_NE(std::string(internalText()).find(k.text), std::string::npos) << internalText();
    }
  });
}

// Building a record from a row and adding its index are two separate steps. The second finds the
// index by the attribute id that the first one stored, so the order cannot be turned round.
TEST_F(RowRecords, AttributeByRowNumberResetsTheIndexAndTakesTypeParameters) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    addIndexRow(c, 1001, {"R_C", {2}, "1.5", "2.5"});
    // A parameterised attribute type: its parameters come from PARAVAL.
    StringArray params;
    params << 25;
    // Type 1900 is a named type on the string ADT with the packed parameter 25. The attribute
    // refers to 1900, but its record must show the string ADT and carry the parameters.
    addType(c, "CHAR25", 1900, eTypeCategory::Base, AdtInfo::_StringAdt, params.Pack());
    addAttribute(c, "S", 1001, 1900, 3, false);

    CatalogArray<CattributesInfo> rows;
    ASSERT_EQ(c.getAttributesInfo("R", rows), 0) << internalText();
    // The rows are found by name, since a row's place in the array need not be its sequence
    // number.
    int cRow = -1, sRow = -1;
    for (int i = 0; i < rows.GetNumberElements(); ++i) {
      if (std::string(rows[i].get_name()) == "C") cRow = i;
      if (std::string(rows[i].get_name()) == "S") sRow = i;
    }
    ASSERT_GE(cRow, 0);
    ASSERT_GE(sRow, 0);

    AttrRec rec;
    // Leftovers from an earlier use of the record, which the conversion has to clear even though
    // it reads no index row.
    std::snprintf(rec.idx.name, sizeof rec.idx.name, "%s", "STALE");
    rec.idx.type = IndexRec::RtreeIndex;
    ASSERT_EQ(F::attrByNumber(f, rows, cRow, rec), 0) << internalText();
    EXPECT_STREQ(rec.name, "C");
    EXPECT_STREQ(rec.idx.name, "");
    EXPECT_EQ(rec.idx.type, IndexRec::NoIndex);
    EXPECT_TRUE(isNullBox(rec.idx.universe));
    // The index comes with the second step only.
    ASSERT_EQ(F::attrIndex(f, "R", rec), 0) << internalText();
    EXPECT_STREQ(rec.idx.name, "R_C");
    EXPECT_EQ(rec.idx.minValue.kind, MinMaxVal::eDouble);
    EXPECT_EQ(rec.idx.maxValue.GetDouble(), 2.5);

    AttrRec s;
    ASSERT_EQ(F::attrByNumber(f, rows, sRow, s), 0) << internalText();
    EXPECT_TRUE(s.type == AdtInfo::_StringAdt);
    // An ASSERT, because the next line dereferences the parameters.
    ASSERT_TRUE(s.type.isParameterized());
    EXPECT_TRUE(*s.type.params() == params);
    // No index led by S: the part stays as reset.
    ASSERT_EQ(F::attrIndex(f, "R", s), 0) << internalText();
    EXPECT_STREQ(s.idx.name, "");

    // The two nearest numbers outside the array, one below the first row and one past the last.
    // Both must be refused before the record is touched.
    for (int n : {-1, rows.GetNumberElements()}) {
      AttrRec kept;
      kept.offset = 55;
      resetErrors();
      EXPECT_EQ(F::attrByNumber(f, rows, n, kept), tarvATTR_NOT_FOUND) << n;
      EXPECT_EQ(kept.offset, 55) << n;
    }
  });
}

// MakeOrderingInfo turns a sort order into a row, setOrderingInfo stores it, and GetOldSortRec
// reads it back.
TEST_F(RowRecords, SortOrderRoundTripThroughTheCatalog) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    SortRec none;
    none.SetBaseRelName("old");
    // A relation without an ordering row is no error: the call returns 0, and the old base name
    // must be gone.
    ASSERT_EQ(F::sort(f, "R", none), 0) << internalText();
    EXPECT_EQ(none.GetNumSortAttr(), 0);
    EXPECT_STREQ(none.GetBaseRelName(), "");

    SortRec order;
    order.SetNumAttr(3);
    order.SetSortAttr(0, "A", ASCENDING);
    order.SetSortAttr(1, "B", DESCENDING);
    order.SetSortAttr(2, "C", ASCENDING);
    order.SetBaseRelName("BASE");
    CorderingInfo row;
    row.InitNullFields();
    // The conversion must not touch this column; 42 is there to show it.
    row.set_attrSeq(42);
    ASSERT_EQ(F::ordering(f, "R", row, order), 0) << internalText();
    // The names are kept in one text, separated by a blank and in sort order; reading the order
    // back depends on splitting it at the blanks.
    EXPECT_STREQ(row.get_attributeName(), "A B C");
    EXPECT_EQ(row.get_numSortAttr(), 3);
    EXPECT_EQ(row.get_relId(), 1001);
    // The base relation's id is 0 here, yet its name comes back further down, so the name does not
    // depend on this id.
    EXPECT_EQ(row.get_baseRelId(), 0);
    EXPECT_EQ(row.get_attrSeq(), 42);
    ASSERT_EQ(c.setOrderingInfo(row), 0) << internalText();

    SortRec back;
    ASSERT_EQ(F::sort(f, "R", back), 0) << internalText();
    ASSERT_EQ(back.GetNumSortAttr(), 3);
    const char* names[] = {"A", "B", "C"};
    const SortStrategy dirs[] = {ASCENDING, DESCENDING, ASCENDING};
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(back.GetSortAttrName(i), names[i]) << i;
      EXPECT_EQ(back.GetSortStrategy(i), dirs[i]) << i;
    }
    EXPECT_STREQ(back.GetBaseRelName(), "BASE");

    resetErrors();
    CorderingInfo other;
    EXPECT_EQ(F::ordering(f, "NOPE", other, order), tarvEXT_NOT_FOUND);
  });
}

// The names that are present decide how many sort attributes come back, so a count of 5 with two
// names gives 2. A name without a direction is sorted ascending and the gap is recorded as an
// error text, but the call still returns 0.
TEST_F(RowRecords, DamagedSortRowGivesOnlyWhatItHolds) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    // Five counted, two named with extra blanks, one direction.
    CorderingInfo row;
    row.InitNullFields();
    row.set_relId(1001);
    row.set_numSortAttr(5);
    row.set_attributeName("  A   C ");
    // Descending on purpose: ascending could not be told from the value used when a direction is
    // missing.
    const int one[] = {DESCENDING};
    row.set_collation(BaseCatalogInfo::InitInt4OneDArray(1, one));
    ASSERT_EQ(c.setOrderingInfo(row), 0) << internalText();
    SortRec s;
    ASSERT_EQ(F::sort(f, "R", s), 0) << internalText();
    ASSERT_EQ(s.GetNumSortAttr(), 2);
    EXPECT_STREQ(s.GetSortAttrName(0), "A");
    EXPECT_EQ(s.GetSortStrategy(0), DESCENDING);
    EXPECT_STREQ(s.GetSortAttrName(1), "C");
    EXPECT_EQ(s.GetSortStrategy(1), ASCENDING);
    EXPECT_NE(std::string(internalText()).find("no direction 1"), std::string::npos);
  });
}

// Covers three stores of R: its own, 1001, hashed on B; 5000, round robin without an attribute;
// and 6000, which has no partitioning row.
TEST_F(RowRecords, StorePartitioningWithItsAttributeAndDisks) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    // Physical disk 3: node 1, disk 2.
    CdevicesInfo d;
    d.set_vol(3);
    d.set_name("disk3");
    d.set_size(1000);
    d.set_nodeId(1);
    d.set_offset(2);
    d.InitNullFields();
    // The device row goes into the global catalog, while the partitioning rows below go into the
    // catalog of the open database.
    ASSERT_EQ(A::ops(c).insert(d, GlobalCatName), 0) << internalText();
    auto addPart = [&](int store, std::vector<int> seqs, int strategy) {
      CpartitionsInfo p;
      p.set_storeId(store);
      p.set_attrSeq(BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(seqs.size()), seqs.data()));
      p.set_strategy(strategy);
      p.set_numFrags(4);
      p.set_vdId(3);
      p.InitNullFields();
      ASSERT_EQ(A::ops(c).insert(p, c.name()), 0) << internalText();
    };
    // Sequence number 1 is B, which the record must give as a name.
    addPart(1001, {1}, tarv_op_t::HASH);
    addPart(5000, {}, tarv_op_t::RR);

    PartRec p;
    // The map needs its nodes before the call, since the conversion only adds disks to it. Two
    // nodes are enough for node 1 and for an untouched node 0 to compare with.
    p.partMap.init(2);
    ASSERT_EQ(F::part(f, "R", 1001, p), 0) << internalText();
    EXPECT_EQ(p.partStrategy, tarv_op_t::HASH);
    EXPECT_STREQ(p.partAttrName, "B");
    EXPECT_EQ(p.numParts, 4);
    EXPECT_EQ(p.vdId, 3);
    // Node 1 and disk 2 come from the node id and offset of the device row, not from the disk
    // number 3.
    EXPECT_TRUE(p.partMap[1].isSet(2));
    EXPECT_TRUE(p.partMap[0].isAllReset());

    PartRec q;
    q.partMap.init(2);
    std::snprintf(q.partAttrName, sizeof q.partAttrName, "%s", "stale");
    ASSERT_EQ(F::part(f, "R", 5000, q), 0) << internalText();
    EXPECT_EQ(q.partStrategy, tarv_op_t::RR);
    EXPECT_STREQ(q.partAttrName, "");

    // A store without a partitioning row is spread nowhere yet.
    PartRec none(tarv_op_t::HASH, "stale");
    // Every field starts with a stale value, so the zeros and empty name below must have been
    // written by the call.
    none.numParts = 9;
    none.vdId = 3;
    none.partMap.init(2);
    resetErrors();
    // Store 6000 is not R's own store, whose id is the RELID 1001; for that one a missing row
    // would be reported as damage.
    ASSERT_EQ(F::part(f, "R", 6000, none), 0) << internalText();
    EXPECT_EQ(none.partStrategy, PartRec::null.partStrategy);
    EXPECT_STREQ(none.partAttrName, "");
    EXPECT_EQ(none.numParts, 0);
    EXPECT_EQ(none.vdId, 0);
    EXPECT_TRUE(none.partMap[0].isAllReset());
    EXPECT_TRUE(none.partMap[1].isAllReset());
  });
}

}  // namespace
