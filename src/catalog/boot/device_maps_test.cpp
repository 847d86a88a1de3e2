// Device maps: physical disks and virtual devices turned into partition
// maps, by id and by name, through the virtual-device cache; the device at
// a node's disk index; and device rows the map has no place for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"

namespace {
namespace device_maps_tests {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;
using catalog_testing::resetErrors;

constexpr uint32_t bit(int d) { return vol_map_t::bit(d); }

class DeviceMaps : public catalog_testing::DeviceCatalogTest {
 protected:
  // Two nodes: node 0 with disks 0 (the catalog's) and 1, node 1 with
  // disks 2 and 3 at its indexes 0 and 1; virtual devices over them.
  static void cluster(NewCatalog& c) {
    addNode(c, 0, "alpha", 2);
    addNode(c, 1, "beta", 2);
    addDisk(c, 0, 0, 0, true);
    addDisk(c, 1, 0, 1);
    addDisk(c, 2, 1, 0);
    addDisk(c, 3, 1, 1);
    // LOCATION as written, one word per node.
    addVDeviceRow(c, "EVEN", 10010, "HORIZONTAL", {0, 2}, {int(bit(0)), int(bit(0))});
    addVDeviceRow(c, "ODD", 10011, "HORIZONTAL", {1, 3}, {int(bit(1)), int(bit(1))});
    addVDeviceRow(c, "BOTH", 10012, "HORIZONTAL", {10010, 3}, {int(bit(0)), int(bit(0) | bit(1))});
  }
};

TEST_F(DeviceMaps, PhysicalDisksAddTheirOneBit) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    addDisk(c, 9999, 1, 5);
    partition_map_t m(2);
    m[0].set(7);
    ASSERT_EQ(c.GetDevMap(3, m, false), 0) << internalText();
    EXPECT_EQ(words(m), (std::vector<uint32_t>{bit(7), bit(1)}));
    // 9999 is still a physical id; expansion changes nothing for a disk.
    ASSERT_EQ(c.GetDevMap(9999, m, true), 0) << internalText();
    EXPECT_EQ(words(m), (std::vector<uint32_t>{bit(7), bit(1) | bit(5)}));
  });
}

TEST_F(DeviceMaps, APhysicalIdWithoutExactlyOneRowIs83) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    addDisk(c, 4, 1, 2);
    addDisk(c, 4, 1, 3);  // a second row with the same id
    for (int id : {8, 4}) {
      resetErrors();
      partition_map_t m(2);
      EXPECT_EQ(c.GetDevMap(id, m, false), tarvDEV_NOT_FOUND) << id;
      const std::string text = internalText();
      EXPECT_NE(text.find(InternalErrorMap::table[tarvDEV_NOT_FOUND].message), std::string::npos);
      EXPECT_NE(text.find("Physical device " + std::to_string(id)), std::string::npos) << text;
      EXPECT_EQ(words(m), (std::vector<uint32_t>{0, 0}));
    }
    resetErrors();
  });
}

TEST_F(DeviceMaps, DeviceRowsOutsideTheMapAreRefusedNotWrittenBesideIt) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    addDisk(c, 20, 1, 32);
    addDisk(c, 21, 1, -1);
    addDisk(c, 22, 2, 0);  // a node the two-node map lacks
    addDisk(c, 23, -1, 0);
    for (int id : {20, 21, 22, 23}) {
      resetErrors();
      partition_map_t m(2);
      m[1].set(4);
      EXPECT_EQ(c.GetDevMap(id, m, false), tarvPART_CAT_CORRUPT) << id;
      EXPECT_NE(internalText().find("Physical device " + std::to_string(id)), std::string::npos);
      EXPECT_EQ(words(m), (std::vector<uint32_t>{0, bit(4)})) << id;
    }
    // A LOCATION longer than the map: empty extra nodes are harmless, a
    // covered one is refused before anything is copied.
    addVDeviceRow(c, "WIDE_EMPTY", 10020, "HORIZONTAL", {0}, {int(bit(0)), 0, 0});
    addVDeviceRow(c, "WIDE", 10021, "HORIZONTAL", {0}, {int(bit(0)), 0, int(bit(3))});
    partition_map_t m(2);
    ASSERT_EQ(c.GetDevMap(10020, m, false), 0) << internalText();
    EXPECT_EQ(words(m), (std::vector<uint32_t>{bit(0), 0}));
    resetErrors();
    partition_map_t w(2);
    w[0].set(9);
    EXPECT_EQ(c.GetDevMap(10021, w, false), tarvPART_CAT_CORRUPT);
    EXPECT_EQ(words(w), (std::vector<uint32_t>{bit(9), 0}));
    resetErrors();
  });
}

