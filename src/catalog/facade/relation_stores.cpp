// The facade's stores of relations: the named stores a relation owns beside
// its own (the catalog object's store rows), entered, removed one or all at
// once, moved to another relation and listed by name. The members whose
// names begin with the store take the store's name first.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "caches/catalog_array.h"
#include "core/catalog_predicate.h"
#include "facade/session_catalog.h"
#include "plan_token.h"
#include "save_error.h"

int SessionCatalog::associateStoreWithExtent(const char* store, const char* relation) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = newCatalog->CreateStore(relation, store)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::removeStoreExtentAssociation(const char* store, const char* relation) {
  return dropExtentStore(relation, store);
}

int SessionCatalog::transferStore(const char* store, const char* from, const char* to) {
  // A name the new store would be refused is refused before the drop.
  if (int e = checkNewName("store", store, true)) return traceError(e, __FILE__, __LINE__);
  if (int e = dropExtentStore(from, store)) return traceError(e, __FILE__, __LINE__);
  if (int e = associateStoreWithExtent(store, to)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::dropExtentStore(const char* relation, const char* store) {
  if (int e = notOpen(__LINE__)) return e;
  if (store != nullptr) {
    if (int e = newCatalog->DropStore(relation, store)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  CatalogArray<CstoresInfo> rows;
  if (int e = newCatalog->GetStores(relation, rows)) return traceError(e, __FILE__, __LINE__);
  // The names are taken before the first drop rewrites the cache entry the
  // rows came from.
  std::vector<std::string> names;
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const char* n = rows[i].get_name();
    names.emplace_back(n != nullptr ? n : "");
  }
  for (const std::string& name : names)
    if (int e = newCatalog->DropStore(relation, name.c_str()))
      return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::getExtentStoreNames(const char* relation, int& count, char_array_t*& names) {
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CstoresInfo> rows;
  if (int e = newCatalog->GetStores(relation, rows)) return traceError(e, __FILE__, __LINE__);
  const int n = rows.GetNumberElements();
  // A name the list would cut may be another store's, which a drop by the
  // listed name would take: a stored one that long is damage, refused
  // before anything is handed out.
  for (int i = 0; i < n; ++i) {
    const char* name = rows[i].get_name();
    if (name != nullptr && std::strlen(name) > static_cast<size_t>(kPlanNameMax)) {
      IntError(tarvEXT_CAT_CORRUPT)
          << "a stored store name of " << (relation ? relation : "") << " has " << std::strlen(name)
          << " bytes, more than " << kPlanNameMax << ' ' << ELoc(__FILE_NAME__, __LINE__);
      return tarvEXT_CAT_CORRUPT;
    }
  }
  count = n;
  if (n == 0) return 0;
  auto* list = new (std::nothrow) char_array_t[n];
  if (list == nullptr) catalogArrayCheckFailed(__FILE_NAME__, __LINE__);
  for (int i = 0; i < n; ++i) list[i] = rows[i].get_name();
  names = list;
  return 0;
}

int SessionCatalog::getAttributeStoreName(const char* relation, const char* key, char* store,
                                          int size) {
  if (int e = notOpen(__LINE__)) return e;
  CstoresInfo row;
  if (int e = newCatalog->GetStoreForAttribute(relation, key, row))
    return traceError(e, __FILE__, __LINE__);
  const char* name = row.get_name() != nullptr ? row.get_name() : "";
  const size_t n = std::strlen(name);
  if (store == nullptr || size < 1 || n >= static_cast<size_t>(size)) {
    IntError(tarvEXT_CAT_CORRUPT) << "the store name " << name << " of " << (key ? key : "")
                                  << " is " << n << " bytes long " << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  std::memcpy(store, name, n + 1);
  return 0;
}
