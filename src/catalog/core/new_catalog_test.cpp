// The session's catalog object: its nine caches and their flush at commit
// and abort with the exact warnings, the id counters of two catalog objects
// on one database, closing and destruction; the generic row access through
// the catalog indexes or by scans; and the lookups of relations and
// attributes, read once per transaction and again after a commit.
#include "core/new_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "error_table.h"
#include "facade/session_catalog.h"
#include "integer_adt.h"
#include "new_catalog_access.h"
#include "record_fixture.h"
#include "rows_fixture.h"
#include "scratch_catalog.h"
#include "string_adt.h"

namespace {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;

// Runs f and returns what it wrote to stdout in the meantime. GoogleTest allows one stdout capture
// at a time, so f must not call stdoutOf itself. A failing ASSERT inside a lambda passed here
// leaves just that lambda; the capture still ends and the caller goes on to compare the text.
template <class F>
std::string stdoutOf(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

class CatalogObject : public RecordTest {};

TEST_F(CatalogObject, StartsClosedWithNineNamedEmptyCaches) {
  SessionCatalog facade;
  NewCatalog& c = *facade.GetNewCatalog();
  EXPECT_FALSE(c.opened());
  EXPECT_STREQ(c.name(), "");
  EXPECT_STREQ(facade.name(), "");
  EXPECT_TRUE(A::useIndices(c));
  EXPECT_FALSE(A::database(c).isOpen());
  // Copied into std::string, so the names compare by text and not by pointer. The list runs in the
  // order in which the caches are made: the warnings expected at destruction in the flush test
  // below follow it backwards, from SYS_VDEVICES to SYS_INDICES.
  const std::vector<std::string> names = {
      A::indices(c).name(), A::relations(c).name(),       A::attributes(c).name(),
      A::types(c).name(),   A::ordering(c).name(),        A::partitions(c).name(),
      A::stores(c).name(),  A::attributeStores(c).name(), A::vdevices(c).name()};
  EXPECT_EQ(names,
            (std::vector<std::string>{"SYS_INDICES", "SYS_RELATIONS", "SYS_ATTRIBUTES", "SYS_TYPES",
                                      "SYS_ORDERING", "SYS_PARTITIONS", "SYS_STORES",
                                      "SYS_ATTRIBUTE_STORES", "SYS_VDEVICES"}));
  // An empty cache prints its heading line and nothing after it.
  EXPECT_EQ(stdoutOf([&] { A::relations(c).Print(); }), "*** Cache SYS_RELATIONS: \n");
}

TEST_F(CatalogObject, StandardVirtualDevicesHaveTheirNamesAndIds) {
  EXPECT_STREQ(NewCatalog::CAT_VDEV_NAME, "SYS_CATALOG_DEV");
  EXPECT_STREQ(NewCatalog::DAT_VDEV_NAME, "SYS_DATA_DEV");
  EXPECT_STREQ(NewCatalog::ALL_VDEV_NAME, "SYS_ALL_DEV");
  EXPECT_STREQ(NewCatalog::ALL_NODE_VDEV_NAME, "SYS_1_PER_NODE_DEV");
  EXPECT_STREQ(NewCatalog::ALL_PHY_NODE_VDEV_NAME, "SYS_1_PER_PHY_NODE_DEV");
  EXPECT_EQ(NewCatalog::CAT_VDID, 10000);
  EXPECT_EQ(NewCatalog::DAT_VDID, 10001);
  EXPECT_EQ(NewCatalog::ALL_VDID, 10002);
  EXPECT_EQ(NewCatalog::ALL_NODE_VDID, 10003);
  EXPECT_EQ(NewCatalog::ALL_PHY_NODE_VDID, 10004);
  EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
}

// One entry in each of the nine caches, all dirty, plus clean ones between.
void fillAll(NewCatalog& c) {
  // The arrays stay empty, since the tests that use this look at keys, dirty flags and order, not
  // at records.
  CatalogArray<CindicesInfo> ix;
  CatalogArray<CrelationsInfo> rel;
  CatalogArray<CattributesInfo> at;
  CatalogArray<CtypesInfo> ty;
  CatalogArray<CorderingInfo> ord;
  CatalogArray<CpartitionsInfo> part;
  CatalogArray<CstoresInfo> st;
  CatalogArray<Cattribute_storesInfo> as;
  CatalogArray<CvdevicesInfo> vd;
  // The order of these three calls matters: a walk starts at the entry added last, so the callers
  // expect R2, RCLEAN, R1. With the clean entry between two dirty ones, dropping it also shows
  // that the walk still gets from R2 to R1.
  A::relations(c).Add(CacheKey("R1", 1001), rel, true);
  A::relations(c).Add(CacheKey("RCLEAN", 1002), rel, false);
  A::relations(c).Add(CacheKey("R2", 1003), rel, true);
  A::attributes(c).Add(CacheKey("R1"), at, true);
  // A key made from an id alone has no name, which is why the warnings for this entry, and for the
  // type and virtual-device entries below, read "(null)".
  A::partitions(c).Add(CacheKey(1001), part, true);
  A::types(c).Add(CacheKey(-1), ty, true);
  A::types(c).Add(CacheKey(7), ty, false);
  A::ordering(c).Add(CacheKey("R1"), ord, true);
  A::indices(c).Add(CacheKey("R1"), ix, true);
  A::stores(c).Add(CacheKey("R1"), st, true);
  A::attributeStores(c).Add(CacheKey("R1", 1001), as, true);
  A::vdevices(c).Add(CacheKey(10005), vd, true);
  A::vdevices(c).Add(CacheKey(10006), vd, false);
}

// Lists the names in a relation cache in walk order, the latest entry first. Each key must have a
// name, because a std::string cannot be built from a null pointer; a cache keyed by id alone, such
// as the one for types, cannot be listed this way.
std::vector<std::string> keysOf(CatalogCache<CrelationsInfo>& cache) {
  CatalogCacheIterator<CrelationsInfo> it(cache);
  CacheKey k;
  CatalogArray<CrelationsInfo> a;
  bool dirty = false;
  std::vector<std::string> out;
  while (it.Iter(k, a, dirty)) out.push_back(k.GetString());
  return out;
}

TEST_F(CatalogObject, FlushAtCommitKeepsDirtyEntriesAndAtAbortWarnsInWalkOrder) {
  const std::string w = " is dirty and is being flushed from the cache.\n";
  // The walk order of a flush: relations, attributes, partitions, types, ordering, indices,
  // stores, attribute stores. It differs from the order at destruction further down. The clean
  // entries RCLEAN and type 7 get no warning, and the virtual-device cache does not appear
  // although it holds a dirty entry.
  const std::string all = "Warning, SYS_RELATIONS: R2" + w + "Warning, SYS_RELATIONS: R1" + w +
                          "Warning, SYS_ATTRIBUTES: R1" + w + "Warning, SYS_PARTITIONS: (null)" +
                          w + "Warning, SYS_TYPES: (null)" + w + "Warning, SYS_ORDERING: R1" + w +
                          "Warning, SYS_INDICES: R1" + w + "Warning, SYS_STORES: R1" + w +
                          "Warning, SYS_ATTRIBUTE_STORES: R1" + w;
  // The transaction that made the entries aborts: they go, each warned.
  {
    SessionCatalog facade;
    NewCatalog& c = *facade.GetNewCatalog();
    fillAll(c);
    Catalog& seam = facade;
    EXPECT_EQ(stdoutOf([&] { seam.FlushCache(true); }), all);
    EXPECT_TRUE(keysOf(A::relations(c)).empty());
    // A second abort prints nothing, because the first one took the dirty entries out as well as
    // warning about them.
    EXPECT_EQ(stdoutOf([&] { seam.FlushCache(true); }), "");
    // FlushCache does not reach the virtual-device cache, so its two entries are still there and
    // are dealt with directly before the facade leaves this scope.
    A::vdevices(c).FlushAll(true);
  }
  // Made on the heap so that its destruction can run inside stdoutOf at the end. The references c
  // and seam point into this object and must not be used after the delete.
  auto* facade = new SessionCatalog();
  NewCatalog& c = *facade->GetNewCatalog();
  fillAll(c);
  // The session thread flushes through the facade's seam.
  Catalog& seam = *facade;
  EXPECT_EQ(stdoutOf([&] { seam.FlushCache(false); }), "");
  // The clean entry stays past the commit while no catalog row changes;
  // a change drops it at the next look.
  EXPECT_EQ(keysOf(A::relations(c)), (std::vector<std::string>{"R2", "RCLEAN", "R1"}));
  EXPECT_EQ(stdoutOf([&] { seam.FlushCache(false); }), "");
  // Reports a change of catalog rows without making one. RCLEAN, which outlived two commits, is
  // gone from the next walk, while the dirty R2 and R1 stay: nothing in the catalog stands behind
  // them that could be read again.
  catalogRowsChanged();
  EXPECT_EQ(keysOf(A::relations(c)), (std::vector<std::string>{"R2", "R1"}));
  EXPECT_EQ(stdoutOf([&] { seam.FlushCache(false); }), "");
  // Committed, they outlive the abort of a later transaction.
  EXPECT_EQ(stdoutOf([&] { seam.FlushCache(true); }), "");
  EXPECT_EQ(keysOf(A::relations(c)), (std::vector<std::string>{"R2", "R1"}));
  // The virtual-device cache is never flushed.
  CatalogArray<CvdevicesInfo> got;
  // By now three commits, one abort and a reported row change have passed, and both the clean
  // entry 10006 and the dirty entry 10005 are still found.
  EXPECT_TRUE(A::vdevices(c).Find(CacheKey(10006), got));
  EXPECT_TRUE(A::vdevices(c).Find(CacheKey(10005), got));
  got.flush();
  // Destroying the catalog object destroys the caches, the last made
  // first, warning for every dirty entry.
  EXPECT_EQ(stdoutOf([&] { delete facade; }),
            "Warning, SYS_VDEVICES: (null)" + w + "Warning, SYS_ATTRIBUTE_STORES: R1" + w +
                "Warning, SYS_STORES: R1" + w + "Warning, SYS_PARTITIONS: (null)" + w +
                "Warning, SYS_ORDERING: R1" + w + "Warning, SYS_TYPES: (null)" + w +
                "Warning, SYS_ATTRIBUTES: R1" + w + "Warning, SYS_RELATIONS: R2" + w +
                "Warning, SYS_RELATIONS: R1" + w + "Warning, SYS_INDICES: R1" + w);
}

TEST_F(CatalogObject, TemporaryIdsCountDownOnOneCounterAfterOpening) {
  NewCatalog c;
  A::open(c, "TEMP_IDS");
  EXPECT_TRUE(c.opened());
  EXPECT_STREQ(c.name(), "TEMP_IDS");
  // Relations and types draw from the same counter, so the order of the calls decides the values:
  // the type drawn in the middle takes -2 and the next relation gets -3, not -2.
  EXPECT_EQ(A::nextRelationId(c, true), -1);
  EXPECT_EQ(A::nextTypeId(c, true), -2);
  EXPECT_EQ(A::nextRelationId(c, true), -3);
}

TEST_F(CatalogObject, TwoCatalogsOnOneDatabaseNeverDrawTheSamePermanentId) {
  NewCatalog a;
  NewCatalog b;
  NewCatalog elsewhere;
  A::open(a, "SHARED_IDS");
  A::open(b, "SHARED_IDS");
  A::open(elsewhere, "OTHER_IDS");
  // Counts the catalog objects on this one database: a and b, but not elsewhere, which has another
  // database open.
  EXPECT_EQ(A::database(a).GetNumUsers(), 2);
  // Marked through a alone, yet b draws above 1000 too, because the sequence belongs to the
  // database and not to the catalog object.
  A::database(a).MarkIdRangeAsUsed(true, 0, 1000);
  // A set drops duplicates, so its size shows whether an id was drawn twice. Six rounds of two
  // draws give 12 ids, 1001 to 1012. With a counter in each object, a and b would both give 1001
  // to 1006 and the size would be 6.
  std::set<int> seen;
  for (int i = 0; i < 6; ++i) {
    seen.insert(A::nextRelationId(a, false));
    seen.insert(A::nextTypeId(b, false));
  }
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(*seen.begin(), 1001);
  EXPECT_EQ(*seen.rbegin(), 1012);
  // Another database has a sequence of its own; temporary ids stay apart.
  EXPECT_EQ(A::nextRelationId(elsewhere, false), 1);
  EXPECT_EQ(A::nextRelationId(a, true), -1);
}

TEST_F(CatalogObject, CloseDbEmptiesTheNameOnly) {
  NewCatalog c;
  A::open(c, "CLOSING");
  CatalogArray<CrelationsInfo> rel;
  A::relations(c).Add(CacheKey("T", 1001), rel, false);
  EXPECT_EQ(c.closeDb(), 0);
  EXPECT_STREQ(c.name(), "");
  // Closing leaves the rest of the state alone: the object still counts as opened, the entry added
  // before is still found, here by the name half of its key, and the database still has its one
  // user. The registration ends when the object is destroyed, as the next test shows.
  EXPECT_TRUE(c.opened());
  EXPECT_TRUE(A::relations(c).Find(CacheKey("T"), rel));
  EXPECT_EQ(A::database(c).GetNumUsers(), 1);
}

TEST_F(CatalogObject, DestructionEndsTheRegistrationBeforeTheCachesGo) {
  // Keeps the database open throughout, so the user count can still be read after the other object
  // is gone: 2 before the delete, 1 after it.
  NewCatalog stays;
  A::open(stays, "DESTROYED");
  auto* goes = new SessionCatalog();
  A::open(*goes->GetNewCatalog(), "DESTROYED");
  EXPECT_EQ(A::database(stays).GetNumUsers(), 2);
  CatalogArray<CtypesInfo> ty;
  // A dirty entry makes the end of the cache visible, since destroying a cache warns about it. The
  // key is an id without a name, hence "(null)" in the expected text.
  A::types(*goes->GetNewCatalog()).Add(CacheKey(-5), ty, true);
  EXPECT_EQ(stdoutOf([&] { delete goes; }),
            "Warning, SYS_TYPES: (null) is dirty and is being flushed from the cache.\n");
  EXPECT_EQ(A::database(stays).GetNumUsers(), 1);
}

TEST_F(CatalogObject, FacadeLookupsNeedAnOpenDatabase) {
  SessionCatalog facade;
  ExtentRec rel;
  EXPECT_EQ(facade.getExtentRec("T", rel), tarvDB_NOT_OPEN);
  catalog_testing::resetErrors();
}

// --- the rows of the catalog relations ---

class CatalogRowAccess : public catalog_testing::CatalogRowsTest {
 protected:
  // Inserts the row below the caches, so a lookup finds it only by reading the catalog. The type
  // id equals the relation id, which lets addAttribute attach columns by the same number. A failed
  // ASSERT here leaves this helper, not the calling test.
  static void addRelation(NewCatalog& c, const char* name, int relId) {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, "GLOBAL"), 0) << internalText();
  }
  // Ties the attribute to its relation through typeId, the number addRelation used for both ids.
  // Offsets start at 8 and grow by 4: seq 0 lies at 8, seq 1 at 12.
  static void addAttribute(NewCatalog& c, const char* name, int typeId, int seq) {
    CattributesInfo a;
    a.set_name(name);
    a.set_tupleTypeId(typeId);
    a.set_attrTypeId(1);
    a.set_attrSeq(seq);
    a.set_offset(8 + 4 * seq);
    a.set_isNotNull(false);
    ASSERT_EQ(A::ops(c).insert(a, "GLOBAL"), 0) << internalText();
  }
  // The set hides both row order and duplicate rows, so a test that cares about the number of rows
  // must also check GetNumberElements.
  static std::set<int> relIds(CatalogArray<CrelationsInfo>& a) {
    std::set<int> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.insert(a[i].get_relId());
    return out;
  }
  static std::vector<std::string> attrNames(CatalogArray<CattributesInfo>& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.emplace_back(a[i].get_name());
    return out;
  }
};

