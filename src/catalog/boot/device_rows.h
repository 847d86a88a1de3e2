// What the device members of the session catalog share in reading the rows
// of SYS_DEVICES and SYS_VDEVICES.
#pragma once

#include <cstdint>
#include <cstring>

#include "adt_error.h"
#include "core/new_catalog.h"
#include "error.h"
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

// Entries 0 to n - 1 into out: straight from the local chunk when the
// array holds them there (device arrays are short and always do), else one
// by one, the first failure reported as entry does.
inline int firstEntries(Int4OneDArray* a, int n, int* out, const char* file, int line) {
  if (n <= 0) return 0;
  if (a != nullptr && a->localElementCount() >= static_cast<uint64_t>(n) &&
      a->localData() != nullptr) {
    std::memcpy(out, a->localData(), static_cast<size_t>(n) * sizeof(int));
    return 0;
  }
  for (int i = 0; i < n; ++i)
    if (int e = entry(a, i, out[i], file, line)) return e;
  return 0;
}

// The names that may stand on several rows, the newest being current.
inline bool isGrowingStandardName(const char* name) {
  return std::strcmp(name, NewCatalog::CAT_VDEV_NAME) == 0 ||
         std::strcmp(name, NewCatalog::DAT_VDEV_NAME) == 0 ||
         std::strcmp(name, NewCatalog::ALL_VDEV_NAME) == 0;
}

}  // namespace device_rows
