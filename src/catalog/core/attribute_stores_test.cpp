// Attribute-store rows and the query log on a scratch system catalog: a
// permanent relation's rows stored under "R%A" and found again (also for
// keys longer than the index's 40-byte prefix that share it), a temporary
// relation's kept in its one dirty cache entry, the errors of unknown
// stores, relations and attributes with their texts, the drop of a
// relation's rows, and a query-log row stored with its password masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::numbered;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

class AttributeStores : public catalog_testing::CatalogRowsTest {
 protected:
  static int storeOf(NewCatalog& c, const char* relation, const char* store) {
    EXPECT_EQ(c.CreateStore(relation, store), 0) << internalText();
    CstoresInfo s;
    EXPECT_EQ(c.GetStoreByStoreName(store, s), 0) << internalText();
    return s.get_storeId();
  }
  static std::string describe(Cattribute_storesInfo& r) {
    return std::string(r.get_relAttr()) + ":" + std::to_string(r.get_storeId()) + ":" +
           std::to_string(r.get_relId()) + ":" + r.get_attribute_name();
  }
  // The stored rows of relation relId, by a scan: no cache, no index.
  static std::vector<std::string> stored(NewCatalog& c, int relId) {
    CatalogArray<Cattribute_storesInfo> rows;
    EXPECT_EQ(A::Select(c, rows, Cattribute_storesInfo::e_relId, AdtInfo::_eq, Int4Adt(relId)), 0)
        << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.push_back(describe(rows[i]));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The relation's cache entry: -1 none, else its row count (dirty ones only
  // are counted; a clean entry is -2).
  static int entry(NewCatalog& c, const char* relation) {
    CatalogArray<Cattribute_storesInfo> rows;
    bool dirty = false;
    if (!A::attributeStores(c).Find(CacheKey(relation), rows, dirty)) return -1;
    return dirty ? rows.GetNumberElements() : -2;
  }
  static std::string found(NewCatalog& c, const char* relation, const char* attribute) {
    Cattribute_storesInfo row;
    EXPECT_EQ(c.GetAttributeStore(relation, attribute, row), 0) << attribute << internalText();
    return describe(row);
  }
  static std::string row(const std::string& key, int store, int rel, const char* attribute) {
    return key + ":" + std::to_string(store) + ":" + std::to_string(rel) + ":" + attribute;
  }
};

using Rows = std::vector<std::string>;

TEST_F(AttributeStores, APermanentAssociationIsStoredAndFoundByItsKey) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    const int s = storeOf(c, "R", "S");
    const int s2 = storeOf(c, "R", "S2");
    ASSERT_EQ(c.AssociateStoreWithAttribute("R", "A", "S"), 0) << internalText();
    ASSERT_EQ(c.AssociateStoreWithAttribute("R", "B.1", "S2"), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (Rows{row("R%A", s, 1001, "A"), row("R%B.1", s2, 1001, "B.1")}));
    // Stored rows are never cached.
    EXPECT_EQ(entry(c, "R"), -1);
    EXPECT_EQ(found(c, "R", "A"), row("R%A", s, 1001, "A"));
    EXPECT_EQ(found(c, "R", "B.1"), row("R%B.1", s2, 1001, "B.1"));
    EXPECT_EQ(entry(c, "R"), -1);

    CstoresInfo store;
    ASSERT_EQ(c.GetStoreForAttribute("R", "B.1", store), 0) << internalText();
    EXPECT_STREQ(store.get_name(), "S2");
    EXPECT_EQ(store.get_storeId(), s2);
    EXPECT_EQ(store.get_relId(), 1001);

    // The key's index is unique: a second row of R%A is refused, the first
    // kept.
    resetErrors();
    EXPECT_NE(c.AssociateStoreWithAttribute("R", "A", "S2"), 0);
    EXPECT_EQ(found(c, "R", "A"), row("R%A", s, 1001, "A"));
    EXPECT_EQ(stored(c, 1001).size(), 2u);
    resetErrors();
  });
}

