// The scratch system catalog and database files.
#include "scratch_catalog.h"

#include <cstring>

#include "records/base_catalog_info.h"
#include "records/catalog_records.h"
#include "records/catalog_tables.h"
#include "save_error.h"

// Makes catalog files in two passes: the records are loaded first, then the indexes of the
// relations that are not views are built over the loaded rows. Both functions stop at the first
// error and undo nothing themselves, so the caller's transaction has to.
int bootstrapGlobal(CatalogOps& ops, FakeCatalogSession& session) {
  session.setName(GlobalCatName);
  for (auto& rec : allCatalogRecords())
    if (int e = rec->InitLoad(ops)) return traceError(e, __FILE__, __LINE__);
  for (const CatalogRelation& r : catalogRelations()) {
    if (r.isView()) continue;
    // False for global relations too, unlike in createDbFiles, because this is where their own
    // indexes are made.
    if (int e = ops.BuildIndices(r.name, false)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int createDbFiles(CatalogOps& ops, FakeCatalogSession& session, const char* db) {
  for (auto& rec : allCatalogRecords())
    if (int e = BaseCatalogInfo::dbInitLoad(*rec, ops, db))
      return traceError(e, __FILE__, __LINE__);
  // The name stays set on return; makeDatabase sets GLOBAL again before it inserts the database's
  // row.
  session.setName(db);
  for (const CatalogRelation& r : catalogRelations()) {
    if (r.isView()) continue;
    if (int e = ops.BuildIndices(r.name, r.isGlobal)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}
