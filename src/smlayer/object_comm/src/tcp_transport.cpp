// TCP transport: handshake, framing of each message as a first block and the
// rest of its body, the reader thread, and bodies read when their destination
// takes them. A header that cannot be read, or that announces more than the
// transport accepts, ends the connection; the process goes on.
#include "tcp_transport.h"

#include <netinet/tcp.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "comm_errors.h"
#include "comm_system.h"
#include "tcp_control.h"
#include "w_endian.h"
#include "wire.h"

void TcpControlTransportInfo::print(std::ostream& o) const {
  if (attached()) o << "att";
}

std::ostream& operator<<(std::ostream& o, const TcpControlTransportInfo& l) {
  l.print(o);
  return o;
}

TcpTransport::TcpTransport(TcpControl& control)
    : _control(control),
      _system(control.system()),
      _socket(-1, 2),
      _block(block_size),
      _control_info(this),
      _ahead(new uint8_t[ahead_size]) {}

TcpTransport::~TcpTransport() {
  safety();
  if (_socket.is_open()) (void)_socket.close();
  delete[] _ahead;
}

// A cancelled socket, the peer's end, or a network error that means the peer
// is unreachable: the peer is dead for this process.
w_rc_t TcpTransport::as_dead(w_rc_t rc) {
  if (!rc.is_error()) return rc;
  const uint32_t e = rc.err_num();
  bool dead = e == stHANDLEDOWN || e == stEOF;
  if (e == fcOS) {
    switch (rc.sys_err_num()) {
      case ENETDOWN:
      case ENETUNREACH:
      case ENETRESET:
      case ECONNABORTED:
      case ECONNRESET:
      case ESHUTDOWN:
      case ETIMEDOUT:
        dead = true;
        break;
      default:
        break;
    }
  }
  if (dead) rc.push(__FILE__, __LINE__, ocommDEAD);
  return rc;
}

// Bytes come from the read-ahead first. A request at least as large as the
// read-ahead is read straight into its place; a smaller one refills the
// read-ahead with whatever the socket holds, up to its size. A read that
// leaves the socket empty is remembered, so that the next one waits for the
// socket (giving up the processor) without first asking it in vain.
w_rc_t TcpTransport::read(void* p, int32_t n, timeout_in_ms timeout) {
  uint8_t* at = static_cast<uint8_t*>(p);
  while (n > 0) {
    if (_ahead_pos < _ahead_len) {
      const int32_t k = std::min(n, _ahead_len - _ahead_pos);
      std::memcpy(at, _ahead + _ahead_pos, static_cast<size_t>(k));
      _ahead_pos += k;
      at += k;
      n -= k;
      continue;
    }
    if (!_socket.is_open()) return as_dead(RC(stHANDLEDOWN));
    if (_drained || timeout != WAIT_FOREVER) {
      W_DO(as_dead(_socket.wait_read(timeout)));
      _drained = false;
    }
    const bool direct = n >= ahead_size;
    const int32_t want = direct ? n : ahead_size;
    const ssize_t got = ::read(_socket.fd(), direct ? at : _ahead, static_cast<size_t>(want));
    if (got > 0) {
      if (direct) {
        at += got;
        n -= static_cast<int32_t>(got);
      } else {
        _ahead_pos = 0;
        _ahead_len = static_cast<int32_t>(got);
      }
      _drained = got < want;
      continue;
    }
    if (got == 0) return as_dead(RC(stEOF));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return as_dead(RC2(fcOS, errno));
    _drained = true;
  }
  return RCOK;
}

w_rc_t TcpTransport::write(const void* p, int32_t n) {
  const uint8_t* at = static_cast<const uint8_t*>(p);
  while (n > 0) {
    int done = 0;
    w_rc_t rc = _socket.write(at, n, done);
    if (rc.is_error()) return as_dead(rc);
    at += done;
    n -= done;
  }
  return RCOK;
}

