// The catalog object's store rows (SYS_STORES): the named stores a relation
// owns beside its own, found by relation, store id or store name, created
// with a fresh id and dropped with their partitioning rows. A temporary
// relation's stores live in its dirty stores-cache entry alone unless its
// stored rows were read into a clean one first.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "save_error.h"
#include "string_adt.h"

namespace {

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The first row of the cache, newest entry first and in row order within
// an entry, for which match holds; null when none does. The pointer is
// good while rows, which shares the entry's block, lives.
template <class Match>
CstoresInfo* findInCache(CatalogCache<CstoresInfo>& cache, CatalogArray<CstoresInfo>& rows,
                         Match match) {
  CatalogCacheIterator<CstoresInfo> it(cache);
  CacheKey key;
  bool dirty = false;
  while (it.Iter(key, rows, dirty)) {
    for (int i = 0; i < rows.GetNumberElements(); ++i)
      if (match(rows[i])) return &rows[i];
  }
  return nullptr;
}

// "and", then the two equalities on the store's NAME and RELID, so that
// only the named relation's row of that name goes.
int storePredicate(const char* store, int relId, std::string& out) {
  std::string name, rel;
  if (int e = equalityPredicate("NAME", store, name)) return traceError(e, __FILE__, __LINE__);
  if (int e = equalityPredicate("RELID", relId, rel)) return traceError(e, __FILE__, __LINE__);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  out = "and " + name + " " + rel;
  return 0;
}

}  // namespace