TEST_F(CatalogRowAccess, AttributePositionsByExactName) {
  inXct([&] {
    CrelationsInfo r;
    struct Case {
      const char* name;
      int rc;
      int attr;
    };
    for (const Case& k :
         {Case{"NAME", 0, 0}, Case{"RELID", 0, 1}, Case{"TYPEID", 0, 2},
          Case{"relid", tarvATTR_INVALID, r.numattr()}, Case{"", tarvATTR_INVALID, r.numattr()}}) {
      // A start value that no case expects, so a call that left attr untouched would be noticed. A
      // failed search writes it too: it becomes numattr(), here 19, one past the last position 18.
      // The match is case-sensitive, so "relid" fails where "RELID" gives 1.
      int attr = -7;
      EXPECT_EQ(A::GetAttrByName(r, k.name, attr), k.rc) << k.name;
      EXPECT_EQ(attr, k.attr) << k.name;
    }
    EXPECT_EQ(r.numattr(), 19);
    EXPECT_NE(internalText().find(InternalErrorMap::table[tarvATTR_INVALID].message),
              std::string::npos);
    catalog_testing::resetErrors();
  });
}

TEST_F(CatalogRowAccess, SelectScansAndIndexSelectUsesTheAttributesIndex) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001);
    addRelation(c, "T2", 1002);
    CatalogArray<CrelationsInfo> all;
    // With _noop the value does not narrow the result: the 0 is a mere filler, and the catalog's
    // own relations come back along with the two added ones, hence more than 2 rows.
    Int4Adt any(0);
    ASSERT_EQ(A::Select(c, all, CrelationsInfo::e_relId, AdtInfo::_noop, any), 0) << internalText();
    EXPECT_GT(all.GetNumberElements(), 2);
    CatalogArray<CrelationsInfo> user;
    // The comparison is strict and the catalog's own relations have ids up to 1000, so just 1001
    // and 1002 are left.
    Int4Adt k1000(1000);
    ASSERT_EQ(A::Select(c, user, CrelationsInfo::e_relId, AdtInfo::_gt, k1000), 0);
    EXPECT_EQ(relIds(user), (std::set<int>{1001, 1002}));

    // The same rows with index use off, and nothing printed.
    StringAdt t1("T1");
    CatalogArray<CrelationsInfo> byIndex;
    ASSERT_EQ(A::IndexSelect(c, byIndex, CrelationsInfo::e_name, AdtInfo::_eq, t1), 0);
    A::UseIndices(c, false);
    CatalogArray<CrelationsInfo> byScan;
    EXPECT_EQ(stdoutOf([&] {
                EXPECT_EQ(A::IndexSelect(c, byScan, CrelationsInfo::e_name, AdtInfo::_eq, t1), 0);
              }),
              "");
    EXPECT_EQ(relIds(byIndex), (std::set<int>{1001}));
    EXPECT_EQ(relIds(byScan), relIds(byIndex));
    // Must be on again before the next step: with index use off the select would scan and succeed,
    // and the missing index would not be noticed.
    A::UseIndices(c, true);

    // Attribute 0 goes through SYS_RELATIONS_NAME, attribute 1 through
    // SYS_RELATIONS_RELID: without the first index's name only it fails.
    ASSERT_EQ(A::ops(c).removeAssociation("GLOBAL.SYS_RELATIONS_NAME"), 0);
    // With index use on, a missing index is an error; the select does not fall back to a scan.
    EXPECT_EQ(A::IndexSelect(c, byIndex, CrelationsInfo::e_name, AdtInfo::_eq, t1),
              tarvFILE_NOT_FOUND);
    catalog_testing::resetErrors();
    Int4Adt id(1002);
    ASSERT_EQ(A::IndexSelect(c, byIndex, CrelationsInfo::e_relId, AdtInfo::_eq, id), 0);
    // The array holds only this call's rows.
    EXPECT_EQ(relIds(byIndex), (std::set<int>{1002}));
  });
}

