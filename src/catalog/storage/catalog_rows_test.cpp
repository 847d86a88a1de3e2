// Catalog scans, index lookups and row changes on a whole scratch system
// catalog: full and filtered scans, lookups that leave no pin and no read
// lock behind, inserts found through their indexes, updates and deletions
// by predicate text, deletions through an index, and keys that the index
// keeps only as a prefix.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "buffer/bf.h"
#include "caches/catalog_array.h"
#include "catalog_fixture.h"
#include "integer_adt.h"
#include "pred_catalog_fake.h"
#include "pred_expr.h"
#include "records/catalog_records.h"
#include "records/catalog_tables.h"
#include "scratch_catalog.h"
#include "storage/catalog_scan.h"
#include "string_adt.h"

namespace {

using catalog_testing::internalText;

void setText(StringAdt& v, const std::string& s) { v.setStrVal(s.c_str()); }

class CatalogRows : public catalog_testing::CatalogTest {
 protected:
  // Runs body in a transaction over a freshly booted system catalog, with
  // a plan-text catalog that knows every catalog relation.
  void withCatalog(const std::function<void()>& body) {
    inXct([&] {
      ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText();
      FakePredCatalog plan;
      catalog_testing::knowCatalogRelations(plan, *session);
      body();
    });
  }

  // The store names of SYS_STORES in file order.
  std::vector<std::string> storeNames(int attribute = 0, AdtInfo::Operators op = AdtInfo::_noop,
                                      const baseAdt* value = nullptr) {
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    EXPECT_EQ(ops.fillCache(a, rec, GlobalCatName, attribute, op, value), 0) << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.emplace_back(a[i].get_name());
    return out;
  }

  int usersNamed(const std::string& name) {
    CatalogArray<CusersInfo> a;
    StringAdt v;
    setText(v, name);
    EXPECT_EQ(ops.IndexSelect("SYS_USERS_AUTHID", a, CusersInfo::e_authId, AdtInfo::_eq, v), 0)
        << internalText();
    for (int i = 0; i < a.GetNumberElements(); ++i) EXPECT_EQ(std::string(a[i].get_authId()), name);
    return a.GetNumberElements();
  }

  int insertUser(const std::string& name) {
    CusersInfo u;
    u.set(name.c_str());
    return ops.insert(u, GlobalCatName);
  }

  // Runs body in a transaction of its own over a system catalog made and
  // committed before, so that the transaction holds no lock of the load;
  // body gets SYS_STORES and its name index.
  void afterCommittedCatalog(
      const std::function<void(const stid_t& file, const stid_t& index)>& body) {
    inXct([&] { ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText(); }, true);
    inXct([&] {
      stid_t file, index;
      ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES", file), 0);
      ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES_NAME", index), 0);
      body(file, index);
    });
  }

  // The number of buffer-pool frames fixed right now.
  static uint32_t fixedFrames() {
    uint32_t dirty = 0, clean = 0, free = 0, fixed = 0;
    bf_m::snapshot(dirty, clean, free, fixed);
    return fixed;
  }

  // Whether another transaction, on a thread of its own, gets an exclusive
  // lock on the store at once.
  static bool otherXctLocks(const stid_t& store) {
    bool granted = false;
    run_in_bpthread([&](bpthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      granted = !os_m::lock(lockid_t(store), EX, t_long, WAIT_IMMEDIATE).is_error();
      SM_EXPECT_OK(os_m::abort_xct());
    });
    return granted;
  }
};

TEST_F(CatalogRows, FullScanGivesEveryRowInFileOrderWhateverTheArguments) {
  withCatalog([&] {
    std::vector<std::string> expected;
    for (int32_t id : storeOrder())
      for (const CatalogRelation& r : catalogRelations())
        if (r.relId == id) expected.push_back(std::string(r.name).substr(4));
    EXPECT_EQ(storeNames(), expected);
    // _noop ignores the attribute and the value, even absurd ones.
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 99, AdtInfo::_noop, nullptr), 0);
    EXPECT_EQ(a.GetNumberElements(), 41);
  });
}

