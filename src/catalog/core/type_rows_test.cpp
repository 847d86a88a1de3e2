// Type rows read through the types cache (duplicates refused and named,
// templates resolved to their base) and sort-order rows: read and cached
// by relation name, replaced in the stored relation, or kept in the cache
// alone for a temporary relation never read from it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "records/catalog_enums.h"
#include "records/load_image.h"
#include "rows_fixture.h"
#include "string_adt.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

class TypeRows : public catalog_testing::CatalogRowsTest {
 protected:
  static void removeType(NewCatalog& c, int typeId) {
    CatalogArray<CtypesInfo> gone;
    Int4Adt key(typeId);
    ASSERT_EQ(A::IndexRemove(c, gone, CtypesInfo::e_typeId, AdtInfo::_eq, key), 0)
        << internalText();
  }
};

TEST_F(TypeRows, ATypeIsReadOnceAndThenCopiedFromTheCache) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addType(c, "MONEY", 1500, eTypeCategory::Base, 0, "[0]", true);
    CtypesInfo t;
    ASSERT_EQ(c.getTypesInfo(1500, t), 0) << internalText();
    EXPECT_STREQ(t.get_name(), "MONEY");
    EXPECT_EQ(t.get_typeId(), 1500);
    // A change to the copy is not the cache's.
    t.set_name("CHANGED");
    removeType(c, 1500);
    CtypesInfo again;
    ASSERT_EQ(c.getTypesInfo(1500, again), 0) << internalText();
    EXPECT_STREQ(again.get_name(), "MONEY");
    // After a commit the catalog is read again.
    c.FlushCache(false);
    EXPECT_EQ(c.getTypesInfo(1500, again), tarvEXT_NOT_FOUND);
    resetErrors();
    // A built-in base type.
    ASSERT_EQ(c.getTypesInfo(0, again), 0) << internalText();
    EXPECT_EQ(again.get_typeId(), 0);
  });
}

TEST_F(TypeRows, AMissingTypeIsRefusedSilently) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    CtypesInfo t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.getTypesInfo(4242, t), tarvEXT_NOT_FOUND);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("instances"), std::string::npos) << err;
    EXPECT_NE(internalText().find("Extent not found."), std::string::npos);
    resetErrors();
  });
}

TEST_F(TypeRows, TwoRowsOfOneIdAreNamedRefusedAndNotCached) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    // The TYPEID index is unique: the second row is appended to the file
    // alone, and the scan that index use off makes finds both.
    addType(c, "FIRST", 1600);
    LoadImageText second;
    second.str("SECOND").str("_SYSTEM").num(1600).num(4).boolean(false).num(0).num(-1).num(0);
    second.num(-1).num(0).str("[0]").num(-1).boolean(false).num(-1).num(0).boolean(true).num(0);
    second.endRow();
    const std::string path = env.path("second_type.load");
    {
      std::ofstream f(path);
      f << second.text();
    }
    const char* files[] = {path.c_str()};
    CtypesInfo rec;
    ASSERT_EQ(A::ops(c).loadFile(c.name(), rec, 1, files), 0) << internalText();
    A::UseIndices(c, false);
    CtypesInfo t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.getTypesInfo(1600, t), tarvEXT_NOT_FOUND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "There are 2 instances of 1600\nFIRST\nSECOND\n");
    resetErrors();
    CatalogArray<CtypesInfo> rows;
    EXPECT_FALSE(A::types(c).Find(CacheKey(1600), rows));
    // Read again, through the index, the one indexed row is the answer.
    A::UseIndices(c, true);
    ASSERT_EQ(c.getTypesInfo(1600, t), 0) << internalText();
    EXPECT_STREQ(t.get_name(), "FIRST");
    EXPECT_TRUE(A::types(c).Find(CacheKey(1600), rows));
  });
}

