// Opening a database on a catalog object: the system catalog without a
// database row, the refusals (no row, two rows, a name too long, a failed
// read) and what each leaves behind, and the ids handed out afterwards.
#include <gtest/gtest.h>

#include <string>

#include "core/new_catalog.h"
#include "error_manager.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;

class OpenDb : public catalog_testing::CatalogRowsTest {
 protected:
  static bool cached(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> rel;
    return A::relations(c).Find(CacheKey(name), rel);
  }
  static void addStore(NewCatalog& c, const char* name, int relId, int storeId) {
    CstoresInfo s;
    s.set_name(name);
    s.set_relId(relId);
    s.set_storeId(storeId);
    ASSERT_EQ(A::ops(c).insert(s, c.name()), 0) << internalText();
  }
};

TEST_F(OpenDb, TheSystemCatalogOpensWithoutReadingDatabaseRows) {
  bootstrap();
  inXct([&] {
    NewCatalog c(session.get());
    // Without SYS_DATABASES any read of it fails.
    ASSERT_EQ(A::ops(c).removeAssociation("GLOBAL.SYS_DATABASES"), 0);
    CatalogArray<CrelationsInfo> rel;
    A::relations(c).Add(CacheKey("STALE", 7), rel, false);
    // Temporary ids drawn before the opening do not carry over.
    EXPECT_EQ(A::nextRelationId(c, true), -1);
    EXPECT_EQ(A::nextRelationId(c, true), -2);
    ASSERT_EQ(c.openDb(GlobalCatName), 0) << internalText();
    EXPECT_TRUE(c.opened());
    EXPECT_STREQ(c.name(), "GLOBAL");
    EXPECT_EQ(users(GlobalCatName), 1);
    EXPECT_FALSE(cached(c, "STALE"));
    EXPECT_EQ(A::nextRelationId(c, true), -1);
    // Every built-in id is at most 1000.
    EXPECT_EQ(A::nextRelationId(c, false), 1001);
  });
}

TEST_F(OpenDb, ADatabaseWithoutExactlyOneRowIsRefusedAndNothingStaysRegistered) {
  makeDatabase("TWICE", 2);
  inXct([&] {
    for (const char* db : {"NOWHERE", "TWICE"}) {
      NewCatalog c(session.get());
      CatalogArray<CrelationsInfo> rel;
      A::relations(c).Add(CacheKey("STALE", 7), rel, false);
      EXPECT_EQ(c.openDb(db), tarvDB_NOT_FOUND) << db;
      BaseErrorManager* em = BaseErrorManager::MyErrorManager();
      EXPECT_EQ(em->GetUserErrorCode(), -1008) << db;
      EXPECT_STREQ(em->GetSqlClass(), "3D");
      EXPECT_STREQ(em->GetSqlSubclass(), "000");
      EXPECT_NE(internalText().find("Database doesn't exist."), std::string::npos);
      resetErrors();
      EXPECT_FALSE(c.opened()) << db;
      EXPECT_STREQ(c.name(), "GLOBAL") << db;
      EXPECT_EQ(users(db), 0) << db;
      EXPECT_EQ(users(GlobalCatName), 0) << db;
      // The caches are as they were, and the object can still open.
      EXPECT_TRUE(cached(c, "STALE")) << db;
      ASSERT_EQ(c.openDb(GlobalCatName), 0) << internalText();
      EXPECT_EQ(users(GlobalCatName), 1);
      EXPECT_FALSE(cached(c, "STALE"));
    }
  });
}

TEST_F(OpenDb, ANameOverSeventyNineBytesIsRefusedBeforeAnythingIsNamed) {
  const std::string longest(79, 'L');
  makeDatabase(longest.c_str(), 1);
  inXct([&] {
    {
      NewCatalog c(session.get());
      ASSERT_EQ(c.openDb(longest.c_str()), 0) << internalText();
      EXPECT_EQ(c.name(), longest);
    }
    // A read of the system catalog would fail now: the refusal comes first.
    NewCatalog probe(session.get());
    ASSERT_EQ(A::ops(probe).removeAssociation("GLOBAL.SYS_DATABASES"), 0);
    const std::string over = longest + "L";
    for (const char* db : {over.c_str(), static_cast<const char*>(nullptr)}) {
      NewCatalog c(session.get());
      EXPECT_EQ(c.openDb(db), tarvDB_NOT_FOUND);
      EXPECT_NE(internalText().find("at most 79 bytes"), std::string::npos) << internalText();
      resetErrors();
      EXPECT_FALSE(c.opened());
      EXPECT_STREQ(c.name(), "");
    }
    // Neither the name nor the name cut to the buffer is registered.
    EXPECT_EQ(users(over.c_str()), 0);
    EXPECT_EQ(users(longest.c_str()), 0);
  });
}