TEST_F(CatalogRows, FilteredScanKeepsOnlyRowsTheComparisonHolds) {
  struct Case {
    AdtInfo::Operators op;
    int value;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {AdtInfo::_eq, 994, {"INDICES"}},
      {AdtInfo::_gt, 998, {"RELATION_STATISTICS", "RELATIONS"}},
      {AdtInfo::_le, 960, {"V_ENTITY_USAGE"}},
      {AdtInfo::_eq, 5, {}},
  };
  withCatalog([&] {
    for (const Case& c : cases) {
      Int4Adt v(c.value);
      EXPECT_EQ(storeNames(CstoresInfo::e_relId, c.op, &v), c.names) << c.op << ' ' << c.value;
    }
    // The record's own value is untouched by the scan.
    Int4Adt v(994);
    storeNames(CstoresInfo::e_relId, AdtInfo::_eq, &v);
    EXPECT_EQ(v.raw(), 994);
  });
}

TEST_F(CatalogRows, RowVisitSeesTheRowsTheArrayWouldHoldAndStopsAtTheFirstRefusal) {
  withCatalog([&] {
    CstoresInfo rec;
    Int4Adt low(990);
    PredExpr& id = rec.schema()[CstoresInfo::e_relId];
    std::vector<int> seen;
    auto visit = [&](Tuple& t, int stopAt) {
      EXPECT_EQ(id.evaluate(t, Tuple::null), 0);
      seen.push_back(dynamic_cast<const Int4Adt*>(id.getValue())->getIntVal());
      return seen.size() == static_cast<size_t>(stopAt) ? tarvFAILURE : 0;
    };
    ASSERT_EQ(ops.scanRows(rec, GlobalCatName, CstoresInfo::e_relId, AdtInfo::_ge, &low,
                           [&](Tuple& t) { return visit(t, 0); }),
              0)
        << internalText();
    CatalogArray<CstoresInfo> a;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, CstoresInfo::e_relId, AdtInfo::_ge, &low), 0);
    ASSERT_EQ(seen.size(), static_cast<size_t>(a.GetNumberElements()));
    ASSERT_GT(seen.size(), 2u);
    for (int i = 0; i < a.GetNumberElements(); ++i) EXPECT_EQ(seen[i], a[i].get_relId());
    const std::vector<int> all = seen;
    seen.clear();
    EXPECT_EQ(ops.scanRows(rec, GlobalCatName, CstoresInfo::e_relId, AdtInfo::_ge, &low,
                           [&](Tuple& t) { return visit(t, 2); }),
              tarvFAILURE);
    EXPECT_EQ(seen, std::vector<int>(all.begin(), all.begin() + 2));
    EXPECT_EQ(ops.scanRows(rec, "NODB", 0, AdtInfo::_noop, nullptr, [](Tuple&) { return 0; }),
              tarvFILE_NOT_FOUND);
  });
}

