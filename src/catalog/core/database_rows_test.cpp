// The session catalog's database rows: reads of SYS_DATABASES and the open
// database's universe replaced or widened, the row's other columns kept,
// and the rewrite removing the open database's row alone whatever its name
// holds.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/new_catalog.h"
#include "error_table.h"
#include "rows_fixture.h"
#include "tarv_rectangle.h"

namespace {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;

struct Box {
  int32_t xlo, ylo, xhi, yhi;
  bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "(" << b.xlo << "," << b.ylo << ")-(" << b.xhi << "," << b.yhi << ")";
}

class DatabaseRows : public catalog_testing::CatalogRowsTest {
 protected:
  // Runs body on a catalog object opened on database db (its catalog files
  // made), whose row (if universe is given) is stored beside GLOBAL's.
  void withDatabase(const char* db, const Box* universe,
                    const std::function<void(NewCatalog&)>& body) {
    bootstrap();
    inXct([&] {
      FakePredCatalog plan;
      catalog_testing::knowCatalogRelations(plan, *session);
      ASSERT_EQ(createDbFiles(ops, *session, db), 0) << internalText();
      if (universe != nullptr) addDatabase(db, *universe);
      NewCatalog c(session.get());
      A::open(c, db);
      body(c);
      c.FlushCache(true);
    });
  }
  void addDatabase(const char* name, const Box& u) {
    CdatabasesInfo r;
    r.set_dbName(name);
    r.set_owner("ALICE");
    ASSERT_EQ(r.set_crtime("2001-2-3"), 0);
    ASSERT_EQ(r.set_dumptime("2004-5-6"), 0);
    r.set_logging(false);
    r.set_universe(RectangleAdt(TarvRectangle(u.xlo, u.ylo, u.xhi, u.yhi)));
    ASSERT_EQ(ops.insert(r, "GLOBAL"), 0) << internalText();
  }
  static std::vector<std::string> names(CatalogArray<CdatabasesInfo>& rows) {
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.emplace_back(rows[i].get_dbName());
    return out;
  }
  static Box universeOf(NewCatalog& c, const char* db) {
    CatalogArray<CdatabasesInfo> rows;
    EXPECT_EQ(c.getDatabasesInfo(db, rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 1) << db;
    if (rows.GetNumberElements() != 1) return {};
    const TarvRectangle b = rows[0].get_universe().getBox();
    return {b.xlo(), b.ylo(), b.xhi(), b.yhi()};
  }
};

TEST_F(DatabaseRows, RowsAreReadByFullScansOfEveryNameOrOne) {
  const Box u{0, 0, 1, 1};
  withDatabase("DB1", &u, [&](NewCatalog& c) {
    addDatabase("DB2", u);
    CatalogArray<CdatabasesInfo> rows;
    ASSERT_EQ(c.getDatabasesInfo(rows), 0) << internalText();
    EXPECT_EQ(names(rows), (std::vector<std::string>{"GLOBAL", "DB1", "DB2"}));
    ASSERT_EQ(c.getDatabasesInfo("NOPE", rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0);
    ASSERT_EQ(c.getDatabasesInfo("db1", rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0) << "names compare in case";
    ASSERT_EQ(c.getCurrentDatabaseInfo(rows), 0);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"DB1"}));

    // A catalog object not opened looks for the empty name.
    NewCatalog closed(session.get());
    ASSERT_EQ(closed.getCurrentDatabaseInfo(rows), 0);
    EXPECT_EQ(rows.GetNumberElements(), 0);
  });
}

TEST_F(DatabaseRows, TheUniverseWidensToCoverEachAddedBox) {
  struct Case {
    Box universe, added, want;
  };
  const Box null{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  const Case cases[] = {
      {{0, 0, 100, 50}, {90, 40, 200, 60}, {0, 0, 200, 60}},
      {{0, 0, 100, 50}, {10, 10, 20, 20}, {0, 0, 100, 50}},  // inside: rewritten as it was
      {{0, 0, 100, 50}, {-5, -7, -1, -2}, {-5, -7, 100, 50}},
      {null, {3, 4, 5, 6}, {3, 4, 5, 6}},  // the null box becomes the added one
  };
  const Box start{0, 0, 1, 1};
  withDatabase("DB1", &start, [&](NewCatalog& c) {
    for (const Case& k : cases) {
      const Box& u = k.universe;
      ASSERT_EQ(c.SetDatabaseUniverse(TarvRectangle(u.xlo, u.ylo, u.xhi, u.yhi)), 0);
      const Box& a = k.added;
      ASSERT_EQ(c.AddToDatabaseUniverse(TarvRectangle(a.xlo, a.ylo, a.xhi, a.yhi)), 0)
          << internalText();
      EXPECT_EQ(universeOf(c, "DB1"), k.want) << u << " + " << a;
    }
  });
}

TEST_F(DatabaseRows, SettingTheUniverseStoresTheBoxAsGivenAndKeepsTheRest) {
  const Box u{0, 0, 100, 50};
  withDatabase("DB1", &u, [&](NewCatalog& c) {
    ASSERT_EQ(c.SetDatabaseUniverse(TarvRectangle(10, 10, 20, 20)), 0) << internalText();
    EXPECT_EQ(universeOf(c, "DB1"), (Box{10, 10, 20, 20}));
    // No check that the low corner lies below the high one.
    ASSERT_EQ(c.SetDatabaseUniverse(TarvRectangle(30, 30, 5, 5)), 0);
    EXPECT_EQ(universeOf(c, "DB1"), (Box{30, 30, 5, 5}));

    CatalogArray<CdatabasesInfo> rows;
    ASSERT_EQ(c.getDatabasesInfo(rows), 0);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"GLOBAL", "DB1"})) << "one row, no copy";
    ASSERT_EQ(c.getCurrentDatabaseInfo(rows), 0);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_STREQ(rows[0].get_owner(), "ALICE");
    EXPECT_EQ(rows[0].get_logging(), false);
    CdatabasesInfo want;
    ASSERT_EQ(want.set_crtime("2001-2-3"), 0);
    ASSERT_EQ(want.set_dumptime("2004-5-6"), 0);
    EXPECT_EQ(rows[0].get_crtime()->getNumericValue(), want.get_crtime()->getNumericValue());
    EXPECT_EQ(rows[0].get_dumptime()->getNumericValue(), want.get_dumptime()->getNumericValue());
    // GLOBAL's own row is untouched.
    EXPECT_EQ(universeOf(c, "GLOBAL"), (Box{1, 1, 1, 1}));
  });
}