TEST_F(TypeRows, ATemplateResolvesToTheTypeItIsBuiltOn) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const int T = eTypeCategory::Template;
    addType(c, "T$BASE", 1700, T, 0);       // on INT (type 0)
    addType(c, "T$T$BASE", 1701, T, 1700);  // on the template above
    addType(c, "T$LOOP", 1702, T, 1702);    // on itself
    addType(c, "T$NONE", 1703, T, 4242);    // on no type
    addType(c, "COMPOSITE", 1704, eTypeCategory::Composite, 1704);
    struct Case {
      int typeId;
      int rc;
      int resolved;
    };
    for (const Case& k :
         {Case{1700, 0, 0}, Case{1701, 0, 0}, Case{1704, 0, 1704}, Case{1702, tarvFAILURE, -1},
          Case{1703, tarvEXT_NOT_FOUND, -1}, Case{4243, tarvEXT_NOT_FOUND, -1}}) {
      CtypesInfo t;
      EXPECT_EQ(c.getBaseTypesInfo(k.typeId, t), k.rc) << k.typeId;
      if (k.rc == 0) {
        EXPECT_EQ(t.get_typeId(), k.resolved) << k.typeId;
        EXPECT_NE(t.get_category(), T);
      }
      resetErrors();
    }
  });
}

class OrderingRows : public catalog_testing::CatalogRowsTest {
 protected:
  static void fill(CorderingInfo& o, int relId, int seq, const char* attr) {
    o.set_relId(relId);
    o.set_attrSeq(seq);
    o.set_numSortAttr(1);
    o.set_attributeName(attr);
    o.InitNullFields();
  }
  static void addOrdering(NewCatalog& c, int relId, int seq, const char* attr) {
    CorderingInfo o;
    fill(o, relId, seq, attr);
    ASSERT_EQ(A::ops(c).insert(o, c.name()), 0) << internalText();
  }
  static std::vector<std::string> attrs(CatalogArray<CorderingInfo>& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.GetNumberElements(); ++i)
      out.push_back(std::to_string(a[i].get_relId()) + ":" + a[i].get_attributeName());
    return out;
  }
  static std::vector<std::string> stored(NewCatalog& c, int relId) {
    CatalogArray<CorderingInfo> a;
    EXPECT_EQ(c.getOrderingInfo(relId, a), 0) << internalText();
    return attrs(a);
  }
  static std::vector<std::string> byName(NewCatalog& c, const char* name) {
    CatalogArray<CorderingInfo> a;
    EXPECT_EQ(c.getOrderingInfo(name, a), 0) << internalText();
    return attrs(a);
  }
  static int dirtyEntries(NewCatalog& c) {
    CatalogCacheIterator<CorderingInfo> it(A::ordering(c));
    CacheKey k;
    CatalogArray<CorderingInfo> a;
    bool dirty = false;
    int n = 0;
    while (it.Iter(k, a, dirty)) n += dirty ? 1 : 0;
    return n;
  }
};

