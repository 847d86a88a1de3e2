// The cluster key file and the MACs of the handshake, on OpenSSL's libcrypto
// (its HMAC, its random generator and its constant-time compare).
#include "cluster_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "comm_errors.h"

namespace {

// Two digits for each key byte, 64 in all; the new line is not counted.
constexpr size_t text_size = 2 * ClusterKey::size;

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit. Capitals are accepted too,
// although create_file writes small letters only.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns a refusal into one line on the error stream and ocommKEY. The reason is printed as given,
// so callers must never pass text taken from the key file.
w_rc_t refuse(const char* path, const char* why) {
  std::cerr << "cluster key " << path << ": " << why << std::endl;
  return RC(ocommKEY);
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated; a result of 0 counts as failure, which keeps the loop
// from spinning.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A new file is durable only once its folder is synced too.
w_rc_t sync_folder_of(const char* path) {
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  // "a.key" gives ".", "/a.key" gives "/", and "/x/a.key" gives "/x".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return RC2(fcOS, errno);
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  return rc == 0 ? RCOK : RC2(fcOS, err);
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised away.
ClusterKey::~ClusterKey() { OPENSSL_cleanse(_key, sizeof _key); }

bool ClusterKey::random(uint8_t* out, size_t n) {
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

w_rc_t ClusterKey::create_file(const char* path) {
  uint8_t key[size];
  if (!random(key, sizeof key)) return refuse(path, "the random generator failed");
  char text[text_size + 1];
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x5d becomes '5' and then 'd'. load joins the halves in the same
    // order.
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 15];
  }
  text[text_size] = '\n';
  OPENSSL_cleanse(key, sizeof key);
  // O_EXCL makes the open fail when the path exists, so a key already in use is never overwritten.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    OPENSSL_cleanse(text, sizeof text);
    return RC2(fcOS, err);
  }
  // The creation mode passes through the umask, which may only take bits
  // away; the mode is set outright all the same.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text, sizeof text) && ::fsync(fd) == 0;
  const int err = errno;
  OPENSSL_cleanse(text, sizeof text);
  ok = ::close(fd) == 0 && ok;
  // A file that may be incomplete is removed; left in place, it would also make the next
  // create_file fail on O_EXCL.
  if (!ok) {
    ::unlink(path);
    return RC2(fcOS, err != 0 ? err : EIO);
  }
  return sync_folder_of(path);
}

w_rc_t ClusterKey::load(const char* path) {
  // Cleared first, so after a failed load the object counts as having no key, even if an earlier
  // load had succeeded.
  _loaded = false;
  if (path == nullptr || *path == '\0') {
    std::cerr << "cluster key: no key file is named (OCOMM_KEY_FILE)" << std::endl;
    return RC(ocommKEY);
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(path, std::strerror(errno));
  struct stat st;
  // One byte more than the longest accepted content of 65. A longer file reads as 66 bytes and so
  // fails the shape check instead of passing as its own beginning.
  char text[text_size + 2];
  ssize_t n = -1;
  const char* why = nullptr;
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & 077) != 0) {
    why = "group or others may read or write it (it must be mode 0600)";
  } else {
    do {
      n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    if (n < 0) why = std::strerror(errno);
  }
  ::close(fd);
  if (why == nullptr) {
    // Exactly the digits, with or without the new line.
    const bool shape = (n == static_cast<ssize_t>(text_size)) ||
                       (n == static_cast<ssize_t>(text_size + 1) && text[text_size] == '\n');
    // Decoded into a local array first, so _key changes only once all 64 digits have proved valid.
    // The digits are looked at only when the shape holds, which means text is filled that far.
    uint8_t key[size];
    bool digits = shape;
    for (size_t i = 0; digits && i < size; ++i) {
      const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
      digits = hi >= 0 && lo >= 0;
      key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (digits) {
      std::memcpy(_key, key, size);
      _loaded = true;
    } else {
      why = "it does not hold exactly one key of 64 hexadecimal digits";
    }
    OPENSSL_cleanse(key, sizeof key);
  }
  OPENSSL_cleanse(text, sizeof text);
  return why == nullptr ? RCOK : refuse(path, why);
}

// The parts are joined without a mark between them: "label" and "message" give the MAC of
// "labelmessage". Callers must therefore keep the length of each part fixed.
void ClusterKey::mac(const uint8_t* a, size_t na, const uint8_t* b, size_t nb,
                     uint8_t out[mac_size]) const {
  // The communication system does not start without its key, so no
  // handshake runs before one is loaded.
  if (!_loaded) W_FATAL(fcINTERNAL);
  uint8_t joined[512];
  if (na + nb > sizeof joined) W_FATAL(fcINTERNAL);  // the handshake's parts are small and fixed
  std::memcpy(joined, a, na);
  std::memcpy(joined + na, b, nb);
  unsigned int len = mac_size;
  if (HMAC(EVP_sha256(), _key, static_cast<int>(size), joined, na + nb, out, &len) == nullptr ||
      len != mac_size)
    W_FATAL(fcINTERNAL);  // HMAC-SHA-256 fails only without memory
}

// Reads exactly 32 bytes. The array parameter is really a pointer, so the compiler does not check
// the length the caller provides.
void ClusterKey::use(const uint8_t key[size]) {
  std::memcpy(_key, key, size);
  _loaded = true;
}

bool ClusterKey::same_mac(const uint8_t* a, const uint8_t* b) {
  return CRYPTO_memcmp(a, b, mac_size) == 0;
}
