// Dropping a database: its row, indexes and files go while the system
// catalog's global relations and their indexes stay reachable through every
// other database; the refusals (no row, open elsewhere, not the session's
// database, the system catalog, long names) and names that need quoting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "error_manager.h"
#include "lock/lock_core.h"
#include "string_adt.h"
#include "xct/xct.h"

namespace catalog_testing {
namespace {

class DropDb : public DatabaseTest {
 protected:
  // Lets the other threads run until cond holds, for at most some seconds.
  static bool yieldUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 6000 && !cond(); ++i) {
      if (i < 1000)
        sthread_t::yield();
      else
        sthread_t::me()->sleep(1);
    }
    return cond();
  }
  // The databases made, each committed on its own.
  void create(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      onSession(
          [&](ClientDesc&) {
            SessionCatalog request(session.get());
            ASSERT_EQ(request.createDatabase(n.c_str()), 0) << n << internalText();
          },
          true);
  }
  // Every file and index name of the catalog under db.
  std::vector<std::string> catalogNames(const std::string& db) {
    std::vector<std::string> names;
    for (const CatalogRelation& r : catalogRelations()) names.push_back(db + "." + r.name);
    for (const auto& index : session->indexes()) names.push_back(db + "." + index.name);
    return names;
  }
  // Nothing of db went: its row, every file and index name, and the
  // drop's catalog still reading through the indexes.
  void expectWhole(SessionCatalog& f, const char* db) {
    EXPECT_EQ(databaseRows(db), 1);
    for (const std::string& n : catalogNames(db)) EXPECT_NE(storeOf(n), stid_t::null) << n;
    EXPECT_TRUE(A::useIndices(*f.GetNewCatalog()));
  }
  static bool isGlobalIndex(int relId) {
    for (const CatalogRelation& r : catalogRelations())
      if (r.relId == relId) return r.isGlobal;
    return false;
  }
  // The users named user, found through db's index on SYS_USERS.
  static int usersThrough(const char* db, const char* user) {
    NewCatalog c(nullptr);
    EXPECT_EQ(c.openDb(db), 0) << internalText();
    CatalogArray<CusersInfo> found;
    StringAdt key(user);
    EXPECT_EQ(A::IndexSelect(c, found, CusersInfo::e_authId, AdtInfo::_eq, key), 0)
        << internalText();
    return found.GetNumberElements();
  }
};

TEST_F(DropDb, TheDatabaseGoesAndTheSystemCatalogStaysReachable) {
  create({"SALES", "STOCK"});
  // What the drop must destroy, and what it must leave.
  std::vector<stid_t> own, shared;
  onSession(
      [&](ClientDesc& client) {
        for (const CatalogRelation& r : catalogRelations()) {
          const stid_t s = storeOf(std::string("SALES.") + r.name);
          ASSERT_NE(s, stid_t::null) << r.name;
          (r.isGlobal ? shared : own).push_back(s);
        }
        for (const auto& index : session->indexes()) {
          const stid_t s = storeOf("SALES." + index.name);
          ASSERT_NE(s, stid_t::null) << index.name;
          (isGlobalIndex(index.relId) ? shared : own).push_back(s);
        }
        ASSERT_EQ(shared.size(), 9u);  // seven relations and two indexes

        // The session's catalog is the facade, as once a database is open:
        // the removals' predicate texts are read against it.
        SessionCatalog f(session.get());
        ASSERT_EQ(f.openDb("SALES"), 0) << internalText();
        client.catObj = &f;
        ASSERT_EQ(f.dropDatabase("SALES"), 0) << internalText();
        client.catObj = nullptr;
        NewCatalog& c = *f.GetNewCatalog();
        EXPECT_TRUE(c.opened());
        EXPECT_STREQ(c.name(), "SALES");
        EXPECT_FALSE(A::useIndices(c));
      },
      true);
  // The stores go when the drop commits.
  onSession([&](ClientDesc&) {
    EXPECT_EQ(databaseRows("SALES"), 0);
    EXPECT_EQ(databaseRows("STOCK"), 1);
    for (const std::string& n : catalogNames("SALES")) EXPECT_EQ(storeOf(n), stid_t::null) << n;
    for (const stid_t& s : own) EXPECT_FALSE(storeExists(s)) << s;
    for (const stid_t& s : shared) EXPECT_TRUE(storeExists(s)) << s;
    for (const std::string& n : catalogNames("GLOBAL")) EXPECT_NE(storeOf(n), stid_t::null) << n;
    for (const std::string& n : catalogNames("STOCK")) EXPECT_NE(storeOf(n), stid_t::null) << n;

    // The global relations and their indexes still serve the others: a user
    // written now is found through the system catalog and the other
    // database.
    CusersInfo dave;
    dave.set_authId("DAVE");
    ASSERT_EQ(ops.insert(dave, "STOCK"), 0) << internalText();
    EXPECT_EQ(usersThrough("GLOBAL", "DAVE"), 1);
    EXPECT_EQ(usersThrough("STOCK", "DAVE"), 1);
    EXPECT_EQ(usersThrough("STOCK", "_SYSTEM"), 1);

    // The name is free again.
    SessionCatalog request(session.get());
    ASSERT_EQ(request.createDatabase("SALES"), 0) << internalText();
    EXPECT_EQ(databaseRows("SALES"), 1);
  });
}

