// Two-phase commit: the one message of the protocol (message_t), its value
// tables, and its wire form. Coordinator and subordinates exchange nothing
// else; every message from a peer passes message_t::from_wire before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "tid_t.h"
#include "w_rc.h"
#include "xct.h"  // vote_t

enum message_type_t : uint32_t {
  smsg_bad = 0,
  smsg_prepare = 1,   // coordinator: prepare your part and vote
  smsg_abort = 2,     // coordinator: abort your part
  smsg_commit = 3,    // coordinator: commit your part
  sreply_ack = 4,     // subordinate: acknowledges a commit or abort
  sreply_vote = 5,    // subordinate: answers a prepare
  sreply_status = 6,  // subordinate after a restart: holds it prepared
};

enum commit_protocol : uint32_t {
  presumed_nothing = 0,
  presumed_abort = 1,
};

enum coord_thread_kind : int32_t {
  coord_thread_kind_bad = 0,
  coord_message_handler = 1,
  coord_commit_handler = 2,
  coord_abort_handler = 3,
  coord_recovery_handler = 4,
  coord_reaper = 5,
  subord_recovery_handler = 6,
  subord_message_handler = 7,
};

// The thread-listing description of a purpose; "bad" for any unknown value.
const char* coord_thread_kind_name(int32_t kind);

// Purposes 6 and 7 are the subordinate's side, all others the coordinator's.
inline bool is_subordinate_side(coord_thread_kind k) {
  return k == subord_recovery_handler || k == subord_message_handler;
}

// One protocol message, in host order while it is worked on. Its only byte
// form is the 388-byte wire layout below, written and read by to_wire and
// from_wire (big-endian words; the opaque bytes are copied as they are):
//
//   offset size field
//   0      4    _typ            message_type_t
//   4      4    error_num       0, or the sender's error number
//   8      4    sequence        retransmission number; a reply echoes it
//   12     4    stamp.sec       send time, seconds (set while tracing)
//   16     4    stamp.usec      send time, microseconds
//   20     4    _u              typ_acked (sreply_ack) or vote; else 0
//   24     4    gtid length     0..256
//   28     256  gtid bytes      bytes past the length carry nothing
//   284    4    sender length   0..100
//   288    100  sender bytes    bytes past the length carry nothing
//
// Invariants: the sender is set or read only while the global id is
// non-empty; put_tid empties the sender; a message on the wire always has a
// non-empty sender and global id.
struct message_t {
  static constexpr size_t wire_size = 388;
  static constexpr size_t off_typ = 0;
  static constexpr size_t off_error = 4;
  static constexpr size_t off_sequence = 8;
  static constexpr size_t off_sec = 12;
  static constexpr size_t off_usec = 16;
  static constexpr size_t off_u = 20;
  static constexpr size_t off_gtid = 24;
  static constexpr size_t off_sender = 284;

  struct stamp_t {
    uint32_t sec = 0;
    uint32_t usec = 0;
  };

  uint32_t _typ = smsg_bad;
  uint32_t error_num = 0;
  uint32_t sequence = 0;
  stamp_t stamp;
  uint32_t _u = 0;  // typ_acked or vote, by _typ
  gtid_t _gtid;
  server_handle_t _server_handle;

  void clear();
  void put_tid(const gtid_t& id);
  // Requires a non-empty global id.
  void put_sender(const server_handle_t& name);
  const server_handle_t& sender() const;
  const gtid_t& tid() const { return _gtid; }
  message_type_t type() const { return static_cast<message_type_t>(_typ); }
  void setType(message_type_t t) { _typ = t; }
  uint32_t typ_acked() const { return _u; }
  uint32_t vote() const { return _u; }
  // With `check`, requires a non-empty sender.
  void audit(bool check) const;

  // Writes exactly wire_size bytes. Requires audit(true) to hold.
  void to_wire(uint8_t* out) const;
  // Reads a message that came from a peer. Refuses, leaving *this as it
  // was: a length other than wire_size (ocommBADSIZE), and with ePROTOCOL
  // an unknown type, an empty or over-long global id or sender, an
  // acknowledged type other than abort or commit, or a vote out of range
  // (both only when error_num is 0: an error reply carries no verdict).
  // `why`, when given, gets a short text for the refusal's log line.
  w_rc_t from_wire(const uint8_t* in, size_t len, const char** why = nullptr);
};

std::ostream& operator<<(std::ostream& o, const message_t::stamp_t& s);

// One line at error priority to the storage manager's error log (dropped
// when the process has none).
void twopc_log_error(const std::string& line);

struct sm2pc_stats_t;

// Reads and checks one arrived message for a participant of purpose `kind`
// and counts it in `summary`: the wire checks of from_wire, then the side's
// types (the coordinator takes only replies, a subordinate only requests).
// A refused message is logged with the reason, counted nowhere but in
// `dropped` (when given), and reported by its error; `m` is then unchanged.
w_rc_t twopc_accept(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    sm2pc_stats_t& summary, uint32_t* dropped = nullptr);
// Counts one message about to be sent by a participant of purpose `kind`.
void twopc_count_sent(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary);
