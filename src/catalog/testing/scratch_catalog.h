// For tests and benchmarks: a whole system catalog on a scratch catalog
// volume, as system initialisation makes it (every relation and view
// loaded from its record's load image, then the 21 indexes built), and a
// database's catalog files, as database creation makes them. The catalog
// core will drive these steps; here they run over one generated record of
// every relation and view (allCatalogRecords).
#pragma once

#include <memory>
#include <vector>

#include "fake_catalog_session.h"
#include "storage/catalog_ops.h"

// InitLoad of every record, then BuildIndices of every relation that is no
// view, with the session's database "GLOBAL". 0 or the first error.
int bootstrapGlobal(CatalogOps& ops, FakeCatalogSession& session);
// dbInitLoad of every record for db, then BuildIndices of every relation
// that is no view (shared for the global ones), with the session's database
// db. 0 or the first error.
int createDbFiles(CatalogOps& ops, FakeCatalogSession& session, const char* db);
