// The facade's partitionings and sort orders on a scratch system catalog:
// hash partitioning on an attribute written as its ATTRSEQ and read back by
// name with the disks of its virtual device, a store's partitioning under
// its own id, the stored row's HINTS kept, a temporary relation's
// partitioning in the cache alone, sort orders stored and read back, and
// the refusals of unknown names and damaged rows with the catalog and the
// records left as they were.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "records/int4_array.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

constexpr int kDevice = 10100;

class RelationPartitioning : public catalog_testing::CatalogRowsTest {
 protected:
  // R (1001): A, B, C (ATTRSEQ 0 to 2); and virtual device kDevice on disks 0 and 2 of
  // node 0 and disk 1 of node 1.
  static void relationR(NewCatalog& c) {
    A::database(c).MarkIdAsUsed(true, 1001);
    addRelation(c, "R", 1001, 1001);
    // Entered out of order: an attribute is named by its ATTRSEQ, not by
    // where its row comes.
    addAttribute(c, "C", 1001, AdtInfo::_Int4Adt, 2, false);
    addAttribute(c, "B", 1001, AdtInfo::_Int4Adt, 1, false);
    addAttribute(c, "A", 1001, AdtInfo::_Int4Adt, 0, true);
    const std::vector<int> location = {static_cast<int>(vol_map_t::bit(0) | vol_map_t::bit(2)),
                                       static_cast<int>(vol_map_t::bit(1))};
    CvdevicesInfo v;
    v.set_name("R_DEV");
    v.set_vdId(kDevice);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(newInt4Array(0, nullptr));
    v.set_location(newInt4Array(static_cast<int>(location.size()), location.data()));
    ASSERT_EQ(A::ops(c).insert(v, GlobalCatName), 0) << internalText();
  }
  static PartRec part(tarv_op_t::part_flag_t s, const char* attr, int frags, int vdId) {
    PartRec p(s, attr);
    p.numParts = frags;
    p.vdId = vdId;
    return p;
  }
  // The stored SYS_PARTITIONS rows of a store, by a scan, each as
  // "strategy:[seqs]:funcId:frags:vdId:hints".
  static std::vector<std::string> stored(NewCatalog& c, int storeId) {
    CatalogArray<CpartitionsInfo> rows;
    Int4Adt key(storeId);
    EXPECT_EQ(A::Select(c, rows, CpartitionsInfo::e_storeId, AdtInfo::_eq, key), 0)
        << internalText();
    std::vector<std::string> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) out.push_back(describe(rows[i]));
    return out;
  }
  static std::string describe(CpartitionsInfo& r) {
    std::ostringstream out;
    out << r.get_strategy() << ":[";
    Int4OneDArray* a = r.get_attrSeq();
    for (unsigned i = 0; a != nullptr && i < a->dim(); ++i) {
      int v = 0;
      a->getVal(i, v);
      out << (i > 0 ? "," : "") << v;
    }
    out << "]:" << r.get_funcId() << ":" << r.get_numFrags() << ":" << r.get_vdId() << ":"
        << (r.get_hints() != nullptr ? r.get_hints() : "");
    return out.str();
  }
  static void addPartitionRow(NewCatalog& c, int storeId, const std::vector<int>& seqs,
                              const char* hints, int vdId = kDevice) {
    CpartitionsInfo p;
    p.set_storeId(storeId);
    std::vector<int> s = seqs;
    p.set_attrSeq(BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(s.size()), s.data()));
    p.set_funcId(-1);
    p.set_strategy(tarv_op_t::RR);
    p.set_numFrags(1);
    p.set_hints(hints);
    p.set_vdId(vdId);
    p.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(p, c.name()), 0) << internalText();
  }
  static int storeIdOf(NewCatalog& c, const char* store) {
    CstoresInfo s;
    EXPECT_EQ(c.GetStoreByStoreName(store, s), 0) << internalText();
    return s.get_storeId();
  }
};

