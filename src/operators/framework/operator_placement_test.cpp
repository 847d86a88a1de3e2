// Placement without a catalog: comparing and merging placements, one disk
// per node taken from another placement or from the cluster's size, one
// fixed disk, a partitioning record's placement, and the operations that
// need the catalog's device maps refusing without one.
#include "framework/operator_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/new_catalog.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "probe_operators.h"
#include "session/extent_rec.h"
#include "session_fakes.h"

namespace {

using operators_testing::disksOf;
using operators_testing::FixedPort;
using operators_testing::placementOf;

class PlacementTest : public testing::Test {
 protected:
  FixedPort port{4, 8};
  ClusterPortScope scope{port};
};

TEST_F(PlacementTest, MatchComparesNodesThenDisks) {
  struct Case {
    std::vector<std::vector<int>> a, b;
    bool sameNodes, sameDisks;
  };
  const Case cases[] = {
      {{{0}, {1, 2}}, {{0}, {1, 2}}, true, true},
      {{{0}, {1, 2}}, {{3}, {1}}, true, false},  // same nodes, other disks
      {{{0}, {}}, {{0}, {1}}, false, false},     // node 1 in one only
      {{{}, {}, {}, {5}}, {{}, {}, {}, {}}, false, false},
      {{{}, {}, {}, {}, {1}}, {{}, {}, {}, {}, {2}}, true, true},  // node 4 lies beyond the cluster
  };
  for (const Case& c : cases) {
    const Placement a = placementOf(c.a), b = placementOf(c.b);
    bool nodes = false, disks = false;
    a.match(b, nodes, disks);
    EXPECT_EQ(nodes, c.sameNodes);
    EXPECT_EQ(disks, c.sameDisks);
  }
}

TEST_F(PlacementTest, UnionAddsDisksAndRecountsKeepingTheDevice) {
  Placement a = placementOf({{0, 1}});
  a.vdId = 10050;
  a |= placementOf({{1}, {}, {0}});
  EXPECT_EQ(disksOf(a, 3), (std::vector<std::vector<int>>{{0, 1}, {}, {0}}));
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.vdId, 10050);
}

TEST_F(PlacementTest, OneDiskSetsThatDiskAndACountOfOne) {
  Placement p = placementOf({{0, 1}, {2, 3}});
  ASSERT_EQ(p.count, 4u);
  ASSERT_EQ(p.initOneDisk(3, 5), 0);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(disksOf(p, 4), (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {}, {5}}))
      << "what was set before stays set";
  EXPECT_EQ(p.vdId, -1) << "without a catalog the device stays";

  const Placement before = p;
  EXPECT_EQ(p.initOneDisk(64, 0), tarvBAD_PARAMS);
  EXPECT_EQ(p.initOneDisk(0, 32), tarvBAD_PARAMS);
  EXPECT_EQ(disksOf(p, 4), disksOf(before, 4));
  EXPECT_EQ(p.count, 1u);
}

// A disk an object id names must be one the cluster has, and one of its
// relation's: a node beyond the cluster, a disk its node lacks and a disk
// without a part of the relation are refused, leaving the placement.
TEST(ClusterDiskPlacement, OnlyADiskOfTheClusterIsTaken) {
  // Node 0: disks 0 and 1; node 1: disks 0 to 2; node 2: disk 4.
  struct DisksPort : FixedPort {
    DisksPort() : FixedPort(3, 6) {}
    bool hasDisk(int node, int disk) const override {
      static const std::vector<std::vector<int>> disks = {{0, 1}, {0, 1, 2}, {4}};
      for (int d : disks.at(static_cast<size_t>(node)))
        if (d == disk) return true;
      return false;
    }
  } port;
  ClusterPortScope scope(port);
  struct Case {
    unsigned node, disk;
    int code;
  };
  const Case cases[] = {
      {0, 1, 0},
      {1, 2, 0},
      {2, 4, 0},
      {1, 3, tarvDEV_NOT_FOUND},  // past node 1's last
      {1, 7, tarvDEV_NOT_FOUND},
      {2, 0, tarvDEV_NOT_FOUND},
      {0, 32, tarvDEV_NOT_FOUND},  // past any node's
      {3, 0, tarvNODE_NOT_FOUND},  // past the cluster's
      {64, 0, tarvNODE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.node) + "." + std::to_string(c.disk));
    Placement p = placementOf({{}, {0}});
    EXPECT_EQ(p.initOneClusterDisk(c.node, c.disk), c.code);
    if (c.code == 0) {
      std::vector<std::vector<int>> want = {{}, {0}, {}};
      want[c.node].push_back(static_cast<int>(c.disk));
      std::sort(want[c.node].begin(), want[c.node].end());
      EXPECT_EQ(disksOf(p, 3), want);
      EXPECT_EQ(p.count, 1u);
    } else {
      EXPECT_EQ(disksOf(p, 3), (std::vector<std::vector<int>>{{}, {0}, {}}));
    }
  }

  // Of a relation on node 0's disk 1 and node 1's disks 0 and 2: a disk of
  // the cluster without a part of it is refused after the cluster's check.
  const Placement relation = placementOf({{1}, {0, 2}});
  const Case of[] = {
      {1, 2, 0},
      {1, 1, tarvFILE_NOT_FOUND},
      {2, 4, tarvFILE_NOT_FOUND},
      {1, 7, tarvDEV_NOT_FOUND},
      {3, 0, tarvNODE_NOT_FOUND},
  };
  for (const Case& c : of) {
    SCOPED_TRACE("of " + std::to_string(c.node) + "." + std::to_string(c.disk));
    Placement p;
    EXPECT_EQ(p.initOneDiskOf(c.node, c.disk, relation, "R"), c.code);
    EXPECT_EQ(p.count, c.code == 0 ? 1u : 0u);
    EXPECT_EQ(p.map.dev_set_count(), c.code == 0 ? 1 : 0);
  }
}