TEST_F(AttributeStores, TheSystemCatalogsBuiltInRowsAreFound) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("SYS_FUNCTIONS", rel), 0) << internalText();
    ASSERT_EQ(rel.GetNumberElements(), 1);
    const int id = rel[0].get_relId();
    EXPECT_EQ(found(c, "SYS_FUNCTIONS", "ARGTYPES.1"),
              row("SYS_FUNCTIONS%ARGTYPES.1", id, id, "ARGTYPES"));
  });
}

TEST_F(AttributeStores, KeysBeyondTheIndexPrefixAreToldApartWhole) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    // "<relation>%" alone is 40 bytes: every key of the relation shares the
    // index's prefix, so the index hands back A1's row for each of them.
    const std::string rel(39, 'R');
    permanent(c, rel.c_str(), 1001);
    const int s1 = storeOf(c, rel.c_str(), "S1");
    ASSERT_EQ(c.AssociateStoreWithAttribute(rel.c_str(), "A1", "S1"), 0) << internalText();
    EXPECT_EQ(found(c, rel.c_str(), "A1"), row(rel + "%A1", s1, 1001, "A1"));
    CstoresInfo store;
    for (const char* missing : {"A2", "", "A", "A12"}) {
      resetErrors();
      Cattribute_storesInfo out;
      EXPECT_EQ(c.GetAttributeStore(rel.c_str(), missing, out), tarvSTORE_NOT_FOUND) << missing;
      resetErrors();
      EXPECT_EQ(c.GetStoreForAttribute(rel.c_str(), missing, store), tarvSTORE_NOT_FOUND)
          << missing;
    }
    resetErrors();
  });
}

// Names holding "%" would share the key "<relation>%<attribute>" with
// another pair's: their "%" are doubled and "%/" parts the two, so each pair
// keeps a row and a store of its own. Every pair of a case gave one key
// before; names without "%" keep the key they always had.
TEST_F(AttributeStores, NamesHoldingThePercentSignKeepKeysOfTheirOwn) {
  struct Pair {
    const char* relation;
    const char* attribute;
    const char* key;
  };
  struct Case {
    const char* what;
    Pair first, second;
  };
  const Case cases[] = {
      {"the sign inside either name", {"A%B", "C", "A%%B%/C"}, {"A", "B%C", "A%/B%%C"}},
      {"the sign at the names' ends", {"P%", "Q", "P%%%/Q"}, {"P", "%Q", "P%/%%Q"}},
      {"an empty attribute", {"X%Y", "", "X%%Y%/"}, {"X", "Y%", "X%/Y%%"}},
      {"names holding the parting pair", {"M", "N%/O", "M%/N%%/O"}, {"M%N", "/O", "M%%N%//O"}},
  };
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    int id = 1001;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<std::pair<Pair, int>> made;
      for (const Pair& p : {k.first, k.second}) {
        permanent(c, p.relation, id);
        const int s = storeOf(c, p.relation, numbered("S", id).c_str());
        ASSERT_EQ(c.AssociateStoreWithAttribute(p.relation, p.attribute, numbered("S", id).c_str()),
                  0)
            << p.relation << " " << p.attribute << internalText();
        EXPECT_EQ(stored(c, id), (Rows{row(p.key, s, id, p.attribute)}));
        made.emplace_back(p, s);
        ++id;
      }
      for (const auto& [p, s] : made) {
        CstoresInfo store;
        ASSERT_EQ(c.GetStoreForAttribute(p.relation, p.attribute, store), 0) << internalText();
        EXPECT_EQ(store.get_storeId(), s) << p.relation << " " << p.attribute;
      }
    }
  });
}

