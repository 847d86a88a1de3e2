// InternalTarvConnect: one connection of a client program to the server's
// client port, with its transport, the byte order of the last reply and the
// connection's transaction manager, with which every cursor on it
// registers. The public connection (tarv_connect.h) owns one; cursors and
// the request calls (client_call.h) use it.
//
// A password never crosses the network in the clear: towards a loopback
// address the connection is plain TCP, towards any other it is TLS, the
// server verified against the CA file named by TARVQL_SSLROOTCERT or the
// fingerprint named by TARVQL_SSLFINGERPRINT (either of them also asks for
// TLS towards this machine). A server that cannot be verified is refused.
#pragma once

#include <memory>
#include <string>

#include "error_manager.h"
#include "qv_comm_client.h"
#include "qv_manager.h"
#include "qv_tls.h"

class ClientCursor;
class XactMgr;

class InternalTarvConnect {
 public:
  static constexpr int kDefaultPort = 9000;
  static constexpr int kMaxHostName = 254;

  // Host from TVHOST, port 9000.
  InternalTarvConnect();
  // Host from TVHOST.
  explicit InternalTarvConnect(int port);
  // A host of 1 to 254 characters is accepted; another leaves the
  // connection without host (port -1, no transaction manager).
  InternalTarvConnect(const char* host, int port);
  virtual ~InternalTarvConnect();
  InternalTarvConnect(const InternalTarvConnect&) = delete;
  InternalTarvConnect& operator=(const InternalTarvConnect&) = delete;

  // 0 when already open (descriptor 0 or more); otherwise connects and
  // returns 1. Returns only with a connection: after two failed attempts
  // ten seconds apart, or a server that cannot be spoken to safely, the
  // process ends with status 1.
  int open();
  // Closes the connection (shuts the socket down first); 1. No end-of-session
  // message is sent: the server ends the session at end of file.
  int close();
  // 2 without a connection (nothing sent); 0 when the server accepts the
  // login; 19 (the server-error path) on an error reply or none.
  int authenticate(const char* user, const char* password);
  // authenticate with an empty user and password.
  int unAuthenticate();
  // Registers the cursor with the transaction manager and hands it out;
  // 0, or 26 (raised) on a connection without one.
  int QJRegister(ClientCursor* cursor, XactMgr*& manager);
  int QJUnRegister(const ClientCursor* cursor);

  int Socket() const { return sock; }
  const char* Host() const { return host; }
  int Port() const { return port; }
  XactMgr* Xact() const { return xact; }
  QV_Manager_t& Manager() { return manager; }
  // The transport while open; null while closed.
  QV_Comm_Client_t* Transport() const { return transport.get(); }
  // How the server is verified over TLS; from the environment at
  // construction. Empty: plain TCP, to a loopback address only.
  QV_TlsClientConfig& Tls() { return tls; }
  // Ends a connection whose byte stream can no longer be trusted (a failed
  // send, a reply cut short or refused): what follows on the stream would
  // be read out of step. Later requests find no transport.
  void Broken() { close(); }

 private:
  void takeHost(const char* name, int port);

  ClientErrorManager errorState;  // the connection's own (see the README)
  int sock = -1;
  char host[kMaxHostName + 1] = {};
  int port = -1;
  std::unique_ptr<QV_Comm_Client_t> transport;
  QV_Manager_t manager{QV_Side::kClient};
  XactMgr* xact = nullptr;  // owned
  QV_TlsClientConfig tls;
};

// Connects to host:port as open() does: the transport, or the process ends.
std::unique_ptr<QV_Comm_Client_t> sockInit(const char* host, int port,
                                           const QV_TlsClientConfig& tls);