TEST_F(CatalogRowAccess, IndexRemoveAndUpdate) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001);
    addRelation(c, "T2", 1002);
    CatalogArray<CrelationsInfo> a;
    // No row has this id. Removing nothing through an index counts as success and leaves the array
    // empty.
    Int4Adt none(4242);
    ASSERT_EQ(A::IndexRemove(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, none), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);

    // With index use off nothing is removed, and that is an error.
    A::UseIndices(c, false);
    Int4Adt t1(1001);
    EXPECT_EQ(stdoutOf([&] {
                EXPECT_EQ(A::IndexRemove(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t1),
                          tarvINDEX_DOESNT_EXIST);
              }),
              "ERROR NEED INDICES\n");
    catalog_testing::resetErrors();
    A::UseIndices(c, true);
    // Shows that the refused removal above left the row in place.
    ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t1), 0);
    EXPECT_EQ(a.GetNumberElements(), 1);

    ASSERT_EQ(A::IndexRemove(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t1), 0) << internalText();
    EXPECT_EQ(a.GetNumberElements(), 0);
    ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t1), 0);
    EXPECT_EQ(a.GetNumberElements(), 0);

    // An update replaces every matching row by the one record, and inserts
    // it when nothing matched.
    CrelationsInfo repl;
    repl.set_name("T2_NEW");
    repl.set_relId(1002);
    repl.set_typeId(1002);
    repl.InitNullFields();
    Int4Adt t2(1002);
    // The new name is longer, "T2" against "T2_NEW", so this replacement changes the length of the
    // row. The later change from "T2_NEW" to "T2_OLD" keeps it at six characters and so takes the
    // other path, the one that writes in place.
    ASSERT_EQ(A::IndexUpdate(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t2, repl), 0)
        << internalText();
    ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t2), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_STREQ(a[0].get_name(), "T2_NEW");
    // A new form of the old length is written where the row lies: only the
    // changed key's entry moves, the row answers its new name and relId
    // alone.
    repl.set_name("T2_OLD");
    ASSERT_EQ(A::IndexUpdate(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t2, repl), 0)
        << internalText();
    // Asks the name index for both names: the old key must find nothing and the new one row 1002.
    // A leftover entry for "T2_NEW" would still lead to the row, since the row has not moved.
    for (const char* name : {"T2_NEW", "T2_OLD"}) {
      StringAdt byName(name);
      ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_name, AdtInfo::_eq, byName), 0);
      EXPECT_EQ(relIds(a), std::strcmp(name, "T2_OLD") == 0 ? std::set<int>{1002} : std::set<int>{})
          << name;
    }
    ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t2), 0);
    ASSERT_EQ(a.GetNumberElements(), 1);
    EXPECT_STREQ(a[0].get_name(), "T2_OLD");
    repl.set_name("T9");
    repl.set_relId(1009);
    Int4Adt t9(1009);
    ASSERT_EQ(A::IndexUpdate(c, a, CrelationsInfo::e_relId, AdtInfo::_eq, t9, repl), 0);
    StringAdt n9("T9");
    // The update searched by relId, but the inserted row is looked up by name, so it must have
    // been entered in the name index as well.
    ASSERT_EQ(A::IndexSelect(c, a, CrelationsInfo::e_name, AdtInfo::_eq, n9), 0);
    EXPECT_EQ(relIds(a), (std::set<int>{1009}));
  });
}

