// Placements from the session's catalog on a scratch system catalog: the
// standard virtual devices of a cluster of three nodes, one fixed disk's
// device, one instance in the whole system; a relation's placement and
// split; and the registration of an operator's stores with its placement.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "catalog_session.h"
#include "device_fixture.h"
#include "facade/session_catalog.h"
#include "framework/real_operator.h"
#include "probe_operators.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using operators_testing::disksOf;
using operators_testing::FixedPort;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;

class CatalogPlacement : public operators_testing::CatalogSessionTest {
 protected:
  using A = NewCatalogTestAccess;

  void SetUp() override {
    CatalogSessionTest::SetUp();
    useCluster(3, disks);
  }

  // Node 0: disk 0 (the catalog's) and disk 1; node 1: disks 0 and 2
  // (volumes 2 and 3); node 2, the same machine as node 1: disk 1
  // (volume 4).
  static void cluster(NewCatalog& c) {
    standardDevices(c, {{0, "alpha"}, {1, "beta"}, {2, "beta"}}, disks);
  }
  static inline const std::vector<Disk> disks = {
      {0, 0, 0, true}, {1, 0, 1, false}, {2, 1, 0, false}, {3, 1, 2, false}, {4, 2, 1, false}};

  FixedPort port{3, 4};
  ClusterPortScope scope{port};
};

TEST_F(CatalogPlacement, TheStandardDevicesGiveTheirDisks) {
  onSession([&](SessionCatalog&, NewCatalog& c) {
    cluster(c);
    Placement p;
    ASSERT_EQ(p.initOnePerDisk(), 0) << internalText();
    EXPECT_EQ(disksOf(p, 3), (std::vector<std::vector<int>>{{1}, {0, 2}, {1}}));
    EXPECT_EQ(p.count, 4u);
    EXPECT_EQ(p.vdId, NewCatalog::DAT_VDID);

    ASSERT_EQ(p.initOnePerNode(), 0) << internalText();
    EXPECT_EQ(disksOf(p, 3), (std::vector<std::vector<int>>{{1}, {2}, {1}}));
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.vdId, NewCatalog::ALL_NODE_VDID);

    ASSERT_EQ(p.initOnePerPhyNode(), 0) << internalText();
    EXPECT_EQ(disksOf(p, 3), (std::vector<std::vector<int>>{{1}, {2}, {}}));
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.vdId, NewCatalog::ALL_PHY_NODE_VDID);
  });
}

TEST_F(CatalogPlacement, OneDiskTakesTheDeviceOfThatDisk) {
  onSession([&](SessionCatalog&, NewCatalog& c) {
    cluster(c);
    Placement p;
    ASSERT_EQ(p.initOneDisk(1, 2), 0) << internalText();
    EXPECT_EQ(p.vdId, 3) << "volume 3 is node 1's disk 2";
    // A disk without a device leaves the device as it was.
    ASSERT_EQ(p.initOneDisk(2, 9), 0) << internalText();
    EXPECT_EQ(p.vdId, 3);
    EXPECT_EQ(p.count, 1u);

    // One instance in the system: the lowest data disk of the lowest node.
    Placement one;
    ASSERT_EQ(one.initOnePerSystem(), 0) << internalText();
    EXPECT_EQ(disksOf(one, 3), (std::vector<std::vector<int>>{{1}, {}, {}}));
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.vdId, 1);
  });
}

TEST_F(CatalogPlacement, OnePerSystemWithoutADataDiskIsAnError) {
  onSession([&](SessionCatalog&, NewCatalog& c) {
    addNode(c, 0, "alpha", 1);
    addDisk(c, 0, 0, 0, true);
    ASSERT_EQ(catalog_testing::addStandardDevices(c, {0}, {}, {0}, {0}, {0}), 0) << internalText();
    Placement p = placementOf({{3}});
    EXPECT_EQ(p.initOnePerSystem(), tarvDEV_NOT_FOUND);
    EXPECT_EQ(disksOf(p, 1), (std::vector<std::vector<int>>{{3}}));
    EXPECT_EQ(p.count, 1u);
    resetErrors();
  });
}

class RelationPlacement : public CatalogPlacement {
 protected:
  // R (1001) of attributes A and B on the cluster's devices, hash
  // partitioned on B over 3 partitions of every disk, with two stores.
  static void relationR(SessionCatalog& f, NewCatalog& c) {
    cluster(c);
    A::database(c).MarkIdAsUsed(true, 1001);
    CrelationsInfo r;
    r.set_name("R");
    r.set_relId(1001);
    r.set_typeId(1001);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
    for (int seq : {0, 1}) {
      CattributesInfo a;
      a.set_name(seq == 0 ? "A" : "B");
      a.set_tupleTypeId(1001);
      a.set_attrTypeId(AdtInfo::_Int4Adt);
      a.set_attrSeq(seq);
      a.set_offset(8 + 4 * seq);
      a.set_isNotNull(true);
      ASSERT_EQ(A::ops(c).insert(a, c.name()), 0) << internalText();
    }
    PartRec rec(tarv_op_t::HASH, "B");
    rec.numParts = 3;
    rec.vdId = NewCatalog::ALL_VDID;
    ASSERT_EQ(f.setPartitionInfo("R", rec), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("R_S1", "R"), 0) << internalText();
    ASSERT_EQ(f.associateStoreWithExtent("R_S2", "R"), 0) << internalText();
  }
};

