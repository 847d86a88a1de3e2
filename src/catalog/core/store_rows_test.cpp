// Store rows on a scratch system catalog: a permanent relation's stores
// stored, found by id and by name and dropped with their partitioning; a
// temporary relation's stores counting down and kept in its dirty cache
// entry alone; the newest cache entry winning a lookup; and the errors of
// unknown relations and stores, with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

class StoreRows : public catalog_testing::CatalogRowsTest {
 protected:
  // A temporary relation as it is made: its id from the session's counter,
  // its row in the relations cache alone. Returns the id.
  static int temporary(NewCatalog& c, const char* name) {
    const int id = A::nextRelationId(c, true);
    cacheOnlyRelation(c, name, id);
    return id;
  }
  static std::string describe(CstoresInfo& s) {
    return std::string(s.get_name()) + ":" + std::to_string(s.get_relId()) + ":" +
           std::to_string(s.get_storeId()) + ":" + std::to_string(s.get_reference_count());
  }
  static std::vector<std::string> names(CatalogArray<CstoresInfo>& rows) {
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.emplace_back(rows[i].get_name());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The stored SYS_STORES rows of a relation, by a scan: no cache, no index.
  static std::vector<std::string> stored(NewCatalog& c, int relId) {
    CatalogArray<CstoresInfo> rows;
    Int4Adt key(relId);
    EXPECT_EQ(A::Select(c, rows, CstoresInfo::e_relId, AdtInfo::_eq, key), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.push_back(describe(rows[i]));
    std::sort(out.begin(), out.end());
    return out;
  }
  static int storedPartitions(NewCatalog& c, int storeId) {
    CatalogArray<CpartitionsInfo> rows;
    Int4Adt key(storeId);
    EXPECT_EQ(A::Select(c, rows, CpartitionsInfo::e_storeId, AdtInfo::_eq, key), 0)
        << internalText();
    return rows.GetNumberElements();
  }
  static void addPartition(NewCatalog& c, int storeId) {
    CpartitionsInfo p;
    p.set_storeId(storeId);
    p.set_strategy(1);
    p.set_numFrags(2);
    p.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(p, c.name()), 0) << internalText();
  }
  static int idOf(NewCatalog& c, const char* store) {
    CstoresInfo s;
    EXPECT_EQ(c.GetStoreByStoreName(store, s), 0) << store << internalText();
    return s.get_storeId();
  }
  // The relation's stores-cache entry: -1 none, else 1 dirty, 0 clean.
  static int entry(NewCatalog& c, const char* relation, int* rows = nullptr) {
    CatalogArray<CstoresInfo> a;
    bool dirty = false;
    if (!A::stores(c).Find(CacheKey(relation), a, dirty)) return -1;
    if (rows != nullptr) *rows = a.GetNumberElements();
    return dirty ? 1 : 0;
  }
  static void quietFlush(NewCatalog& c) {
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(StoreRows, PermanentStoresAreStoredAndFoundByIdAndByName) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    CatalogArray<CstoresInfo> rows;
    ASSERT_EQ(c.GetStores("R", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);
    // The empty answer is cached, clean.
    EXPECT_EQ(entry(c, "R"), 0);

    ASSERT_EQ(c.CreateStore("R", "S1"), 0) << internalText();
    // A stored change leaves no entry to go stale.
    EXPECT_EQ(entry(c, "R"), -1);
    ASSERT_EQ(c.CreateStore("R", "S2"), 0) << internalText();
    const int s1 = idOf(c, "S1");
    const int s2 = idOf(c, "S2");
    EXPECT_GT(s1, 1001);
    EXPECT_GT(s2, s1);
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"S1:1001:" + std::to_string(s1) + ":1",
                                                         "S2:1001:" + std::to_string(s2) + ":1"}));
    ASSERT_EQ(c.GetStores("R", rows), 0) << internalText();
    EXPECT_EQ(names(rows), (std::vector<std::string>{"S1", "S2"}));