TEST_F(CatalogRowAccess, RelationLookupsReadOncePerTransactionAndAgainAfterCommit) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001);
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("T1", rel), 0) << internalText();
    ASSERT_EQ(rel.GetNumberElements(), 1);
    EXPECT_EQ(rel.holders(), 2);  // shared with the cache entry
    // Gone from the catalog, the row is still answered from the one entry,
    // by name and by id.
    CatalogArray<CrelationsInfo> scratch;
    Int4Adt t1(1001);
    // Takes the row out below the cache, so any later answer in this transaction can come only
    // from the entry made by the first lookup.
    ASSERT_EQ(A::IndexRemove(c, scratch, CrelationsInfo::e_relId, AdtInfo::_eq, t1), 0);
    CatalogArray<CrelationsInfo> byId;
    // The first lookup was by name, yet the id finds the same entry, because its key carries both.
    // That is why one entry, "T1", is listed after three lookups.
    ASSERT_EQ(c.getExtentInfo(1001, byId), 0);
    EXPECT_EQ(relIds(byId), (std::set<int>{1001}));
    ASSERT_EQ(c.getExtentInfo("T1", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 1);
    EXPECT_EQ(keysOf(A::relations(c)), (std::vector<std::string>{"T1"}));
    // After a commit the catalog is read again.
    c.FlushCache(false);
    // A relation that is gone gives success with no rows, and rel, which still held the old
    // record, is emptied.
    ASSERT_EQ(c.getExtentInfo("T1", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 0);
    ASSERT_EQ(c.getExtentInfo(1001, byId), 0);
    EXPECT_EQ(byId.GetNumberElements(), 0);

    // By id first, then by name: one read, one entry.
    addRelation(c, "T2", 1002);
    ASSERT_EQ(c.getExtentInfo(1002, byId), 0);
    Int4Adt t2(1002);
    ASSERT_EQ(A::IndexRemove(c, scratch, CrelationsInfo::e_relId, AdtInfo::_eq, t2), 0);
    ASSERT_EQ(c.getExtentInfo("T2", rel), 0);
    EXPECT_EQ(relIds(rel), (std::set<int>{1002}));
  });
}

