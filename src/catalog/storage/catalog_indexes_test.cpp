// Catalog indexes: creation, the bulk build from one scan, the bindings of
// global relations' indexes and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "catalog_fixture.h"
#include "file_in_stream.h"
#include "records/catalog_tables.h"
#include "storage/build_index.h"
#include "test_records.h"
#include "vec_t.h"

namespace {

using catalog_testing::fileRows;
using catalog_testing::internalText;

class CatalogIndexes : public catalog_testing::CatalogTest {
 protected:
  // Loads the relation's file in the session's database from image.
  void loadImage(const char* relation, const std::string& image) {
    TableImageRecord rec(*findCatalogRelation(relation), image);
    ASSERT_EQ(rec.InitLoad(ops), 0) << internalText();
  }
  // The element (a record id) the index holds for key, or "" when none.
  std::string lookup(const char* index, const void* key, size_t len) {
    stid_t ix;
    if (ops.fnameToFid(index, ix) != 0) return "(no index)";
    char el[64];
    uint32_t elen = sizeof(el);
    bool found = false;
    SM_EXPECT_OK(os_m::find_assoc(ix, cvec_t(key, len), el, elen, found));
    return found ? std::string(el, elen) : std::string();
  }
  std::string byName(const char* index, const char* name) {
    return lookup(index, name, std::strlen(name));
  }
  std::string byInt(const char* index, int32_t v) { return lookup(index, &v, sizeof(v)); }
};

TEST_F(CatalogIndexes, CreateRegistersOnceAndRefusesTypesWithoutKeys) {
  inXct([&] {
    const AdtInfo::AttrType i4(AdtInfo::_Int4Adt);
    ASSERT_EQ(ops.createIndex("DB.X", false, i4, true), 0) << internalText();
    stid_t first;
    ASSERT_EQ(ops.fnameToFid("DB.X", first), 0);
    EXPECT_EQ(ops.createIndex("DB.X", false, i4, false), tarvSM_ERROR);
    stid_t still;
    ASSERT_EQ(ops.fnameToFid("DB.X", still), 0);
    EXPECT_EQ(still, first);
    catalog_testing::resetErrors();
    EXPECT_NE(ops.createIndex("DB.H", false, AdtInfo::AttrType(AdtInfo::_HistAdt), false), 0);
    EXPECT_NE(internalText().find("Functionality not implemented."), std::string::npos)
        << internalText();
    stid_t none;
    EXPECT_EQ(ops.fnameToFid("DB.H", none), tarvFILE_NOT_FOUND);
  });
}

TEST_F(CatalogIndexes, RelationWithoutIndexesOrAViewGetsNone) {
  inXct([&] {
    // Neither file exists: an unindexed relation's file is never opened.
    EXPECT_EQ(ops.BuildIndices("SYS_NODES", false), 0) << internalText();
    EXPECT_EQ(ops.BuildIndices("SYS_V_LOCKS", false), 0);
    // An indexed relation whose file is missing fails on the look-up.
    EXPECT_EQ(ops.BuildIndices("SYS_TYPES", false), tarvFILE_NOT_FOUND);
  });
}

TEST_F(CatalogIndexes, StoresGetThreeIndexesFromOneScanInAttributeOrder) {
  inXct([&] {
    loadImage("SYS_STORES", storesLoadImage());
    ASSERT_EQ(ops.BuildIndices("SYS_STORES", false), 0) << internalText();
    // Each index answers on its own column: NAME (0), RELID (1), STOREID (2).
    const std::string rid = byName("GLOBAL.SYS_STORES_NAME", "INDICES");
    ASSERT_EQ(rid.size(), sizeof(rid_t));
    EXPECT_EQ(byInt("GLOBAL.SYS_STORES_RELID", 994), rid);
    EXPECT_EQ(byInt("GLOBAL.SYS_STORES_STOREID", 994), rid);
    EXPECT_EQ(byName("GLOBAL.SYS_STORES_NAME", "NO_SUCH"), "");
    EXPECT_EQ(byInt("GLOBAL.SYS_STORES_RELID", 12345), "");
    // Every row is in every index.
    for (int id : storeOrder()) {
      EXPECT_EQ(byInt("GLOBAL.SYS_STORES_RELID", id).size(), sizeof(rid_t)) << id;
      EXPECT_EQ(byInt("GLOBAL.SYS_STORES_STOREID", id).size(), sizeof(rid_t)) << id;
    }
    stid_t f;
    EXPECT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES", f), 0);
    EXPECT_EQ(fileRows(f).size(), 41u);
  });
}

TEST_F(CatalogIndexes, IntegerKeysOfEveryMagnitudeAndSignBuildAndAreFound) {
  // Keys whose bytes differ in more than the low one, and negatives: the
  // build must order them as the tree does, not by their bytes in memory.
  const int32_t ids[] = {1000, 0, -3, 256, 255, 952, 65536, -70000, 2};
  inXct([&] {
    // Written through a stream: GCC's Release build warns falsely about
    // the same text made by string concatenation.
    std::ostringstream image;
    for (int32_t id : ids) image << "\"R" << id << "\"\n" << id << '\n' << id << "\n1\n\n";
    loadImage("SYS_STORES", image.str());
    ASSERT_EQ(ops.BuildIndices("SYS_STORES", false), 0) << internalText();
    for (int32_t id : ids) {
      SCOPED_TRACE(id);
      std::ostringstream name;
      name << 'R' << id;
      const std::string rid = byName("GLOBAL.SYS_STORES_NAME", name.str().c_str());
      ASSERT_EQ(rid.size(), sizeof(rid_t));
      EXPECT_EQ(byInt("GLOBAL.SYS_STORES_RELID", id), rid);
      EXPECT_EQ(byInt("GLOBAL.SYS_STORES_STOREID", id), rid);
    }
    EXPECT_EQ(byInt("GLOBAL.SYS_STORES_RELID", 1), "");
  });
}

TEST_F(CatalogIndexes, UniqueIndexRefusesDuplicateKeys) {
  inXct([&] {
    // Two rows with one name: SYS_STORES_NAME is unique.
    loadImage("SYS_STORES", "\"A\"\n1\n1\n1\n\n\"A\"\n2\n2\n1\n\n");
    EXPECT_EQ(ops.BuildIndices("SYS_STORES", false), tarvSM_ERROR);
    EXPECT_NE(internalText().find("called"), std::string::npos);
  });
}

// The index keeps 40-byte prefixes of the names: two long names sharing
// them are built into the unique index, one long name twice is refused.
TEST_F(CatalogIndexes, UniqueIndexOverLongNamesTellsThemApart) {
  const std::string prefix(45, 'L');
  struct Case {
    std::string second;
    int built;
  };
  const Case cases[] = {{prefix + "B", 0}, {prefix + "A", tarvSM_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    inXct([&] {
      std::ostringstream image;
      image << '"' << prefix << "A\"\n1\n1\n1\n\n\"" << c.second << "\"\n2\n2\n1\n\n";
      loadImage("SYS_STORES", image.str());
      EXPECT_EQ(ops.BuildIndices("SYS_STORES", false), c.built) << internalText();
      if (c.built == 0) {
        // Both under the one cut key.
        EXPECT_EQ(byName("GLOBAL.SYS_STORES_NAME", prefix.substr(0, 40).c_str()).size(),
                  sizeof(rid_t));
        EXPECT_EQ(byInt("GLOBAL.SYS_STORES_STOREID", 2).size(), sizeof(rid_t));
      }
    });
  }
}

TEST_F(CatalogIndexes, SharedIndexesBindToTheSystemCatalogsStores) {
  inXct([&] {
    loadImage("SYS_USERS", "\"_SYSTEM\"\n\n");
    ASSERT_EQ(ops.BuildIndices("SYS_USERS", false), 0) << internalText();
    stid_t global;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_USERS_AUTHID", global), 0);
    session->setName("DB");
    ASSERT_EQ(ops.BuildIndices("SYS_USERS", true), 0) << internalText();
    stid_t mine;
    ASSERT_EQ(ops.fnameToFid("DB.SYS_USERS_AUTHID", mine), 0);
    EXPECT_EQ(mine, global);
    EXPECT_EQ(byName("DB.SYS_USERS_AUTHID", "_SYSTEM").size(), sizeof(rid_t));
    // Without the system catalog's index there is nothing to bind to.
    session->setName("DB2");
    EXPECT_EQ(ops.BuildIndices("SYS_AUTHENTICATE", true), tarvFILE_NOT_FOUND);
  });
}

TEST_F(CatalogIndexes, BuildGathersDistinctKeysAndBounds) {
  inXct([&] {
    loadImage("SYS_STORES", storesLoadImage());
    std::vector<AttrRec> attrs;
    ASSERT_EQ(session->attributes("SYS_STORES", attrs), 0);
    const AdtInfo::AttrType i4(AdtInfo::_Int4Adt);
    ASSERT_EQ(ops.createIndex("T.RELID", false, i4, false), 0);
    ASSERT_EQ(ops.createIndex("T.STOREID", false, i4, true), 0);
    stid_t stores[2], file;
    ASSERT_EQ(ops.fnameToFid("T.RELID", stores[0]), 0);
    ASSERT_EQ(ops.fnameToFid("T.STOREID", stores[1]), 0);
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES", file), 0);
    FileInputStream in;
    ASSERT_EQ(in.open(file), 0);
    bulk::BuildIndex b;
    const unsigned positions[] = {1, 2};
    ASSERT_EQ(b.execute(in, 4, attrs.data(), stores, 2, positions, 100), 0) << internalText();
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(b.uniqueKeys()[j], 41) << j;
      EXPECT_EQ(b.minima()[j].kind, MinMaxVal::eInteger);
      EXPECT_EQ(b.minima()[j].GetInt(), 960);
      EXPECT_EQ(b.maxima()[j].GetInt(), 1000);
    }
    // Positions must ascend.
    const unsigned backwards[] = {2, 1};
    EXPECT_EQ(b.execute(in, 4, attrs.data(), stores, 2, backwards, 100), tarvBAD_PARAMS);
  });
}

TEST_F(CatalogIndexes, EmptyRelationBuildsEmptyIndexesWithZeroBounds) {
  inXct([&] {
    stid_t file;
    ASSERT_EQ(ops.createFile("GLOBAL.SYS_RELATION_STATISTICS", file), 0);
    std::vector<AttrRec> attrs;
    ASSERT_EQ(session->attributes("SYS_RELATION_STATISTICS", attrs), 0);
    attrs[1].idx.clustered = true;  // loaded unsorted
    ASSERT_EQ(ops.createIndex("T.RELID", false, attrs[0].type, true), 0);
    ASSERT_EQ(ops.createIndex("T.NUMPAGES", false, attrs[1].type, false), 0) << internalText();
    stid_t stores[2];
    ASSERT_EQ(ops.fnameToFid("T.RELID", stores[0]), 0);
    ASSERT_EQ(ops.fnameToFid("T.NUMPAGES", stores[1]), 0);
    FileInputStream in;
    ASSERT_EQ(in.open(file), 0);
    bulk::BuildIndex b;
    const unsigned positions[] = {0, 1};
    ASSERT_EQ(b.execute(in, 3, attrs.data(), stores, 2, positions, 3), 0) << internalText();
    EXPECT_EQ(b.uniqueKeys()[0], 0);
    EXPECT_EQ(b.minima()[0].kind, MinMaxVal::eInteger);
    EXPECT_EQ(b.minima()[0].GetInt(), 0);
    EXPECT_EQ(b.minima()[1].kind, MinMaxVal::eDouble);
    EXPECT_EQ(b.maxima()[1].GetDouble(), 0.0);
  });
}

}  // namespace
