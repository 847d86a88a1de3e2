// TLS contexts: the server's certificate (configured, or made once and kept
// in the data directory) and the client's verification of the server.
#include "qv_tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "errlog.h"
#include "qv_socket.h"

namespace {

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so a later
// failure is not reported with a stale reason. With an empty queue the result is what alone.
std::string tls_error(const std::string& what) {
  char text[256] = "";
  if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return what + (*text ? std::string(": ") + text : std::string());
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A new file of the given mode, written by write and made durable with its
// directory; an existing file is never overwritten.
template <typename Write>
bool create_file(const std::string& dir, const std::string& path, mode_t mode, Write write,
                 std::string& error) {
  // O_EXCL makes the test and the creation one step, so two servers starting in one directory
  // cannot overwrite each other's files. The mode applies from creation, so a 0600 key is never
  // readable by others, even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // From here f owns fd and fclose closes it; only a failed fdopen leaves fd to be closed
  // directly.
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    error = "cannot write " + path;
    return false;
  }
  // write must return 1, as the PEM writers do. fflush comes before fsync because fsync sees only
  // what has left the stdio buffer.
  bool ok = write(f) == 1 && std::fflush(f) == 0 && fsync(fd) == 0;
  // fclose stands first so that the file is closed even when an earlier step failed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    error = tls_error("cannot write " + path);
    return false;
  }
  // Syncing the file does not make its name durable; the new directory entry needs its own fsync.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ok = fsync(d) == 0;
    ::close(d);
  }
  if (d < 0 || !ok) error = "cannot sync directory " + dir;
  return d >= 0 && ok;
}

