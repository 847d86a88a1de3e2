// User accounts: one SYS_USERS row and one SYS_AUTHENTICATE row per user, in
// the system catalog and seen from every database. CatUsers checks logins
// and runs the statements that create a user, give it a new password and
// drop it; the catalog facade calls it with the session's catalog (or one
// opened on the system catalog for the call when the session has none).
//
// User names pass through the one ASCII fold of the catalog (foldUserName)
// before they are stored or looked up. A user exists when exactly one
// SYS_USERS row carries its name, and can log in when exactly one
// SYS_AUTHENTICATE row carries it and the password matches that row's text
// (password.h). Every operation runs in the caller's transaction and leaves
// undoing a half-done change to its abort.
#pragma once

#include <string>

#include "caches/catalog_array.h"
#include "records/catalog_records.h"
#include "records/relation_records.h"
#include "storage/catalog_ops.h"

class CatUsers {
 public:
  // The longest user name: it must fit the session's authorization id.
  static constexpr size_t kMaxUserNameBytes = 79;
  // The built-in administrator, and the grantee that stands for every user.
  static constexpr const char* kAdministrator = "_SYSTEM";
  static constexpr const char* kPublic = "PUBLIC";

  // True for the administrator's name in any letter case.
  static bool IsDBA(const char* user);

  // ok is set when the login is accepted; authId (when given) then holds the
  // matched row's AUTHID, which the session keeps as its authorization id.
  // Every login runs exactly one key derivation: an unknown name, one with
  // other than one row, or a row whose text cannot be checked is verified
  // against the dummy text, so timing does not tell them from a wrong
  // password. 0 whether or not accepted; a failing lookup's error.
  static int Authenticate(CatalogOps& ops, const char* user, const char* password, bool& ok,
                          std::string* authId = nullptr);

  // The rows carrying the folded name; 0 or the lookup's error.
  static int Find(CatalogOps& ops, const char* user, CatalogArray<CusersInfo>& rows);
  static int FindAuthenticateInfo(CatalogOps& ops, const char* user,
                                  CatalogArray<CauthenticateInfo>& rows);

  // Adds the user's two rows, its password encoded with a fresh salt and
  // today's UTC date (a password row of the name left without its user is
  // replaced). tarvUSER_ALREADY_EXISTS (64) for a name in use or
  // PUBLIC; tarvFAILURE for an empty or too long name or a password the
  // encoding refuses, before anything is written. With caseKept the
  // password's letter case counts at its logins (EncodePassword).
  static int Create(CatalogOps& ops, const char* user, const char* password, bool caseKept = false);
  // Replaces the user's SYS_AUTHENTICATE row (new salt, today's date).
  // tarvUSER_DOES_NOT_EXIST (66) unless the user exists.
  static int ChangePassword(CatalogOps& ops, const char* user, const char* password,
                            bool caseKept = false);
  // Removes the user's rows and the privileges granted to it in every
  // database. 66 unless the user exists; tarvNOT_AUTHORIZED_FOR_COMMAND (70)
  // for the administrator, who is never dropped.
  static int Drop(CatalogOps& ops, const char* user);
  // Not supported: tarvFAILURE, nothing recorded or changed.
  static int Update(const CusersInfo&) { return tarvFAILURE; }

  // The same four on the session's catalog, through the catalog access
  // guard (cat_access.h): a session without a catalog gets one on the
  // system catalog for the call, and its catObj is as before afterwards.
  // An opening that fails is returned.
  static int Authenticate(const char* user, const char* password, bool& ok,
                          std::string* authId = nullptr);
  static int Create(const char* user, const char* password, bool caseKept = false);
  static int ChangePassword(const char* user, const char* password, bool caseKept = false);
  static int Drop(const char* user);

  // SYS_USERS locked exclusively to the end of the transaction: every
  // change of the accounts, and every grant, holds it, so none of them
  // sees a name another is about to make or drop.
  static int LockAccounts(CatalogOps& ops);
};

// The setting that names the file holding the administrator's initial
// password; system initialisation requires it.
extern const char* const kAdministratorPasswordFileSetting;

// At system initialisation: the first line of the file at path (its line
// end dropped) becomes the administrator's password, written straight into
// its SYS_AUTHENTICATE row in its encoded form; the password is never
// written elsewhere, printed or logged. A null or empty path is the setting
// missing: tarvFAILURE; an unreadable file tarvCANT_OPEN_INPUT_FILE; a
// password the encoding refuses tarvFAILURE.
int installAdministratorPassword(CatalogOps& ops, const char* path);