TEST_F(CatalogRows, ScanOfAMissingFileOrAnEmptyRelationEmptiesTheArray) {
  withCatalog([&] {
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    ASSERT_EQ(a.GetNumberElements(), 41);
    EXPECT_EQ(ops.fillCache(a, rec, "NODB", 0, AdtInfo::_noop, nullptr), tarvFILE_NOT_FOUND);
    EXPECT_EQ(a.GetNumberElements(), 0);
    // SYS_TRIGGERS is created empty.
    CatalogArray<CtriggersInfo> t;
    CtriggersInfo trig;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    EXPECT_EQ(ops.fillCache(t, trig, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    EXPECT_EQ(t.GetNumberElements(), 0);
    // A filtered scan needs an attribute of the record and a value.
    EXPECT_EQ(ops.fillCache(a, rec, GlobalCatName, 4, AdtInfo::_eq, nullptr), tarvBAD_PARAMS);
  });
}

TEST_F(CatalogRows, RowThatDoesNotMoldIsAnErrorOfTheReadNotAHalfRecord) {
  withCatalog([&] {
    // SYS_STORES rows read as SYS_DATABASES records: the second column is an
    // integer where the record wants a text.
    CatalogArray<CdatabasesInfo> a;
    CstoresInfo stores;
    EXPECT_NE(ops.fillCache(a, stores, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
  });
}

TEST_F(CatalogRows, IndexLookupFindsTheRowAndLeavesNoPinNorReadLock) {
  afterCommittedCatalog([&](const stid_t& file, const stid_t& index) {
    const uint32_t fixedBefore = fixedFrames();
    CatalogArray<CstoresInfo> a;
    StringAdt name("INDICES");
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name), 0)
        << internalText();
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_EQ(a[0].get_storeId(), 994);
    EXPECT_EQ(fixedFrames(), fixedBefore);
    EXPECT_TRUE(otherXctLocks(file));
    EXPECT_TRUE(otherXctLocks(index));
    // A sequential scan keeps its locks to the end of the transaction: the
    // check above can fail.
    storeNames();
    EXPECT_FALSE(otherXctLocks(file));
  });
}

// Lookups of one catalog object that fail, before the scan or on a row
// already pinned, leave no pin and no read lock, and the next lookup of the
// object finds its row.
TEST_F(CatalogRows, FailedLookupsLeaveNothingHeldForTheNext) {
  afterCommittedCatalog([&](const stid_t& file, const stid_t& index) {
    const uint32_t fixedBefore = fixedFrames();
    StringAdt name("INDICES");
    CatalogArray<CstoresInfo> stores;
    // SYS_STORES rows read as SYS_DATABASES records do not mold.
    CatalogArray<CdatabasesInfo> databases;
    struct Step {
      const char* what;
      std::function<int()> lookup;
      int want;
    };
    const Step steps[] = {
        {"no such attribute",
         [&] { return ops.IndexSelect("SYS_STORES_NAME", stores, 99, AdtInfo::_eq, name); },
         tarvBAD_PARAMS},
        {"a row that does not mold",
         [&] { return ops.IndexSelect("SYS_STORES_NAME", databases, 0, AdtInfo::_eq, name); }, -1},
        {"the row",
         [&] {
           return ops.IndexSelect("SYS_STORES_NAME", stores, CstoresInfo::e_name, AdtInfo::_eq,
                                  name);
         },
         0},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      const int e = s.lookup();
      if (s.want < 0)
        EXPECT_NE(e, 0);
      else
        EXPECT_EQ(e, s.want) << internalText();
      EXPECT_EQ(fixedFrames(), fixedBefore);
      EXPECT_TRUE(otherXctLocks(file));
      EXPECT_TRUE(otherXctLocks(index));
    }
    EXPECT_EQ(databases.GetNumberElements(), 0);
    ASSERT_EQ(stores.GetNumberElements(), 1);
    EXPECT_EQ(stores[0].get_storeId(), 994);
  });
}

TEST_F(CatalogRows, IndexLookupMissesAndUnknownIndexes) {
  withCatalog([&] {
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    StringAdt name;
    setText(name, "INDICES");
    EXPECT_EQ(ops.IndexSelect("NO_SUCH_INDEX", a, 0, AdtInfo::_eq, name), tarvFILE_NOT_FOUND);
    EXPECT_EQ(a.GetNumberElements(), 41);  // untouched
    StringAdt missing;
    setText(missing, "NOT_A_STORE");
    EXPECT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, 0, AdtInfo::_eq, missing), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    const Int4Adt id(972);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_RELID", a, CstoresInfo::e_relId, AdtInfo::_eq, id), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_STREQ(a[0].get_name(), "DEVICES");
  });
}

// The lookup joins the database and index names itself: names on either
// side of the length it joins without allocating reach their own index, and
// a long one that was never entered is still unknown.
TEST_F(CatalogRows, IndexLookupFindsIndexesOfLongNames) {
  withCatalog([&] {
    const AdtInfo::AttrType type(AdtInfo::_StringAdt);
    StringAdt name;
    setText(name, "INDICES");
    for (const size_t length : {1u, 119u, 120u, 121u, 300u}) {
      const std::string index(length, 'L');
      ASSERT_EQ(ops.createIndex(("GLOBAL." + index).c_str(), false, type, false), 0)
          << length << internalText();
      CatalogArray<CstoresInfo> a;
      CstoresInfo rec;
      ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
      // The index is empty: the array is emptied, where an unknown name
      // would leave it untouched.
      EXPECT_EQ(ops.IndexSelect(index.c_str(), a, CstoresInfo::e_name, AdtInfo::_eq, name), 0)
          << length;
      EXPECT_EQ(a.GetNumberElements(), 0) << length;
      const std::string other(length, 'M');
      ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
      EXPECT_EQ(ops.IndexSelect(other.c_str(), a, CstoresInfo::e_name, AdtInfo::_eq, name),
                tarvFILE_NOT_FOUND)
          << length;
      EXPECT_EQ(a.GetNumberElements(), 41) << length;
    }
  });
}

TEST_F(CatalogRows, InsertedRowIsFoundThroughEveryIndexAndRemovedRowIsNot) {
  withCatalog([&] {
    CstoresInfo s;
    s.set("EXTRA", 4242, 4343, 1);
    ASSERT_EQ(ops.insert(s, GlobalCatName), 0) << internalText();
    CatalogArray<CstoresInfo> a;
    StringAdt name;
    setText(name, "EXTRA");
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_EQ(a[0].get_relId(), 4242);
    const Int4Adt store(4343);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_STOREID", a, CstoresInfo::e_storeId, AdtInfo::_eq, store),
              0);
    EXPECT_EQ(a.GetNumberElements(), 1);
    EXPECT_EQ(storeNames().back(), "EXTRA");

    std::istringstream pred("= 0 0 BOOL 2 attribute NAME relation $1 literal STRING 'EXTRA'");
    ASSERT_EQ(ops.remove(s, GlobalCatName, pred), 0) << internalText();
    EXPECT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    EXPECT_EQ(ops.IndexSelect("SYS_STORES_STOREID", a, CstoresInfo::e_storeId, AdtInfo::_eq, store),
              0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    EXPECT_EQ(storeNames().size(), 41u);
  });
}

TEST_F(CatalogRows, InsertRefusedByAUniqueIndexLeavesNoRowNorEntry) {
  withCatalog([&] {
    // STOREID is the third indexed column: the NAME and RELID entries are
    // made before the unique STOREID index refuses the key of RELATIONS.
    CatalogArray<CstoresInfo> a;
    const Int4Adt taken(960);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_STOREID", a, CstoresInfo::e_storeId, AdtInfo::_eq, taken),
              0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    CstoresInfo s;
    s.set("DUPLICATE", 4242, 960, 1);
    EXPECT_NE(ops.insert(s, GlobalCatName), 0);
    EXPECT_EQ(storeNames().size(), 41u);
    StringAdt name;
    setText(name, "DUPLICATE");
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    const Int4Adt rel(4242);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_RELID", a, CstoresInfo::e_relId, AdtInfo::_eq, rel), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    // The name is free for a row of its own.
    s.set("DUPLICATE", 4242, 4343, 1);
    EXPECT_EQ(ops.insert(s, GlobalCatName), 0) << internalText();
    EXPECT_EQ(storeNames().size(), 42u);
  });
}

TEST_F(CatalogRows, InsertIntoAMissingRelationStoresNothing) {
  withCatalog([&] {
    CstoresInfo s;
    s.set("EXTRA", 1, 2, 1);
    EXPECT_EQ(ops.insert(s, "NODB"), tarvFILE_NOT_FOUND);
    EXPECT_EQ(storeNames().size(), 41u);
  });
}

TEST_F(CatalogRows, RemoveThatMatchesNothingChangesNothing) {
  withCatalog([&] {
    CstoresInfo s;
    std::istringstream pred("= 0 0 BOOL 2 attribute RELID relation $1 literal INT '5'");
    ASSERT_EQ(ops.remove(s, GlobalCatName, pred), 0) << internalText();
    EXPECT_EQ(storeNames().size(), 41u);
    std::istringstream bad("= 0 0 BOOL 2 attribute NO_SUCH relation $1 literal INT '5'");
    EXPECT_NE(ops.remove(s, GlobalCatName, bad), 0);
    EXPECT_EQ(storeNames().size(), 41u);
  });
}

TEST_F(CatalogRows, UpdateChangesMatchingRowsAndTheirIndexEntries) {
  withCatalog([&] {
    CstoresInfo s;
    std::istringstream pred("= 0 0 BOOL 2 attribute RELID relation $1 literal INT '994'");
    std::istringstream set(
        "2\nNAME $NULL literal STRING 'A_MUCH_LONGER_NAME_THAN_BEFORE'\n"
        "REFERENCE_COUNT $NULL literal INT '7'\n");
    ASSERT_EQ(ops.update(s, GlobalCatName, pred, set), 0) << internalText();
    CatalogArray<CstoresInfo> a;
    const Int4Adt id(994);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_RELID", a, CstoresInfo::e_relId, AdtInfo::_eq, id), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_STREQ(a[0].get_name(), "A_MUCH_LONGER_NAME_THAN_BEFORE");
    EXPECT_EQ(a[0].get_reference_count(), 7);
    StringAdt old;
    setText(old, "INDICES");
    StringAdt now;
    setText(now, "A_MUCH_LONGER_NAME_THAN_BEFORE");
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, old), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, now), 0);
    EXPECT_EQ(a.GetNumberElements(), 1);
    EXPECT_EQ(storeNames().size(), 41u);

    // Same length: changed in place, the other rows as they were.
    std::istringstream p2("= 0 0 BOOL 2 attribute RELID relation $1 literal INT '972'");
    std::istringstream s2("1\nREFERENCE_COUNT $NULL literal INT '3'\n");
    ASSERT_EQ(ops.update(s, GlobalCatName, p2, s2), 0) << internalText();
    const Int4Adt dev(972);
    ASSERT_EQ(ops.IndexSelect("SYS_STORES_RELID", a, CstoresInfo::e_relId, AdtInfo::_eq, dev), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_EQ(a[0].get_reference_count(), 3);
    EXPECT_STREQ(a[0].get_name(), "DEVICES");
  });
}

