// The server transport: non-blocking reads and writes on the socket's
// descriptor, waiting through the thread package whenever the socket is not
// ready; the same over TLS, waiting for what the session asks.
#include "qv_comm_server.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "error.h"
#include "error_manager.h"
#include "qv_tls.h"
#include "w_error.h"

namespace {

// The ordinary ways for a wait to end without readiness: end of file, handle down, time-out.
// Callers still fail the operation but do not log these.
bool expected(const w_rc_t& rc) {
  return rc.err_num() == stEOF || rc.err_num() == stHANDLEDOWN || rc.err_num() == stTIMEOUT;
}

void unexpected(const char* who, int fd, w_rc_t& rc) {
  std::cout << who << "(" << fd << ") unexpected error:" << std::endl << rc << std::endl;
}

void unexpected_os(const char* who, int fd) {
  w_rc_t rc = RC(fcOS);
  if (rc.is_error()) unexpected(who, fd, rc);
}

// Reports the oldest entry of OpenSSL's error queue and empties the rest. The queue belongs to the
// OS thread, not to a session, and SSL_get_error consults it, so an entry left behind could make a
// later call on another session look failed.
void unexpected_tls(const char* who, int fd) {
  char text[256];
  const unsigned long e = ERR_get_error();
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  std::cout << who << "(" << fd << ") unexpected error:" << std::endl << text << std::endl;
}

// Data-type error 43 ("Error opening data file", code -8043, SQL state QT /
// 000) with the failing step; it decides the user error when it is the
// request's first.
void file_open_failure(const char* step, const char* file, int line) {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  // Read before the Error below is built, so that this failure cannot be taken for an earlier one.
  // Without an error manager it is false and no user error is made.
  const bool first = em != nullptr && em->GetInternalErrorCode() == 0;
  {
    Error e(-8043);
    e << "-8043: ADT Error Error opening data file occurred "
      << "In call  " << step << ELoc(file, line);
  }
  if (first) {
    UserError u(-8043);
    u.SetSqlState("QT", "000");
    u << "-8043: KEL ADT Error \"Error opening data file\"";
  }
}

}  // namespace

// Blocks only the calling thread of the package until the socket is ready. Reading is limited by
// readTimeout, writing has no limit; false means the caller must give up.
bool QV_Comm_Server_t::Wait(bool reading, const char* who) {
  w_rc_t rc = reading ? sock.wait_read(readTimeout) : sock.wait_write(WAIT_FOREVER);
  if (!rc.is_error()) return true;
  if (!expected(rc)) unexpected(who, sock.fd(), rc);
  return false;
}

// Tries the read first and waits only when the socket has nothing. readTimeout therefore bounds
// each wait, not the whole message. A close or reset returns the count so far, which the caller
// must compare with length; a time-out returns -1 even after some bytes came.
int QV_Comm_Server_t::ReadWrap(char* buffer, int length) {
  int got = 0;
  while (got < length) {
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buffer + got, length - got);
      if (n > 0) {
        got += n;
        continue;
      }
      const int e = SSL_get_error(ssl, n);
      // The session, not the direction of the call, decides what to wait for: a TLS read may have
      // to send protocol data before it can go on.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!Wait(e == SSL_ERROR_WANT_READ, "ReadWrap")) return -1;
        continue;
      }
      if (e == SSL_ERROR_ZERO_RETURN) return got;
      if (e == SSL_ERROR_SYSCALL && errno == ECONNRESET) return got;
      unexpected_tls("ReadWrap", sock.fd());
      return -1;
    }
    const ssize_t n = ::read(sock.fd(), buffer + got, static_cast<size_t>(length - got));
    if (n > 0) {
      got += static_cast<int>(n);
    } else if (n == 0) {
      return got;  // the peer closed
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!Wait(true, "ReadWrap")) return -1;
    } else if (errno == ECONNRESET) {
      return got;
    } else {
      unexpected_os("ReadWrap", sock.fd());
      return -1;
    }
  }
  return length;
}

