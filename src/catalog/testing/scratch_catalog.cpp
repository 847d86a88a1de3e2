// The scratch system catalog and database files.
#include "scratch_catalog.h"

#include <cstring>

#include "base_catalog_info.h"
#include "catalog_tables.h"
#include "indices_info.h"
#include "save_error.h"
#include "test_records.h"

std::vector<std::unique_ptr<BaseCatalogInfo>> allCatalogRecords() {
  std::vector<std::unique_ptr<BaseCatalogInfo>> out;
  for (const CatalogRelation& r : catalogRelations()) {
    const std::string name = r.name;
    if (name == "SYS_INDICES")
      out.push_back(std::make_unique<CindicesInfo>());
    else if (name == "SYS_ATTRIBUTES")
      out.push_back(std::make_unique<TableImageRecord>(r, attributesLoadImage()));
    else if (name == "SYS_STORES")
      out.push_back(std::make_unique<TableImageRecord>(r, storesLoadImage()));
    else if (name == "SYS_PARTITIONS")
      out.push_back(std::make_unique<TableImageRecord>(r, partitionsLoadImage()));
    else
      out.push_back(std::make_unique<TableImageRecord>(r, ""));
  }
  return out;
}

int bootstrapGlobal(CatalogOps& ops, FakeCatalogSession& session) {
  session.setName(GlobalCatName);
  for (auto& rec : allCatalogRecords())
    if (int e = rec->InitLoad(ops)) return traceError(e, __FILE__, __LINE__);
  for (const CatalogRelation& r : catalogRelations()) {
    if (r.isView()) continue;
    if (int e = ops.BuildIndices(r.name, false)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int createDbFiles(CatalogOps& ops, FakeCatalogSession& session, const char* db) {
  for (auto& rec : allCatalogRecords())
    if (int e = BaseCatalogInfo::dbInitLoad(*rec, ops, db))
      return traceError(e, __FILE__, __LINE__);
  session.setName(db);
  for (const CatalogRelation& r : catalogRelations()) {
    if (r.isView()) continue;
    if (int e = ops.BuildIndices(r.name, r.isGlobal)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}
