// Creating a database: its own copy of every per-database catalog relation
// and system view of the system catalog, its catalog indexes built over the
// copies, its names of the global relations and their indexes bound to the
// system catalog's stores, and its row in the one list of databases. The
// facade runs it with a catalog made for the request installed.
#include <cstring>
#include <ctime>
#include <string>

#include "bpthread.h"
#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "records/catalog_info_types.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "session/client_desc.h"
#include "storage/table_catalog_session.h"
#include "tarv_rectangle.h"

namespace {

int refuse(int code, int line, const std::string& why) {
  IntError(code) << why << ' ' << ELoc(__FILE_NAME__, line);
  return code;
}

// The running thread's client descriptor when it is a session's, or null.
ClientDesc* sessionClient() {
  bpthread_t* self = bpthread_t::me();
  return self != nullptr ? dynamic_cast<ClientDesc*>(self->GetCd()) : nullptr;
}

}  // namespace

int NewCatalog::createDb(const char* name) {
  return createDbAt(name, static_cast<long>(std::time(nullptr)));
}

int NewCatalog::createDbAt(const char* name, long now) {
  // A name is checked before anything is named: it becomes part of every
  // file name of the database, fills the 80 bytes of a catalog object's
  // name, and a drop finds the database's row through a predicate text, so
  // a name that text cannot carry would make a database no one can drop.
  if (name == nullptr || name[0] == '\0')
    return refuse(tarvBAD_PARAMS, __LINE__, "a database needs a name");
  if (std::strlen(name) >= sizeof(dbName))
    return refuse(tarvBAD_PARAMS, __LINE__,
                  std::string("a database name has at most ") + std::to_string(sizeof(dbName) - 1) +
                      " bytes");
  {
    std::string probe;
    if (equalityPredicate("DBNAME", name, probe) != 0) {
      clearError();
      return refuse(tarvBAD_PARAMS, __LINE__,
                    std::string("the database name ") + name + " holds a control character");
    }
  }

  ClientDesc* client = sessionClient();
  if (client == nullptr)
    return refuse(tarvFAILURE, __LINE__, "databases are created only on a client session thread");
  auto* facade = dynamic_cast<SessionCatalog*>(client->catObj);
  if (facade == nullptr)
    return refuse(tarvFAILURE, __LINE__,
                  std::string("creating ") + name + " needs the session's catalog installed");
  NewCatalog& cat = *facade->GetNewCatalog();
  if (cat.isOpen) {
    // An open object belongs to its database: renaming it would point its
    // caches and registration at another.
    IntError(tarvDB_ALREADY_OPEN) << "the catalog creating " << name << " has " << cat.dbName
                                  << " open " << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_ALREADY_OPEN;
  }
  {
    // A second database of a name would first meet the storage manager's
    // duplicate-file refusal deep inside the copy of the catalog: say what
    // is wrong before anything is made.
    CatalogArray<CdatabasesInfo> rows;
    if (int e = cat.getDatabasesInfo(name, rows)) return traceError(e, __FILE__, __LINE__);
    if (rows.GetNumberElements() != 0) {
      const std::string why = std::string("the database ") + name + " already exists";
      ExplainError() << why;
      return refuse(tarvBAD_PARAMS, __LINE__, why);
    }
  }
  std::memcpy(cat.dbName, name, std::strlen(name) + 1);

  // The new database has no catalog index yet: its reads scan until the
  // indexes are built. Index use comes back on every way out.
  cat.UseIndices(false);
  struct IndexUse {
    NewCatalog& c;
    ~IndexUse() { c.UseIndices(true); }
  } restore{cat};

  // The attributes of the catalog's own relations come from the relation
  // table, whatever the copied rows say.
  TableCatalogSession schema(name);
  CatalogOps ops(&schema);
  CatalogInfoTypes types;
  for (int i = 0; i < CatalogInfoTypes::GetNumberOfTypes(); ++i) {
    // A name in use fails here, at its first file: the root index holds
    // each file name once.
    if (int e = BaseCatalogInfo::dbInitLoad(*types.Types[i], ops, name))
      return traceError(e, __FILE__, __LINE__);
  }

  // The indexes of the copies are built from their rows; those of the
  // global relations are the system catalog's.
  if (int e = cat.buildCatalogIndices(ops, true)) return traceError(e, __FILE__, __LINE__);

  char today[50];
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  TarvRectangle empty;
  empty.nullify();
  CdatabasesInfo& row = types.databasesRec;
  if (int e = row.set(name, client->GetAuthId(), today, today, true, RectangleAdt(empty)))
    return traceError(e, __FILE__, __LINE__);
  row.InitNullFields();
  // The database's SYS_DATABASES is bound to the system catalog's: the row
  // lands in the one list every database shares.
  if (int e = ops.insert(row, name)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::createDatabase(const char* name) {
  bpthread_t* self = bpthread_t::me();
  BaseClientDesc* cd = self != nullptr ? self->GetCd() : nullptr;
  if (cd == nullptr)
    return refuse(tarvFAILURE, __LINE__, "databases are created only on a client session thread");
  if (cd->catObj != nullptr) {
    // The first internal error since the manager's reset is also posted as
    // the session's user error (IntError does that).
    IntError(tarvDB_ALREADY_OPEN) << ELoc(__FILE_NAME__, __LINE__) << "Could not create database "
                                  << (name != nullptr ? name : "");
    return tarvDB_ALREADY_OPEN;
  }
  // Installed for the call alone, and taken away on every path.
  cd->catObj = this;
  const int e = NewCatalog::createDb(name);
  cd->catObj = nullptr;
  if (e != 0) return traceError(e, __FILE__, __LINE__);
  return 0;
}
