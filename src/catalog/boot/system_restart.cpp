// System restart: the virtual-device id counter of this process moved
// above every id the catalog of an existing installation holds, so a new
// virtual device never repeats a stored one.
#include <cstdint>

#include "core/new_catalog.h"
#include "error.h"
#include "facade/temporary_catalog.h"
#include "save_error.h"

int NewCatalog::systemRestart() {
  TemporaryCatalog temporary;
  NewCatalog& cat = temporary.catalog();
  cat.openSystemCatalogForBoot();
  int maxId = 0;
  if (int e = cat.GetMaxVDid(maxId)) return traceError(e, __FILE__, __LINE__);
  if (maxId == INT32_MAX) {
    // A stored id no device can follow: refused, never wrapped.
    IntError(tarvINTERNAL_OVERFLOW)
        << "the virtual device id " << maxId << " leaves no id for a new device "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvINTERNAL_OVERFLOW;
  }
  CUR_MAX_VDID = maxId + 1;
  return 0;
}
