// Framing of the client/server protocol: a message travels as fragments, each
// a 16-byte header and that fragment's body. QV_Comm_t is the byte transport
// with the whole-message operations; the server's is over a thread-package
// socket (qv_comm_server.h), the client's over a blocking descriptor
// (qv_comm_client.h). Received lengths and types are checked against the
// connection's manager (qv_manager.h) before anything is allocated.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

class QV_Data_t;
class QV_Manager_t;

// Header bytes on the wire, every field big-endian whatever the body's order:
//
//   offset size field
//        0    2 packet type
//        2    2 flags: 1 little-endian body, 2 more fragments follow, 4 error
//        4    4 reserved, 0
//        8    4 body length of this fragment
//       12    4 sender process id
//
// The struct holds the fields as numbers; Encode and Decode are the only way
// between it and the bytes.
struct QV_MsgHeader_t {
  static constexpr int kSize = 16;
  static constexpr uint16_t kLittleEndian = 1;  // "QV_LITTLE_ENDIAN"
  static constexpr uint16_t kMoreData = 2;      // "QV_MORE_DATA"
  static constexpr uint16_t kError = 4;         // "QV_ERROR"; no sender sets it

  uint16_t pktType = 0;
  uint16_t flags = 0;
  uint32_t reserved = 0;
  uint32_t bodyLen = 0;
  uint32_t pid = 0;

  void Encode(char out[kSize]) const;
  void Decode(const char in[kSize]);
  // The packet type's name: 0 to 6 have one, any other type is "Junk".
  void printPktType(std::ostream& o) const;
};

// (type name,byte order,more,error,reserved,body length,pid).
std::ostream& operator<<(std::ostream& o, const QV_MsgHeader_t& h);

// Limits on what a peer may announce. A fragment's body is allocated only
// after its length has passed these; a message that passes none is refused.
inline constexpr uint32_t kQvMaxPageBody = 8192;                    // types 23 and 25
inline constexpr uint32_t kQvMaxFragmentBody = 4u << 20;            // every other type
inline constexpr uint32_t kQvMaxFragments = 16384;                  // per message
inline constexpr uint64_t kQvMaxMessageBytes = uint64_t{64} << 20;  // per message
// The largest body a fragment of the type may carry.
uint32_t QV_MaxFragmentBody(uint16_t pktType);

// Steps the pieces v[first..] past n bytes that went out: first moves past
// whole pieces and the next one is shortened.
void QV_StepPieces(iovec* v, size_t count, size_t& first, size_t n);

// The most pieces a transport writes in one call; more go one by one.
inline constexpr int kQvWritePieces = 8;

// Writes all the pieces through write(v, n), which writes some of the n
// pieces at v as writev does, waiting or retrying as its transport must,
// and returns the count, 0 when the peer is gone, or a negative number on
// error. The result: the total written, fewer when the peer went, or the
// failing write's negative result. No allocation.
template <typename Write>
long QV_WritePieces(const iovec* pieces, int count, Write write) {
  if (count > kQvWritePieces) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
      const long n = QV_WritePieces(pieces + i, 1, write);
      if (n < 0) return n;
      total += n;
      if (static_cast<size_t>(n) < pieces[i].iov_len) break;
    }
    return total;
  }
  iovec v[kQvWritePieces];
  std::copy(pieces, pieces + count, v);
  const size_t total = static_cast<size_t>(count);
  long done = 0;
  size_t first = 0;
  while (first < total) {
    const long n = write(v + first, static_cast<int>(total - first));
    if (n <= 0) return n < 0 ? n : done;
    done += n;
    QV_StepPieces(v, total, first, static_cast<size_t>(n));
  }
  return done;
}

// The error reply a server sends for the internal error number with why as
// its explanation, in the string-list form a client's error manager reads:
// the table's user text, code and SQL state.
std::unique_ptr<QV_Data_t> QV_ErrorReply(int internalError, const std::string& why);

