// The catalog object's drop of a relation, view or procedure: the rows its
// creation and later definitions wrote in nine catalog relations, and the
// session's cache entries of them. A temporary relation's rows that live
// only in dirty cache entries go with the entries; the catalog relations
// are then left alone, so the drop of a temporary relation this object
// made writes nothing and takes no lock. Nothing is undone here: a failed
// step leaves the steps before it done, for the statement's abort to take
// back.
#include "access/privileges.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "save_error.h"
#include "string_adt.h"

namespace {

// Built-in types (the system catalog's) carry ids 0 to 1000 and are shared
// by every relation; only a relation's own types lie outside.
bool ownType(int typeId) { return typeId > 1000 || typeId < 0; }

}  // namespace

int NewCatalog::dropExtent(const char* name, bool) {
  if (!isOpen) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (name == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  bool temporary = false;
  IsTempExtent(name, temporary);

  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(name, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() != 1) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const int relId = rel[0].get_relId();
  const int typeId = rel[0].get_typeId();
  rel.flush();

  // Read while the relation's row is there to lead to them: the lookup by
  // name goes through that row when the attributes are not cached.
  CatalogArray<CattributesInfo> attrs;
  if (int e = getAttributesInfo(name, attrs)) return traceError(e, __FILE__, __LINE__);

  bool dirty = false;
  relationsCache.Flush(CacheKey(name), dirty);
  // Made by this object and never stored: its index, statistics and
  // privilege rows are in its entries alone (isCacheOnly).
  const bool cacheOnly = temporary && dirty;
  if (!cacheOnly) {
    CatalogArray<CrelationsInfo> rows;
    StringAdt key(name);
    if (int e = IndexRemove(rows, CrelationsInfo::e_name, AdtInfo::_eq, key))
      return traceError(e, __FILE__, __LINE__);
  }

  for (int i = 0; i < attrs.GetNumberElements(); ++i) {
    const int attrType = attrs[i].get_attrTypeId();
    if (!ownType(attrType)) continue;
    if (int e = DropType(attrType, temporary)) return traceError(e, __FILE__, __LINE__);
  }
  attrs.flush();
  attributesCache.Flush(CacheKey(name), dirty);
  if (!(temporary && dirty)) {
    CatalogArray<CattributesInfo> rows;
    Int4Adt key(typeId);
    if (int e = IndexRemove(rows, CattributesInfo::e_tupleTypeId, AdtInfo::_eq, key))
      return traceError(e, __FILE__, __LINE__);
  }
  if (int e = DropType(typeId, temporary)) return traceError(e, __FILE__, __LINE__);

  Int4Adt id(relId);
  partitionsCache.Flush(CacheKey(relId), dirty);
  if (!(temporary && dirty)) {
    CatalogArray<CpartitionsInfo> rows;
    if (int e = IndexRemove(rows, CpartitionsInfo::e_storeId, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
  }

  // A temporary relation's stored sort order is known only from a clean
  // entry: one that was read from SYS_ORDERING.
  const bool orderingCached = orderingCache.Flush(CacheKey(name), dirty);
  if (!temporary || (orderingCached && !dirty)) {
    CatalogArray<CorderingInfo> rows;
    if (int e = IndexRemove(rows, CorderingInfo::e_relId, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
  }

  if (!cacheOnly) {
    CatalogArray<CindicesInfo> indices;
    if (int e = IndexRemove(indices, CindicesInfo::e_relId, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
  }
  // No entry under the name stays, nor one of its stores: a relation made
  // again under the name in this transaction would be handed them.
  indicesCache.Flush(CacheKey(name), dirty);
  ForgetStoresOf(name, temporary);
  statisticsCache.Flush(CacheKey(relId), dirty);
  if (!cacheOnly) {
    CatalogArray<CstatisticsInfo> statistics;
    if (int e = IndexRemove(statistics, CstatisticsInfo::e_relId, AdtInfo::_eq, id))
      return traceError(e, __FILE__, __LINE__);
  }
  if (cacheOnly) {
    // Its attribute-store rows, like its others, are in its entry alone
    // (AssociateStoreWithAttribute): the stored ones under its id are
    // another object's.
    attribute_storesCache.Flush(CacheKey(relId), dirty);
    privilegesCache.Flush(CacheKey(name), dirty);
  } else if (int e = DropAttributeStores(relId, temporary)) {
    return traceError(e, __FILE__, __LINE__);
  } else if (int e = CatPrivileges::RemoveGrantsOn(*this, name)) {
    return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int NewCatalog::DropType(int typeId, bool isTemp) {
  bool dirty = false;
  typesCache.Flush(CacheKey(typeId), dirty);
  if (isTemp && dirty) return 0;
  CatalogArray<CtypesInfo> rows;
  Int4Adt key(typeId);
  if (int e = IndexRemove(rows, CtypesInfo::e_typeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