// Returns what a single successful read delivers, possibly less than max, with 0 for a closed or
// reset peer. It waits only while nothing has arrived.
int QV_Comm_Server_t::ReadSome(char* buffer, int max) {
  if (ssl != nullptr) return kNoReadSome;  // TLS reads ahead itself
  for (;;) {
    const ssize_t n = ::read(sock.fd(), buffer, static_cast<size_t>(max));
    if (n >= 0) return static_cast<int>(n);
    if (errno == ECONNRESET) return 0;
    if (errno != EAGAIN && errno != EINTR) {
      unexpected_os("ReadWrap", sock.fd());
      return -1;
    }
    if (!Wait(true, "ReadWrap")) return -1;
  }
}

// Unlike the client's version, this passes on the result of WriteWrapV as it is.
int QV_Comm_Server_t::WriteWrap(char* buffer, int length) {
  const iovec one{buffer, static_cast<size_t>(length)};
  return static_cast<int>(WriteWrapV(&one, 1));
}

long QV_Comm_Server_t::WriteWrapV(const iovec* pieces, int count) {
  if (ssl != nullptr) {
    return QV_TlsWritePieces(pieces, count, tlsOut, [this](const char* p, size_t len) -> long {
      for (;;) {
        // Without partial writes a write takes all or nothing; a retry
        // passes the same bytes at the same place.
        const int n = SSL_write(ssl, p, static_cast<int>(len));
        if (n > 0) return n;
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (!Wait(e == SSL_ERROR_WANT_READ, "WriteWrap")) return -1;
          continue;
        }
        // A peer that has gone is a normal end: 0 and no log line, as on the plain path below.
        if (e == SSL_ERROR_SYSCALL && (errno == EPIPE || errno == ECONNRESET)) return 0;
        unexpected_tls("WriteWrap", sock.fd());
        return -1;
      }
    });
  }
  return QV_WritePieces(pieces, count, [this](const iovec* v, int n) -> long {
    for (;;) {
      // writev takes no flag against SIGPIPE, so reaching the EPIPE branch depends on the process
      // ignoring that signal. It may also take only part of the bytes; that count goes back to
      // QV_WritePieces.
      const ssize_t w = ::writev(sock.fd(), v, n);
      if (w >= 0) return w;
      if (errno == EPIPE || errno == ECONNRESET) return 0;  // the peer is gone
      if (errno != EAGAIN && errno != EINTR) {
        unexpected_os("WriteWrap", sock.fd());
        return -1;
      }
      if (!Wait(false, "WriteWrap")) return -1;
    }
  });
}

// Runs the server's half of the handshake on a non-blocking socket, repeating SSL_accept after
// each wait. The timeout applies to each wait separately. The caller owns the returned session; on
// failure the session is freed but f stays open, because SSL_set_fd does not hand over the
// descriptor.
SSL* QV_TlsAccept(SSL_CTX* ctx, sfile_t& f, timeout_in_ms timeout) {
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || SSL_set_fd(ssl, f.fd()) != 1) {
    // SSL_free accepts null, so one branch serves both a failed SSL_new and a failed SSL_set_fd.
    SSL_free(ssl);
    std::cerr << "TLS: cannot make a session" << std::endl;
    return nullptr;
  }
  for (;;) {
    const int n = SSL_accept(ssl);
    if (n == 1) return ssl;
    const int e = SSL_get_error(ssl, n);
    w_rc_t rc;
    if (e == SSL_ERROR_WANT_READ) {
      rc = f.wait_read(timeout);
    } else if (e == SSL_ERROR_WANT_WRITE) {
      rc = f.wait_write(timeout);
    } else {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      ERR_clear_error();
      std::cerr << "TLS handshake with a client failed: " << text << std::endl;
      SSL_free(ssl);
      return nullptr;
    }
    // A wait that failed or timed out ends the handshake without a message.
    if (rc.is_error()) {
      SSL_free(ssl);
      return nullptr;
    }
  }
}