TEST_F(DeviceMaps, AVirtualDeviceCopiesItsLocationOrAddsItsMembers) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    // The stored form replaces the nodes it covers; a third node keeps
    // what it held.
    partition_map_t m(3);
    m[0].set(5);
    m[1].set(6);
    m[2].set(7);
    ASSERT_EQ(c.GetDevMap(10012, m, false), 0) << internalText();
    EXPECT_EQ(words(m), (std::vector<uint32_t>{bit(0), bit(0) | bit(1), bit(7)}));
    // Expansion adds the members' disks, through a virtual member too.
    partition_map_t e(3);
    e[0].set(5);
    ASSERT_EQ(c.GetDevMap(10012, e, true), 0) << internalText();
    EXPECT_EQ(words(e), (std::vector<uint32_t>{bit(0) | bit(5), bit(0) | bit(1), 0}));
    // On cleared maps of the cluster's size both forms agree.
    for (int id : {10010, 10011, 10012}) {
      partition_map_t a(2);
      partition_map_t b(2);
      ASSERT_EQ(c.GetDevMap(id, a, false), 0);
      ASSERT_EQ(c.GetDevMap(id, b, true), 0);
      EXPECT_EQ(words(a), words(b)) << id;
    }
  });
}

TEST_F(DeviceMaps, AVirtualIdIsReadOnceAndAMissingOneLeavesNoText) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    partition_map_t m(2);
    ASSERT_EQ(c.GetDevMap(10011, m, false), 0) << internalText();
    CatalogArray<CvdevicesInfo> cached;
    ASSERT_TRUE(A::vdevices(c).Find(CacheKey(10011), cached));
    EXPECT_EQ(cached[0].get_vdId(), 10011);
    // Gone from the relation, still answered: the second lookup reads no
    // row. Kept over a commit's flush and an abort's.
    std::istringstream pred("= 0 0 BOOL 2 attribute VDID relation $1 literal INT '10011'\n");
    ASSERT_EQ(A::ops(c).remove(cached.type(), GlobalCatName, pred), 0) << internalText();
    c.FlushCache(false);
    c.FlushCache(true);
    partition_map_t again(2);
    ASSERT_EQ(c.GetDevMap(10011, again, false), 0) << internalText();
    EXPECT_EQ(words(again), (std::vector<uint32_t>{bit(1), bit(1)}));

    resetErrors();
    partition_map_t none(2);
    none[0].set(3);
    EXPECT_EQ(c.GetDevMap(10099, none, true), tarvVDEV_NOT_FOUND);
    EXPECT_EQ(internalText(), "");
    EXPECT_EQ(words(none), (std::vector<uint32_t>{bit(3), 0}));
    // A missing id is not cached.
    EXPECT_FALSE(A::vdevices(c).Find(CacheKey(10099), cached));
    // Two rows of one id are no device either.
    addVDeviceRow(c, "TWIN", 10030, "HORIZONTAL", {0}, {int(bit(0)), 0});
    addVDeviceRow(c, "TWIN2", 10030, "HORIZONTAL", {1}, {int(bit(1)), 0});
    EXPECT_EQ(c.GetDevMap(10030, none, false), tarvVDEV_NOT_FOUND);
    EXPECT_EQ(internalText(), "");
  });
}

