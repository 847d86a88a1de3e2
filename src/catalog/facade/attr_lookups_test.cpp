// The facade's relation and attribute lookups on a scratch system catalog:
// the open test, the object-id pseudo-attribute, lookups by position and
// by offset with their misses, the existence test that leaves the error
// state alone, large attributes, temporary names and spatial types.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error_manager.h"
#include "error_table.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

// Fixture for lookups on a scratch catalog: the helpers insert catalog rows directly, and the
// expect helpers tell a filled record from one that a failed lookup left alone.
class Lookups : public catalog_testing::CatalogRowsTest {
 protected:
  // Relation name (id and type id the same) whose attributes have the
  // given type ids at positions 0, 1, ... (offset 8 + 4 * position).
  static void relation(NewCatalog& c, const char* name, int id, const std::vector<int>& types) {
    // One id serves as both relation id and type id, so the attribute rows added under it below
    // belong to this relation.
    addTupleType(c, id, static_cast<int>(types.size()));
    addRelation(c, name, id, id);
    // Names run A, B, C by position, and only position 0 is declared not null, which lets a test
    // tell the first attribute from the others by that flag.
    for (size_t p = 0; p < types.size(); ++p)
      addAttribute(c, (std::string(1, static_cast<char>('A' + p))).c_str(), id, types[p],
                   static_cast<int>(p), p == 0);
  }
  // Here attr is the attribute's position, not an offset: indexOn(c, 1001, "R_B", 1) puts the
  // index on B.
  static void indexOn(NewCatalog& c, int relId, const char* name, int attr) {
    CindicesInfo r;
    r.set_name(name);
    r.set_relId(relId);
    int keys[] = {attr};
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, keys));
    r.set_indexKind(eIndexKind::BTree);
    r.set_isUnique(true);
    r.InitNullFields();
    // ASSERT_EQ needs a void function and leaves only this helper, so after a failed insert the
    // calling test still runs on without the index row.
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // The expected offset is the same -2 that callers pass as position or offset. For those two
  // lookups the facade copies oidAttrRec and never asks for index information, hence the empty
  // index name.
  static void expectOid(const AttrRec& r) {
    EXPECT_STREQ(r.name, "__oid");
    EXPECT_EQ(r.offset, -2);
    EXPECT_EQ(r.length, 20);
    EXPECT_EQ(static_cast<int>(r.type.baseType()), 27);
    EXPECT_STREQ(r.idxName(), "");
  }
  // A record with recognizable contents, to show that a failed lookup wrote nothing. No attribute
  // made by relation() can have offset 77, since 8 + 4 * p = 77 has no whole p.
  static AttrRec marked() {
    AttrRec r;
    std::snprintf(r.name, sizeof r.name, "%s", "kept");
    r.offset = 77;
    return r;
  }
  // The members of a facade that has no database open.
  void unopened();
  // Compares only the two fields that marked() sets; the text passed as what tells which case of a
  // loop failed.
  static void expectMarked(const AttrRec& r, const std::string& what) {
    EXPECT_STREQ(r.name, "kept") << what;
    EXPECT_EQ(r.offset, 77) << what;
  }
};

// The facade here is never opened, so withFacade, whose tests work on an open catalog, is not
// used.
TEST_F(Lookups, EveryMemberButTheTypeTestNeedsAnOpenDatabase) {
  run_in_bpthread([&](bpthread_t&) { unopened(); });
}

