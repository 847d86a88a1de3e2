// CatAccess: the catalog the account and privilege operations work on. A
// session that has its catalog facade (catObj of its descriptor) lends it;
// a session without one gets a facade on the system catalog for the
// guard's life, installed as its catObj meanwhile, so every layer that asks
// the session for its catalog finds the same one.
//
// Invariants:
//   1. A guard that installed a temporary facade puts the previous catObj
//      back and destroys the facade when it ends, on every path.
//   2. The guard never changes a catalog the session already has.
#pragma once

#include <memory>

#include "adt_info.h"
#include "caches/catalog_array.h"
#include "core/new_catalog.h"
#include "facade/session_catalog.h"

class BaseClientDesc;
class ClientDesc;
class TableCatalogSession;

class CatAccess {
 public:
  // Applies the guard for the calling thread; status() tells how it went.
  CatAccess();
  ~CatAccess();
  CatAccess(const CatAccess&) = delete;
  CatAccess& operator=(const CatAccess&) = delete;

  // 0, or the error (recorded, with a trace of the guard's place) that
  // left the guard without a catalog: the system catalog's opening failed,
  // or the session's catalog is no open facade (13, tarvDB_NOT_OPEN).
  int status() const { return _status; }
  // Whether the guard made the catalog (the session had none).
  bool temporary() const { return _temp != nullptr; }
  // Valid only while status() is 0.
  SessionCatalog& catalog() const { return *_catalog; }
  NewCatalog& newCatalog() const { return *_catalog->GetNewCatalog(); }
  // The catalog object's storage: its session is the open database.
  CatalogOps& ops() const { return storage(newCatalog()); }
  static CatalogOps& storage(NewCatalog& c) { return c.catops; }

  // The calling thread's session descriptor; null for a thread without
  // one.
  static ClientDesc* session();
  // The session's open catalog facade: 0 and it, or 13 (recorded) when the
  // session has none, has another kind of catalog, or has not opened one.
  static int sessionCatalog(SessionCatalog*& out);

  // The catalog object's privilege rows of relations by name: clean
  // entries, which every transaction's end empties, and the dirty entries
  // that hold the grants of its cache-only temporary relations alone.
  // Whatever changes those rows forgets what it held of them.
  static CatalogCache<CprivilegesInfo>& privileges(NewCatalog& c) { return c.privilegesCache; }

  // The catalog object's row access, for the security layer.
  static int select(NewCatalog& c, BaseCatalogArray& rows, int attr, AdtInfo::Operators op,
                    const baseAdt& value) {
    return c.Select(rows, attr, op, value);
  }
  static int indexSelect(NewCatalog& c, BaseCatalogArray& rows, int attr, AdtInfo::Operators op,
                         const baseAdt& value) {
    return c.IndexSelect(rows, attr, op, value);
  }
  static int indexRemove(NewCatalog& c, BaseCatalogArray& rows, int attr, AdtInfo::Operators op,
                         const baseAdt& value) {
    return c.IndexRemove(rows, attr, op, value);
  }

 private:
  BaseClientDesc* _desc = nullptr;  // the descriptor whose catObj was replaced
  Catalog* _saved = nullptr;
  std::unique_ptr<TableCatalogSession> _schema;
  std::unique_ptr<SessionCatalog> _temp;
  SessionCatalog* _catalog = nullptr;
  int _status = 0;
};
