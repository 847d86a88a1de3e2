// The per-connection message manager: fills the header of each outgoing
// fragment and creates the object of an incoming message from its packet
// type. It also holds what the connection is: which side receives (the
// server accepts only what clients send and the client only what servers
// send), whether it is encrypted, the peer's address and whether the user
// has logged in; the framing asks it before it accepts a fragment.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "qv_comm.h"
#include "qv_data.h"

enum class QV_Side {
  kServer,  // receives the client's requests
  kClient,  // receives the server's replies
  kAny,     // receives every type with a class (tests and tools, no program)
};

class QV_Manager_t {
 public:
  explicit QV_Manager_t(QV_Side side = QV_Side::kAny);

  // The header of the message's current fragment: our process id, our byte
  // order with the more-fragments bit when IsMoreData, the packet type and
  // dataLen. The reserved word is left as it is.
  void genHeader(QV_Data_t& message, QV_MsgHeader_t& header) const;
  // A new, empty object for the header's packet type, or null for a type
  // without a class. The caller owns it.
  static QV_Data_t* genDataObject(const QV_MsgHeader_t& header);

  // What the connection is. The address is taken as given (a test may
  // present any); without one the peer counts as remote.
  void SetConnection(bool encrypted, const sockaddr* peer, socklen_t len);
  // After the login handler accepted the user: every request type is then
  // accepted on a server's connection. Before, only the login (27) and the
  // port data (28) are.
  void LoginAccepted() { loggedIn = true; }
  // After a logout: as before LoginAccepted.
  void LoginEnded() { loggedIn = false; }
  bool LoggedIn() const { return loggedIn; }
  bool Encrypted() const { return encrypted; }
  bool PeerIsLoopback() const;
  // The peer's IPv4 address as a number, false when it has none.
  bool PeerIPv4(uint32_t& address) const;

  // Checks a received header before its body is read. first: the header
  // of a new message; otherwise type is the message's and fragments and
  // bytes count what came before. False with Refusal() set when refused.
  bool Admit(const QV_MsgHeader_t& h, bool first, uint16_t type, uint32_t fragments,
             uint64_t bytes);
  // The same checks but the one of the login: a request that needs a user
  // logged in passes too. For a server's reader that reads such a request
  // past, keeping none of its body, and answers it "User authentication is
  // required.".
  bool AdmitToSkip(const QV_MsgHeader_t& h, bool first, uint16_t type, uint32_t fragments,
                   uint64_t bytes);
  // Whether a request of the type is refused on this connection until
  // LoginAccepted: every one but the login and the port data on a server's.
  bool NeedsLogin(uint16_t type) const;
  // Records why a message was refused; the refused message is the last.
  void Refuse(int internalError, const std::string& why);
  // Why the last message was refused; empty when none was.
  const std::string& Refusal() const { return refusal; }
  int RefusalError() const { return refusalError; }
  QV_Side Side() const { return side; }

  // The byte order (QV_BIG_ENDIAN or QV_LITTLE_ENDIAN) of the last
  // non-empty fragment received; 0 at first.
  uint16_t endianType = QV_BIG_ENDIAN;

 private:
  bool Check(const QV_MsgHeader_t& h, bool first, uint16_t type, uint32_t fragments, uint64_t bytes,
             bool loginRule);

  QV_Side side;
  uint32_t pid;
  bool encrypted = false;
  bool loggedIn = false;
  sockaddr_storage peer{};
  socklen_t peerLen = 0;
  std::string refusal;
  int refusalError = 0;
};
