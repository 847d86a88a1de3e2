// The catalog object's index rows (SYS_INDICES): a relation's rows by id or
// through the indices cache by name, one index by its name, the indexes on
// an attribute, and the row of a new index entered, rewritten and removed.
// A cache-only temporary relation's rows live in its dirty indices-cache
// entry alone. The index's own store is made and destroyed elsewhere.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "records/catalog_enums.h"
#include "save_error.h"
#include "string_adt.h"
#include "string_array.h"

namespace {

bool named(CindicesInfo& row, const char* index) {
  const char* n = row.get_name();
  return std::strcmp(n != nullptr ? n : "", index != nullptr ? index : "") == 0;
}

// Calls found(key, row) for each row named index in a dirty entry (the
// index rows of cache-only temporary relations) with its entry's key, in
// the cache's order; a nonzero answer stops the walk and is returned.
template <class Found>
int forCachedIndexRows(CatalogCache<CindicesInfo>& cache, const char* index, Found found) {
  CatalogCacheIterator<CindicesInfo> it(cache);
  CacheKey key;
  CatalogArray<CindicesInfo> rows;
  bool dirty = false;
  while (it.Iter(key, rows, dirty)) {
    if (!dirty) continue;
    for (int i = 0; i < rows.GetNumberElements(); ++i)
      if (named(rows[i], index))
        if (int e = found(key, rows[i])) return e;
  }
  return 0;
}

// Appends copies of the rows named index that the dirty entries hold.
int cachedIndexRows(CatalogCache<CindicesInfo>& cache, const char* index,
                    CatalogArray<CindicesInfo>& out) {
  return forCachedIndexRows(cache, index, [&](const CacheKey&, CindicesInfo& row) {
    if (int e = out.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    return 0;
  });
}

// What a unique index answers for a value another row holds, as the stored
// NAME index does for an index row.
int nameTaken(const char* index, int line) {
  w_rc_t dup = RC(eDUPLICATE);
  SMError(dup) << "an index called " << index << " exists already " << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

}  // namespace

int NewCatalog::getIndicesInfo(int relId, CatalogArray<CindicesInfo>& out) {
  Int4Adt key(relId);
  if (int e = IndexSelect(out, CindicesInfo::e_relId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::getIndicesInfo(const char* relation, CatalogArray<CindicesInfo>& out) {
  if (indicesCache.Find(CacheKey(relation), out)) return 0;
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (isCacheOnly(CacheKey(relation))) {
    // Without a dirty entry it has no index. Stored rows under its id are
    // another's: temporary ids repeat in every catalog object and after a
    // restart.
    out.flush();
  } else if (int e = getIndicesInfo(rel[0].get_relId(), out)) {
    return traceError(e, __FILE__, __LINE__);
  }
  // Kept also when the relation has no index: the empty answer is one.
  indicesCache.Add(CacheKey(relation), out, false);
  return 0;
}

int NewCatalog::getIndicesInfoByIndexName(const char* index, CatalogArray<CindicesInfo>& out) {
  StringAdt key(index);
  if (int e = IndexSelect(out, CindicesInfo::e_name, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (int e = cachedIndexRows(indicesCache, index, out)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::GetIndexOnAttribute(const char* relation, const char* attribute,
                                    CatalogArray<CindicesInfo>& out) {
  CatalogArray<CattributesInfo> attrs;
  if (int e = getAttributesInfo(relation, attrs)) return traceError(e, __FILE__, __LINE__);
  out.flush();
  for (int a = 0; a < attrs.GetNumberElements(); ++a) {
    const char* name = attrs[a].get_name();
    if (name == nullptr || std::strcmp(name, attribute) != 0) continue;
    CatalogArray<CindicesInfo> indexes;
    if (int e = getIndicesInfo(relation, indexes)) return traceError(e, __FILE__, __LINE__);
    for (int i = 0; i < indexes.GetNumberElements(); ++i) {
      Int4OneDArray* keys = indexes[i].get_attrs();
      int first = 0;
      if (keys == nullptr || keys->getVal(0u, first) != 0) {
        // A row without a first key column is damaged; it names no
        // attribute, not the first one.
        IntError(tarvFAILURE) << "the index " << indexes[i].get_name()
                              << " has no first key attribute " << ELoc(__FILE_NAME__, __LINE__);
        continue;
      }
      if (first != attrs[a].get_attrSeq()) continue;
      if (int e = out.addNewRec().copy(indexes[i])) return traceError(e, __FILE__, __LINE__);
    }
  }
  return 0;
}

int NewCatalog::createIndex(const char* relation, const char* attribute, const char* index,
                            bool clustered, AdtInfo::AttrType& type) {
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  // The catalog's relations have their built-in indexes alone: the row of
  // another would name an index that is never built, and that no drop
  // takes away, since the catalog's indexes are never dropped.
  if (rel[0].get_isSystem()) {
    IntError(tarvBAD_PARAMS) << "the system relation " << relation << " takes no new index "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  const int relId = rel[0].get_relId();
  CatalogArray<CattributesInfo> attrs;
  if (int e = getAttributesInfo(relation, attrs)) return traceError(e, __FILE__, __LINE__);
  int found = -1;
  for (int a = 0; a < attrs.GetNumberElements() && found < 0; ++a) {
    const char* name = attrs[a].get_name();
    if (name != nullptr && std::strcmp(name, attribute) == 0) found = a;
  }
  if (found < 0) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  CattributesInfo& attr = attrs[found];
  CtypesInfo typeRow;
  if (int e = getTypesInfo(attr.get_attrTypeId(), typeRow))
    return traceError(e, __FILE__, __LINE__);
  if (!attr.get_isNotNull()) return saveError(tarvNO_IDX_ON_NULLS, __FILE_NAME__, __LINE__);
  if (!typeRow.get_isIndexable()) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);

  StringArray params;
  params.Unpack(typeRow.get_paraVal() != nullptr ? typeRow.get_paraVal() : "[0]");
  AdtInfo::AttrType keyType;
  if (int e = keyType.init(static_cast<AdtInfo::_AttrType>(typeRow.get_baseType()), &params))
    return traceError(e, __FILE__, __LINE__);
  const int kind = tarvAdtInfo.isSpatialAttr(keyType) ? eIndexKind::RTree : eIndexKind::BTree;

  CatalogArray<CdatabasesInfo> dbs;
  StringAdt self(dbName);
  if (int e = Select(dbs, CdatabasesInfo::e_dbName, AdtInfo::_eq, self))
    return traceError(e, __FILE__, __LINE__);
  RectangleAdt universe;
  if (dbs.GetNumberElements() == 1) {
    universe = dbs[0].get_universe();
  } else {
    TarvRectangle none;
    none.nullify();
    universe.set(none);
  }

  const int seq = attr.get_attrSeq();
  std::unique_ptr<Int4OneDArray> keys(BaseCatalogInfo::InitInt4OneDArray(1, &seq));
  if (keys == nullptr) {
    IntError(tarvFAILURE) << "no key array for the index " << index << ' '
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  CindicesInfo row;
  row.set_name(index);
  row.set_indexId(-1);
  row.set_attrs(keys.release());
  row.set_relId(relId);
  row.set_funcId(0);
  row.set_isClustered(clustered);
  row.set_isUnique(false);
  row.set_indexKind(kind);
  row.set_universe(universe);
  row.set_uniqKeys(0);

  // A name names one index of the database: a stored row's (the insert
  // below refuses those for a stored row) or one of this object's
  // cache-only rows. Other objects' cache-only rows are theirs; the root
  // index refuses a second store of the name when the index is built.
  const bool cacheOnly = isCacheOnly(CacheKey(relation));
  CatalogArray<CindicesInfo> taken;
  if (int e = cacheOnly ? getIndicesInfoByIndexName(index, taken)
                        : cachedIndexRows(indicesCache, index, taken))
    return traceError(e, __FILE__, __LINE__);
  if (taken.GetNumberElements() > 0) return nameTaken(index, __LINE__);
  if (cacheOnly) {
    // Never stored: the dirty entry is the relation's indexes' one home. A
    // clean entry holds only the empty answer.
    CatalogArray<CindicesInfo> rows;
    bool dirty = false;
    if (indicesCache.Find(CacheKey(relation), rows, dirty) && !dirty) rows.flush();
    indicesCache.Flush(CacheKey(relation), dirty);
    if (int e = rows.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    indicesCache.Add(CacheKey(relation), rows, true);
    type = keyType;
    return 0;
  }
  if (int e = catops.insert(row, dbName)) return traceError(e, __FILE__, __LINE__);
  bool dirty = false;
  indicesCache.Flush(CacheKey(relation), dirty);
  type = keyType;
  return 0;
}

int NewCatalog::removeIndexRows(const char* index) {
  std::string text;
  if (int e = equalityPredicate("NAME", index, text)) return traceError(e, __FILE__, __LINE__);
  std::istringstream predicate(text);
  CindicesInfo rec;
  if (int e = catops.remove(rec, dbName, predicate)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::replaceCachedIndexRow(const char* relation, const char* index, CindicesInfo* row) {
  CatalogArray<CindicesInfo> rows;
  bool dirty = false;
  if (indicesCache.Find(CacheKey(relation), rows, dirty) && !dirty) rows.flush();
  CatalogArray<CindicesInfo> kept;
  for (int i = 0; i < rows.GetNumberElements(); ++i)
    if (!named(rows[i], index))
      if (int e = kept.addNewRec().copy(rows[i])) return traceError(e, __FILE__, __LINE__);
  if (row != nullptr)
    if (int e = kept.addNewRec().copy(*row)) return traceError(e, __FILE__, __LINE__);
  rows.flush();
  indicesCache.Flush(CacheKey(relation), dirty);
  indicesCache.Add(CacheKey(relation), kept, true);
  return 0;
}

int NewCatalog::dropIndex(const char* index) {
  // A name a cache-only temporary relation's index holds names that index
  // in this object (createIndex keeps it from the stored names this object
  // sees): its row goes from the dirty entry, and nothing stored is
  // touched. The holders are named first: the cache is not changed while
  // it is walked.
  std::vector<std::string> holders;
  (void)forCachedIndexRows(indicesCache, index, [&](const CacheKey& key, CindicesInfo&) {
    if (holders.empty() || holders.back() != key.GetString()) holders.emplace_back(key.GetString());
    return 0;
  });
  for (const std::string& relation : holders)
    if (int e = replaceCachedIndexRow(relation.c_str(), index, nullptr))
      return traceError(e, __FILE__, __LINE__);
  if (!holders.empty()) return 0;
  if (int e = removeIndexRows(index)) return traceError(e, __FILE__, __LINE__);
  // The name does not tell whose entry held the row: every clean entry goes.
  indicesCache.FlushAll(false);
  return 0;
}

int NewCatalog::updateIndexInfo(CindicesInfo& row) {
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(row.get_relId(), rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const char* relation = rel[0].get_name();
  if (relation != nullptr && isCacheOnly(CacheKey(relation))) {
    if (int e = replaceCachedIndexRow(relation, row.get_name(), &row))
      return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  bool dirty = false;
  indicesCache.Flush(CacheKey(relation != nullptr ? relation : ""), dirty);
  if (int e = removeIndexRows(row.get_name() != nullptr ? row.get_name() : ""))
    return traceError(e, __FILE__, __LINE__);
  if (int e = catops.insert(row, dbName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
