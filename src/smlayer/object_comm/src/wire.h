// Wire forms of inter-node messages: the id box that carries ports with a
// message and the message header. Every integer is big-endian. Layouts:
//
// Id prefix (every id that travels):   Id box:
//   0  4  wire size, prefix included      0   2   slot count n
//   4  4  kind (Mepid::MepidType)         2   2w  occupancy bitmap, w 16-bit
// TCP id (16):                                    words, w = bitmap_size(n);
//   8  4  IPv4 address, first octet first         slot i is bit (i % 16) of
//  12  2  port                                    word i / 16
//  14  2  0                               2+2w    ids of occupied slots in
// Local id (16):                                  slot order
//   8  4  port handle                   Message header:
//  12  4  serial number                   0   2   header length H
// Spec (12 + members):                    2   2   0
//   8  4  member count                    4   4   body length
//  12  .. members in list order           8   d   destination id
//                                         8+d b   id box, when H > 8 + d
#pragma once

#include <cstdint>
#include <iosfwd>

#include "buffer.h"
#include "mepid.h"
#include "w_factory.h"

class EndpointBox;

// Ids of the ports that travel with one message. A box built from an endpoint
// box borrows its ids; a box read from the wire holds new ids, which clean()
// deletes.
class MepidBox {
 public:
  // The slot count is a 16-bit field on the wire.
  static constexpr uint32_t max_slots = 0xFFFF;

  explicit MepidBox(uint32_t n);
  explicit MepidBox(const EndpointBox& box);
  ~MepidBox();
  MepidBox(const MepidBox&) = delete;
  MepidBox& operator=(const MepidBox&) = delete;

  Mepid* get(uint32_t i) const { return i < _size ? _lists[i] : nullptr; }
  w_rc_t set(uint32_t i, Mepid* id);
  uint32_t size() const { return _size; }
  void clean();

  static uint32_t bitmap_size(uint32_t n) { return (n + 15) / 16 + (((n - 1) >> 4) & 1); }
  int32_t wire_size() const;
  w_rc_t marshall(Buffer& b) const;
  w_rc_t new_marshall(Buffer*& out) const;
  static w_rc_t unmarshall(Buffer& b, MepidBox*& out);
  static w_rc_t new_unmarshall(Buffer& b, MepidBox*& out);
  void print(std::ostream&) const;

 private:
  // Ids with no wire form (node, remote, proxy) travel as empty slots.
  bool travels(uint32_t i) const { return _lists[i] != nullptr && _lists[i]->wire_size() > 0; }

  Mepid** _lists = nullptr;
  uint32_t _size = 0;
};

std::ostream& operator<<(std::ostream&, const MepidBox&);

// The header of every message between processes. On the sending side it
// borrows the destination, body and box; a header read from the wire holds a
// new destination id and box, which its reader hands on or deletes.
class MsgHeader {
 public:
  // The header length is a 16-bit field.
  static constexpr int32_t max_header = 0xFFFF;
  // Fixed part: header length, zero, body length.
  static constexpr int32_t fixed_size = 8;

  MsgHeader(uint32_t body_length, Mepid* dest, Buffer* body, MepidBox* box)
      : _body_length(body_length), _dest(dest), _body(body), _box(box) {}

  // Headers come and go once per message on both sides: they have their own
  // pool; `new` gives null when memory is out.
  W_FACTORY_OPERATORS(MsgHeader, factory())

  uint32_t body_length() const { return _body_length; }
  Mepid* dest() const { return _dest; }
  Buffer* body() const { return _body; }
  MepidBox* box() const { return _box; }

  int32_t wire_size() const;
  w_rc_t marshall(Buffer& b) const;
  w_rc_t new_marshall(Buffer*& out) const;
  static w_rc_t unmarshall(Buffer& b, MsgHeader*& out);
  static w_rc_t new_unmarshall(Buffer& b, MsgHeader*& out);
  // Reads the header and body lengths from the first 8 bytes; builds nothing.
  static w_rc_t examine(Buffer& b, int32_t& header_length, int32_t& body_length);

 private:
  static w_fastnew_t& factory();

  uint32_t _body_length;
  Mepid* _dest;
  Buffer* _body;
  MepidBox* _box;
};