TEST_F(RelationPartitioning, HashOnTheSecondAttributeIsReadBackByName) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    PartRec written = part(tarv_op_t::HASH, "B", 3, kDevice);
    // The record's map is not stored: the disks are the device's.
    written.partMap.init(4);
    written.partMap[3].set(7);
    ASSERT_EQ(f.setPartitionInfo("R", written), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"0:[1]:0:3:10100:"}));

    // A new record: its map has no nodes until the read gives it some.
    PartRec back;
    ASSERT_EQ(f.getPartitionInfo("R", back), 0) << internalText();
    EXPECT_EQ(back.partStrategy, tarv_op_t::HASH);
    EXPECT_STREQ(back.partAttrName, "B");
    EXPECT_EQ(back.numParts, 3);
    EXPECT_EQ(back.vdId, kDevice);
    EXPECT_EQ(back.partMap.node_count(), PartRec::null.partMap.node_count());
    EXPECT_EQ(back.partMap.dev_set_count(), 3);
    EXPECT_TRUE(back.partMap[0].isSet(0));
    EXPECT_TRUE(back.partMap[0].isSet(2));
    EXPECT_TRUE(back.partMap[1].isSet(1));

    // Served from the caches the second time: the stored row can change
    // under it without being seen until the caches are flushed.
    CatalogArray<CpartitionsInfo> gone;
    Int4Adt key(1001);
    ASSERT_EQ(A::IndexRemove(c, gone, CpartitionsInfo::e_storeId, AdtInfo::_eq, key), 0)
        << internalText();
    PartRec again = PartRec::null;
    ASSERT_EQ(f.getPartitionInfo("R", again), 0) << internalText();
    EXPECT_STREQ(again.partAttrName, "B");
    EXPECT_EQ(again.partMap.dev_set_count(), 3);
  });
}

TEST_F(RelationPartitioning, AStrategyWithoutAttributeStoresAnEmptyArray) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    PartRec rr = part(tarv_op_t::RR, "", 2, kDevice);
    ASSERT_EQ(f.setPartitionInfo("R", rr), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"1:[]:0:2:10100:"}));
    PartRec back(tarv_op_t::HASH, "STALE");
    ASSERT_EQ(f.getPartitionInfo("R", back), 0) << internalText();
    EXPECT_EQ(back.partStrategy, tarv_op_t::RR);
    EXPECT_STREQ(back.partAttrName, "");
  });
}

TEST_F(RelationPartitioning, ASecondSettingKeepsTheHintsAndReplacesTheRest) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    addPartitionRow(c, 1001, {0}, "keep me");
    ASSERT_EQ(f.setPartitionInfo("R", part(tarv_op_t::REPL_ATTR, "C", 5, kDevice)), 0)
        << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"6:[2]:0:5:10100:keep me"}));
    ASSERT_EQ(f.setPartitionInfo("R", part(tarv_op_t::HASH, "A", 7, kDevice)), 0) << internalText();
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"0:[0]:0:7:10100:keep me"}));
  });
}

TEST_F(RelationPartitioning, AStoresPartitioningIsKeptUnderItsOwnId) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    addPartitionRow(c, 1001, {}, "");
    ASSERT_EQ(c.CreateStore("R", "R_STORE"), 0) << internalText();
    const int store = storeIdOf(c, "R_STORE");
    ASSERT_NE(store, 1001);
    ASSERT_EQ(f.setPartitionInfo("R_STORE", part(tarv_op_t::HASH, "C", 2, kDevice)), 0)
        << internalText();
    EXPECT_EQ(stored(c, store), (std::vector<std::string>{"0:[2]:0:2:10100:"}));
    EXPECT_EQ(stored(c, 1001), (std::vector<std::string>{"1:[]:-1:1:10100:"}));
    PartRec back;
    ASSERT_EQ(f.getPartitionInfo("R_STORE", back), 0) << internalText();
    EXPECT_STREQ(back.partAttrName, "C");
    EXPECT_EQ(back.numParts, 2);
    PartRec own;
    ASSERT_EQ(f.getPartitionInfo("R", own), 0) << internalText();
    EXPECT_EQ(own.partStrategy, tarv_op_t::RR);
  });
}

TEST_F(RelationPartitioning, UnknownNamesAndAttributesChangeNothing) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    addPartitionRow(c, 1001, {0}, "h");
    const std::vector<std::string> before = stored(c, 1001);
    struct Case {
      const char* name;
      const char* attr;
      int rc;
      const char* text;
    };
    for (const Case& k : {
             Case{"R", "Z", tarvATTR_NOT_FOUND, "Attribute not found."},
             // Names are matched with their case.
             Case{"R", "b", tarvATTR_NOT_FOUND, "Attribute not found."},
             Case{"NOPE", "A", tarvFILE_NOT_FOUND, "File (extent or index) not found."},
         }) {
      resetErrors();
      const PartRec p = part(tarv_op_t::HASH, k.attr, 9, kDevice);
      EXPECT_EQ(f.setPartitionInfo(k.name, p), k.rc) << k.name << "." << k.attr;
      EXPECT_NE(internalText().find(k.text), std::string::npos) << internalText();
      EXPECT_EQ(stored(c, 1001), before) << k.name << "." << k.attr;
      // The record given is read only.
      EXPECT_EQ(p.numParts, 9);
      EXPECT_STREQ(p.partAttrName, k.attr);
    }
    PartRec kept(tarv_op_t::RR, "kept");
    kept.numParts = 4;
    resetErrors();
    EXPECT_EQ(f.getPartitionInfo("NOPE", kept), tarvFILE_NOT_FOUND);
    EXPECT_STREQ(kept.partAttrName, "kept");
    EXPECT_EQ(kept.numParts, 4);
    EXPECT_EQ(kept.partStrategy, tarv_op_t::RR);
    resetErrors();
  });
}

