// RemoveFile's catalog half on a scratch system catalog through the session's
// facade: what initialize lists of a relation (its own stores, the indexes
// with their kinds), what the final processing leaves (no row of the
// relation, its stores or its indexes), a store without a partitioning row,
// a store another relation owns, and a relation re-created under the name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog_session.h"
#include "load/remove_stores.h"
#include "probe_operators.h"

namespace {

using catalog_testing::internalText;
using operators_testing::FixedPort;

class RemoveFileCatalog : public operators_testing::CatalogSessionTest {
 protected:
  using A = NewCatalogTestAccess;

  void SetUp() override {
    CatalogSessionTest::SetUp();
    useCluster(3, disks);
  }

  // body on the session's facade, the cluster's devices entered first.
  void onSession(const std::function<void(SessionCatalog&, NewCatalog&)>& body) {
    CatalogSessionTest::onSession([&](SessionCatalog& facade, NewCatalog& c) {
      standardDevices(c, {{0, "alpha"}, {1, "beta"}, {2, "beta"}}, disks);
      body(facade, c);
    });
  }

  // Relation name (relId) of attributes A and B, hash partitioned on B over
  // every disk.
  static void relation(SessionCatalog& f, NewCatalog& c, const char* name, int relId) {
    A::database(c).MarkIdAsUsed(true, relId);
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
    for (int seq : {0, 1}) {
      CattributesInfo a;
      a.set_name(seq == 0 ? "A" : "B");
      a.set_tupleTypeId(relId);
      a.set_attrTypeId(AdtInfo::_Int4Adt);
      a.set_attrSeq(seq);
      a.set_offset(8 + 4 * seq);
      a.set_isNotNull(true);
      ASSERT_EQ(A::ops(c).insert(a, c.name()), 0) << internalText();
    }
    PartRec rec(tarv_op_t::HASH, "B");
    rec.numParts = 3;
    rec.vdId = NewCatalog::ALL_VDID;
    ASSERT_EQ(f.setPartitionInfo(name, rec), 0) << internalText();
  }
  static int stores(SessionCatalog& f, const char* rel, std::vector<std::string>& out) {
    int n = 0;
    char_array_t* names = nullptr;
    const int e = f.getExtentStoreNames(rel, n, names);
    std::unique_ptr<char_array_t[]> owned(names);
    out.clear();
    for (int i = 0; e == 0 && i < n; ++i) out.emplace_back(names[i].data);
    return e;
  }

  // Node 0: disk 0 (the catalog's) and disk 1; node 1: disks 0 and 2; node
  // 2: disk 1.
  static inline const std::vector<Disk> disks = {
      {0, 0, 0, true}, {1, 0, 1, false}, {2, 1, 0, false}, {3, 1, 2, false}, {4, 2, 1, false}};
  FixedPort port{3, 4};
  ClusterPortScope scope{port};
};

TEST_F(RemoveFileCatalog, ARelationWithAStoreAndTwoIndexesLeavesNoRowBehind) {
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relation(f, c, "R", 1001);
    // Entered without a partitioning row of its own.
    ASSERT_EQ(f.associateStoreWithExtent("R_S1", "R"), 0) << internalText();
    int pos = -1;
    AdtInfo::AttrType type;
    ASSERT_EQ(f.createIndex("R", "A", "R_IA", false, pos, type), 0) << internalText();
    ASSERT_EQ(f.createIndex("R", "B", "R_IB", false, pos, type), 0) << internalText();

    RemoveFile op;
    const char_array_t rel("R", "");
    ASSERT_EQ(op.initialize(&rel, 1, char_array_t()), 0) << internalText();
    EXPECT_EQ(op.numRelations(), 1u);
    ASSERT_EQ(op.numStores(), 1);
    EXPECT_STREQ(op.storeNames[0], "R_S1");
    ASSERT_EQ(op.numIndexes(), 2);
    EXPECT_STREQ(op.indexNames[0], "R_IA");
    EXPECT_STREQ(op.indexNames[1], "R_IB");
    EXPECT_EQ(op.spatial, (std::vector<bool>{false, false}));
    bool fixed = false;
    Placement p;
    ASSERT_EQ(op.placementRequirement(fixed, p), 0) << internalText();
    EXPECT_TRUE(fixed);
    Placement own;
    ASSERT_EQ(RealOperator::setPlacementUsingRelation(own, rel), 0) << internalText();
    EXPECT_GT(p.count, 0u);
    EXPECT_EQ(operators_testing::disksOf(p, 3), operators_testing::disksOf(own, 3))
        << "every disk of the relation";

    ASSERT_EQ(op.doFinalProcessing(), 0) << internalText();
    bool exists = true;
    ExtentRec rec;
    ASSERT_EQ(f.extentExists("R", exists, rec), 0);
    EXPECT_FALSE(exists);
    int n = -1;
    char_array_t* names = nullptr;
    bool* flags = nullptr;
    EXPECT_EQ(f.getIdxNames("R", n, names, flags), tarvEXT_NOT_FOUND);
    delete[] names;
    delete[] flags;
    std::vector<std::string> left;
    const int e = stores(f, "R", left);
    EXPECT_TRUE(e == tarvEXT_NOT_FOUND || (e == 0 && left.empty())) << e;

    // R made again in the same transaction owns no store of the old one.
    relation(f, c, "R", 1002);
    ASSERT_EQ(stores(f, "R", left), 0) << internalText();
    EXPECT_TRUE(left.empty()) << left.front();
  });
}

TEST_F(RemoveFileCatalog, AStoreOfAnotherRelationIsNeverListedForRemoval) {
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relation(f, c, "B", 1001);
    ASSERT_EQ(f.associateStoreWithExtent("B_L", "B"), 0) << internalText();
    relation(f, c, "T__QTMPF_1", 1002);
    RemoveFile op;
    const char_array_t rel("T__QTMPF_1", "");
    ASSERT_EQ(op.initialize(&rel, 1, char_array_t()), 0) << internalText();
    EXPECT_EQ(op.numStores(), 0) << "the temporary relation owns no store";
    ASSERT_EQ(op.doFinalProcessing(), 0) << internalText();
    std::vector<std::string> left;
    ASSERT_EQ(stores(f, "B", left), 0) << internalText();
    EXPECT_EQ(left, (std::vector<std::string>{"B_L"}));
  });
}

TEST_F(RemoveFileCatalog, WithoutTheFacadeOrWithADatabaseToDropNothingIsListed) {
  RemoveFile op;
  const char_array_t rel("R", "");
  EXPECT_EQ(op.initialize(&rel, 1, char_array_t()), tarvDB_NOT_OPEN);
  EXPECT_EQ(op.numRelations(), 0u);
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relation(f, c, "R", 1001);
    RemoveFile drop;
    EXPECT_EQ(drop.initialize(&rel, 1, char_array_t("GLOBAL", "")), tarvNOT_IMPLEMENTED);
    EXPECT_EQ(drop.numRelations(), 0u);
  });
}

}  // namespace
