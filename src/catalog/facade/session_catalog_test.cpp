// The session's catalog facade: a new facade's names and the object-id
// attribute record, opening a database (the database row, the registry's
// user counts, the ids marked used, the refusals), closing, and the test
// for a system relation.
#include "facade/session_catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "error_table.h"
#include "record_fixture.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

// Facades in these tests are default-constructed with no session, so no database is ever open
// here.
class Facade : public RecordTest {};

TEST_F(Facade, EveryConstructorGivesTheSameObjectIdRecord) {
  // Damage the shared record: the next constructor writes its four values
  // again and leaves the others as a new record has them.
  std::snprintf(oidAttrRec.name, sizeof(oidAttrRec.name), "%s", "garbage");
  oidAttrRec.length = 3;
  oidAttrRec.offset = 9;
  oidAttrRec.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  // The first round has to repair the damage done above; the other two show that constructing over
  // a sound record changes nothing.
  for (int round = 0; round < 3; ++round) {
    SessionCatalog f;
    EXPECT_STREQ(f.name(), "");
    EXPECT_FALSE(f.GetNewCatalog()->opened());
    EXPECT_STREQ(oidAttrRec.name, "__oid");
    EXPECT_EQ(oidAttrRec.length, 20);
    EXPECT_EQ(oidAttrRec.type.baseType(), AdtInfo::_OidAdt);
    // Pins the number as well as the enumerator, so renumbering the enum fails here even though
    // the check above would still pass.
    EXPECT_EQ(static_cast<int>(oidAttrRec.type.baseType()), 27);
    EXPECT_FALSE(oidAttrRec.type.isParameterized());
    EXPECT_EQ(oidAttrRec.offset, -2);
    EXPECT_EQ(oidAttrRec.extentId, 0xFFFFFFFFu);
    EXPECT_EQ(oidAttrRec.attrId, 0u);
    EXPECT_STREQ(oidAttrRec.idxName(), "");
    EXPECT_FALSE(oidAttrRec.isNotNull);
  }
}

TEST_F(Facade, CloseAndCleanUpDoNothingAndTheSystemRelationTestNeedsAnOpenDatabase) {
  SessionCatalog f;
  EXPECT_EQ(f.closeDb(true), 0);
  EXPECT_EQ(f.cleanUp(false), 0);
  EXPECT_STREQ(f.name(), "");
  // Starts true so that the later false proves the call writes its result even when it fails.
  bool isCatalog = true;
  EXPECT_EQ(f.IsCatalogRelation("SYS_RELATIONS", isCatalog), tarvDB_NOT_OPEN);
  EXPECT_FALSE(isCatalog);
  EXPECT_NE(internalText().find("Database not open."), std::string::npos);
  resetErrors();
}

// Each test first creates its databases with bootstrap or makeDatabase, then works inside inXct.
// Tests that call only makeDatabase still open GLOBAL, so that helper is enough for both.
class FacadeOpen : public catalog_testing::CatalogRowsTest {};

TEST_F(FacadeOpen, OpeningCountsOneUserPerFacadeUntilItIsDestroyed) {
  bootstrap();
  inXct([&] {
    // On the heap so that it can be destroyed while b is still open, which lets the count be seen
    // falling from 2 to 1.
    auto* a = new SessionCatalog(session.get());
    SessionCatalog b(session.get());
    // Constructing a facade with a session registers no user; only a successful openDb does.
    EXPECT_EQ(users(GlobalCatName), 0);
    ASSERT_EQ(a->openDb(GlobalCatName), 0) << internalText();
    ASSERT_EQ(b.openDb(GlobalCatName), 0) << internalText();
    EXPECT_STREQ(a->name(), "GLOBAL");
    EXPECT_TRUE(a->GetNewCatalog()->opened());
    EXPECT_EQ(users(GlobalCatName), 2);
    // Closing leaves the database open and usable.
    EXPECT_EQ(a->closeDb(false), 0);
    // The count follows the facade's lifetime, not closeDb: it stays at 2 here and drops only at
    // the delete below.
    EXPECT_EQ(users(GlobalCatName), 2);
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(a->GetNewCatalog()->getExtentInfo("SYS_INDICES", rel), 0) << internalText();
    EXPECT_EQ(rel.GetNumberElements(), 1);
    delete a;
    EXPECT_EQ(users(GlobalCatName), 1);
  });
  // b went out of scope with the previous block, which releases the last user.
  inXct([&] { EXPECT_EQ(users(GlobalCatName), 0); });
}