TEST_F(OpenDb, AFailedReadUnregistersAndKeepsTheMarksAlreadyMade) {
  makeDatabase("SALES", 1);
  struct Case {
    const char* db;
    const char* removed;
    int next;  // the id after the marks the opening made before its failure
  };
  for (const Case& k :
       {Case{"SALES", "GLOBAL.SYS_DATABASES", 1}, Case{"SALES", "SALES.SYS_RELATIONS", 1},
        Case{"SALES", "SALES.SYS_STORES", 1501}, Case{"SALES", "SALES.SYS_TYPES", 1601},
        Case{"GLOBAL", "GLOBAL.SYS_TYPES", 1601}}) {
    inXct([&] {
      NewCatalog writer(session.get());
      A::open(writer, k.db);
      addRelation(writer, "R", 1500, 1500);
      addStore(writer, "S", 1500, 1600);
      addType(writer, "T", 1700);
      // Holds the registry entry, and with it the marks, past the failure.
      Database probe;
      bool first = false;
      probe.Open(k.db, first);
      A::database(writer).Close();
      ASSERT_EQ(A::ops(writer).removeAssociation(k.removed), 0);
      NewCatalog c(session.get());
      EXPECT_EQ(c.openDb(k.db), tarvFILE_NOT_FOUND) << k.removed;
      EXPECT_NE(internalText().find("called "), std::string::npos);
      resetErrors();
      EXPECT_FALSE(c.opened()) << k.removed;
      EXPECT_STREQ(c.name(), "GLOBAL") << k.removed;
      EXPECT_EQ(probe.GetNumUsers(), 1) << k.removed;
      EXPECT_EQ(probe.GetUniqueId(), k.next) << k.removed;
    });
  }
}

TEST_F(OpenDb, IdsComeAboveEveryStoredIdOfTheOpenedDatabaseAlone) {
  makeDatabase("SALES", 1);
  struct Case {
    int relId, storeId, typeId, next;
  };
  // The system catalog's own ids stay out of SALES's sequence.
  for (const Case& k : {Case{900, 800, 700, 1001}, Case{1500, 1200, 1100, 1501},
                        Case{1100, 1600, 1200, 1601}, Case{1100, 1200, 1700, 1701}}) {
    inXct([&] {
      NewCatalog global(session.get());
      A::open(global, GlobalCatName);
      addRelation(global, "G", 5000, 5000);
      NewCatalog writer(session.get());
      A::open(writer, "SALES");
      addRelation(writer, "R", k.relId, k.relId);
      addStore(writer, "S", k.relId, k.storeId);
      addType(writer, "T", k.typeId);
      A::database(writer).Close();
      A::database(global).Close();
      NewCatalog c(session.get());
      ASSERT_EQ(c.openDb("SALES"), 0) << internalText();
      EXPECT_STREQ(c.name(), "SALES");
      EXPECT_EQ(A::nextRelationId(c, false), k.next) << k.next;
      NewCatalog g(session.get());
      ASSERT_EQ(g.openDb(GlobalCatName), 0) << internalText();
      EXPECT_EQ(A::nextRelationId(g, false), 5001);
    });
  }
}

TEST_F(OpenDb, ASecondSessionKeepsTheCounterWhereTheFirstLeftIt) {
  makeDatabase("SALES", 1);
  inXct([&] {
    NewCatalog first(session.get());
    ASSERT_EQ(first.openDb("SALES"), 0) << internalText();
    // Drawn ids that are not stored yet.
    for (int id : {1001, 1002, 1003}) EXPECT_EQ(A::nextRelationId(first, false), id);
    NewCatalog second(session.get());
    ASSERT_EQ(second.openDb("SALES"), 0) << internalText();
    EXPECT_EQ(users("SALES"), 2);
    EXPECT_EQ(A::nextRelationId(second, false), 1004);
    EXPECT_EQ(A::nextTypeId(first, false), 1005);
  });
}

}  // namespace
