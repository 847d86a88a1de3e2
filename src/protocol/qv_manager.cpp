// The message manager: outgoing headers, incoming objects by packet type, and
// the checks a received header must pass before its body is read.
#include "qv_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "error_table.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_text.h"

namespace {

// Who sends each packet type: the other side of the connection receives it.
// An object id (6) goes both ways: a client's fetch names its object, and a
// server answers a record call with the record's id after the change.
enum sender : uint8_t { none = 0, client = 1, server = 2, both = 3 };

// The values are bit masks, so Check can test one direction with & and an object id (3) passes on
// both sides. A type added to genDataObject needs a case here too, or servers and clients refuse
// it as unknown.
sender sent_by(uint16_t type) {
  switch (type) {
    case 6:
      return both;
    case 3:
    case 4:
    case 5:
    case 9:
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 18:
    case 22:
    case 26:
    case 27:
    case 28:
      return client;
    case 7:
    case 8:
    case 10:
    case 13:
    case 19:
    case 23:
    case 24:
    case 25:
      return server;
  }
  return none;  // 17, 20, 21: assembled by the client, never sent; others unknown
}

// Gives null when memory runs out, which a caller of genDataObject cannot tell from a type without
// a class.
template <typename T>
QV_Data_t* make() {
  return new (std::nothrow) T;
}

}  // namespace

// The process id is read once here, and each header this manager fills carries it.
QV_Manager_t::QV_Manager_t(QV_Side s) : side(s), pid(static_cast<uint32_t>(getpid())) {}

// dataLen and IsMoreData describe the message's current fragment, so the header has to be filled
// again for each fragment, after that fragment has been prepared. The byte order and the
// more-fragments bit share the flags word.
void QV_Manager_t::genHeader(QV_Data_t& m, QV_MsgHeader_t& h) const {
  h.pid = pid;
  h.flags = QV_myEndianType;
  if (m.IsMoreData()) h.flags |= QV_MsgHeader_t::kMoreData;
  h.pktType = m.GetPktType();
  h.bodyLen = m.dataLen;
}

// Direction is not looked at here: types 17, 20 and 21 get an object although Check refuses them
// on a server's or a client's connection.
QV_Data_t* QV_Manager_t::genDataObject(const QV_MsgHeader_t& h) {
  switch (h.pktType) {
    case 3:
      return make<QV_QueryExecData_t>();
    case 4:
      return make<QV_ScanData_t>();
    case 5:
      return make<QV_FetchRasterReq_t>();
    case 6:
      return make<QV_ObjFetchData_t>();
    case 7:
      return make<QV_ErrorMsg_t>();
    case 8:
      return make<QV_SuccessMsg_t>();
    case 9:
      return make<QV_Exit_t>();
    case 10:
      return make<QV_SqlReply_t>();
    case 11:
      return make<QV_AllDbNamesReq_t>();
    case 12:
      return make<QV_ADbNameReq_t>();
    case 13:
      return make<QV_DbNamesRepl_t>();
    case 14:
      return make<QV_BeginXct_t>();
    case 15:
      return make<QV_CommitXct_t>();
    case 16:
      return make<QV_AbortXct_t>();
    case 17:
      return make<QV_ScanReply_t>();
    case 18:
      return make<QV_MetaDataReq_t>();
    case 19:
      return make<QV_MetaDataRepl_t>();
    case 20:
      return make<QV_FetchRasterReply_t>();
    case 21:
      return make<QV_FetchObjectReply_t>();
    case 22:
      return make<QV_Java_MetaDataReq_t>();
    case 23:
      return make<QV_ScanDataReply_t>();
    case 24:
      return make<QV_ScanMetaReply_t>();
    case 25:
      return make<QV_ObjectDataReply_t>();
    case 26:
      return make<QV_FuncCallReq_t>();
    case 27:
      return make<QV_AuthenticateData_t>();
    case 28:
      return make<QV_PortData_t>();
  }
  return nullptr;
}

void QV_Manager_t::SetConnection(bool enc, const sockaddr* p, socklen_t len) {
  encrypted = enc;
  // Cleared first, so a null, empty or oversized address leaves the peer unknown rather than
  // keeping the previous one. Both address queries then answer false.
  peerLen = 0;
  if (p != nullptr && len > 0 && len <= sizeof peer) {
    std::memcpy(&peer, p, len);
    peerLen = len;
  }
}

bool QV_Manager_t::PeerIPv4(uint32_t& a) const {
  if (peerLen >= sizeof(sockaddr_in) && peer.ss_family == AF_INET) {
    a = ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
    return true;
  }
  if (peerLen >= sizeof(sockaddr_in6) && peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    // An IPv6 socket shows an IPv4 peer as ::ffff:a.b.c.d, so the IPv4 address is the last 4 of
    // the 16 bytes, from offset 12. Other IPv6 addresses have no IPv4 form.
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    uint32_t n;
    std::memcpy(&n, v6.s6_addr + 12, 4);
    a = ntohl(n);
    return true;
  }
  return false;
}

