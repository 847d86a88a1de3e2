// The session catalog's database rows: SYS_DATABASES read by full scans, and
// the open database's universe replaced or widened. The relation belongs to
// the system catalog and every database shares its file, so it is read and
// written there, also before a database is opened.
#include <sstream>
#include <string>

#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "integer_adt.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "string_adt.h"
#include "tarv_rectangle.h"

int NewCatalog::getDatabasesInfo(CatalogArray<CdatabasesInfo>& rows) {
  Int4Adt ignored(0);
  rows.flush();
  if (int e = catops.fillCache(rows, *rows.GetType(), GlobalCatName, CdatabasesInfo::e_dbName,
                               AdtInfo::_noop, &ignored))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::getDatabasesInfo(const char* name, CatalogArray<CdatabasesInfo>& rows) {
  StringAdt value(name);
  rows.flush();
  if (int e = catops.fillCache(rows, *rows.GetType(), GlobalCatName, CdatabasesInfo::e_dbName,
                               AdtInfo::_eq, &value))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::getCurrentDatabaseInfo(CatalogArray<CdatabasesInfo>& rows) {
  if (int e = getDatabasesInfo(dbName, rows)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::SetDatabaseUniverse(const TarvRectangle& box) {
  CatalogArray<CdatabasesInfo> rows;
  if (int e = getCurrentDatabaseInfo(rows)) return traceError(e, __FILE__, __LINE__);
  // Opening a database needs its row; without one there is nothing to
  // rewrite, and inserting a made-up row would invent a database.
  if (rows.GetNumberElements() == 0) return saveError(tarvDB_NOT_FOUND, __FILE_NAME__, __LINE__);
  CdatabasesInfo& row = rows[0];
  row.set_universe(RectangleAdt(box));
  std::string text;
  if (int e = equalityPredicate("DBNAME", dbName, text)) return traceError(e, __FILE__, __LINE__);
  std::istringstream predicate(text);
  if (int e = catops.remove(row, GlobalCatName, predicate))
    return traceError(e, __FILE__, __LINE__);
  if (int e = catops.insert(row, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int NewCatalog::AddToDatabaseUniverse(const TarvRectangle& box) {
  CatalogArray<CdatabasesInfo> rows;
  if (int e = getCurrentDatabaseInfo(rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() != 1) return 0;
  TarvRectangle widened = rows[0].get_universe().getBox();
  widened += box;
  if (int e = SetDatabaseUniverse(widened)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