TEST_F(RelationPlacement, ARelationsPartitioningGivesPlacementAndSplit) {
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relationR(f, c);
    Placement p;
    ASSERT_EQ(RealOperator::setPlacementUsingRelation(p, char_array_t("R", "")), 0)
        << internalText();
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.vdId, NewCatalog::ALL_VDID);

    ProbeOperator op;
    op.outputName = "R";
    ASSERT_EQ(op.determineOutputSplitUsingRelation(char_array_t("R", "")), 0) << internalText();
    EXPECT_EQ(op.outputSplit().code, tarv_op_t::HASH);
    // A reference to B: the second 4-byte attribute after the header.
    ASSERT_NE(op.outputSplit().expr.attr(), nullptr);
    EXPECT_EQ(op.outputSplit().expr.attr()->offset(), 12);

    // An unknown relation changes nothing.
    Placement q = placementOf({{1}});
    EXPECT_NE(RealOperator::setPlacementUsingRelation(q, char_array_t("NOPE", "")), 0);
    EXPECT_EQ(q.count, 1u);
    EXPECT_NE(op.determineOutputSplitUsingRelation(char_array_t("NOPE", "")), 0);
    EXPECT_EQ(op.outputSplit().code, tarv_op_t::HASH);
    resetErrors();
  });
}

TEST_F(RelationPlacement, PlaceStoresRegistersTheOperatorsPlacement) {
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relationR(f, c);
    ProbeOperator op;
    op.placement = placementOf({{0, 1}, {3}});  // no virtual device has these disks
    op.associateStore(char_array_t("R_S1", ""));
    op.associateStore(char_array_t("R_S2", ""));
    ASSERT_EQ(op.placeStores(), 0) << internalText();
    EXPECT_TRUE(op.storeNames.IsEmpty());
    for (const char* store : {"R_S1", "R_S2"}) {
      PartRec back;
      ASSERT_EQ(f.getPartitionInfo(store, back), 0) << internalText();
      EXPECT_EQ(back.vdId, 10002) << store;
      EXPECT_EQ(back.vdId, NewCatalog::ALL_VDID) << store;
      EXPECT_EQ(back.numParts, 3) << store;
      EXPECT_EQ(back.partStrategy, tarv_op_t::SELF) << store;
    }
    // A placement without a device whose disks are a device's is recorded
    // under that device: one disk (a selection by object id) under the
    // disk's own, the data disks under the data device. Recorded under
    // ALL_VDID, its readers would look on every disk.
    using Disks = std::vector<std::vector<int>>;
    const struct {
      Disks disks;
      int device;
    } known[] = {
        {Disks{{1}}, 1}, {Disks{{}, {}, {1}}, 4}, {Disks{{1}, {0, 2}, {1}}, NewCatalog::DAT_VDID}};
    for (const auto& k : known) {
      op.placement = placementOf(k.disks);
      op.associateStore(char_array_t("R_S2", ""));
      ASSERT_EQ(op.placeStores(), 0) << internalText();
      PartRec back;
      ASSERT_EQ(f.getPartitionInfo("R_S2", back), 0) << internalText();
      EXPECT_EQ(back.vdId, k.device) << k.device;
      EXPECT_EQ(back.numParts, static_cast<int>(op.placement.count)) << k.device;
    }
    // An operator's own device is registered as it is.
    op.placement.vdId = NewCatalog::DAT_VDID;
    op.associateStore(char_array_t("R_S1", ""));
    ASSERT_EQ(op.placeStores(), 0) << internalText();
    PartRec back;
    ASSERT_EQ(f.getPartitionInfo("R_S1", back), 0) << internalText();
    EXPECT_EQ(back.vdId, NewCatalog::DAT_VDID);
  });
}

TEST_F(RelationPlacement, ARefusedStoreAndThoseAfterItStay) {
  onSession([&](SessionCatalog& f, NewCatalog& c) {
    relationR(f, c);
    ProbeOperator op;
    op.placement = placementOf({{0}});
    op.associateStore(char_array_t("R_S1", ""));
    op.associateStore(char_array_t("NO_SUCH_STORE", ""));
    op.associateStore(char_array_t("R_S2", ""));
    EXPECT_NE(op.placeStores(), 0);
    ASSERT_EQ(op.storeNames.Length(), 2);
    EXPECT_STREQ(op.storeNames.FirstElement()->data, "NO_SUCH_STORE");
    PartRec first, last;
    ASSERT_EQ(f.getPartitionInfo("R_S1", first), 0) << internalText();
    EXPECT_EQ(first.numParts, 1) << "the name before the refusal was placed";
    ASSERT_EQ(f.getPartitionInfo("R_S2", last), 0) << internalText();
    EXPECT_EQ(last.numParts, 0) << "the name after it was not";
    resetErrors();
  });
}

}  // namespace
