// The server's side of the client/server transport: QV_Comm_Server_t moves
// protocol messages over a thread-package socket (sfile_t), plain or inside
// a TLS session, so that a session thread waiting for its client lets the
// other threads run; server_sockbuf reads a file of the client's machine
// from the client's file-transfer helper as a stream.
#pragma once

#include <openssl/ssl.h>

#include <vector>

#include "qv_comm.h"
#include "sfile.h"
#include "sockbuf.h"

class QV_Comm_Server_t : public QV_Comm_t {
 public:
  // Neither the socket nor the TLS session is owned; tls null: plain TCP.
  explicit QV_Comm_Server_t(sfile_t& f, SSL* tls = nullptr) : sock(f), ssl(tls) {}

  // How long one wait for the client's bytes may last (WAIT_FOREVER: no
  // limit); a read that waits longer fails, silently, like the peer's end.
  void SetReadTimeout(timeout_in_ms t) { readTimeout = t; }

  // The results of QV_Comm_t. The peer's end and a socket shut down by the
  // server are expected and print nothing; any other error prints
  // "WriteWrap(" or "ReadWrap(", the descriptor, ") unexpected error:" and
  // the error on standard output.
  int WriteWrap(char* buffer, int length) override;
  int ReadWrap(char* buffer, int length) override;
  long WriteWrapV(const iovec* pieces, int count) override;
  int ReadSome(char* buffer, int max) override;

 private:
  // Waits until the socket is ready; false when the wait failed.
  bool Wait(bool reading, const char* who);

  sfile_t& sock;
  SSL* ssl;
  timeout_in_ms readTimeout = WAIT_FOREVER;
  std::vector<char> tlsOut;  // the record being gathered, kept between messages
};

// The TLS handshake of an accepted connection on its thread-package
// socket: a new session on ctx, or null (the reason on standard error). A
// client that takes longer than timeout to do its part is dropped, quietly.
SSL* QV_TlsAccept(SSL_CTX* ctx, sfile_t& f, timeout_in_ms timeout = WAIT_FOREVER);
// Ends a session made by QV_TlsAccept: tells the peer, then frees it.
void QV_TlsEnd(SSL* ssl);

// A helper that neither answers nor closes holds only its own load: the
// connect and every transfer wait at most their time-out.
class server_sockbuf : public sockbuf {
 public:
  static constexpr timeout_in_ms kConnectTimeout = 10000;
  static constexpr timeout_in_ms kTransferTimeout = 60000;

  server_sockbuf() = default;
  // Opens at once.
  server_sockbuf(unsigned long address, int port);
  ~server_sockbuf() override;

  // The waits of later calls; WAIT_FOREVER waits without end.
  void set_timeouts(timeout_in_ms connect, timeout_in_ms transfer);

  // Connects to the IPv4 address (in network order) and port. 0, or the
  // data-type error 43, recorded in the thread's error manager.
  int open(unsigned long address, int port) override;
  // One read: the count, or -1 on any error, the end and a time-out
  // included.
  int read(void* buffer, unsigned size) override;
  // One write: the count, or -1 on any error or a time-out.
  int write(const void* buffer, unsigned size) override;
  // Closes the socket; an error is dropped.
  void close() override;

  const sfile_t& file() const { return sock; }

 private:
  // Waits until the socket is ready; false (said on standard output unless
  // it was the end or a shutdown) when the wait failed or timed out.
  bool ready(bool reading, timeout_in_ms timeout, const char* who);

  sfile_t sock;
  timeout_in_ms connectTimeout = kConnectTimeout;
  timeout_in_ms transferTimeout = kTransferTimeout;
};