int NewCatalog::GetStores(int relId, CatalogArray<CstoresInfo>& out) {
  Int4Adt key(relId);
  if (int e = IndexSelect(out, CstoresInfo::e_relId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetStores(const char* relation, CatalogArray<CstoresInfo>& out) {
  if (storesCache.Find(CacheKey(relation), out)) return 0;
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (isCacheOnly(CacheKey(relation))) {
    // Without a dirty entry it has no named store, and nothing is read:
    // stored rows under its id are another's. Not kept, so that a store
    // made later goes into its entry alone.
    out.flush();
    return 0;
  }
  if (int e = GetStores(rel[0].get_relId(), out)) return traceError(e, __FILE__, __LINE__);
  storesCache.Add(CacheKey(relation), out, false);
  return 0;
}

int NewCatalog::GetStoreByStoreId(int storeId, CstoresInfo& out) {
  CatalogArray<CstoresInfo> rows;
  if (CstoresInfo* row = findInCache(storesCache, rows,
                                     [&](CstoresInfo& r) { return r.get_storeId() == storeId; })) {
    if (int e = out.copy(*row)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  Int4Adt key(storeId);
  if (int e = IndexSelect(rows, CstoresInfo::e_storeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 0) {
    IntError(tarvSTORE_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "Store id " << storeId;
    return tarvSTORE_NOT_FOUND;
  }
  if (int e = out.copy(rows[0])) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetStoreByStoreName(const char* store, CstoresInfo& out) {
  const char* name = orEmpty(store);
  CatalogArray<CstoresInfo> rows;
  if (CstoresInfo* row = findInCache(storesCache, rows, [&](CstoresInfo& r) {
        return std::strcmp(orEmpty(r.get_name()), name) == 0;
      })) {
    if (int e = out.copy(*row)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  StringAdt key(name);
  if (int e = IndexSelect(rows, CstoresInfo::e_name, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 0) return saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int e = out.copy(rows[0])) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetExtentIdByStoreName(const char* store, int& relId) {
  CstoresInfo row;
  if (int e = GetStoreByStoreName(store, row)) return traceError(e, __FILE__, __LINE__);
  relId = row.get_relId();
  return 0;
}

int NewCatalog::CreateStore(const char* relation, const char* store) {
  // A name a listing would cut may be another store's, and one the drop's
  // predicate text cannot carry could never be dropped.
  if (int e = checkNewName("store", store, true)) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  bool temporary = false;
  IsTempExtent(relation, temporary);
  const int storeId = GetNextRelationId(temporary);
  // The database's sequence is spent (recorded there); no store gets id 0.
  if (!temporary && storeId == 0) return traceError(tarvINTERNAL_OVERFLOW, __FILE__, __LINE__);

  CstoresInfo row;
  row.set_name(store);
  row.set_relId(rel[0].get_relId());
  row.set_storeId(storeId);
  row.set_reference_count(1);
  row.InitNullFields();

  CatalogArray<CstoresInfo> rows;
  const bool found = storesCache.Find(CacheKey(relation), rows);
  bool dirty = false;
  storesCache.Flush(CacheKey(relation), dirty);
  if (temporary && (!found || dirty)) {
    // Never stored: the cache entry is the stores' one home.
    if (int e = rows.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    storesCache.Add(CacheKey(relation), rows, true);
    return 0;
  }
  if (int e = catops.insert(row, dbName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::DropStore(const char* relation, const char* store) {
  const char* name = orEmpty(store);
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const int relId = rel[0].get_relId();

  CatalogArray<CstoresInfo> rows;
  const bool found = storesCache.Find(CacheKey(relation), rows);
  bool dirty = false;
  storesCache.Flush(CacheKey(relation), dirty);
  if (found && dirty) {
    // The stores exist only in the cache: the others go back, and the
    // dropped one's partitioning, cache-only too, goes with it.
    CatalogArray<CstoresInfo> kept;
    bool dropped = false;
    int droppedId = 0;
    for (int i = 0; i < rows.GetNumberElements(); ++i) {
      if (std::strcmp(orEmpty(rows[i].get_name()), name) == 0) {
        dropped = true;
        droppedId = rows[i].get_storeId();
        continue;
      }
      if (int e = kept.addNewRec().copy(rows[i])) return traceError(e, __FILE__, __LINE__);
    }
    if (kept.GetNumberElements() > 0) storesCache.Add(CacheKey(relation), kept, true);
    if (dropped) {
      bool partDirty = false;
      partitionsCache.Flush(CacheKey(droppedId), partDirty);
    }
    return 0;
  }

  CstoresInfo row;
  if (int e = GetStoreByStoreName(name, row)) return traceError(e, __FILE__, __LINE__);
  // Store names are unique in a database: a store of another relation is
  // not this relation's, and neither it nor its partitioning is touched.
  if (row.get_relId() != relId) {
    IntError(tarvFILE_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << "The store " << name
                                 << " is not a store of " << orEmpty(relation);
    return tarvFILE_NOT_FOUND;
  }
  const int storeId = row.get_storeId();
  std::string predicate;
  if (int e = storePredicate(name, relId, predicate)) return traceError(e, __FILE__, __LINE__);
  std::istringstream in(predicate);
  CstoresInfo names;
  if (int e = catops.remove(names, dbName, in)) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CpartitionsInfo> parts;
  Int4Adt key(storeId);
  if (int e = IndexRemove(parts, CpartitionsInfo::e_storeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  // A cached copy of the removed partitioning would outlive its rows.
  bool partDirty = false;
  partitionsCache.Flush(CacheKey(storeId), partDirty);
  return 0;
}

int NewCatalog::AssociateStoreWithRelation(const char* relation, const char* store) {
  // Checked before the drop: a name the creation refuses leaves the store.
  if (int e = checkNewName("store", store, true)) return traceError(e, __FILE__, __LINE__);
  CstoresInfo row;
  if (int e = GetStoreByStoreName(store, row)) return traceError(e, __FILE__, __LINE__);
  if (int e = DropStore(relation, store)) return traceError(e, __FILE__, __LINE__);
  if (int e = CreateStore(relation, store)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

void NewCatalog::ForgetStoresOf(const char* relation, bool temporary) {
  CatalogArray<CstoresInfo> rows;
  bool dirty = false;
  if (!storesCache.Find(CacheKey(relation), rows, dirty)) return;
  // A temporary relation's dirty entry is its stores' one home: they go
  // with it, and so do their partitionings, kept in the cache alone too.
  std::vector<int> cacheOnly;
  if (temporary && dirty)
    for (int i = 0; i < rows.GetNumberElements(); ++i) cacheOnly.push_back(rows[i].get_storeId());
  rows.flush();
  storesCache.Flush(CacheKey(relation), dirty);
  for (int id : cacheOnly) partitionsCache.Flush(CacheKey(id), dirty);
}
