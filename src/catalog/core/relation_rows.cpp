// The session catalog's relation rows: the relations of the open database,
// a relation's row rewritten, and the counts of a load folded into its size
// statistics.
#include <cmath>

#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "save_error.h"
#include "string_adt.h"

namespace {

// The catalog's own relations and views have ids up to this one.
constexpr int kLastCatalogRelId = 1000;

// The bytes of a page; NUMPAGES counts pages of this size.
constexpr double kPageBytes = 8192;

// The pages of a relation after a change of bytesLoaded bytes (negative
// for removals): a page holds 1 / 1.2 of its bytes in tuples, the rest
// going to record and page headers and free space. Kept as a fraction, so
// that the rows of many small inserts add up, and never below 0; a damaged
// figure that is no number counts as 0.
double foldLoadedPages(double numPages, int32_t bytesLoaded) {
  const double sum = numPages + 1.2 * static_cast<double>(bytesLoaded) / kPageBytes;
  if (std::isnan(sum) || sum <= 0) return 0.0;
  return sum;
}

}  // namespace

int NewCatalog::GetAllExtentInfo(CatalogArray<CrelationsInfo>& rels) {
  Int4Adt last(kLastCatalogRelId);
  if (int e = Select(rels, CrelationsInfo::e_relId, AdtInfo::_gt, last))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::updateStatistics(const char* relName, const Statistics& counts) {
  if (counts._bytesLoaded == 0 && counts._objCnt == 0) return 0;
  CatalogArray<CrelationsInfo> rel;
  // Sessions that change one relation at once each add their counts to its
  // stored row: the name's key lock (the one the row's rewrite takes) keeps
  // the next one waiting until this transaction ends, and the row is read
  // from storage, not from a cached copy another session's counts may have
  // overtaken, unless no catalog row changed since this transaction began:
  // a change made before the lock was granted has moved the count. A
  // relation whose row lives in the cache only is this session's alone.
  const CacheKey byName(relName);
  bool cachedOnly = false;
  {
    CatalogCacheIterator<CrelationsInfo> it(relationsCache);
    CacheKey key;
    CatalogArray<CrelationsInfo> held;
    bool dirty = false;
    while (it.Iter(key, held, dirty))
      if (dirty && key == byName) cachedOnly = true;
  }
  if (!cachedOnly && useIndices) {
    char index[200];
    indexName(rel, CrelationsInfo::e_name, index, sizeof(index));
    if (int e = catops.lockIndexValue(index, StringAdt(relName)))
      return traceError(e, __FILE__, __LINE__);
    bool wasDirty = false;
    if (!relationsCache.NoneChanged()) (void)relationsCache.Flush(byName, wasDirty);
  }
  if (int e = getExtentInfo(relName, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  // A copy: the lookup's array may share a cache entry's record, which an
  // abort must find as its transaction found it. Made in an array of its
  // own, which the cache may take once the row is written.
  CatalogArray<CrelationsInfo> written;
  CrelationsInfo& row = written.addNewRec();
  if (int e = row.copy(rel[0])) return traceError(e, __FILE__, __LINE__);
  // Saturated: a count past the range would turn negative and mislead every
  // plan that reads it.
  row.set_numTuples(Statistics::add(row.get_numTuples(), counts._objCnt));
  row.set_numPages(foldLoadedPages(row.get_numPages(), counts._bytesLoaded));
  const uint64_t from = catalogRowsGeneration().load();
  if (int e = rewriteCounts(row, cachedOnly)) return traceError(e, __FILE__, __LINE__);
  // The stored row's rewrite is one change of catalog rows, two steps of
  // the count: two steps since from mean no other session changed a row
  // meanwhile. The relation's entries went with the rewrite and the row as
  // written takes their place, so every other entry holds and the next
  // statements find their rows kept (this one runs after each INSERT).
  if (!cachedOnly && useIndices && catalogRowsGeneration().load() == from + 2) {
    relationsCache.Add(CacheKey(row.get_name(), row.get_relId()), written, false);
    ownRowsChange(from, from + 2);
  }
  return 0;
}

int NewCatalog::rewriteCounts(CrelationsInfo& row, bool cachedOnly) {
  if (cachedOnly || !useIndices) return updateExtentInfo(row);
  // A stored row: its two counts are written into it where it lies. The
  // relation's cache entries go first, as updateExtentInfo's do.
  bool lastDirty = false;
  (void)relationsCache.Flush(CacheKey(row.get_name()), lastDirty);
  RealAdt pages(row.get_numPages());
  Int4Adt tuples(row.get_numTuples());
  const CatalogOps::ColumnValue counts[] = {{CrelationsInfo::e_numPages, &pages},
                                            {CrelationsInfo::e_numTuples, &tuples}};
  CatalogArray<CrelationsInfo> gone;
  char index[200];
  indexName(gone, CrelationsInfo::e_name, index, sizeof(index));
  bool rewritten = false;
  if (int e = catops.IndexRewriteColumns(index, gone, CrelationsInfo::e_name, AdtInfo::_eq,
                                         StringAdt(row.get_name()), row, counts, 2, rewritten))
    return traceError(e, __FILE__, __LINE__);
  if (rewritten) return 0;
  if (int e = updateExtentInfo(row)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::updateExtentInfo(CrelationsInfo& row) {
  const CacheKey byName(row.get_name());
  // Any entry of the relation that is dirty says the relation lives in the
  // cache only.
  bool cachedOnly = false;
  {
    CatalogCacheIterator<CrelationsInfo> it(relationsCache);
    CacheKey key;
    CatalogArray<CrelationsInfo> held;
    bool dirty = false;
    while (it.Iter(key, held, dirty)) {
      if (dirty && key == byName) cachedOnly = true;
    }
  }
  bool lastDirty = false;
  (void)relationsCache.Flush(byName, lastDirty);
  if (cachedOnly) {
    CatalogArray<CrelationsInfo> one;
    if (int e = one.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    relationsCache.Add(CacheKey(row.get_name(), row.get_relId()), one, true);
    return 0;
  }
  CatalogArray<CrelationsInfo> gone;
  StringAdt name(row.get_name());
  if (int e = IndexUpdate(gone, CrelationsInfo::e_name, AdtInfo::_eq, name, row))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