// Must run while the socket is still open, since the closing alert is written to it; the socket
// itself is left to the caller. Clearing the queue at the end keeps a failed shutdown from
// disturbing the thread's next TLS call.
void QV_TlsEnd(SSL* ssl) {
  if (ssl == nullptr) return;
  SSL_shutdown(ssl);  // one try: a peer that does not read it does not hold us
  SSL_free(ssl);
  ERR_clear_error();
}

// ---- the stream buffer over the client's helper ------------------------------------

server_sockbuf::server_sockbuf(unsigned long address, int port) { open(address, port); }

server_sockbuf::~server_sockbuf() { close(); }

void server_sockbuf::set_timeouts(timeout_in_ms connect, timeout_in_ms transfer) {
  connectTimeout = connect;
  transferTimeout = transfer;
}

// Like Wait of the transport, but the caller chooses the time limit, for writes as well.
bool server_sockbuf::ready(bool reading, timeout_in_ms timeout, const char* who) {
  w_rc_t rc = reading ? sock.wait_read(timeout) : sock.wait_write(timeout);
  if (!rc.is_error()) return true;
  if (!expected(rc)) unexpected(who, sock.fd(), rc);
  return false;
}

// Returns 0 when connected, or 43 after recording the error, with the socket closed again. An open
// connection is dropped first, so the buffer can be reused.
int server_sockbuf::open(unsigned long address, int port) {
  if (sock.is_open()) close();
  // Without this check the cast below would turn port 65537 into port 1 and connect to the wrong
  // place.
  if (port < 1 || port > 65535) {  // a port a client reported: never cut to 16 bits
    file_open_failure("Socket connect failed", __FILE__, __LINE__);
    return 43;
  }
  w_rc_t rc = sock.socket(AF_INET, SOCK_STREAM, 0);
  if (rc.is_error()) {
    file_open_failure("Socket create failed", __FILE__, __LINE__);
    return 43;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The address is stored as given, so it must already be in network byte order; only the port is
  // converted.
  a.sin_addr.s_addr = static_cast<in_addr_t>(address);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The socket does not block: the connection is waited for through the
  // thread package, for at most the connect time-out.
  bool connected = ::connect(sock.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected && errno == EINPROGRESS) {
    // A pending connect makes the socket writable when it ends, whether it succeeded or failed.
    // Writability alone proves nothing, so SO_ERROR is read for the outcome and must be 0.
    w_rc_t wait = sock.wait_write(connectTimeout);
    int err = 0;
    socklen_t len = sizeof err;
    connected = !wait.is_error() && getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                err == 0;
  }
  if (!connected) {
    close();
    file_open_failure("Socket connect failed", __FILE__, __LINE__);
    return 43;
  }
  return 0;
}

// Returns at least one byte, perhaps fewer than size, or -1. The end, a reset, a time-out and an
// error all look alike to the caller, and 0 is never returned.
int server_sockbuf::read(void* buffer, unsigned size) {
  for (;;) {
    const ssize_t n = ::read(sock.fd(), buffer, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || errno == ECONNRESET) return -1;  // the end
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      unexpected_os("server_sockbuf::read", sock.fd());
      return -1;
    }
    if (!ready(true, transferTimeout, "server_sockbuf::read")) return -1;
  }
}

// May send only part: if 100 of 300 bytes fit, it returns 100 and the caller has to send the rest.
// It waits only when nothing could be taken, and reports failure as -1, never 0.
int server_sockbuf::write(const void* buffer, unsigned size) {
  for (;;) {
    const ssize_t n = ::send(sock.fd(), buffer, size, MSG_NOSIGNAL);
    if (n >= 0) return n > 0 ? static_cast<int>(n) : -1;
    if (errno == EPIPE || errno == ECONNRESET) return -1;  // the helper is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      unexpected_os("server_sockbuf::write", sock.fd());
      return -1;
    }
    if (!ready(false, transferTimeout, "server_sockbuf::write")) return -1;
  }
}

// Does nothing on a socket that is not open, so the destructor may follow an explicit close or a
// failed open.
void server_sockbuf::close() {
  if (!sock.is_open()) return;
  w_rc_t rc = sock.close();
  if (rc.is_error()) return;  // dropped
}
