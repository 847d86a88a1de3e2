// Server messages (coordinator to data servers) and replies (data servers to
// coordinator). A server message is one buffer: the 24-byte header
// (msg_header.h), the 300-byte tail below and a Valise body; it travels with
// an endpoint set whose slot 0 is the control endpoint, slot 1 the data
// endpoint and slots 2.. the split endpoints. A reply is the header and a
// Valise body; a normal reply's body ends with the error text, its length,
// two error codes and the operation id.
//
// Tail (offsets in the buffer, all big-endian):
//
//   offset size field
//   24     4    op_id             which operator of the plan
//   28     4    num_split         split endpoints in slots 2..
//   32     4    log_first_thr_id  first logical thread on the destination
//   36     4    num_thrds         logical threads of the operator
//   40     4    vol_id map word   the destination's volumes (vol_map_t form)
//   44     16   reserved          zero
//   60     4    ep_rt             EP_RETURN 0, EP_NO_RETURN 1
//   64     4    xct_id length     0..256
//   68     256  xct_id bytes      bytes past the length carry nothing
//
// Normal reply body, from the end of the buffer of length n:
//
//   n-4 operation id, n-8 second code, n-12 first code, n-16 text length L,
//   n-20 participant nodes: bit k for node k (0..23), the nodes the replying
//   thread started branches of the transaction on (shipping an operator of
//   its own), which the transaction's commit must include; text at
//   n-24-4*(L/4): a Valise block of the text and its NUL (length 0 and no
//   bytes without a text).
//
// A buffer received from another process is read only after check() (a
// server message) or reply_msg_t::check() (a normal reply) accepted it.
#pragma once

#include <cstdint>
#include <optional>

#include "buffer.h"
#include "endpoint.h"
#include "msg_header.h"
#include "placement.h"
#include "tid_t.h"

class Valise;
class safe_counter_t;

struct server_msg_tail_t {
  static constexpr uint32_t wire_size = 300;

  int32_t op_id = 0;
  int32_t num_split = 0;
  int32_t log_first_thr_id = 0;
  int32_t num_thrds = 0;
  vol_map_t vol_id;
  int32_t ep_rt = tarv_op_t::EP_RETURN;
  gtid_t xct_id;

  void to_wire(uint8_t* p) const;
  // Requires the length word to hold 256 or less (check()).
  static server_msg_tail_t from_wire(const uint8_t* p);
};

class server_msg_t {
 public:
  static constexpr uint32_t header_size = svr_msg_header_t::wire_size;
  static constexpr uint32_t fixed_size = header_size + server_msg_tail_t::wire_size;  // 324
  static constexpr uint32_t off_op_id = 24;
  static constexpr uint32_t off_num_split = 28;
  static constexpr uint32_t off_log_first_thr = 32;
  static constexpr uint32_t off_num_thrds = 36;
  static constexpr uint32_t off_vol_map = 40;
  static constexpr uint32_t off_ep_rt = 60;
  static constexpr uint32_t off_xct_len = 64;
  static constexpr uint32_t off_xct_bytes = 68;
  static constexpr uint32_t initial_slots = 16;

  server_msg_t() = default;
  // Wraps a received buffer, its endpoint set and an optional clone
  // counter; the message does not own them (destroy releases them).
  server_msg_t(Buffer* buf, EndpointBox* box, safe_counter_t* cnt)
      : bufMsg(buf), pBox(box), pCnt(cnt) {}
  // Frees the buffer and the endpoint set only when the message owns them.
  ~server_msg_t();
  server_msg_t(const server_msg_t&) = delete;
  server_msg_t& operator=(const server_msg_t&) = delete;

  // An operator message: h, the tail and v's packed bytes; the global
  // transaction id is the calling server thread's. The endpoint set holds a
  // reference on every endpoint stored. Returns 0.
  int prepare(const svr_msg_header_t& h, const Valise& v, const Endpoint& data,
              const Endpoint& control, int32_t opId, tarv_op_t::endpoint_return_t epRt,
              int32_t numSplit, const Endpoint* splits, int32_t numThreads);
  // As above with the given global transaction id: a caller that knows its
  // server thread already spares finding it again.
  int prepare(const svr_msg_header_t& h, const Valise& v, const Endpoint& data,
              const Endpoint& control, int32_t opId, tarv_op_t::endpoint_return_t epRt,
              int32_t numSplit, const Endpoint* splits, int32_t numThreads, const gtid_t& xct);
  // A 328-byte message carrying op alone, for volume 0; sets h._type.
  void prepare(svr_msg_header_t& h, tarv_op_t::OpCode op, uint32_t numThreads);
  // As prepare(h, op, n) with the calling thread's global transaction id
  // and no volume.
  void xct_prepare(svr_msg_header_t& h, tarv_op_t::OpCode op, uint32_t numThreads);
  // Releases buffer, counter (unless its creator waits on it) and endpoint
  // set. A failure to release the endpoints stops the process.
  void destroy();

  // 0 when a received buffer of n bytes is a well-formed server message;
  // otherwise tarvCORRUPT_ARG_DATA, recorded: shorter than its type (4
  // bytes), an operation code (100 and above) with less than header and
  // tail, or a transaction id longer than 256 bytes.
  static int check(const uint8_t* p, uint32_t n);