TEST_F(CatalogRows, BadUpdateChangesNoRow) {
  withCatalog([&] {
    CstoresInfo s;
    const std::vector<std::string> before = storeNames();
    const char* const bad[] = {
        "1\nREFERENCE_COUNT $NULL literal INT\n",         // ends early
        "1\nNO_SUCH_COLUMN $NULL literal INT '7'\n",      // no such attribute
        "1\nREFERENCE_COUNT $NULL literal STRING 'x'\n",  // a text for an integer
    };
    for (const char* text : bad) {
      std::istringstream pred("NOTNULL attribute NAME relation $1");
      std::istringstream set(text);
      EXPECT_NE(ops.update(s, GlobalCatName, pred, set), 0) << text;
      catalog_testing::resetErrors();
    }
    EXPECT_EQ(storeNames(), before);
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    for (int i = 0; i < a.GetNumberElements(); ++i) EXPECT_EQ(a[i].get_reference_count(), 1);
  });
}

// An update that a unique index refuses while the rows are written changes
// none of them: neither a record made again for a longer value (destroyed
// before its new form is refused), nor one changed in place, nor the rows
// written before the refused one.
TEST_F(CatalogRows, UpdateRefusedByAUniqueIndexChangesNoRow) {
  withCatalog([&] {
    struct {
      const char* where;
      const char* set;
    } cases[] = {
        // INDICES takes the longer name of another store: made again, refused.
        {"= 0 0 BOOL 2 attribute RELID relation $1 literal INT '994'",
         "1\nNAME $NULL literal STRING 'RELATIONS'\n"},
        // In place: another store's id.
        {"= 0 0 BOOL 2 attribute RELID relation $1 literal INT '994'",
         "1\nSTOREID $NULL literal INT '960'\n"},
        // Every row the same name: the first is written, the second refused.
        {"NOTNULL attribute NAME relation $1", "1\nNAME $NULL literal STRING 'ONE_NAME'\n"},
    };
    CstoresInfo s;
    CatalogArray<CstoresInfo> all;
    ASSERT_EQ(ops.fillCache(all, s, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    const std::vector<std::string> before = storeNames();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.set);
      std::istringstream pred(c.where);
      std::istringstream set(c.set);
      EXPECT_NE(ops.update(s, GlobalCatName, pred, set), 0);
      catalog_testing::resetErrors();
      EXPECT_EQ(storeNames(), before);
      // Every row is found again through each index by its old key.
      for (int i = 0; i < all.GetNumberElements(); ++i) {
        CatalogArray<CstoresInfo> a;
        StringAdt name;
        setText(name, all[i].get_name());
        ASSERT_EQ(ops.IndexSelect("SYS_STORES_NAME", a, CstoresInfo::e_name, AdtInfo::_eq, name),
                  0);
        ASSERT_EQ(a.GetNumberElements(), 1) << all[i].get_name();
        EXPECT_EQ(a[0].get_storeId(), all[i].get_storeId());
        const Int4Adt id(all[i].get_storeId());
        ASSERT_EQ(
            ops.IndexSelect("SYS_STORES_STOREID", a, CstoresInfo::e_storeId, AdtInfo::_eq, id), 0);
        ASSERT_EQ(a.GetNumberElements(), 1) << all[i].get_name();
        EXPECT_STREQ(a[0].get_name(), all[i].get_name());
      }
    }
  });
}

