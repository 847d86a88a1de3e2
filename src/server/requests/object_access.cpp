// The session's right to the store of an object id: its name from the data
// server that holds it (a record function's store-name form), its relation
// from the session's catalog, the right from the privileges.
#include "object_access.h"

#include <cstring>

#include "access/func_exec.h"
#include "access/privileges.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "tarvthread.h"
#include "tv_oid.h"

namespace {

// The catalog's relations have ids up to this one; every other's lie above.
constexpr int kLastCatalogRelId = 1000;

tarvthread_t& accessSession() {
  return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
}

// The privilege error, and nothing of what the lookups said: a refusal tells
// no store names of others.
int refused(const BaseErrorManager::Saved& before, ObjectUse use, const char* what, int line) {
  BaseErrorManager* em = accessSession().GetErrMan();
  em->Restore(before);
  saveError(tarvNOT_AUTHORIZED_FOR_COMMAND, __FILE_NAME__, line);
  ExplainError() << "No permission to " << (use == ObjectUse::kRead ? "read" : "change")
                 << " the object: " << what;
  return tarvNOT_AUTHORIZED_FOR_COMMAND;
}

// The name the disk's name index holds file's store under, asked of the data
// server that holds it in the session's transaction. 0 with name; 72 when
// that node died; another code (recorded) when it has no such store.
int storeNameOf(const TV_Fid& file, std::string& name) {
  tarvthread_t& t = accessSession();
  FuncExec op;
  (void)op.initializeStoreName(file);
  exec_op_t record(&op, nullptr);
  if (int e = op.pack(record.body)) return e;
  const int node = file.disk.node, disk = file.disk.disk;
  if (int e = op_exec_comm_t::direct_send(record, t.epSelf, t.epControl, node, disk)) return e;
  const int received = op.receiveStoreName(name);
  // The completion reply is awaited whatever the stream said.
  const int waited = op_exec_comm_t::wait(record, t.epSelf, node, false, 0, nullptr);
  if (waited != 0) return waited;
  return received;
}

}  // namespace

int relationOfStore(const std::string& storeName, std::string& relation, int& relId,
                    bool& ownStore) {
  SessionCatalog* cat = sessionCatalog();
  const char* db = nullptr;
  if (cat == nullptr || openDatabaseName(db) != 0)
    return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const size_t n = std::strlen(db);
  // A database name holds no ".": the object's name follows the first one.
  if (storeName.size() <= n + 1 || storeName.compare(0, n, db) != 0 || storeName[n] != '.') {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
        << "a store of another database " << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_AUTHORIZED_FOR_COMMAND;
  }
  const std::string object = storeName.substr(n + 1);
  if (int e = cat->relationOfStore(object.c_str(), relation, relId, ownStore)) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
        << "a store of no relation (" << e << ") " << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_AUTHORIZED_FOR_COMMAND;
  }
  return 0;
}

int checkObjectAccess(const TV_Fid& file, ObjectUse use) {
  BaseErrorManager* em = accessSession().GetErrMan();
  const BaseErrorManager::Saved before = em->Save();
  SessionCatalog* cat = sessionCatalog();
  const char* db = nullptr;
  if (cat == nullptr || openDatabaseName(db) != 0)
    return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  std::string name;
  if (int e = storeNameOf(file, name)) {
    // A node that died is that failure; anything else the data server or
    // the send refused (an id of the catalog volume, of no disk, of an
    // unnamed store) is no relation's store.
    if (e == tarvLOCAL_DIED) return e;
    return refused(before, use, "its store is no relation's", __LINE__);
  }
  std::string relation;
  int relId = 0;
  bool own = false;
  if (relationOfStore(name, relation, relId, own) != 0)
    return refused(before, use, "its store is no relation's", __LINE__);
  // The catalog's own relations (ids 0 to 1000), wherever their stores
  // lie, are read and changed through statements only: their rows hold the
  // password hashes and every right.
  if (relId >= 0 && relId <= kLastCatalogRelId)
    return refused(before, use, "it is the catalog's", __LINE__);
  // A record written into a relation's own store would be taken for one of
  // its tuples: record functions write large values only.
  if (use == ObjectUse::kWrite && own)
    return refused(before, use, "a relation's tuples change by statements", __LINE__);
  bool temporary = false;
  if (int e = cat->isTempExtent(relation.c_str(), temporary)) return e;
  if (temporary) return 0;
  bool allowed = false;
  if (use == ObjectUse::kRead) {
    if (int e =
            CatPrivileges::CurrentUserAllowed(relation.c_str(), ePrivilegeType::SELECT, allowed))
      return e;
  } else {
    if (int e =
            CatPrivileges::CurrentUserAllowed(relation.c_str(), ePrivilegeType::INSERT, allowed))
      return e;
    if (!allowed) {
      if (int e =
              CatPrivileges::CurrentUserAllowed(relation.c_str(), ePrivilegeType::UPDATE, allowed))
        return e;
    }
  }
  if (!allowed) return refused(before, use, "no right on its relation", __LINE__);
  return 0;
}