// value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The certificate is
// passed as both issuer and subject because it signs itself. X509_add_ext stores a copy, so ext is
// freed here either way.
bool add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A P-256 key and a self-signed certificate for this host, valid ten years,
// usable as its own CA.
bool make_self_signed(const std::string& dir, const std::string& certPath,
                      const std::string& keyPath, std::string& error) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    // The name lives in GetHostName's static buffer, so nothing may call it again before san is
    // built.
    const char* host = GetHostName();
    if (*host == '\0') host = "localhost";
    unsigned char serial[16];
    ok = RAND_bytes(serial, sizeof serial) == 1;
    // Clears the top bit to keep the serial number positive: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    // name points into cert, so adding the CN changes the certificate directly, and name is not
    // freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    // Version numbers count from zero: 2 means X.509 v3, which extensions require. The start lies
    // an hour back so that a client with a slightly slow clock accepts the certificate at once.
    ok = ok && X509_set_version(cert, 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600) != nullptr &&
         X509_set_pubkey(cert, key) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(host), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1;
    // The names a client's hostName can match: for host "db1" this gives
    // DNS:db1,DNS:localhost,IP:127.0.0.1.
    const std::string san = std::string("DNS:") + host + ",DNS:localhost,IP:127.0.0.1";
    // Signing comes last because the signature covers the extensions; a field changed afterwards
    // would invalidate it. X509_sign returns the signature's length, hence the test for more than
    // 0.
    ok = ok && add_ext(cert, NID_basic_constraints, "critical,CA:TRUE") &&
         add_ext(cert, NID_subject_alt_name, san.c_str()) && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (!ok) {
    error = tls_error("cannot make a certificate");
  } else {
    // The key is written first, and the certificate only if that succeeded.
    ok = create_file(
             dir, keyPath, 0600,
             [key](FILE* f) {
               return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
             },
             error) &&
         create_file(
             dir, certPath, 0644, [cert](FILE* f) { return PEM_write_X509(f, cert); }, error);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

SSL_CTX* new_ctx(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that closes without a TLS goodbye is a closed peer, as on plain TCP.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A record's header and body in one read.
  SSL_CTX_set_read_ahead(ctx, 1);
  return ctx;
}

// The client session writes through send with MSG_NOSIGNAL: OpenSSL's own
// socket BIO writes with write(), and a server that went away would raise
// SIGPIPE in the client instead of a failed write. Reads stay with the
// socket BIO. The BIO's data is the descriptor; it closes nothing.
int nosignal_write(BIO* b, const char* p, int n) {
  // A retry flag left from an earlier write would make OpenSSL take a real error for a temporary
  // one.
  BIO_clear_retry_flags(b);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  for (;;) {
    const ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    // A short count is fine: OpenSSL calls again with the rest of the record.
    if (w >= 0) return static_cast<int>(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

// The handshake flushes its write BIO and fails unless that succeeds. Nothing is buffered here, so
// flush simply answers 1; other commands get 0, meaning unsupported.
long nosignal_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// BIO_new runs this. OpenSSL refuses to write to a BIO not marked initialised; the descriptor is
// added later by set_client_bios.
int nosignal_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* nosignal_method() {
  // Built once, on first use, and kept for the life of the process. A failure is kept too: every
  // later call then returns null.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarv send");
    if (m != nullptr &&
        (BIO_meth_set_write(m, nosignal_write) != 1 || BIO_meth_set_ctrl(m, nosignal_ctrl) != 1 ||
         BIO_meth_set_create(m, nosignal_create) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// Gives ssl the socket BIO for reading and the MSG_NOSIGNAL one for writing.
bool set_client_bios(SSL* ssl, int fd) {
  const BIO_METHOD* m = nosignal_method();
  BIO* r = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* w = m ? BIO_new(m) : nullptr;
  if (r == nullptr || w == nullptr) {
    // ssl has not taken the BIOs yet, so both are freed here; BIO_free accepts null.
    BIO_free(r);
    BIO_free(w);
    return false;
  }
  // The descriptor itself is stored as the pointer value, with no allocation; nosignal_write
  // converts it back.
  BIO_set_data(w, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl, r, w);  // the session owns both from here
  return true;
}

}  // namespace

std::string QV_CertFingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A missing certificate gives an empty string, which can never equal a non-empty pin in
  // QV_TlsConnect.
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  std::string s;
  char hex[4];
  for (unsigned int i = 0; i < n; ++i) {
    // Bytes 0x0a and 0xff become "0A:FF". Pins are compared as text, so changing this format would
    // break the ones clients hold.
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
    s += hex;
  }
  return s;
}

std::unique_ptr<QV_TlsServer> QV_TlsServer::Open(const std::string& dataDir, const char* certFile,
                                                 const char* keyFile, ErrLog* log,
                                                 std::string& error) {
  std::string certPath, keyPath;
  // Both paths are needed; one given alone is ignored and the data directory's files are used.
  if (certFile != nullptr && keyFile != nullptr) {
    certPath = certFile;
    keyPath = keyFile;
  } else {
    certPath = dataDir + "/" + kTlsCertFile;
    keyPath = dataDir + "/" + kTlsKeyFile;
    const bool haveCert = exists(certPath), haveKey = exists(keyPath);
    if (haveCert != haveKey) {
      error = "only one of " + certPath + " and " + keyPath +
              " exists; remove it to have a new certificate made";
      return nullptr;
    }
    // An existing pair is reused as it is, so the fingerprint clients have pinned survives a
    // restart.
    if (!haveCert && !make_self_signed(dataDir, certPath, keyPath, error)) return nullptr;
  }
  // Owned from the start, so each early return below frees the context through the destructor.
  std::unique_ptr<QV_TlsServer> s(new QV_TlsServer);
  s->ctx_ = new_ctx(TLS_server_method());
  if (s->ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(s->ctx_, certPath.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(s->ctx_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(s->ctx_) != 1) {
    error = tls_error("cannot use the certificate " + certPath + " with the key " + keyPath);
    return nullptr;
  }
  // The get0 call lends the certificate; it still belongs to the context and must not be freed.
  s->fingerprint_ = QV_CertFingerprint(SSL_CTX_get0_certificate(s->ctx_));
  const std::string line =
      "TLS certificate " + certPath + " SHA-256 fingerprint " + s->fingerprint_;
  if (log != nullptr)
    log->log(log_info, "%s", line.c_str());
  else
    std::cerr << line << std::endl;
  return s;
}

QV_TlsServer::~QV_TlsServer() { SSL_CTX_free(ctx_); }

SSL* QV_TlsConnect(int fd, const QV_TlsClientConfig& config, std::string& error) {
  // Without either check the handshake would accept any certificate, so this refuses before
  // anything is sent.
  if (config.caFile.empty() && config.pinnedSha256.empty()) {
    error = "no CA file or fingerprint to verify the server with";
    return nullptr;
  }
  SSL_CTX* ctx = new_ctx(TLS_client_method());
  if (ctx == nullptr) {
    error = tls_error("cannot make a TLS context");
    return nullptr;
  }
  // With a CA file a bad chain ends the handshake itself. With only a pin, OpenSSL's client
  // default lets the handshake finish, and the comparison after it decides. With both, both must
  // pass.
  if (!config.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, config.caFile.c_str(), nullptr) != 1) {
      error = tls_error("cannot read the CA file " + config.caFile);
      SSL_CTX_free(ctx);
      return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  // The host name is checked as part of chain verification, so it is set only along with a CA
  // file.
  if (ssl == nullptr || !set_client_bios(ssl, fd) ||
      (!config.caFile.empty() && !config.hostName.empty() &&
       SSL_set1_host(ssl, config.hostName.c_str()) != 1)) {
    error = tls_error("cannot make a TLS session");
    SSL_free(ssl);
    return nullptr;
  }
  if (SSL_connect(ssl) != 1) {
    const long v = SSL_get_verify_result(ssl);
    error = v != X509_V_OK ? std::string("the server's certificate is not trusted: ") +
                                 X509_verify_cert_error_string(v)
                           : tls_error("TLS handshake failed");
    // The verification branch does not go through tls_error, so the queue is emptied here for
    // both.
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
  }
  // Runs before the session is handed out, so the caller can send no login to a server whose pin
  // differs.
  if (!config.pinnedSha256.empty()) {
    // The get1 call returns a reference of our own, released once the fingerprint is taken.
    X509* cert = SSL_get1_peer_certificate(ssl);
    const std::string got = QV_CertFingerprint(cert);
    X509_free(cert);
    if (got != config.pinnedSha256) {
      error = "the server's certificate fingerprint " + got + " is not the pinned " +
              config.pinnedSha256;
      SSL_free(ssl);
      return nullptr;
    }
  }
  // The caller owns the session, and still owns fd: freeing the session does not close the socket.
  return ssl;
}