TEST_F(PlacementTest, OnePerNodeOfAnotherTakesTheLowestDiskOfEachNode) {
  Placement p;
  p.initOnePerNode(placementOf({{}, {3, 5}}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(disksOf(p, 4), (std::vector<std::vector<int>>{{}, {3}, {}, {}}));
  // It adds to what the placement holds; the device stays.
  p.vdId = 7;
  p.initOnePerNode(placementOf({{9}, {}, {}, {2, 4}}));
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(disksOf(p, 4), (std::vector<std::vector<int>>{{9}, {3}, {}, {2}}));
  EXPECT_EQ(p.vdId, 7);
}

TEST_F(PlacementTest, OnePerNodeWithoutACatalogIsDiskZeroOfEveryNode) {
  // A plain thread and a session whose catalog is no facade of devices.
  session_testing::fake_catalog notAFacade;
  for (bool withCatalog : {false, true}) {
    run_in_bpthread([&](bpthread_t& t) {
      if (withCatalog) t.cd->catObj = &notAFacade;
      Placement p = placementOf({{4}});
      ASSERT_EQ(p.initOnePerNode(), 0);
      EXPECT_EQ(p.count, 4u);
      EXPECT_EQ(disksOf(p, 5), (std::vector<std::vector<int>>{{0}, {0}, {0}, {0}, {}}));
      EXPECT_EQ(p.vdId, NewCatalog::ALL_NODE_VDID);
      EXPECT_EQ(p.vdId, 10003);
      t.cd->catObj = nullptr;
    });
  }
}

TEST_F(PlacementTest, DeviceMapsNeedTheSessionsCatalog) {
  run_in_bpthread([&](bpthread_t&) {
    Placement p = placementOf({{1}});
    EXPECT_EQ(p.initOnePerDisk(), tarvDB_NOT_OPEN);
    EXPECT_EQ(p.initOnePerPhyNode(), tarvDB_NOT_OPEN);
    EXPECT_EQ(p.initOnePerSystem(), tarvDB_NOT_OPEN);
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(disksOf(p, 1), (std::vector<std::vector<int>>{{1}}));
  });
}

TEST_F(PlacementTest, APartitioningRecordGivesMapCountAndDevice) {
  PartRec rec(tarv_op_t::HASH, "a");
  rec.numParts = 3;
  rec.vdId = 10077;
  rec.partMap.init(2);
  rec.partMap[0].set(1);
  rec.partMap[1].set(0);
  rec.partMap[1].set(6);
  Placement p = placementOf({{5}});
  p.init(rec);
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(p.vdId, 10077);
  EXPECT_EQ(p.map.node_count(), Placement::kNodes);
  EXPECT_EQ(disksOf(p, 3), (std::vector<std::vector<int>>{{1}, {0, 6}, {}}));
  EXPECT_EQ(p.nodeOpCount(1), 2u);
  EXPECT_EQ(p.nodeOpCount(64), 0u);
}

}  // namespace