TEST_F(CatalogRowAccess, MissingRelationsAreEmptyAnswersThatAreNotCached) {
  withCatalog([&](NewCatalog& c) {
    CatalogArray<CrelationsInfo> rel;
    // A relation that does not exist is no error here, just zero rows. As no entry is made for it,
    // the row added next under the same name is found within the same transaction.
    ASSERT_EQ(c.getExtentInfo("NOPE", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 0);
    EXPECT_TRUE(keysOf(A::relations(c)).empty());
    addRelation(c, "NOPE", 1005);
    ASSERT_EQ(c.getExtentInfo("NOPE", rel), 0);
    EXPECT_EQ(rel.GetNumberElements(), 1);

    CatalogArray<CattributesInfo> attrs;
    catalog_testing::resetErrors();
    // Unlike getExtentInfo, the attribute lookup by name treats a missing relation as an error. An
    // existing relation without attributes is a success with zero rows, as the next test shows.
    EXPECT_EQ(c.getAttributesInfo("ABSENT", attrs), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("Extent not found."), std::string::npos);
    catalog_testing::resetErrors();
  });
}

TEST_F(CatalogRowAccess, AttributeLookupsByNameAreCachedByTypeIdAreNot) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "EMPTY", 1010);
    CatalogArray<CattributesInfo> attrs;
    ASSERT_EQ(c.getAttributesInfo("EMPTY", attrs), 0) << internalText();
    EXPECT_EQ(attrs.GetNumberElements(), 0);
    addAttribute(c, "LATE", 1010, 0);
    // The empty answer was cached.
    ASSERT_EQ(c.getAttributesInfo("EMPTY", attrs), 0);
    EXPECT_EQ(attrs.GetNumberElements(), 0);
    // By type id the catalog is read each time.
    ASSERT_EQ(A::attributesOfType(c, 1010, attrs), 0);
    EXPECT_EQ(attrNames(attrs), (std::vector<std::string>{"LATE"}));
    addAttribute(c, "LATER", 1010, 1);
    ASSERT_EQ(A::attributesOfType(c, 1010, attrs), 0);
    EXPECT_EQ(attrs.GetNumberElements(), 2);
    c.FlushCache(false);
    ASSERT_EQ(c.getAttributesInfo("EMPTY", attrs), 0);
    EXPECT_EQ(attrs.GetNumberElements(), 2);

    // Two relations looked up: two entries, the later first.
    addRelation(c, "OTHER", 1011);
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("OTHER", rel), 0);
    // EMPTY is listed although getExtentInfo was not called for it in this test: looking up its
    // attributes by name also cached its relation.
    EXPECT_EQ(keysOf(A::relations(c)), (std::vector<std::string>{"OTHER", "EMPTY"}));
  });
}

