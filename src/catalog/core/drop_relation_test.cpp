// Dropping relations and types: the rows a relation's creation and later
// definitions wrote in nine catalog relations and the cache entries of
// them, a temporary relation's dirty entries without its catalog rows, the
// refusals that change nothing, a failure part-way, and names that other
// names resemble.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "access/cat_access.h"
#include "access/privileges.h"
#include "relation_fixture.h"
#include "string_adt.h"

namespace catalog_testing {
namespace {

using T = AdtInfo;

// What one relation left in the catalog: its name, id and own type ids.
struct Footprint {
  std::string name;
  int relId = 0;
  std::vector<int> typeIds;  // the tuple type first
};

class DropRelation : public RelationDefinitionTest {
 protected:
  // INT, DECIMAL (a template type of its own) and STRING attributes.
  static std::vector<AttrDesc> threeAttributes() {
    return {attrDesc("K", T::_Int4Adt, 4, true), decimalDesc("D"),
            attrDesc("S", T::_StringAdt, -1)};
  }

  template <class R>
  static int storedWith(NewCatalog& c, int attr, int value) {
    CatalogArray<R> rows;
    stored(c, rows, attr, value);
    return rows.GetNumberElements();
  }
  template <class R>
  static int storedWith(NewCatalog& c, int attr, const std::string& value) {
    CatalogArray<R> rows;
    StringAdt v(value.c_str());
    EXPECT_EQ(A::Select(c, rows, attr, AdtInfo::_eq, v), 0) << internalText();
    return rows.GetNumberElements();
  }

  // The relation's rows in each of the nine relations its drop empties.
  static std::map<std::string, int> rowsOf(NewCatalog& c, const Footprint& f) {
    int types = 0;
    for (int id : f.typeIds) types += storedWith<CtypesInfo>(c, CtypesInfo::e_typeId, id);
    return {
        {"relations", storedWith<CrelationsInfo>(c, CrelationsInfo::e_name, f.name)},
        {"attributes", storedWith<CattributesInfo>(c, CattributesInfo::e_tupleTypeId, f.relId)},
        {"types", types},
        {"partitions", storedWith<CpartitionsInfo>(c, CpartitionsInfo::e_storeId, f.relId)},
        {"ordering", storedWith<CorderingInfo>(c, CorderingInfo::e_relId, f.relId)},
        {"indices", storedWith<CindicesInfo>(c, CindicesInfo::e_relId, f.relId)},
        {"statistics", storedWith<CstatisticsInfo>(c, CstatisticsInfo::e_relId, f.relId)},
        {"attribute stores",
         storedWith<Cattribute_storesInfo>(c, Cattribute_storesInfo::e_relId, f.relId)},
        {"privileges", storedWith<CprivilegesInfo>(c, CprivilegesInfo::e_table_name, f.name)},
    };
  }
  static std::map<std::string, int> none() {
    return {{"relations", 0},  {"attributes", 0},       {"types", 0},
            {"partitions", 0}, {"ordering", 0},         {"indices", 0},
            {"statistics", 0}, {"attribute stores", 0}, {"privileges", 0}};
  }
  // Every row of each of the nine relations.
  static std::vector<int> allRows(NewCatalog& c) {
    return {countAll<CrelationsInfo>(c),  countAll<CattributesInfo>(c),
            countAll<CtypesInfo>(c),      countAll<CpartitionsInfo>(c),
            countAll<CorderingInfo>(c),   countAll<CindicesInfo>(c),
            countAll<CstatisticsInfo>(c), countAll<Cattribute_storesInfo>(c),
            countAll<CprivilegesInfo>(c)};
  }

  // The rows that hang off a relation beside those of its creation: a sort
  // order, an index, two attributes' statistics, an attribute store and
  // two grants, all stored.
  static void defineRest(NewCatalog& c, const Footprint& f) {
    CorderingInfo order;
    order.set_relId(f.relId);
    order.set_attributeName("K");
    order.InitNullFields();
    ASSERT_EQ(c.Insert(order), 0) << internalText();
    CindicesInfo index;
    index.set_name((f.name + "_K").c_str());
    index.set_relId(f.relId);
    index.InitNullFields();
    ASSERT_EQ(c.Insert(index), 0) << internalText();
    for (int seq = 0; seq < 2; ++seq) {
      CstatisticsInfo s;
      s.set_relId(f.relId);
      s.set_attrSeq(seq);
      s.InitNullFields();
      ASSERT_EQ(c.Insert(s), 0) << internalText();
    }
    Cattribute_storesInfo store;
    store.set_relAttr((f.name + "%S").c_str());
    store.set_storeId(f.relId);
    store.set_relId(f.relId);
    store.set_attribute_name("S");
    ASSERT_EQ(c.Insert(store), 0) << internalText();
    for (const char* grantee : {"BOB", "PUBLIC"}) {
      CprivilegesInfo p;
      p.set(grantee, kRelationOwner, f.name.c_str(), "SELECT", false);
      ASSERT_EQ(c.Insert(p), 0) << internalText();
    }
  }

  // A permanent relation of threeAttributes with every further row.
  static Footprint define(NewCatalog& c, const std::string& name) {
    Footprint f;
    f.name = name;
    EXPECT_EQ(create(c, name.c_str(), threeAttributes()), 0) << internalText();
    CatalogArray<CrelationsInfo> rel;
    EXPECT_EQ(c.getExtentInfo(name.c_str(), rel), 0);
    if (rel.GetNumberElements() != 1) {
      ADD_FAILURE() << name << " was not created";
      return f;
    }
    f.relId = rel[0].get_relId();
    f.typeIds = {f.relId, f.relId + 1};
    defineRest(c, f);
    return f;
  }