void Lookups::unopened() {
  SessionCatalog f;
  ExtentRec rel;
  // The name is filled in by hand because getExtentRec cannot do it without a database; the
  // lookups that take a record read the relation's name from it.
  std::snprintf(rel.name, sizeof rel.name, "%s", "R");
  struct Case {
    const char* what;
    std::function<int(AttrRec&, bool&)> call;
  };
  // The object-id cases pass -2 on purpose: that answer needs no row, so it would succeed if the
  // branch for it came before the open test. The order of the two checks in getNthAttrOfExtent and
  // getAttrByOffset is what these cases hold in place.
  const Case cases[] = {
      {"getExtentRec", [&](AttrRec&, bool&) { return f.getExtentRec("R", rel); }},
      {"getAttrRec name", [&](AttrRec& a, bool&) { return f.getAttrRec("R", "__oid", a); }},
      {"getAttrRec position", [&](AttrRec& a, bool&) { return f.getAttrRec("R", 0, a); }},
      {"getNthAttrOfExtent", [&](AttrRec& a, bool&) { return f.getNthAttrOfExtent(rel, -2, a); }},
      {"getAttrByOffset rec", [&](AttrRec& a, bool&) { return f.getAttrByOffset(rel, -2, a); }},
      {"getAttrByOffset name", [&](AttrRec& a, bool&) { return f.getAttrByOffset("R", -2, a); }},
      {"extentExists", [&](AttrRec&, bool& b) { return f.extentExists("R", b, rel); }},
      {"hasLargeAttr", [&](AttrRec&, bool& b) { return f.hasLargeAttr("R", b); }},
      {"isTempExtent", [&](AttrRec&, bool& b) { return f.isTempExtent("__QTMPF_1_1", b); }},
      {"getTmpFileName",
       [&](AttrRec&, bool&) {
         char buf[40];
         return f.getTmpFileName(buf, sizeof buf);
       }},
  };
  for (const Case& k : cases) {
    AttrRec a = marked();
    // Starts as true because hasLargeAttr sets its answer to false at the outset; had it done so
    // before the open test, the flag would show it.
    bool flag = true;
    // Cleared for each case, so that the message found below was recorded by this call and not by
    // the one before it.
    resetErrors();
    EXPECT_EQ(k.call(a, flag), tarvDB_NOT_OPEN) << k.what;
    expectMarked(a, k.what);
    EXPECT_TRUE(flag) << k.what << ": the answer is not set";
    EXPECT_NE(internalText().find("Database not open."), std::string::npos) << k.what;
  }
  // A refused read must also leave the caller's pointer empty, not holding a partly built row set.
  std::unique_ptr<Catalog::AttributeRows> rows;
  EXPECT_EQ(f.readAttributes("R", rows), tarvDB_NOT_OPEN);
  EXPECT_EQ(rows, nullptr);
  // The exception in the test's name: whether a type is spatial is answered from the type alone,
  // with no database open.
  EXPECT_TRUE(f.isAttrSpatial(AdtInfo::AttrType(AdtInfo::_PointAdt)));
  EXPECT_FALSE(f.isAttrSpatial(AdtInfo::AttrType(AdtInfo::_Int4Adt)));
  resetErrors();
}

TEST_F(Lookups, ObjectIdAttributeNeedsNoRowButByNameTheRelationMustExist) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relation(c, "R", 1001, {AdtInfo::_Int4Adt, AdtInfo::_Int4Adt});
    // The overloads taking an ExtentRec use nothing but its name, and for -2 they return before
    // reading even that, so a relation that does not exist gives the same record as R.
    for (const char* name : {"R", "NO_SUCH_RELATION"}) {
      ExtentRec rel;
      std::snprintf(rel.name, sizeof rel.name, "%s", name);
      AttrRec byN, byOffset, byName;
      ASSERT_EQ(f.getNthAttrOfExtent(rel, -2, byN), 0) << internalText();
      ASSERT_EQ(f.getAttrByOffset(rel, -2, byOffset), 0) << internalText();
      ASSERT_EQ(f.getAttrRec(name, "__oid", byName), 0) << internalText();
      for (const AttrRec* r : {&byN, &byOffset, &byName}) expectOid(*r);
    }
    AttrRec o;
    // The overload taking a relation name first fetches the relation's record through
    // getExtentRec. That is why the same -2 succeeds for R and fails for a missing relation.
    ASSERT_EQ(f.getAttrByOffset("R", -2, o), 0) << internalText();
    expectOid(o);
    AttrRec kept = marked();
    resetErrors();
    EXPECT_EQ(f.getAttrByOffset("NO_SUCH_RELATION", -2, kept), tarvEXT_NOT_FOUND);
    expectMarked(kept, "by name");
    // By now the failure has passed through traceError in getExtentRec and again in
    // getAttrByOffset; the text is checked for the trace as well as the code for the cause.
    EXPECT_NE(internalText().find("called "), std::string::npos) << internalText();
  });
}

