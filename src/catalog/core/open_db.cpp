// Opening a database for a session's catalog object: the registration with
// the registry of open databases, the check of the database's row in the
// system catalog, and the marking of the ids its catalog already uses.
#include <cstring>

#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "pred_expr.h"
#include "save_error.h"
#include "tuple.h"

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

int NewCatalog::checkDatabaseRow(const char* name, CdatabasesInfo* row) {
  // The system catalog has no row of its own.
  if (std::strcmp(name, GlobalCatName) == 0) return 0;
  // The list of databases is the system catalog's, whichever database this
  // object names.
  CatalogArray<CdatabasesInfo> rows;
  if (int e = getDatabasesInfo(name, rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() != 1) {
    IntError(tarvDB_NOT_FOUND) << name << " has " << rows.GetNumberElements() << " database rows "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  if (row != nullptr)
    if (int e = row->copy(rows[0])) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::markIdsInUse() {
  // Ids up to 1000 are the catalog's own; every stored relation, store and
  // type id of at least 1000 raises the database's one sequence. Marks only
  // raise it, so sessions that have the database open already keep theirs,
  // and marking each relation's largest id once ends where a mark per row
  // would. Only the id column of a row is read: nothing is molded or kept,
  // so the work is one pass over the rows.
  Int4Adt low(1000);
  auto largest = [&](BaseCatalogInfo& record, int attr, int32_t& high) {
    PredExpr& column = record.schema()[attr];
    auto read = [&](Tuple& t) {
      if (int e = column.evaluate(t, Tuple::null)) return traceError(e, __FILE__, __LINE__);
      const auto* id = dynamic_cast<const Int4Adt*>(column.getValue());
      if (id == nullptr) {
        // The relation table declares the column INT, so its reader gives
        // an integer; as in molding, another value is a bad attribute.
        IntError(tarvATTR_INVALID) << record.relname() << "." << record.attrname(attr)
                                   << " read no integer " << ELoc(__FILE_NAME__, __LINE__);
        return static_cast<int>(tarvATTR_INVALID);
      }
      if (id->getIntVal() > high) high = id->getIntVal();
      return 0;
    };
    if (int e = catops.scanRows(record, dbName, attr, AdtInfo::_ge, &low, read))
      return traceError(e, __FILE__, __LINE__);
    return 0;
  };
  int32_t high = 0;
  CrelationsInfo relation;
  if (int e = largest(relation, CrelationsInfo::e_relId, high))
    return traceError(e, __FILE__, __LINE__);
  database.MarkIdRangeAsUsed(true, 0, 1000);
  if (high > 0) database.MarkIdAsUsed(true, high);
  CstoresInfo store;
  if (int e = largest(store, CstoresInfo::e_storeId, high))
    return traceError(e, __FILE__, __LINE__);
  if (high > 0) database.MarkIdAsUsed(true, high);
  CtypesInfo type;
  if (int e = largest(type, CtypesInfo::e_typeId, high)) return traceError(e, __FILE__, __LINE__);
  if (high > 0) database.MarkIdAsUsed(true, high);
  return 0;
}
