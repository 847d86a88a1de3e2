// Creating a database: its row (owner, UTC dates from the clock given, an
// empty universe), its files as copies of the system catalog's, its global
// relations and their indexes shared with the system catalog, duplicate
// and refused names, and the facade's installation for the call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "string_adt.h"

namespace catalog_testing {
namespace {

constexpr const char* kOwner = "BOB";
// 1999-12-31 23:30 UTC: already 2000-01-01 east of Greenwich.
constexpr long kLateOnNewYearsEve = 946683000L;

using CreateDb = DatabaseTest;

TEST_F(CreateDb, TheRowHasTheOwnerUtcDatesLoggingAndAnEmptyUniverse) {
  // A zone far east of UTC: a local date would be the next day.
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "XYZ-14", 1);
  tzset();
  onSession(
      [&](ClientDesc& client) {
        SessionCatalog request(session.get());
        client.catObj = &request;
        ASSERT_EQ(NewCatalog::createDbAt("SALES", kLateOnNewYearsEve), 0) << internalText();
        client.catObj = nullptr;
        NewCatalog& made = *request.GetNewCatalog();
        EXPECT_STREQ(made.name(), "SALES");
        EXPECT_FALSE(made.opened());
        EXPECT_TRUE(A::useIndices(made));

        NewCatalog reader(session.get());
        CatalogArray<CdatabasesInfo> rows;
        ASSERT_EQ(reader.getDatabasesInfo("SALES", rows), 0) << internalText();
        ASSERT_EQ(rows.GetNumberElements(), 1);
        CdatabasesInfo& row = rows[0];
        EXPECT_STREQ(row.get_dbName(), "SALES");
        EXPECT_STREQ(row.get_owner(), kOwner);
        // Year, month and day as one number.
        auto ymd = [](DateAdt* d) {
          int32_t y = 0, m = 0, day = 0;
          return d != nullptr && d->GetYMD(y, m, day) == 0 ? y * 10000 + m * 100 + day : -1;
        };
        EXPECT_EQ(ymd(row.get_crtime()), 19991231);
        EXPECT_EQ(ymd(row.get_dumptime()), 19991231);
        EXPECT_TRUE(row.get_logging());
        const TarvRectangle box = row.get_universe().getBox();
        EXPECT_EQ(box.xlo(), 2147483647);
        EXPECT_EQ(box.ylo(), 2147483647);
        EXPECT_EQ(box.xhi(), -2147483648);
        EXPECT_EQ(box.yhi(), -2147483648);
        rows.flush();

        // The database opens, and its catalog indexes answer.
        NewCatalog opened(session.get());
        ASSERT_EQ(opened.openDb("SALES"), 0) << internalText();
        CatalogArray<CrelationsInfo> rel;
        StringAdt key("SYS_TYPES");
        ASSERT_EQ(A::IndexSelect(opened, rel, CrelationsInfo::e_name, AdtInfo::_eq, key), 0)
            << internalText();
        ASSERT_EQ(rel.GetNumberElements(), 1);
        EXPECT_EQ(rel[0].get_relId(), findCatalogRelation("SYS_TYPES")->relId);
      },
      false, kOwner);
  if (oldTz != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(CreateDb, FilesCopyTheSystemCatalogAsItStandsAndShareTheGlobalStores) {
  onSession([&](ClientDesc&) {
    // A row the built-in images lack: what is copied is the system
    // catalog's file as it stands.
    CtypesInfo extra;
    extra.set_name("EXTRA");
    extra.set_typeId(4321);
    extra.InitNullFields();
    ASSERT_EQ(ops.insert(extra, GlobalCatName), 0) << internalText();

    SessionCatalog request(session.get());
    ASSERT_EQ(request.createDatabase("SALES"), 0) << internalText();

    for (const CatalogRelation& r : catalogRelations()) {
      SCOPED_TRACE(r.name);
      const stid_t global = storeOf(std::string("GLOBAL.") + r.name);
      const stid_t mine = storeOf(std::string("SALES.") + r.name);
      ASSERT_NE(global, stid_t::null);
      ASSERT_NE(mine, stid_t::null);
      if (r.isGlobal) {
        EXPECT_EQ(mine, global);
      } else {
        EXPECT_NE(mine, global);
        EXPECT_EQ(fileRows(mine), fileRows(global));
      }
    }
    for (const auto& index : session->indexes()) {
      SCOPED_TRACE(index.name);
      const CatalogRelation* r = nullptr;
      for (const CatalogRelation& k : catalogRelations())
        if (k.relId == index.relId) r = &k;
      ASSERT_NE(r, nullptr);
      const stid_t global = storeOf("GLOBAL." + index.name);
      const stid_t mine = storeOf("SALES." + index.name);
      ASSERT_NE(mine, stid_t::null);
      if (r->isGlobal)
        EXPECT_EQ(mine, global);
      else
        EXPECT_NE(mine, global);
    }
    // The new type row is found through the new database's own index.
    NewCatalog opened(session.get());
    ASSERT_EQ(opened.openDb("SALES"), 0) << internalText();
    CatalogArray<CtypesInfo> found;
    StringAdt key("EXTRA");
    ASSERT_EQ(A::IndexSelect(opened, found, CtypesInfo::e_name, AdtInfo::_eq, key), 0)
        << internalText();
    EXPECT_EQ(found.GetNumberElements(), 1);
  });
}

TEST_F(CreateDb, AUserRowWrittenThroughOneDatabaseIsSeenThroughEvery) {
  onSession(
      [&](ClientDesc&) {
        for (const char* db : {"EAST", "WEST"}) {
          SessionCatalog request(session.get());
          ASSERT_EQ(request.createDatabase(db), 0) << internalText();
        }
      },
      true);
  onSession([&](ClientDesc&) {
    CusersInfo carol;
    carol.set_authId("CAROL");
    ASSERT_EQ(ops.insert(carol, "EAST"), 0) << internalText();
    for (const char* db : {"GLOBAL", "EAST", "WEST"}) {
      SCOPED_TRACE(db);
      NewCatalog c(session.get());
      ASSERT_EQ(c.openDb(db), 0) << internalText();
      StringAdt key("CAROL");
      CatalogArray<CusersInfo> scanned, looked;
      ASSERT_EQ(A::Select(c, scanned, CusersInfo::e_authId, AdtInfo::_eq, key), 0);
      EXPECT_EQ(scanned.GetNumberElements(), 1);
      ASSERT_EQ(A::IndexSelect(c, looked, CusersInfo::e_authId, AdtInfo::_eq, key), 0)
          << internalText();
      EXPECT_EQ(looked.GetNumberElements(), 1);
    }
    // Both databases are in the one list.
    EXPECT_EQ(databaseRows("EAST"), 1);
    EXPECT_EQ(databaseRows("WEST"), 1);
  });
}

TEST_F(CreateDb, ANameInUseIsRefusedByNameAndWritesNoSecondRow) {
  onSession([&](ClientDesc&) {
    {
      SessionCatalog first(session.get());
      ASSERT_EQ(first.createDatabase("SALES"), 0) << internalText();
    }
    // Nothing of the second attempt is rolled back here; the statement's
    // abort would. What counts is that no second row was entered.
    for (const char* db : {"SALES", "GLOBAL"}) {
      SCOPED_TRACE(db);
      SessionCatalog again(session.get());
      resetErrors();
      EXPECT_EQ(again.createDatabase(db), tarvBAD_PARAMS);
      EXPECT_NE(internalText().find(std::string("the database ") + db + " already exists"),
                std::string::npos)
          << internalText();
      EXPECT_EQ(databaseRows(db), 1);
    }
  });
}

TEST_F(CreateDb, RefusedNamesMakeNothing) {
  const std::string longest(79, 'L');
  const std::string over = longest + "L";
  struct Case {
    const char* what;
    const char* name;
  };
  const Case cases[] = {
      {"no name", nullptr},         {"an empty name", ""}, {"80 bytes", over.c_str()},
      {"a line end", "TWO\nLINES"}, {"a tab", "A\tB"},
  };
  onSession([&](ClientDesc&) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      resetErrors();
      SessionCatalog request(session.get());
      EXPECT_EQ(request.createDatabase(k.name), tarvBAD_PARAMS);
      EXPECT_NE(internalText(), "");
      const std::string name = k.name != nullptr ? k.name : "";
      EXPECT_EQ(storeOf(name + ".SYS_STORES"), stid_t::null);
      EXPECT_EQ(databaseRows(name.c_str()), 0);
    }
    // The longest name fits, and the names the predicates carry too.
    for (const char* name : {longest.c_str(), "O'BRIEN \\ \"Q\""}) {
      SessionCatalog request(session.get());
      ASSERT_EQ(request.createDatabase(name), 0) << internalText();
      EXPECT_EQ(databaseRows(name), 1);
    }
  });
}

TEST_F(CreateDb, TheFacadeIsInstalledForTheCallAlone) {
  onSession([&](ClientDesc& client) {
    // A session that has a catalog already is refused.
    SessionCatalog installed(session.get());
    client.catObj = &installed;
    SessionCatalog request(session.get());
    EXPECT_EQ(request.createDatabase("SALES"), tarvDB_ALREADY_OPEN);
    EXPECT_EQ(client.catObj, &installed);
    // Creation straight through the catalog object needs a closed one.
    ASSERT_EQ(installed.openDb(GlobalCatName), 0) << internalText();
    resetErrors();
    EXPECT_EQ(NewCatalog::createDb("SALES"), tarvDB_ALREADY_OPEN);
    EXPECT_STREQ(installed.name(), "GLOBAL");
    client.catObj = nullptr;
    resetErrors();
    EXPECT_EQ(NewCatalog::createDb("SALES"), tarvFAILURE);
    EXPECT_EQ(storeOf("SALES.SYS_STORES"), stid_t::null);

    // A failed creation takes the facade away too.
    ASSERT_EQ(request.createDatabase("SALES"), 0) << internalText();
    EXPECT_EQ(client.catObj, nullptr);
    SessionCatalog twice(session.get());
    EXPECT_NE(twice.createDatabase("SALES"), 0);
    EXPECT_EQ(client.catObj, nullptr);
  });
  // Off a session thread nobody owns the database.
  withCatalog([&](NewCatalog&) {
    SessionCatalog request(session.get());
    EXPECT_EQ(request.createDatabase("SALES"), tarvFAILURE);
    EXPECT_EQ(storeOf("SALES.SYS_STORES"), stid_t::null);
  });
}

TEST_F(CreateDb, WithADatabaseOpenTheRefusalNamesItAndIsTheUsersError) {
  makeDatabase("OPEN");
  onSession([&](ClientDesc& client) {
    SessionCatalog installed(session.get());
    ASSERT_EQ(installed.openDb("OPEN"), 0) << internalText();
    client.catObj = &installed;
    resetErrors();
    SessionCatalog request(session.get());
    EXPECT_EQ(request.createDatabase("SALES"), tarvDB_ALREADY_OPEN);
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    ASSERT_NE(em, nullptr);
    EXPECT_EQ(em->GetInternalErrorCode(), tarvDB_ALREADY_OPEN);
    const std::string text = internalText();
    EXPECT_NE(text.find("There is a database already opened."), std::string::npos) << text;
    EXPECT_NE(text.find("Could not create database SALES"), std::string::npos) << text;
    // The first error since the reset is the user's too.
    const ErrDesc& row = InternalErrorMap()[tarvDB_ALREADY_OPEN];
    EXPECT_EQ(em->GetUserErrorCode(), row.code);
    EXPECT_STREQ(em->GetSqlClass(), row.SQLStateClass);
    EXPECT_STREQ(em->GetSqlSubclass(), row.SQLStateSubClass);
    // Nothing made, the session's database still open and its catalog kept.
    EXPECT_EQ(client.catObj, &installed);
    EXPECT_TRUE(installed.GetNewCatalog()->opened());
    EXPECT_STREQ(installed.name(), "OPEN");
    EXPECT_EQ(storeOf("SALES.SYS_STORES"), stid_t::null);
    EXPECT_EQ(databaseRows("SALES"), 0);
    client.catObj = nullptr;
  });
}

}  // namespace
}  // namespace catalog_testing
