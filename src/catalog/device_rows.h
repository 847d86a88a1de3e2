// What the device members of the session catalog share in reading the rows
// of SYS_DEVICES and SYS_VDEVICES.
#pragma once

#include <cstring>

#include "adt_error.h"
#include "error.h"
#include "new_catalog.h"
#include "one_d_array_adt.h"

namespace device_rows {

// Entry i of a device array into out, or the array's data-type error
// reported with "In call  " and the place (file, line) and returned.
inline int entry(Int4OneDArray* a, int i, int& out, const char* file, int line) {
  const int rc = a == nullptr ? adtOUT_OF_BOUNDS : a->getVal(static_cast<unsigned>(i), out);
  if (rc != 0) ADTError(rc) << "In call  " << ELoc(file, line);
  return rc;
}

inline int entries(Int4OneDArray* a) { return a == nullptr ? 0 : static_cast<int>(a->dim()); }

// The names that may stand on several rows, the newest being current.
inline bool isGrowingStandardName(const char* name) {
  return std::strcmp(name, NewCatalog::CAT_VDEV_NAME) == 0 ||
         std::strcmp(name, NewCatalog::DAT_VDEV_NAME) == 0 ||
         std::strcmp(name, NewCatalog::ALL_VDEV_NAME) == 0;
}

}  // namespace device_rows