TEST_F(Lookups, PositionsAndOffsetsFindTheirAttributeWithItsIndex) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    // Three attributes at positions 0, 1 and 2 have offsets 8, 12 and 16.
    relation(c, "R", 1001, {AdtInfo::_Int4Adt, AdtInfo::_Int4Adt, AdtInfo::_Int4Adt});
    indexOn(c, 1001, "R_B", 1);
    ExtentRec rel;
    ASSERT_EQ(f.getExtentRec("R", rel), 0) << internalText();
    EXPECT_EQ(rel.attrCnt, 3);
    EXPECT_EQ(rel.indexCnt, 1);
    EXPECT_EQ(rel.extentId, 1001);
    for (int p = 0; p < 3; ++p) {
      AttrRec byPos, byN, byOffset, byOffsetName;
      ASSERT_EQ(f.getAttrRec("R", p, byPos), 0) << internalText();
      ASSERT_EQ(f.getNthAttrOfExtent(rel, p, byN), 0) << internalText();
      ASSERT_EQ(f.getAttrByOffset(rel, 8 + 4 * p, byOffset), 0) << internalText();
      ASSERT_EQ(f.getAttrByOffset("R", 8 + 4 * p, byOffsetName), 0) << internalText();
      // The position and offset lookups both end in convertRow, which adds the index information
      // after the attribute's own fields, so all four records must agree on B's index and show
      // none for A and C.
      for (const AttrRec* r : {&byPos, &byN, &byOffset, &byOffsetName}) {
        EXPECT_EQ(r->name, std::string(1, static_cast<char>('A' + p)));
        EXPECT_EQ(r->attrId, static_cast<uint32_t>(p));
        EXPECT_EQ(r->offset, 8 + 4 * p);
        EXPECT_EQ(r->extentId, 1001u);
        EXPECT_EQ(r->isNotNull, p == 0);
        EXPECT_STREQ(r->idxName(), p == 1 ? "R_B" : "") << p;
        EXPECT_EQ(r->idx.isUnique, p == 1);
      }
    }
    // Misses: 19 (18 for the relation), the record as it was.
    struct Miss {
      const char* what;
      std::function<int(AttrRec&)> call;
      int rc;
    };
    // Only the name is set: the offset lookup takes nothing else from the record, and fails when
    // it asks for the attributes of NOPE.
    ExtentRec none;
    std::snprintf(none.name, sizeof none.name, "%s", "NOPE");
    // Offset 9 falls inside A, which starts at 8, and only a slot's start matches; 20 is one slot
    // past C at 16. Position -1 is an ordinary miss, unlike -2, which stands for the object id.
    const Miss misses[] = {
        {"position = count", [&](AttrRec& a) { return f.getAttrRec("R", 3, a); }, 19},
        {"position -1", [&](AttrRec& a) { return f.getAttrRec("R", -1, a); }, 19},
        {"nth = count", [&](AttrRec& a) { return f.getNthAttrOfExtent(rel, 3, a); }, 19},
        {"inside an attribute", [&](AttrRec& a) { return f.getAttrByOffset(rel, 9, a); }, 19},
        {"past the last", [&](AttrRec& a) { return f.getAttrByOffset("R", 20, a); }, 19},
        {"unknown relation", [&](AttrRec& a) { return f.getAttrRec("NOPE", 0, a); }, 18},
        {"unknown by offset", [&](AttrRec& a) { return f.getAttrByOffset(none, 8, a); }, 18},
        {"unknown attribute", [&](AttrRec& a) { return f.getAttrRec("R", "Z", a); }, 19},
    };
    for (const Miss& m : misses) {
      AttrRec a = marked();
      resetErrors();
      EXPECT_EQ(m.call(a), m.rc) << m.what;
      expectMarked(a, m.what);
      EXPECT_NE(internalText().find(m.rc == 19 ? "Attribute not found." : "Extent not found."),
                std::string::npos)
          << m.what << internalText();
    }
    // The relation record follows the same rule as the attribute record: on failure the caller's
    // contents stay, shown by a count set beforehand.
    ExtentRec kept;
    kept.objCnt = 42;
    resetErrors();
    EXPECT_EQ(f.getExtentRec("NOPE", kept), tarvEXT_NOT_FOUND);
    EXPECT_EQ(kept.objCnt, 42);
  });
}