TEST_F(FacadeOpen, RefusalsLeaveTheFacadeClosedAndUnregistered) {
  // Two database rows under one name. Opening needs exactly one, so this is refused with the same
  // code as a name that has none.
  makeDatabase("TWICE", 2);
  inXct([&] {
    struct Case {
      std::string name;
      int rc;
    };
    for (const Case& k : {Case{"NOWHERE", tarvDB_NOT_FOUND}, Case{"TWICE", tarvDB_NOT_FOUND},
                          Case{std::string(80, 'D'), tarvDB_NOT_FOUND}}) {
      SessionCatalog f(session.get());
      EXPECT_EQ(f.openDb(k.name.c_str()), k.rc) << k.name;
      // The return code itself indexes the message table.
      EXPECT_NE(internalText().find(InternalErrorMap::table[k.rc].message), std::string::npos);
      // All the cases expect the same message, so text left over from one would satisfy the search
      // in the next.
      resetErrors();
      EXPECT_FALSE(f.GetNewCatalog()->opened()) << k.name;
      // Refused before the name is taken (too long), or after the system
      // catalog was read.
      EXPECT_STREQ(f.name(), k.name.size() < 80 ? "GLOBAL" : "") << k.name;
      EXPECT_EQ(users(k.name.c_str()), 0) << k.name;
    }
    // An open facade opens nothing more.
    SessionCatalog f(session.get());
    ASSERT_EQ(f.openDb(GlobalCatName), 0);
    // Even the same name is refused. The checks below show that neither failed call renames the
    // facade or adds a second user.
    EXPECT_EQ(f.openDb(GlobalCatName), tarvDB_ALREADY_OPEN);
    resetErrors();
    EXPECT_EQ(f.openDb("NOWHERE"), tarvDB_ALREADY_OPEN);
    resetErrors();
    EXPECT_STREQ(f.name(), "GLOBAL");
    EXPECT_EQ(users(GlobalCatName), 1);
  });
}

TEST_F(FacadeOpen, ADatabaseWithItsOneRowOpensOnItsOwnCatalog) {
  makeDatabase("SALES", 1);
  inXct([&] {
    SessionCatalog f(session.get());
    ASSERT_EQ(f.openDb("SALES"), 0) << internalText();
    EXPECT_STREQ(f.name(), "SALES");
    NewCatalog& c = *f.GetNewCatalog();
    // A relation entered in SALES is not one of the system catalog.
    addRelation(c, "ORDERS", 1001, 1001);
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("ORDERS", rel), 0) << internalText();
    EXPECT_EQ(rel.GetNumberElements(), 1);
    SessionCatalog g(session.get());
    ASSERT_EQ(g.openDb(GlobalCatName), 0) << internalText();
    // rel still holds the ORDERS row from the lookup in SALES, so a count of 0 shows that finding
    // nothing succeeds and empties the array.
    ASSERT_EQ(g.GetNewCatalog()->getExtentInfo("ORDERS", rel), 0) << internalText();
    EXPECT_EQ(rel.GetNumberElements(), 0);
  });
}

