// The login seam, the system catalog's accounts behind it, and the check of
// the administrator's initial password file.
#include "login_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "access/cat_users.h"
#include "access/password.h"
#include "storage/catalog_ops.h"

namespace {

// Holds the process's pointer to the login check in use, the check that asks the catalog's
// accounts, and a test of the initial password file. The pointer is not owned, so an installed
// check must outlive its use.
LoginCheck* current = nullptr;

}  // namespace

void setLoginCheck(LoginCheck* check) { current = check; }
LoginCheck* loginCheck() { return current; }

int CatalogLoginCheck::Authenticate(const char* name, const char* password, bool& ok,
                                    std::string& authId) {
  CatalogOps ops(&_session);
  return CatUsers::Authenticate(ops, name, password, ok, &authId);
}

bool checkPasswordFile(const char* path, std::string& error) {
  if (path == nullptr || *path == '\0') {
    error =
        "-f needs the option system_password_file: the file whose first line is the "
        "administrator's initial password";
    return false;
  }
  struct stat st {};
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  // The open descriptor is examined, not the path again, so type and mode belong to the very file
  // read below.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    error = std::string("cannot read the system password file ") + path;
    return false;
  }
  // 077 masks the bits of group and others: mode 0600 passes, 0640 leaves 040 and is refused.
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    error = std::string("the system password file ") + path +
            " must not be readable or writable by group or others (chmod 600)";
    return false;
  }
  // Only the length of the first line is looked at, never kept.
  size_t n = 0;
  bool cr = false, end = false;
  char c;
  while (!end && ::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      end = true;
    } else {
      // A carriage return counts only once another byte than the newline follows: "ab\r\n" gives
      // 2, "ab\rc" gives 4.
      n += cr ? 1 : 0;
      cr = c == '\r';
      if (!cr) ++n;
    }
    if (n > kMaxPasswordBytes) break;
  }
  ::close(fd);
  if (n == 0 || n > kMaxPasswordBytes) {
    error = std::string("the first line of the system password file ") + path +
            (n == 0 ? " is empty" : " is longer than 256 bytes");
    return false;
  }
  return true;
}