TEST_F(CatalogRows, IndexRemoveDeletesEveryRowTheIndexFinds) {
  withCatalog([&] {
    for (int i = 0; i < 45; ++i) {
      CtriggersInfo t;
      char name[16];
      std::snprintf(name, sizeof name, "T%d", i);
      t.set(name, "EMP", nullptr, i % 2 == 0, 2, "noop");
      t.InitNullFields();
      ASSERT_EQ(ops.insert(t, GlobalCatName), 0) << internalText();
    }
    CtriggersInfo other;
    other.set("KEEP", "DEPT", nullptr, false, 0, "noop");
    other.InitNullFields();
    ASSERT_EQ(ops.insert(other, GlobalCatName), 0);

    CatalogArray<CtriggersInfo> a;
    StringAdt emp;
    setText(emp, "EMP");
    ASSERT_EQ(ops.IndexSelect("SYS_TRIGGERS_TABLE_NAME", a, CtriggersInfo::e_table_name,
                              AdtInfo::_eq, emp),
              0);
    ASSERT_EQ(a.GetNumberElements(), 45);
    EXPECT_EQ(ops.IndexRemove("NO_SUCH_INDEX", a, 1, AdtInfo::_eq, emp), tarvFILE_NOT_FOUND);
    EXPECT_EQ(a.GetNumberElements(), 45);  // untouched
    ASSERT_EQ(ops.IndexRemove("SYS_TRIGGERS_TABLE_NAME", a, CtriggersInfo::e_table_name,
                              AdtInfo::_eq, emp),
              0)
        << internalText();
    EXPECT_EQ(a.GetNumberElements(), 0);
    ASSERT_EQ(ops.IndexSelect("SYS_TRIGGERS_TABLE_NAME", a, CtriggersInfo::e_table_name,
                              AdtInfo::_eq, emp),
              0);
    EXPECT_EQ(a.GetNumberElements(), 0);
    CtriggersInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_STREQ(a[0].get_trigger_name(), "KEEP");

    // Nothing found: 0, the array empty, the lookup's read locks gone.
    stid_t file;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_TRIGGERS", file), 0);
    ASSERT_EQ(ops.IndexRemove("SYS_TRIGGERS_TABLE_NAME", a, CtriggersInfo::e_table_name,
                              AdtInfo::_eq, emp),
              0);
    EXPECT_EQ(a.GetNumberElements(), 0);
  });
}

