// The catalog object's partitioning rows (SYS_PARTITIONS), kept per store
// id and read through the partitions cache.
#include "integer_adt.h"
#include "new_catalog.h"
#include "save_error.h"

int NewCatalog::getPartitionsInfo(int storeId, CatalogArray<CpartitionsInfo>& out) {
  if (partitionsCache.Find(CacheKey(storeId), out)) return 0;
  Int4Adt key(storeId);
  if (int e = IndexSelect(out, CpartitionsInfo::e_storeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (out.GetNumberElements() > 0) partitionsCache.Add(CacheKey(storeId), out, false);
  return 0;
}
