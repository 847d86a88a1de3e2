// One TCP connection between this process and a peer process. It performs
// the handshake, sends messages on the calling thread and owns a reader
// thread that hands each arriving message to CommSystem::deliver. A body is
// read when its destination takes it: large parts straight from the socket
// into the destination's buffer, small ones through a read-ahead.
//
// Byte stream of a connection (every integer big-endian):
//   handshake: the connecting process sends its own TCP id (16 bytes); the
//     accepting process answers 2 bytes: 1 accepted, 0 refused.
//   each message: a first block of max(256, H) bytes holding the header of
//     length H and, when H < 256, the body's first 256 - H bytes and filler;
//     then the rest of the body.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>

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
};

std::ostream& operator<<(std::ostream&, const TcpControlTransportInfo&);

class TcpTransport : public Transport, public HandlesThread {
 public:
  // Bytes of the first block of every message.
  static constexpr int32_t block_size = 256;
  // Largest body accepted or sent: a peer cannot make this process allocate
  // more for one message.
  static constexpr int32_t max_body = 64 << 20;
  // Bytes of the read-ahead: smaller reads are served from it, so that a
  // short message costs one system call; larger ones bypass it.
  static constexpr int32_t ahead_size = 32768;
  // Bound of each wait for handshake bytes.
  static constexpr int32_t handshake_timeout_ms = 5000;

  struct Stats {
    uint32_t input = 0;       // messages read and handed on
    uint32_t output = 0;      // sends attempted
    uint32_t delivering = 0;  // the reader is inside deliver
    uint32_t sending = 0;     // a send is writing
    uint32_t lazy_flag = 0;   // a body is being read for its destination
    uint32_t lazy_size = 0;   // bytes that read asks for
    uint32_t lazy = 0;        // bodies or parts read for their destinations
    uint32_t failed = 0;      // deliveries that returned an error
    uint32_t incomplete = 0;  // body reads that failed because the peer died
  };

  // Accepts one connection and reads the peer's id; the reader is not started.
  static w_rc_t newTcpTransport(TcpTransport*& out, TcpControl& control, sfile_t& listener);
  // Connects, sends the control's id and, when accepted, starts the reader.
  static w_rc_t newTcpTransport(TcpTransport*& out, TcpControl& control, TcpMepid* peer);

  // On an accepted connection: sends the answer and, when kept, starts the reader.
  void complete(bool keep);
  w_rc_t send(Mepid* destination, Buffer& body, MepidBox* box) override;
  w_rc_t connect_id(Mepid& spec, Mepid*& out) override;
  // Ends the connection and deletes the transport.
  w_rc_t shutdown();

  const TcpMepid& id() const { return _peer_id; }
  TcpControlTransportInfo& controlInfo() { return _control_info; }
  const char* ht_name() const override { return _name; }
  void print(std::ostream&) const override;
  const Stats& stats() const { return _stats; }
  bool broken() const { return _broken; }

 private:
  friend class TcpMessage;

  explicit TcpTransport(TcpControl& control);
  ~TcpTransport() override;

  w_rc_t _inbound(sfile_t& listener);
  w_rc_t _outbound(TcpMepid* peer);
  void condition();
  w_rc_t negotiate_outbound();
  w_rc_t negotiate_inbound(Mepid*& peer);
  w_rc_t get_response(bool& accepted);
  // Exactly n bytes, or the dead error when the peer is gone. With a
  // time-out, each wait for bytes is bounded (the handshake).
  w_rc_t read(void* p, int32_t n, timeout_in_ms timeout = WAIT_FOREVER);
  w_rc_t write(const void* p, int32_t n);
  // Block and rest in one system call when the socket takes them.
  w_rc_t write2(const void* a, int32_t na, const void* b, int32_t nb);
  w_rc_t fill(Buffer& b);
  w_rc_t flush(Buffer& b);
  w_rc_t _send(Buffer& block, Buffer& body);
  void run() override;
  w_rc_t fire();
  void _fire();
  void set_name(const char* prefix);
  static w_rc_t as_dead(w_rc_t rc);

  TcpControl& _control;
  CommSystem& _system;
  sfile_t _socket;
  sockaddr_in _peer_addr{};
  TcpMepid _peer_id;
  Buffer _block;
  TcpControlTransportInfo _control_info;
  bool _broken = false;
  MsgHeader* _current = nullptr;
  Stats _stats;
  uint8_t* _ahead;
  int32_t _ahead_pos = 0;
  int32_t _ahead_len = 0;
  // The last read left the socket empty.
  bool _drained = false;
  char _name[1024] = {};
};

// A message being read from a connection: the header and the body's first
// bytes are in the block, the rest is still on the socket. Made by the reader
// on its stack for each message; its end skips what nobody read.
class TcpMessage : public Message {
 public:
  TcpMessage(TcpTransport& transport, int32_t body_length, Buffer& block);
  ~TcpMessage() override;

  w_rc_t deliver(Buffer& dest) override;
  int32_t mlength() override { return _length; }
  bool slow() override;

 private:
  // Body bytes held in the block.
  int32_t in_block() const;

  TcpTransport& _transport;
  int32_t _length;
  bool _delivered = false;
  int32_t _read = 0;
  bool _failed = false;
  Buffer* _block;
};
