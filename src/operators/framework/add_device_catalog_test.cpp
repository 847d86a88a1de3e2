// The device addition's final processing on a scratch system catalog: the
// node's new physical device and its "TERMINAL" virtual device, whose id is
// the device's volume id.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "catalog_session.h"
#include "config_info.h"
#include "framework/add_device.h"
#include "pcomm.h"
#include "probe_operators.h"
#include "valise.h"

namespace {

using catalog_testing::internalText;

// A scratch cluster of two nodes. The one list of disks goes both to useCluster and to
// standardDevices, so the cluster and the catalog's rows describe the same layout.
class AddDeviceCatalog : public operators_testing::CatalogSessionTest {
 protected:
  void SetUp() override {
    CatalogSessionTest::SetUp();
    useCluster(2, disks);
  }
  // The body runs inside a session, where doFinalProcessing finds its catalog through
  // sessionCatalog(), and after the standard devices are entered.
  void onCluster(const std::function<void(NewCatalog&)>& body) {
    onSession([&](SessionCatalog&, NewCatalog& c) {
      standardDevices(c, {{0, "alpha"}, {1, "beta"}}, disks);
      body(c);
    });
  }
  // Volumes 1 and 2 belong to node 0 and volume 3 to node 1 at offset 0, so the first device added
  // on node 1 lands at offset 1.
  static inline const std::vector<Disk> disks = {
      {1, 0, 0, true}, {2, 0, 1, false}, {3, 1, 0, false}};
};

// pack is not called, so _packed stays false and this test is about the catalog's rows alone.
TEST_F(AddDeviceCatalog, EntersThePhysicalAndItsTerminalVirtualDevice) {
  onCluster([&](NewCatalog& c) {
    AddDevice a;
    ASSERT_EQ(a.initialize(1, 17, char_array_t("new.dev", ""), 4096, 0,
                           char_array_t("NEW_DISK", ""), true),
              0);
    ASSERT_EQ(a.doFinalProcessing(), 0) << internalText();
    partition_map_t map(64);
    // Starts at -1, so the 17 below can only come from the catalog.
    int vdId = -1;
    ASSERT_EQ(c.GetDevMap("NEW_DISK", map, vdId, false), 0) << internalText();
    EXPECT_EQ(vdId, 17);
    int devId = -1;
    bool found = false;
    // Asks for node 1, offset 1: the place right after volume 3.
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, devId, found), 0) << internalText();
    EXPECT_TRUE(found);
    EXPECT_EQ(devId, 17);
    // The same name again is the catalog's refusal, passed on.
    AddDevice again;
    // Volume id and device name are new, which leaves the repeated "NEW_DISK" as the clash.
    ASSERT_EQ(again.initialize(1, 18, char_array_t("other.dev", ""), 4096, 0,
                               char_array_t("NEW_DISK", ""), true),
              0);
    EXPECT_NE(again.doFinalProcessing(), 0);
  });
}

// The devices of the node record in an addition's message.
std::vector<config_dev_t> shipped(const Valise& v) {
  Valise r(v.data(), v.size(), Valise::Source::received);
  int32_t code = 0;
  bool format = false;
  // The opcode is read here because v is the whole message as pack wrote it; start begins after
  // it.
  r.unpackAnInt(code);
  r.unpackABool(format);
  config_info_t cfg;
  r.unpackConfigInfo(cfg);
  std::vector<config_dev_t> devs;
  // A message that cannot be read gives an empty list, which then fails the caller's comparison.
  if (r.error() != 0 || cfg.num_nodes != 1) return devs;
  for (int32_t i = 0; i < cfg.device_count(0); ++i) devs.push_back(cfg.dev_info[0][i]);
  return devs;
}

// The steps depend on their order: each pack ships what the source learned from the additions
// before it.
TEST_F(AddDeviceCatalog, EachAdditionTeachesTheConfigurationSource) {
  // Node 1's record as the coordinator booted with it: volume 3 only.
  config_info_t info;
  info.num_nodes = 1;
  info.node_info = new config_node_t[1];
  info.dev_info = new config_dev_t*[1]();
  info.node_info[0].node_id = 1;
  info.node_info[0].dev_count = 1;
  info.dev_info[0] = new config_dev_t[1];
  info.dev_info[0][0].volid = 3;
  config_copy_text(info.dev_info[0][0].name, config_dev_t::text_size, "d3.dev");
  info.dev_info[0][0].node_id = 1;
  config_table_t table(info);
  PComm master;
  master.setConfigSource(&table);
  // The global is pointed at a local object, so it must be put back before master and table go out
  // of scope. The ASSERTs in the lambda return from the lambda alone, so a failed step still
  // reaches the restoring lines.
  PComm* saved = MasterPComm;
  MasterPComm = &master;
  onCluster([&](NewCatalog& c) {
    struct Step {
      int volId;
      const char* name;
      const char* vdev;
      bool entered;
      std::vector<int> vols;  // shipped, the added one last
    };
    // Volume 2 is not in node 1's record, so pack accepts and ships it, and only the catalog
    // refuses it. The source then learns nothing, and the next step ships 20 in the place where 2
    // stood.
    const Step steps[] = {
        {17, "a.dev", "DISK_A", true, {3, 17}},
        {18, "b.dev", "DISK_B", true, {3, 17, 18}},
        {2, "c.dev", "DISK_C", false, {3, 17, 18, 2}},  // node 0's volume: refused
        {20, "d.dev", "DISK_D", true, {3, 17, 18, 20}},
    };
    for (const Step& k : steps) {
      AddDevice a;
      ASSERT_EQ(a.initialize(1, k.volId, char_array_t(k.name, ""), 4096, 0,
                             char_array_t(k.vdev, ""), true),
                0);
      Valise v;
      ASSERT_EQ(a.pack(v), 0) << k.name << ": " << internalText();
      std::vector<int> vols;
      for (const config_dev_t& d : shipped(v)) vols.push_back(d.volid);
      EXPECT_EQ(vols, k.vols) << k.name;
      // Compares success with the expectation, so the step that must be refused is checked by the
      // same line as the others.
      EXPECT_EQ(a.doFinalProcessing() == 0, k.entered) << k.name << ": " << internalText();
    }
    // The catalog names the entered devices at the offsets they shipped at.
    const std::pair<int, int> rows[] = {{1, 17}, {2, 18}, {3, 20}};
    for (const auto& [offset, vol] : rows) {
      int devId = -1;
      bool found = false;
      ASSERT_EQ(c.GetVDevIdForDev(1, offset, devId, found), 0) << internalText();
      EXPECT_TRUE(found) << offset;
      EXPECT_EQ(devId, vol) << offset;
    }
  });
  MasterPComm = saved;
  master.setConfigSource(nullptr);
}

// Runs outside onCluster, so there is no session whose catalog could be found, and
// doFinalProcessing must stop before its first row.
TEST_F(AddDeviceCatalog, WithoutASessionCatalogNothingIsEntered) {
  AddDevice a;
  ASSERT_EQ(a.initialize(1, 17, char_array_t("new.dev", ""), 4096, 0, char_array_t("X", ""), true),
            0);
  EXPECT_EQ(a.doFinalProcessing(), tarvDB_NOT_OPEN);
}

}  // namespace