TEST_F(AttributeStores, UnknownStoresRelationsAndAttributesAreRefused) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    const int s = storeOf(c, "R", "S");

    resetErrors();
    EXPECT_EQ(c.AssociateStoreWithAttribute("R", "A", "NOPE"), tarvFILE_NOT_FOUND);
    resetErrors();
    EXPECT_EQ(c.AssociateStoreWithAttribute("GONE", "A", "S"), tarvEXT_NOT_FOUND);
    EXPECT_TRUE(stored(c, 1001).empty());

    // A missing row: 77 with the relation, the attribute and the key.
    resetErrors();
    Cattribute_storesInfo out;
    out.set_relAttr("kept");
    EXPECT_EQ(c.GetAttributeStore("R", "A", out), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("Store not found."), std::string::npos) << internalText();
    EXPECT_NE(internalText().find("table R attribute A Key R%A"), std::string::npos)
        << internalText();
    EXPECT_STREQ(out.get_relAttr(), "kept");

    // A row naming a store id no store has: 77 from the store lookup, with
    // both traces.
    Cattribute_storesInfo dangling;
    dangling.set_relAttr("R%B");
    dangling.set_storeId(s + 50);
    dangling.set_relId(1001);
    dangling.set_attribute_name("B");
    ASSERT_EQ(A::ops(c).insert(dangling, c.name()), 0) << internalText();
    resetErrors();
    CstoresInfo store;
    EXPECT_EQ(c.GetStoreForAttribute("R", "B", store), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("Store id " + std::to_string(s + 50)), std::string::npos)
        << internalText();
    EXPECT_NE(internalText().find("Extent name"), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(c.GetStoreForAttribute("R", "C", store), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("Key R%C"), std::string::npos) << internalText();
    resetErrors();
  });
}

TEST_F(AttributeStores, ATemporaryRelationsRowsLiveInOneDirtyEntry) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* t = "__QTMPF_0_1";
    const int relId = A::nextRelationId(c, true);
    cacheOnlyRelation(c, t, relId);
    const int s1 = storeOf(c, t, "T1");
    const int s2 = storeOf(c, t, "T2");
    ASSERT_EQ(c.AssociateStoreWithAttribute(t, "A", "T1"), 0) << internalText();
    ASSERT_EQ(c.AssociateStoreWithAttribute(t, "B", "T2"), 0) << internalText();
    EXPECT_EQ(entry(c, t), 2);
    EXPECT_TRUE(stored(c, relId).empty());
    const std::string key(t);
    EXPECT_EQ(found(c, t, "A"), row(key + "%A", s1, relId, "A"));
    EXPECT_EQ(found(c, t, "B"), row(key + "%B", s2, relId, "B"));
    CstoresInfo store;
    ASSERT_EQ(c.GetStoreForAttribute(t, "B", store), 0) << internalText();
    EXPECT_STREQ(store.get_name(), "T2");

    // Answered from the entry alone: no detail text of a catalog read. A
    // stored row of the key is not consulted either.
    Cattribute_storesInfo shadow;
    shadow.set_relAttr((key + "%C").c_str());
    shadow.set_storeId(s1);
    shadow.set_relId(relId);
    shadow.set_attribute_name("C");
    ASSERT_EQ(A::ops(c).insert(shadow, c.name()), 0) << internalText();
    resetErrors();
    Cattribute_storesInfo out;
    EXPECT_EQ(c.GetAttributeStore(t, "C", out), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("Store not found."), std::string::npos) << internalText();
    EXPECT_EQ(internalText().find("Key"), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(entry(c, t), 2);

    // A commit keeps the entry, the drop takes it and leaves what is stored.
    c.FlushCache(false);
    EXPECT_EQ(entry(c, t), 2);
    ASSERT_EQ(A::DropAttributeStores(c, relId, true), 0) << internalText();
    EXPECT_EQ(entry(c, t), -1);
    EXPECT_EQ(stored(c, relId).size(), 1u);
    // Without an entry the relation's rows are the stored ones, and go.
    ASSERT_EQ(A::DropAttributeStores(c, relId, true), 0) << internalText();
    EXPECT_TRUE(stored(c, relId).empty());
  });
}

