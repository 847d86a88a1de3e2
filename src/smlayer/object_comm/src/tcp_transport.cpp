// TCP transport: the handshake on either side, framing of each message as a
// first block and the rest of its body, the reader thread, bodies read whole
// (each wait bounded) before they are handed on, and credit. A frame that
// cannot be read, that announces more than the transport accepts, that
// stalls, or that breaks the flow control ends the connection; the process
// goes on.
#include "tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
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
#include "handshake.h"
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

namespace {

std::string address_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

TcpTransport::TcpTransport(TcpControl& control)
    : _control(control),
      _system(control.system()),
      _socket(-1, 2),
      _block(block_size),
      _control_info(this),
      _ahead(new uint8_t[ahead_size]),
      _write_lock("TcpTransport write") {}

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
// socket (giving up the processor) without first asking it in vain, neither
// by a read nor by a probe: the threads the last message woke run first, and
// the idle thread's poll finds the socket ready.
w_rc_t TcpTransport::read(void* p, int32_t n, int32_t wait_ms, int64_t deadline_ms) {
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
    if (_drained) {
      int64_t limit = wait_ms;
      if (deadline_ms >= 0) {
        const int64_t left = deadline_ms - sthread_t::clock_now().msecs();
        if (left <= 0) return RC(stTIMEOUT);
        limit = limit < 0 ? left : std::min(limit, left);
      }
      // The socket was empty at the last read: no probe before the wait.
      W_DO(as_dead(_socket.wait_read_unprobed(limit < 0 ? WAIT_FOREVER
                                                        : static_cast<timeout_in_ms>(limit))));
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

Origin TcpTransport::origin() const { return Origin::peer(_peer_id.address(), _peer_id.port()); }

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

// The connect is bounded: a peer that never answers the SYN is given up. It
// goes out from this process's own address, the one its id names: a peer
// takes an id only from the address it names, and the system would otherwise
// pick the source (127.0.0.1 for any loopback peer).
w_rc_t TcpTransport::_outbound(TcpMepid* peer) {
  // Not inherited (the listener's rule): a connection this process closes
  // must end for its peer.
  W_DO(_socket.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  peer->to_sockaddr(_peer_addr);
  w_rc_t rc;
  sockaddr_in own{};
  _control.id().to_sockaddr(own);
  own.sin_port = 0;
  if (own.sin_addr.s_addr != htonl(INADDR_ANY)) {
    // The port is chosen at the connect, per destination: binding first would
    // take one of the ephemeral ports for every connection of the process.
    int one = 1;
    (void)::setsockopt(_socket.fd(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (::bind(_socket.fd(), reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
      rc = RC2(fcOS, errno);
  }
  if (!rc.is_error() &&
      ::connect(_socket.fd(), reinterpret_cast<sockaddr*>(&_peer_addr), sizeof _peer_addr) != 0) {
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
  rc = connect_handshake();
  if (rc.is_error()) {
    (void)_socket.close();
    return rc;
  }
  set_name("oTcpTransport");
  arm();
  return RCOK;
}

// The connecting side: the whole handshake ends by one deadline. The peer
// must answer as the process this one meant to reach and prove the key before
// this process proves it in turn.
w_rc_t TcpTransport::connect_handshake() {
  const ClusterKey& key = _control.key();
  const int64_t deadline = sthread_t::clock_now().msecs() + _system.options().handshake_timeout_ms;
  uint8_t nonce[handshake::nonce_size];
  if (!ClusterKey::random(nonce, sizeof nonce)) return RC(fcINTERNAL);
  uint8_t hello[handshake::hello_size];
  handshake::write_hello(_control.id(), nonce, hello);
  W_DO(write(hello, sizeof hello));
  uint8_t challenge[handshake::challenge_size];
  W_DO(read(challenge, sizeof challenge, -1, deadline));
  TcpMepid answered;
  const char* why = nullptr;
  if (handshake::read_challenge_id(challenge, answered).is_error()) {
    why = "a challenge without its id";
  } else if (answered != _peer_id) {
    why = "it answered as another process";
  } else if (!handshake::proof_holds(key, handshake::side::acceptor, hello, challenge,
                                     challenge + handshake::challenge_head_size)) {
    why = "it did not prove the cluster key";
  }
  if (why != nullptr) {
    std::cerr << "TcpTransport: connection to " << _peer_id << " refused: " << why << std::endl;
    return RC(ocommREFUSED);
  }
  uint8_t mine[handshake::proof_size];
  handshake::proof(key, handshake::side::connector, hello, challenge, mine);
  W_DO(write(mine, sizeof mine));
  uint8_t answer[handshake::answer_size];
  W_DO(read(answer, sizeof answer, -1, deadline));
  return w_be::load16(answer) != 0 ? RCOK : RC(ocommEXISTS);
}

w_rc_t TcpTransport::_inbound(sfile_t& listener) {
  int len = sizeof _peer_addr;
  // A failure is the listener's to log, at its bounded rate.
  W_DO(listener.accept(reinterpret_cast<sockaddr*>(&_peer_addr), &len, _socket));
  // Before anything can start a program: threads switch only where they
  // block.
  (void)::fcntl(_socket.fd(), F_SETFD, FD_CLOEXEC);
  condition();
  _accepted = true;
  _accepted_ms = sthread_t::clock_now().msecs();
  std::snprintf(_name, sizeof _name, "iTcpTransport(%s)", address_text(_peer_addr).c_str());
  return RCOK;
}

bool TcpTransport::spoke() const {
  if (_heard) return true;
  int waiting = 0;
  return _socket.is_open() && ::ioctl(_socket.fd(), FIONREAD, &waiting) == 0 && waiting > 0;
}

void TcpTransport::drop() {
  if (!_socket.is_open()) return;
  (void)_socket.shutdown(SHUT_RDWR);
  (void)_socket.cancel();
}

// The accepting side, on the connection's own thread: the whole handshake
// ends by one deadline from the accept, the hello by a shorter one, and the
// id the peer declares is looked at only once its proof holds; it counts only
// from the address it names. False when the connection is not kept; it is
// closed then.
bool TcpTransport::accept_handshake() {
  const ClusterKey& key = _control.key();
  const CommOptions& options = _system.options();
  const int64_t deadline = _accepted_ms + options.handshake_timeout_ms;
  const int64_t hello_deadline =
      std::min(deadline, _accepted_ms + int64_t{options.hello_timeout_ms});
  std::string why;
  uint8_t hello[handshake::hello_size];
  uint8_t challenge[handshake::challenge_size];
  uint8_t proof[handshake::proof_size];
  TcpMepid peer;
  w_rc_t rc = read(hello, sizeof hello, -1, hello_deadline);
  _heard = !rc.is_error();
  if (rc.is_error()) {
    why = rc.err_num() == stTIMEOUT ? "no hello in time" : "no hello";
  } else if (handshake::read_hello(hello, peer).is_error()) {
    why = "a hello of another protocol";
  } else {
    uint8_t nonce[handshake::nonce_size];
    if (!ClusterKey::random(nonce, sizeof nonce)) {
      why = "no nonce";
    } else {
      handshake::write_challenge_head(_control.id(), nonce, challenge);
      handshake::proof(key, handshake::side::acceptor, hello, challenge,
                       challenge + handshake::challenge_head_size);
      rc = write(challenge, sizeof challenge);
      if (!rc.is_error()) rc = read(proof, sizeof proof, -1, deadline);
      if (rc.is_error()) {
        why = rc.err_num() == stTIMEOUT ? "no proof in time" : "no proof";
      } else if (!handshake::proof_holds(key, handshake::side::connector, hello, challenge,
                                         proof)) {
        why = "no proof of the cluster key";
      } else if (peer.address() != source()) {
        // A key holder elsewhere must not take a member's place.
        std::ostringstream o;
        o << "it declared " << peer << ", an id of another address";
        why = o.str();
      }
    }
  }
  if (_control_info.dropped) why = "dropped for a newer connection";
  if (!why.empty()) {
    _control.unproven(*this);
    if (!shutting_down()) _control.log_refusal(source(), why);
    (void)_socket.close();
    return false;
  }
  _peer_id = peer;
  set_name("iTcpTransport");
  // The answer goes out before any frame: a sender finds the connection
  // listed as soon as it is kept, and waits for this lock.
  W_COERCE(_write_lock.acquire());
  const bool keep = _control.admit(*this);
  uint8_t answer[handshake::answer_size];
  w_be::store16(answer, keep ? 1 : 0);
  // A failure changes nothing: the reader of a kept connection then finds
  // the socket broken.
  (void)write(answer, sizeof answer);
  _write_lock.release();
  if (!keep) (void)_socket.close();
  return keep;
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
  W_COERCE(_write_lock.acquire());
  _stats.sending = 1;
  rc = _send(b, body);
  _stats.sending = 0;
  ++_stats.output;
  // Credit that others could not write goes out behind this message.
  if (!rc.is_error()) flush_credits(true);
  _write_lock.release();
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

// ---- credit ----

bool TcpTransport::charge(const LocalMepid& port, int64_t cost) {
  Account& a = _accounts[key_of(port.handle(), port.serial())];
  const int64_t before = a.outstanding;
  a.outstanding += cost;
  // What the sender's rule allows: any message while less than a step is
  // out, else a whole window.
  return before < credit_step || a.outstanding <= window;
}

void TcpTransport::consumed(const LocalMepid& port, int64_t cost, bool at_once) {
  const uint64_t k = key_of(port.handle(), port.serial());
  auto it = _accounts.find(k);
  if (it == _accounts.end()) return;  // a connection that died and was counted anew
  Account& a = it->second;
  a.unreturned += cost;
  if (!at_once && a.unreturned < credit_step) return;
  _due[k] += a.unreturned;
  a.outstanding -= a.unreturned;
  a.unreturned = 0;
  if (a.outstanding <= 0) _accounts.erase(it);
  if (_due.size() > max_pending_credits) {
    // The peer has not read its connection for all this credit: it is cut
    // off, its reader wakes to the cancelled socket and tells the node.
    std::cerr << "TCP: " << _peer_id << ": does not read its connection; closed" << std::endl;
    _due.clear();
    if (_socket.is_open()) (void)_socket.cancel();
    return;
  }
  flush_credits(false);
}

void TcpTransport::flush_credits(bool wait) {
  while (!_due.empty() && _socket.is_open()) {
    if (!wait) {
      // Whoever holds the lock writes the credit when its own frame is out.
      if (_write_lock.is_locked()) return;
      pollfd p{_socket.fd(), POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
      W_COERCE(_write_lock.acquire());  // free: taken at once
    }
    const w_rc_t rc = write_credit_frame();
    if (!wait) _write_lock.release();
    if (rc.is_error()) return;  // the reader finds the connection broken
  }
}

// One frame with as many entries as its first block holds; the caller holds
// the write lock.
w_rc_t TcpTransport::write_credit_frame() {
  LocalMepid none(0u, 0u);
  MsgHeader header(0, &none, nullptr, nullptr);
  const int32_t head = header.wire_size();
  const int32_t room = (block_size - head) / credit_entry_size;
  uint8_t block[block_size] = {};
  uint8_t* e = block + head;
  int32_t n = 0;
  while (n < room && !_due.empty()) {
    auto it = _due.begin();
    w_be::store32(e, static_cast<uint32_t>(it->first >> 32));
    w_be::store32(e + 4, static_cast<uint32_t>(it->first));
    w_be::store32(e + 8, static_cast<uint32_t>(std::min<int64_t>(it->second, UINT32_MAX)));
    _due.erase(it);
    e += credit_entry_size;
    ++n;
  }
  Buffer b(block, block_size, false);
  b.set(0);
  W_COERCE(header.marshall(b));  // the header fits the block: a fixed size and no box
  w_be::store16(block + 2, frame_credit);
  w_be::store32(block + 4, static_cast<uint32_t>(n * credit_entry_size));
  ++_stats.credits_out;
  return write(block, block_size);
}

void TcpTransport::take_credit(const uint8_t* entries, int32_t length) {
  ++_stats.credits_in;
  Node* n = node();
  for (int32_t at = 0; at + credit_entry_size <= length; at += credit_entry_size) {
    const uint8_t* e = entries + at;
    // Credit names a port of the peer this process sent to: its node keeps
    // the count. Without a node nothing was sent here.
    if (n != nullptr)
      n->credit(LocalMepid(w_be::load32(e), w_be::load32(e + 4)), w_be::load32(e + 8));
  }
}

// ---- the reader ----

void TcpTransport::run() {
  if (_accepted && !accept_handshake()) {
    _finished = true;
    return;
  }
  while (!fire().is_error()) {
  }
  if (!shutting_down()) {
    if (_socket.is_open()) (void)_socket.close();
    // Off the list before the node hears of it: a send that the death sets
    // off finds no ended connection standing for the peer.
    _control.retire(*this);
    tell_node();
  }
  // Nothing is read any more; the rest goes once nothing holds the
  // connection.
  delete[] _ahead;
  _ahead = nullptr;
  _ahead_pos = _ahead_len = 0;
  _reader_done = true;
}

w_rc_t TcpTransport::fire() {
  _fire();
  return _broken ? RC(ocommDEAD) : RCOK;
}

bool TcpTransport::await_frame() {
  for (;;) {
    if (_ahead_pos < _ahead_len) return true;
    if (!_socket.is_open()) return false;
    flush_credits(false);
    if (_drained) {
      const w_rc_t rc = _socket.wait_read_unprobed(_due.empty() ? idle_wait_ms : credit_retry_ms);
      if (rc.is_error()) {
        if (rc.err_num() == stTIMEOUT) continue;
        return false;
      }
      _drained = false;
    }
    const ssize_t got = ::read(_socket.fd(), _ahead, ahead_size);
    if (got > 0) {
      _ahead_pos = 0;
      _ahead_len = static_cast<int32_t>(got);
      _drained = got < ahead_size;
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    _drained = true;
  }
}

int32_t TcpTransport::body_limit() const {
  return static_cast<int32_t>(
      std::min<int64_t>(max_body, _system.options().connection_unfinished_bytes));
}

w_rc_t TcpTransport::read_body(const uint8_t* held_bytes, int32_t held, int32_t length,
                               Buffer*& out) {
  out = nullptr;
  int32_t cap = std::min(length, std::max(first_body_bytes, held));
  // What the reader holds until the body is whole or given up.
  int64_t taken = 0;
  w_rc_t rc;
  uint8_t* bytes = nullptr;
  auto grow = [&](int32_t to) {
    if (!_control.take_unfinished(to - taken, _peer_id)) return RC(ocommBADSIZE);
    taken = to;
    return RCOK;
  };
  rc = grow(cap);
  if (!rc.is_error()) {
    bytes = new (std::nothrow) uint8_t[static_cast<size_t>(cap)];
    if (bytes == nullptr) rc = RC(fcOUTOFMEMORY);
  }
  if (!rc.is_error()) std::memcpy(bytes, held_bytes, static_cast<size_t>(held));
  int32_t got = held;
  const int32_t wait = _system.options().frame_timeout_ms;
  while (!rc.is_error() && got < length) {
    if (got == cap) {
      // Memory follows the bytes that came, never the length announced.
      const int32_t grown = static_cast<int32_t>(std::min<int64_t>(length, int64_t{cap} * 2));
      rc = grow(grown);
      if (rc.is_error()) break;
      uint8_t* more = new (std::nothrow) uint8_t[static_cast<size_t>(grown)];
      if (more == nullptr) {
        rc = RC(fcOUTOFMEMORY);
        break;
      }
      std::memcpy(more, bytes, static_cast<size_t>(got));
      delete[] bytes;
      bytes = more;
      cap = grown;
    }
    rc = read(bytes + got, cap - got, wait);
    got = cap;
  }
  // Whole, the message is no longer unfinished: what it holds at a port is
  // bounded by credit.
  _control.give_unfinished(taken);
  if (!rc.is_error()) {
    out = new (std::nothrow) Buffer(bytes, length, true);
    if (out == nullptr) rc = RC(fcOUTOFMEMORY);
  }
  if (rc.is_error()) delete[] bytes;
  return rc;
}

void TcpTransport::_fire() {
  if (!await_frame()) {
    _broken = true;
    return;
  }
  const int32_t wait = _system.options().frame_timeout_ms;
  _block.set(0);
  w_rc_t rc = read(_block.start(), block_size, wait);
  if (rc.is_error()) {
    if (rc.err_num() != ocommDEAD)
      std::cerr << "TCP: " << _peer_id << ": a frame's first block did not come:" << std::endl
                << rc << std::endl;
    _broken = true;
    return;
  }
  _block.reset();
  int32_t header_length = 0, body_length = 0;
  rc = MsgHeader::examine(_block, header_length, body_length);
  const uint16_t kind = w_be::load16(_block.start() + 2);
  if (!rc.is_error() && (body_length > body_limit() || header_length < MsgHeader::fixed_size ||
                         (kind != frame_message && kind != frame_credit)))
    rc = RC(ocommBADSIZE);
  if (rc.is_error()) {
    std::cerr << "TCP: " << _peer_id << ": bad header examination:" << std::endl << rc << std::endl;
    _broken = true;
    return;
  }
  Buffer* big = nullptr;
  // A header longer than the block counts against the process's bound on
  // unfinished messages while the frame is read and handed on.
  struct Room {
    TcpControl& control;
    int64_t bytes = 0;
    ~Room() {
      if (bytes != 0) control.give_unfinished(bytes);
    }
  } header_room{_control};
  if (header_length > block_size) {
    if (!_control.take_unfinished(header_length, _peer_id)) {
      _broken = true;
      return;
    }
    header_room.bytes = header_length;
    if (Buffer::newBuffer(big, static_cast<uint32_t>(header_length)).is_error()) {
      char text[64];
      std::snprintf(text, sizeof text, ": header Buffer(%d) fails:\n", header_length);
      std::cerr << "TCP: " << _peer_id << text << RC(fcOUTOFMEMORY) << std::endl;
      _broken = true;
      return;
    }
    std::memcpy(big->start(), _block.start(), block_size);
    big->set(block_size);
    rc = read(big->next(), header_length - block_size, wait);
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
  if (!rc.is_error() && _current->dest()->isLocal() == nullptr) {
    // Only ports are destinations: any other id is a malformed header.
    delete _current->dest();
    if (_current->box() != nullptr) _current->box()->clean();
    delete _current->box();
    delete _current;
    _current = nullptr;
    rc = RC(ocommBADSIZE);
  }
  if (rc.is_error()) {
    char text[64];
    std::snprintf(text, sizeof text, ": can't unmarshall header(%d):\n", block.max());
    std::cerr << "TCP: " << _peer_id << text << rc << std::endl;
    delete big;
    _broken = true;
    return;
  }
  const LocalMepid& port = *_current->dest()->isLocal();
  // The body's first bytes are those of the block after the header.
  const int32_t held = std::min(body_length, block.max() - header_length);
  const uint8_t* held_bytes = block.start() + header_length;
  bool handed = false;
  if (kind == frame_credit) {
    if (body_length > held || _current->box() != nullptr) {
      std::cerr << "TCP: " << _peer_id << ": a credit frame that is not one block" << std::endl;
      _broken = true;
    } else {
      take_credit(held_bytes, body_length);
    }
  } else if (!charge(port, cost_of(body_length))) {
    std::cerr << "TCP: " << _peer_id << ": sent past its credit; connection closed" << std::endl;
    _broken = true;
  } else {
    Buffer* whole = nullptr;
    Buffer inside;
    if (body_length <= held) {
      inside.overlay(const_cast<uint8_t*>(held_bytes), body_length);
    } else {
      rc = read_body(held_bytes, held, body_length, whole);
      if (rc.is_error()) {
        ++_stats.incomplete;
        if (rc.err_num() != ocommDEAD)
          std::cerr << "TCP: " << _peer_id << ": a body of " << body_length
                    << " bytes did not come whole; connection closed:" << std::endl
                    << rc << std::endl;
        _broken = true;
      }
    }
    if (!_broken) {
      ++_stats.input;
      Arrival a{whole != nullptr ? whole : &inside, whole != nullptr, this, cost_of(body_length)};
      _stats.delivering = 1;
      handed = true;
      rc = _system.deliver(_current->dest(), a, _current->box());
      _stats.delivering = 0;
      if (rc.is_error()) ++_stats.failed;
      if (a.own) delete a.bytes;  // not kept by the port
    }
  }
  // deliver() took the box over; nobody else did.
  if (!handed && _current->box() != nullptr) {
    _current->box()->clean();
    delete _current->box();
  }
  delete _current->dest();
  delete _current;
  _current = nullptr;
  delete big;
}

void TcpTransport::print(std::ostream& o) const {
  char text[64];
  std::snprintf(text, sizeof text, "TcpTransport(%#lx, fd %d",
                reinterpret_cast<unsigned long>(this), _socket.fd());
  o << text;
  if (_stats.delivering) o << ", delivering";
  if (_stats.sending) o << ", sending";
  const struct {
    uint32_t value;
    const char* label;
  } counters[] = {{_stats.input, " input"},           {_stats.output, " output"},
                  {_stats.failed, " failed"},         {_stats.incomplete, " incomplete"},
                  {_stats.credits_in, " credits in"}, {_stats.credits_out, " credits out"}};
  for (const auto& c : counters)
    if (c.value != 0) o << ", " << c.value << c.label;
  if (node() != nullptr) {
    std::snprintf(text, sizeof text, ", node=%#lx", reinterpret_cast<unsigned long>(node()));
    o << text;
  }
  o << ", " << _name << ")";
}
