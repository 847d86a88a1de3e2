// The facade's stores of relations on a scratch system catalog: stores
// entered and listed, dropped one by name or all at once (their
// partitionings with them, other relations' stores left), moved to another
// relation under a new id, a temporary relation's kept in the cache alone,
// the errors of unknown relations and stores, and the open test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "plan_token.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

class RelationStores : public catalog_testing::CatalogRowsTest {
 protected:
  // The names getExtentStoreNames gives, sorted; the array is freed.
  static std::vector<std::string> listed(SessionCatalog& f, const char* relation) {
    int count = -1;
    char_array_t* names = nullptr;
    EXPECT_EQ(f.getExtentStoreNames(relation, count, names), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(names[i]);
    delete[] names;
    std::sort(out.begin(), out.end());
    return out;
  }
  // What SYS_STORES holds, by a scan: "name:relid" sorted.
  static std::vector<std::string> stored(NewCatalog& c) {
    CatalogArray<CstoresInfo> rows;
    EXPECT_EQ(A::Select(c, rows, CstoresInfo::e_relId, AdtInfo::_gt, Int4Adt(1000)), 0)
        << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i)
      out.push_back(std::string(rows[i].get_name()) + ":" + std::to_string(rows[i].get_relId()));
    std::sort(out.begin(), out.end());
    return out;
  }
  static int storeId(NewCatalog& c, const char* store) {
    CstoresInfo s;
    EXPECT_EQ(c.GetStoreByStoreName(store, s), 0) << store << internalText();
    return s.get_storeId();
  }
  // A stored partitioning of the store id, and how many rows it has.
  static void partition(NewCatalog& c, int id) {
    CpartitionsInfo p;
    p.set_storeId(id);
    p.set_strategy(1);
    p.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(p, c.name()), 0) << internalText();
  }
  static int partitions(NewCatalog& c, int id) {
    CatalogArray<CpartitionsInfo> rows;
    EXPECT_EQ(A::Select(c, rows, CpartitionsInfo::e_storeId, AdtInfo::_eq, Int4Adt(id)), 0)
        << internalText();
    return rows.GetNumberElements();
  }
};

using Names = std::vector<std::string>;

TEST_F(RelationStores, EnteredStoresAreListedAndDroppedAllAtOnce) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    permanent(c, "R", 1001);
    permanent(c, "Q", 1002);
    ASSERT_EQ(f.associateStoreWithExtent("S1", "R"), 0) << internalText();
    EXPECT_EQ(listed(f, "R"), Names{"S1"});
    ASSERT_EQ(f.associateStoreWithExtent("S2", "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("QS", "Q"), 0) << internalText();
    EXPECT_EQ(listed(f, "R"), (Names{"S1", "S2"}));
    // A new store has no partitioning; give both of R's one to see them go.
    const int s1 = storeId(c, "S1"), s2 = storeId(c, "S2"), qs = storeId(c, "QS");
    EXPECT_EQ(partitions(c, s1), 0);
    partition(c, s1);
    partition(c, s2);
    partition(c, qs);

    ASSERT_EQ(f.dropExtentStore("R", nullptr), 0) << internalText();
    EXPECT_EQ(stored(c), Names{"QS:1002"});
    EXPECT_EQ(partitions(c, s1), 0);
    EXPECT_EQ(partitions(c, s2), 0);
    EXPECT_EQ(partitions(c, qs), 1);
    // Nothing left: 0 again, the names pointer as the caller set it.
    ASSERT_EQ(f.dropExtentStore("R", nullptr), 0) << internalText();
    int count = -1;
    char_array_t sentinel[1];
    char_array_t* names = sentinel;
    ASSERT_EQ(f.getExtentStoreNames("R", count, names), 0) << internalText();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, sentinel);
    EXPECT_EQ(listed(f, "Q"), Names{"QS"});
  });
}

