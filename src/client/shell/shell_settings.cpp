// The shell's settings with their initial values, and the login helpers.
#include "shell_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tarv_connect.h"

namespace tarvql {

const char* clientId = "X";
const char* clientRc = nullptr;
const char* defaultEditor = "vi";
char* EDITOR = nullptr;
const char* ECHO_PREFIX = "CMNT ";
StringArray History;
int granOfPrinting = 1;
bool pausingMode = false;
bool timeIt = false;
bool skipResult = false;
bool verbose = false;
bool listMode = false;
bool startTarvftp = false;
const char* UserPrompt = "Ready> ";
const char* ServerPrompt = "Ready>\n";
const char* Prompt = UserPrompt;
char* TagString = nullptr;
const char* DefaultTagString = nullptr;
int QueryNumber = 0;
String expectedError("");
int BufferSize = 1024;
char* Buffer = new char[1024];
const char* progname = "tarvql";
char PGStr[kPGStrSize];
const char* UserDelimiter = "| ";
const char* ServerDelimiter = "|";
const char* Delimiter = UserDelimiter;
TarvErrorStatus::ErrorMode errorMode = TarvErrorStatus::kExtended;

void ReplaceOwned(char*& owned, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    copy = new char[n];
    std::memcpy(copy, text, n);
  }
  delete[] owned;
  owned = copy;
}

namespace {

// Clears a copy of a password before it is freed.
void scrub(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// The password for a login that did not give one: from TARVQL_PASSFILE's
// file when the variable is set, else at the terminal. False, with the
// error written and raised in *failure, when the file cannot be used.
bool ask_password(std::string& password, int& failure) {
  if (const char* path = std::getenv("TARVQL_PASSFILE"); path != nullptr && *path != '\0') {
    std::string error;
    if (ReadPasswordFile(path, password, error)) return true;
    std::cerr << "*TARVQL ERROR:  " << error << std::endl;
    failure = CL_SAVE_ERROR(clCANNOT_OPEN_FILE);
    return false;
  }
  if (char* typed = getpass("Password: ")) {
    password = typed;
    explicit_bzero(typed, std::strlen(typed));
  }
  return true;
}

// The server's answer to a login it checked and refused: the user or the
// password is wrong.
constexpr int kLoginRefused = -1065;

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t first = s.find_first_not_of(" \n");
  const size_t last = s.find_last_not_of(" \n");
  return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

int login(TarvCursor& cursor, const std::string& user, std::string& password) {
  const int r = cursor.authenticate(user.c_str(), password.c_str());
  scrub(password);
  if (r == 0) return 0;
  const TarvErrorStatus& status = cursor.ErrorStatus();
  if (status.GetServerErrorCode() == kLoginRefused) {
    std::cerr << "*TARVQL ERROR:  User or password is invalid" << std::endl;
  } else {
    // Not checked and refused: the server is busy, failed, or never
    // answered, and the user is told that instead of a wrong password.
    std::string why = trimmed(status.GetErrorExplanationString());
    if (why.empty()) why = trimmed(status.GetSimpleErrorString());
    std::cerr << "*TARVQL ERROR:  Login failed: " << why << std::endl;
  }
  return CL_SAVE_ERROR(r);
}

}  // namespace

bool ReadPasswordFile(const char* path, std::string& password, std::string& error) {
  const std::string name = std::string("The password file ") + path;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = name + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  std::string line;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    error = name + " cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = name + " is not a regular file";
  } else if ((st.st_mode & 077) != 0) {
    error = name + " may be read or changed by other users; make it mode 0600";
  } else {
    char buf[kMaxPasswordLength + 2];
    ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = name + " cannot be read: " + std::strerror(errno);
        ok = false;
        break;
      }
      const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
      line.append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
      if (line.size() > kMaxPasswordLength) {
        error = name + " holds a first line longer than " + std::to_string(kMaxPasswordLength) +
                " bytes";
        ok = false;
        break;
      }
      if (end != nullptr || n == 0) break;
    }
    explicit_bzero(buf, sizeof buf);
  }
  ::close(fd);
  if (ok) password = line;
  scrub(line);
  return ok;
}

int Connect(TarvCursor& cursor, const char* spec) {
  const char* slash = std::strchr(spec, '/');
  const std::string user = slash ? std::string(spec, slash) : std::string(spec);
  std::string password;
  if (slash != nullptr) {
    password = slash + 1;
  } else if (int failure = 0; !ask_password(password, failure)) {
    return failure;
  }
  return login(cursor, user, password);
}

int Authenticate(TarvCursor& cursor, const char* user, const char* password) {
  std::string pw;
  if (password != nullptr) {
    pw = password;
  } else if (int failure = 0; !ask_password(pw, failure)) {
    return failure;
  }
  return login(cursor, user, pw);
}

}  // namespace tarvql
