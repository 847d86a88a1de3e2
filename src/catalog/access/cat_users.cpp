// User accounts: logins checked against SYS_AUTHENTICATE, and users created,
// given new passwords and dropped, with the administrator's initial password
// written at system initialisation.
#include "access/cat_users.h"

#include <cstring>
#include <ctime>
#include <fstream>

#include "access/cat_access.h"
#include "access/password.h"
#include "access/privileges.h"
#include "error.h"
#include "interface/sm.h"
#include "save_error.h"
#include "storage/table_catalog_session.h"
#include "string_adt.h"

const char* const kAdministratorPasswordFileSetting = "TARV_ADMIN_PASSWORD_FILE";

namespace {

constexpr const char* kUsersIndex = "SYS_USERS_AUTHID";
constexpr const char* kAuthenticateIndex = "SYS_AUTHENTICATE_AUTHID";
constexpr const char* kPrivilegesIndex = "SYS_PRIVILEGES_GRANTEE";

// Today's UTC date in the stored text form "%Y-%m-%d".
std::string todayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[11];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

int noSession(int line) {
  IntError(tarvDB_NOT_OPEN) << "user accounts need a catalog " << ELoc(__FILE_NAME__, line);
  return tarvDB_NOT_OPEN;
}

// The operation on the catalog the guard gives.
template <class Op>
int guarded(const char* file, int line, Op op) {
  CatAccess access;
  if (int e = access.status()) return traceError(e, file, line);
  if (int e = op(access.ops())) return traceError(e, file, line);
  return 0;
}

}  // namespace

