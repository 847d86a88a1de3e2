// The placement of the system relations over a cluster of 4 nodes with 2
// disks each: catalog relations on the catalog device, the per-node views
// one fragment per node, the other views one per disk.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace {
namespace system_placement_tests {

using A = NewCatalogTestAccess;
using catalog_testing::internalText;

// What the partition rows of one relation say. The fields after rows come from the first row
// found, and stay zero or empty when there is none; the defaulted comparison takes in every field,
// so a changed column that should have been kept fails the test too.
struct Placement {
  int rows;
  int numFrags;
  int vdId;
  int funcId;
  int strategy;
  std::vector<int> attrSeq;
  std::string hints;
  bool operator==(const Placement&) const = default;
};

// Prints only the length of attrSeq, so two placements that differ just in its values look the
// same in a failure message.
std::ostream& operator<<(std::ostream& o, const Placement& p) {
  return o << p.rows << " rows, " << p.numFrags << " fragments on " << p.vdId << ", func "
           << p.funcId << ", strategy " << p.strategy << ", " << p.attrSeq.size()
           << " attributes, hints '" << p.hints << "'";
}

class SystemPlacement : public catalog_testing::DeviceCatalogTest {
 protected:
  void SetUp() override {
    DeviceCatalogTest::SetUp();
    PCommTestAccess::setNodeCount(4);
    // Two disks in each of four device maps make the 8 that SetCatPartInfo gets from numDevs();
    // its 4 comes from the node count, which is set separately.
    for (int n = 0; n < 4; ++n) comm.devMap[n].setN(2);
  }
  void cluster(NewCatalog& c) {
    std::vector<Node> nodes;
    std::vector<Disk> disks;
    for (int n = 0; n < 4; ++n) {
      // Nodes 0 and 2 share a host name, as do 1 and 3, so the cluster has four nodes but two
      // hosts.
      nodes.push_back({n, n % 2 == 0 ? "even" : "odd"});
      // Volumes run from 0 to 7: node 3 holds 2 * 3 + 0 = 6 and 7. Volume 0 alone is the catalog
      // disk.
      for (int d = 0; d < 2; ++d) disks.push_back({2 * n + d, n, d, n == 0 && d == 0});
    }
    standardDevices(c, nodes, disks);
  }
  // Gives -1 after a recorded failure unless exactly one row has the name, so the caller runs on
  // with an id that is no relation's.
  static int relIdOf(NewCatalog& c, const char* name) {
    CatalogArray<CrelationsInfo> r;
    EXPECT_EQ(c.getExtentInfo(name, r), 0) << internalText();
    EXPECT_EQ(r.GetNumberElements(), 1) << name;
    return r.GetNumberElements() == 1 ? r[0].get_relId() : -1;
  }
  static Placement placement(NewCatalog& c, int relId) {
    CatalogArray<CpartitionsInfo> p;
    Int4Adt id(relId);
    rowsWhere(c, p, CpartitionsInfo::e_storeId, id);
    Placement out{p.GetNumberElements(), 0, 0, 0, 0, {}, ""};
    if (p.GetNumberElements() > 0) {
      out.numFrags = p[0].get_numFrags();
      out.vdId = p[0].get_vdId();
      out.funcId = p[0].get_funcId();
      out.strategy = p[0].get_strategy();
      out.attrSeq = values(p[0].get_attrSeq());
      out.hints = p[0].get_hints() != nullptr ? p[0].get_hints() : "";
    }
    return out;
  }
  // Enters the relation row alone; a partition row needs addPartitioning. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  static void addRelation(NewCatalog& c, const char* name, int relId, bool system) {
    CrelationsInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_typeId(relId);
    r.set_isSystem(system);
    r.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(r, GlobalCatName), 0) << internalText();
  }
  static void addPartitioning(NewCatalog& c, int storeId, int numFrags, int vdId) {
    CpartitionsInfo p;
    p.set_storeId(storeId);
    // Function -1 and strategy 1 match the built-in rows, so one expected value serves both kinds.
    p.set_funcId(-1);
    p.set_strategy(1);
    p.set_numFrags(numFrags);
    p.set_vdId(vdId);
    p.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(p, GlobalCatName), 0) << internalText();
  }
};

