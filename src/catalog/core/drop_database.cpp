// Dropping a database: its row in the list of databases, its catalog
// indexes and its catalog relation and view files; of the global relations
// only the database's own names go, the system catalog's stores stay. The
// database's own relations are dropped before, by the statement's earlier
// steps.
#include <cstring>
#include <sstream>
#include <string>

#include "bool_adt.h"
#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "integer_adt.h"
#include "save_error.h"

namespace {

const char* text(const char* s) { return s != nullptr ? s : ""; }

// A failed callee's code passed on with a trace that carries a note.
int traced(int e, int line, const std::string& note) {
  Error(e) << "called " << ELoc(__FILE_NAME__, line) << note;
  return e;
}


}  // namespace

int NewCatalog::dropDatabase(const char* name) {
  if (name == nullptr || std::strlen(name) >= sizeof(dbName)) {
    IntError(tarvDB_NOT_FOUND) << "a database name has at most " << sizeof(dbName) - 1 << " bytes "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  if (!isOpen) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  // Every database's global relations are the system catalog's stores: it
  // is in use as long as any database exists.
  if (std::strcmp(name, GlobalCatName) == 0) {
    IntError(tarvDATABASE_IN_USE) << ELoc(__FILE_NAME__, __LINE__)
                                  << "the system catalog is never dropped";
    return tarvDATABASE_IN_USE;
  }
  CdatabasesInfo row;
  if (int e = checkDatabaseRow(name, &row)) return traceError(e, __FILE__, __LINE__);
  // The user count below guards only the database this session is
  // registered with: any other could be open in sessions it cannot see.
  if (std::strcmp(name, dbName) != 0) {
    IntError(tarvDATABASE_IN_USE) << ELoc(__FILE_NAME__, __LINE__) << "Can't drop database " << name
                                  << ": only the open database " << dbName << " can be dropped";
    return tarvDATABASE_IN_USE;
  }

  // Counted before anything is written: a drop refused for other users
  // leaves the database whole, whatever the caller's transaction does next.
  if (database.GetNumUsers() != 1) {
    IntError(tarvDATABASE_IN_USE) << ELoc(__FILE_NAME__, __LINE__) << "Can't drop database";
    return tarvDATABASE_IN_USE;
  }
  {
    std::string predicateText;
    if (int e = equalityPredicate("DBNAME", name, predicateText))
      return traceError(e, __FILE__, __LINE__);
    std::istringstream predicate(predicateText);
    CdatabasesInfo record;
    if (int e = catops.remove(record, name, predicate))
      return traced(e, __LINE__, "Dropping database ");
  }
  // A session may have registered while the removal waited: one that
  // registers from now on meets the removal when it checks the row, one
  // that came before is counted here, and its database is given its row
  // back.
  if (database.GetNumUsers() != 1) {
    if (int e = catops.insert(row, name)) return traced(e, __LINE__, "Restoring database ");
    IntError(tarvDATABASE_IN_USE) << ELoc(__FILE_NAME__, __LINE__)
                                  << "Can't drop database: another session opened it meanwhile";
    return tarvDATABASE_IN_USE;
  }

  // The catalog indexes are about to go: every read from here on scans.
  UseIndices(false);
  CatalogArray<CrelationsInfo> relations;
  {
    BoolAdt yes(true);
    if (int e = Select(relations, CrelationsInfo::e_isSystem, AdtInfo::_eq, yes))
      return traceError(e, __FILE__, __LINE__);
  }
  CatalogArray<CindicesInfo> indexes;
  {
    // Ids up to 1000 are the catalog's own relations.
    Int4Adt catalogIds(1000);
    if (int e = Select(indexes, CindicesInfo::e_relId, AdtInfo::_le, catalogIds))
      return traceError(e, __FILE__, __LINE__);
  }
  auto isGlobal = [&](int relId) {
    for (int r = 0; r < relations.GetNumberElements(); ++r)
      if (relations[r].get_relId() == relId && relations[r].get_isGlobal()) return true;
    return false;
  };

  // The index rows go while the indexes of SYS_INDICES still exist, which
  // their removal keeps up to date; the file that holds the rows goes
  // below in any case, so a failure here does not stop the drop.
  for (int i = 0; i < indexes.GetNumberElements(); ++i) dropIndex(text(indexes[i].get_name()));
  for (int i = 0; i < indexes.GetNumberElements(); ++i) {
    const char* index = text(indexes[i].get_name());
    if (std::strncmp(index, "SYS_V_", 6) == 0) continue;
    const std::string file = CatalogOps::fileName(name, index);
    if (isGlobal(indexes[i].get_relId())) {
      // The system catalog's index stays; only this database's name goes.
      if (int e = catops.removeAssociation(file.c_str())) return traced(e, __LINE__, "");
    } else if (int e = catops.removeFile(file.c_str(), true, false)) {
      return traced(e, __LINE__, "file name: " + file);
    }
  }
  for (int r = 0; r < relations.GetNumberElements(); ++r) {
    const std::string file = CatalogOps::fileName(name, text(relations[r].get_name()));
    const int e = relations[r].get_isGlobal() ? catops.removeAssociation(file.c_str())
                                              : catops.removeFile(file.c_str(), false, false);
    if (e != 0) return traced(e, __LINE__, "");
  }
  return 0;
}

int SessionCatalog::dropDatabase(const char* name) {
  if (!newCatalog->opened()) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int e = newCatalog->dropDatabase(name)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
