// Two-phase commit: the one message of the protocol (message_t), its value
// tables and its wire form; the base class of both roles (participant) with
// the sending and receiving of messages and the registry of the role's
// worker threads (twopc_thread_t); the maps the roles are given. Coordinator
// and subordinates exchange nothing else; every message from a peer passes
// message_t::from_wire before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "endpoint.h"
#include "tid_t.h"
#include "w_list.h"
#include "w_rc.h"
#include "xct/xct.h"  // vote_t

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

// Reads and checks one arrived message for a participant of purpose `kind`:
// the wire checks of from_wire, then the side's types (the coordinator takes
// only replies, a subordinate only requests). A refused message is logged
// with the reason ("Coord message wrong size ..." for a wrong length),
// counted nowhere but in `dropped` (when given), and reported by its error;
// `m` is then unchanged.
w_rc_t twopc_decode(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    uint32_t* dropped = nullptr);
// twopc_decode, then twopc_count_received into `summary`.
w_rc_t twopc_accept(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    sm2pc_stats_t& summary, uint32_t* dropped = nullptr);
// Counts one accepted message received by a participant of purpose `kind`.
void twopc_count_received(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary);
// Counts one message about to be sent by a participant of purpose `kind`.
void twopc_count_sent(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary);

// True when the storage manager's error log takes info lines: every message
// sent and received is then traced in four lines.
bool twopc_tracing();

// Node names to the endpoints of their two-phase-commit ports. The cluster
// keeps one (ep_map of cluster communication); the roles are given it and do
// not own it.
class name_ep_map {
 public:
  virtual ~name_ep_map();
  // The endpoint registered under `name`, with a reference taken for the
  // caller, who releases it. fcNOTFOUND when the name has none.
  virtual w_rc_t name2endpoint(const server_handle_t& name, Endpoint& ep) = 0;
  // The reverse; fcNOTFOUND when the endpoint has no name in the map.
  virtual w_rc_t endpoint2name(const Endpoint& ep, server_handle_t& name) = 0;
};

// Global transaction ids to the ids of the local transactions that carry
// them on this node (tid_map of cluster communication).
class tid_gtid_map {
 public:
  virtual ~tid_gtid_map();
  // Nothing changes when `g` is mapped already.
  virtual w_rc_t add(const gtid_t& g, const tid_t& t) = 0;
  // Drops the mapping of `g`, which must be to `t`.
  virtual w_rc_t remove(const gtid_t& g, const tid_t& t) = 0;
  // fcNOTFOUND when `g` is not mapped.
  virtual w_rc_t gtid2tid(const gtid_t& g, tid_t& t) = 0;
};

class participant;

// A worker thread of a two-phase-commit role: serves one transaction (on the
// fly) or the role as a whole, looks at retired() at its own checkpoints and
// waits on _condition for work. Its counters join the process-wide
// summary_2pc when it is deleted.
class twopc_thread_t : public smthread_t {
 public:
  static constexpr timeout_in_ms default_sleeptime = 10000;

  // Named "2PC" and 20 underscores; the roles rename thread, mutex and
  // condition. Not started: the role registers it and forks it.
  twopc_thread_t(participant* party, coord_thread_kind purpose, bool on_the_fly);
  ~twopc_thread_t() override;
  twopc_thread_t(const twopc_thread_t&) = delete;
  twopc_thread_t& operator=(const twopc_thread_t&) = delete;

  // The storage-manager thread's cells, then cell 129: the purpose's text.
  void vtable_collect(vtable_info_t& row) override;
  void run() override = 0;

  void retire();
  bool retired();
  // Wakes the thread when it waits on its condition for work.
  void wake();

  const w_rc_t& error() const { return _error; }
  coord_thread_kind purpose() const { return _purpose; }
  bool on_the_fly() const { return _on_the_fly; }
  commit_protocol proto() const { return _proto; }
  sm2pc_stats_t& twopc_stats() { return *_2pcstats; }
  timeout_in_ms sleeptime() const { return _sleeptime; }
  // The pause between retries; tests shorten it.
  void set_sleeptime(timeout_in_ms ms) { _sleeptime = ms; }

  static size_t link_offset();

 protected:
  // Stores a new error with that number and signals _condition.
  void set_thread_error(int code);
  // Renames thread, mutex and condition.
  void rename_all(const char* name, const char* condition_name = nullptr);