  // A relation entered row by row, as a relation of another session or an
  // earlier release would have been stored, whatever its name.
  static Footprint storeRows(NewCatalog& c, const std::string& name, int relId) {
    Footprint f{name, relId, {relId, relId + 1}};
    addRelation(c, name.c_str(), relId, relId);
    addAttribute(c, "K", relId, T::_Int4Adt, 0, true);
    addAttribute(c, "D", relId, relId + 1, 1, false);
    addTupleType(c, relId, 2);
    addType(c, (name + "$D").c_str(), relId + 1);
    CpartitionsInfo part;
    part.set_storeId(relId);
    part.InitNullFields();
    EXPECT_EQ(c.Insert(part), 0) << internalText();
    defineRest(c, f);
    return f;
  }

  // Whether any cache of the catalog object still holds an entry of f.
  static std::vector<std::string> cachedEntries(NewCatalog& c, const Footprint& f) {
    std::vector<std::string> held;
    const char* n = f.name.c_str();
    CatalogArray<CrelationsInfo> r;
    if (A::relations(c).Find(CacheKey(n), r)) held.push_back("relations");
    CatalogArray<CattributesInfo> a;
    if (A::attributes(c).Find(CacheKey(n), a)) held.push_back("attributes");
    for (int id : f.typeIds) {
      CatalogArray<CtypesInfo> t;
      if (A::types(c).Find(CacheKey(id), t)) held.push_back("types " + std::to_string(id));
    }
    CatalogArray<CpartitionsInfo> p;
    if (A::partitions(c).Find(CacheKey(f.relId), p)) held.push_back("partitions");
    CatalogArray<CorderingInfo> o;
    if (A::ordering(c).Find(CacheKey(n), o)) held.push_back("ordering");
    CatalogArray<CindicesInfo> i;
    if (A::indices(c).Find(CacheKey(n), i)) held.push_back("indices");
    CatalogArray<CstoresInfo> st;
    if (A::stores(c).Find(CacheKey(n), st)) held.push_back("stores");
    CatalogArray<Cattribute_storesInfo> s;
    if (A::attributeStores(c).Find(CacheKey(f.relId), s)) held.push_back("attribute stores");
    CatalogArray<CprivilegesInfo> g;
    if (CatAccess::privileges(c).Find(CacheKey(n), g)) held.push_back("privileges");
    CatalogArray<CstatisticsInfo> stats;
    if (A::statistics(c).Find(CacheKey(f.relId), stats)) held.push_back("statistics");
    return held;
  }

  // Reads the relation through every cached lookup, as a session that used
  // it would have, so that the drop finds clean entries to flush.
  static void readThroughCaches(NewCatalog& c, const Footprint& f) {
    const char* n = f.name.c_str();
    CatalogArray<CattributesInfo> a;
    ASSERT_EQ(c.getAttributesInfo(n, a), 0) << internalText();
    for (int id : f.typeIds) {
      CtypesInfo t;
      ASSERT_EQ(c.getTypesInfo(id, t), 0) << internalText();
    }
    CatalogArray<CpartitionsInfo> p;
    ASSERT_EQ(c.getPartitionsInfo(f.relId, p), 0) << internalText();
    CatalogArray<CorderingInfo> o;
    ASSERT_EQ(c.getOrderingInfo(n, o), 0) << internalText();
    CatalogArray<CindicesInfo> i;
    ASSERT_EQ(c.getIndicesInfo(n, i), 0) << internalText();
    CatalogArray<CstoresInfo> st;
    ASSERT_EQ(c.GetStores(n, st), 0) << internalText();
    CatalogArray<CprivilegesInfo> g;
    StringAdt name(n);
    ASSERT_EQ(CatAccess::indexSelect(c, g, CprivilegesInfo::e_table_name, AdtInfo::_eq, name), 0);
    CatAccess::privileges(c).Add(CacheKey(n), g, false);
  }
};

TEST_F(DropRelation, EmptiesNineRelationsAndLeavesTheOtherRelationsRows) {
  struct Case {
    const char* what;
    bool flag;
    bool cachedFirst;
  };
  const Case cases[] = {
      {"nothing cached", false, false},
      {"nothing cached, the flag set", true, false},
      {"every lookup cached", false, true},
      {"every lookup cached, the flag set", true, true},
  };
  onSession([&](NewCatalog& c) {
    int k = 0;
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      const Footprint gone = define(c, numbered("GONE", k));
      const Footprint kept = define(c, numbered("KEPT", k++));
      ASSERT_FALSE(HasFailure());
      ASSERT_EQ(rowsOf(c, gone), (std::map<std::string, int>{{"relations", 1},
                                                             {"attributes", 3},
                                                             {"types", 2},
                                                             {"partitions", 1},
                                                             {"ordering", 1},
                                                             {"indices", 1},
                                                             {"statistics", 2},
                                                             {"attribute stores", 1},
                                                             {"privileges", 2}}));
      // A named store with its partitioning, which the drop leaves.
      ASSERT_EQ(c.CreateStore(gone.name.c_str(), (gone.name + "_BLOBS").c_str()), 0)
          << internalText();
      CstoresInfo store;
      ASSERT_EQ(c.GetStoreByStoreName((gone.name + "_BLOBS").c_str(), store), 0);
      CpartitionsInfo storePart;
      storePart.set_storeId(store.get_storeId());
      storePart.InitNullFields();
      ASSERT_EQ(c.setPartitionsInfo(storePart), 0) << internalText();
      if (tc.cachedFirst) {
        readThroughCaches(c, gone);
        readThroughCaches(c, kept);
      } else {
        // The drop's own lookups find nothing cached.
        c.FlushCache(false);
      }
      const auto keptBefore = rowsOf(c, kept);
      const int builtInTypes = storedWith<CtypesInfo>(c, CtypesInfo::e_typeId, T::_Int4Adt);
      ASSERT_EQ(builtInTypes, 1);

      resetErrors();
      ASSERT_EQ(c.dropExtent(gone.name.c_str(), tc.flag), 0) << internalText();
      EXPECT_EQ(internalText(), "");
      EXPECT_EQ(rowsOf(c, gone), none());
      EXPECT_EQ(rowsOf(c, kept), keptBefore);
      EXPECT_EQ(cachedEntries(c, gone), std::vector<std::string>{});
      // The INT attribute's built-in type, the named store and its
      // partitioning stay.
      EXPECT_EQ(storedWith<CtypesInfo>(c, CtypesInfo::e_typeId, T::_Int4Adt), 1);
      EXPECT_EQ(storedWith<CstoresInfo>(c, CstoresInfo::e_storeId, store.get_storeId()), 1);
      EXPECT_EQ(storedWith<CpartitionsInfo>(c, CpartitionsInfo::e_storeId, store.get_storeId()), 1);
      // The name is free again; a relation made under it starts afresh.
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(gone.name.c_str(), rel), 0);
      EXPECT_EQ(rel.GetNumberElements(), 0);
      ASSERT_EQ(create(c, gone.name.c_str(), threeAttributes()), 0) << internalText();
      CatalogArray<CprivilegesInfo> grants;
      StringAdt n(gone.name.c_str());
      ASSERT_EQ(A::Select(c, grants, CprivilegesInfo::e_table_name, AdtInfo::_eq, n), 0);
      EXPECT_EQ(grants.GetNumberElements(), 0);
    }
  });
}

