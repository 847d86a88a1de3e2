// CatPrivileges: the permission questions of the SQL front end and the
// grants it records. The rules rest on three facts: whether a user is the
// administrator (CatUsers::IsDBA), who owns a relation (OWNERID of its
// SYS_RELATIONS row) or a database (OWNER of its SYS_DATABASES row), and
// the rows of SYS_PRIVILEGES, a relation of every database.
//
// The session user is the authId of the calling thread's session
// descriptor; the catalog is the session's facade (CatAccess). Every
// operation returns 0 or an internal error number and answers through its
// flag; a refusal is no error.
//
// Invariants:
//   1. Users and owners compare under the one fold of user names
//      (foldUserName); relation names compare byte for byte.
//   2. A grant names an existing relation and stores its exact name, and
//      only a relation that exists grants anything: a right outlives
//      neither its relation (RemoveGrantsOn) nor its grantee (CatUsers::Drop).
//   3. A grant holds SYS_USERS exclusively to the end of its transaction.
//   4. A grant on a cache-only temporary relation (NewCatalog::isCacheOnly)
//      is kept in the catalog object's privileges cache alone, in the
//      relation's dirty entry, and goes with the relation; rows stored
//      under such a relation's name grant nothing on it.
//   5. Whatever changes stored privilege rows moves the privileges
//      generation (NewCatalog::privilegesChanged), and a session reads its
//      cached rows again once it moved: a grant, a revoke or a drop binds
//      the other sessions at their next check, inside their open
//      transactions too.
#pragma once

#include "records/catalog_enums.h"

class NewCatalog;
class StringArray;

class CatPrivileges {
 public:
  // Whether user holds privilege on table of the current database: the
  // administrator holds every one; otherwise only an existing relation
  // grants, to its owner or through a row naming the privilege and the
  // user or PUBLIC.
  static int Possesses(const char* user, const char* table, ePrivilegeType privilege, bool& flag);
  // Possesses for the session user.
  static int CurrentUserAllowed(const char* table, ePrivilegeType privilege, bool& flag);
  // Whether user owns the relation (its one SYS_RELATIONS row).
  static int UserIsTableOwner(const char* user, const char* table, bool& flag);
  // Whether user owns the database (its one SYS_DATABASES row; 8,
  // tarvDB_NOT_FOUND, for none or several). A session without a catalog
  // asks the system catalog, opened for the call.
  static int UserIsDbOwner(const char* user, const char* database, bool& flag);

  // The checks of statements, for the session user (the grantor for
  // UserCanGrantPrivilege). Those that name the current database need one
  // open (13, tarvDB_NOT_OPEN).
  static int UserCanCreateDb(bool& flag);
  static int UserCanDropDb(const char* database, bool& flag);
  static int UserCanCreateTable(bool& flag);
  static int UserCanDropTable(const char* table, bool& flag);
  static int UserCanCreateIndex(const char* table, bool& flag);
  static int UserCanDropIndex(const char* index, bool& flag);
  static int UserCanCreateUser(bool& flag);
  // The administrator, or a user changing his own password.
  static int UserCanAlterUser(const char* user, bool& flag);
  static int UserCanDropUser(bool& flag);
  // The administrator or the table's owner; the privilege is not looked at.
  static int UserCanGrantPrivilege(const char* grantor, const char* table, const char* privilege,
                                   bool& flag);

  // Records that the session user grants privilege (one of the five names
  // of ePrivilegeType) on table of the current database to grantee (a
  // user, or PUBLIC in any letter case). 18 (tarvEXT_NOT_FOUND) for no
  // such relation, 45 (tarvCORRUPT_ARG_DATA) for another privilege name, 2
  // (tarvFAILURE) when the session user may not grant on it, 66
  // (tarvUSER_DOES_NOT_EXIST) for a grantee without exactly one account;
  // nothing is written then. A repeated grant adds another row (in the
  // dirty cache entry of a cache-only temporary relation).
  static int Grant(const char* grantee, const char* table, const char* privilege, bool grantOption);
  // The first step of every revoke: 2 (tarvFAILURE, recorded) when the
  // session user may not grant on table (UserCanGrantPrivilege), nothing
  // changed. Then, on a cache-only temporary relation of the session's catalog
  // object, whose grants live in its dirty entry alone: the grants the
  // session user made there of one of the privileges (their names) to one
  // of the grantees (compared under the fold) go, and cached is set. For
  // any other relation nothing changes and cached is false: its grants are
  // stored rows, which the statement deletes (GrantsChanged follows).
  static int RevokeCached(const char* table, const StringArray& grantees,
                          const StringArray& privileges, bool& cached);
  // Stored grants on table changed past this class (a revoke's plan deleted
  // rows): the session's catalog object forgets the rows it read of table,
  // and every other session reads its privilege rows again at its next
  // check (NewCatalog::privilegesChanged).
  static int GrantsChanged(const char* table);
  // Removes every right granted on table in the current database; the drop
  // of a relation calls it, so a relation made again under the name
  // starts with none.
  static int RemoveGrantsOn(const char* table);
  // The same in the open database of catalog, whether or not it is the
  // session's (the relation drop of a catalog object removes its own).
  static int RemoveGrantsOn(NewCatalog& catalog, const char* table);
  // Removes the rights granted to user (compared under the fold) on the
  // cache-only temporary relations of catalog, which live in its cache
  // alone; a user's drop calls it beside removing the stored ones.
  static int RemoveCachedGrantsTo(NewCatalog& catalog, const char* user);
};