TEST_F(OrderingRows, StoredOrdersAreCachedByNameAndMissingOnesAreNot) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "R", 1001, 1001);
    EXPECT_TRUE(byName(c, "R").empty());
    CatalogArray<CorderingInfo> a;
    EXPECT_FALSE(A::ordering(c).Find(CacheKey("R"), a));
    // The RELID index is unique: one stored row per relation.
    addOrdering(c, 1001, 0, "A");
    EXPECT_EQ(byName(c, "R"), (std::vector<std::string>{"1001:A"}));
    // Now cached: gone from the relation, still answered by name.
    CatalogArray<CorderingInfo> gone;
    Int4Adt key(1001);
    ASSERT_EQ(A::IndexRemove(c, gone, CorderingInfo::e_relId, AdtInfo::_eq, key), 0);
    EXPECT_EQ(byName(c, "R"), (std::vector<std::string>{"1001:A"}));
    EXPECT_TRUE(stored(c, 1001).empty());
    EXPECT_EQ(c.getOrderingInfo("MISSING", a), tarvEXT_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(OrderingRows, AnOrdinaryRelationsOrderIsReplacedInTheRelation) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "R", 1001, 1001);
    addRelation(c, "S", 1002, 1002);
    addOrdering(c, 1001, 0, "A");
    addOrdering(c, 1002, 0, "S_A");
    EXPECT_EQ(byName(c, "R").size(), 1u);  // cached
    CorderingInfo o;
    fill(o, 1001, 0, "NEW");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"1001:NEW"}));
    EXPECT_EQ(stored(c, 1002), (std::vector<std::string>{"1002:S_A"}));
    // The same through a scan: no row of the old order is left in the file.
    A::UseIndices(c, false);
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"1001:NEW"}));
    A::UseIndices(c, true);
    // A second replacement finds the first's row.
    fill(o, 1001, 0, "NEWER");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"1001:NEWER"}));
    EXPECT_EQ(dirtyEntries(c), 0);
    CatalogArray<CorderingInfo> a;
    EXPECT_FALSE(A::ordering(c).Find(CacheKey("R"), a));
    EXPECT_EQ(byName(c, "R"), (std::vector<std::string>{"1001:NEWER"}));
    // Unknown relation.
    fill(o, 4242, 0, "X");
    EXPECT_EQ(c.setOrderingInfo(o), tarvEXT_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(OrderingRows, ATemporaryRelationsOrderLivesInTheCacheAlone) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    cacheOnlyRelation(c, "__QTMPF_0_1", -1);
    CorderingInfo o;
    fill(o, -1, 0, "FIRST");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(byName(c, "__QTMPF_0_1"), (std::vector<std::string>{"-1:FIRST"}));
    EXPECT_TRUE(stored(c, -1).empty());
    fill(o, -1, 0, "SECOND");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(dirtyEntries(c), 1);
    EXPECT_EQ(byName(c, "__QTMPF_0_1"), (std::vector<std::string>{"-1:SECOND"}));
    EXPECT_TRUE(stored(c, -1).empty());
    // A commit keeps it; an abort drops the order its transaction set,
    // with its warning, and brings back the committed one.
    c.FlushCache(false);
    EXPECT_EQ(byName(c, "__QTMPF_0_1"), (std::vector<std::string>{"-1:SECOND"}));
    fill(o, -1, 0, "THIRD");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(byName(c, "__QTMPF_0_1"), (std::vector<std::string>{"-1:THIRD"}));
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Warning, SYS_ORDERING: __QTMPF_0_1 is dirty and is being flushed"),
              std::string::npos);
    EXPECT_EQ(dirtyEntries(c), 1);
    EXPECT_EQ(byName(c, "__QTMPF_0_1"), (std::vector<std::string>{"-1:SECOND"}));
    EXPECT_TRUE(stored(c, -1).empty());
  });
}

TEST_F(OrderingRows, ATemporaryRelationsOrderReadFromTheRelationIsWrittenThrough) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    addRelation(c, "__QTMPF_9_9", -9, -9);
    addOrdering(c, -9, 0, "OLD");
    EXPECT_EQ(byName(c, "__QTMPF_9_9"), (std::vector<std::string>{"-9:OLD"}));
    CorderingInfo o;
    fill(o, -9, 0, "NEW");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_EQ(stored(c, -9), (std::vector<std::string>{"-9:NEW"}));
    EXPECT_EQ(dirtyEntries(c), 0);
    // Not read first: the cache keeps it.
    addRelation(c, "__QTMPF_8_8", -8, -8);
    fill(o, -8, 0, "KEPT");
    ASSERT_EQ(c.setOrderingInfo(o), 0) << internalText();
    EXPECT_TRUE(stored(c, -8).empty());
    EXPECT_EQ(dirtyEntries(c), 1);
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    testing::internal::GetCapturedStdout();
  });
}

}  // namespace
