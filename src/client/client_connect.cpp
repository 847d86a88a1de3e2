// The client connection: connecting with one retry, the login exchange and
// the registration of cursors with the connection's transaction manager.
#include "client_connect.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "client_call.h"
#include "client_error.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "xact_mgr.h"

namespace {

constexpr unsigned kRetryDelaySeconds = 10;

// A fingerprint as the server logs it (upper-case hex pairs joined by
// colons), from one written in either case, with or without the colons.
std::string normalize_fingerprint(const char* text) {
  std::string hex;
  for (const char* p = text; *p; ++p)
    if (*p != ':') hex += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (hex.size() % 2 != 0) return text;  // not pairs: compared as given, and refused
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out.append(hex, i, 2);
  }
  return out;
}

[[noreturn]] void give_up(const char* host) {
  std::cerr << "Client unable to connect to server " << host << ". Exiting ..." << std::endl;
  std::exit(1);
}

}  // namespace

std::unique_ptr<QV_Comm_Client_t> sockInit(const char* host, int port,
                                           const QV_TlsClientConfig& tls) {
  const bool secure = !tls.caFile.empty() || !tls.pinnedSha256.empty();
  for (int attempt = 1;; ++attempt) {
    const int fd = CreateClientSocket(host, static_cast<unsigned short>(port));
    if (fd >= 0) {
      std::string error;
      std::unique_ptr<QV_Comm_Client_t> t = QV_SecureConnection(fd, secure ? &tls : nullptr, error);
      if (t != nullptr) return t;
      // Refused before any password left: trying again changes nothing.
      if (secure) {
        std::cerr << "TLS connection to " << host << " refused: " << error << std::endl;
      } else {
        std::cerr << "Not connecting to " << host
                  << " over plain TCP: a password travels in the clear only to this machine. "
                     "Name the server's CA file in TARVQL_SSLROOTCERT or its certificate "
                     "fingerprint in TARVQL_SSLFINGERPRINT to connect with TLS."
                  << std::endl;
      }
      give_up(host);
    }
    std::cerr << "Unable to extablish a connection with the server " << host << std::endl;
    if (attempt == 2) give_up(host);
    std::cerr << "Retrying in 10 seconds ... " << std::endl;
    sleep(kRetryDelaySeconds);
  }
}

InternalTarvConnect::InternalTarvConnect() { takeHost(std::getenv("TVHOST"), kDefaultPort); }

InternalTarvConnect::InternalTarvConnect(int p) { takeHost(std::getenv("TVHOST"), p); }

InternalTarvConnect::InternalTarvConnect(const char* h, int p) { takeHost(h, p); }

void InternalTarvConnect::takeHost(const char* name, int p) {
  if (name != nullptr && *name != '\0' && std::strlen(name) <= kMaxHostName) {
    std::strcpy(host, name);
    port = p;
    xact = new XactMgr;
  }
  if (const char* ca = std::getenv("TARVQL_SSLROOTCERT"); ca != nullptr && *ca != '\0') {
    tls.caFile = ca;
    tls.hostName = host;
  }
  if (const char* fp = std::getenv("TARVQL_SSLFINGERPRINT"); fp != nullptr && *fp != '\0')
    tls.pinnedSha256 = normalize_fingerprint(fp);
}

InternalTarvConnect::~InternalTarvConnect() {
  close();
  delete xact;
}

int InternalTarvConnect::open() {
  if (sock >= 0) return 0;
  // Nothing to connect to: the same end as a server that cannot be reached.
  if (*host == '\0') {
    std::cerr << "No server host: set TVHOST or name the host" << std::endl;
    give_up(host);
  }
  if (port <= 0 || port > 65535) {
    std::cerr << "Invalid port number " << port << std::endl;
    give_up(host);
  }
  transport = sockInit(host, port, tls);
  sock = transport->fd();
  // A new stream: nothing refused on it yet; the last byte order stays.
  const uint16_t order = manager.endianType;
  manager = QV_Manager_t(QV_Side::kClient);
  manager.endianType = order;
  return 1;
}

int InternalTarvConnect::close() {
  if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
  transport.reset();  // closes the descriptor
  sock = -1;
  return 1;
}

int InternalTarvConnect::authenticate(const char* user, const char* password) {
  if (sock < 0) return 2;
  QV_Data_t* reply = ClientCall::QVcl_authenticate_Call(*this, user, password);
  if (reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType)
    return clServerError(*this, reply, __FILE_NAME__, __LINE__);
  delete reply;
  return 0;
}

int InternalTarvConnect::unAuthenticate() { return authenticate("", ""); }

int InternalTarvConnect::QJRegister(ClientCursor* cursor, XactMgr*& manager) {
  manager = xact;
  if (xact == nullptr) return CL_SAVE_ERROR(clNOT_CONNECTED);
  xact->XMRegister(cursor);
  return 0;
}

int InternalTarvConnect::QJUnRegister(const ClientCursor* cursor) {
  if (xact != nullptr) xact->XMUnRegister(cursor);
  return 0;
}
