// The device addition's final processing on a scratch system catalog: the
// node's new physical device and its "TERMINAL" virtual device, whose id is
// the device's volume id.
#include <gtest/gtest.h>

#include <functional>

#include "catalog_session.h"
#include "framework/add_device.h"
#include "probe_operators.h"

namespace {

using catalog_testing::internalText;

class AddDeviceCatalog : public operators_testing::CatalogSessionTest {
 protected:
  void SetUp() override {
    CatalogSessionTest::SetUp();
    useCluster(2, disks);
  }
  void onCluster(const std::function<void(NewCatalog&)>& body) {
    onSession([&](SessionCatalog&, NewCatalog& c) {
      standardDevices(c, {{0, "alpha"}, {1, "beta"}}, disks);
      body(c);
    });
  }
  static inline const std::vector<Disk> disks = {
      {1, 0, 0, true}, {2, 0, 1, false}, {3, 1, 0, false}};
};

TEST_F(AddDeviceCatalog, EntersThePhysicalAndItsTerminalVirtualDevice) {
  onCluster([&](NewCatalog& c) {
    AddDevice a;
    ASSERT_EQ(a.initialize(1, 17, char_array_t("new.dev", ""), 4096, 0,
                           char_array_t("NEW_DISK", ""), true),
              0);
    ASSERT_EQ(a.doFinalProcessing(), 0) << internalText();
    partition_map_t map(64);
    int vdId = -1;
    ASSERT_EQ(c.GetDevMap("NEW_DISK", map, vdId, false), 0) << internalText();
    EXPECT_EQ(vdId, 17);
    int devId = -1;
    bool found = false;
    ASSERT_EQ(c.GetVDevIdForDev(1, 1, devId, found), 0) << internalText();
    EXPECT_TRUE(found);
    EXPECT_EQ(devId, 17);
    // The same name again is the catalog's refusal, passed on.
    AddDevice again;
    ASSERT_EQ(again.initialize(1, 18, char_array_t("other.dev", ""), 4096, 0,
                               char_array_t("NEW_DISK", ""), true),
              0);
    EXPECT_NE(again.doFinalProcessing(), 0);
  });
}

TEST_F(AddDeviceCatalog, WithoutASessionCatalogNothingIsEntered) {
  AddDevice a;
  ASSERT_EQ(a.initialize(1, 17, char_array_t("new.dev", ""), 4096, 0, char_array_t("X", ""), true),
            0);
  EXPECT_EQ(a.doFinalProcessing(), tarvDB_NOT_OPEN);
}

}  // namespace