TEST_F(RelationStores, OneStoreIsDroppedByNameInEitherArgumentOrder) {
  // Both members drop R's store S1 and nothing else; only a null name means
  // every store, the empty one is a name no store has.
  const struct {
    const char* what;
    std::function<int(SessionCatalog&)> drop;
  } cases[] = {
      {"dropExtentStore", [](SessionCatalog& f) { return f.dropExtentStore("R", "S1"); }},
      {"removeStoreExtentAssociation",
       [](SessionCatalog& f) { return f.removeStoreExtentAssociation("S1", "R"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    withFacade([&](SessionCatalog& f, NewCatalog& c) {
      permanent(c, "R", 1001);
      for (const char* s : {"S1", "S2"}) ASSERT_EQ(f.associateStoreWithExtent(s, "R"), 0);
      const int s1 = storeId(c, "S1");
      partition(c, s1);
      ASSERT_EQ(k.drop(f), 0) << internalText();
      EXPECT_EQ(listed(f, "R"), Names{"S2"});
      EXPECT_EQ(stored(c), Names{"S2:1001"});
      EXPECT_EQ(partitions(c, s1), 0);
      resetErrors();
      EXPECT_EQ(f.dropExtentStore("R", ""), tarvFILE_NOT_FOUND);
      EXPECT_EQ(listed(f, "R"), Names{"S2"});
      resetErrors();
    });
  }
}

TEST_F(RelationStores, UnknownRelationsAndStoresAreRefusedWithNothingChanged) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    permanent(c, "R", 1001);
    permanent(c, "Q", 1002);
    ASSERT_EQ(f.associateStoreWithExtent("S1", "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("QS", "Q"), 0) << internalText();
    const struct {
      const char* what;
      std::function<int()> call;
      int code;
    } cases[] = {
        {"enter for an unknown relation", [&] { return f.associateStoreWithExtent("S9", "NOPE"); },
         tarvEXT_NOT_FOUND},
        {"drop of an unknown relation", [&] { return f.dropExtentStore("NOPE", "S1"); },
         tarvEXT_NOT_FOUND},
        {"drop all of an unknown relation", [&] { return f.dropExtentStore("NOPE", nullptr); },
         tarvEXT_NOT_FOUND},
        {"drop of an unknown store", [&] { return f.dropExtentStore("R", "S9"); },
         tarvFILE_NOT_FOUND},
        {"drop of another relation's store", [&] { return f.dropExtentStore("R", "QS"); },
         tarvFILE_NOT_FOUND},
        {"transfer of a store the relation lacks", [&] { return f.transferStore("QS", "R", "Q"); },
         tarvFILE_NOT_FOUND},
        {"list of an unknown relation",
         [&] {
           int n = 0;
           char_array_t* names = nullptr;
           return f.getExtentStoreNames("NOPE", n, names);
         },
         tarvEXT_NOT_FOUND},
    };
    for (const auto& k : cases) {
      resetErrors();
      EXPECT_EQ(k.call(), k.code) << k.what;
      EXPECT_NE(internalText().find("called "), std::string::npos) << k.what << internalText();
      EXPECT_EQ(stored(c), (Names{"QS:1002", "S1:1001"})) << k.what;
    }
    resetErrors();
  });
}

TEST_F(RelationStores, ATransferredStoreArrivesUnderANewIdWithoutPartitioning) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    permanent(c, "R", 1001);
    permanent(c, "Q", 1002);
    ASSERT_EQ(f.associateStoreWithExtent("S1", "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("S2", "R"), 0) << internalText();
    const int before = storeId(c, "S1");
    partition(c, before);
    ASSERT_EQ(f.transferStore("S1", "R", "Q"), 0) << internalText();
    EXPECT_EQ(listed(f, "R"), Names{"S2"});
    EXPECT_EQ(listed(f, "Q"), Names{"S1"});
    const int after = storeId(c, "S1");
    EXPECT_NE(after, before);
    EXPECT_EQ(partitions(c, before), 0);
    EXPECT_EQ(partitions(c, after), 0);
    int relId = 0;
    ASSERT_EQ(c.GetExtentIdByStoreName("S1", relId), 0) << internalText();
    EXPECT_EQ(relId, 1002);

    // A receiver that does not exist: the store has left the first
    // relation already, and the error says why.
    resetErrors();
    EXPECT_EQ(f.transferStore("S2", "R", "NOPE"), tarvEXT_NOT_FOUND);
    EXPECT_TRUE(listed(f, "R").empty());
    resetErrors();
  });
}

TEST_F(RelationStores, ATemporaryRelationsStoresLiveInTheCacheAlone) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    const char* t = "__QTMPF_0_1";
    cacheOnlyRelation(c, t, A::nextRelationId(c, true));
    for (const char* s : {"T1", "T2", "T3"}) ASSERT_EQ(f.associateStoreWithExtent(s, t), 0);
    EXPECT_EQ(listed(f, t), (Names{"T1", "T2", "T3"}));
    EXPECT_TRUE(stored(c).empty());
    ASSERT_EQ(f.removeStoreExtentAssociation("T2", t), 0) << internalText();
    EXPECT_EQ(listed(f, t), (Names{"T1", "T3"}));
    ASSERT_EQ(f.dropExtentStore(t, nullptr), 0) << internalText();
    EXPECT_TRUE(listed(f, t).empty());
    resetErrors();
    CstoresInfo s;
    EXPECT_EQ(c.GetStoreByStoreName("T1", s), tarvFILE_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(RelationStores, ListedNamesAreWholeUpTo79Bytes) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    permanent(c, "R", 1001);
    const std::string longest(79, 'L');
    ASSERT_EQ(f.associateStoreWithExtent(longest.c_str(), "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("s", "R"), 0) << internalText();
    EXPECT_EQ(listed(f, "R"), (Names{longest, "s"}));
  });
}

// A stored name longer than a listed name holds (no store is entered so,
// but a damaged or older catalog may hold one) is refused, never cut: the
// cut name could be another store's, which a drop by it would take.
TEST_F(RelationStores, AStoredNameTooLongToListIsRefusedNotCut) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    permanent(c, "R", 1001);
    const std::string longest(79, 'L');
    ASSERT_EQ(f.associateStoreWithExtent(longest.c_str(), "R"), 0) << internalText();
    CstoresInfo row;
    row.set_name((longest + "X").c_str());
    row.set_relId(1001);
    row.set_storeId(5001);
    row.set_reference_count(1);
    row.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(row, c.name()), 0) << internalText();
    int count = -1;
    char_array_t* names = nullptr;
    resetErrors();
    EXPECT_EQ(f.getExtentStoreNames("R", count, names), tarvEXT_CAT_CORRUPT);
    EXPECT_NE(internalText().find("80 bytes"), std::string::npos) << internalText();
    EXPECT_EQ(count, -1);
    EXPECT_EQ(names, nullptr);
    delete[] names;
    // Both stores are still there, each under its whole name.
    EXPECT_EQ(stored(c), (Names{longest + ":1001", longest + "X:1001"}));
    // Moving the long one would make it again under its name, which is
    // refused before it leaves its relation.
    permanent(c, "Q", 1002);
    resetErrors();
    EXPECT_EQ(f.transferStore((longest + "X").c_str(), "R", "Q"), tarvBAD_PARAMS);
    resetErrors();
    EXPECT_EQ(c.AssociateStoreWithRelation("R", (longest + "X").c_str()), tarvBAD_PARAMS);
    EXPECT_EQ(stored(c), (Names{longest + ":1001", longest + "X:1001"}));
    resetErrors();
  });
}

TEST_F(RelationStores, NothingIsReadOrWrittenWithoutAnOpenDatabase) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    SessionCatalog closed(session.get());
    int count = -1;
    char_array_t* names = nullptr;
    const std::function<int()> calls[] = {
        [&] { return closed.associateStoreWithExtent("S1", "R"); },
        [&] { return closed.removeStoreExtentAssociation("S1", "R"); },
        [&] { return closed.transferStore("S1", "R", "R"); },
        [&] { return closed.dropExtentStore("R", nullptr); },
        [&] { return closed.getExtentStoreNames("R", count, names); },
    };
    for (const auto& call : calls) {
      resetErrors();
      EXPECT_EQ(call(), tarvDB_NOT_OPEN);
      EXPECT_NE(internalText().find("Database not open."), std::string::npos) << internalText();
    }
    EXPECT_EQ(count, -1);
    EXPECT_EQ(names, nullptr);
    EXPECT_TRUE(stored(c).empty());
    resetErrors();
  });
}

}  // namespace
