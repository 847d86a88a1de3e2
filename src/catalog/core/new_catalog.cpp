// The session's catalog object: its caches, counters and flushing, the
// generic row access through the catalog indexes, and the relation and
// attribute lookups.
#include "core/new_catalog.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "error.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "save_error.h"
#include "string_adt.h"

const char* NewCatalog::CAT_VDEV_NAME = "SYS_CATALOG_DEV";
const char* NewCatalog::DAT_VDEV_NAME = "SYS_DATA_DEV";
const char* NewCatalog::ALL_VDEV_NAME = "SYS_ALL_DEV";
const char* NewCatalog::ALL_NODE_VDEV_NAME = "SYS_1_PER_NODE_DEV";
const char* NewCatalog::ALL_PHY_NODE_VDEV_NAME = "SYS_1_PER_PHY_NODE_DEV";
int32_t NewCatalog::CAT_VDID = 10000;
int32_t NewCatalog::DAT_VDID = 10001;
int32_t NewCatalog::ALL_VDID = 10002;
int32_t NewCatalog::ALL_NODE_VDID = 10003;
int32_t NewCatalog::ALL_PHY_NODE_VDID = 10004;
int32_t NewCatalog::CUR_MAX_VDID = 10000;

namespace {
// The parts a cache key can have; a cache given both can be searched by either.
constexpr int32_t kName = CacheKey::kName;
constexpr int32_t kInt = CacheKey::kInteger;
}  // namespace

// Each cache is told which key parts its entries carry. The relations cache takes name and number,
// so a row read by name is later found by id as well. The row operations hold the address of this
// object's own storage member and must not be used after the object is gone.
NewCatalog::NewCatalog(CatalogSession* schema)
    : storage(*this, schema),
      catops(&storage),
      indicesCache(nullptr, kName),
      relationsCache(nullptr, kName | kInt),
      attributesCache(nullptr, kName),
      typesCache(nullptr, kInt),
      orderingCache(nullptr, kName),
      partitionsCache(nullptr, kInt),
      storesCache(nullptr, kName),
      attribute_storesCache(nullptr, kName | kInt),
      vdevicesCache(nullptr, kInt),
      statisticsCache(nullptr, kInt) {}

