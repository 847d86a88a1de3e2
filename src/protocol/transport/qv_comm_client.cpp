// The client transport: blocking reads and writes, over TLS when the
// connection has a session.
#include "qv_comm_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "qv_socket.h"

// Moves whole messages over a blocking socket that may carry a TLS session; ssl_ being null is
// what selects the plain path in each call. QV_Connect makes the socket and hands it to
// QV_SecureConnection, which either checks that the peer is loopback or runs the handshake, then
// wraps the descriptor in a transport that owns it. Reads and writes share one convention: a lost
// peer ends the transfer, while other failures give -1. On destruction the session is shut down
// before the descriptor closes, because the closing alert still has to travel over it.
QV_Comm_Client_t::~QV_Comm_Client_t() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int QV_Comm_Client_t::ReadWrap(char* buffer, int length) {
  int got = 0;
  while (got < length) {
    int n;
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, buffer + got, length - got);
      if (n <= 0) {
        const int e = SSL_get_error(ssl_, n);
        // An orderly TLS close or a reset counts as the end and returns the bytes so far; anything
        // else is -1. With 10 bytes asked for and 4 received, a close here returns 4.
        return e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == ECONNRESET) ? got
                                                                                             : -1;
      }
    } else {
      n = static_cast<int>(::read(fd_, buffer + got, static_cast<size_t>(length - got)));
      if (n == 0) return got;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == ECONNRESET ? got : -1;
      }
    }
    got += n;
  }
  return length;
}

int QV_Comm_Client_t::ReadSome(char* buffer, int max) {
  if (ssl_ != nullptr) return kNoReadSome;  // TLS reads ahead itself
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(max));
    if (n >= 0) return static_cast<int>(n);
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) return -1;
  }
}

int QV_Comm_Client_t::WriteWrap(char* buffer, int length) {
  const iovec one{buffer, static_cast<size_t>(length)};
  const long n = WriteWrapV(&one, 1);
  // A partial count is not passed on: the caller sees length, -1 on error, or 0 for everything
  // else.
  return n == length ? length : n < 0 ? -1 : 0;
}

long QV_Comm_Client_t::WriteWrapV(const iovec* pieces, int count) {
  if (ssl_ != nullptr) {
    return QV_TlsWritePieces(pieces, count, tlsOut_, [this](const char* p, size_t n) -> long {
      const int w = SSL_write(ssl_, p, static_cast<int>(n));
      return w > 0 ? w : (SSL_get_error(ssl_, w) == SSL_ERROR_SYSCALL && errno == EPIPE ? 0 : -1);
    });
  }
  return QV_WritePieces(pieces, count, [this](const iovec* v, int n) -> long {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(v);
    m.msg_iovlen = static_cast<size_t>(n);
    for (;;) {
      // MSG_NOSIGNAL makes a closed peer show up as EPIPE, handled below, instead of raising
      // SIGPIPE in the client's process.
      const ssize_t w = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
      if (w >= 0) return w;
      if (errno == EPIPE || errno == ECONNRESET) return 0;
      if (errno != EINTR) return -1;
    }
  });
}

bool QV_PlainAllowed(const sockaddr* peer, socklen_t len) {
  if (peer == nullptr || len < static_cast<socklen_t>(sizeof(sockaddr_in)) ||
      peer->sa_family != AF_INET)
    return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
  return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
}

std::unique_ptr<QV_Comm_Client_t> QV_SecureConnection(int fd, const QV_TlsClientConfig* tls,
                                                      std::string& error) {
  if (tls == nullptr) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // The kernel is asked for the real peer, so the decision does not rest on the host name the
    // caller gave.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        !QV_PlainAllowed(reinterpret_cast<const sockaddr*>(&peer), len)) {
      ::close(fd);
      error =
          "plain TCP is used only towards this machine; give a CA file or a fingerprint "
          "to connect with TLS";
      return nullptr;
    }
    return std::make_unique<QV_Comm_Client_t>(fd);
  }
  SSL* ssl = QV_TlsConnect(fd, *tls, error);
  if (ssl == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<QV_Comm_Client_t>(fd, ssl);
}

std::unique_ptr<QV_Comm_Client_t> QV_Connect(const char* host, unsigned short port,
                                             const QV_TlsClientConfig* tls, std::string& error) {
  const int fd = CreateClientSocket(host, port);
  if (fd < 0) {
    // A null host is replaced first, since a std::string cannot be built from a null pointer.
    error = std::string("cannot connect to ") + (host ? host : "") + ":" + std::to_string(port);
    return nullptr;
  }
  return QV_SecureConnection(fd, tls, error);
}