TEST_F(DropRelation, ViewsAndProceduresGoLikeRelations) {
  onSession([&](NewCatalog& c) {
    const std::vector<AttrDesc> attrs = {decimalDesc("X")};
    ASSERT_EQ(c.createView("V", 1, attrs.data(), true, "select x", nullptr, nullptr), 0)
        << internalText();
    ASSERT_EQ(c.createProcedure("P", 1, attrs.data(), 0, nullptr, "body", nullptr, nullptr), 0)
        << internalText();
    for (const char* name : {"V", "P"}) {
      SCOPED_TRACE(name);
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(name, rel), 0);
      ASSERT_EQ(rel.GetNumberElements(), 1);
      const Footprint f{name, rel[0].get_relId(), {rel[0].get_relId(), rel[0].get_relId() + 1}};
      rel.flush();
      ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
      EXPECT_EQ(rowsOf(c, f), none());
    }
  });
}

TEST_F(DropRelation, RefusalsChangeNothing) {
  bootstrap();
  // Without an open database.
  ClientDesc client(-1);
  session_testing::run_session(client, [&](tarvthread_t&) {
    NewCatalog closed(session.get());
    resetErrors();
    EXPECT_EQ(closed.dropExtent("R", false), tarvDB_NOT_OPEN);
    EXPECT_NE(internalText().find("Database not open."), std::string::npos);
  });
  onSession([&](NewCatalog& c) {
    // Two rows of one name cannot be made: the NAME index is unique.
    const Footprint other = define(c, "OTHER");
    ASSERT_FALSE(HasFailure());
    const std::vector<int> before = allRows(c);
    struct Case {
      const char* what;
      const char* name;
    };
    const Case cases[] = {
        {"a name no relation has", "MISSING"},
        {"a prefix of a relation's name", "OTHE"},
        {"no name", nullptr},
    };
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      resetErrors();
      EXPECT_EQ(c.dropExtent(tc.name, false), tarvEXT_NOT_FOUND);
      EXPECT_NE(internalText().find("Extent not found."), std::string::npos);
      EXPECT_EQ(allRows(c), before);
    }
    EXPECT_EQ(rowsOf(c, other)["relations"], 1);
  });
}

