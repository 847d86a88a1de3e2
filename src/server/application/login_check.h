// The check of a login against the accounts: the seam through which the
// authentication request reaches the catalog's users. Until the catalog's
// accounts are served, the check installed by the server program is
// SystemPasswordCheck: the administrator "_SYSTEM" alone, against the
// one-way form of the initial password given at system initialisation.
#pragma once

#include <string>

class LoginCheck {
 public:
  virtual ~LoginCheck() = default;
  // name and password in their normal forms. 0 with ok set when the user
  // exists and the password matches; otherwise 0 with ok clear, or an
  // internal error number (recorded) when the check itself failed.
  virtual int Authenticate(const char* name, const char* password, bool& ok) = 0;
  // Whether the check reads the catalog, and so runs in the request's
  // transaction.
  virtual bool needsTransaction() const { return true; }
};

// The check in use; null installs none (every login then fails).
void setLoginCheck(LoginCheck* check);
LoginCheck* loginCheck();

// The administrator against a yescrypt text kept in a file of mode 0600.
// An unknown name is verified against a dummy text, so that the time taken
// tells nothing about which names exist.
class SystemPasswordCheck : public LoginCheck {
 public:
  // The file that keeps the administrator's one-way password text, in the
  // data directory.
  static constexpr const char* kFileName = ".tarvenal.system_password";

  // cost: the hash's cost (0: the library's default).
  explicit SystemPasswordCheck(int cost) : _cost(cost) {}

  // Reads the first line of passwordFile, the initial password: refused
  // (error text set, nothing written) when the file cannot be read, is
  // readable by group or others, or its line is empty or over 256 bytes.
  // Writes its one-way form (of the normal form, upper case) to path
  // through a new file renamed into place.
  int initialise(const char* passwordFile, const char* path, std::string& error);
  // Reads the one-way text from path; false with error set when missing.
  bool load(const char* path, std::string& error);

  int Authenticate(const char* name, const char* password, bool& ok) override;
  // It reads only its own file.
  bool needsTransaction() const override { return false; }

  // The one-way text of password at this check's cost; empty on failure.
  std::string hash(const std::string& password) const;

 private:
  int _cost;
  std::string _stored;
};
