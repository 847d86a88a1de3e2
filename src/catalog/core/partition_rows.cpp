// The catalog object's partitioning rows (SYS_PARTITIONS), kept per store
// id and read through the partitions cache; a temporary relation's
// partitioning that was never stored lives in a dirty cache entry alone.
#include "core/new_catalog.h"
#include "integer_adt.h"
#include "save_error.h"

int NewCatalog::getPartitionsInfo(int storeId, CatalogArray<CpartitionsInfo>& out) {
  if (partitionsCache.Find(CacheKey(storeId), out)) return 0;
  Int4Adt key(storeId);
  if (int e = IndexSelect(out, CpartitionsInfo::e_storeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (out.GetNumberElements() > 0) partitionsCache.Add(CacheKey(storeId), out, false);
  return 0;
}

int NewCatalog::setPartitionsInfo(CpartitionsInfo& row) {
  const int storeId = row.get_storeId();
  // The owner: the relation whose own store this is, else the relation of
  // the named store of that id.
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(storeId, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) {
    CstoresInfo store;
    if (int e = GetStoreByStoreId(storeId, store)) {
      if (e != tarvSTORE_NOT_FOUND) return traceError(e, __FILE__, __LINE__);
      return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    }
    if (int e = getExtentInfo(store.get_relId(), rel)) return traceError(e, __FILE__, __LINE__);
    if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  bool temporary = false;
  IsTempExtent(rel[0].get_name(), temporary);

  CatalogArray<CpartitionsInfo> cached;
  const bool found = partitionsCache.Find(CacheKey(storeId), cached);
  cached.flush();
  bool dirty = false;
  partitionsCache.Flush(CacheKey(storeId), dirty);

  if (temporary && (!found || dirty)) {
    // Never stored: the cache entry is the partitioning's one home.
    CatalogArray<CpartitionsInfo> only;
    if (int e = only.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    partitionsCache.Add(CacheKey(storeId), only, true);
    return 0;
  }
  CatalogArray<CpartitionsInfo> removed;
  Int4Adt key(storeId);
  if (int e = IndexUpdate(removed, CpartitionsInfo::e_storeId, AdtInfo::_eq, key, row))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