  bool _on_the_fly;
  coord_thread_kind _purpose;
  commit_protocol _proto;
  bool _retire = false;
  participant* _party;
  w_rc_t _error;
  smutex_t _mutex;  // guards _retire; waits on _condition are made under it
  sm2pc_stats_t* _2pcstats;
  w_link_t _list_link;  // in the participant's registry
  scond_t _condition;
  timeout_in_ms _sleeptime = default_sleeptime;
  timeout_in_ms _timeout = -1;  // none

 private:
  friend class participant;  // the registry links through _list_link
};

// What both roles share: the protocol in force, the node's own endpoint and
// name, the name map, the registry of the role's worker threads, and the
// sending and receiving of message_t. A participant runs no receiving thread
// of its own: the server's receiving threads call received() with each
// message that arrives on the node's two-phase-commit endpoint.
class participant {
 public:
  virtual ~participant();
  participant(const participant&) = delete;
  participant& operator=(const participant&) = delete;

  virtual void dump(std::ostream& o) const = 0;
  // One message that arrived from the process `from` (what the messaging
  // layer's receive gave); `incoming` is the box it came with, `reply` the
  // box to send with an answer.
  virtual w_rc_t received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                          const Origin& from) = 0;
  // Death and return of a peer node.
  virtual w_rc_t died(server_handle_t& name) = 0;
  virtual w_rc_t recovered(server_handle_t& name) = 0;

  const Endpoint& self() const { return _me; }
  EndpointBox& box() { return _meBox; }
  name_ep_map* mapping() const { return _name_ep_map; }
  commit_protocol proto() const { return _proto; }
  const server_handle_t& myname() const { return _myname; }

 protected:
  // The protocol must be presumed_nothing or presumed_abort and the map
  // given (both consistency checks).
  participant(commit_protocol proto, name_ep_map* map);

  // The role's handling of one accepted message from a known sender: `m` is
  // checked and in host order; the role may change it and send it back with
  // send_message as its reply.
  virtual w_rc_t handle_message(coord_thread_kind kind, message_t& m, Endpoint& from,
                                server_handle_t& sender, EndpointBox& reply) = 0;

  // The entry for one arrived message: the size and wire checks (a refused
  // message is logged and its error returned), then the sender's name is
  // mapped to its endpoint; a sender the map does not know makes the message
  // stray (logged, success, neither counted nor answered). A message whose
  // origin is not the process of the endpoint its sender's name maps to
  // speaks for another server: it is logged and refused with ePROTOCOL,
  // neither counted nor answered. Otherwise __receive, and the sender's
  // endpoint reference is released.
  w_rc_t receive(coord_thread_kind kind, Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                 const Origin& origin);
  // Counts the message, traces it, and calls handle_message.
  w_rc_t __receive(coord_thread_kind kind, message_t& m, Endpoint& from, server_handle_t& sender,
                   EndpointBox& reply);
  // Sends `m` with this node's name as its sender; `m` keeps its fields but
  // the sender (and the stamp, which is the send time while tracing). A dead
  // destination counts as success; the communication and operating-system
  // errors come back; any other send failure is fatal.
  w_rc_t send_message(coord_thread_kind kind, message_t& m, const Endpoint& to,
                      const server_handle_t& to_name, EndpointBox& box);

  void _thread_insert(twopc_thread_t* t);
  // Takes the thread out of the registry and retires it; does not delete it.
  void _thread_retire(twopc_thread_t* t);
  // Deletes the thread once it has ended; false, and nothing done, when it
  // still runs and `wait` is not set (with `wait` it is retired and awaited).
  bool reap_one(twopc_thread_t* t, bool wait);
  // reap_one for every on-the-fly thread; the number left running.
  int reap_finished(bool wait);
  // Puts _me into slot 0 of _meBox (fatal on failure). Under _mutex, once
  // _me is known.
  void _init_base();

  commit_protocol _proto;
  smutex_t _mutex;  // guards the registry and, in the roles, message handling
  w_rc_t _error;
  Endpoint _me;  // the creator's; never released here
  EndpointBox _meBox;
  w_list_t<twopc_thread_t> _threads;
  name_ep_map* _name_ep_map;
  server_handle_t _myname;
};