TEST_F(DropRelation, ATemporaryRelationGoesFromTheCachesAlone) {
  onSession([&](NewCatalog& c) {
    const char* name = "__QTMPF_3_7";
    const std::vector<int> before = allRows(c);
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    // A sort order kept in the cache alone, and the empty answer of its
    // indices, cached.
    CorderingInfo order;
    order.set_relId(-1);
    order.set_attributeName("K");
    order.InitNullFields();
    ASSERT_EQ(c.setOrderingInfo(order), 0) << internalText();
    CatalogArray<CindicesInfo> indices;
    ASSERT_EQ(c.getIndicesInfo(name, indices), 0) << internalText();
    indices.flush();
    ASSERT_EQ(allRows(c), before);
    const Footprint f{name, -1, {-1, -2}};
    ASSERT_EQ(cachedEntries(c, f),
              (std::vector<std::string>{"relations", "attributes", "types -1", "types -2",
                                        "partitions", "ordering", "indices"}));

    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    EXPECT_EQ(allRows(c), before);
    EXPECT_EQ(cachedEntries(c, f), std::vector<std::string>{});
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo(name, rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 0);
    ASSERT_EQ(c.getExtentInfo(-1, rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 0);
    // Nothing dirty is left: the abort has no warning to write.
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A new temporary relation takes the name.
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    ASSERT_EQ(c.getExtentInfo(name, rel), 0);
    ASSERT_EQ(rel.GetNumberElements(), 1);
    EXPECT_EQ(rel[0].get_relId(), -3);
  });
}

// A relation dropped and made again under its name in the same
// transaction, with other attributes: every lookup of the name answers for
// the new relation, none with an entry the old one left. Its stores (one
// read into a clean entry, another entered after) and its index stay with
// the old relation; a temporary relation's stores, kept in its dirty entry
// alone, go with their partitionings.
TEST_F(DropRelation, ARelationMadeAgainUnderItsNameSeesNothingOfTheOldOne) {
  struct Case {
    const char* what;
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {"a permanent relation", "AGAIN", false},
      {"a temporary relation", "__QTMPF_5_5", true},
  };
  onSession([&](NewCatalog& c) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      const char* n = tc.name;
      // Store names are the database's: each case has its own.
      const std::string read = numbered("OLD_READ_", tc.temporary);
      const std::string later = numbered("OLD_LATER_", tc.temporary);
      ASSERT_EQ(create(c, n, threeAttributes(), tc.temporary), 0) << internalText();
      ASSERT_EQ(c.CreateStore(n, read.c_str()), 0) << internalText();
      CatalogArray<CstoresInfo> stores;
      ASSERT_EQ(c.GetStores(n, stores), 0) << internalText();
      ASSERT_EQ(stores.GetNumberElements(), 1);
      ASSERT_EQ(c.CreateStore(n, later.c_str()), 0) << internalText();
      ASSERT_EQ(c.GetStores(n, stores), 0) << internalText();
      ASSERT_EQ(stores.GetNumberElements(), 2);
      stores.flush();
      CstoresInfo laterRow;
      ASSERT_EQ(c.GetStoreByStoreName(later.c_str(), laterRow), 0) << internalText();
      const int laterId = laterRow.get_storeId();
      CpartitionsInfo storePart;
      storePart.set_storeId(laterId);
      storePart.InitNullFields();
      ASSERT_EQ(c.setPartitionsInfo(storePart), 0) << internalText();
      AdtInfo::AttrType keyType;
      ASSERT_EQ(c.createIndex(n, "K", numbered("OLD_IDX_", tc.temporary).c_str(), false, keyType),
                0)
          << internalText();
      CatalogArray<CindicesInfo> indices;
      ASSERT_EQ(c.getIndicesInfo(n, indices), 0) << internalText();
      ASSERT_EQ(indices.GetNumberElements(), 1);
      indices.flush();
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(n, rel), 0);
      ASSERT_EQ(rel.GetNumberElements(), 1);
      const int oldId = rel[0].get_relId();
      rel.flush();

      ASSERT_EQ(c.dropExtent(n, false), 0) << internalText();
      const std::vector<AttrDesc> two = {attrDesc("X", T::_Int4Adt, 4, true),
                                         attrDesc("Y", T::_Int4Adt, 4)};
      ASSERT_EQ(create(c, n, two, tc.temporary), 0) << internalText();

      ASSERT_EQ(c.getExtentInfo(n, rel), 0);
      ASSERT_EQ(rel.GetNumberElements(), 1);
      EXPECT_NE(rel[0].get_relId(), oldId);
      CatalogArray<CattributesInfo> attrs;
      ASSERT_EQ(c.getAttributesInfo(n, attrs), 0) << internalText();
      ASSERT_EQ(attrs.GetNumberElements(), 2);
      EXPECT_STREQ(attrs[0].get_name(), "X");
      ASSERT_EQ(c.GetStores(n, stores), 0) << internalText();
      EXPECT_EQ(stores.GetNumberElements(), 0);
      ASSERT_EQ(c.getIndicesInfo(n, indices), 0) << internalText();
      EXPECT_EQ(indices.GetNumberElements(), 0);
      // A stored store stays, the old relation's; a cache-only one is gone
      // with its partitioning.
      CstoresInfo s;
      resetErrors();
      EXPECT_EQ(c.GetStoreByStoreName(later.c_str(), s), tc.temporary ? tarvFILE_NOT_FOUND : 0);
      if (!tc.temporary) {
        EXPECT_EQ(s.get_relId(), oldId);
      }
      CatalogArray<CpartitionsInfo> parts;
      EXPECT_EQ(A::partitions(c).Find(CacheKey(laterId), parts), false);
      ASSERT_EQ(c.getPartitionsInfo(laterId, parts), 0) << internalText();
      EXPECT_EQ(parts.GetNumberElements(), tc.temporary ? 0 : 1);
      resetErrors();
      ASSERT_EQ(c.dropExtent(n, false), 0) << internalText();
    }
  });
}

TEST_F(DropRelation, AStoredTemporaryRelationLosesWhatItsCleanEntriesOrItsLookupsShow) {
  struct Case {
    const char* what;
    bool orderingRead;  // its sort order read (a clean entry) before the drop
    int orderingLeft;
  };
  const Case cases[] = {
      {"its sort order never read", false, 1},
      {"its sort order read", true, 0},
  };
  onSession([&](NewCatalog& c) {
    int k = 0;
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      const int id = 6001 + 10 * k;
      const Footprint f = storeRows(c, numbered("__QTMPF_9_", k++), id);
      ASSERT_FALSE(HasFailure());
      if (tc.orderingRead) {
        CatalogArray<CorderingInfo> o;
        ASSERT_EQ(c.getOrderingInfo(f.name.c_str(), o), 0) << internalText();
        ASSERT_EQ(o.GetNumberElements(), 1);
      }
      ASSERT_EQ(c.dropExtent(f.name.c_str(), false), 0) << internalText();
      // Its rows seen through clean entries or none go, and so do its
      // stored index, statistics and privilege rows: a relation that is
      // stored is no cache-only one, whose rows would be in its entries.
      EXPECT_EQ(rowsOf(c, f), (std::map<std::string, int>{{"relations", 0},
                                                          {"attributes", 0},
                                                          {"types", 0},
                                                          {"partitions", 0},
                                                          {"ordering", tc.orderingLeft},
                                                          {"indices", 0},
                                                          {"statistics", 0},
                                                          {"attribute stores", 0},
                                                          {"privileges", 0}}));
    }
  });
}

TEST_F(DropRelation, ACacheOnlyTypeOrAttributeStoreGoesWithItsEntry) {
  enum Entry { kNone, kClean, kDirty };
  struct Case {
    const char* what;
    Entry entry;
    bool isTemp;
    int rowsLeft;
  };
  const Case cases[] = {
      {"no entry", kNone, false, 0},       {"no entry, temporary", kNone, true, 0},
      {"a clean entry", kClean, false, 0}, {"a clean entry, temporary", kClean, true, 0},
      {"a dirty entry", kDirty, false, 0}, {"a dirty entry, temporary", kDirty, true, 1},
  };
  withCatalog([&](NewCatalog& c) {
    int id = 7001;
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      // A stored type and attribute store of the id, and the entry.
      addType(c, numbered("TY", id).c_str(), id);
      Cattribute_storesInfo store;
      store.set_relAttr(numbered("R%", id).c_str());
      store.set_storeId(id);
      store.set_relId(id);
      store.set_attribute_name("A");
      ASSERT_EQ(c.Insert(store), 0) << internalText();
      if (tc.entry != kNone) {
        CatalogArray<CtypesInfo> t;
        t.addNewRec().set_typeId(id);
        t[0].InitNullFields();
        A::types(c).Add(CacheKey(id), t, tc.entry == kDirty);
        CatalogArray<Cattribute_storesInfo> s;
        s.addNewRec().copy(store);
        A::attributeStores(c).Add(CacheKey(numbered("R", id).c_str(), id), s, tc.entry == kDirty);
      }
      ASSERT_EQ(A::dropType(c, id, tc.isTemp), 0) << internalText();
      ASSERT_EQ(A::DropAttributeStores(c, id, tc.isTemp), 0) << internalText();
      EXPECT_EQ(storedWith<CtypesInfo>(c, CtypesInfo::e_typeId, id), tc.rowsLeft);
      EXPECT_EQ(storedWith<Cattribute_storesInfo>(c, Cattribute_storesInfo::e_relId, id),
                tc.rowsLeft);
      CatalogArray<CtypesInfo> t;
      EXPECT_FALSE(A::types(c).Find(CacheKey(id), t));
      CatalogArray<Cattribute_storesInfo> s;
      EXPECT_FALSE(A::attributeStores(c).Find(CacheKey(id), s));
      ++id;
    }
  });
}

