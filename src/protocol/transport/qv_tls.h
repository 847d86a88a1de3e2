// TLS for the client port. The login body carries a password, so the server
// speaks TLS (1.2 or later) with the framing unchanged inside it; plain TCP
// is for connections from this machine only. A server without a configured
// certificate makes a self-signed one at its first start in its data
// directory and logs its fingerprint, which clients pin or whose
// certificate they trust as a CA file.
#pragma once

#include <openssl/ssl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
// session, or null with error set (an unverified server is refused). The
// session writes with MSG_NOSIGNAL, so a server gone away is a failed write,
// never SIGPIPE. A host of dotted form is matched against the certificate's
// IP addresses (OpenSSL's host check takes both forms).
SSL* QV_TlsConnect(int fd, const QV_TlsClientConfig& config, std::string& error);

// The largest body of one TLS record.
inline constexpr size_t kTlsRecord = 16384;

// Writes the pieces through write(bytes, n) in records of up to kTlsRecord
// bytes gathered in buf, so a header and its body share one record and one
// send. write returns n when it took all of it, 0 when the peer is gone, or
// a negative number on error. The result: the total written, fewer when
// the peer went, or the failing write's negative result. buf is the
// caller's, kept from message to message.
template <typename Write>
long QV_TlsWritePieces(const iovec* v, int count, std::vector<char>& buf, Write write) {
  if (buf.size() < kTlsRecord) buf.resize(kTlsRecord);
  long done = 0;
  size_t fill = 0;
  for (int i = 0; i <= count; ++i) {
    const char* p = i < count ? static_cast<const char*>(v[i].iov_base) : nullptr;
    size_t left = i < count ? v[i].iov_len : 0;
    do {
      const size_t take = std::min(left, kTlsRecord - fill);
      if (take != 0) std::memcpy(buf.data() + fill, p, take);
      fill += take;
      p += take;
      left -= take;
      // A full record goes at once, the last one after the last piece.
      if (fill == kTlsRecord || (i == count && fill != 0)) {
        const long n = write(buf.data(), fill);
        if (n <= 0) return n < 0 ? n : done;
        done += n;
        fill = 0;
      }
    } while (left > 0);
  }
  return done;
}
