// Permission checks of statements, the privilege check of queries, grants
// and the removal of a relation's grants, over the session's catalog.
#include "access/privileges.h"

#include <cstring>
#include <string>
#include <vector>

#include "access/cat_access.h"
#include "access/cat_users.h"
#include "error.h"
#include "save_error.h"
#include "session/client_desc.h"
#include "string_adt.h"
#include "string_array.h"

namespace {

// Whether two user names name the same user; an empty name names nobody.
bool sameUser(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return false;
  return foldUserName(a) == foldUserName(b);
}

// The session user: the authId its login set. 67 (tarvNO_USER) for a
// thread without a logged-in session.
int sessionUser(const char*& user) {
  user = nullptr;
  ClientDesc* d = CatAccess::session();
  if (d == nullptr || d->GetAuthId()[0] == '\0') {
    IntError(tarvNO_USER) << "no user is logged in on this thread "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvNO_USER;
  }
  user = d->GetAuthId();
  return 0;
}

int currentCatalog(NewCatalog*& c) {
  c = nullptr;
  SessionCatalog* f = nullptr;
  if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
  c = f->GetNewCatalog();
  return 0;
}

// The name of the session's current database.
int currentDbName(std::string& name) {
  SessionCatalog* f = nullptr;
  if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
  name = f->name();
  return 0;
}

// The relation's SYS_RELATIONS rows; none for a null name.
int relationRows(NewCatalog& c, const char* table, CatalogArray<CrelationsInfo>& rel) {
  rel.flush();
  if (table == nullptr) return 0;
  if (int e = c.getExtentInfo(table, rel)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

// The privilege rows of the relation called table, through the session's
// cache (an empty answer is kept too). A cache-only temporary relation's
// grants are in its dirty entry alone: without one it has none, and rows
// stored under its name are another relation's.
int privilegeRows(NewCatalog& c, const char* table, CatalogArray<CprivilegesInfo>& rows) {
  CatalogCache<CprivilegesInfo>& cache = CatAccess::privileges(c);
  // Rows another session changed since they were read are read again; the
  // dirty entries, a temporary relation's only grants, stay.
  if (!c.privilegesCurrent()) cache.FlushAll(false);
  if (cache.Find(CacheKey(table), rows)) return 0;
  if (c.isCacheOnly(CacheKey(table))) {
    rows.flush();
    return 0;
  }
  StringAdt name(table);
  if (int e = CatAccess::indexSelect(c, rows, CprivilegesInfo::e_table_name, AdtInfo::_eq, name))
    return traceError(e, __FILE__, __LINE__);
  cache.Add(CacheKey(table), rows, false);
  return 0;
}

// Forgets the cached rows of table.
void forget(NewCatalog& c, const char* table) {
  bool dirty = false;
  (void)CatAccess::privileges(c).Flush(CacheKey(table), dirty);
}

// The name ePrivilegeType gives the privilege, or null for a value
// outside its five.
const char* privilegeName(int privilege) {
  if (privilege < ePrivilegeType::SELECT || privilege > ePrivilegeType::REFERENCES) return nullptr;
  return ePrivilegeType::GetName(privilege);
}

bool isPrivilegeName(const char* name) {
  if (name == nullptr) return false;
  for (int p = ePrivilegeType::SELECT; p <= ePrivilegeType::REFERENCES; ++p)
    if (std::strcmp(name, privilegeName(p)) == 0) return true;
  return false;
}

// The administrator passes; otherwise whether the session user owns the
// current database.
int dbaOrDbOwner(bool& flag) {
  flag = false;
  const char* me = nullptr;
  if (int e = sessionUser(me)) return traceError(e, __FILE__, __LINE__);
  if (CatUsers::IsDBA(me)) {
    flag = true;
    return 0;
  }
  std::string db;
  if (int e = currentDbName(db)) return traceError(e, __FILE__, __LINE__);
  if (int e = CatPrivileges::UserIsDbOwner(me, db.c_str(), flag))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// Whether the session user is the administrator.
int sessionIsDba(bool& flag) {
  flag = false;
  const char* me = nullptr;
  if (int e = sessionUser(me)) return traceError(e, __FILE__, __LINE__);
  flag = CatUsers::IsDBA(me);
  return 0;
}

}  // namespace

int CatPrivileges::UserIsTableOwner(const char* user, const char* table, bool& flag) {
  flag = false;
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CrelationsInfo> rel;
  if (int e = relationRows(*c, table, rel)) return traceError(e, __FILE__, __LINE__);
  flag = rel.GetNumberElements() == 1 && sameUser(rel[0].get_ownerId(), user);
  return 0;
}

int CatPrivileges::UserIsDbOwner(const char* user, const char* database, bool& flag) {
  flag = false;
  CatAccess access;
  if (int e = access.status()) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CdatabasesInfo> rows;
  if (database != nullptr) {
    if (int e = access.newCatalog().getDatabasesInfo(database, rows))
      return traceError(e, __FILE__, __LINE__);
  }
  if (rows.GetNumberElements() != 1) {
    IntError(tarvDB_NOT_FOUND) << (database == nullptr ? "" : database) << " has "
                               << rows.GetNumberElements() << " database rows "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_FOUND;
  }
  flag = sameUser(rows[0].get_owner(), user);
  return 0;
}

int CatPrivileges::Possesses(const char* user, const char* table, ePrivilegeType privilege,
                             bool& flag) {
  flag = false;
  if (CatUsers::IsDBA(user)) {
    flag = true;
    return 0;
  }
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CrelationsInfo> rel;
  if (int e = relationRows(*c, table, rel)) return traceError(e, __FILE__, __LINE__);
  // Rows left by a relation of the name that is gone grant nothing.
  if (rel.GetNumberElements() != 1) return 0;
  if (sameUser(rel[0].get_ownerId(), user)) {
    flag = true;
    return 0;
  }
  const char* wanted = privilegeName(privilege);
  if (wanted == nullptr) return 0;
  CatalogArray<CprivilegesInfo> rows;
  if (int e = privilegeRows(*c, rel[0].get_name(), rows)) return traceError(e, __FILE__, __LINE__);
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const char* type = rows[i].get_privilege_type();
    const char* grantee = rows[i].get_grantee();
    if (type == nullptr || grantee == nullptr || std::strcmp(type, wanted) != 0) continue;
    if (std::strcmp(grantee, CatUsers::kPublic) == 0 || sameUser(grantee, user)) {
      flag = true;
      break;
    }
  }
  return 0;
}

int CatPrivileges::CurrentUserAllowed(const char* table, ePrivilegeType privilege, bool& flag) {
  flag = false;
  const char* me = nullptr;
  if (int e = sessionUser(me)) return traceError(e, __FILE__, __LINE__);
  if (int e = Possesses(me, table, privilege, flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::UserCanCreateDb(bool& flag) {
  flag = false;
  const char* me = nullptr;
  if (int e = sessionUser(me)) return traceError(e, __FILE__, __LINE__);
  flag = true;
  return 0;
}

int CatPrivileges::UserCanDropDb(const char* database, bool& flag) {
  if (int e = sessionIsDba(flag)) return traceError(e, __FILE__, __LINE__);
  if (flag) return 0;
  if (int e = UserIsDbOwner(CatAccess::session()->GetAuthId(), database, flag))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::UserCanCreateTable(bool& flag) {
  if (int e = dbaOrDbOwner(flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::UserCanDropTable(const char* table, bool& flag) {
  if (int e = sessionIsDba(flag)) return traceError(e, __FILE__, __LINE__);
  if (flag) return 0;
  if (int e = UserIsTableOwner(CatAccess::session()->GetAuthId(), table, flag))
    return traceError(e, __FILE__, __LINE__);
  if (flag) return 0;
  if (int e = dbaOrDbOwner(flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::UserCanCreateIndex(const char*, bool& flag) { return UserCanCreateTable(flag); }

int CatPrivileges::UserCanDropIndex(const char*, bool& flag) { return UserCanCreateTable(flag); }

int CatPrivileges::UserCanCreateUser(bool& flag) {
  if (int e = sessionIsDba(flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::UserCanAlterUser(const char* user, bool& flag) {
  if (int e = sessionIsDba(flag)) return traceError(e, __FILE__, __LINE__);
  if (!flag) flag = sameUser(user, CatAccess::session()->GetAuthId());
  return 0;
}

int CatPrivileges::UserCanDropUser(bool& flag) { return UserCanCreateUser(flag); }

int CatPrivileges::UserCanGrantPrivilege(const char* grantor, const char* table, const char*,
                                         bool& flag) {
  flag = false;
  if (CatUsers::IsDBA(grantor)) {
    flag = true;
    return 0;
  }
  if (int e = UserIsTableOwner(grantor, table, flag)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

namespace {

// 0 when user may grant on table; otherwise tarvFAILURE, recorded as the
// refusal to act (grant or revoke), or the check's own error.
int mayGrant(const char* user, const char* table, const char* act) {
  bool may = false;
  if (int e = CatPrivileges::UserCanGrantPrivilege(user, table, nullptr, may))
    return traceError(e, __FILE__, __LINE__);
  if (may) return 0;
  IntError(tarvFAILURE) << "User does not have rights to " << act << " privilege "
                        << ELoc(__FILE_NAME__, __LINE__);
  return tarvFAILURE;
}

}  // namespace

int CatPrivileges::Grant(const char* grantee, const char* table, const char* privilege,
                         bool grantOption) {
  const char* grantor = nullptr;
  if (int e = sessionUser(grantor)) return traceError(e, __FILE__, __LINE__);
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  if (!isPrivilegeName(privilege)) {
    IntError(tarvCORRUPT_ARG_DATA) << "no privilege is called " << (privilege ? privilege : "")
                                   << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  CatalogArray<CrelationsInfo> rel;
  if (int e = relationRows(*c, table, rel)) return traceError(e, __FILE__, __LINE__);
  if (rel.GetNumberElements() != 1) {
    IntError(tarvEXT_NOT_FOUND) << "no relation " << (table ? table : "") << " to grant on "
                                << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_NOT_FOUND;
  }
  if (int e = mayGrant(grantor, table, "grant")) return e;
  // Held to the end of the transaction: a drop of the grantee cannot fall
  // between its check below and the row's insertion.
  CatalogOps& ops = CatAccess::storage(*c);
  if (int e = CatUsers::LockAccounts(ops)) return traceError(e, __FILE__, __LINE__);
  const std::string to = foldUserName(grantee);
  if (to != CatUsers::kPublic) {
    CatalogArray<CusersInfo> users;
    if (int e = CatUsers::Find(ops, to.c_str(), users)) return traceError(e, __FILE__, __LINE__);
    if (users.GetNumberElements() != 1) {
      IntError(tarvUSER_DOES_NOT_EXIST)
          << "User " << (grantee ? grantee : "") << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvUSER_DOES_NOT_EXIST;
    }
  }
  CprivilegesInfo row;
  row.set_grantee(to.c_str());
  row.set_grantor(foldUserName(grantor).c_str());
  row.set_table_name(rel[0].get_name());
  row.set_privilege_type(privilege);
  row.set_grantOption(grantOption);
  const CacheKey key(rel[0].get_name());
  if (c->isCacheOnly(key)) {
    // Never stored, like the relation: its dirty entry holds its grants,
    // which go with it, and no relation after it (a restart included)
    // meets them. A clean entry holds only the empty answer.
    CatalogCache<CprivilegesInfo>& cache = CatAccess::privileges(*c);
    CatalogArray<CprivilegesInfo> rows;
    bool dirty = false;
    if (cache.Find(key, rows, dirty) && !dirty) rows.flush();
    cache.Flush(key, dirty);
    if (int e = rows.addNewRec().copy(row)) return traceError(e, __FILE__, __LINE__);
    cache.Add(key, rows, true);
    return 0;
  }
  forget(*c, rel[0].get_name());
  if (int e = c->Insert(row)) return traceError(e, __FILE__, __LINE__);
  c->privilegesChanged();
  return 0;
}

int CatPrivileges::RevokeCached(const char* table, const StringArray& grantees,
                                const StringArray& privileges, bool& cached) {
  cached = false;
  const char* me = nullptr;
  if (int e = sessionUser(me)) return traceError(e, __FILE__, __LINE__);
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  if (table == nullptr) return 0;
  // Only who may grant on the relation may revoke on it: anyone else's
  // revoke would delete nothing and answer success.
  if (int e = mayGrant(me, table, "revoke")) return e;
  const CacheKey key(table);
  if (!c->isCacheOnly(key)) return 0;
  auto listed = [](const StringArray& list, const char* name, bool fold) {
    for (int i = 0; i < list.GetCount(); ++i) {
      const char* entry = list[i];
      if (fold ? sameUser(entry, name)
               : entry != nullptr && name != nullptr && std::strcmp(entry, name) == 0)
        return true;
    }
    return false;
  };
  CatalogCache<CprivilegesInfo>& cache = CatAccess::privileges(*c);
  CatalogArray<CprivilegesInfo> rows;
  bool dirty = false;
  // A clean entry holds only the empty answer of a lookup.
  if (cache.Find(key, rows, dirty) && !dirty) rows.flush();
  CatalogArray<CprivilegesInfo> kept;
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    const CprivilegesInfo& r = rows[i];
    if (sameUser(r.get_grantor(), me) && listed(privileges, r.get_privilege_type(), false) &&
        listed(grantees, r.get_grantee(), true))
      continue;
    if (int e = kept.addNewRec().copy(r)) return traceError(e, __FILE__, __LINE__);
  }
  rows.flush();
  cache.Flush(key, dirty);
  cache.Add(key, kept, true);
  cached = true;
  return 0;
}

int CatPrivileges::GrantsChanged(const char* table) {
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  if (table != nullptr) forget(*c, table);
  c->privilegesChanged();
  return 0;
}

int CatPrivileges::RemoveGrantsOn(const char* table) {
  NewCatalog* c = nullptr;
  if (int e = currentCatalog(c)) return traceError(e, __FILE__, __LINE__);
  if (int e = RemoveGrantsOn(*c, table)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatPrivileges::RemoveGrantsOn(NewCatalog& catalog, const char* table) {
  if (table == nullptr) {
    IntError(tarvEXT_NOT_FOUND) << "no relation is named " << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_NOT_FOUND;
  }
  forget(catalog, table);
  CatalogArray<CprivilegesInfo> rows;
  StringAdt name(table);
  if (int e =
          CatAccess::indexRemove(catalog, rows, CprivilegesInfo::e_table_name, AdtInfo::_eq, name))
    return traceError(e, __FILE__, __LINE__);
  catalog.privilegesChanged();
  return 0;
}

int CatPrivileges::RemoveCachedGrantsTo(NewCatalog& catalog, const char* user) {
  CatalogCache<CprivilegesInfo>& cache = CatAccess::privileges(catalog);
  // Named first: the cache is not changed while it is walked.
  std::vector<std::string> tables;
  {
    CatalogCacheIterator<CprivilegesInfo> it(cache);
    CacheKey key;
    CatalogArray<CprivilegesInfo> rows;
    bool dirty = false;
    while (it.Iter(key, rows, dirty)) {
      if (!dirty) continue;
      for (int i = 0; i < rows.GetNumberElements(); ++i)
        if (sameUser(rows[i].get_grantee(), user)) {
          tables.emplace_back(key.GetString());
          break;
        }
    }
  }
  for (const std::string& table : tables) {
    const CacheKey key(table.c_str());
    CatalogArray<CprivilegesInfo> rows;
    cache.Find(key, rows);
    CatalogArray<CprivilegesInfo> kept;
    for (int i = 0; i < rows.GetNumberElements(); ++i) {
      if (sameUser(rows[i].get_grantee(), user)) continue;
      if (int e = kept.addNewRec().copy(rows[i])) return traceError(e, __FILE__, __LINE__);
    }
    rows.flush();
    bool dirty = false;
    cache.Flush(key, dirty);
    cache.Add(key, kept, true);
  }
  return 0;
}