TEST_F(DropRelation, AFailurePartWayLeavesTheStepsBeforeItDone) {
  onSession([&](NewCatalog& c) {
    const Footprint f = define(c, "HALF");
    ASSERT_FALSE(HasFailure());
    // The partitions' index gone from the root index: that removal fails.
    ASSERT_EQ(A::ops(c).removeAssociation("SALES.SYS_PARTITIONS_STOREID"), 0) << internalText();
    resetErrors();
    EXPECT_EQ(c.dropExtent("HALF", false), tarvFILE_NOT_FOUND);
    EXPECT_NE(internalText().find("called"), std::string::npos) << internalText();
    const auto left = rowsOf(c, f);
    EXPECT_EQ(left.at("relations"), 0);
    EXPECT_EQ(left.at("attributes"), 0);
    EXPECT_EQ(left.at("types"), 0);
    EXPECT_EQ(left.at("partitions"), 1);
    EXPECT_EQ(left.at("ordering"), 1);
    EXPECT_EQ(left.at("privileges"), 2);
  });
}

TEST_F(DropRelation, NamesThatResembleOthersDropOnlyThemselves) {
  // Index keys hold 40 leading bytes of a name, so a longer one is matched
  // whole after the lookup; a relation name may begin "SYS_" when a
  // client's result was stored under it, and one may hold quotes and
  // backslashes.
  const std::string base(39, 'L');
  struct Case {
    const char* what;
    std::string victim, neighbour;
  };
  const std::vector<Case> cases = {
      {"names over 40 bytes sharing 39", base + "1" + base, base + "2" + base},
      {"a name beginning SYS_", "SYS_RESULT", "SYS_RESULTS"},
      {"quotes and a backslash", "it's\\x", "it's"},
  };
  onSession([&](NewCatalog& c) {
    int id = 8001;
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      const Footprint victim = storeRows(c, tc.victim, id);
      const Footprint neighbour = storeRows(c, tc.neighbour, id + 10);
      id += 20;
      ASSERT_FALSE(HasFailure());
      const auto neighbourBefore = rowsOf(c, neighbour);
      ASSERT_EQ(c.dropExtent(tc.victim.c_str(), false), 0) << internalText();
      EXPECT_EQ(rowsOf(c, victim), none());
      EXPECT_EQ(rowsOf(c, neighbour), neighbourBefore);
    }
  });
}

// A temporary relation's rows beside those of its creation: what a query
// gives the relation it makes (an index on K, the statistics of two
// attributes) and a right granted on it. None of them reaches the stored
// relations, so neither another catalog object, whose temporary ids count
// from -1 too, nor a relation of the same name after the drop or after a
// restart meets them.
class TemporaryRows : public DropRelation {
 protected:
  // What a relation of the name is told: its indexes, its attribute
  // statistics and whether BOB (neither its owner nor the administrator)
  // may read it.
  struct Seen {
    int indices = 0;
    int statistics = 0;
    bool bobReads = false;
    bool operator==(const Seen& o) const {
      return indices == o.indices && statistics == o.statistics && bobReads == o.bobReads;
    }
    friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
      return out << s.indices << " indices, " << s.statistics << " statistics, BOB "
                 << (s.bobReads ? "reads" : "does not read");
    }
  };
  // c is the session's catalog (the right is asked of that).
  static Seen seen(NewCatalog& c, const char* name) {
    Seen s;
    CatalogArray<CindicesInfo> indices;
    EXPECT_EQ(c.getIndicesInfo(name, indices), 0) << internalText();
    s.indices = indices.GetNumberElements();
    CatalogArray<CstatisticsInfo> statistics;
    EXPECT_EQ(c.GetAttributeStatistics(name, statistics), 0) << internalText();
    s.statistics = statistics.GetNumberElements();
    EXPECT_EQ(CatPrivileges::Possesses("BOB", name, ePrivilegeType::SELECT, s.bobReads), 0)
        << internalText();
    return s;
  }
  static constexpr Seen kAll{1, 2, true};
  static constexpr Seen kNothing{0, 0, false};

  static int relIdOf(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> rel;
    EXPECT_EQ(c.getExtentInfo(name, rel), 0) << internalText();
    return rel.GetNumberElements() == 1 ? rel[0].get_relId() : 0;
  }
  // The index, the statistics of K and D, and SELECT granted to PUBLIC.
  static void defineRest(NewCatalog& c, const char* name, const char* index) {
    AdtInfo::AttrType keyType;
    ASSERT_EQ(c.createIndex(name, "K", index, false, keyType), 0) << internalText();
    CatalogArray<CstatisticsInfo> rows;
    for (int seq = 0; seq < 2; ++seq) {
      CstatisticsInfo& s = rows.addNewRec();
      s.set_relId(relIdOf(c, name));
      s.set_attrSeq(seq);
      s.set_numUnique(10 + seq);
      s.InitNullFields();
    }
    ASSERT_EQ(c.SetAttributeStatistics(rows), 0) << internalText();
    ASSERT_EQ(CatPrivileges::Grant("PUBLIC", name, "SELECT", false), 0) << internalText();
  }

  // The facade as the session's catalog, as grants and rights ask for it,
  // for the guard's life.
  class Lend {
   public:
    explicit Lend(SessionCatalog& f) : desc(*CatAccess::session()), saved(desc.catObj) {
      desc.catObj = &f;
    }
    ~Lend() { desc.catObj = saved; }

   private:
    ClientDesc& desc;
    Catalog* saved;
  };
  void onLentFacade(const std::function<void(SessionCatalog&, NewCatalog&)>& body) {
    onFacade([&](SessionCatalog& f, NewCatalog& c) {
      Lend lend(f);
      body(f, c);
    });
  }

  // The process stops as a crash stops it (only what reached the log
  // survives), starts again and mounts the catalog volume.
  void crashAndRestart() {
    env.stop(false);
    env.start();
    env.run([&] {
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(env.path("catalog.dev").c_str(), count, id));
      EXPECT_EQ(io_m::get_vid(lvid_t(0x7f000001, 1)), vid);
    });
  }
};

