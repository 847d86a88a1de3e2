// Adding devices: the standard virtual devices and the id counter, disks
// added to a node and to the growing standard devices (the ids and the
// cluster's maps following only a commit), virtual devices made from ids
// or names, the highest id, and the device covering a map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "plan_token.h"

namespace {
namespace add_devices_tests {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;
using catalog_testing::resetErrors;

// Location arrays hold one int per node, so the disk bit is cast to int here to let the expected
// words be written as bit(0) | bit(1).
constexpr int bit(int d) { return static_cast<int>(vol_map_t::bit(d)); }

// A plain copy of one virtual device row, so that whole rows can be compared after the catalog
// array they came from is gone. The name is left out because rows are fetched by it.
struct VDev {
  int id;
  int subCount;
  std::string strategy;
  std::vector<int> parts;
  std::vector<int> location;
  // Compares id, count, strategy, parts and location together, so one expectation pins the
  // complete row.
  bool operator==(const VDev&) const = default;
};

// gtest finds this by argument lookup and prints rows with it when a comparison fails. Locations
// are bit words and so shown in hex; std::dec is restored after each, or a later id would print in
// hex too.
std::ostream& operator<<(std::ostream& o, const VDev& v) {
  o << v.id << " " << v.subCount << " " << v.strategy << " [";
  for (int p : v.parts) o << p << " ";
  o << "] [";
  for (int l : v.location) o << std::hex << l << std::dec << " ";
  return o << "]";
}

class AddDevices : public catalog_testing::DeviceCatalogTest {
 protected:
  void SetUp() override {
    DeviceCatalogTest::SetUp();
    // AddVDevice sizes its map and the location array by PComm::node_count(), so the two-word
    // locations expected below depend on this value.
    PCommTestAccess::setNodeCount(2);
    // The maps the coordinator loaded at its start.
    for (const Disk& d : disks) {
      // A committed AddDevice only sets the new disk's bit, so the bits of the existing disks must
      // be here beforehand for the before and after comparisons to mean anything.
      comm.devMap[d.node].set(d.offset);
      (d.isCatalog ? comm.catDevMap : comm.datDevMap)[d.node].set(d.offset);
    }
  }
  // Node 0 (alpha) has disks 0, the catalog's, and 1; node 1 (beta) has
  // disks 2, 3 and 4.
  void cluster(NewCatalog& c) { standardDevices(c, {{0, "alpha"}, {1, "beta"}}, disks); }

  // Rows come back in scan order. Tests that call back() for the newest row rely on an extension
  // being scanned after the row it extends.
  static std::vector<VDev> rowsNamed(NewCatalog& c, const char* name) {
    CatalogArray<CvdevicesInfo> a;
    StringAdt v(name);
    rowsWhere(c, a, CvdevicesInfo::e_name, v);
    std::vector<VDev> out;
    for (int i = 0; i < a.GetNumberElements(); ++i)
      out.push_back({a[i].get_vdId(), a[i].get_subCount(), a[i].get_strategy(),
                     values(a[i].get_parts()), values(a[i].get_location())});
    return out;
  }
  // AddDevice changes the count by removing the node's row and inserting a new one, so the check
  // for exactly one row also catches an old row left behind. A function returning a value cannot
  // use ASSERT, hence the -1.
  static int devCount(NewCatalog& c, int node) {
    CatalogArray<CnodesInfo> a;
    Int4Adt v(node);
    rowsWhere(c, a, CnodesInfo::e_nodeId, v);
    EXPECT_EQ(a.GetNumberElements(), 1);
    return a.GetNumberElements() == 1 ? a[0].get_devCount() : -1;
  }
  // Flattens the maps to six words, two per map in node order: devMap at 0 and 1, catDevMap at 2
  // and 3, datDevMap at 4 and 5.
  std::vector<uint32_t> maps() {
    std::vector<uint32_t> out;
    for (const partition_map_t* m : {&comm.devMap, &comm.catDevMap, &comm.datDevMap})
      for (int n = 0; n < 2; ++n) out.push_back((*m)[n].word());
    return out;
  }