  tarv_op_t::OpCode type() const;
  svr_msg_header_t getHeader() const;
  server_msg_tail_t getTail() const;
  const uint8_t* getBody() const { return bufMsg->start() + fixed_size; }
  uint32_t getBodySize() const { return static_cast<uint32_t>(bufMsg->size()) - fixed_size; }
  int32_t getOpId() const { return tail32(off_op_id); }
  tarv_op_t::endpoint_return_t getEp_return() const {
    return static_cast<tarv_op_t::endpoint_return_t>(tail32(off_ep_rt));
  }
  int32_t getNumSplits() const { return tail32(off_num_split); }
  int32_t getLogicalThreadIdFromTail() const { return tail32(off_log_first_thr); }
  int32_t getNumLogicalThreads() const { return tail32(off_num_thrds); }
  gtid_t getXctId() const;
  vol_map_t getVids() const;
  void setLogicalThreadIdInTail(int32_t id);
  void setVidsInTail(const vol_map_t& m);
  // The destination node, patched per destination.
  void setTo(uint16_t node);
  int32_t getLogicalThreadId() const { return logicalThreadId; }
  Buffer* getBufMsg() const { return bufMsg; }
  EndpointBox* getPBox() const { return pBox; }
  w_rc_t getEpControl(Endpoint& ep) const;
  w_rc_t getEpData(Endpoint& ep) const;
  w_rc_t getSplitEp(int32_t i, Endpoint& ep) const;

  Buffer* bufMsg = nullptr;
  EndpointBox* pBox = nullptr;
  safe_counter_t* pCnt = nullptr;
  int32_t vid = 0;
  int32_t logicalThreadId = 0;
  bool dealloc = false;
  // On a data server, the process a received message came from (every
  // clone keeps it): a message that decides a transaction counts only from
  // the process that may send it.
  Origin from;

 private:
  int32_t tail32(uint32_t off) const;
  void fill(const svr_msg_header_t& h, const server_msg_tail_t& t, const void* body,
            uint32_t body_size);

  // A message this process builds keeps its buffer and endpoint set here
  // (bufMsg and pBox point at them), so that preparing one allocates only
  // its bytes; a received message's come from outside and are deleted.
  std::optional<Buffer> _ownBuf;
  std::optional<EndpointBox> _ownBox;
};

enum reply_type_t : uint32_t { EP_REPLY = 0, NORMAL_REPLY = 1, DIED = 2, INVALID = 3 };

class base_reply_msg_t {
 public:
  base_reply_msg_t() = default;
  // Reads a received reply; the buffer stays the caller's.
  explicit base_reply_msg_t(Buffer* received) : _pBuf(received) {}
  virtual ~base_reply_msg_t() = default;
  base_reply_msg_t(const base_reply_msg_t&) = delete;
  base_reply_msg_t& operator=(const base_reply_msg_t&) = delete;

  // Sends h (its _type set to this reply's type) and v's bytes to dest with
  // box. Returns 0, or internal error 3 (recorded with the messaging error);
  // the buffer is freed either way.
  int send(const Valise& v, svr_msg_header_t& h, const Endpoint& dest, EndpointBox& box);

  reply_type_t type() const { return _type; }
  // The replying node and disk (a received reply of 24 bytes or more).
  uint16_t node() const;
  uint16_t disk() const;
  svr_msg_header_t getHeader() const;

 protected:
  Buffer* _pBuf = nullptr;
  reply_type_t _type = INVALID;
};

class reply_msg_t : public base_reply_msg_t {
 public:
  // 24 header bytes and 24 trailing bytes at least.
  static constexpr uint32_t min_size = svr_msg_header_t::wire_size + 24;
  // The participant word's nodes: a transaction's map holds 24.
  static constexpr uint32_t participant_bits = 0x00FFFFFF;

  reply_msg_t() = default;
  explicit reply_msg_t(Buffer* received) : base_reply_msg_t(received) {}

  // Appends the trailing items to v (a null text: an empty block and length
  // 0) and makes this a normal reply. participants: bit k for node k, within
  // participant_bits. Returns 0.
  int prepare(Valise& v, int32_t opId, int32_t err1, int32_t err2, const char* text,
              uint32_t participants = 0);

  // 0 when the n bytes at p are a well-formed normal reply; otherwise
  // tarvCORRUPT_ARG_DATA, recorded: shorter than min_size, a text length
  // that puts the text before the body or outside the buffer, a text that
  // does not end in its NUL, or a participant word naming a node beyond 23.
  static int check(const uint8_t* p, uint32_t n);

  // Readers of a reply that check() accepted.
  int32_t getOpId() const;
  int32_t getErr1() const;
  int32_t getErr2() const;
  int32_t getErrStrLen() const;
  const char* getErrStr() const;
  uint32_t getParticipants() const;
};

class ep_reply_msg_t : public base_reply_msg_t {
 public:
  int prepare() {
    _type = EP_REPLY;
    return 0;
  }
};

class client_death_msg_t : public base_reply_msg_t {
 public:
  int prepare() {
    _type = DIED;
    return 0;
  }
};