// The users are counted before anything is written: the refusal leaves the
// row and every file, so a transaction that goes on and commits keeps the
// database.
TEST_F(DropDb, ADatabaseOpenElsewhereIsRefusedWithNothingChanged) {
  create({"SALES"});
  onSession(
      [&](ClientDesc&) {
        SessionCatalog other(session.get());
        ASSERT_EQ(other.openDb("SALES"), 0) << internalText();
        SessionCatalog f(session.get());
        ASSERT_EQ(f.openDb("SALES"), 0) << internalText();
        resetErrors();
        EXPECT_EQ(f.dropDatabase("SALES"), tarvDATABASE_IN_USE);
        const std::string why = internalText();
        EXPECT_NE(why.find("This database is open to other users."), std::string::npos) << why;
        EXPECT_NE(why.find("Can't drop database"), std::string::npos) << why;
        EXPECT_EQ(BaseErrorManager::MyErrorManager()->GetUserErrorCode(), -1076);
        expectWhole(f, "SALES");
        resetErrors();
      },
      true);
  onSession([&](ClientDesc&) {
    EXPECT_EQ(databaseRows("SALES"), 1);
    SessionCatalog f(session.get());
    EXPECT_EQ(f.openDb("SALES"), 0) << internalText();
  });
}

// A session that registers while the row's removal waits for a lock (here
// one another transaction holds on the list of databases) is counted after
// the removal: the row is put back and the drop refused, so the database
// that session has open stays whole.
TEST_F(DropDb, ASessionThatOpensTheDatabaseDuringTheRemovalKeepsIt) {
  create({"SALES"});
  onSession(
      [&](ClientDesc& client) {
        const stid_t databases = storeOf("GLOBAL.SYS_DATABASES");
        ASSERT_NE(databases, stid_t::null);
        SessionCatalog f(session.get());
        ASSERT_EQ(f.openDb("SALES"), 0) << internalText();
        xct_t* const dropper = xct();
        bool locked = false, registered = false, dropped = false;
        session_testing::fn_tarvthread opener(4, nullptr, [&](tarvthread_t&) {
          SM_EXPECT_OK(os_m::begin_xct());
          SM_EXPECT_OK(os_m::lock(lockid_t(databases), SH, t_long, WAIT_FOREVER));
          locked = true;
          ASSERT_TRUE(yieldUntil([&] { return dropper->lock_info()->waiting() != nullptr; }));
          Database handle;
          bool first = true;
          EXPECT_EQ(handle.Open("SALES", first), 0);
          EXPECT_FALSE(first);
          registered = true;
          SM_EXPECT_OK(os_m::commit_xct());
          EXPECT_TRUE(yieldUntil([&] { return dropped; }));
        });
        W_COERCE(opener.fork());
        ASSERT_TRUE(yieldUntil([&] { return locked; }));
        client.catObj = &f;
        resetErrors();
        EXPECT_EQ(f.dropDatabase("SALES"), tarvDATABASE_IN_USE);
        client.catObj = nullptr;
        dropped = true;
        W_COERCE(opener.wait());
        EXPECT_TRUE(registered);
        const std::string why = internalText();
        EXPECT_NE(why.find("another session opened it meanwhile"), std::string::npos) << why;
        expectWhole(f, "SALES");
        resetErrors();
      },
      true);
  onSession([&](ClientDesc&) {
    CatalogArray<CdatabasesInfo> rows;
    NewCatalog c(session.get());
    ASSERT_EQ(c.getDatabasesInfo("SALES", rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_STREQ(rows[0].get_dbName(), "SALES");
    SessionCatalog f(session.get());
    EXPECT_EQ(f.openDb("SALES"), 0) << internalText();
  });
}

TEST_F(DropDb, RefusalsChangeNothing) {
  create({"SALES", "STOCK"});
  const std::string over(80, 'L');
  struct Case {
    const char* what;
    const char* open;  // null: the facade opens nothing
    const char* drop;
    int code;
  };
  const Case cases[] = {
      {"no such database", "SALES", "NOWHERE", tarvDB_NOT_FOUND},
      {"another database", "SALES", "STOCK", tarvDATABASE_IN_USE},
      {"the system catalog", "GLOBAL", "GLOBAL", tarvDATABASE_IN_USE},
      {"no open database", nullptr, "SALES", tarvDB_NOT_OPEN},
      {"a name over 79 bytes", "SALES", over.c_str(), tarvDB_NOT_FOUND},
      {"no name", "SALES", nullptr, tarvDB_NOT_FOUND},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    onSession([&](ClientDesc&) {
      SessionCatalog f(session.get());
      if (k.open != nullptr) {
        ASSERT_EQ(f.openDb(k.open), 0) << internalText();
      }
      resetErrors();
      EXPECT_EQ(f.dropDatabase(k.drop), k.code);
      EXPECT_NE(internalText(), "");
      // Nothing was written: the rows and names are all there in this
      // same transaction.
      for (const char* db : {"SALES", "STOCK"}) {
        EXPECT_EQ(databaseRows(db), 1) << db;
        for (const std::string& n : catalogNames(db)) EXPECT_NE(storeOf(n), stid_t::null) << n;
      }
      EXPECT_EQ(databaseRows("GLOBAL"), 1);
      for (const std::string& n : catalogNames("GLOBAL")) EXPECT_NE(storeOf(n), stid_t::null) << n;
      if (k.open != nullptr) {
        EXPECT_TRUE(A::useIndices(*f.GetNewCatalog()));
      }
    });
  }
}

TEST_F(DropDb, NamesWithQuotesBackslashesAndBlanksRemoveOnlyTheirOwnRow) {
  const std::vector<std::string> names = {"O'BRIEN", "O",    "A\\B", "A",      "TWO WORDS",
                                          "TWO",     "Q\"Q", "Q",    "A\\\\B", "O''BRIEN"};
  create(names);
  for (const char* dropped : {"O'BRIEN", "A\\B", "TWO WORDS", "Q\"Q"}) {
    SCOPED_TRACE(dropped);
    onSession([&](ClientDesc& client) {
      SessionCatalog f(session.get());
      ASSERT_EQ(f.openDb(dropped), 0) << internalText();
      client.catObj = &f;
      ASSERT_EQ(f.dropDatabase(dropped), 0) << internalText();
      client.catObj = nullptr;
      for (const std::string& n : names) {
        const bool gone = n == dropped;
        EXPECT_EQ(databaseRows(n.c_str()), gone ? 0 : 1) << n;
        EXPECT_EQ(storeOf(n + ".SYS_RELATIONS") == stid_t::null, gone) << n;
      }
    });
  }
}

}  // namespace
}  // namespace catalog_testing