// Creations, password changes and drops of accounts are serialised, so two
// sessions cannot both find a name free, nor leave a user two password
// rows; a grant cannot give a right to a user being dropped.
int CatUsers::LockAccounts(CatalogOps& ops) {
  stid_t users;
  const std::string name = std::string(GlobalCatName) + "." + CusersInfo::relName;
  if (int e = ops.fnameToFid(name.c_str(), users)) return traceError(e, __FILE__, __LINE__);
  w_rc_t rc = os_m::lock(lockid_t(users), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

namespace {

// A user's SYS_AUTHENTICATE row: its password encoded with a fresh salt,
// dated today.
int passwordRow(CauthenticateInfo& row, const std::string& authId, const char* password,
                bool caseKept) {
  std::string encoded;
  if (int e = EncodePassword(encoded, password, caseKept)) return traceError(e, __FILE__, __LINE__);
  row.set_authId(authId.c_str());
  row.set_password(encoded.c_str());
  if (int e = row.set_modDate(todayUtc().c_str())) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int userMissing(const char* user, int line) {
  IntError(tarvUSER_DOES_NOT_EXIST)
      << "User " << (user == nullptr ? "" : user) << " " << ELoc(__FILE_NAME__, line);
  return tarvUSER_DOES_NOT_EXIST;
}

// Whether exactly one SYS_USERS row carries the name; 0 or the lookup's
// error.
int existsOnce(CatalogOps& ops, const char* user, bool& yes) {
  CatalogArray<CusersInfo> rows;
  if (int e = CatUsers::Find(ops, user, rows)) return traceError(e, __FILE__, __LINE__);
  yes = rows.GetNumberElements() == 1;
  return 0;
}

// Removes the rows the index finds for the folded name in the session's
// database.
template <class Record>
int removeByName(CatalogOps& ops, const char* index, const std::string& folded) {
  CatalogArray<Record> rows;
  StringAdt v(folded.c_str());
  if (int e = ops.IndexRemove(index, rows, 0, AdtInfo::_eq, v))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

}  // namespace

bool CatUsers::IsDBA(const char* user) { return foldUserName(user) == kAdministrator; }

int CatUsers::Find(CatalogOps& ops, const char* user, CatalogArray<CusersInfo>& rows) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  StringAdt v(foldUserName(user).c_str());
  if (int e = ops.IndexSelect(kUsersIndex, rows, CusersInfo::e_authId, AdtInfo::_eq, v))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatUsers::FindAuthenticateInfo(CatalogOps& ops, const char* user,
                                   CatalogArray<CauthenticateInfo>& rows) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  StringAdt v(foldUserName(user).c_str());
  if (int e =
          ops.IndexSelect(kAuthenticateIndex, rows, CauthenticateInfo::e_authId, AdtInfo::_eq, v))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatUsers::Authenticate(CatalogOps& ops, const char* user, const char* password, bool& ok,
                           std::string* authId) {
  ok = false;
  CatalogArray<CauthenticateInfo> rows;
  if (int e = FindAuthenticateInfo(ops, user, rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 1 && usablePasswordText(rows[0].get_password())) {
    ok = VerifyPassword(rows[0].get_password(), password) == 0;
    if (ok && authId != nullptr) *authId = rows[0].get_authId();
    return 0;
  }
  // No one account to check: the same derivation against a text nothing
  // matches.
  (void)VerifyPassword(dummyPasswordText().c_str(), password);
  return 0;
}

int CatUsers::Create(CatalogOps& ops, const char* user, const char* password, bool caseKept) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  const std::string folded = foldUserName(user);
  if (folded.empty() || folded.size() > kMaxUserNameBytes) {
    IntError(tarvFAILURE) << "a user name must be 1 to " << kMaxUserNameBytes << " bytes long "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (folded == kPublic) {
    IntError(tarvUSER_ALREADY_EXISTS)
        << "PUBLIC stands for every user " << ELoc(__FILE_NAME__, __LINE__);
    return tarvUSER_ALREADY_EXISTS;
  }
  // Encoded first: a refused password writes nothing, and the lock below
  // is not held across the derivation.
  CauthenticateInfo auth;
  if (int e = passwordRow(auth, folded, password, caseKept))
    return traceError(e, __FILE__, __LINE__);
  if (int e = LockAccounts(ops)) return traceError(e, __FILE__, __LINE__);
  CatalogArray<CusersInfo> rows;
  if (int e = Find(ops, user, rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() > 0) return saveError(tarvUSER_ALREADY_EXISTS, __FILE__, __LINE__);
  // A password row left without its user would make two, and the new user
  // could never log in.
  if (int e = removeByName<CauthenticateInfo>(ops, kAuthenticateIndex, folded))
    return traceError(e, __FILE__, __LINE__);
  CusersInfo u;
  u.set_authId(folded.c_str());
  if (int e = ops.insert(u, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
  if (int e = ops.insert(auth, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatUsers::ChangePassword(CatalogOps& ops, const char* user, const char* password,
                             bool caseKept) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  const std::string folded = foldUserName(user);
  CauthenticateInfo auth;
  if (int e = passwordRow(auth, folded, password, caseKept))
    return traceError(e, __FILE__, __LINE__);
  if (int e = LockAccounts(ops)) return traceError(e, __FILE__, __LINE__);
  bool exists = false;
  if (int e = existsOnce(ops, user, exists)) return traceError(e, __FILE__, __LINE__);
  if (!exists) return userMissing(user, __LINE__);
  if (int e = removeByName<CauthenticateInfo>(ops, kAuthenticateIndex, folded))
    return traceError(e, __FILE__, __LINE__);
  if (int e = ops.insert(auth, GlobalCatName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatUsers::Drop(CatalogOps& ops, const char* user) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  const std::string folded = foldUserName(user);
  if (folded == kAdministrator) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
        << "the administrator " << kAdministrator << " cannot be dropped "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_AUTHORIZED_FOR_COMMAND;
  }
  if (int e = LockAccounts(ops)) return traceError(e, __FILE__, __LINE__);
  bool exists = false;
  if (int e = existsOnce(ops, user, exists)) return traceError(e, __FILE__, __LINE__);
  if (!exists) return userMissing(user, __LINE__);
  // The databases are read before anything is removed.
  CatalogArray<CdatabasesInfo> dbs;
  CdatabasesInfo type;
  if (int e = ops.fillCache(dbs, type, GlobalCatName, 0, AdtInfo::_noop, nullptr))
    return traceError(e, __FILE__, __LINE__);
  if (int e = removeByName<CusersInfo>(ops, kUsersIndex, folded))
    return traceError(e, __FILE__, __LINE__);
  if (int e = removeByName<CauthenticateInfo>(ops, kAuthenticateIndex, folded))
    return traceError(e, __FILE__, __LINE__);
  // A right granted in any database goes with the user: a user made again
  // under the name starts with none.
  for (int i = 0; i < dbs.GetNumberElements(); ++i) {
    // The privilege relation's attributes come from the relation table: the
    // session's own catalog may know none (a server session's answers only
    // through its facade), and another database's files are these rows'.
    TableCatalogSession there(dbs[i].get_dbName());
    CatalogOps inDb(&there);
    if (int e = removeByName<CprivilegesInfo>(inDb, kPrivilegesIndex, folded))
      return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int installAdministratorPassword(CatalogOps& ops, const char* path) {
  if (ops.session() == nullptr) return noSession(__LINE__);
  if (path == nullptr || *path == '\0') {
    IntError(tarvFAILURE) << "the setting " << kAdministratorPasswordFileSetting
                          << " must name the file of the administrator's password "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  // Room for the longest password, a carriage return and the terminator: a
  // longer first line is refused, never read whole.
  char password[kMaxPasswordBytes + 2] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    IntError(tarvCANT_OPEN_INPUT_FILE) << "the administrator's password file " << path
                                       << " cannot be read " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCANT_OPEN_INPUT_FILE;
  }
  in.getline(password, sizeof password);
  const bool tooLong = in.fail() && !in.eof() && in.gcount() == sizeof password - 1;
  size_t n = std::strlen(password);
  if (n > 0 && password[n - 1] == '\r') password[--n] = '\0';
  CauthenticateInfo auth;
  const int e =
      tooLong ? tarvFAILURE : passwordRow(auth, CatUsers::kAdministrator, password, false);
  explicit_bzero(password, sizeof password);
  if (tooLong) {
    IntError(tarvFAILURE) << "the administrator's password in " << path << " is longer than "
                          << kMaxPasswordBytes << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (e != 0) return traceError(e, __FILE__, __LINE__);
  if (int r = removeByName<CauthenticateInfo>(ops, kAuthenticateIndex, CatUsers::kAdministrator))
    return traceError(r, __FILE__, __LINE__);
  if (int r = ops.insert(auth, GlobalCatName)) return traceError(r, __FILE__, __LINE__);
  return 0;
}

int CatUsers::Authenticate(const char* user, const char* password, bool& ok, std::string* authId) {
  ok = false;
  return guarded(__FILE__, __LINE__,
                 [&](CatalogOps& ops) { return Authenticate(ops, user, password, ok, authId); });
}

int CatUsers::Create(const char* user, const char* password, bool caseKept) {
  return guarded(__FILE__, __LINE__,
                 [&](CatalogOps& ops) { return Create(ops, user, password, caseKept); });
}

int CatUsers::ChangePassword(const char* user, const char* password, bool caseKept) {
  return guarded(__FILE__, __LINE__,
                 [&](CatalogOps& ops) { return ChangePassword(ops, user, password, caseKept); });
}

int CatUsers::Drop(const char* user) {
  CatAccess access;
  if (int e = access.status()) return traceError(e, __FILE__, __LINE__);
  // The user's rights leave the session's cached privilege rows too, and
  // those on its temporary relations, which live there alone.
  CatAccess::privileges(access.newCatalog()).FlushAll(false);
  if (int e = Drop(access.ops(), user)) return traceError(e, __FILE__, __LINE__);
  // The user's stored rights went in every database: no session keeps
  // what it read of them.
  access.newCatalog().privilegesChanged();
  if (int e = CatPrivileges::RemoveCachedGrantsTo(access.newCatalog(), user))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