  // Each entry is volume id, node, offset and the catalog flag. Offsets run from 0 without gaps on
  // each node, so the next disk gets offset 2 on node 0 and offset 3 on node 1.
  const std::vector<Disk> disks = {
      {0, 0, 0, true}, {1, 0, 1, false}, {2, 1, 0, false}, {3, 1, 1, false}, {4, 1, 2, false}};
};

TEST_F(AddDevices, StandardDevicesTakeTheFirstIdsInTheirOrder) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    // Node 0 holds offsets 0 and 1, node 1 holds offsets 0 to 2; these are the location words of a
    // device covering the whole node.
    const int b01 = bit(0) | bit(1);
    const int b012 = bit(0) | bit(1) | bit(2);
    struct Case {
      const char* name;
      VDev row;
    };
    // Parts list the members' ids while location holds one word per node. Disk 4 is at offset 2 of
    // node 1, so parts {1, 4} give the location {bit(1), bit(2)}.
    for (const Case& k : {
             Case{"SYS_CATALOG_DEV", {10000, 1, "HORIZONTAL", {0}, {bit(0), 0}}},
             Case{"SYS_DATA_DEV", {10001, 4, "HORIZONTAL", {1, 2, 3, 4}, {bit(1), b012}}},
             Case{"SYS_ALL_DEV", {10002, 5, "HORIZONTAL", {0, 1, 2, 3, 4}, {b01, b012}}},
             Case{"SYS_1_PER_NODE_DEV", {10003, 2, "HORIZONTAL", {1, 4}, {bit(1), bit(2)}}},
             Case{"SYS_1_PER_PHY_NODE_DEV", {10004, 2, "HORIZONTAL", {1, 4}, {bit(1), bit(2)}}},
             // A terminal device keeps the id its creator gave it.
             Case{"PDISK3", {3, 1, "TERMINAL", {3}, {0, bit(1)}}},
         })
      EXPECT_EQ(rowsNamed(c, k.name), (std::vector<VDev>{k.row})) << k.name;
    // Ids 10000 to 10004 went to the five standard devices. The TERMINAL rows keep their disk's id
    // and do not advance the counter.
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10005);
    int id = 0;
    // A member may itself be a virtual device. Parts keep 10000 as given, while the location
    // resolves it to disk 0, which is offset 0 on node 0.
    const int members[] = {10000, 4};
    ASSERT_EQ(c.AddVDevice("NEXT", id, 2, members, "MINE"), 0) << internalText();
    EXPECT_EQ(id, 10005);
    EXPECT_EQ(rowsNamed(c, "NEXT"),
              (std::vector<VDev>{{10005, 2, "MINE", {10000, 4}, {bit(0), bit(2)}}}));
  });
}

// With equal node names the per-node device still takes a disk from both nodes, {0, 1}, but the
// per-physical-node device takes a single one, {0}.
TEST_F(AddDevices, TwoNodesOfOneNameAreOnePhysicalNode) {
  withCatalog([&](NewCatalog& c) {
    standardDevices(c, {{0, "same"}, {1, "same"}}, {{0, 0, 0, true}, {1, 1, 0, false}});
    EXPECT_EQ(rowsNamed(c, "SYS_1_PER_NODE_DEV")[0].parts, (std::vector<int>{0, 1}));
    EXPECT_EQ(rowsNamed(c, "SYS_1_PER_PHY_NODE_DEV")[0].parts, (std::vector<int>{0}));
  });
}

