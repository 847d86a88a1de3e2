// One TCP connection between this process and a peer process. It performs
// the handshake (handshake.h: on the caller's thread for a connection this
// process makes, on the connection's own thread for an accepted one), sends
// messages on the calling thread and owns a reader thread that reads each
// arriving message whole, outside every port's lock, and hands it to
// CommSystem::deliver.
//
// Byte stream of a connection (every integer big-endian):
//   first the handshake; then frames, each a first block of max(256, H)
//   bytes holding the header of length H (wire.h) and, when H < 256, the
//   body's first 256 - H bytes and filler; then the rest of the body. The
//   header's word at offset 2 is the frame's kind: 0 a message, 1 credit.
//   A credit frame's destination is a local id 0:0 and its body a run of
//   12-byte entries:
//     0  4  handle of the port credited (as in the messages' destinations)
//     4  4  its serial number
//     8  4  bytes returned
//
// Flow control: a process may have at most `window` bytes (each message
// counted as its body plus one block) sent to one port of a peer and not yet
// returned, or any one message while less than `credit_step` is out. The
// receiver returns the bytes of a message once the port's receiver took it
// (or it was dropped), in credit frames of at least `credit_step` bytes a
// port, or at once for a message nobody can take. A sender past its window
// waits for credit; the connection goes on carrying messages to the peer's
// other ports. A peer that sends past its window is cut off.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>
#include <map>

#include "buffer.h"
#include "comm_link.h"
#include "handles_thread.h"
#include "mepid.h"
#include "sfile.h"
#include "transport.h"

class TcpControl;
class TcpTransport;
class CommSystem;
class MsgHeader;

// The link by which the TCP control lists a transport.
class TcpControlTransportInfo : public comm_link_t<TcpControlTransportInfo> {
 public:
  explicit TcpControlTransportInfo(TcpTransport* t = nullptr) : transport(t) {}
  void print(std::ostream&) const;
  TcpTransport* transport;
  // The connection ended; it goes on the retired list, not the listed one.
  bool ended = false;
  // An accepted connection in its handshake, counted against the bounds.
  bool handshaking = false;
  // Dropped by the control to make room; its handshake fails.
  bool dropped = false;
};

std::ostream& operator<<(std::ostream&, const TcpControlTransportInfo&);

class TcpTransport : public Transport, public HandlesThread {
 public:
  // Bytes of the first block of every frame.
  static constexpr int32_t block_size = 256;
  // Largest body accepted or sent: a peer cannot make this process allocate
  // more for one message.
  static constexpr int32_t max_body = 64 << 20;
  // Bytes of the read-ahead: smaller reads are served from it, so that a
  // short message costs one system call; larger ones bypass it.
  static constexpr int32_t ahead_size = 32768;
  // A body is read into memory that grows with what arrived, from this much.
  static constexpr int32_t first_body_bytes = 65536;
  static constexpr int32_t credit_entry_size = 12;
  // Ports with credit due that could not be written yet; a peer that lets
  // more pile up does not read its connection and is cut off.
  static constexpr size_t max_pending_credits = 4096;
  // The reader's waits between frames: it retries credit that could not be
  // written at once, soon while some is due.
  static constexpr int32_t idle_wait_ms = 1000;
  static constexpr int32_t credit_retry_ms = 20;

  enum frame_kind : uint16_t { frame_message = 0, frame_credit = 1 };

  struct Stats {
    uint32_t input = 0;       // messages read and handed on
    uint32_t output = 0;      // sends attempted
    uint32_t delivering = 0;  // the reader is inside deliver
    uint32_t sending = 0;     // a send is writing
    uint32_t failed = 0;      // deliveries that returned an error
    uint32_t incomplete = 0;  // bodies that did not arrive whole
    uint32_t credits_in = 0;  // credit frames read
    uint32_t credits_out = 0;  // credit frames written
  };

  // Accepts one connection; its thread, once armed, runs the handshake.
  static w_rc_t newTcpTransport(TcpTransport*& out, TcpControl& control, sfile_t& listener);
  // Connects, runs the handshake and, when kept, starts the reader.
  static w_rc_t newTcpTransport(TcpTransport*& out, TcpControl& control, TcpMepid* peer);

  w_rc_t send(Mepid* destination, Buffer& body, MepidBox* box) override;
  w_rc_t connect_id(Mepid& spec, Mepid*& out) override;
  Origin origin() const override;
  void consumed(const LocalMepid& port, int64_t cost, bool at_once) override;
  // Ends the connection and deletes the transport.
  w_rc_t shutdown();

