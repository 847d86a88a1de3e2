// Password encoding and its check through libxcrypt's yescrypt, with the
// cost setting and the dummy text of logins without one account.
#include "access/password.h"

#include <crypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access/password_hasher.h"
#include "error.h"
#include "save_error.h"

namespace {

constexpr const char* kMethod = "$y$";
// Before the method: the password was hashed with its letter case.
constexpr const char* kCaseKept = "=";
constexpr int kMinCost = 1;
constexpr int kMaxCost = 11;

int& costOverride() {
  static int c = 0;
  return c;
}

int costFromSetting() {
  static const int c = [] {
    const char* v = std::getenv("TARV_PASSWORD_COST");
    if (v == nullptr || *v == '\0') return kDefaultPasswordCost;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (errno != 0 || *end != '\0' || n < kMinCost || n > kMaxCost) return kDefaultPasswordCost;
    return static_cast<int>(n);
  }();
  return c;
}

// The password as it is hashed: a-z folded to A-Z, every other byte kept,
// or every byte as given when its letter case counts. Cleared when it
// goes, as it holds the password.
class FoldedPassword {
 public:
  FoldedPassword(const char* p, bool caseKept) : _text(p == nullptr ? "" : p) {
    if (caseKept) return;
    for (char& c : _text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  ~FoldedPassword() { explicit_bzero(_text.data(), _text.size()); }
  FoldedPassword(const FoldedPassword&) = delete;
  FoldedPassword& operator=(const FoldedPassword&) = delete;
  const std::string& text() const { return _text; }
  bool acceptable() const { return !_text.empty() && _text.size() <= kMaxPasswordBytes; }

 private:
  std::string _text;
};

// A fresh setting of the current cost: the method, its parameters and a
// salt, from the given bytes or (null) the system's random source. 0 or an
// errno value.
int newSetting(std::string& out, const char* rbytes = nullptr, int nrbytes = 0) {
  char buf[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn(kMethod, static_cast<unsigned long>(passwordCost()), rbytes, nrbytes, buf,
                       sizeof buf) == nullptr)
    return errno != 0 ? errno : EINVAL;
  out = buf;
  return 0;
}

// Whether params is the parameter field of the texts of some cost from
// kMinCost to kMaxCost.
bool knownParameters(const std::string& params) {
  static const std::vector<std::string> known = [] {
    std::vector<std::string> k;
    static const char kBytes[16] = {};
    for (int c = kMinCost; c <= kMaxCost; ++c) {
      char buf[CRYPT_GENSALT_OUTPUT_SIZE];
      if (crypt_gensalt_rn(kMethod, static_cast<unsigned long>(c), kBytes, sizeof kBytes, buf,
                           sizeof buf) == nullptr)
        continue;
      const std::string s = buf + std::strlen(kMethod);
      k.push_back(s.substr(0, s.find('$')));
    }
    return k;
  }();
  for (const std::string& k : known)
    if (k == params) return true;
  return false;
}

// Equal texts, in a time that depends only on their lengths.
bool sameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i)
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

}  // namespace

int passwordCost() { return costOverride() != 0 ? costOverride() : costFromSetting(); }

void setPasswordCost(int cost) {
  if (cost == 0 || (cost >= kMinCost && cost <= kMaxCost)) costOverride() = cost;
}

int EncodePassword(std::string& out, const char* password, bool caseKept) {
  out.clear();
  const FoldedPassword folded(password, caseKept);
  if (!folded.acceptable()) {
    IntError(tarvFAILURE) << "a password must be 1 to " << kMaxPasswordBytes << " bytes long "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  std::string setting;
  int err = newSetting(setting);
  if (err == 0) err = PasswordHasher::instance().derive(folded.text(), setting, out);
  // A new string, not insert(0, ...): GCC 12 at -O3 takes that insert for an
  // overlapping copy (-Wrestrict, a false positive).
  if (err == 0 && caseKept) out = std::string(kCaseKept) + out;
  if (err != 0) {
    out.clear();
    IntError(tarvFAILURE) << "the password could not be encoded: " << std::strerror(err) << " "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  return 0;
}

bool usablePasswordText(const char* stored) {
  if (stored != nullptr && *stored == *kCaseKept) ++stored;
  if (stored == nullptr || std::strncmp(stored, kMethod, std::strlen(kMethod)) != 0) return false;
  // A whole text: parameters, salt and hash, none empty. The library's own
  // check reads only the prefix and the characters.
  const char* fields[3] = {};
  const char* p = stored + std::strlen(kMethod);
  for (int field = 0; field < 3; ++field) {
    fields[field] = p;
    const char* end = std::strchr(p, '$');
    if (field < 2 ? end == nullptr || end == p : end != nullptr || *p == '\0') return false;
    if (end != nullptr) p = end + 1;
  }
  // Only parameters of a cost this system writes: a damaged row must not
  // start a derivation of unbounded time and memory.
  const std::string params(fields[0], static_cast<size_t>(fields[1] - 1 - fields[0]));
  return knownParameters(params) && crypt_checksalt(stored) == CRYPT_SALT_OK;
}

int VerifyPassword(const char* stored, const char* password) {
  const bool caseKept = stored != nullptr && *stored == *kCaseKept;
  if (caseKept) ++stored;
  const FoldedPassword folded(password, caseKept);
  if (!folded.acceptable() || !usablePasswordText(stored)) return 1;
  std::string hashed;
  if (PasswordHasher::instance().derive(folded.text(), stored, hashed) != 0) return 1;
  return sameText(hashed, stored) ? 0 : 1;
}

const std::string& dummyPasswordText() {
  // Made again when the cost changes, so it costs what a new stored text
  // does: a fresh setting and a hash field of the length yescrypt writes,
  // which the hash of a password would have to equal by chance.
  static std::string text;
  static int cost = 0;
  if (text.empty() || cost != passwordCost()) {
    std::string s;
    // Without the random source a fixed salt serves as well: the text only
    // has to cost one derivation.
    static const char kFixed[16] = {'t', 'a', 'r', 'v', 'e', 'n', 'a', 'l',
                                    'l', 'o', 'g', 'i', 'n', 's', 'a', 'l'};
    if (newSetting(s) != 0) newSetting(s, kFixed, sizeof kFixed);
    text = s + "$" + std::string(43, '.');
    cost = passwordCost();
  }
  return text;
}