TEST_F(TemporaryRows, TheyGoWithTheRelationAndAreNeverStored) {
  onLentFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* name = "__QTMPF_5_5";
    const std::vector<int> before = allRows(c);
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    defineRest(c, name, "TMP_K");
    EXPECT_EQ(seen(c, name), kAll);
    EXPECT_EQ(allRows(c), before);
    // The session's commit keeps them with the relation.
    c.FlushCache(false);
    EXPECT_EQ(seen(c, name), kAll);
    // Statistics set again replace the relation's.
    CatalogArray<CstatisticsInfo> one;
    one.addNewRec().set_relId(relIdOf(c, name));
    one[0].set_attrSeq(2);
    one[0].InitNullFields();
    ASSERT_EQ(c.SetAttributeStatistics(one), 0) << internalText();
    CatalogArray<CstatisticsInfo> statistics;
    ASSERT_EQ(c.GetAttributeStatistics(name, statistics), 0) << internalText();
    ASSERT_EQ(statistics.GetNumberElements(), 1);
    EXPECT_EQ(statistics[0].get_attrSeq(), 2);
    statistics.flush();

    const Footprint f{name, relIdOf(c, name), {}};
    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    EXPECT_EQ(allRows(c), before);
    EXPECT_EQ(cachedEntries(c, f), std::vector<std::string>{});
    // Made again under its name, the relation starts with none of them.
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    EXPECT_EQ(seen(c, name), kNothing);
    // And the index's name is free again.
    defineRest(c, name, "TMP_K");
    EXPECT_EQ(seen(c, name), kAll);
    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    EXPECT_EQ(allRows(c), before);
    // The abort takes back what its transaction did: the second relation
    // and the drop of the first, which is whole again as the commit left
    // it (its two statistics rows, not the one set after); nothing was
    // ever stored.
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(relIdOf(c, name), -1);
    EXPECT_EQ(seen(c, name), kAll);
    EXPECT_EQ(allRows(c), before);
    // Dropped in a transaction that commits, it is gone for good: a later
    // abort brings nothing back.
    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    c.FlushCache(false);
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(relIdOf(c, name), 0);
    EXPECT_EQ(cachedEntries(c, f), std::vector<std::string>{});
  });
}

// Rows under a temporary relation's id and name that are not its own: a
// relation of the same id and name in another catalog object (its name as
// well, since the name's number starts again at 0 with the database's
// entry in the registry), and rows an earlier build stored for one.
TEST_F(TemporaryRows, ARelationOfTheSameIdAndNameInAnotherCatalogObjectSeesNone) {
  const char* name = "__QTMPF_0_9";
  enum Source { kOtherObject, kStoredRows };
  struct Case {
    const char* what;
    Source source;
  };
  const Case cases[] = {
      {"another catalog object's relation", kOtherObject},
      {"rows stored under the id and the name", kStoredRows},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    onLentFacade([&](SessionCatalog&, NewCatalog& c) {
      SessionCatalog other(session.get());
      ASSERT_EQ(other.openDb(kDb), 0) << internalText();
      NewCatalog& o = *other.GetNewCatalog();
      if (tc.source == kOtherObject) {
        Lend lend(other);
        ASSERT_EQ(create(o, name, threeAttributes(), true), 0) << internalText();
        ASSERT_EQ(relIdOf(o, name), -1);
        defineRest(o, name, "OTHER_K");
        EXPECT_EQ(seen(o, name), kAll);
      } else {
        CindicesInfo index;
        index.set_name("STORED_K");
        index.set_relId(-1);
        index.InitNullFields();
        ASSERT_EQ(c.Insert(index), 0) << internalText();
        for (int seq = 0; seq < 2; ++seq) {
          CstatisticsInfo s;
          s.set_relId(-1);
          s.set_attrSeq(seq);
          s.InitNullFields();
          ASSERT_EQ(c.Insert(s), 0) << internalText();
        }
        CprivilegesInfo p;
        p.set("PUBLIC", kRelationOwner, name, "SELECT", false);
        ASSERT_EQ(c.Insert(p), 0) << internalText();
        Cattribute_storesInfo a;
        a.set_relAttr((std::string(name) + "%S").c_str());
        a.set_storeId(-7);
        a.set_relId(-1);
        a.set_attribute_name("S");
        a.InitNullFields();
        ASSERT_EQ(c.Insert(a), 0) << internalText();
      }
      const std::vector<int> before = allRows(c);
      ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
      ASSERT_EQ(relIdOf(c, name), -1);
      EXPECT_EQ(seen(c, name), kNothing);
      // A stored index row keeps its name from the relation's index; the
      // other object's does not, being its own (where the index's store
      // is made, the root index holds one store of a name).
      AdtInfo::AttrType keyType;
      resetErrors();
      EXPECT_EQ(c.createIndex(name, "K", tc.source == kOtherObject ? "OTHER_K" : "STORED_K", false,
                              keyType),
                tc.source == kStoredRows ? tarvSM_ERROR : 0);
      resetErrors();
      // Its drop leaves the other's rows alone.
      ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
      EXPECT_EQ(allRows(c), before);
      if (tc.source == kOtherObject) {
        Lend lend(other);
        EXPECT_EQ(seen(o, name), kAll);
      }
    });
  }
}