TEST_F(CatalogRows, LongNamesSharingTheKeyPrefixAreToldApart) {
  withCatalog([&] {
    const std::string prefix(44, 'P');
    const std::string a = prefix + "_ALPHA", b = prefix + "_BETA";
    ASSERT_EQ(insertUser(a), 0) << internalText();
    ASSERT_EQ(insertUser(b), 0) << internalText();
    ASSERT_EQ(insertUser(b), 0);  // the index is not unique
    EXPECT_EQ(usersNamed(a), 1);
    EXPECT_EQ(usersNamed(b), 2);
    EXPECT_EQ(usersNamed(prefix), 0);
    // A text exactly as long as the kept prefix meets the cut keys too.
    EXPECT_EQ(usersNamed(prefix.substr(0, 40)), 0);
    ASSERT_EQ(insertUser(prefix.substr(0, 40)), 0);
    EXPECT_EQ(usersNamed(prefix.substr(0, 40)), 1);

    CatalogArray<CusersInfo> arr;
    StringAdt va;
    setText(va, a);
    ASSERT_EQ(ops.IndexRemove("SYS_USERS_AUTHID", arr, CusersInfo::e_authId, AdtInfo::_eq, va), 0)
        << internalText();
    EXPECT_EQ(usersNamed(a), 0);
    EXPECT_EQ(usersNamed(b), 2);
    EXPECT_EQ(usersNamed("_SYSTEM"), 1);
  });
}

