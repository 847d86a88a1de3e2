// The check of a login against the accounts: the seam through which the
// authentication request reaches the catalog's users. The server installs
// CatalogLoginCheck, the system catalog's accounts (SYS_USERS and
// SYS_AUTHENTICATE, through CatUsers); tests may install their own.
#pragma once

#include <string>

#include "storage/table_catalog_session.h"

class LoginCheck {
 public:
  virtual ~LoginCheck() = default;
  // name and password in their normal forms. 0 with ok set and authId the
  // account's name when the user exists and the password matches;
  // otherwise 0 with ok clear, or an internal error number (recorded) when
  // the check itself failed.
  virtual int Authenticate(const char* name, const char* password, bool& ok,
                           std::string& authId) = 0;
  // Whether the check reads the catalog, and so runs in the request's
  // transaction.
  virtual bool needsTransaction() const { return true; }
};

// The check in use; null installs none (every login then fails).
void setLoginCheck(LoginCheck* check);
LoginCheck* loginCheck();

// The system catalog's accounts, read in the request's transaction.
class CatalogLoginCheck : public LoginCheck {
 public:
  int Authenticate(const char* name, const char* password, bool& ok, std::string& authId) override;

 private:
  TableCatalogSession _session{"GLOBAL"};
};

// The administrator's initial password file, checked before system
// initialisation reads it: readable by its owner alone, its first line 1 to
// 256 bytes. False with error set otherwise; nothing of the password is
// kept or shown.
bool checkPasswordFile(const char* path, std::string& error);