// A cache-only temporary relation's sort order and named stores live in its
// entries alone: rows stored under its id (another's) are never read for
// it, its empty answers are not kept as read ones, and a sort order or store
// it is given after such a read is not stored.
TEST_F(TemporaryRows, ItsSortOrderAndStoresAreInItsEntriesAlone) {
  onLentFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* name = "__QTMPF_3_3";
    // Another's rows under the id the relation is about to take.
    CorderingInfo stored;
    stored.set_relId(-1);
    stored.set_attributeName("K");
    stored.InitNullFields();
    ASSERT_EQ(c.Insert(stored), 0) << internalText();
    CstoresInfo store;
    store.set_name("STORED_S");
    store.set_relId(-1);
    store.set_storeId(-7);
    store.set_reference_count(1);
    store.InitNullFields();
    ASSERT_EQ(c.Insert(store), 0) << internalText();
    const std::vector<int> before = allRows(c);
    const int storesBefore = countAll<CstoresInfo>(c);
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    ASSERT_EQ(relIdOf(c, name), -1);
    CatalogArray<CorderingInfo> orders;
    CatalogArray<CstoresInfo> stores;
    for (int read = 0; read < 2; ++read) {
      SCOPED_TRACE(read);
      ASSERT_EQ(c.getOrderingInfo(name, orders), 0) << internalText();
      EXPECT_EQ(orders.GetNumberElements(), 0);
      ASSERT_EQ(c.GetStores(name, stores), 0) << internalText();
      EXPECT_EQ(stores.GetNumberElements(), 0);
    }

    CorderingInfo mine;
    mine.set_relId(-1);
    mine.set_attributeName("S");
    mine.InitNullFields();
    ASSERT_EQ(c.setOrderingInfo(mine), 0) << internalText();
    ASSERT_EQ(c.CreateStore(name, "TMP_S"), 0) << internalText();
    ASSERT_EQ(c.getOrderingInfo(name, orders), 0) << internalText();
    ASSERT_EQ(orders.GetNumberElements(), 1);
    EXPECT_STREQ(orders[0].get_attributeName(), "S");
    ASSERT_EQ(c.GetStores(name, stores), 0) << internalText();
    ASSERT_EQ(stores.GetNumberElements(), 1);
    EXPECT_STREQ(stores[0].get_name(), "TMP_S");
    orders.flush();
    stores.flush();
    EXPECT_EQ(allRows(c), before);
    EXPECT_EQ(countAll<CstoresInfo>(c), storesBefore);

    // Its drop writes nothing and leaves the other's rows.
    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    EXPECT_EQ(allRows(c), before);
    EXPECT_EQ(countAll<CstoresInfo>(c), storesBefore);
  });
}

TEST_F(TemporaryRows, ARestartHandsNoneOfThoseOfRelationsBeforeACrashToNewOnes) {
  const char* name = "__QTMPF_0_1";
  std::vector<int> before;
  onLentFacade([&](SessionCatalog&, NewCatalog& c) {
    before = allRows(c);
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    defineRest(c, name, "CRASHED_K");
    EXPECT_EQ(seen(c, name), kAll);
    // Committed, with the relation never dropped: the crash meets it.
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
  });
  crashAndRestart();
  onLentFacade([&](SessionCatalog&, NewCatalog& c) {
    EXPECT_EQ(allRows(c), before);
    // The first temporary relation after the restart has the id and the
    // name of the one before it.
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    ASSERT_EQ(relIdOf(c, name), -1);
    EXPECT_EQ(seen(c, name), kNothing);
  });
}

