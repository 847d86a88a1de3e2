// The session catalog's relation rows: the relations a database made, a row
// rewritten where the relation lives (the stored relation or a temporary
// relation's dirty cache entry), and load counts folded into the size
// statistics: the tuples, and the pages the bytes fill.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "core/new_catalog.h"
#include "error_table.h"
#include "interface/sm.h"
#include "new_catalog_access.h"
#include "rows_fixture.h"
#include "string_adt.h"

namespace {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;

class RelationRows : public catalog_testing::CatalogRowsTest {
 protected:
  static void addRelation(NewCatalog& c, const char* name, int relId, double pages = 0,
                          int tuples = 0) {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.InitNullFields();
    r.set_numPages(pages);
    r.set_numTuples(tuples);
    ASSERT_EQ(A::ops(c).insert(r, "GLOBAL"), 0) << internalText();
  }
  // The stored rows called name, read past the caches.
  static std::vector<CrelationsInfo> stored(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> a;
    StringAdt n(name);
    EXPECT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_name, AdtInfo::_eq, n), 0);
    std::vector<CrelationsInfo> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.push_back(a[i]);
    return out;
  }
  static int cacheEntries(NewCatalog& c) {
    CatalogCacheIterator<CrelationsInfo> it(A::relations(c));
    CacheKey key;
    CatalogArray<CrelationsInfo> held;
    bool dirty = false;
    int n = 0;
    while (it.Iter(key, held, dirty)) ++n;
    return n;
  }
  static Statistics counts(int32_t objects, int32_t bytes) {
    Statistics s;
    s._objCnt = objects;
    s._bytesLoaded = bytes;
    return s;
  }
};

TEST_F(RelationRows, LoadCountsFoldIntoTheStoredSizeStatistics) {
  struct Case {
    double pages;
    int32_t tuples;
    int32_t objCnt;
    int32_t bytes;
    double wantPages;
    int32_t wantTuples;
  };
  // A page of 8192 bytes holds 1 / 1.2 of them in tuples.
  const Case cases[] = {
      {3, 0, 0, 81920, 15, 0},  // 3 + 12
      {0, 0, 0, 8192, 1.2, 0},
      // One small row adds its share of a page, not nothing: the rows of
      // many inserts add up.
      {0, 0, 1, 40, 48.0 / 8192, 1},
      {1000.25, 0, 0, 20, 1000.25 + 24.0 / 8192, 0},
      {3.7, 10, 7, 0, 3.7, 17},         // tuples only: the pages stay
      {10, 100, -4, -5 * 8192, 4, 96},  // removals count down
      {1, 5, -5, -10 * 8192, 0, 0},     // but never below no pages
      // Past the 32-bit range the tuples stop at its end instead of
      // wrapping to a negative count.
      {2, INT_MAX - 1, 5, 0, 2, INT_MAX},
      {2, INT_MIN + 2, -5, 0, 2, INT_MIN},
  };
  withCatalog([&](NewCatalog& c) {
    int id = 1001;
    for (const Case& k : cases) {
      const std::string name = std::string("T") + std::to_string(id);
      addRelation(c, name.c_str(), id, k.pages, k.tuples);
      ASSERT_EQ(c.updateStatistics(name.c_str(), counts(k.objCnt, k.bytes)), 0) << internalText();
      const std::vector<CrelationsInfo> rows = stored(c, name.c_str());
      ASSERT_EQ(rows.size(), 1u) << name;
      EXPECT_DOUBLE_EQ(rows[0].get_numPages(), k.wantPages) << name;
      EXPECT_EQ(rows[0].get_numTuples(), k.wantTuples) << name;
      EXPECT_EQ(rows[0].get_relId(), id) << "the rest of the row is kept";
      ++id;
    }
  });
}

TEST_F(RelationRows, NoCountsReadNothingAndAnUnknownRelationIsAnError) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001, 3, 4);
    // Nothing to add: not even the lookup that would cache the row.
    EXPECT_EQ(c.updateStatistics("T1", counts(0, 0)), 0);
    EXPECT_EQ(cacheEntries(c), 0);
    EXPECT_EQ(c.updateStatistics("NOPE", counts(0, 0)), 0);

    catalog_testing::resetErrors();
    EXPECT_EQ(c.updateStatistics("NOPE", counts(1, 0)), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("Extent not found."), std::string::npos) << internalText();
    catalog_testing::resetErrors();
    EXPECT_TRUE(stored(c, "NOPE").empty());
  });
}

TEST_F(RelationRows, AStoredRowIsReplacedByExactlyOneRowAndSoIsItsCacheEntry) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001, 1, 1);
    addRelation(c, "T2", 1002, 1, 1);
    // Read once, so a clean entry shares the row the update changes.
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("T1", rel), 0);
    ASSERT_EQ(cacheEntries(c), 1);
    ASSERT_EQ(c.updateStatistics("T1", counts(2, 81920)), 0) << internalText();
    // The entry is the row as written; the reader's array keeps what it read.
    EXPECT_EQ(cacheEntries(c), 1);
    EXPECT_EQ(rel[0].get_numTuples(), 1);
    ASSERT_EQ(stored(c, "T1").size(), 1u);
    EXPECT_EQ(stored(c, "T1")[0].get_numTuples(), 3);
    ASSERT_EQ(c.getExtentInfo("T1", rel), 0);
    ASSERT_EQ(rel.GetNumberElements(), 1);
    EXPECT_EQ(rel[0].get_numTuples(), 3);
    EXPECT_DOUBLE_EQ(rel[0].get_numPages(), 13);
    // The other relation's row is untouched.
    const std::vector<CrelationsInfo> other = stored(c, "T2");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].get_numTuples(), 1);
  });
}