TEST_F(Lookups, RowsSharingAPositionOrAnOffsetGiveTheFirstRow) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    addTupleType(c, 1002, 2);
    addRelation(c, "D", 1002, 1002);
    addAttribute(c, "X", 1002, AdtInfo::_Int4Adt, 0, false);
    addAttribute(c, "Y", 1002, AdtInfo::_Int4Adt, 0, false);  // position and offset of X
    CatalogArray<CattributesInfo> rows;
    ASSERT_EQ(c.getAttributesInfo("D", rows), 0) << internalText();
    // Both rows must really be stored, or the first-row check below would pass without a duplicate
    // to choose from.
    ASSERT_EQ(rows.GetNumberElements(), 2);
    // The expected name is taken from the array the catalog returns, not assumed to be X: both
    // lookups walk that array from index 0 and stop at the first match.
    const std::string first = rows[0].get_name();
    AttrRec byPos, byOffset;
    ASSERT_EQ(f.getAttrRec("D", 0, byPos), 0) << internalText();
    ExtentRec rel;
    ASSERT_EQ(f.getExtentRec("D", rel), 0) << internalText();
    ASSERT_EQ(f.getAttrByOffset(rel, 8, byOffset), 0) << internalText();
    EXPECT_EQ(byPos.name, first);
    EXPECT_EQ(byOffset.name, first);
  });
}

TEST_F(Lookups, ExistenceTestLeavesTheErrorsItFoundAndAddsNone) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relation(c, "R", 1001, {AdtInfo::_Int4Adt});
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    ASSERT_NE(em, nullptr);
    // Nothing recorded before: nothing after.
    resetErrors();
    // Starts as true so that the "no" has to be written by the call.
    bool exists = true;
    ExtentRec rec;
    ASSERT_EQ(f.extentExists("NOPE", exists, rec), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(em->GetInternalErrorCode(), 0);
    EXPECT_STREQ(em->GetInternalErrorString(), "");
    // Class 00 is SQL's successful completion, so the lookup that found nothing has left no trace
    // in the statement's status either.
    EXPECT_STREQ(em->GetSqlClass(), "00");
    // An earlier error of the statement stays, exactly as it was.
    saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
    // Both texts are kept as strings, so the later comparisons are by content and do not depend on
    // the error manager's own buffers.
    const std::string before = internalText();
    const std::string user = em->GetUserErrorString();
    ASSERT_EQ(f.extentExists("NOPE", exists, rec), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(internalText(), before);
    EXPECT_EQ(em->GetUserErrorString(), user);
    EXPECT_EQ(em->GetInternalErrorCode(), tarvFAILURE);
    EXPECT_STREQ(em->GetSqlClass(), "QA");
    // An existing relation takes the other branch, through getExtentRec, which fills the record;
    // the saved error state is put back after a "yes" too.
    ASSERT_EQ(f.extentExists("R", exists, rec), 0);
    EXPECT_TRUE(exists);
    EXPECT_STREQ(rec.name, "R");
    EXPECT_EQ(rec.attrCnt, 1);
    EXPECT_EQ(internalText(), before);
    resetErrors();
  });
}