TEST_F(DeviceMaps, DamagedMemberListsAreErrorsNotCrashes) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    // SUBCOUNT beyond PARTS: the array's data-type error.
    addVDeviceRow(c, "SHORT", 10040, "HORIZONTAL", {0}, {int(bit(0)), 0}, 3);
    // A device among its own members.
    addVDeviceRow(c, "LOOP", 10041, "HORIZONTAL", {10041}, {0, 0});
    partition_map_t m(2);
    resetErrors();
    EXPECT_NE(c.GetDevMap(10040, m, true), 0);
    EXPECT_NE(internalText().find("In call  "), std::string::npos) << internalText();
    resetErrors();
    EXPECT_EQ(c.GetDevMap(10041, m, true), tarvPART_CAT_CORRUPT);
    EXPECT_NE(internalText().find("nested"), std::string::npos) << internalText();
    resetErrors();
  });
}

TEST_F(DeviceMaps, ByNameTheGrowingStandardNamesTakeTheirNewestRow) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    addVDeviceRow(c, "SYS_ALL_DEV", 10002, "HORIZONTAL", {0, 1, 2},
                  {int(bit(0) | bit(1)), int(bit(0))});
    addVDeviceRow(c, "SYS_ALL_DEV", 10007, "HORIZONTAL", {0, 1, 2, 3},
                  {int(bit(0) | bit(1)), int(bit(0) | bit(1))});
    addVDeviceRow(c, "SYS_ALL_DEV", 10005, "HORIZONTAL", {0, 1}, {int(bit(0) | bit(1)), 0});
    addVDeviceRow(c, "MINE", 10008, "HORIZONTAL", {0}, {int(bit(0)), 0});
    addVDeviceRow(c, "MINE", 10009, "HORIZONTAL", {3}, {0, int(bit(1))});
    partition_map_t m(2);
    m[1].set(9);
    int id = 0;
    ASSERT_EQ(c.GetDevMap("SYS_ALL_DEV", m, id, false), 0) << internalText();
    EXPECT_EQ(id, 10007);
    EXPECT_EQ(words(m), (std::vector<uint32_t>{bit(0) | bit(1), bit(0) | bit(1)}));
    // Any other name: the first row found; the map is cleared first.
    partition_map_t n(2);
    n[1].set(9);
    ASSERT_EQ(c.GetDevMap("MINE", n, id, true), 0);
    EXPECT_EQ(id, 10008);
    EXPECT_EQ(words(n), (std::vector<uint32_t>{bit(0), 0}));
    // Names are exact.
    resetErrors();
    partition_map_t u(2);
    u[0].set(4);
    id = 77;
    EXPECT_EQ(c.GetDevMap("sys_all_dev", u, id, false), tarvVDEV_NOT_FOUND);
    EXPECT_NE(internalText().find("Virtual device sys_all_dev"), std::string::npos);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(words(u), (std::vector<uint32_t>{bit(4), 0}));
    resetErrors();
  });
}

TEST_F(DeviceMaps, TheDeviceAtANodesDiskIndex) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    struct Case {
      int node, offset;
      bool found;
      int dev;
    };
    for (const Case& k : {Case{0, 0, true, 0}, Case{0, 1, true, 1}, Case{1, 1, true, 3},
                          Case{1, 2, false, -5}, Case{7, 0, false, -5}}) {
      int dev = -5;
      bool found = !k.found;
      ASSERT_EQ(c.GetVDevIdForDev(k.node, k.offset, dev, found), 0);
      EXPECT_EQ(found, k.found) << k.node << "," << k.offset;
      EXPECT_EQ(dev, k.dev) << k.node << "," << k.offset;
    }
    // Of two rows at one place the last one read wins.
    addDisk(c, 44, 1, 1);
    int dev = 0;
    bool found = false;
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, dev, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(dev, 44);
  });
}

// An answer read from a row of a transaction that aborts is not given
// again: the row is gone, and the place's device is the committed one.
TEST_F(DeviceMaps, AnAbortTakesBackTheDeviceItsOwnRowShowed) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
    int dev = 0;
    bool found = false;
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, dev, found), 0);
    EXPECT_EQ(dev, 3);
    addDisk(c, 44, 1, 1);
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, dev, found), 0);
    EXPECT_EQ(dev, 44);
    SM_EXPECT_OK(os_m::abort_xct());
    c.FlushCache(true);
    SM_EXPECT_OK(os_m::begin_xct());
    dev = 0;
    found = false;
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, dev, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(dev, 3);
  });
}

}  // namespace device_maps_tests
}  // namespace