TEST_F(AddDevices, TheHighestIdRestoresTheCounter) {
  withCatalog([&](NewCatalog& c) {
    int max = -1;
    resetErrors();
    EXPECT_EQ(c.GetMaxVDid(max), tarvVDEV_NOT_FOUND);
    EXPECT_NE(internalText().find("Empty device table "), std::string::npos) << internalText();
    // The output is assigned only after rows were found, so a failed call leaves the caller's
    // value alone.
    EXPECT_EQ(max, -1);
    resetErrors();
    cluster(c);
    // The higher id is written first, so taking the last row scanned instead of the maximum would
    // give 10006 and fail here.
    addVDeviceRow(c, "LATER", 10007, "HORIZONTAL", {}, {0, 0});
    addVDeviceRow(c, "EARLIER", 10006, "HORIZONTAL", {}, {0, 0});
    ASSERT_EQ(c.GetMaxVDid(max), 0) << internalText();
    EXPECT_EQ(max, 10007);
    // As a start on this catalog sets it: no id of a row is given again.
    NewCatalog::CUR_MAX_VDID = max + 1;
    int id = 0;
    // The cast selects the overload taking ids; a bare nullptr would fit the one taking names
    // equally well. Null is accepted because the count is 0.
    ASSERT_EQ(c.AddVDevice("FRESH", id, 0, static_cast<const int*>(nullptr), "HORIZONTAL"), 0);
    EXPECT_EQ(id, 10008);
  });
}

TEST_F(AddDevices, AddedDiskJoinsItsNodeAndTheGrowingDevicesAtCommit) {
  // The trailing true commits the transaction. Without it the work is undone at the end, which the
  // abort test below relies on.
  withCatalog([&](NewCatalog& c) { cluster(c); }, true);
  const std::vector<uint32_t> before = maps();
  withCatalog(
      [&](NewCatalog& c) {
        // Node 1 counts three disks, so disk 7 gets offset 3, the old count, and the node's count
        // becomes 4.
        ASSERT_EQ(c.AddDevice("new disk", 7, 1, 500, 1), 0) << internalText();
        CatalogArray<CdevicesInfo> d;
        Int4Adt seven(7);
        rowsWhere(c, d, CdevicesInfo::e_vol, seven);
        ASSERT_EQ(d.GetNumberElements(), 1);
        EXPECT_STREQ(d[0].get_name(), "new disk");
        EXPECT_EQ(d[0].get_size(), 500);
        EXPECT_EQ(d[0].get_deviceType(), 1);
        EXPECT_EQ(d[0].get_nodeId(), 1);
        EXPECT_EQ(d[0].get_offset(), 3);
        EXPECT_FALSE(d[0].get_isCatalog());
        EXPECT_EQ(devCount(c, 1), 4);
        EXPECT_EQ(devCount(c, 0), 2);
        const int b0123 = bit(0) | bit(1) | bit(2) | bit(3);
        // The old row stays untouched beside the new one. SYS_ALL_DEV is extended before
        // SYS_DATA_DEV, so it takes 10005 and the other takes 10006.
        EXPECT_EQ(rowsNamed(c, "SYS_ALL_DEV"),
                  (std::vector<VDev>{
                      {10002, 5, "HORIZONTAL", {0, 1, 2, 3, 4}, {bit(0) | bit(1), b0123 & ~bit(3)}},
                      {10005, 6, "HORIZONTAL", {0, 1, 2, 3, 4, 7}, {bit(0) | bit(1), b0123}}}));
        EXPECT_EQ(rowsNamed(c, "SYS_DATA_DEV").back(),
                  (VDev{10006, 5, "HORIZONTAL", {1, 2, 3, 4, 7}, {bit(1), b0123}}));
        // The other standard devices do not grow.
        EXPECT_EQ(rowsNamed(c, "SYS_CATALOG_DEV").size(), 1u);
        EXPECT_EQ(rowsNamed(c, "SYS_1_PER_NODE_DEV").size(), 1u);
        // Until the commit the process keeps the old ids and maps.
        EXPECT_EQ(NewCatalog::ALL_VDID, 10002);
        EXPECT_EQ(NewCatalog::DAT_VDID, 10001);
        EXPECT_EQ(maps(), before);
        // The disk relation is held exclusively to the end.
        stid_t devices;
        ASSERT_EQ(A::ops(c).fnameToFid("GLOBAL.SYS_DEVICES", devices), 0);
        lock_mode_t mode = NL;
        // AddDevice took this lock with long duration, so it is still held after the call has
        // returned.
        SM_EXPECT_OK(os_m::query_lock(lockid_t(devices), mode, false));
        EXPECT_EQ(mode, EX);
      },
      true);
  EXPECT_EQ(NewCatalog::ALL_VDID, 10005);
  EXPECT_EQ(NewCatalog::DAT_VDID, 10006);
  std::vector<uint32_t> after = before;
  // Words 2 and 3, the catalog disks' map, stay unchanged: a disk added by AddDevice is never
  // marked as the catalog's.
  after[1] |= vol_map_t::bit(3);  // devMap, node 1
  after[5] |= vol_map_t::bit(3);  // datDevMap, node 1
  EXPECT_EQ(maps(), after);
  // The newest rows are found by name after the commit.
  withCatalog([&](NewCatalog& c) {
    partition_map_t m(2);
    int id = 0;
    ASSERT_EQ(c.GetDevMap("SYS_DATA_DEV", m, id, false), 0);
    EXPECT_EQ(id, 10006);
    EXPECT_TRUE(m[1].isSet(3));
  });
}