TEST_F(RelationRows, CountsWrittenIntoAStoredRowLeaveEveryOtherColumnAsStored) {
  withCatalog([&](NewCatalog& c) {
    // Strings of several lengths around the counts and null columns: the
    // row is written where it lies, so every byte but the counts' must read
    // back as it was.
    CrelationsInfo r;
    r.set_name("WIDE");
    r.set_relId(1001);
    r.set_typeId(1001);
    r.InitNullFields();
    r.set_ownerId("someone");
    r.set_numPages(2.5);
    r.set_numTuples(7);
    r.set_category(3);
    r.set_viewSource("select a from b where c > 10");
    r.set_remarks("kept as written");
    r.set_schemaId(42);
    ASSERT_EQ(A::ops(c).insert(r, "GLOBAL"), 0) << internalText();
    addRelation(c, "NEXT", 1002, 1, 1);
    const std::vector<CrelationsInfo> was = stored(c, "WIDE");
    ASSERT_EQ(was.size(), 1u);

    struct Step {
      int32_t objCnt, bytes;
      double wantPages;
      int32_t wantTuples;
    };
    const Step steps[] = {{1, 40, 2.5 + 48.0 / 8192, 8}, {-8, 0, 2.5 + 48.0 / 8192, 0},
                          {0, -8192, 2.5 + 48.0 / 8192 - 1.2, 0}};
    for (const Step& k : steps) {
      ASSERT_EQ(c.updateStatistics("WIDE", counts(k.objCnt, k.bytes)), 0) << internalText();
      const std::vector<CrelationsInfo> now = stored(c, "WIDE");
      ASSERT_EQ(now.size(), 1u) << "one row, rewritten in place";
      EXPECT_DOUBLE_EQ(now[0].get_numPages(), k.wantPages);
      EXPECT_EQ(now[0].get_numTuples(), k.wantTuples);
      // The whole row as printed, the counts set to what was written.
      CrelationsInfo want;
      ASSERT_EQ(want.copy(was[0]), 0);
      want.set_numPages(now[0].get_numPages());
      want.set_numTuples(now[0].get_numTuples());
      std::ostringstream a, b;
      want.write(a);
      now[0].write(b);
      EXPECT_EQ(b.str(), a.str());
    }
    const std::vector<CrelationsInfo> next = stored(c, "NEXT");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].get_numTuples(), 1) << "the neighbouring row is untouched";
  });
}

TEST_F(RelationRows, ARollbackPutsBackTheCountsWrittenIntoTheStoredRow) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001, 4, 10);
    sm_save_point_t sp;
    ASSERT_FALSE(os_m::save_work(sp).is_error());
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(c.updateStatistics("T1", counts(5, 8192)), 0) << internalText();
    ASSERT_EQ(stored(c, "T1").size(), 1u);
    EXPECT_EQ(stored(c, "T1")[0].get_numTuples(), 25);
    ASSERT_FALSE(os_m::rollback_work(sp).is_error());
    const std::vector<CrelationsInfo> back = stored(c, "T1");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].get_numTuples(), 10);
    EXPECT_DOUBLE_EQ(back[0].get_numPages(), 4);
  });
}

TEST_F(RelationRows, ATemporaryRelationIsRewrittenInItsCacheEntryOnly) {
  withCatalog([&](NewCatalog& c) {
    cacheOnlyRelation(c, "T__QTMPF_1", -1);

    ASSERT_EQ(c.updateStatistics("T__QTMPF_1", counts(5, 81920)), 0) << internalText();
    EXPECT_TRUE(stored(c, "T__QTMPF_1").empty()) << "SYS_RELATIONS is untouched";
    ASSERT_EQ(cacheEntries(c), 1);
    CatalogArray<CrelationsInfo> got;
    bool dirty = false;
    ASSERT_TRUE(A::relations(c).Find(CacheKey(-1), got, dirty)) << "keyed by name and id";
    EXPECT_TRUE(dirty);
    ASSERT_EQ(got.GetNumberElements(), 1);
    EXPECT_EQ(got[0].get_numTuples(), 5);
    EXPECT_DOUBLE_EQ(got[0].get_numPages(), 12);
    // A commit keeps it; the abort at the end drops it.
    c.FlushCache(false);
    ASSERT_EQ(c.getExtentInfo("T__QTMPF_1", got), 0);
    EXPECT_EQ(got.GetNumberElements(), 1);
  });
}

TEST_F(RelationRows, AllExtentsAreTheStoredRelationsTheDatabaseMade) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "B", 1002);
    addRelation(c, "A", 1001);
    cacheOnlyRelation(c, "T__QTMPF_9", 5000);

    CatalogArray<CrelationsInfo> all;
    ASSERT_EQ(c.GetAllExtentInfo(all), 0) << internalText();
    std::vector<std::string> names;
    for (int i = 0; i < all.GetNumberElements(); ++i) names.emplace_back(all[i].get_name());
    // The catalog's own relations (ids up to 1000, the last one 1000 itself)
    // and the relation held only in the cache are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A"})) << "stored order";
    EXPECT_EQ(cacheEntries(c), 1) << "the scan adds no cache entry";
  });
}

}  // namespace