TEST_F(AttributeStores, DirtyRowsAreLostWithTheirWarningAtAbort) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* t = "__QTMPF_0_2";
    cacheOnlyRelation(c, t, A::nextRelationId(c, true));
    storeOf(c, t, "T1");
    ASSERT_EQ(c.AssociateStoreWithAttribute(t, "A", "T1"), 0) << internalText();
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning, SYS_ATTRIBUTE_STORES: __QTMPF_0_2 is dirty"), std::string::npos)
        << out;
    EXPECT_EQ(entry(c, t), -1);
  });
}

TEST_F(AttributeStores, DroppingAPermanentRelationsRowsLeavesOthersAndTheStores) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    permanent(c, "R", 1001);
    permanent(c, "Q", 1002);
    const int s = storeOf(c, "R", "S");
    const int qs = storeOf(c, "Q", "QS");
    for (const char* a : {"A", "B", "C"}) ASSERT_EQ(c.AssociateStoreWithAttribute("R", a, "S"), 0);
    ASSERT_EQ(c.AssociateStoreWithAttribute("Q", "A", "QS"), 0) << internalText();
    ASSERT_EQ(A::DropAttributeStores(c, 1001, false), 0) << internalText();
    EXPECT_TRUE(stored(c, 1001).empty());
    EXPECT_EQ(stored(c, 1002), Rows{row("Q%A", qs, 1002, "A")});
    CstoresInfo store;
    ASSERT_EQ(c.GetStoreByStoreId(s, store), 0) << internalText();
    resetErrors();
    Cattribute_storesInfo out;
    EXPECT_EQ(c.GetAttributeStore("R", "A", out), tarvSTORE_NOT_FOUND);
    resetErrors();
    // A relation without rows: nothing to remove, no error.
    EXPECT_EQ(A::DropAttributeStores(c, 1001, false), 0) << internalText();
  });
}

TEST_F(AttributeStores, AQueryLogRowIsStoredWithItsPasswordMasked) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    const char* statement = "create user bob identified by 'Sekrit' ; select 1";
    Cquery_logInfo in;
    in.set_transaction_id("7.42");
    in.set_socket(9);
    in.set_authId("BOB");
    in.set_query(statement);
    in.set_result_code(-1021);
    in.set_sqlstate("QA000");
    in.set_committed(true);
    in.set_run_time(1.5);
    in.set_execution_time(1.25);
    in.set_optimization_time(0.25);
    ASSERT_EQ(c.InsertQueryLog(in), 0) << internalText();
    EXPECT_STREQ(in.get_query(), statement);

    CatalogArray<Cquery_logInfo> rows;
    ASSERT_EQ(A::Select(c, rows, 0, AdtInfo::_noop, Int4Adt(0)), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    Cquery_logInfo& r = rows[0];
    EXPECT_STREQ(r.get_query(), "create user bob identified by '********' ; select 1");
    EXPECT_EQ(std::string(r.get_query()).find("Sekrit"), std::string::npos);
    EXPECT_STREQ(r.get_transaction_id(), "7.42");
    EXPECT_EQ(r.get_socket(), 9);
    EXPECT_STREQ(r.get_authId(), "BOB");
    EXPECT_EQ(r.get_result_code(), -1021);
    EXPECT_STREQ(r.get_sqlstate(), "QA000");
    EXPECT_TRUE(r.get_committed());
    EXPECT_EQ(r.get_run_time(), 1.5);
    EXPECT_EQ(r.get_execution_time(), 1.25);
    EXPECT_EQ(r.get_optimization_time(), 0.25);

    // A statement without a password is stored as it stands.
    in.set_query("select * from R where x = 'identified'");
    ASSERT_EQ(c.InsertQueryLog(in), 0) << internalText();
    ASSERT_EQ(A::Select(c, rows, 0, AdtInfo::_noop, Int4Adt(0)), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 2);
    std::vector<std::string> texts{rows[0].get_query(), rows[1].get_query()};
    EXPECT_NE(std::find(texts.begin(), texts.end(), "select * from R where x = 'identified'"),
              texts.end());
  });
}

}  // namespace