    CstoresInfo s;
    ASSERT_EQ(c.GetStoreByStoreId(s2, s), 0) << internalText();
    EXPECT_EQ(describe(s), "S2:1001:" + std::to_string(s2) + ":1");
    int rel = 0;
    ASSERT_EQ(c.GetExtentIdByStoreName("S1", rel), 0) << internalText();
    EXPECT_EQ(rel, 1001);

    // The system catalog's own stores: named without "SYS_", their id the
    // relation's.
    CatalogArray<CrelationsInfo> sys;
    ASSERT_EQ(c.getExtentInfo("SYS_RELATIONS", sys), 0) << internalText();
    ASSERT_EQ(sys.GetNumberElements(), 1);
    ASSERT_EQ(c.GetStoreByStoreName("RELATIONS", s), 0) << internalText();
    EXPECT_EQ(s.get_relId(), sys[0].get_relId());
    EXPECT_EQ(s.get_storeId(), sys[0].get_relId());
  });
}

TEST_F(StoreRows, UnknownRelationsAndStoresAreRefusedWithNothingChanged) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    permanent(c, "Q", 1002);
    ASSERT_EQ(c.CreateStore("R", "S1"), 0) << internalText();
    ASSERT_EQ(c.CreateStore("Q", "QS"), 0) << internalText();
    const int qs = idOf(c, "QS");
    addPartition(c, qs);
    const std::vector<std::string> r = stored(c, 1001);
    const std::vector<std::string> q = stored(c, 1002);

    struct Case {
      const char* what;
      std::function<int()> call;
      int rc;
      const char* text;
    };
    CatalogArray<CstoresInfo> rows;
    const Case cases[] = {
        {"stores of NOPE", [&] { return c.GetStores("NOPE", rows); }, tarvEXT_NOT_FOUND,
         "Extent not found."},
        {"create on NOPE", [&] { return c.CreateStore("NOPE", "S9"); }, tarvEXT_NOT_FOUND,
         "Extent not found."},
        {"drop on NOPE", [&] { return c.DropStore("NOPE", "S1"); }, tarvEXT_NOT_FOUND,
         "Extent not found."},
        {"drop of a store R lacks", [&] { return c.DropStore("R", "S9"); }, tarvFILE_NOT_FOUND,
         "File (extent or index) not found."},
        // Q's store is no store of R: neither it nor its partitioning goes.
        {"drop of Q's store from R", [&] { return c.DropStore("R", "QS"); }, tarvFILE_NOT_FOUND,
         "is not a store of R"},
        // Names are matched with their case.
        {"drop of s1", [&] { return c.DropStore("R", "s1"); }, tarvFILE_NOT_FOUND,
         "File (extent or index) not found."},
        {"associate an unknown store", [&] { return c.AssociateStoreWithRelation("R", "S9"); },
         tarvFILE_NOT_FOUND, "File (extent or index) not found."},
    };
    for (const Case& k : cases) {
      resetErrors();
      EXPECT_EQ(k.call(), k.rc) << k.what;
      EXPECT_NE(internalText().find(k.text), std::string::npos) << k.what << ": " << internalText();
      EXPECT_EQ(stored(c, 1001), r) << k.what;
      EXPECT_EQ(stored(c, 1002), q) << k.what;
      EXPECT_EQ(storedPartitions(c, qs), 1) << k.what;
    }
    CatalogArray<CstoresInfo> none;
    EXPECT_FALSE(A::stores(c).Find(CacheKey("NOPE"), none));

    // A stored store name is unique in the database: a second store of the
    // name is refused by the catalog index, and no row is left of it.
    resetErrors();
    EXPECT_NE(c.CreateStore("Q", "S1"), 0);
    EXPECT_EQ(stored(c, 1001), r);
    EXPECT_EQ(stored(c, 1002), q);
    int rel = 0;
    resetErrors();
    ASSERT_EQ(c.GetExtentIdByStoreName("S1", rel), 0) << internalText();
    EXPECT_EQ(rel, 1001);

    // One-store lookups leave the out values as they were.
    CstoresInfo kept;
    kept.set_name("kept");
    kept.set_storeId(5);
    resetErrors();
    EXPECT_EQ(c.GetStoreByStoreId(987654, kept), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("Store not found."), std::string::npos) << internalText();
    EXPECT_NE(internalText().find("Store id 987654"), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(c.GetStoreByStoreName("S9", kept), tarvFILE_NOT_FOUND);
    EXPECT_STREQ(kept.get_name(), "kept");
    EXPECT_EQ(kept.get_storeId(), 5);
    rel = 77;
    resetErrors();
    EXPECT_EQ(c.GetExtentIdByStoreName("S9", rel), tarvFILE_NOT_FOUND);
    EXPECT_EQ(rel, 77);
    resetErrors();
  });
}