// One writev for both parts while the socket takes them at once; whatever is
// left goes through the waiting writes.
w_rc_t TcpTransport::write2(const void* a, int32_t na, const void* b, int32_t nb) {
  if (!_socket.is_open()) return as_dead(RC(stHANDLEDOWN));
  iovec iov[2] = {{const_cast<void*>(a), static_cast<size_t>(na)},
                  {const_cast<void*>(b), static_cast<size_t>(nb)}};
  ssize_t n;
  do {
    n = ::writev(_socket.fd(), iov, nb > 0 ? 2 : 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EPIPE) return as_dead(RC(stEOF));
    if (errno != EAGAIN && errno != EWOULDBLOCK) return as_dead(RC2(fcOS, errno));
    n = 0;
  }
  if (n < na) {
    W_DO(write(static_cast<const uint8_t*>(a) + n, na - static_cast<int32_t>(n)));
    return write(b, nb);
  }
  return write(static_cast<const uint8_t*>(b) + (n - na), nb - static_cast<int32_t>(n - na));
}

w_rc_t TcpTransport::fill(Buffer& b) {
  w_rc_t rc = read(b.next(), b.remaining());
  if (rc.is_error()) {
    if (rc.err_num() != ocommDEAD) {
      char text[96];
      std::snprintf(text, sizeof text, "Can't TcpTransport::fill(%#lx, fd=%d):\n",
                    reinterpret_cast<unsigned long>(this), _socket.fd());
      std::cerr << text << "\tConnection id " << _peer_id << std::endl << rc << std::endl;
    }
    return rc;
  }
  b.reset();
  return RCOK;
}

w_rc_t TcpTransport::flush(Buffer& b) {
  w_rc_t rc = write(b.start(), b.size());
  if (rc.is_error() && rc.err_num() != ocommDEAD)
    std::cerr << "Can't TcpTransport::flush():" << std::endl
              << "\tConnection id " << _peer_id << std::endl
              << rc << std::endl;
  return rc;
}

void TcpTransport::condition() {
  int one = 1;
  w_rc_t rc =
      _socket.setsockopt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one);
  if (rc.is_error()) std::cerr << "Can't TCP_NODELAY:" << std::endl << rc << std::endl;
  const struct {
    const char* env;
    int opt;
    const char* what;
  } sizes[] = {{"OCOMM_TCP_RCVBUF", SO_RCVBUF, " setsockopt(SO_RCVBUF):"},
               {"OCOMM_TCP_SNDBUF", SO_SNDBUF, " setsockopt(SO_SNDBUF):"}};
  for (const auto& s : sizes) {
    const char* v = std::getenv(s.env);
    if (v == nullptr || *v == '\0') continue;
    int size = std::atoi(v);
    rc = _socket.setsockopt(SOL_SOCKET, s.opt, reinterpret_cast<char*>(&size), sizeof size);
    if (rc.is_error())
      std::cerr << "TcpTransport::_outbound():" << s.what << std::endl << rc << std::endl;
  }
}

void TcpTransport::set_name(const char* prefix) {
  std::ostringstream o;
  o << prefix << _peer_id;
  std::snprintf(_name, sizeof _name, "%s", o.str().c_str());
}

// ---- making and accepting connections ----