TEST_F(RelationPartitioning, DamagedRowsAreRefusedWithTheRecordUntouched) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    // A store whose relation is gone.
    CstoresInfo orphan;
    orphan.set_name("ORPHAN");
    orphan.set_relId(4242);
    orphan.set_storeId(4343);
    orphan.set_reference_count(1);
    orphan.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(orphan, c.name()), 0) << internalText();
    // And a relation whose own store lost its partitioning row: a relation
    // is entered with one.
    struct Case {
      const char* name;
      int rc;
    };
    for (const Case& k : {Case{"ORPHAN", tarvEXT_NOT_FOUND}, Case{"R", tarvPART_CAT_CORRUPT}}) {
      PartRec kept(tarv_op_t::RR, "kept");
      kept.numParts = 4;
      resetErrors();
      EXPECT_EQ(f.getPartitionInfo(k.name, kept), k.rc) << k.name << internalText();
      EXPECT_STREQ(kept.partAttrName, "kept") << k.name;
      EXPECT_EQ(kept.numParts, 4) << k.name;
    }
    resetErrors();
    EXPECT_EQ(f.setPartitionInfo("ORPHAN", part(tarv_op_t::RR, "", 1, kDevice)), tarvEXT_NOT_FOUND);
    EXPECT_TRUE(stored(c, 4343).empty());
    // The row by its store id alone: its owner cannot be found either.
    CpartitionsInfo row;
    row.set_storeId(4343);
    row.InitNullFields();
    resetErrors();
    EXPECT_EQ(c.setPartitionsInfo(row), tarvEXT_NOT_FOUND);
    row.set_storeId(999999);
    resetErrors();
    EXPECT_EQ(c.setPartitionsInfo(row), tarvEXT_NOT_FOUND);
    EXPECT_TRUE(stored(c, 4343).empty());
    EXPECT_TRUE(stored(c, 999999).empty());
    resetErrors();
  });
}

// A store just entered for a relation, or moved to another, has no
// partitioning row until one is set: it reads as spread nowhere (the null
// record's strategy, no attribute, no fragments, device 0, no disk added),
// and a partitioning set afterwards reads back as set.
TEST_F(RelationPartitioning, AStoreWhosePartitioningIsNotSetIsSpreadNowhere) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    permanent(c, "Q", 1002);
    ASSERT_EQ(f.associateStoreWithExtent("ENTERED", "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("MOVED", "R"), 0) << internalText();
    addPartitionRow(c, storeIdOf(c, "MOVED"), {0}, "");
    ASSERT_EQ(f.transferStore("MOVED", "R", "Q"), 0) << internalText();
    for (const char* store : {"ENTERED", "MOVED"}) {
      SCOPED_TRACE(store);
      PartRec p(tarv_op_t::HASH, "stale");
      p.numParts = 4;
      p.vdId = kDevice;
      p.partMap.init(2);
      p.partMap[1].set(3);
      resetErrors();
      ASSERT_EQ(f.getPartitionInfo(store, p), 0) << internalText();
      EXPECT_EQ(internalText(), "");
      EXPECT_EQ(p.partStrategy, PartRec::null.partStrategy);
      EXPECT_STREQ(p.partAttrName, "");
      EXPECT_EQ(p.numParts, 0);
      EXPECT_EQ(p.vdId, 0);
      // The map keeps what the caller put in it, widened; nothing is added.
      EXPECT_EQ(p.partMap.node_count(), PartRec::null.partMap.node_count());
      EXPECT_TRUE(p.partMap[0].isAllReset());
      EXPECT_TRUE(p.partMap[1].isSet(3));
      EXPECT_EQ(p.partMap[1].word(), vol_map_t::bit(3));
    }
    ASSERT_EQ(f.setPartitionInfo("ENTERED", part(tarv_op_t::RR, "B", 2, kDevice)), 0)
        << internalText();
    PartRec set;
    ASSERT_EQ(f.getPartitionInfo("ENTERED", set), 0) << internalText();
    EXPECT_EQ(set.partStrategy, tarv_op_t::RR);
    EXPECT_STREQ(set.partAttrName, "B");
    EXPECT_EQ(set.numParts, 2);
    EXPECT_EQ(set.vdId, kDevice);
    EXPECT_TRUE(set.partMap[0].isSet(0));
  });
}

