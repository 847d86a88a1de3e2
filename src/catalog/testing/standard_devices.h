// For tests and benchmarks: the five standard virtual devices created as
// system initialisation creates them, in their order, with the given
// members.
#pragma once

#include <cstdint>
#include <vector>

#include "core/new_catalog.h"

namespace catalog_testing {

// The standard device ids and the id counter, saved when made and put back
// by restore: a test that enters devices moves these process-wide values.
class SavedDeviceIds {
 public:
  SavedDeviceIds()
      : ids{NewCatalog::CAT_VDID,      NewCatalog::DAT_VDID,          NewCatalog::ALL_VDID,
            NewCatalog::ALL_NODE_VDID, NewCatalog::ALL_PHY_NODE_VDID, NewCatalog::CUR_MAX_VDID} {}
  void restore() const {
    NewCatalog::CAT_VDID = ids[0];
    NewCatalog::DAT_VDID = ids[1];
    NewCatalog::ALL_VDID = ids[2];
    NewCatalog::ALL_NODE_VDID = ids[3];
    NewCatalog::ALL_PHY_NODE_VDID = ids[4];
    NewCatalog::CUR_MAX_VDID = ids[5];
  }

 private:
  int32_t ids[6];
};

// Members of SYS_CATALOG_DEV, SYS_DATA_DEV, SYS_ALL_DEV, SYS_1_PER_NODE_DEV
// and SYS_1_PER_PHY_NODE_DEV. 0 or the first error.
inline int addStandardDevices(NewCatalog& c, const std::vector<int>& cat,
                              const std::vector<int>& dat, const std::vector<int>& all,
                              const std::vector<int>& perNode, const std::vector<int>& perPhy) {
  const std::pair<const char*, const std::vector<int>*> standard[] = {
      {NewCatalog::CAT_VDEV_NAME, &cat},
      {NewCatalog::DAT_VDEV_NAME, &dat},
      {NewCatalog::ALL_VDEV_NAME, &all},
      {NewCatalog::ALL_NODE_VDEV_NAME, &perNode},
      {NewCatalog::ALL_PHY_NODE_VDEV_NAME, &perPhy}};
  for (const auto& [name, members] : standard) {
    int id = 0;
    if (int e = c.AddVDevice(name, id, static_cast<int>(members->size()), members->data(),
                             "HORIZONTAL"))
      return e;
  }
  return 0;
}

}  // namespace catalog_testing