TEST_F(FacadeOpen, OpeningMarksTheIdsInUseAndRestartsTheTemporaryOnes) {
  bootstrap();
  inXct([&] {
    SessionCatalog first(session.get());
    ASSERT_EQ(first.openDb(GlobalCatName), 0);
    NewCatalog& c = *first.GetNewCatalog();
    // The built-in ids are all at most 1000.
    EXPECT_EQ(A::nextRelationId(c, false), 1001);
    // Passing true asks for a temporary id; these are negative, starting at -1 after an open.
    EXPECT_EQ(A::nextRelationId(c, true), -1);
  });
  // Ids stored in each of the three relations, the largest in each turn.
  struct Case {
    int relId, storeId, typeId, next;
  };
  // The expected id is one above the largest of the three: 1500, 1200 and 1100 give 1501. The last
  // case expects 1301, below the 1701 before it, so it holds only if the earlier cases' rows and
  // marks are gone.
  for (const Case& k : {Case{1500, 1200, 1100, 1501}, Case{1100, 1600, 1200, 1601},
                        Case{1100, 1200, 1700, 1701}, Case{1200, 1300, 1250, 1301}}) {
    inXct([&] {
      NewCatalog probe(session.get());
      A::open(probe, GlobalCatName);
      addRelation(probe, "R", k.relId, k.relId);
      CstoresInfo s;
      s.set_name("S");
      s.set_relId(k.relId);
      s.set_storeId(k.storeId);
      ASSERT_EQ(A::ops(probe).insert(s, GlobalCatName), 0) << internalText();
      addType(probe, "T", k.typeId);
      // Must be opened after the rows are entered, because ids are marked used while opening.
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(GlobalCatName), 0) << internalText();
      EXPECT_EQ(A::nextRelationId(*f.GetNewCatalog(), false), k.next) << k.next;
    });
  }
}

TEST_F(FacadeOpen, OpeningDropsWhatTheCachesHeld) {
  bootstrap();
  inXct([&] {
    SessionCatalog f(session.get());
    NewCatalog& c = *f.GetNewCatalog();
    CatalogArray<CrelationsInfo> rel;
    // Only the entry's presence matters, so an empty array will do. It has to be planted before
    // openDb, which must discard it.
    A::relations(c).Add(CacheKey("STALE", 7), rel, false);
    ASSERT_EQ(f.openDb(GlobalCatName), 0);
    EXPECT_FALSE(A::relations(c).Find(CacheKey("STALE"), rel));
  });
}

TEST_F(FacadeOpen, SystemRelationsAreToldApart) {
  makeDatabase("SHOP", 1);
  for (const char* db : {"GLOBAL", "SHOP"}) {
    inXct([&] {
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(db), 0) << internalText();
      // MINE is also entered in GLOBAL, so being stored in the system catalog's own database must
      // not make a relation a system one.
      addRelation(*f.GetNewCatalog(), "MINE", 1001, 1001);
      struct Case {
        const char* name;
        bool system;
      };
      for (const Case& k : {Case{"SYS_RELATIONS", true}, Case{"SYS_USERS", true},
                            Case{"MINE", false}, Case{"UNKNOWN", false}}) {
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
        // UNKNOWN has no row, yet gives 0 and false rather than an error.
        bool isCatalog = !k.system;
        EXPECT_EQ(f.IsCatalogRelation(k.name, isCatalog), 0) << internalText();
        EXPECT_EQ(isCatalog, k.system) << db << " " << k.name;
      }
    });
  }
}

TEST_F(FacadeOpen, SystemRelationTestFailsWithItsLookup) {
  bootstrap();
  inXct([&] {
    SessionCatalog f(session.get());
    ASSERT_EQ(f.openDb(GlobalCatName), 0);
    // Without this association the lookup itself fails, unlike a lookup that merely finds no row.
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).removeAssociation("GLOBAL.SYS_RELATIONS_NAME"), 0);
    bool isCatalog = true;
    EXPECT_EQ(f.IsCatalogRelation("SYS_RELATIONS", isCatalog), tarvFILE_NOT_FOUND);
    // False even for a true system relation, so the flag means something only when the return code
    // is 0.
    EXPECT_FALSE(isCatalog);
    EXPECT_NE(internalText().find("called "), std::string::npos);
    resetErrors();
  });
}

}  // namespace