int NewCatalog::Storage::attributes(const char* relation, std::vector<AttrRec>& out) {
  // Without a session schema the question is answered with an error, not with an empty list, which
  // would read as a relation without attributes.
  if (_schema == nullptr) {
    IntError(tarvNOT_IMPLEMENTED) << "the attributes of " << relation
                                  << " are not known to this catalog "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_IMPLEMENTED;
  }
  if (int e = _schema->attributes(relation, out)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::closeDb() {
  // Only the database name is cleared; cached rows stay until they are flushed or a transaction
  // ends.
  dbName[0] = '\0';
  return 0;
}

namespace {
// A commit keeps the clean entries: each cache checks them against the
// catalog's changes before it uses them again.
template <class T>
void endTransaction(CatalogCache<T>& cache, bool aborted) {
  if (aborted) {
    cache.Rollback();
  } else {
    cache.Commit(true);
  }
}
}  // namespace

// Ends the transaction for every row cache: force means an abort and rolls them back, otherwise
// they commit. The disk device list is dropped on an abort only.
int NewCatalog::FlushCache(bool force) {
  // The rows of this object's temporary relations live in the dirty
  // entries alone: an abort takes back only what its own transaction did
  // to them, never what an earlier one committed.
  forEachRowsCache([&](auto& cache) { endTransaction(cache, force); });
  if (force) diskDevices.clear();
  // The count rose once when the privileges changed and rises again at commit. If a change takes
  // it from 4 to 5 and another object catches up at 5, the commit's 6 makes that object read
  // again, now with the committed rows.
  if (privilegesChangedHere && !force) ++privilegesGeneration;
  privilegesChangedHere = false;
  return 0;
}

void NewCatalog::ownRowsChange(uint64_t from, uint64_t to) {
  forEachRowsCache([&](auto& cache) { cache.OwnChange(from, to); });
  // The mark moves only if it stood exactly at from. With a change from 7 to 9, a mark of 7
  // becomes 9, while a mark of 5 stays, since it had already missed something earlier.
  if (diskDevicesSince == from) diskDevicesSince = to;
}

// One count for all catalog objects; each compares it with the value it last saw.
uint64_t NewCatalog::privilegesGeneration = 0;

void NewCatalog::privilegesChanged() {
  ++privilegesGeneration;
  privilegesChangedHere = true;
}

// A false answer is given once per change: the call records the new count, so the next one returns
// true. A caller that gets false must refresh what it holds then and there.
bool NewCatalog::privilegesCurrent() {
  if (privilegesSeen == privilegesGeneration) return true;
  privilegesSeen = privilegesGeneration;
  return false;
}

// True only if the relations cache holds a dirty entry with a row whose name is temporary. A miss
// is not looked up in the store, so a relation that is unknown here counts as stored.
bool NewCatalog::isCacheOnly(const CacheKey& relation) {
  CatalogArray<CrelationsInfo> rows;
  bool dirty = false;
  if (!relationsCache.Find(relation, rows, dirty) || !dirty || rows.GetNumberElements() == 0)
    return false;
  bool temporary = false;
  IsTempExtent(rows[0].get_name(), temporary);
  return temporary;
}

int NewCatalog::GetNextRelationId(bool temporary) {
  // Temporary ids count downwards and never ask the database: a counter at n gives n now and n-1
  // next time.
  if (temporary) return NextTempRelationId--;
  return database.GetUniqueId();
}

// Types and relations draw from the same sequences, so an id given to one is not given to the
// other by the same counter.
int NewCatalog::GetNextTypeId(bool temporary) { return GetNextRelationId(temporary); }

// --- generic row access ---

void NewCatalog::indexName(BaseCatalogArray& array, int attr, char* out, size_t size) {
  // With no room even for the terminator, nothing is written.
  if (size == 0) return;
  // "<relation>_<attribute>", cut to size: copied, not formatted, as every
  // INSERT's statistics name the relations' index twice.
  BaseCatalogInfo* t = array.GetType();
  // One byte is always kept for the terminator: a size of 8 cuts SYS_INDICES_RELID to SYS_IND.
  size_t at = 0;
  for (const char* part : {t->relname(), "_", t->attrname(attr)})
    for (; *part != '\0' && at + 1 < size; ++part) out[at++] = *part;
  out[at] = '\0';
}

int NewCatalog::Select(BaseCatalogArray& array, int attr, AdtInfo::Operators op,
                       const baseAdt& value) {
  // Emptied first, so the answer never mixes with old rows; after a failure the old rows are gone
  // too.
  array.flush();
  if (int e = catops.fillCache(array, *array.GetType(), dbName, attr, op, &value))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::IndexSelect(BaseCatalogArray& array, int attr, AdtInfo::Operators op,
                            const baseAdt& value) {
  // With the indexes off the same question goes to Select, which needs no index name.
  if (!useIndices) {
    if (int e = Select(array, attr, op, value)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  // The index name comes from the array's type and not from its rows, so flushing before indexName
  // is harmless.
  array.flush();
  char index[200];
  indexName(array, attr, index, sizeof(index));
  if (int e = catops.IndexSelect(index, array, attr, op, value))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::IndexRemove(BaseCatalogArray& array, int attr, AdtInfo::Operators op,
                            const baseAdt& value) {
  if (!useIndices) {
    // Removing nothing and reporting success would leave rows the caller
    // believes gone.
    std::cout << "ERROR NEED INDICES" << std::endl;
    IntError(tarvINDEX_DOESNT_EXIST)
        << "rows of " << array.GetType()->relname()
        << " are removed only through its indexes, which are off " << ELoc(__FILE_NAME__, __LINE__);
    return tarvINDEX_DOESNT_EXIST;
  }
  array.flush();
  char index[200];
  indexName(array, attr, index, sizeof(index));
  if (int e = catops.IndexRemove(index, array, attr, op, value))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::IndexUpdate(BaseCatalogArray& array, int attr, AdtInfo::Operators op,
                            const baseAdt& value, BaseCatalogInfo& record) {
  if (!useIndices) {
    if (int e = IndexRemove(array, attr, op, value)) return traceError(e, __FILE__, __LINE__);
    if (int e = catops.insert(record, dbName)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  array.flush();
  char index[200];
  indexName(array, attr, index, sizeof(index));
  if (int e = catops.IndexReplace(index, array, attr, op, value, record))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// The output parameter is itself the loop counter. On failure it is left at the number of
// attributes, one past the last valid position, so it must not be used unless 0 is returned. Case
// matters in the comparison.
int NewCatalog::GetAttrByName(BaseCatalogInfo& record, const char* name, int& attr) {
  const int n = record.numattr();
  for (attr = 0; attr < n; ++attr)
    if (std::strcmp(name, record.attrname(attr)) == 0) return 0;
  return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
}

// --- relation and attribute lookup ---

int NewCatalog::getExtentInfo(const char* name, CatalogArray<CrelationsInfo>& rel) {
  if (relationsCache.Find(CacheKey(name), rel)) return 0;
  // For such a name the answer is empty and successful, without a read of the stored rows.
  if (drawnTemp(name)) {
    rel.flush();
    return 0;
  }
  StringAdt value(name);
  if (int e = IndexSelect(rel, CrelationsInfo::e_name, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  // An empty answer is not cached, so a relation created later is found by the next call. The key
  // carries the id as well, which lets the overload by id use this entry.
  if (rel.GetNumberElements() > 0)
    relationsCache.Add(CacheKey(name, rel[0].get_relId()), rel, false);
  return 0;
}

int NewCatalog::getExtentInfo(int relId, CatalogArray<CrelationsInfo>& rel) {
  if (relationsCache.Find(CacheKey(relId), rel)) return 0;
  Int4Adt value(relId);
  if (int e = IndexSelect(rel, CrelationsInfo::e_relId, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() > 0) {
    // A row without a name cannot carry the name part the cache's entries
    // need; it is answered but not kept.
    const char* n = rel[0].get_name();
    if (n != nullptr) relationsCache.Add(CacheKey(n, relId), rel, false);
  }
  return 0;
}

// Takes the relation's tuple type id, not its relation id, and reads the rows on every call.
int NewCatalog::getAttributesInfo(int typeId, CatalogArray<CattributesInfo>& attrs) {
  Int4Adt value(typeId);
  if (int e = IndexSelect(attrs, CattributesInfo::e_tupleTypeId, AdtInfo::_eq, value))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::getAttributesInfo(const char* relName, CatalogArray<CattributesInfo>& attrs) {
  if (attributesCache.Find(CacheKey(relName), attrs)) return 0;
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relName, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int e = getAttributesInfo(rel[0].get_typeId(), attrs))
    return traceError(e, __FILE__, __LINE__);
  // Reached only after both lookups succeeded, so a failure is never kept as an answer.
  attributesCache.Add(CacheKey(relName), attrs, false);
  return 0;
}

const char* convert2iid(const char* name) {
  // Returns its argument unchanged; the work is the side effect. For R_I it looks up DEBUGDB.R_I
  // and prints that index if the name resolves, and otherwise stays silent. The name must not be
  // null.
  const std::string file = std::string("DEBUGDB") + "." + name;
  stid_t index;
  CatalogOps ops;
  if (ops.fnameToFid(file.c_str(), index) == 0) (void)os_m::print_index(index);
  return name;
}
