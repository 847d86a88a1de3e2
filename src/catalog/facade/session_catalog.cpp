// The session's catalog facade: its catalog object, opening, the flush at
// the end of a transaction and the test for a system relation.
#include "facade/session_catalog.h"

#include <cstdio>

#include "error.h"
#include "save_error.h"

namespace {
AttrRec makeOidAttrRec() {
  AttrRec rec;
  std::snprintf(rec.name, sizeof(rec.name), "%s", "__oid");
  rec.length = 20;
  rec.type = AdtInfo::AttrType(AdtInfo::_OidAdt);
  rec.offset = -2;
  return rec;
}
}  // namespace

// Initialised at run time, so static initialisers in other source files cannot count on it being
// filled yet.
AttrRec oidAttrRec = makeOidAttrRec();

// The catalog object exists before the body runs, and it is given a pointer back to this facade,
// which owns and outlives it.
SessionCatalog::SessionCatalog(CatalogSession* schema) : newCatalog(new NewCatalog(schema)) {
  newCatalog->setFacade(this);
  oidAttrRec = makeOidAttrRec();
}

int SessionCatalog::initRootInfo(const std::string& nodeFile, const std::string& deviceFile,
                                 const std::string& passwordFile) {
  if (int e = NewCatalog::systemInit(nodeFile, deviceFile, passwordFile))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::restart() {
  if (int e = NewCatalog::systemRestart()) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::openDb(const char* name) {
  if (int e = newCatalog->openDb(name)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::IsCatalogRelation(const char* name, bool& isCatalog) {
  // Set before the first test, so each error return leaves the answer false.
  isCatalog = false;
  if (!newCatalog->opened()) {
    IntError(tarvDB_NOT_OPEN) << "no database is open to look " << name << " up in "
                              << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  CatalogArray<CrelationsInfo> rows;
  if (int e = newCatalog->getExtentInfo(name, rows)) return traceError(e, __FILE__, __LINE__);
  // The count is tested first, which keeps rows[0] from being read when an unknown name gives no
  // rows.
  isCatalog = rows.GetNumberElements() == 1 && rows[0].get_isSystem();
  return 0;
}

SessionCatalog::~SessionCatalog() { delete newCatalog; }

void SessionCatalog::FlushCache(bool force) {
  // There is no return value to carry a failure, so it is only recorded in the error trace; the
  // caller has to look there.
  if (int e = newCatalog->FlushCache(force)) traceError(e, __FILE__, __LINE__);
}