// Message bodies. One of 8 KB, the size of every result page, comes from
// and goes back to a store of such buffers kept per thread (at most 256,
// 2 MB), so a stream of pages does not take fresh memory, and fault it in,
// for each one; the result page list makes its pages the same way and takes
// received bodies over as pages. Every buffer is a new char[] array, so
// delete[] frees one as well. Null when the memory cannot be had.
char* QV_NewBody(uint32_t len);
// Gives back a buffer of len bytes from QV_NewBody (null: nothing).
void QV_FreeBody(char* body, uint32_t len);

class QV_Comm_t {
 public:
  QV_Comm_t() = default;
  QV_Comm_t(const QV_Comm_t&) = delete;
  QV_Comm_t& operator=(const QV_Comm_t&) = delete;
  virtual ~QV_Comm_t() = default;

  // Writes all length bytes: length, a smaller count when the stream took
  // no more, or a negative number on error.
  virtual int WriteWrap(char* buffer, int length) = 0;
  // Reads exactly length bytes: length, fewer when the peer closed first,
  // or a negative number on error.
  virtual int ReadWrap(char* buffer, int length) = 0;
  // Writes the pieces in order, as one write where the transport can (a
  // header and its body leave together); the same results as WriteWrap for
  // their total. This one writes them one after the other.
  virtual long WriteWrapV(const iovec* pieces, int count);
  // Reads what the stream has, at least 1 byte and at most max: the count,
  // 0 at the end, a negative number on error. A transport that cannot
  // answers kNoReadSome, and the framing reads exactly what it needs.
  static constexpr int kNoReadSome = -1000;
  virtual int ReadSome(char*, int) { return kNoReadSome; }

  // 1 when all 16 bytes were written, 0 when fewer, -1 on error.
  int SendHeader(const QV_MsgHeader_t& h);
  // 1 with the header read, 0 when fewer than 16 bytes came, -1 on error.
  // The framing may read ahead of a header (a small message then arrives
  // in one read): bytes of a connection are read only through RecvHeader
  // and RecvData once either has been used.
  int RecvHeader(QV_MsgHeader_t& h);

  // Sends every fragment of message: 1, 0 on a short write, -1 on a write
  // error or a fragment that cannot go out (its body missing, or larger
  // than a peer accepts).
  int SendData(QV_Manager_t& manager, QV_Data_t& message);
  // Sends two messages of one fragment each, first then second, in one
  // write where the transport can: the same bytes and results as SendData
  // of each in turn; -1 with nothing written when either would have more
  // fragments or cannot go out.
  int SendTwo(QV_Manager_t& manager, QV_Data_t& first, QV_Data_t& second);
  // Receives one whole message into a new object (the caller's, also on
  // failure): 1 when complete; 0 when the peer closed inside a header or a
  // body; 2 when a body's buffer cannot be allocated; -1 on a read error or
  // when the manager refuses the message (its type, a length, the order of
  // its fragments or its body: manager.Refusal() says why, and a server
  // first answers with an error reply saying so).
  int RecvData(QV_Manager_t& manager, QV_Data_t*& message);
  // Bytes read ahead and not taken yet: the next message has begun when
  // not 0, though its descriptor may have nothing more to read.
  int ReadAhead() const { return tail - head; }

 private:
  int Refuse(QV_Manager_t& manager);
  // Reads n bytes, first from what was read ahead: as ReadWrap.
  int ReadExact(char* p, int n);

  // Bytes read ahead of the next header: staged[head, tail).
  static constexpr int kStage = 512;
  char staged[kStage];
  int head = 0;
  int tail = 0;
};

// A transport over memory, for a reader that gathers a message's bytes
// itself without waiting and then decodes them whole, or a writer that
// sends a message's bytes itself: reads take the bytes given, then see the
// end; writes append to out.
class QV_Comm_Buffer_t : public QV_Comm_t {
 public:
  explicit QV_Comm_Buffer_t(std::string_view in = {}) : input(in) {}

  int WriteWrap(char* buffer, int length) override;
  int ReadWrap(char* buffer, int length) override;

  std::string out;

 private:
  std::string_view input;
};
