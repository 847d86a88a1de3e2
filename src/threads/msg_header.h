// svr_msg_header_t: the 24-byte header that starts every server message and
// every reply between the coordinator and the data servers. Each thread's
// client descriptor keeps one that it stamps on what it sends. In memory the
// fields are in host order; on the wire (all big-endian):
//
//   offset size field
//   0      4    _type         request: operation code; reply: reply type
//   4      2    _to           destination node
//   6      2    _priority     above 99: a data server's system queue
//   8      4    _session
//   12     2    _query        request number within the session
//   14     2    _from_node
//   16     2    _from_thread  low 16 bits of the sender's thread id
//   18     2    _from_disk
//   20     4    _id
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_endian.h"

struct svr_msg_header_t {
  static constexpr uint32_t wire_size = 24;

  uint32_t _type = 0;
  uint16_t _to = 0;
  uint16_t _priority = 0;
  uint32_t _session = 0;
  uint16_t _query = 0;
  uint16_t _from_node = 0;
  uint16_t _from_thread = 0;
  uint16_t _from_disk = 0;
  uint32_t _id = 0;

  void to_wire(uint8_t* p) const {
    w_be::store32(p, _type);
    w_be::store16(p + 4, _to);
    w_be::store16(p + 6, _priority);
    w_be::store32(p + 8, _session);
    w_be::store16(p + 12, _query);
    w_be::store16(p + 14, _from_node);
    w_be::store16(p + 16, _from_thread);
    w_be::store16(p + 18, _from_disk);
    w_be::store32(p + 20, _id);
  }
  // Reads wire_size bytes at p.
  static svr_msg_header_t from_wire(const uint8_t* p) {
    svr_msg_header_t h;
    h._type = w_be::load32(p);
    h._to = w_be::load16(p + 4);
    h._priority = w_be::load16(p + 6);
    h._session = w_be::load32(p + 8);
    h._query = w_be::load16(p + 12);
    h._from_node = w_be::load16(p + 14);
    h._from_thread = w_be::load16(p + 16);
    h._from_disk = w_be::load16(p + 18);
    h._id = w_be::load32(p + 20);
    return h;
  }
};

// One line: "type = 132 to = 0 node = ... id = ...", then a newline.
std::ostream& operator<<(std::ostream& o, const svr_msg_header_t& h);