TEST_F(CatalogRowAccess, ScansAnswerLikeIndexesWhenIndexUseIsOff) {
  withCatalog([&](NewCatalog& c) {
    addRelation(c, "T1", 1001);
    CatalogArray<CrelationsInfo> on;
    ASSERT_EQ(c.getExtentInfo("SYS_RELATIONS", on), 0);
    ASSERT_EQ(on.GetNumberElements(), 1);
    const int sysId = on[0].get_relId();
    EXPECT_LE(sysId, 1000);
    c.FlushCache(false);
    A::UseIndices(c, false);
    CatalogArray<CrelationsInfo> off;
    ASSERT_EQ(c.getExtentInfo("SYS_RELATIONS", off), 0);
    EXPECT_EQ(relIds(off), (std::set<int>{sysId}));
    c.FlushCache(false);
    // Relation 1001 has not been looked up before in this test, so no cache entry can answer: the
    // row is found by a scan.
    ASSERT_EQ(c.getExtentInfo(1001, off), 0);
    ASSERT_EQ(off.GetNumberElements(), 1);
    EXPECT_STREQ(off[0].get_name(), "T1");
  });
}

TEST_F(CatalogRowAccess, TemporaryRelationsAreFoundInTheCachesUntilTheAbortThatMadeThem) {
  withCatalog([&](NewCatalog& c) {
    cacheOnlyRelation(c, "T__QTMPF_1", -1);
    CatalogArray<CattributesInfo> attrs;
    attrs.addNewRec().set_name("X");
    A::attributes(c).Add(CacheKey("T__QTMPF_1"), attrs, true);
    c.FlushCache(false);  // a commit keeps them
    // and so does the abort of a later transaction, which made another.
    cacheOnlyRelation(c, "T__QTMPF_2", -2);
    // The abort warns about the entries it drops; the capture keeps that text out of the test's
    // output, and the returned string is ignored on purpose.
    stdoutOf([&] { c.FlushCache(true); });

    CatalogArray<CrelationsInfo> got;
    ASSERT_EQ(c.getExtentInfo("T__QTMPF_1", got), 0);
    EXPECT_EQ(relIds(got), (std::set<int>{-1}));
    ASSERT_EQ(c.getExtentInfo(-1, got), 0);
    EXPECT_EQ(got.GetNumberElements(), 1);
    CatalogArray<CattributesInfo> gotAttrs;
    ASSERT_EQ(c.getAttributesInfo("T__QTMPF_1", gotAttrs), 0);
    EXPECT_EQ(attrNames(gotAttrs), (std::vector<std::string>{"X"}));
    // Dropped by the abort and without a row in the catalog, the second relation now answers like
    // any missing one: success and zero rows, by name and by its id -2.
    ASSERT_EQ(c.getExtentInfo("T__QTMPF_2", got), 0);
    EXPECT_EQ(got.GetNumberElements(), 0);
    ASSERT_EQ(c.getExtentInfo(-2, got), 0);
    EXPECT_EQ(got.GetNumberElements(), 0);
  });
}

}  // namespace