// A store is entered only under a name it can be listed, found and dropped
// by: at most 79 bytes, and carried by the drop's predicate text. A refused
// name draws no id and writes nothing, for a permanent or a temporary
// relation; the longest name and one the text must quote come back whole.
TEST_F(StoreRows, OnlyNamesAStoreCanBeDroppedByAreEntered) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    const char* t = "__QTMPF_0_4";
    temporary(c, t);
    const std::string over(80, 'L');
    // Two names over 79 bytes that share their first 79.
    const std::string over2 = std::string(79, 'L') + "M";
    struct Case {
      const char* what;
      const char* name;
      const char* why;
    };
    const Case refused[] = {
        {"80 bytes", over.c_str(), "more than 79"},
        {"80 bytes, another", over2.c_str(), "more than 79"},
        {"a tab", "A\tB", "holds a control character"},
        {"a line end", "A\nB", "holds a control character"},
        {"a delete", "A\x7f", "holds a control character"},
        {"no name", nullptr, "needs a name"},
    };
    for (const char* relation : {"R", t}) {
      for (const Case& k : refused) {
        SCOPED_TRACE(std::string(relation) + ": " + k.what);
        const int next = A::nextRelationId(c, std::strcmp(relation, t) == 0);
        resetErrors();
        EXPECT_EQ(c.CreateStore(relation, k.name), tarvBAD_PARAMS);
        EXPECT_NE(internalText().find("store"), std::string::npos) << internalText();
        // The reason given is the one that holds: the null word is carried.
        EXPECT_NE(internalText().find(k.why), std::string::npos) << internalText();
        EXPECT_EQ(internalText().find("null word"), std::string::npos) << internalText();
        CatalogArray<CstoresInfo> rows;
        ASSERT_EQ(c.GetStores(relation, rows), 0) << internalText();
        EXPECT_EQ(rows.GetNumberElements(), 0);
        // No id was drawn: the one after next is the next one now.
        EXPECT_EQ(A::nextRelationId(c, std::strcmp(relation, t) == 0),
                  std::strcmp(relation, t) == 0 ? next - 1 : next + 1);
      }
    }
    EXPECT_TRUE(stored(c, 1001).empty());
    // The longest name, quotes and a backslash, names beginning with the
    // null word and the empty name are entered and dropped.
    const std::string longest(79, 'L');
    for (const std::string& name :
         {longest, std::string("it's \\ \"odd\""), std::string("__NULL__"),
          std::string("__NULL__X"), std::string()}) {
      SCOPED_TRACE(name);
      resetErrors();
      ASSERT_EQ(c.CreateStore("R", name.c_str()), 0) << internalText();
      CstoresInfo s;
      ASSERT_EQ(c.GetStoreByStoreName(name.c_str(), s), 0) << internalText();
      EXPECT_EQ(std::string(s.get_name()), name);
      ASSERT_EQ(c.DropStore("R", name.c_str()), 0) << internalText();
      EXPECT_TRUE(stored(c, 1001).empty());
    }
    quietFlush(c);
  });
}