// A unique index over STRING keeps 40-byte key prefixes: names that share
// them are distinct rows, and only a whole name already held is refused,
// by an insert or an update, under the storage manager's duplicate error.
TEST_F(CatalogRows, AUniqueIndexOverLongNamesRefusesOnlyWholeDuplicates) {
  withCatalog([&] {
    const std::string prefix(44, 'S');
    const std::string a = prefix + "_ALPHA", b = prefix + "_BETA";
    auto storesNamed = [&](const std::string& name) {
      CatalogArray<CstoresInfo> found;
      StringAdt v;
      setText(v, name);
      EXPECT_EQ(ops.IndexSelect("SYS_STORES_NAME", found, CstoresInfo::e_name, AdtInfo::_eq, v), 0)
          << internalText();
      return found.GetNumberElements();
    };
    CstoresInfo s;
    s.set(a.c_str(), 4242, 4242, 1);
    ASSERT_EQ(ops.insert(s, GlobalCatName), 0) << internalText();
    s.set(b.c_str(), 4243, 4243, 1);
    ASSERT_EQ(ops.insert(s, GlobalCatName), 0) << internalText();
    // The shared prefix alone, as long as a cut key, is a name of its own.
    s.set(prefix.substr(0, 40).c_str(), 4244, 4244, 1);
    ASSERT_EQ(ops.insert(s, GlobalCatName), 0) << internalText();
    EXPECT_EQ(storeNames().size(), 44u);
    for (const std::string& n : {a, b, prefix.substr(0, 40)}) EXPECT_EQ(storesNamed(n), 1) << n;

    // The same whole name again: refused, neither row nor entry left.
    s.set(b.c_str(), 4245, 4245, 1);
    EXPECT_EQ(ops.insert(s, GlobalCatName), tarvSM_ERROR);
    EXPECT_NE(internalText().find("Storage Manager Error"), std::string::npos) << internalText();
    catalog_testing::resetErrors();
    EXPECT_EQ(storeNames().size(), 44u);
    EXPECT_EQ(storesNamed(b), 1);
    const Int4Adt refused(4245);
    CatalogArray<CstoresInfo> byRel;
    ASSERT_EQ(
        ops.IndexSelect("SYS_STORES_RELID", byRel, CstoresInfo::e_relId, AdtInfo::_eq, refused), 0);
    EXPECT_EQ(byRel.GetNumberElements(), 0);

    // An update to a name another row holds is refused though the key does
    // not change; to a name of its own it goes through.
    const std::string where = "= 0 0 BOOL 2 attribute RELID relation $1 literal INT '4243'";
    {
      std::istringstream pred(where);
      std::istringstream set("1\nNAME $NULL literal STRING '" + a + "'\n");
      EXPECT_NE(ops.update(s, GlobalCatName, pred, set), 0);
      catalog_testing::resetErrors();
      EXPECT_EQ(storesNamed(a), 1);
      EXPECT_EQ(storesNamed(b), 1);
    }
    {
      const std::string c = prefix + "_GAMMA";
      std::istringstream pred(where);
      std::istringstream set("1\nNAME $NULL literal STRING '" + c + "'\n");
      EXPECT_EQ(ops.update(s, GlobalCatName, pred, set), 0) << internalText();
      EXPECT_EQ(storesNamed(c), 1);
      EXPECT_EQ(storesNamed(b), 0);
      EXPECT_EQ(storesNamed(a), 1);
    }
  });
}

