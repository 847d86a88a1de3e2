// The message of global deadlock detection: one 8328-byte record that the
// data servers' deadlock clients, the central deadlock server and a victimizer
// exchange over inter-node messaging. In memory it is held in host order;
// Encode and Decode are the only ways to and from its big-endian wire form.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "tid_t.h"

enum DeadlockMsgType : uint8_t {
  msgInvalidType = 0,              // initial type of a buffer; never sent
  msgVictimizerEndpoint = 1,       // victimizer -> server
  msgRequestClientId = 2,          // client -> server
  msgAssignClientId = 3,           // server -> client
  msgRequestDeadlockCheck = 4,     // client -> server
  msgRequestWaitFors = 5,          // server -> client
  msgWaitForList = 6,              // client -> server
  msgSelectVictim = 7,             // server -> victimizer
  msgVictimSelected = 8,           // victimizer -> server
  msgKillGtid = 9,                 // server -> client
  msgQuit = 10,                    // a component to its own endpoint
  msgClientEndpointDied = 11,      // client -> server, or death notice
  msgVictimizerEndpointDied = 12,  // death notice to the server
  msgServerEndpointDied = 13,      // server -> clients, or death notice
  msgTimerTick = 14,               // a component's timer to its own endpoint
};

// Wire layout (big-endian):
//
//   offset        size  field
//   0             1     type (DeadlockMsgType)
//   1             1     complete: 1 on the last message of a list, else 0
//   2             2     count: slots in use, 0..32
//   4             4     client id; 0xFFFFFFFF = none
//   8 + 260*i     4     length of slot i, 0..256 (i = 0..31)
//   12 + 260*i    256   bytes of slot i (a gtid_t); only `length` count
//
// A header alone (the first 8 bytes) is a death notice or a timer tick.
struct DeadlockMsgLayout {
  static constexpr uint32_t type_offset = 0;
  static constexpr uint32_t complete_offset = 1;
  static constexpr uint32_t count_offset = 2;
  static constexpr uint32_t client_id_offset = 4;
  static constexpr uint32_t header_size = 8;
  static constexpr uint32_t slot_size = 4 + 256;
  static constexpr uint32_t max_gtids = 32;
  static constexpr uint32_t size = header_size + max_gtids * slot_size;  // 8328
  static constexpr uint32_t slot_offset(uint32_t i) { return header_size + slot_size * i; }
};
static_assert(DeadlockMsgLayout::size == 8328);

class DeadlockMsgHeader {
 public:
  static constexpr uint32_t noId = 0xFFFFFFFFu;

  DeadlockMsgHeader(DeadlockMsgType type = msgInvalidType, uint32_t clientId = noId,
                    bool complete = true, uint16_t count = 0)
      : _type(type), _complete(complete), _count(count), _clientId(clientId) {}

  DeadlockMsgType MsgType() const { return _type; }
  void SetMsgType(DeadlockMsgType t) { _type = t; }
  bool IsComplete() const { return _complete; }
  void SetComplete(bool c) { _complete = c; }
  uint16_t GtidCount() const { return _count; }
  uint32_t ClientId() const { return _clientId; }
  void SetClientId(uint32_t id) { _clientId = id; }

  // Writes the 8 header bytes in network order.
  void EncodeHeader(uint8_t* out) const;

 protected:
  DeadlockMsgType _type;
  bool _complete;
  uint16_t _count;
  uint32_t _clientId;
};

class DeadlockMsg : public DeadlockMsgHeader {
 public:
  static const char* const msgNameStrings[];
  static constexpr uint16_t MaxGtidCount() { return DeadlockMsgLayout::max_gtids; }

  // Every slot's length is 0.
  DeadlockMsg(DeadlockMsgType type = msgInvalidType, uint32_t clientId = noId, bool complete = true,
              uint16_t count = 0);
  DeadlockMsg(const DeadlockMsg&) = default;
  // Copies the header and, for every slot, its length and meaningful bytes.
  DeadlockMsg& operator=(const DeadlockMsg& o);

  // The count must be below 32 (fatal otherwise: a caller's broken loop).
  void AddGtid(const gtid_t& g);
  void ResetCount() { _count = 0; }
  const gtid_t& Gtid(uint32_t i) const { return _gtids[i]; }

  // Writes all 8328 bytes; slots at and beyond the count go out with length
  // 0 and zero bytes, so no stale memory travels.
  void Encode(uint8_t* out) const;

  // Reads a message of `len` bytes from a peer. Refuses (false, with the
  // reason in `why`) anything that is not a whole message or a header alone
  // of a type that carries no ids, an unknown type, a complete flag other
  // than 0 or 1, a count above 32, a slot length above 256 and a count that
  // does not fit its type. On refusal this message is unspecified.
  bool Decode(const uint8_t* in, uint32_t len, const char*& why);

  void print(std::ostream& o) const;

 private:
  gtid_t _gtids[DeadlockMsgLayout::max_gtids];
};

std::ostream& operator<<(std::ostream& o, const DeadlockMsg& m);