TEST_F(AddDevices, AnAbortedAddLeavesIdsMapsAndRowsAsTheyWere) {
  withCatalog([&](NewCatalog& c) { cluster(c); }, true);
  const std::vector<uint32_t> before = maps();
  // No trailing true, so this transaction aborts. The DeviceCommit created by AddDevice then ends
  // without applying its ids and bits.
  withCatalog([&](NewCatalog& c) {
    ASSERT_EQ(c.AddDevice("gone", 7, 1, 500, 1), 0) << internalText();
    // Inside the transaction the extension is visible, which shows that the single row found later
    // is the result of the abort.
    EXPECT_EQ(rowsNamed(c, "SYS_ALL_DEV").size(), 2u);
  });
  EXPECT_EQ(NewCatalog::ALL_VDID, 10002);
  EXPECT_EQ(NewCatalog::DAT_VDID, 10001);
  EXPECT_EQ(maps(), before);
  withCatalog([&](NewCatalog& c) {
    EXPECT_EQ(countAll<CdevicesInfo>(c), 5);
    EXPECT_EQ(devCount(c, 1), 3);
    EXPECT_EQ(rowsNamed(c, "SYS_ALL_DEV").size(), 1u);
  });
}

TEST_F(AddDevices, TwoDisksInOneTransactionBothJoinTheNewestRows) {
  withCatalog([&](NewCatalog& c) { cluster(c); }, true);
  withCatalog(
      [&](NewCatalog& c) {
        ASSERT_EQ(c.AddDevice("a", 7, 1, 1, 0), 0) << internalText();
        ASSERT_EQ(c.AddDevice("b", 8, 0, 1, 0), 0) << internalText();
        // ALL_VDID is still 10002 during the second add. AddDevice therefore looks for the highest
        // id among the rows of that name and finds 10005; extending 10002 again would lose disk 7.
        EXPECT_EQ(rowsNamed(c, "SYS_ALL_DEV").back().parts,
                  (std::vector<int>{0, 1, 2, 3, 4, 7, 8}));
        EXPECT_EQ(rowsNamed(c, "SYS_DATA_DEV").back().parts, (std::vector<int>{1, 2, 3, 4, 7, 8}));
      },
      true);
  // The first add takes 10005 and 10006, the second 10007 and 10008. Applying keeps the larger id,
  // so the order in which the two adds report at commit does not matter.
  EXPECT_EQ(NewCatalog::ALL_VDID, 10007);
  EXPECT_EQ(NewCatalog::DAT_VDID, 10008);
  EXPECT_TRUE(comm.devMap[0].isSet(2));
  EXPECT_TRUE(comm.devMap[1].isSet(3));
}