TEST_F(StoreRows, TemporaryStoresCountDownAndLiveInTheCacheAlone) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* t = "__QTMPF_0_1";
    const int relId = temporary(c, t);
    ASSERT_EQ(c.CreateStore(t, "T1"), 0) << internalText();
    ASSERT_EQ(c.CreateStore(t, "T2"), 0) << internalText();
    const int t1 = idOf(c, "T1");
    const int t2 = idOf(c, "T2");
    EXPECT_EQ(t1, relId - 1);
    EXPECT_EQ(t2, t1 - 1);
    int n = 0;
    EXPECT_EQ(entry(c, t, &n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(stored(c, relId).empty());
    CstoresInfo s;
    ASSERT_EQ(c.GetStoreByStoreId(t1, s), 0) << internalText();
    EXPECT_EQ(describe(s), "T1:" + std::to_string(relId) + ":" + std::to_string(t1) + ":1");
    CatalogArray<CstoresInfo> rows;
    ASSERT_EQ(c.GetStores(t, rows), 0) << internalText();
    EXPECT_EQ(names(rows), (std::vector<std::string>{"T1", "T2"}));

    // A commit keeps them.
    c.FlushCache(false);
    EXPECT_EQ(idOf(c, "T2"), t2);

    // A store name the relation lacks: the same rows come back, dirty.
    ASSERT_EQ(c.DropStore(t, "NOPE"), 0) << internalText();
    EXPECT_EQ(entry(c, t, &n), 1);
    EXPECT_EQ(n, 2);

    // T2's partitioning lives in the cache only; it goes with the store.
    CpartitionsInfo p;
    p.set_storeId(t2);
    p.set_strategy(1);
    p.InitNullFields();
    ASSERT_EQ(c.setPartitionsInfo(p), 0) << internalText();
    CatalogArray<CpartitionsInfo> parts;
    bool dirty = false;
    ASSERT_TRUE(A::partitions(c).Find(CacheKey(t2), parts, dirty));
    EXPECT_TRUE(dirty);
    EXPECT_EQ(storedPartitions(c, t2), 0);

    ASSERT_EQ(c.DropStore(t, "T1"), 0) << internalText();
    ASSERT_EQ(c.GetStores(t, rows), 0) << internalText();
    EXPECT_EQ(names(rows), (std::vector<std::string>{"T2"}));
    EXPECT_TRUE(A::partitions(c).Find(CacheKey(t2), parts));
    ASSERT_EQ(c.DropStore(t, "T2"), 0) << internalText();
    EXPECT_EQ(entry(c, t), -1);
    EXPECT_FALSE(A::partitions(c).Find(CacheKey(t2), parts));
    // None left, and SYS_STORES, which never held them, is not read: no
    // entry is kept for the empty answer.
    ASSERT_EQ(c.GetStores(t, rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);
    EXPECT_EQ(entry(c, t), -1);
    resetErrors();
    EXPECT_EQ(c.GetStoreByStoreId(t1, s), tarvSTORE_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(StoreRows, DirtyStoresAreDroppedWithTheirWarningAtAbort) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* t = "__QTMPF_0_2";
    temporary(c, t);
    ASSERT_EQ(c.CreateStore(t, "T1"), 0) << internalText();
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Warning, SYS_STORES: __QTMPF_0_2 is dirty and is being flushed from the cache."),
              std::string::npos);
    CstoresInfo s;
    resetErrors();
    EXPECT_EQ(c.GetStoreByStoreName("T1", s), tarvFILE_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(StoreRows, TemporaryRelationReadFromTheCatalogIsWrittenThrough) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    // Stored, then its (empty) stores read into a clean entry.
    addRelation(c, "__QTMPF_9_9", -9, -9);
    CatalogArray<CstoresInfo> rows;
    ASSERT_EQ(c.GetStores("__QTMPF_9_9", rows), 0) << internalText();
    ASSERT_EQ(c.CreateStore("__QTMPF_9_9", "W1"), 0) << internalText();
    const int w1 = idOf(c, "W1");
    EXPECT_LT(w1, 0);
    EXPECT_EQ(stored(c, -9), (std::vector<std::string>{"W1:-9:" + std::to_string(w1) + ":1"}));
    EXPECT_EQ(entry(c, "__QTMPF_9_9"), -1);
    // Dropped from the catalog the same way, as its entry is clean again.
    ASSERT_EQ(c.GetStores("__QTMPF_9_9", rows), 0) << internalText();
    EXPECT_EQ(entry(c, "__QTMPF_9_9"), 0);
    ASSERT_EQ(c.DropStore("__QTMPF_9_9", "W1"), 0) << internalText();
    EXPECT_TRUE(stored(c, -9).empty());
  });
}

TEST_F(StoreRows, TheNewestCacheEntryAnswersALookupByName) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const int older = temporary(c, "__QTMPF_1_1");
    const int newer = temporary(c, "__QTMPF_2_2");
    ASSERT_EQ(c.CreateStore("__QTMPF_1_1", "SAME"), 0) << internalText();
    ASSERT_EQ(c.CreateStore("__QTMPF_2_2", "SAME"), 0) << internalText();
    CstoresInfo s;
    ASSERT_EQ(c.GetStoreByStoreName("SAME", s), 0) << internalText();
    EXPECT_EQ(s.get_relId(), newer);
    int rel = 0;
    ASSERT_EQ(c.GetExtentIdByStoreName("SAME", rel), 0) << internalText();
    EXPECT_EQ(rel, newer);
    // Once the newer one is gone the older answers.
    ASSERT_EQ(c.DropStore("__QTMPF_2_2", "SAME"), 0) << internalText();
    ASSERT_EQ(c.GetStoreByStoreName("SAME", s), 0) << internalText();
    EXPECT_EQ(s.get_relId(), older);
    quietFlush(c);
  });
}