TEST_F(DatabaseRows, WithoutItsRowNothingIsWritten) {
  withDatabase("GHOST", nullptr, [&](NewCatalog& c) {
    EXPECT_EQ(c.AddToDatabaseUniverse(TarvRectangle(1, 2, 3, 4)), 0);
    catalog_testing::resetErrors();
    EXPECT_EQ(c.SetDatabaseUniverse(TarvRectangle(1, 2, 3, 4)), tarvDB_NOT_FOUND);
    catalog_testing::resetErrors();
    CatalogArray<CdatabasesInfo> rows;
    ASSERT_EQ(c.getDatabasesInfo(rows), 0);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"GLOBAL"}));
  });
}

// The rewrite removes rows by a predicate text holding the name: quotes and
// backslashes in it select exactly that row, never another.
TEST_F(DatabaseRows, ANameWithQuotesAndBackslashesRewritesItsOwnRowOnly) {
  const Box u{0, 0, 1, 1};
  withDatabase("o'k\\x", &u, [&](NewCatalog& c) {
    for (const char* other : {"o'k", "ok\\x", "o", "o'k\\\\x", "o''k\\x"}) addDatabase(other, u);
    ASSERT_EQ(c.SetDatabaseUniverse(TarvRectangle(7, 7, 9, 9)), 0) << internalText();
    EXPECT_EQ(universeOf(c, "o'k\\x"), (Box{7, 7, 9, 9}));
    for (const char* other : {"o'k", "ok\\x", "o", "o'k\\\\x", "o''k\\x"})
      EXPECT_EQ(universeOf(c, other), u) << other;
  });
}

}  // namespace