TEST_F(SystemPlacement, RelationsAndViewsGoToTheirDevices) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    addRelation(c, "SYS_V_EXTRA", 3001, true);
    addPartitioning(c, 3001, 0, 0);
    addRelation(c, "SYS_NOPART", 3002, true);
    addRelation(c, "USER_T", 3003, false);
    addPartitioning(c, 3003, 0, 0);
    // Names as compared: the ten exactly, the prefix by its six characters.
    addRelation(c, "SYS_V_locks", 3004, true);
    addPartitioning(c, 3004, 0, 0);

    // An expected name must be entered here first: ids[name] would otherwise quietly give 0.
    std::map<std::string, int> ids;
    for (const char* n : {"SYS_RELATIONS", "SYS_VDEVICES", "SYS_V_LOCKS", "SYS_V_THREADS",
                          "SYS_V_BP_STATISTICS", "SYS_V_VOLUMES", "SYS_V_STORES"})
      ids[n] = relIdOf(c, n);
    ids["SYS_V_EXTRA"] = 3001;
    ids["SYS_V_locks"] = 3004;
    const Placement builtIn{1, 0, 0, -1, 1, {}, ""};
    // Zero fragments on device 0 beforehand shows that the later values come from SetCatPartInfo.
    EXPECT_EQ(placement(c, ids["SYS_V_LOCKS"]), builtIn);

    ASSERT_EQ(c.SetCatPartInfo(), 0) << internalText();
    // One fragment for a catalog relation, 4 for a listed view, 4 * 2 = 8 for another view.
    // SYS_V_locks has the prefix but fails the case-sensitive name match, hence 8 and not 4.
    const std::map<std::string, std::pair<int, int>> expected = {
        {"SYS_RELATIONS", {1, 10000}},       {"SYS_VDEVICES", {1, 10000}},
        {"SYS_V_LOCKS", {4, 10003}},         {"SYS_V_THREADS", {4, 10003}},
        {"SYS_V_BP_STATISTICS", {4, 10003}}, {"SYS_V_VOLUMES", {8, 10002}},
        {"SYS_V_STORES", {8, 10002}},        {"SYS_V_EXTRA", {8, 10002}},
        {"SYS_V_locks", {8, 10002}}};
    for (const auto& [name, frags] : expected) {
      // The other columns keep their built-in values.
      EXPECT_EQ(placement(c, ids[name]), (Placement{1, frags.first, frags.second, -1, 1, {}, ""}))
          << name;
    }
    // A system relation without a partition row is passed over; none is made for it.
    EXPECT_EQ(placement(c, 3002).rows, 0);
    // USER_T has a row but is not marked as system, so it is never selected.
    EXPECT_EQ(placement(c, 3003), (Placement{1, 0, 0, -1, 1, {}, ""}));
  });
}

TEST_F(SystemPlacement, FollowsTheStandardIdsAndTheCallersDisks) {
  withCatalog([&](NewCatalog& c) {
    cluster(c);
    // Changed after the devices were made, so the ids expected below can come only from these
    // variables.
    NewCatalog::CAT_VDID = 10100;
    NewCatalog::ALL_VDID = 10102;
    NewCatalog::ALL_NODE_VDID = 10103;
    // Seen from a thread whose device map knows one disk per node.
    for (int n = 0; n < 4; ++n) comm.devMap[n].reset();
    for (int n = 0; n < 4; ++n) comm.devMap[n].set(0);
    ASSERT_EQ(c.SetCatPartInfo(), 0) << internalText();
    EXPECT_EQ(placement(c, relIdOf(c, "SYS_DEVICES")), (Placement{1, 1, 10100, -1, 1, {}, ""}));
    EXPECT_EQ(placement(c, relIdOf(c, "SYS_V_LOCKS")), (Placement{1, 4, 10103, -1, 1, {}, ""}));
    // Disks and nodes both number 4 now, so only the device id tells this placement from the
    // per-node one.
    EXPECT_EQ(placement(c, relIdOf(c, "SYS_V_VOLUMES")), (Placement{1, 4, 10102, -1, 1, {}, ""}));
  });
}

}  // namespace system_placement_tests
}  // namespace
