// TLS for the client port. The login body carries a password, so the server
// speaks TLS (1.2 or later) with the framing unchanged inside it; plain TCP
// is for connections from this machine only. A server without a configured
// certificate makes a self-signed one at its first start in its data
// directory and logs its fingerprint, which clients pin or whose
// certificate they trust as a CA file.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

class ErrLog;

// File names of the certificate a server makes for itself in its data
// directory; the key file is readable by its owner only.
inline constexpr const char* kTlsCertFile = "server.crt";
inline constexpr const char* kTlsKeyFile = "server.key";

class QV_TlsServer {
 public:
  // The server's TLS context: from certFile and keyFile when both are
  // given; otherwise from the two files in dataDir, made self-signed when
  // neither exists. The fingerprint goes to log (standard error without
  // one). Null with error set when it cannot be had.
  static std::unique_ptr<QV_TlsServer> Open(const std::string& dataDir, const char* certFile,
                                            const char* keyFile, ErrLog* log, std::string& error);
  ~QV_TlsServer();
  QV_TlsServer(const QV_TlsServer&) = delete;
  QV_TlsServer& operator=(const QV_TlsServer&) = delete;

  SSL_CTX* ctx() const { return ctx_; }
  // SHA-256 of the certificate, as colon-separated upper-case hex pairs.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  QV_TlsServer() = default;
  SSL_CTX* ctx_ = nullptr;
  std::string fingerprint_;
};

// How a client verifies the server: a CA file (a server's self-signed
// certificate serves as its own), or the server's pinned fingerprint. With
// hostName set, a CA-verified certificate must also name that host.
struct QV_TlsClientConfig {
  std::string caFile;
  std::string pinnedSha256;
  std::string hostName;
};

// The fingerprint of a certificate in the form Fingerprint() gives.
std::string QV_CertFingerprint(X509* cert);

// The TLS handshake of a client over a connected blocking socket: a new
// session, or null with error set (an unverified server is refused).
SSL* QV_TlsConnect(int fd, const QV_TlsClientConfig& config, std::string& error);
