// The catalog access guard of the account and privilege operations: the
// session's own catalog, or one on the system catalog for the guard's life.
#include "access/cat_access.h"

#include "bpthread.h"
#include "error.h"
#include "save_error.h"
#include "session/client_desc.h"
#include "storage/table_catalog_session.h"

namespace {

BaseClientDesc* callersDesc() {
  bpthread_t* t = bpthread_t::me();
  return t == nullptr ? nullptr : t->GetCd();
}

}  // namespace

ClientDesc* CatAccess::session() { return dynamic_cast<ClientDesc*>(callersDesc()); }

int CatAccess::sessionCatalog(SessionCatalog*& out) {
  out = nullptr;
  BaseClientDesc* d = callersDesc();
  Catalog* c = d == nullptr ? nullptr : d->catObj;
  auto* facade = dynamic_cast<SessionCatalog*>(c);
  if (facade == nullptr || !facade->GetNewCatalog()->opened()) {
    IntError(tarvDB_NOT_OPEN) << (c == nullptr ? "the session has no open database"
                                               : "the session's catalog has no database open")
                              << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  out = facade;
  return 0;
}

CatAccess::CatAccess() {
  BaseClientDesc* d = callersDesc();
  if (d != nullptr && d->catObj != nullptr) {
    if (int e = sessionCatalog(_catalog)) _status = traceError(e, __FILE__, __LINE__);
    return;
  }
  // The account relations are catalog relations: the relation table
  // answers their attributes.
  _schema = std::make_unique<TableCatalogSession>(GlobalCatName);
  _temp = std::make_unique<SessionCatalog>(_schema.get());
  if (d != nullptr) {
    _desc = d;
    _saved = d->catObj;
    d->catObj = _temp.get();
  }
  if (int e = _temp->openDb(GlobalCatName)) {
    _status = traceError(e, __FILE__, __LINE__);
    // Undone at once: nothing is to find a catalog that has no database.
    if (_desc != nullptr) _desc->catObj = _saved;
    _desc = nullptr;
    _temp.reset();
    return;
  }
  _catalog = _temp.get();
}

CatAccess::~CatAccess() {
  if (_desc != nullptr) _desc->catObj = _saved;
  _catalog = nullptr;
  _temp.reset();
  _schema.reset();
}
