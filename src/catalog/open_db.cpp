// Opening a database for a session's catalog object: the check of its
// database row, the registration with the registry of open databases and
// the marking of the ids its catalog already uses.
#include <cstring>

#include "error.h"
#include "integer_adt.h"
#include "new_catalog.h"
#include "save_error.h"
#include "string_adt.h"

int NewCatalog::openDb(const char* name) {
  if (isOpen) {
    // A second registration on the one handle would lose the first one's
    // user count.
    IntError(tarvDB_ALREADY_OPEN) << "this catalog has " << dbName << " open; " << name
                                  << " needs a catalog of its own "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_ALREADY_OPEN;
  }
  if (name == nullptr || std::strlen(name) >= sizeof(dbName)) {
    // No database has such a name; cut to the buffer it would open another.
    IntError(tarvDB_NOT_FOUND) << "a database name has at most " << sizeof(dbName) - 1 << " bytes "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  FlushCache(true);
  std::memcpy(dbName, name, std::strlen(name) + 1);
  // Registered before the check, so a drop of the database cannot fall
  // between the check and the registration.
  bool first = false;
  database.Open(name, first);
  const int e = attach(name);
  if (e != 0) {
    database.Close();
    dbName[0] = '\0';
    return traceError(e, __FILE__, __LINE__);
  }
  NextTempRelationId = -1;
  isOpen = true;
  return 0;
}

int NewCatalog::attach(const char* name) {
  if (std::strcmp(name, GlobalCatName) != 0) {
    CatalogArray<CdatabasesInfo> rows;
    StringAdt key(name);
    if (int e = catops.fillCache(rows, *rows.GetType(), GlobalCatName, CdatabasesInfo::e_dbName,
                                 AdtInfo::_eq, &key))
      return traceError(e, __FILE__, __LINE__);
    if (rows.GetNumberElements() != 1) {
      IntError(tarvDB_NOT_FOUND) << name << " has " << rows.GetNumberElements() << " database rows "
                                 << ELoc(__FILE_NAME__, __LINE__);
      return tarvDB_NOT_FOUND;
    }
  }
  database.MarkIdRangeAsUsed(true, 0, 1000);
  // Every value of the column of at least 1000 in the array's relation.
  Int4Adt low(1000);
  auto markUsed = [&](auto& rows, int attr, auto get) {
    if (int e = Select(rows, attr, AdtInfo::_ge, low)) return traceError(e, __FILE__, __LINE__);
    for (int i = 0; i < rows.GetNumberElements(); ++i) database.MarkIdAsUsed(true, get(rows[i]));
    return 0;
  };
  CatalogArray<CrelationsInfo> relations;
  if (int e = markUsed(relations, CrelationsInfo::e_relId,
                       [](CrelationsInfo& r) { return r.get_relId(); }))
    return traceError(e, __FILE__, __LINE__);
  CatalogArray<CstoresInfo> stores;
  if (int e =
          markUsed(stores, CstoresInfo::e_storeId, [](CstoresInfo& r) { return r.get_storeId(); }))
    return traceError(e, __FILE__, __LINE__);
  CatalogArray<CtypesInfo> types;
  if (int e = markUsed(types, CtypesInfo::e_typeId, [](CtypesInfo& r) { return r.get_typeId(); }))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
