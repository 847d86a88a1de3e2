// The client's side of the transport: protocol messages over a blocking
// socket descriptor, plain or inside a TLS session, and the connect call
// that makes one. Plain TCP is used only towards this machine, so a
// password never crosses the network in the clear.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_comm.h"
#include "qv_tls.h"

class QV_Comm_Client_t : public QV_Comm_t {
 public:
  // Takes over fd and ssl (null: plain TCP).
  QV_Comm_Client_t(int fd, SSL* ssl = nullptr) : fd_(fd), ssl_(ssl) {}
  ~QV_Comm_Client_t() override;

  // Writes until all bytes are out: length, or the failing write's result
  // (0, or -1 on error).
  int WriteWrap(char* buffer, int length) override;
  // Reads until length bytes came or the peer closed: the count, or -1.
  int ReadWrap(char* buffer, int length) override;
  long WriteWrapV(const iovec* pieces, int count) override;
  int ReadSome(char* buffer, int max) override;

  int fd() const { return fd_; }
  bool Encrypted() const { return ssl_ != nullptr; }

 private:
  int fd_;
  SSL* ssl_;
  std::vector<char> tlsOut_;  // the record being gathered, kept between messages
};

// Connects to the server at host and port: over TLS verified by tls, or,
// with tls null, over plain TCP when the server's address is a loopback
// address. Null with error set otherwise.
std::unique_ptr<QV_Comm_Client_t> QV_Connect(const char* host, unsigned short port,
                                             const QV_TlsClientConfig* tls, std::string& error);
// The second half of QV_Connect, over a socket already connected (taken
// over, closed on failure): a TLS session verified by tls, or with tls null
// plain TCP when QV_PlainAllowed says so of the socket's peer.
std::unique_ptr<QV_Comm_Client_t> QV_SecureConnection(int fd, const QV_TlsClientConfig* tls,
                                                      std::string& error);
// True when a password may travel to this peer in the clear: an IPv4
// loopback address (127/8).
bool QV_PlainAllowed(const sockaddr* peer, socklen_t len);