TEST_F(StoreRows, DroppingAStoredStoreTakesItsPartitioningAndLeavesTheOthers) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    // A name the predicate text must quote back exactly.
    const char* odd = "it's \\ odd";
    for (const char* s : {"S1", "S2", odd}) ASSERT_EQ(c.CreateStore("R", s), 0) << internalText();
    const int s1 = idOf(c, "S1");
    const int s2 = idOf(c, "S2");
    const int so = idOf(c, odd);
    for (int id : {s1, s2, so}) addPartition(c, id);
    // Cached before the drop: the cached copy must not outlive the rows.
    CatalogArray<CpartitionsInfo> parts;
    ASSERT_EQ(c.getPartitionsInfo(s1, parts), 0) << internalText();
    ASSERT_EQ(parts.GetNumberElements(), 1);

    ASSERT_EQ(c.DropStore("R", "S1"), 0) << internalText();
    EXPECT_EQ(storedPartitions(c, s1), 0);
    EXPECT_EQ(storedPartitions(c, s2), 1);
    ASSERT_EQ(c.getPartitionsInfo(s1, parts), 0) << internalText();
    EXPECT_EQ(parts.GetNumberElements(), 0);
    ASSERT_EQ(c.DropStore("R", odd), 0) << internalText();
    EXPECT_EQ(storedPartitions(c, so), 0);
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"S2:1001:" + std::to_string(s2) + ":1"}));
    resetErrors();
    EXPECT_EQ(c.DropStore("R", "S1"), tarvFILE_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(StoreRows, AssociatingAStoreMakesItAnewUnderANewId) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    ASSERT_EQ(c.CreateStore("R", "S1"), 0) << internalText();
    const int before = idOf(c, "S1");
    addPartition(c, before);
    ASSERT_EQ(c.AssociateStoreWithRelation("R", "S1"), 0) << internalText();
    const int after = idOf(c, "S1");
    EXPECT_GT(after, before);
    EXPECT_EQ(stored(c, 1001),
              (std::vector<std::string>{"S1:1001:" + std::to_string(after) + ":1"}));
    EXPECT_EQ(storedPartitions(c, before), 0);
    EXPECT_EQ(storedPartitions(c, after), 0);
  });
}

}  // namespace