// A temporary relation's index row through the facade as the statements
// use it: made, found by its name, given its statistics and dropped, all
// in its entry, with the names of the database's indexes kept apart.
TEST_F(TemporaryRows, ItsIndexRowIsFoundChangedAndDroppedInItsEntry) {
  onLentFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(create(c, "KEEP", threeAttributes()), 0) << internalText();
    AdtInfo::AttrType type;
    ASSERT_EQ(c.createIndex("KEEP", "K", "KEEP_K", false, type), 0) << internalText();
    const char* name = "__QTMPF_2_2";
    const std::vector<AttrDesc> two = {attrDesc("K", T::_Int4Adt, 4, true),
                                       attrDesc("J", T::_Int4Adt, 4, true)};
    ASSERT_EQ(create(c, name, two, true), 0) << internalText();
    const std::vector<int> before = allRows(c);
    int position = -1;
    ASSERT_EQ(f.createIndex(name, "J", "TMP_J", false, position, type), 0) << internalText();
    EXPECT_EQ(position, 1);
    ASSERT_EQ(c.createIndex(name, "K", "TMP_K", false, type), 0) << internalText();
    EXPECT_EQ(allRows(c), before);

    struct Taken {
      const char* relation;
      const char* index;
    };
    for (const Taken& k : {Taken{name, "KEEP_K"}, Taken{name, "TMP_K"}, Taken{"KEEP", "TMP_K"}}) {
      SCOPED_TRACE(std::string(k.relation) + " " + k.index);
      resetErrors();
      EXPECT_EQ(c.createIndex(k.relation, "K", k.index, false, type), tarvSM_ERROR);
    }
    resetErrors();
    EXPECT_EQ(allRows(c), before);

    CatalogArray<CindicesInfo> rows;
    ASSERT_EQ(c.getIndicesInfoByIndexName("TMP_K", rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_relId(), relIdOf(c, name));
    MinMaxVal low, high;
    low.Set(1);
    high.Set(99);
    ASSERT_EQ(f.updateIndexStats(name, "K", low, high, 7), 0) << internalText();
    ASSERT_EQ(c.GetIndexOnAttribute(name, "K", rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_uniqKeys(), 7);
    EXPECT_STREQ(rows[0].get_minValue(), "1");
    EXPECT_STREQ(rows[0].get_maxValue(), "99");
    EXPECT_EQ(allRows(c), before);

    // Kept over the session's commit; the drop of one leaves the other.
    c.FlushCache(false);
    bool flag = false;
    ASSERT_EQ(f.dropIndex("TMP_K", flag), 0) << internalText();
    ASSERT_EQ(c.getIndicesInfo(name, rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_STREQ(rows[0].get_name(), "TMP_J");
    ASSERT_EQ(c.getIndicesInfoByIndexName("TMP_K", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);
    ASSERT_EQ(c.getIndicesInfoByIndexName("KEEP_K", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(allRows(c), before);

    // An abort takes back the drop its transaction made: both rows are
    // there again, as they were committed, and nothing is stored.
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(name), std::string::npos);
    ASSERT_EQ(c.getIndicesInfo(name, rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 2);
    ASSERT_EQ(c.getIndicesInfoByIndexName("TMP_K", rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_uniqKeys(), 7);
    EXPECT_STREQ(rows[0].get_maxValue(), "99");
    EXPECT_EQ(allRows(c), before);

    // The relation's drop takes the rest with it.
    ASSERT_EQ(c.dropExtent(name, false), 0) << internalText();
    ASSERT_EQ(c.getIndicesInfoByIndexName("TMP_J", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);
    EXPECT_EQ(allRows(c), before);
  });
}

// What a transaction changes of a committed temporary relation is taken
// back by its abort, whatever path changed it: its size figures, an
// index's statistics, its attribute statistics, its drop.
TEST_F(TemporaryRows, AnAbortTakesBackItsChangesOfACommittedOne) {
  onLentFacade([&](SessionCatalog& f, NewCatalog& c) {
    const char* name = "__QTMPF_6_6";
    const std::vector<int> before = allRows(c);
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    defineRest(c, name, "TMP_K");
    Statistics loaded;
    loaded.setObjCnt(40);
    loaded.setBytesLoaded(81920);  // 12 pages
    ASSERT_EQ(f.updateExtStats(name, loaded), 0) << internalText();
    c.FlushCache(false);
    const auto figures = [&] {
      CatalogArray<CrelationsInfo> rel;
      EXPECT_EQ(c.getExtentInfo(name, rel), 0) << internalText();
      CatalogArray<CindicesInfo> index;
      EXPECT_EQ(c.getIndicesInfoByIndexName("TMP_K", index), 0) << internalText();
      if (rel.GetNumberElements() != 1 || index.GetNumberElements() != 1) return std::string();
      return std::to_string(rel[0].get_numTuples()) + " tuples, " +
             std::to_string(static_cast<int>(rel[0].get_numPages())) + " pages, " +
             std::to_string(index[0].get_uniqKeys()) + " keys";
    };
    const std::string committed = figures();
    EXPECT_EQ(committed, "40 tuples, 12 pages, 0 keys");

    ASSERT_EQ(f.updateExtStats(name, loaded), 0) << internalText();
    MinMaxVal low, high;
    low.Set(1);
    high.Set(9);
    ASSERT_EQ(f.updateIndexStats(name, "K", low, high, 5), 0) << internalText();
    CatalogArray<CstatisticsInfo> one;
    one.addNewRec().set_relId(relIdOf(c, name));
    one[0].set_attrSeq(2);
    one[0].InitNullFields();
    ASSERT_EQ(c.SetAttributeStatistics(one), 0) << internalText();
    one.flush();
    EXPECT_EQ(figures(), "80 tuples, 24 pages, 5 keys");
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(figures(), committed);
    EXPECT_EQ(seen(c, name), kAll);
    EXPECT_EQ(allRows(c), before);
  });
}

// One call's statistics rows may carry the ids of several relations: each
// row goes where its relation lives, and the first row's relation has
// those given alone.
TEST_F(TemporaryRows, StatisticsRowsGoWhereTheirRelationLives) {
  onLentFacade([&](SessionCatalog&, NewCatalog& c) {
    ASSERT_EQ(create(c, "KEPT", threeAttributes()), 0) << internalText();
    const char* name = "__QTMPF_3_3";
    ASSERT_EQ(create(c, name, threeAttributes(), true), 0) << internalText();
    const int kept = relIdOf(c, "KEPT");
    const int temporary = relIdOf(c, name);
    auto set = [&](std::vector<std::pair<int, int>> rows) {
      CatalogArray<CstatisticsInfo> a;
      for (auto [relId, seq] : rows) {
        CstatisticsInfo& s = a.addNewRec();
        s.set_relId(relId);
        s.set_attrSeq(seq);
        s.InitNullFields();
      }
      ASSERT_EQ(c.SetAttributeStatistics(a), 0) << internalText();
    };
    auto seqs = [&](const char* relation) {
      CatalogArray<CstatisticsInfo> a;
      EXPECT_EQ(c.GetAttributeStatistics(relation, a), 0) << internalText();
      std::vector<int> out;
      for (int i = 0; i < a.GetNumberElements(); ++i) out.push_back(a[i].get_attrSeq());
      std::sort(out.begin(), out.end());
      return out;
    };
    set({{temporary, 0}, {temporary, 1}, {kept, 0}});
    EXPECT_EQ(seqs(name), (std::vector<int>{0, 1}));
    EXPECT_EQ(seqs("KEPT"), (std::vector<int>{0}));
    EXPECT_EQ(storedWith<CstatisticsInfo>(c, CstatisticsInfo::e_relId, temporary), 0);
    set({{kept, 1}, {kept, 2}, {temporary, 2}});
    EXPECT_EQ(seqs(name), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seqs("KEPT"), (std::vector<int>{1, 2}));
    EXPECT_EQ(storedWith<CstatisticsInfo>(c, CstatisticsInfo::e_relId, kept), 2);
    EXPECT_EQ(storedWith<CstatisticsInfo>(c, CstatisticsInfo::e_relId, temporary), 0);
  });
}

}  // namespace
}  // namespace catalog_testing