bool QV_Manager_t::PeerIsLoopback() const {
  uint32_t a;
  if (PeerIPv4(a)) return (a >> 24) == 127;
  if (peerLen >= sizeof(sockaddr_in6) && peer.ss_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr);
  }
  return peerLen > 0 && peer.ss_family == AF_UNIX;  // a socket of this machine
}

void QV_Manager_t::Refuse(int internalError, const std::string& why) {
  refusalError = internalError;
  refusal = why;
}

// False on a client's or a kAny manager whatever the login state, so there the login rule in Check
// has no effect.
bool QV_Manager_t::NeedsLogin(uint16_t type) const {
  // A client may always leave: its exit ends the session, never counts it
  // dead.
  return side == QV_Side::kServer && !loggedIn && type != QV_AuthenticateData_t::kPktType &&
         type != QV_PortData_t::kPktType && type != QV_Exit_t::kPktType;
}

bool QV_Manager_t::Admit(const QV_MsgHeader_t& h, bool first, uint16_t type, uint32_t fragments,
                         uint64_t bytes) {
  return Check(h, first, type, fragments, bytes, true);
}

bool QV_Manager_t::AdmitToSkip(const QV_MsgHeader_t& h, bool first, uint16_t type,
                               uint32_t fragments, uint64_t bytes) {
  return Check(h, first, type, fragments, bytes, false);
}

// The first failing test records its reason through Refuse and ends the check. Direction, password
// and login are judged on the first fragment only; the size limits apply to each one.
bool QV_Manager_t::Check(const QV_MsgHeader_t& h, bool first, uint16_t type, uint32_t fragments,
                         uint64_t bytes, bool loginRule) {
  const std::string what = "packet type " + std::to_string(h.pktType);
  if (first) {
    const sender s = sent_by(h.pktType);
    // Only chooses the wording: 17, 20 and 21 have a class but no sender, so they are reported as
    // going the wrong way, while a type such as 99 is reported as unknown. A kAny manager skips
    // both direction tests, so an unknown type is not refused here.
    const bool known = s != none || h.pktType == 17 || h.pktType == 20 || h.pktType == 21;
    if (side == QV_Side::kServer && (s & client) == 0) {
      Refuse(tarvSOCK_READ_ERROR,
             known ? what + " is not a request a client sends" : "unknown " + what);
      return false;
    }
    if (side == QV_Side::kClient && (s & server) == 0) {
      Refuse(tarvSOCK_READ_ERROR,
             known ? what + " is not a reply a server sends" : "unknown " + what);
      return false;
    }
    // Judged from the header alone, before the body with the password is read. AdmitToSkip does
    // not lift this rule, since loginRule covers only the test after it.
    if (side == QV_Side::kServer && h.pktType == QV_AuthenticateData_t::kPktType && !encrypted &&
        !PeerIsLoopback()) {
      Refuse(tarvNO_USER,
             "login refused: a password is accepted over plain TCP only from this machine; "
             "connect with TLS");
      return false;
    }
    // With loginRule false, the request passes to the size checks below, so a body that is to be
    // skipped is still bounded.
    if (loginRule && NeedsLogin(h.pktType)) {
      Refuse(tarvNO_USER, what + " before login");
      return false;
    }
  } else if (h.pktType != type) {
    // A later fragment must repeat the type of its message; the tests made on the first fragment
    // therefore still hold for it.
    Refuse(tarvSOCK_READ_ERROR,
           what + " in the middle of a message of packet type " + std::to_string(type));
    return false;
  }
  // The limit depends on the type and is applied to the announced length, before that many bytes
  // are read.
  if (h.bodyLen > QV_MaxFragmentBody(h.pktType)) {
    Refuse(tarvSOCK_READ_ERROR, "a fragment of " + what + " announces " +
                                    std::to_string(h.bodyLen) + " body bytes; at most " +
                                    std::to_string(QV_MaxFragmentBody(h.pktType)) +
                                    " are accepted");
    return false;
  }
  // The counts cover what came before, so this fragment is added to both. A message that exactly
  // reaches a limit passes: with kQvMaxFragments - 1 fragments behind it, one more is accepted and
  // the next is refused.
  if (fragments + 1 > kQvMaxFragments || bytes + h.bodyLen > kQvMaxMessageBytes) {
    Refuse(tarvSOCK_READ_ERROR, "a message of " + what + " grows beyond " +
                                    std::to_string(kQvMaxFragments) + " fragments or " +
                                    std::to_string(kQvMaxMessageBytes) + " bytes");
    return false;
  }
  return true;
}
