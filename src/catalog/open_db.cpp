// Opening a database for a session's catalog object: the registration with
// the registry of open databases, the check of the database's row in the
// system catalog, and the marking of the ids its catalog already uses.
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
    // Refused before any file is named or anything registered.
    IntError(tarvDB_NOT_FOUND) << "a database name has at most " << sizeof(dbName) - 1 << " bytes "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  // Registered before the check, so a drop of the database cannot fall
  // between the check and the registration; every failure below gives the
  // registration back and leaves the object naming the system catalog,
  // which is never dropped.
  bool first = false;
  if (int e = database.Open(name, first)) return traceError(e, __FILE__, __LINE__);
  int e = checkDatabaseRow(name);
  if (e == 0) {
    FlushCache(true);
    std::memcpy(dbName, name, std::strlen(name) + 1);
    e = markIdsInUse();
  }
  if (e != 0) {
    database.Close();
    std::memcpy(dbName, GlobalCatName, std::strlen(GlobalCatName) + 1);
    return e;
  }
  NextTempRelationId = -1;
  isOpen = true;
  return 0;
}

int NewCatalog::checkDatabaseRow(const char* name) {
  // The system catalog has no row of its own.
  if (std::strcmp(name, GlobalCatName) == 0) return 0;
  std::memcpy(dbName, GlobalCatName, std::strlen(GlobalCatName) + 1);
  CatalogArray<CdatabasesInfo> rows;
  StringAdt key(name);
  if (int e = Select(rows, CdatabasesInfo::e_dbName, AdtInfo::_eq, key))
    return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() != 1) {
    IntError(tarvDB_NOT_FOUND) << name << " has " << rows.GetNumberElements() << " database rows "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  return 0;
}

int NewCatalog::markIdsInUse() {
  // Ids up to 1000 are the catalog's own; every stored relation, store and
  // type id of at least 1000 raises the database's one sequence. Marks only
  // raise it, so sessions that have the database open already keep theirs.
  Int4Adt low(1000);
  auto mark = [&](auto& rows, int attr, auto id) {
    if (int e = Select(rows, attr, AdtInfo::_ge, low)) return traceError(e, __FILE__, __LINE__);
    for (int i = 0; i < rows.GetNumberElements(); ++i) database.MarkIdAsUsed(true, id(rows[i]));
    return 0;
  };
  CatalogArray<CrelationsInfo> relations;
  if (int e = Select(relations, CrelationsInfo::e_relId, AdtInfo::_ge, low))
    return traceError(e, __FILE__, __LINE__);
  database.MarkIdRangeAsUsed(true, 0, 1000);
  for (int i = 0; i < relations.GetNumberElements(); ++i)
    database.MarkIdAsUsed(true, relations[i].get_relId());
  relations.flush();
  CatalogArray<CstoresInfo> stores;
  if (int e = mark(stores, CstoresInfo::e_storeId, [](CstoresInfo& r) { return r.get_storeId(); }))
    return traceError(e, __FILE__, __LINE__);
  stores.flush();
  CatalogArray<CtypesInfo> types;
  if (int e = mark(types, CtypesInfo::e_typeId, [](CtypesInfo& r) { return r.get_typeId(); }))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