  // The peer's id: the one it proved the key with.
  const TcpMepid& id() const { return _peer_id; }
  TcpControlTransportInfo& controlInfo() { return _control_info; }
  const char* ht_name() const override { return _name; }
  void print(std::ostream&) const override;
  const Stats& stats() const { return _stats; }
  bool broken() const { return _broken; }
  // An accepted connection whose handshake ended without it being kept.
  bool finished() const { return _finished; }
  // The reader thread has returned (or is returning without blocking again):
  // only holds can still refer to the connection.
  bool reader_done() const { return _reader_done; }
  // The address an accepted connection came from, first octet most
  // significant.
  uint32_t source() const { return ntohl(_peer_addr.sin_addr.s_addr); }
  // The peer's hello has come whole, or bytes of it wait in the socket.
  bool spoke() const;
  // Ends the connection for the peer at once: an accepted one still in its
  // handshake fails it at its next wait, a kept one's reader finds it ended.
  void drop();

 private:
  // Per port of this process that the peer sends to: bytes it has out
  // (received, not returned) and bytes taken but not yet returned.
  struct Account {
    int64_t outstanding = 0;
    int64_t unreturned = 0;
  };

  explicit TcpTransport(TcpControl& control);
  ~TcpTransport() override;

  w_rc_t _inbound(sfile_t& listener);
  w_rc_t _outbound(TcpMepid* peer);
  void condition();
  w_rc_t connect_handshake();
  bool accept_handshake();
  // Exactly n bytes, or the dead error when the peer is gone. Each wait for
  // the socket is bounded by `wait_ms` and ends by `deadline_ms` (clock
  // milliseconds); -1 is no bound. A bound reached is stTIMEOUT.
  w_rc_t read(void* p, int32_t n, int32_t wait_ms = -1, int64_t deadline_ms = -1);
  w_rc_t write(const void* p, int32_t n);
  // Block and rest in one system call when the socket takes them.
  w_rc_t write2(const void* a, int32_t na, const void* b, int32_t nb);
  w_rc_t _send(Buffer& block, Buffer& body);
  // Waits until the next frame's first bytes are here, retrying credit
  // meanwhile; false when the connection is gone.
  bool await_frame();
  // Reads the body of L bytes of which `held` are in the block after the
  // header: into heap memory that grows as bytes come, each step taken from
  // the process's bound on unfinished messages (ocommBADSIZE past it).
  w_rc_t read_body(const uint8_t* held_bytes, int32_t held, int32_t length, Buffer*& out);
  // The largest body this connection takes: the sender's bound, or the
  // connection's bound on an unfinished message when that is lower.
  int32_t body_limit() const;
  // Counts a message against its port's account; false when the peer sent
  // past its window.
  bool charge(const LocalMepid& port, int64_t cost);
  void take_credit(const uint8_t* entries, int32_t length);
  // Writes the credit due. Without `wait` only when the socket takes it at
  // once and no send is writing; the sender that is writing flushes it.
  void flush_credits(bool wait);
  w_rc_t write_credit_frame();
  void run() override;
  w_rc_t fire();
  void _fire();
  void set_name(const char* prefix);
  static w_rc_t as_dead(w_rc_t rc);
  static uint64_t key_of(uint32_t handle, uint32_t serial) {
    return uint64_t{handle} << 32 | serial;
  }

  TcpControl& _control;
  CommSystem& _system;
  sfile_t _socket;
  sockaddr_in _peer_addr{};
  TcpMepid _peer_id;
  Buffer _block;
  TcpControlTransportInfo _control_info;
  bool _accepted = false;
  // When an accepted connection was accepted (clock milliseconds); its
  // bounds count from then.
  int64_t _accepted_ms = 0;
  bool _heard = false;
  bool _finished = false;
  bool _reader_done = false;
  bool _broken = false;
  MsgHeader* _current = nullptr;
  Stats _stats;
  uint8_t* _ahead;
  int32_t _ahead_pos = 0;
  int32_t _ahead_len = 0;
  // The last read left the socket empty.
  bool _drained = false;
  // Serialises the frames written on the socket: sends and credit.
  smutex_t _write_lock;
  std::map<uint64_t, Account> _accounts;
  // Credit due and not yet written, by port.
  std::map<uint64_t, int64_t> _due;
  char _name[1024] = {};
};
