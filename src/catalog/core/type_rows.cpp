// The catalog object's type rows (SYS_TYPES, through the types cache) and
// sort-order rows (SYS_ORDERING, a temporary relation's kept in the
// ordering cache alone unless it was read from the stored relation).
#include <iostream>
#include <sstream>
#include <string>

#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "records/catalog_enums.h"
#include "save_error.h"

namespace {
// The longest chain of templates getBaseTypesInfo follows; a longer one
// (a cycle among the stored rows) is refused.
constexpr int kMaxTemplateChain = 16;
}  // namespace

int NewCatalog::getTypesInfo(int typeId, CtypesInfo& out) {
  CatalogArray<CtypesInfo> rows;
  if (typesCache.Find(CacheKey(typeId), rows) && rows.GetNumberElements() > 0) {
    if (int e = out.copy(rows[0])) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  Int4Adt key(typeId);
  if (int e = IndexSelect(rows, CtypesInfo::e_typeId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  const int n = rows.GetNumberElements();
  if (n == 1) {
    typesCache.Add(CacheKey(typeId), rows, false);
    if (int e = out.copy(rows[0])) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  if (n > 1) {
    std::cerr << "There are " << n << " instances of " << typeId << std::endl;
    for (int i = 0; i < n; ++i) {
      const char* name = rows[i].get_name();
      std::cerr << (name != nullptr ? name : "") << std::endl;
    }
  }
  return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
}

int NewCatalog::getBaseTypesInfo(int typeId, CtypesInfo& out) {
  if (int e = getTypesInfo(typeId, out)) return traceError(e, __FILE__, __LINE__);
  // A template is built on the type its BASETYPE names (a base type's
  // TYPEID is its type number); chains of templates are followed.
  for (int step = 0; out.get_category() == eTypeCategory::Template; ++step) {
    if (step == kMaxTemplateChain) {
      IntError(tarvFAILURE) << "the template type " << typeId << " is not built on a type within "
                            << kMaxTemplateChain << " steps " << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    if (int e = getTypesInfo(out.get_baseType(), out)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int NewCatalog::getOrderingInfo(const char* relation, CatalogArray<CorderingInfo>& out) {
  if (orderingCache.Find(CacheKey(relation), out)) return 0;
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(relation, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (isCacheOnly(CacheKey(relation))) {
    // Without a dirty entry it has no sort order, and nothing is read: stored
    // rows under its id are another's. Not kept, so that a sort order set
    // later goes into its entry alone.
    out.flush();
    return 0;
  }
  if (int e = getOrderingInfo(rel[0].get_relId(), out)) return traceError(e, __FILE__, __LINE__);
  if (out.GetNumberElements() > 0) orderingCache.Add(CacheKey(relation), out, false);
  return 0;
}

int NewCatalog::getOrderingInfo(int relId, CatalogArray<CorderingInfo>& out) {
  Int4Adt key(relId);
  if (int e = IndexSelect(out, CorderingInfo::e_relId, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::setOrderingInfo(CorderingInfo& row) {
  CatalogArray<CrelationsInfo> rel;
  if (int e = getExtentInfo(row.get_relId(), rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const std::string name = rel[0].get_name() != nullptr ? rel[0].get_name() : "";
  const int relId = rel[0].get_relId();
  bool temporary = false;
  IsTempExtent(name.c_str(), temporary);

  CatalogArray<CorderingInfo> cached;
  const bool found = orderingCache.Find(CacheKey(name.c_str()), cached);
  cached.flush();
  bool dirty = false;
  orderingCache.Flush(CacheKey(name.c_str()), dirty);

  if ((found && !dirty) || !temporary) {
    std::string text;
    if (int e = equalityPredicate("RELID", relId, text))
      return traceError(e, __FILE__, __LINE__);
    std::istringstream predicate(text);
    if (int e = catops.remove(row, dbName, predicate)) return traceError(e, __FILE__, __LINE__);
    if (int e = catops.insert(row, dbName)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  // Rows of a temporary relation never stored: the cache is their one home.
  CatalogArray<CorderingInfo> only;
  if (int e = only.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
  orderingCache.Add(CacheKey(name.c_str(), relId), only, true);
  return 0;
}
