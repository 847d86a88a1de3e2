// The login seam and the administrator's password check: yescrypt through
// libxcrypt, compared in constant time; the initial password read from a
// private file and never kept, printed or logged.
#include "login_check.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "error_table.h"
#include "save_error.h"

namespace {

// Held as a plain pointer and never deleted here, so an installed check must outlive its use or be
// replaced with null first.
LoginCheck* current = nullptr;

constexpr size_t kMaxPassword = 256;

// Compares two texts in time that depends on their lengths only.
bool same(const char* a, const char* b) {
  const size_t n = std::strlen(a), m = std::strlen(b);
  // Unequal lengths start diff at 1, so a prefix cannot pass: "ab" against "abc" agrees on both
  // compared bytes and still fails.
  unsigned char diff = n != m ? 1 : 0;
  const size_t len = n < m ? n : m;
  for (size_t i = 0; i < len; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// True when setting's hash of password equals setting.
bool verify(const std::string& password, const std::string& setting) {
  // An empty setting fails the prefix test, so a hash that could not be made matches no password.
  if (setting.rfind("$y$", 0) != 0 || crypt_checksalt(setting.c_str()) != CRYPT_SALT_OK) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // The stored text is its own setting: its salt and cost are used again, so the right password
  // gives back the whole text.
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // out points into data, so the comparison has to come before the area is cleared.
  const bool ok = out != nullptr && out[0] != '*' && same(out, setting.c_str());
  std::memset(data.get(), 0, sizeof(crypt_data));
  return ok;
}

// Folds ASCII letters only, whatever the locale; the bytes of a UTF-8 letter beyond ASCII stay as
// they are.
void upper(std::string& s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void setLoginCheck(LoginCheck* check) { current = check; }
LoginCheck* loginCheck() { return current; }

std::string SystemPasswordCheck::hash(const std::string& password) const {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library draws the salt itself, so hashing one password
  // twice gives different texts.
  if (crypt_gensalt_rn("$y$", static_cast<unsigned long>(_cost), nullptr, 0, salt, sizeof salt) ==
      nullptr) {
    return "";
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(password.c_str(), salt, data.get(), sizeof(crypt_data));
  std::string text = out != nullptr && out[0] != '*' ? out : "";
  std::memset(data.get(), 0, sizeof(crypt_data));
  return text;
}

int SystemPasswordCheck::initialise(const char* passwordFile, const char* path,
                                    std::string& error) {
  struct stat st {};
  const int fd = ::open(passwordFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    error = std::string("cannot read the system password file ") + passwordFile;
    return 1;
  }
  // Tested on the open descriptor, so the mode belongs to the very file read below. Mode 0640
  // leaves 040 and is refused; 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    error = std::string("the system password file ") + passwordFile +
            " must not be readable or writable by group or others (chmod 600)";
    return 1;
  }
  std::string line;
  char c;
  bool over = false;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    // 256 bytes are accepted and the 257th sets over; a carriage return before the newline counts
    // too, as it is dropped only afterwards.
    if (line.size() >= kMaxPassword) {
      over = true;
      break;
    }
    line.push_back(c);
  }
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (over || line.empty()) {
    error = std::string("the first line of the system password file ") + passwordFile +
            (over ? " is longer than 256 bytes" : " is empty");
    std::fill(line.begin(), line.end(), '\0');
    return 1;
  }
  // Authenticate folds nothing itself, so its callers must pass the password already in upper
  // case.
  upper(line);
  const std::string text = hash(line);
  std::fill(line.begin(), line.end(), '\0');
  if (text.empty()) {
    error = "the password's one-way form could not be made";
    return 1;
  }
  const std::string part = std::string(path) + ".part";
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string body = text + "\n";
  // Synced before the rename, so path never names a file whose text is not yet on disk; a failure
  // up to there leaves the old file in place.
  const bool written =
      out >= 0 && ::write(out, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
      ::fsync(out) == 0;
  if (out >= 0) ::close(out);
  if (!written || std::rename(part.c_str(), path) != 0) {
    ::unlink(part.c_str());
    error = std::string("cannot write ") + path;
    return 1;
  }
  _stored = text;
  return 0;
}

bool SystemPasswordCheck::load(const char* path, std::string& error) {
  std::ifstream in(path);
  std::string text;
  // getline drops the newline initialise wrote, which would otherwise make every comparison fail.
  if (!in || !std::getline(in, text) || text.rfind("$y$", 0) != 0) {
    error = std::string("cannot read the system password's one-way form from ") + path +
            " (start once with -f)";
    return false;
  }
  _stored = text;
  return true;
}

int SystemPasswordCheck::Authenticate(const char* name, const char* password, bool& ok) {
  // The same work for a name that does not exist as for a wrong password.
  static const std::string dummy = hash("dummy password of no account");
  const bool known = std::strcmp(name, "_SYSTEM") == 0 && !_stored.empty();
  const bool match = verify(password, known ? _stored : dummy);
  // known is needed here as well: without it, the dummy's own password would log in under any
  // unknown name.
  ok = known && match;
  return 0;
}
