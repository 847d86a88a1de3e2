// Credit flow control of one network tuple stream. The sender's half,
// TransmitFlow, holds the credit and its own flow endpoint, on which the
// receiver's grants and stops and the messaging layer's death notice of the
// receiver arrive. The receiver's half, ReceiveFlow, counts the pages of one
// sender and grants credit in pairs.
//
// Flow message (6 bytes, big-endian), sent with an endpoint box:
//
//   offset  width  field
//   0       i16    kind: 0 death notice, 1 credit grant, 2 stop
//   2       i16    stream id of the sender concerned
//   4       u16    credit: further pages granted
//
// Invariants: a sender sends a page that costs credit only after ok()
// succeeded; once a stop or a death notice was seen every ok() fails with
// "node/endpoint is dead". A flow message from a peer never stops the
// process: one that is not 6 bytes of a known kind fails this stream.
#pragma once

#include <cstdint>

#include "buffer.h"
#include "endpoint.h"
#include "w_rc.h"

class CommSystem;

namespace flow_msg {
constexpr int32_t kSize = 6;
enum Kind : int16_t { kDeath = 0, kGrant = 1, kStop = 2 };
// The credit of one grant.
constexpr uint16_t kGrantPages = 2;
void encode(uint8_t* p, int16_t kind, uint32_t id, uint16_t credit);
}  // namespace flow_msg

class ReceiveFlow {
 public:
  // Takes a reference on flow for its whole life; an empty endpoint is a
  // caller's fault and stops the process.
  ReceiveFlow(const Endpoint& flow, unsigned id);
  ~ReceiveFlow();
  ReceiveFlow(const ReceiveFlow&) = delete;
  ReceiveFlow& operator=(const ReceiveFlow&) = delete;

  // Counts one page received from the sender.
  void count() { ++_count; }
  uint32_t pending() const { return _count; }
  const Endpoint& endpoint() const { return _flow; }
  unsigned id() const { return _id; }

  // With two or more pages counted, grants two more and lowers the count by
  // two (also when the send fails); else sends nothing.
  w_rc_t check();
  // Tells the sender to send no more; a dead sender counts as told.
  w_rc_t stop();

 private:
  w_rc_t send(int16_t kind, uint16_t credit);

  Endpoint _flow;
  uint32_t _count = 0;
  uint32_t _id;
};

class TransmitFlow {
 public:
  // Creates the flow endpoint; then, when given, sets the far end.
  TransmitFlow(CommSystem& cs, Endpoint& receiver);
  explicit TransmitFlow(CommSystem& cs);
  ~TransmitFlow();
  TransmitFlow(const TransmitFlow&) = delete;
  TransmitFlow& operator=(const TransmitFlow&) = delete;

  // Takes a reference on the receiver's endpoint and registers for its
  // death notice (sent at once to the flow endpoint when it is dead now).
  void setFarEnd(const Endpoint& receiver);
  // Success while credit is left (not consumed here); with none, waits for
  // one flow message and acts on it. "node/endpoint is dead" once stopped
  // or the receiver died, and once the calling thread's statement is
  // stopped (statement_stop.h), which also ends the wait (givenUp then
  // tells it); ocommREFUSED for a malformed flow message.
  w_rc_t ok();
  // The output stream calls it after each page that cost credit.
  void spend() { --_credit; }

  const Endpoint& flowEndpoint() const { return _own; }
  const Endpoint& farEnd() const { return _far; }
  int32_t credit() const { return _credit; }
  bool dead() const { return _dead; }
  // The wait for credit was ended by the stop of the statement.
  bool givenUp() const { return _givenUp; }

 private:
  void init(CommSystem& cs);

  Endpoint _own;
  int32_t _credit = 2;
  Endpoint _far;
  bool _dead = false;
  bool _givenUp = false;
  uint8_t _notice[flow_msg::kSize] = {};
  Buffer* _noticeBuf = nullptr;
};