TEST_F(AddDevices, RefusedDisksWriteNothing) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    // A count of 32 already reaches the most a node can hold, so the next offset would not fit the
    // node's map word.
    addNode(c, 5, "full", 32);
    struct Case {
      int devId, node, rc;
      std::string text;
    };
    // Each case passes the checks that come before the one it targets: the id range first, then
    // the node, its count, and last the volume id.
    const Case cases[] = {
        {1, 0, tarvDEV_EXISTS, "Physical device id1"},
        {7, 9, tarvNODE_NOT_FOUND, "Node 9"},
        {7, 5, tarvINTERNAL_OVERFLOW, "Node 5 has 32 disks"},
        {10000, 0, tarvBAD_PARAMS, "Physical device id 10000"},
        {-1, 0, tarvBAD_PARAMS, "Physical device id -1"},
    };
    for (const Case& k : cases) {
      // Cleared for each case, so the text examined below comes from this call alone.
      resetErrors();
      EXPECT_EQ(c.AddDevice("x", k.devId, k.node, 1, 0), k.rc) << k.text;
      const std::string text = internalText();
      EXPECT_NE(text.find(InternalErrorMap::table[k.rc].message), std::string::npos) << text;
      EXPECT_NE(text.find(k.text), std::string::npos) << text;
      EXPECT_EQ(countAll<CdevicesInfo>(c), 5);
      // Five standard devices and one terminal device for each of the five disks.
      EXPECT_EQ(countAll<CvdevicesInfo>(c), 10);
      EXPECT_EQ(devCount(c, 0), 2);
      EXPECT_EQ(devCount(c, 5), 32);
    }
    resetErrors();
  });
}

TEST_F(AddDevices, VirtualDevicesFromIds) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    int id = 0;
    const int one[] = {2};
    resetErrors();
    // The name is checked before an id is drawn, so this refusal leaves the counter at 10005.
    EXPECT_EQ(c.AddVDevice("PDISK2", id, 1, one, "HORIZONTAL"), tarvVDEV_EXISTS);
    EXPECT_NE(internalText().find("Virtual device PDISK2"), std::string::npos);
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10005);
    resetErrors();
    // A growing standard name takes a further row.
    ASSERT_EQ(c.AddVDevice("SYS_ALL_DEV", id, 1, one, "HORIZONTAL"), 0) << internalText();
    EXPECT_EQ(id, 10005);
    EXPECT_EQ(rowsNamed(c, "SYS_ALL_DEV").size(), 2u);
    // TERMINAL keeps the given id and leaves the counter.
    id = 7;
    const int disk3[] = {3};
    ASSERT_EQ(c.AddVDevice("T7", id, 1, disk3, "TERMINAL"), 0) << internalText();
    // Disk 3 is at offset 1 of node 1, so node 0's word is 0.
    EXPECT_EQ(rowsNamed(c, "T7"), (std::vector<VDev>{{7, 1, "TERMINAL", {3}, {0, bit(1)}}}));
    // One higher than before because of the SYS_ALL_DEV row; T7 took nothing from the counter.
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10006);
    // No members.
    ASSERT_EQ(c.AddVDevice("EMPTY", id, 0, static_cast<const int*>(nullptr), "H"), 0);
    EXPECT_EQ(rowsNamed(c, "EMPTY"), (std::vector<VDev>{{10006, 0, "H", {}, {0, 0}}}));
    // A member that does not exist: no row, the id stays taken.
    struct Case {
      int member, rc;
    };
    // Ids up to 9999 are looked up as disks and higher ones as virtual devices, hence the two
    // different codes.
    for (const Case& k : {Case{9, tarvDEV_NOT_FOUND}, Case{10099, tarvVDEV_NOT_FOUND}}) {
      resetErrors();
      const int before = NewCatalog::CUR_MAX_VDID;
      // Disk 0 resolves, so the failure comes at the second member, after the id was drawn and
      // before the row is inserted.
      const int members[] = {0, k.member};
      EXPECT_EQ(c.AddVDevice("BROKEN", id, 2, members, "H"), k.rc);
      EXPECT_NE(internalText(), "");
      EXPECT_TRUE(rowsNamed(c, "BROKEN").empty());
      EXPECT_EQ(NewCatalog::CUR_MAX_VDID, before + 1);
    }
    resetErrors();
    EXPECT_EQ(c.AddVDevice("NEG", id, -1, one, "H"), tarvBAD_PARAMS);
    resetErrors();
  });
}