w_rc_t TcpTransport::newTcpTransport(TcpTransport*& out, TcpControl& control, TcpMepid* peer) {
  out = nullptr;
  TcpTransport* t = new (std::nothrow) TcpTransport(control);
  if (t == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = t->_outbound(peer);
  if (rc.is_error()) {
    delete t;
    return rc;
  }
  out = t;
  return RCOK;
}

w_rc_t TcpTransport::newTcpTransport(TcpTransport*& out, TcpControl& control, sfile_t& listener) {
  out = nullptr;
  TcpTransport* t = new (std::nothrow) TcpTransport(control);
  if (t == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = t->_inbound(listener);
  if (rc.is_error()) {
    delete t;
    return rc;
  }
  out = t;
  return RCOK;
}

// The connect is bounded: a peer that never answers the SYN is given up.
w_rc_t TcpTransport::_outbound(TcpMepid* peer) {
  W_DO(_socket.socket(AF_INET, SOCK_STREAM, 0));
  peer->to_sockaddr(_peer_addr);
  w_rc_t rc;
  if (::connect(_socket.fd(), reinterpret_cast<sockaddr*>(&_peer_addr), sizeof _peer_addr) != 0) {
    if (errno != EINPROGRESS) {
      rc = RC2(fcOS, errno);
    } else {
      rc = _socket.wait_write(TcpControl::connect_timeout_ms);
      if (!rc.is_error()) {
        int err = 0;
        int len = sizeof err;
        rc = _socket.getsockopt(SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (!rc.is_error() && err != 0) rc = RC2(fcOS, err);
      }
    }
  }
  if (rc.is_error()) {
    (void)_socket.close();
    return rc;
  }
  condition();
  _peer_id = *peer;
  rc = negotiate_outbound();
  if (!rc.is_error()) {
    bool accepted = false;
    rc = get_response(accepted);
    if (!rc.is_error() && !accepted) rc = RC(ocommEXISTS);
  }
  if (rc.is_error()) {
    (void)_socket.close();
    return rc;
  }
  set_name("oTcpTransport");
  arm();
  return RCOK;
}

w_rc_t TcpTransport::negotiate_outbound() {
  Buffer* id = nullptr;
  w_rc_t rc = _control.id().new_marshall(id);
  if (rc.is_error()) {
    std::cerr << "TcpTransport::send_id(): can't wire id:" << std::endl << rc << std::endl;
    return rc;
  }
  rc = flush(*id);
  delete id;
  return rc;
}

w_rc_t TcpTransport::get_response(bool& accepted) {
  uint8_t answer[2];
  W_DO(read(answer, 2, handshake_timeout_ms));
  accepted = w_be::load16(answer) != 0;
  return RCOK;
}

w_rc_t TcpTransport::_inbound(sfile_t& listener) {
  int len = sizeof _peer_addr;
  w_rc_t rc = listener.accept(reinterpret_cast<sockaddr*>(&_peer_addr), &len, _socket);
  if (rc.is_error()) {
    if (rc.err_num() == fcOS)
      std::cerr << "TcpTransport::_inbound(): accept(): " << std::endl << rc << std::endl;
    return rc;
  }
  condition();
  Mepid* peer = nullptr;
  rc = negotiate_inbound(peer);
  if (rc.is_error()) {
    (void)_socket.close();
    return rc;
  }
  TcpMepid* tcp = peer->isTcp();
  if (tcp == nullptr) {
    delete peer;
    (void)_socket.close();
    return RC(fcINTERNAL);
  }
  _peer_id = *tcp;
  delete peer;
  set_name("iTcpTransport");
  return RCOK;
}

// The peer's id is read with a bounded wait: a client that connects and stays
// silent must not hold up the listener.
w_rc_t TcpTransport::negotiate_inbound(Mepid*& peer) {
  peer = nullptr;
  uint8_t bytes[16];
  w_rc_t rc = read(bytes, sizeof bytes, handshake_timeout_ms);
  if (rc.is_error()) {
    std::cerr << "TcpTransport::receive_id(): read:" << std::endl << rc << std::endl;
    return rc;
  }
  Buffer b(bytes, sizeof bytes, false);
  rc = Mepid::new_unmarshall(b, peer);
  if (rc.is_error())
    std::cerr << "TcpTransport::receive_id(): unmarshall:" << std::endl << rc << std::endl;
  return rc;
}

void TcpTransport::complete(bool keep) {
  uint8_t answer[2];
  w_be::store16(answer, keep ? 1 : 0);
  (void)write(answer, sizeof answer);
  if (keep) arm();
}

// ---- sending ----

w_rc_t TcpTransport::send(Mepid* destination, Buffer& body, MepidBox* box) {
  if (!_socket.is_open()) return RC(ocommDEAD);
  if (destination->isLocal() == nullptr) {
    std::cerr << "TcpTransport::send(): non-local Mepid!" << std::endl;
    return RC(ocommDEAD);
  }
  if (body.size() > max_body) return RC(ocommBADSIZE);
  MsgHeader* header = new MsgHeader(static_cast<uint32_t>(body.size()), destination, &body, box);
  if (header == nullptr) W_FATAL(fcOUTOFMEMORY);
  const int32_t length = header->wire_size();
  // The common first block lives on the stack; a longer header gets its own.
  uint8_t small[block_size];
  Buffer* big = length > block_size ? new Buffer(length) : nullptr;
  Buffer block;
  if (big == nullptr) block.overlay(small, block_size);
  Buffer& b = big != nullptr ? *big : block;
  b.set(0);
  w_rc_t rc = header->marshall(b);
  delete header;
  if (rc.is_error()) {
    delete big;
    std::cerr << "MsgHeader::marshall():" << std::endl << rc << std::endl;
    return rc;
  }
  _stats.sending = 1;
  rc = _send(b, body);
  _stats.sending = 0;
  ++_stats.output;
  delete big;
  return rc;
}

w_rc_t TcpTransport::_send(Buffer& block, Buffer& body) {
  const int32_t a = block.size();
  int32_t rest_from = 0;
  if (a < block_size) {
    // The block always goes out whole; its filler is zeroed.
    rest_from = std::min(body.size(), block_size - a);
    block.append(body.start(), rest_from);
    std::memset(block.next(), 0, static_cast<size_t>(block.remaining()));
    block.reset();
  }
  return write2(block.start(), block.size(), body.start() + rest_from, body.size() - rest_from);
}

w_rc_t TcpTransport::connect_id(Mepid& spec, Mepid*& out) {
  Mepid* local = spec.get_type(Mepid::LOCAL);
  if (local == nullptr) {
    std::cerr << "TcpTransport::connect(): required id's missing!" << std::endl;
    return RC(ocommUNUSABLE);
  }
  out = local;
  return RCOK;
}

w_rc_t TcpTransport::shutdown() {
  if (_socket.is_open()) (void)_socket.cancel();
  safety();
  if (_socket.is_open()) (void)_socket.close();
  delete this;
  return RCOK;
}

// ---- the reader ----

void TcpTransport::run() {
  while (!fire().is_error()) {
  }
  if (!shutting_down()) {
    if (_socket.is_open()) (void)_socket.close();
    tell_node();
  }
}

w_rc_t TcpTransport::fire() {
  _fire();
  return _broken ? RC(ocommDEAD) : RCOK;
}

void TcpTransport::_fire() {
  _block.set(0);
  if (fill(_block).is_error()) {
    _broken = true;
    return;
  }
  int32_t header_length = 0, body_length = 0;
  w_rc_t rc = MsgHeader::examine(_block, header_length, body_length);
  if (!rc.is_error() && (body_length > max_body || header_length < MsgHeader::fixed_size))
    rc = RC(ocommBADSIZE);
  if (rc.is_error()) {
    std::cerr << "TCP: " << _peer_id << ": bad header examination:" << std::endl << rc << std::endl;
    _broken = true;
    return;
  }
  Buffer* big = nullptr;
  if (header_length > block_size) {
    if (Buffer::newBuffer(big, static_cast<uint32_t>(header_length)).is_error()) {
      char text[64];
      std::snprintf(text, sizeof text, ": header Buffer(%d) fails:\n", header_length);
      std::cerr << "TCP: " << _peer_id << text << RC(fcOUTOFMEMORY) << std::endl;
      _broken = true;
      return;
    }
    std::memcpy(big->start(), _block.start(), block_size);
    big->set(block_size);
    rc = read(big->next(), header_length - block_size);
    if (rc.is_error()) {
      char text[96];
      std::snprintf(text, sizeof text, ": big header read %d of %d missing:\n",
                    header_length - block_size, header_length - block_size);
      std::cerr << "TCP: " << _peer_id << text << rc << std::endl;
      delete big;
      _broken = true;
      return;
    }
    big->reset();
  }
  Buffer& block = big != nullptr ? *big : _block;
  rc = MsgHeader::new_unmarshall(block, _current);
  if (rc.is_error()) {
    char text[64];
    std::snprintf(text, sizeof text, ": can't unmarshall header(%d):\n", block.max());
    std::cerr << "TCP: " << _peer_id << text << rc << std::endl;
    delete big;
    _broken = true;
    return;
  }
  ++_stats.input;
  {
    TcpMessage msg(*this, body_length, block);
    _stats.delivering = 1;
    rc = _system.deliver(_current->dest(), msg, _current->box());
    _stats.delivering = 0;
  }
  if (rc.is_error()) ++_stats.failed;
  delete _current->dest();
  delete _current;
  _current = nullptr;
  delete big;
}

// ---- messages being read ----

TcpMessage::TcpMessage(TcpTransport& transport, int32_t body_length, Buffer& block)
    : _transport(transport), _length(body_length), _block(&block) {}

int32_t TcpMessage::in_block() const { return std::min(_length, _block->remaining()); }

// Delivering waits for the socket when the body is not all in memory yet.
bool TcpMessage::slow() {
  return _transport._control.slow_receive() &&
         _length - in_block() > _transport._ahead_len - _transport._ahead_pos;
}

w_rc_t TcpMessage::deliver(Buffer& dest) {
  _delivered = true;
  const int32_t held = in_block();
  const int32_t f = std::min(dest.max(), _length);
  if (f < _length)
    std::printf("TcpMessage::deliver: message %d truncated to buffer %d.\n", _length, dest.max());
  dest.set(0);
  dest.append(_block->next(), held);
  if (_length > held) {
    const int32_t k = std::max(0, f - held);
    TcpTransport::Stats& s = _transport._stats;
    s.lazy_flag = 1;
    s.lazy_size = static_cast<uint32_t>(k);
    w_rc_t rc = k > 0 ? _transport.read(dest.start() + held, k) : RCOK;
    s.lazy_flag = 0;
    ++s.lazy;
    if (rc.is_error()) {
      if (rc.err_num() == ocommDEAD)
        ++s.incomplete;
      else
        std::cerr << "TcpMessage: unexpected error;"
                  << " transport wire may be corrupted!" << std::endl
                  << rc << std::endl;
      _failed = true;
      return rc;
    }
    _read = k;
  }
  dest.set(f);
  return RCOK;
}

TcpMessage::~TcpMessage() {
  if (_failed) return;
  int32_t left = _length - in_block() - _read;
  uint8_t scratch[8192];
  while (left > 0) {
    const int32_t n = std::min<int32_t>(left, sizeof scratch);
    w_rc_t rc = _transport.read(scratch, n);
    if (rc.is_error()) {
      if (rc.err_num() != ocommDEAD)
        std::cerr << "TcpMessage: unexpected error;"
                  << " transport wire may be corrupted!" << std::endl
                  << rc << std::endl;
      return;
    }
    left -= n;
  }
}

void TcpTransport::print(std::ostream& o) const {
  char text[64];
  std::snprintf(text, sizeof text, "TcpTransport(%#lx, fd %d",
                reinterpret_cast<unsigned long>(this), _socket.fd());
  o << text;
  if (_stats.lazy_flag) o << ", " << _stats.lazy_size << " lazy_size";
  if (_stats.delivering) o << ", delivering";
  if (_stats.sending) o << ", sending";
  const struct {
    uint32_t value;
    const char* label;
  } counters[] = {{_stats.input, " input"},
                  {_stats.output, " output"},
                  {_stats.lazy, " lazy"},
                  {_stats.failed, " failed"},
                  {_stats.incomplete, " incomplete"}};
  for (const auto& c : counters)
    if (c.value != 0) o << ", " << c.value << c.label;
  if (node() != nullptr) {
    std::snprintf(text, sizeof text, ", node=%#lx", reinterpret_cast<unsigned long>(node()));
    o << text;
  }
  o << ", " << _name << ")";
}