TEST_F(Lookups, LargeAttributeSearchStopsAtTheFirst) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    constexpr int kLarge = AdtInfo::_Int4OneDArray;
    // The cases below mean nothing unless this type counts as large, so that is asserted first.
    ASSERT_TRUE(tarvAdtInfo.isLarge(AdtInfo::AttrType(AdtInfo::_Int4OneDArray)));
    constexpr int kNoTypeRow = 9999;  // its conversion fails
    relation(c, "PLAIN", 1001, {AdtInfo::_Int4Adt, AdtInfo::_StringAdt});
    relation(c, "LAST", 1002, {AdtInfo::_Int4Adt, AdtInfo::_Int4Adt, kLarge});
    // A large first attribute is the answer: the broken one behind it is
    // never read.
    relation(c, "FIRST", 1003, {kLarge, kNoTypeRow});
    // Before the large one, the broken attribute is read and fails.
    relation(c, "BROKEN", 1004, {AdtInfo::_Int4Adt, kNoTypeRow, kLarge});
    struct Case {
      const char* rel;
      int rc;
      bool answer;
    };
    // FIRST stops after position 0, because the loop ends once the answer is true. BROKEN fails at
    // position 1 while the answer is still false, and never reaches the large attribute at
    // position 2.
    for (const Case& k :
         {Case{"PLAIN", 0, false}, Case{"LAST", 0, true}, Case{"FIRST", 0, true},
          Case{"BROKEN", tarvEXT_NOT_FOUND, false}, Case{"NOPE", tarvEXT_NOT_FOUND, false}}) {
      // Starts as the opposite of the expected answer, so each case proves a write. That includes
      // NOPE, where hasLargeAttr sets false before it looks for the relation.
      bool answer = !k.answer;
      resetErrors();
      EXPECT_EQ(f.hasLargeAttr(k.rel, answer), k.rc) << k.rel << internalText();
      EXPECT_EQ(answer, k.answer) << k.rel;
    }
    resetErrors();
  });
}

TEST_F(Lookups, TemporaryNamesComeFromOneCounter) {
  withFacade([&](SessionCatalog& f, NewCatalog&) {
    char rel[64], store[64];
    ASSERT_EQ(f.getTmpFileName(rel, sizeof rel), 0) << internalText();
    ASSERT_EQ(f.getTmpStoreName(store, sizeof store), 0) << internalText();
    const std::string mark = "__QTMPF_";
    // rfind with start 0 returns 0 only if the name begins with the mark. It is asserted because
    // the number is read from just behind the mark.
    ASSERT_EQ(std::string(rel).rfind(mark, 0), 0u) << rel;
    ASSERT_EQ(std::string(store).rfind(mark, 0), 0u) << store;
    // strtol stops at the first character that is not a digit, so a name such as __QTMPF_7_2 gives
    // 7.
    const long n1 = std::strtol(rel + mark.size(), nullptr, 10);
    const long n2 = std::strtol(store + mark.size(), nullptr, 10);
    // Holds only while no other temporary name is taken between the two calls above; a further
    // call placed there would widen the gap.
    EXPECT_EQ(n2, n1 + 1) << rel << " " << store;
    for (const char* name : {rel, store}) {
      bool temp = false;
      ASSERT_EQ(f.isTempExtent(name, temp), 0);
      EXPECT_TRUE(temp) << name;
    }
    // Preset to true, so that the "no" for a catalog relation must come from the call.
    bool temp = true;
    ASSERT_EQ(f.isTempExtent("SYS_RELATIONS", temp), 0);
    EXPECT_FALSE(temp);
  });
}

}  // namespace
