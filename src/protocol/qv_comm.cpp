// Framing: fragments out through the transport, header and body in one write;
// fragments in, each header admitted by the manager before its body is
// allocated and read.
#include "qv_comm.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "error_table.h"
#include "qv_manager.h"
#include "qv_request.h"
#include "qv_text.h"
#include "string_array.h"

namespace {

uint16_t load16(const char* p) {
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}
uint32_t load32(const char* p) {
  return (uint32_t{static_cast<uint8_t>(p[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(p[2])} << 8) | uint32_t{static_cast<uint8_t>(p[3])};
}
void store16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
void store32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

}  // namespace

void QV_MsgHeader_t::Encode(char out[kSize]) const {
  store16(out, pktType);
  store16(out + 2, flags);
  store32(out + 4, reserved);
  store32(out + 8, bodyLen);
  store32(out + 12, pid);
}

void QV_MsgHeader_t::Decode(const char in[kSize]) {
  pktType = load16(in);
  flags = load16(in + 2);
  reserved = load32(in + 4);
  bodyLen = load32(in + 8);
  pid = load32(in + 12);
}

void QV_MsgHeader_t::printPktType(std::ostream& o) const {
  static const char* const names[] = {
      "QV_NULL",          "QV_ECHO_REQ",        "QV_QOS_REQ",
      "QV_QUERYEXEC_REQ", "QV_SCAN_EXTENT_REQ", "QV_RASTER_FETCH_REQ",
      "QV_OBJ_FETCH_REQ"};
  o << (pktType < std::size(names) ? names[pktType] : "Junk");
}

std::ostream& operator<<(std::ostream& o, const QV_MsgHeader_t& h) {
  o << "(";
  h.printPktType(o);
  o << "," << (h.flags & QV_MsgHeader_t::kLittleEndian ? "QV_LITTLE_ENDIAN" : "QV_BIG_ENDIAN")
    << "," << (h.flags & QV_MsgHeader_t::kMoreData ? "QV_MORE_DATA" : "QV_NO_DATA") << ","
    << (h.flags & QV_MsgHeader_t::kError ? "QV_ERROR" : "QV_NO_ERROR") << "," << h.reserved << ","
    << h.bodyLen << "," << h.pid << ")";
  return o;
}

uint32_t QV_MaxFragmentBody(uint16_t pktType) {
  return pktType == 23 || pktType == 25 ? kQvMaxPageBody : kQvMaxFragmentBody;
}

void QV_StepPieces(iovec* v, size_t count, size_t& first, size_t n) {
  while (first < count && n >= v[first].iov_len) n -= v[first++].iov_len;
  if (first < count) {
    v[first].iov_base = static_cast<char*>(v[first].iov_base) + n;
    v[first].iov_len -= n;
  }
}

long QV_Comm_t::WriteWrapV(const iovec* v, int count) {
  long total = 0;
  for (int i = 0; i < count; ++i) {
    const int len = static_cast<int>(v[i].iov_len);
    const int n = WriteWrap(static_cast<char*>(v[i].iov_base), len);
    if (n < 0) return n;
    total += n;
    if (n < len) break;
  }
  return total;
}

namespace {

// The 8 KB bodies freed on this thread, kept for the next ones made. The
// store needs no destructor, so a body freed while the thread's other
// objects go away still finds it; the guard gives the buffers back when the
// thread ends, and buffers freed after that go to the allocator.
constexpr uint32_t kPooledBody = 8192;
constexpr int kPooledBodies = 256;
thread_local char* pooledBodies[kPooledBodies];
thread_local int pooledCount = 0;
thread_local bool poolClosed = false;
struct PoolGuard {
  ~PoolGuard() {
    while (pooledCount > 0) {
      char* body = pooledBodies[--pooledCount];
      ASAN_UNPOISON_MEMORY_REGION(body, kPooledBody);
      delete[] body;
    }
    poolClosed = true;
  }
};
thread_local PoolGuard poolGuard;

}  // namespace

char* QV_NewBody(uint32_t len) {
  if (len == kPooledBody && pooledCount > 0) {
    char* body = pooledBodies[--pooledCount];
    ASAN_UNPOISON_MEMORY_REGION(body, kPooledBody);
    return body;
  }
  return new (std::nothrow) char[len];
}

void QV_FreeBody(char* body, uint32_t len) {
  if (body == nullptr) return;
  static_cast<void>(&poolGuard);  // set up on the thread's first free
  if (len != kPooledBody || poolClosed || pooledCount == kPooledBodies) {
    delete[] body;
    return;
  }
  // A body used after it was freed is still a fault the sanitizers see.
  ASAN_POISON_MEMORY_REGION(body, kPooledBody);
  pooledBodies[pooledCount++] = body;
}

int QV_Comm_t::SendHeader(const QV_MsgHeader_t& h) {
  char bytes[QV_MsgHeader_t::kSize];
  h.Encode(bytes);
  const int n = WriteWrap(bytes, sizeof bytes);
  return n < 0 ? -1 : n < QV_MsgHeader_t::kSize ? 0 : 1;
}

int QV_Comm_t::ReadExact(char* p, int n) {
  const int have = std::min(n, tail - head);
  std::memcpy(p, staged + head, static_cast<size_t>(have));
  head += have;
  if (have == n) return n;
  const int r = ReadWrap(p + have, n - have);
  return r < 0 ? r : have + r;
}

int QV_Comm_t::RecvHeader(QV_MsgHeader_t& h) {
  char bytes[QV_MsgHeader_t::kSize];
  if (tail - head < QV_MsgHeader_t::kSize) {
    // Read ahead: a small body usually came in the same segment.
    std::memmove(staged, staged + head, static_cast<size_t>(tail - head));
    tail -= head;
    head = 0;
    while (tail < QV_MsgHeader_t::kSize) {
      const int r = ReadSome(staged + tail, kStage - tail);
      if (r == kNoReadSome) break;
      if (r <= 0) {
        if (r < 0) return -1;
        head = tail = 0;  // the peer closed inside the header
        return 0;
      }
      tail += r;
    }
  }
  const int n = ReadExact(bytes, sizeof bytes);
  if (n < 0) return -1;
  if (n < QV_MsgHeader_t::kSize) return 0;
  h.Decode(bytes);
  return 1;
}

namespace {

// Takes message's next fragment: its header, encoded into head, and its body.
// False for a body that is not there or one the peer would refuse.
bool takeFragment(QV_Manager_t& manager, QV_Data_t& message, char (&head)[QV_MsgHeader_t::kSize],
                  iovec& body) {
  QV_MsgHeader_t h;  // zeroed: the reserved word stays 0
  message.Linearize();  // a failure shows as a missing body below
  char* data = message.data;
  const uint32_t len = message.dataLen;
  message.NextLinearize();
  manager.genHeader(message, h);
  h.bodyLen = len;
  if ((len != 0 && data == nullptr) || len > QV_MaxFragmentBody(h.pktType)) return false;
  h.Encode(head);
  body = {data, len};
  return true;
}

}  // namespace

int QV_Comm_t::SendData(QV_Manager_t& manager, QV_Data_t& message) {
  for (;;) {
    char head[QV_MsgHeader_t::kSize];
    iovec pieces[2] = {{head, sizeof head}, {}};
    if (!takeFragment(manager, message, head, pieces[1])) return -1;
    const long n = WriteWrapV(pieces, pieces[1].iov_len != 0 ? 2 : 1);
    if (n < 0) return -1;
    if (n < static_cast<long>(sizeof head + pieces[1].iov_len)) return 0;
    if (!message.IsMoreData()) return 1;
  }
}

int QV_Comm_t::SendTwo(QV_Manager_t& manager, QV_Data_t& first, QV_Data_t& second) {
  QV_Data_t* const messages[2] = {&first, &second};
  char heads[2][QV_MsgHeader_t::kSize];
  iovec pieces[4];
  int count = 0;
  long total = 0;
  for (int m = 0; m < 2; ++m) {
    iovec body;
    if (!takeFragment(manager, *messages[m], heads[m], body) || messages[m]->IsMoreData()) {
      return -1;
    }
    pieces[count++] = {heads[m], sizeof heads[m]};
    if (body.iov_len != 0) pieces[count++] = body;
    total += static_cast<long>(sizeof heads[m] + body.iov_len);
  }
  const long n = WriteWrapV(pieces, count);
  if (n < 0) return -1;
  return n < total ? 0 : 1;
}

std::unique_ptr<QV_Data_t> QV_ErrorReply(int internalError, const std::string& why) {
  const ErrDesc& row = InternalErrorMap()[internalError];
  const std::string user = std::to_string(row.code) + ": KEL Error \"" + row.message + "\"";
  StringArray items;
  items << user.c_str() << "" << why.c_str() << row.code << row.SQLStateClass
        << row.SQLStateSubClass;
  const char* packed = items.Pack();
  const size_t len = std::strlen(packed) + 1;
  char* body = new char[len];
  std::memcpy(body, packed, len);
  return std::make_unique<QV_ErrorMsg_t>(body, static_cast<uint32_t>(len), 0);
}

int QV_Comm_t::Refuse(QV_Manager_t& manager) {
  if (manager.Side() != QV_Side::kServer) return -1;
  // The client learns why before the connection ends: an error reply of the
  // form a client's error manager reads, the reason as its explanation.
  SendData(manager, *QV_ErrorReply(manager.RefusalError(), manager.Refusal()));
  return -1;
}

int QV_Comm_Buffer_t::WriteWrap(char* buffer, int length) {
  out.append(buffer, static_cast<size_t>(length));
  return length;
}

int QV_Comm_Buffer_t::ReadWrap(char* buffer, int length) {
  const size_t n = std::min(static_cast<size_t>(length), input.size());
  std::memcpy(buffer, input.data(), n);
  input.remove_prefix(n);
  return static_cast<int>(n);
}

int QV_Comm_t::RecvData(QV_Manager_t& manager, QV_Data_t*& message) {
  message = nullptr;
  uint16_t type = 0;
  uint32_t fragments = 0;
  uint64_t bytes = 0;
  for (;;) {
    QV_MsgHeader_t h;
    const int got = RecvHeader(h);
    if (got != 1) return got;
    if (!manager.Admit(h, message == nullptr, type, fragments, bytes)) return Refuse(manager);
    if (message == nullptr) {
      type = h.pktType;
      message = QV_Manager_t::genDataObject(h);
      if (message == nullptr) {
        manager.Refuse(tarvSOCK_READ_ERROR, "no object for packet type " + std::to_string(type));
        return Refuse(manager);
      }
    }
    ++fragments;
    bytes += h.bodyLen;
    if (h.bodyLen != 0) {
      char* body = QV_NewBody(h.bodyLen);
      if (body == nullptr) return 2;
      const int n = ReadExact(body, static_cast<int>(h.bodyLen));
      if (n < static_cast<int>(h.bodyLen)) {
        QV_FreeBody(body, h.bodyLen);
        return n < 0 ? -1 : 0;
      }
      // The object had no buffer of its own here: a multi-fragment body
      // takes over or frees each fragment, and a single-fragment one gets
      // no second (below).
      message->data = body;
      message->dataLen = h.bodyLen;
      const uint16_t order = h.flags & QV_MsgHeader_t::kLittleEndian;
      if (!message->DeLinearize(order)) {
        manager.Refuse(tarvSOCK_READ_ERROR,
                       "the body of packet type " + std::to_string(type) + " is malformed");
        return Refuse(manager);
      }
      manager.endianType = order;
    }
    const int more = message->NextDeLinearize();
    if (!(h.flags & QV_MsgHeader_t::kMoreData)) break;
    if (more == 0) {
      manager.Refuse(tarvSOCK_READ_ERROR,
                     "packet type " + std::to_string(type) + " has a single fragment");
      return Refuse(manager);
    }
  }
  if (type == QV_PortData_t::kPktType && manager.Side() == QV_Side::kServer) {
    // Only the port is the client's to say: the helper is reached at the
    // address of the client's own connection.
    uint32_t peer;
    if (!manager.PeerIPv4(peer)) {
      manager.Refuse(tarvSOCK_READ_ERROR, "port data from a peer without an IPv4 address");
      return Refuse(manager);
    }
    static_cast<QV_PortData_t*>(message)->SetPeerAddress(peer);
  }
  return 1;
}
