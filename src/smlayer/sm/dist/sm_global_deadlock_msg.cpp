// Global-deadlock message: building, wire encoding and checked decoding,
// printed form.
#include "dist/sm_global_deadlock_msg.h"

#include <cstring>
#include <ostream>

#include "w_base.h"
#include "w_endian.h"

// Turns a deadlock message into its wire form and back. Encode writes the header through
// EncodeHeader and then every slot, so its output always has the full size, while Decode checks
// the size and the header fields before it stores anything, and each slot length before it copies.
// The message type is an index into this table and also selects the rule in count_fits, so a new
// type touches the enum, the names and that rule together.
const char* const DeadlockMsg::msgNameStrings[] = {
    "msgInvalidType",
    "msgVictimizerEndpoint",
    "msgRequestClientId",
    "msgAssignClientId",
    "msgRequestDeadlockCheck",
    "msgRequestWaitFors",
    "msgWaitForList",
    "msgSelectVictim",
    "msgVictimSelected",
    "msgKillGtid",
    "msgQuit",
    "msgClientEndpointDied",
    "msgVictimizerEndpointDied",
    "msgServerEndpointDied",
    "msgTimerTick",
};
// The assertion below catches a missing or extra name, but not two names in the wrong order.
static constexpr uint32_t type_count = sizeof(DeadlockMsg::msgNameStrings) / sizeof(char*);
static_assert(type_count == msgTimerTick + 1);

void DeadlockMsgHeader::EncodeHeader(uint8_t* out) const {
  using L = DeadlockMsgLayout;
  out[L::type_offset] = _type;
  out[L::complete_offset] = _complete ? 1 : 0;
  w_be::store16(out + L::count_offset, _count);
  w_be::store32(out + L::client_id_offset, _clientId);
}

DeadlockMsg::DeadlockMsg(DeadlockMsgType type, uint32_t clientId, bool complete, uint16_t count)
    : DeadlockMsgHeader(type, clientId, complete, count) {
  for (gtid_t& g : _gtids) g.set_length(0);
}

DeadlockMsg& DeadlockMsg::operator=(const DeadlockMsg& o) {
  if (this == &o) return *this;
  DeadlockMsgHeader::operator=(o);
  for (uint32_t i = 0; i < DeadlockMsgLayout::max_gtids; ++i) _gtids[i] = o._gtids[i];
  return *this;
}

void DeadlockMsg::AddGtid(const gtid_t& g) {
  w_assert(_count < MaxGtidCount());
  _gtids[_count++] = g;
}

void DeadlockMsg::Encode(uint8_t* out) const {
  using L = DeadlockMsgLayout;
  EncodeHeader(out);
  for (uint32_t i = 0; i < L::max_gtids; ++i) {
    uint8_t* slot = out + L::slot_offset(i);
    // The count is tested before the slot is looked at, so ids left behind by ResetCount go out as
    // empty slots.
    const uint32_t len = i < _count ? _gtids[i].length() : 0;
    w_be::store32(slot, len);
    if (len != 0) std::memcpy(slot + 4, _gtids[i].data_at_offset(0), len);
    std::memset(slot + 4 + len, 0, L::slot_size - 4 - len);
  }
}

// The number of ids a message of each type must or may carry.
static bool count_fits(DeadlockMsgType t, uint32_t count) {
  switch (t) {
    case msgWaitForList:
      return count % 2 == 0;  // pairs
    case msgSelectVictim:
      return count >= 1;
    case msgVictimSelected:
    case msgKillGtid:
      return count == 1;
    // A new type that carries ids needs a case of its own, or Decode refuses it here.
    default:
      return count == 0;
  }
}

bool DeadlockMsg::Decode(const uint8_t* in, uint32_t len, const char*& why) {
  using L = DeadlockMsgLayout;
  why = nullptr;
  // This comes first because the header reads below need at least 8 bytes in the buffer.
  if (len != L::size && len != L::header_size) {
    why = "wrong message size";
    return false;
  }
  const uint8_t type = in[L::type_offset];
  if (type == msgInvalidType || type >= type_count) {
    why = "unknown message type";
    return false;
  }
  const uint8_t complete = in[L::complete_offset];
  if (complete > 1) {
    why = "complete flag is neither 0 nor 1";
    return false;
  }
  const uint16_t count = w_be::load16(in + L::count_offset);
  // count_fits sets no upper limit for lists, so without this check 34 ids would pass as pairs and
  // run past the 32 slots.
  if (count > L::max_gtids) {
    why = "more than 32 ids";
    return false;
  }
  if (!count_fits(static_cast<DeadlockMsgType>(type), count)) {
    why = "id count does not fit the message type";
    return false;
  }
  if (len == L::header_size && count != 0) {
    why = "header alone with ids";
    return false;
  }
  _type = static_cast<DeadlockMsgType>(type);
  _complete = complete == 1;
  _count = count;
  _clientId = w_be::load32(in + L::client_id_offset);
  for (uint32_t i = 0; i < L::max_gtids; ++i) {
    // With a header alone the count is 0, so each round ends here and nothing is read past the 8
    // bytes.
    if (i >= count) {
      _gtids[i].set_length(0);
      continue;
    }
    const uint8_t* slot = in + L::slot_offset(i);
    const uint32_t n = w_be::load32(slot);
    if (n > gtid_t::capacity) {
      why = "id longer than 256 bytes";
      return false;
    }
    // append adds to what the slot holds, so a reused message must be emptied first.
    _gtids[i].set_length(0);
    _gtids[i].append(slot + 4, n);
  }
  return true;
}

void DeadlockMsg::print(std::ostream& o) const {
  o << "  msgType:  " << (_type < type_count ? msgNameStrings[_type] : "unknown") << '\n';
  o << "      clientId: ";
  if (_clientId == noId)
    o << "noId";
  else
    o << _clientId;
  o << '\n';
  o << "      complete: " << (_complete ? "yes" : "no") << '\n';
  o << "      count:    " << _count << '\n';
  o << "      gtids:    [";
  // The constructor takes any count, so the array size bounds the loop too.
  for (uint32_t i = 0; i < _count && i < DeadlockMsgLayout::max_gtids; ++i) {
    o << ' ' << i << ':';
    _gtids[i].print(o);
  }
  o << " ]" << '\n';
}

std::ostream& operator<<(std::ostream& o, const DeadlockMsg& m) {
  m.print(o);
  return o;
}