TEST_F(RelationPartitioning, ATemporaryRelationsPartitioningLivesInTheCacheAlone) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    const char* t = "__QTMPF_0_1";
    const int id = A::nextRelationId(c, true);
    cacheOnlyRelation(c, t, id);
    CatalogArray<CattributesInfo> attrs;
    CattributesInfo& a = attrs.addNewRec();
    a.set_name("K");
    a.set_tupleTypeId(id);
    a.set_attrSeq(0);
    a.InitNullFields();
    A::attributes(c).Add(CacheKey(t), attrs, true);

    ASSERT_EQ(f.setPartitionInfo(t, part(tarv_op_t::HASH, "K", 2, kDevice)), 0) << internalText();
    EXPECT_TRUE(stored(c, id).empty());
    PartRec back;
    ASSERT_EQ(f.getPartitionInfo(t, back), 0) << internalText();
    EXPECT_STREQ(back.partAttrName, "K");
    EXPECT_EQ(back.partMap.dev_set_count(), 3);
    // Replaced in the cache, still nowhere stored; a commit keeps it.
    ASSERT_EQ(f.setPartitionInfo(t, part(tarv_op_t::RR, "", 6, kDevice)), 0) << internalText();
    c.FlushCache(false);
    PartRec later;
    ASSERT_EQ(f.getPartitionInfo(t, later), 0) << internalText();
    EXPECT_EQ(later.partStrategy, tarv_op_t::RR);
    EXPECT_EQ(later.numParts, 6);
    EXPECT_TRUE(stored(c, id).empty());
    // One set by a transaction that aborts goes with it, its warning
    // written, and the committed one is the relation's again.
    ASSERT_EQ(f.setPartitionInfo(t, part(tarv_op_t::HASH, "K", 1, kDevice)), 0) << internalText();
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning, SYS_PARTITIONS: "),
              std::string::npos);
    PartRec restored;
    ASSERT_EQ(f.getPartitionInfo(t, restored), 0) << internalText();
    EXPECT_EQ(restored.partStrategy, tarv_op_t::RR);
    EXPECT_EQ(restored.numParts, 6);
    EXPECT_TRUE(stored(c, id).empty());
  });
}

TEST_F(RelationPartitioning, SortOrderIsStoredAndReadBack) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationR(c);
    SortRec untouched;
    untouched.SetNumAttr(2);
    ASSERT_EQ(f.getSortInfo("R", untouched), 0) << internalText();
    EXPECT_EQ(untouched.GetNumSortAttr(), 2);

    SortRec order;
    order.SetNumAttr(2);
    order.SetSortAttr(0, "C", DESCENDING);
    order.SetSortAttr(1, "A", ASCENDING);
    ASSERT_EQ(f.setSortInfo("R", order), 0) << internalText();
    CatalogArray<CorderingInfo> rows;
    ASSERT_EQ(c.getOrderingInfo(1001, rows), 0) << internalText();
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_STREQ(rows[0].get_attributeName(), "C A");
    SortRec back;
    ASSERT_EQ(f.getSortInfo("R", back), 0) << internalText();
    ASSERT_EQ(back.GetNumSortAttr(), 2);
    EXPECT_STREQ(back.GetSortAttrName(0), "C");
    EXPECT_EQ(back.GetSortStrategy(0), DESCENDING);
    EXPECT_STREQ(back.GetSortAttrName(1), "A");
    EXPECT_EQ(back.GetSortStrategy(1), ASCENDING);

    resetErrors();
    EXPECT_EQ(f.setSortInfo("NOPE", order), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("Extent not found."), std::string::npos);
    CatalogArray<CorderingInfo> all;
    ASSERT_EQ(A::Select(c, all, CorderingInfo::e_relId, AdtInfo::_noop, Int4Adt(0)), 0)
        << internalText();
    EXPECT_EQ(all.GetNumberElements(), 1);
    resetErrors();
  });
}

TEST_F(RelationPartitioning, NothingIsReadOrWrittenWithoutAnOpenDatabase) {
  withFacade([&](SessionCatalog&, NewCatalog&) {
    SessionCatalog closed(session.get());
    PartRec p = part(tarv_op_t::RR, "", 1, kDevice);
    SortRec s;
    const std::function<int()> calls[] = {
        [&] { return closed.getPartitionInfo("R", p); },
        [&] { return closed.setPartitionInfo("R", p); },
        [&] { return closed.getSortInfo("R", s); },
        [&] { return closed.setSortInfo("R", s); },
    };
    for (const auto& call : calls) {
      resetErrors();
      EXPECT_EQ(call(), tarvDB_NOT_OPEN);
      EXPECT_NE(internalText().find("no database is open"), std::string::npos) << internalText();
    }
    EXPECT_EQ(p.numParts, 1);
    resetErrors();
  });
}

}  // namespace