TEST_F(AddDevices, VirtualDevicesFromNamesAndExtensions) {
  withCatalog(
      [&](NewCatalog& c) {
        cluster(c);
        const char_array_t names[] = {{"PDISK4", nullptr}, {"SYS_CATALOG_DEV", nullptr}};
        int id = 0;
        ASSERT_EQ(c.AddVDevice("BYNAME", id, 2, names, "H"), 0) << internalText();
        // Names are resolved to ids in the order given, so parts are {4, 10000} and not sorted.
        EXPECT_EQ(rowsNamed(c, "BYNAME"),
                  (std::vector<VDev>{{10005, 2, "H", {4, 10000}, {bit(0), bit(2)}}}));
        // Only a growing standard device is extended: a new row of the
        // same name and strategy, its members followed by the new one.
        id = 10005;
        resetErrors();
        // The row is found by id and its members are copied, then AddVDevice refuses the name
        // because it exists. That happens before an id is drawn, so id stays 10005.
        EXPECT_EQ(c.AddSubVDevice("BYNAME", id, 1), tarvVDEV_EXISTS);
        EXPECT_EQ(id, 10005);
        EXPECT_EQ(rowsNamed(c, "BYNAME").size(), 1u);
        id = 10000;
        // AddDevice does not extend this device, but a direct call may. The id goes in as the row
        // to extend and comes back as the new row's id.
        ASSERT_EQ(c.AddSubVDevice("SYS_CATALOG_DEV", id, 1), 0) << internalText();
        EXPECT_EQ(id, 10006);
        EXPECT_EQ(rowsNamed(c, "SYS_CATALOG_DEV").back(),
                  (VDev{10006, 2, "HORIZONTAL", {0, 1}, {bit(0) | bit(1), 0}}));
        resetErrors();
        // The row is looked up by id alone; the name only appears in the error text.
        id = 10099;
        EXPECT_EQ(c.AddSubVDevice("NOSUCH", id, 1), tarvVDEV_NOT_FOUND);
        EXPECT_NE(internalText().find("Virtual device NOSUCH"), std::string::npos);
        EXPECT_EQ(id, 10099);
        resetErrors();
      },
      true);
  withCatalog([&](NewCatalog& c) {
    ASSERT_EQ(c.AddDevice("d", 7, 0, 1, 0), 0) << internalText();
    // SYS_ALL_DEV now stands on two rows: refused by name.
    const char_array_t names[] = {{"SYS_ALL_DEV", nullptr}};
    int id = 0;
    resetErrors();
    EXPECT_EQ(c.AddVDevice("ALLCOPY", id, 1, names, "H"), tarvVDEV_NOT_FOUND);
    EXPECT_NE(internalText().find("Virtual device SYS_ALL_DEV"), std::string::npos);
    resetErrors();
  });
}

TEST_F(AddDevices, TheDeviceCoveringAMapIsTheFirstInScanOrder) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    partition_map_t one(2);
    one[0].set(0);
    int id = -1;
    bool found = false;
    ASSERT_EQ(c.GetVDevIdForMap(one, id, found), 0) << internalText();
    EXPECT_TRUE(found);
    // Both rows have the location {bit(0), 0}, and the lookup returns the first row it gets.
    EXPECT_EQ(id, 0);  // PDISK0, written before SYS_CATALOG_DEV
    partition_map_t all(2);
    ASSERT_EQ(c.GetDevMap(NewCatalog::ALL_VDID, all, false), 0);
    ASSERT_EQ(c.GetVDevIdForMap(all, id, found), 0);
    EXPECT_EQ(id, 10002);
    partition_map_t none(2);
    // No disk has offset 9, so no row's location equals this map. That is reported through found,
    // not as an error, and id keeps its value.
    none[1].set(9);
    id = -1;
    ASSERT_EQ(c.GetVDevIdForMap(none, id, found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(id, -1);
    ASSERT_EQ(c.CreateVDevIdForMap(none, id, true), 0);
    EXPECT_EQ(id, -1);
  });
}

}  // namespace add_devices_tests
}  // namespace