TEST_F(CatalogRows, PlaceholderSelectChangesNothing) {
  withCatalog([&] {
    CatalogArray<CstoresInfo> a;
    CstoresInfo rec;
    ASSERT_EQ(ops.fillCache(a, rec, GlobalCatName, 0, AdtInfo::_noop, nullptr), 0);
    std::istringstream anything("= 0 0 BOOL 2 nonsense");
    EXPECT_EQ(ops.select(a, rec, GlobalCatName, anything), 0);
    EXPECT_EQ(a.GetNumberElements(), 41);
  });
}

}  // namespace

namespace {

TEST_F(CatalogRows, UnpinningStreamHoldsNoPinBetweenReadsWhereThePlainOneDoes) {
  withCatalog([&] {
    stid_t index;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES_NAME", index), 0);
    const AdtInfo::AttrType type(AdtInfo::_StringAdt);
    StringAdt name("INDICES");
    IndexedFileStreamUnpin unpinning;
    ASSERT_EQ(unpinning.open(index, type, AdtInfo::_eq, name, IndexedFileStream::BTree), 0);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(unpinning.getNextTuple(t, eof), 0) << internalText();
    ASSERT_FALSE(eof);
    EXPECT_FALSE(unpinning.holdsPin());
    // The tuple's bytes stay readable without the pin.
    CstoresInfo rec;
    ASSERT_EQ(rec.load(t), 0);
    EXPECT_STREQ(rec.get_name(), "INDICES");
    ASSERT_EQ(unpinning.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    unpinning.close();

    struct Plain : IndexedFileStream {
      bool holdsPin() const { return recordPin.pinned(); }
    } plain;
    ASSERT_EQ(plain.open(index, type, AdtInfo::_eq, name, IndexedFileStream::BTree), 0);
    ASSERT_EQ(plain.getNextTuple(t, eof), 0);
    EXPECT_TRUE(plain.holdsPin());
    plain.close();
  });
}

// Read in place, a row keeps its pin (and the stream no copy of it) only
// until release; the end of the scan pins nothing; a closed stream is
// refused.
TEST_F(CatalogRows, InPlaceReadHoldsItsPinUntilReleased) {
  withCatalog([&] {
    stid_t index;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_STORES_NAME", index), 0);
    const AdtInfo::AttrType type(AdtInfo::_StringAdt);
    StringAdt name("INDICES");
    IndexedFileStreamUnpin in;
    Tuple t;
    bool eof = false;
    EXPECT_EQ(in.getNextTupleInPlace(t, eof), tarvINDEX_NOT_OPEN);
    ASSERT_EQ(in.open(index, type, AdtInfo::_eq, name, IndexedFileStream::BTree), 0);
    ASSERT_EQ(in.getNextTupleInPlace(t, eof), 0) << internalText();
    ASSERT_FALSE(eof);
    EXPECT_TRUE(in.holdsPin());
    EXPECT_EQ(in.capacity(0), 0u) << "a row on one page is not copied";
    CstoresInfo rec;
    ASSERT_EQ(rec.load(t), 0);
    EXPECT_STREQ(rec.get_name(), "INDICES");
    in.release();
    EXPECT_FALSE(in.holdsPin());
    ASSERT_EQ(in.getNextTupleInPlace(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_FALSE(in.holdsPin());
    in.close();
  });
}

}  // namespace
