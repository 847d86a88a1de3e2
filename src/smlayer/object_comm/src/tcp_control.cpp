// TCP connection control: name resolution, start-up of the listening socket on
// the address given, the cluster description, one connection per peer
// (simultaneous connects settled by the lower id), the listener thread that
// hands each accepted connection to a handshake thread of its own within the
// bounds on pending handshakes, the decision on a connection whose peer
// proved the key, the rate-limited log of refusals, and shutdown of every
// connection.
#include "tcp_control.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "comm_errors.h"
#include "w_endian.h"

namespace {

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

std::string address_text(uint32_t address) {
  in_addr a{htonl(address)};
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a, ip, sizeof ip);
  return ip;
}

// The first non-loopback IPv4 address of an interface that is up, or 0.
uint32_t first_interface_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs* i = list; i != nullptr && found == 0; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (!is_loopback(a)) found = a;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

void TcpControl::Stats::print(std::ostream& o) const {
  if (connecting) o << "connecting";
  if (connects != 0) o << ", " << connects << " connects";
  if (rejects != 0) o << ", " << rejects << " rejects";
  if (failures != 0) o << ", " << failures << " failures";
  if (unproven != 0) o << ", " << unproven << " unproven";
  if (not_members != 0) o << ", " << not_members << " not members";
}

TcpControl::TcpControl(CommSystem& system)
    : _system(system),
      lock("TcpControl"),
      _listener(-1, 2),
      _refusals(system.options().refusal_log_interval_ms, refusal_log_sources),
      _accept_failures(system.options().refusal_log_interval_ms, accept_failure_kinds) {}

TcpControl::~TcpControl() {
  safety();
  if (_transport_count != 0) {
    std::fprintf(stderr, "TcpControl(%#lx): %d transports remain!\n",
                 reinterpret_cast<unsigned long>(this), _transport_count);
    W_FATAL(fcINTERNAL);
  }
  if (_num_connects != 0) {
    std::fprintf(stderr, "TcpControl(%#lx): %d connects remain!\n",
                 reinterpret_cast<unsigned long>(this), _num_connects);
    W_FATAL(fcINTERNAL);
  }
  if (_retired.next != &_retired) {
    std::fprintf(stderr, "TcpControl(%#lx): retired transports remain!\n",
                 reinterpret_cast<unsigned long>(this));
    W_FATAL(fcINTERNAL);
  }
  if (_inbound.next != &_inbound) {
    std::fprintf(stderr, "TcpControl(%#lx): accepted connections remain!\n",
                 reinterpret_cast<unsigned long>(this));
    W_FATAL(fcINTERNAL);
  }
  delete[] _connects;
  if (_listener.is_open()) (void)_listener.close();
}

w_rc_t TcpControl::newTcpControl(TcpControl*& out, CommSystem& system, const char* name) {
  out = nullptr;
  TcpControl* tc = new (std::nothrow) TcpControl(system);
  if (tc == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = tc->_startup(name);
  if (rc.is_error()) {
    delete tc;
    return rc;
  }
  out = tc;
  return RCOK;
}

// "host/service": an empty host is this machine, a missing service is "any"
// (the system picks the port). This machine's address is one its peers can
// reach: when its name maps to a loopback alias (127.0.1.1 on Debian), the
// first other address of the host or of an interface that is up is taken.
w_rc_t TcpControl::resolve_name(const char* name, Mepid*& out) {
  out = nullptr;
  const char* slash = std::strchr(name, '/');
  const size_t host_len = slash != nullptr ? static_cast<size_t>(slash - name) : std::strlen(name);
  if (host_len >= 128) {
    std::fprintf(stderr, "Tcp:resolve_name(%s): name too long\n", name);
    return RC(ocommBADSIZE);
  }
  const char* service = slash != nullptr ? slash + 1 : "any";
  if (std::strlen(service) >= 128) {
    std::fprintf(stderr, "Tcp:resolve_name(%s): service too long\n", name);
    return RC(ocommBADSIZE);
  }
  char host[129] = {};
  std::memcpy(host, name, host_len);
  const bool this_machine = host_len == 0;
  if (this_machine) {
    W_DO(sfile_t::gethostname(host, 128));
    host[128] = '\0';
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return RC(ocommGENERIC);
  uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  if (this_machine && is_loopback(address)) {
    for (addrinfo* r = res->ai_next; r != nullptr; r = r->ai_next) {
      const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
      if (!is_loopback(a)) {
        address = a;
        break;
      }
    }
    if (is_loopback(address)) {
      const uint32_t a = first_interface_address();
      if (a != 0) address = a;
    }
  }
  ::freeaddrinfo(res);

  uint16_t port = 0;
  if (*service == '\0' || std::strcmp(service, "any") == 0) {
    port = 0;
  } else if (std::isdigit(static_cast<unsigned char>(*service))) {
    port = static_cast<uint16_t>(std::atoi(service));
  } else {
    servent* s = ::getservbyname(service, "tcp");
    if (s == nullptr) return RC(ocommGENERIC);
    port = ntohs(static_cast<uint16_t>(s->s_port));
  }
  out = new (std::nothrow) TcpMepid(address, port);
  return out != nullptr ? RCOK : RC(fcOUTOFMEMORY);
}

// The key comes first: a process that cannot prove it listens to nobody. The
// listener is bound to the address the name gives, never to every interface.
// Bounds that could not take one message are refused.
w_rc_t TcpControl::_startup(const char* name) {
  const CommOptions& o = _system.options();
  if (o.connection_unfinished_bytes < TcpTransport::block_size ||
      o.process_unfinished_bytes < o.connection_unfinished_bytes) {
    std::cerr << "TcpControl: " << o.connection_unfinished_bytes
              << " bytes for a connection's unfinished message and " << o.process_unfinished_bytes
              << " in all: a connection needs at least " << TcpTransport::block_size
              << ", and the whole at least as much as one connection" << std::endl;
    return RC(ocommBADSIZE);
  }
  W_DO(_key.load(o.key_file.c_str()));
  Mepid* resolved = nullptr;
  W_DO(resolve_name(name, resolved));
  const TcpMepid& want = *resolved->isTcp();
  want.to_sockaddr(_listen_addr);
  // Not inherited by programs this process starts: a listener kept open in
  // them would take connections for this process after it ended.
  w_rc_t rc = _listener.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A process started again takes its port at once, though the connections
  // of its predecessor still wait out TIME_WAIT there; a live listener on the
  // port still refuses the bind.
  int reuse = 1;
  if (!rc.is_error())
    rc = _listener.setsockopt(SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse),
                              sizeof reuse);
  if (!rc.is_error())
    rc = _listener.bind(reinterpret_cast<sockaddr*>(&_listen_addr), sizeof _listen_addr);
  sockaddr_in bound{};
  if (!rc.is_error()) {
    int len = sizeof bound;
    rc = _listener.getsockname(reinterpret_cast<sockaddr*>(&bound), &len);
  }
  if (!rc.is_error()) {
    _id.set(want.address(), ntohs(bound.sin_port));
    _listen_addr.sin_port = bound.sin_port;
    rc = _listener.listen(listen_backlog);
  }
  delete resolved;
  if (rc.is_error()) {
    if (_listener.is_open()) (void)_listener.close();
    return rc;
  }
  arm();
  return RCOK;
}

w_rc_t TcpControl::get_mepid(Mepid*& id) {
  id = &_id;
  return RCOK;
}

int32_t TcpControl::cost(Mepid& id) {
  return id.get_type(Mepid::IP_TCP) != nullptr ? cost_tcp : unreachable;
}

// ---- the cluster description ----

void TcpControl::add_member(const TcpMepid& peer) {
  W_COERCE(lock.acquire());
  bool known = false;
  for (const TcpMepid& m : _members) known = known || m == peer;
  if (!known) _members.push_back(peer);
  lock.release();
}

bool TcpControl::is_member(const TcpMepid& peer) {
  W_COERCE(lock.acquire());
  bool known = false;
  for (const TcpMepid& m : _members) known = known || m == peer;
  lock.release();
  return known;
}

// ---- registries ----

TcpTransport* TcpControl::find_transport(const TcpMepid* peer) {
  for (TcpControlTransportInfo* l = _transports.next; l != &_transports; l = l->next)
    if (l->transport->id() == *peer) return l->transport;
  return nullptr;
}

void TcpControl::attach_transport(TcpTransport& t) {
  if (t.controlInfo().attached()) W_FATAL(fcINTERNAL);
  t.controlInfo().attach(_transports);
  ++_transport_count;
}

void TcpControl::detach_transport(TcpTransport& t) {
  if (!t.controlInfo().attached()) W_FATAL(fcINTERNAL);
  --_transport_count;
  t.controlInfo().detach();
}

TcpControl::TcpConnect* TcpControl::attach_connect(TcpMepid* peer) {
  if (_num_connects == _max_connects) {
    TcpConnect** grown = new TcpConnect*[_num_connects + 20]();
    for (uint32_t i = 0; i < _num_connects; ++i) grown[i] = _connects[i];
    delete[] _connects;
    _connects = grown;
    _max_connects = _num_connects + 20;
  }
  TcpConnect* c = new TcpConnect(peer);
  _connects[_num_connects++] = c;
  return c;
}

TcpControl::TcpConnect* TcpControl::find_connect(const TcpMepid* peer) {
  for (uint32_t i = 0; i < _num_connects; ++i)
    if (*_connects[i]->peer == *peer) return _connects[i];
  return nullptr;
}

void TcpControl::detach_connect(TcpConnect* c) {
  for (uint32_t i = 0; i < _num_connects; ++i) {
    if (_connects[i] != c) continue;
    delete c;
    _connects[i] = _connects[--_num_connects];
    _connects[_num_connects] = nullptr;
    return;
  }
  std::fprintf(stderr, "TcpControl::detach_connect():  not found!\n");
}

// ---- making connections ----

// The lock is not held while connecting. A peer that refuses at the socket
// level may still be starting: a few attempts are made, spaced out. A peer
// that refuses the handshake lists a connection of its own to this process;
// the wait for it is bounded.
w_rc_t TcpControl::connect_node(Mepid& id, Transport*& out, bool dial) {
  out = nullptr;
  Mepid* tcp = id.get_type(Mepid::IP_TCP);
  if (tcp == nullptr) {
    std::cerr << "TcpControl::connect(): required id's missing!" << std::endl;
    return RC(ocommUNUSABLE);
  }
  TcpMepid* peer = tcp->isTcp();
  reap_retired();
  // The caller's node takes its hold on the transport before anything else
  // runs: nothing blocks between here and there.
  W_COERCE(lock.acquire());
  if (TcpTransport* t = find_transport(peer)) {
    lock.release();
    out = t;
    return RCOK;
  }
  if (!dial) {
    lock.release();
    return RC(ocommDEAD);
  }
  bool member = false;
  for (const TcpMepid& m : _members) member = member || m == *peer;
  if (!member) {
    // An address only a message named: this process does not go there.
    ++_stats.not_members;
    lock.release();
    std::cerr << "TcpControl::connect(): " << *peer << " is not of this cluster" << std::endl;
    w_rc_t rc = RC(ocommREFUSED);
    rc.push(__FILE__, __LINE__, ocommDEAD);
    return rc;
  }
  TcpConnect* pending = attach_connect(peer);
  lock.release();

  TcpTransport* t = nullptr;
  w_rc_t rc;
  for (int attempt = 0; attempt < connect_attempts; ++attempt) {
    rc = TcpTransport::newTcpTransport(t, *this, peer);
    if (!rc.is_error() || rc.err_num() != fcOS || rc.sys_err_num() != ECONNREFUSED) break;
    if (attempt + 1 < connect_attempts) sthread_t::me()->sleep(connect_retry_ms << attempt);
  }

  W_COERCE(lock.acquire());
  if (!rc.is_error()) {
    detach_connect(pending);
    if (t->controlInfo().ended) {
      // Its reader ran before this thread got the lock back and found the
      // connection gone: retired at once; its sends report the peer dead.
      t->controlInfo().attach(_retired);
      ++_retired_count;
    } else {
      // A connection claiming the peer's id was admitted meanwhile, as the
      // lower id's of two connects at once. The peer kept this one, which
      // it refuses while it has one of its own to this process: the
      // admitted one is not the peer's (or has ended there) and goes.
      if (TcpTransport* claimant = find_transport(peer)) drop_listed(*claimant);
      attach_transport(*t);
    }
    lock.release();
    out = t;
    return RCOK;
  }
  if (rc.err_num() == ocommEXISTS) {
    const stime_t deadline = sthread_t::clock_now() + sinterval_t(refused_wait_ms / 1000.0);
    TcpTransport* listed = nullptr;
    while ((listed = find_transport(peer)) == nullptr) {
      const int64_t left = (deadline - sthread_t::clock_now()).msecs();
      if (left <= 0) break;
      w_rc_t w = pending->cond.wait(lock, static_cast<timeout_in_ms>(left));
      if (w.is_error() && w.err_num() != stTIMEOUT) w.fatal();
    }
    detach_connect(pending);
    lock.release();
    if (listed != nullptr) {
      out = listed;
      return RCOK;
    }
    rc = RC(stTIMEOUT);
  } else {
    detach_connect(pending);
    lock.release();
  }
  rc.push(__FILE__, __LINE__, ocommDEAD);
  return rc;
}

// ---- the listener ----

void TcpControl::run() {
  while (!fire().is_error()) {
  }
}

w_rc_t TcpControl::fire() { return inbound(); }

// The listener only accepts: each connection proves the key on a thread of its
// own, so a peer that stays silent holds up nobody but itself. A connection
// beyond the bounds on pending handshakes takes the place of an older one
// rather than being turned away: a flood that opens connections again as they
// are closed would otherwise keep every newcomer off.
w_rc_t TcpControl::inbound() {
  reap_inbound(false);
  reap_retired();
  report_refusals(sthread_t::clock_now().msecs());
  TcpTransport* t = nullptr;
  w_rc_t rc = TcpTransport::newTcpTransport(t, *this, _listener);
  if (rc.is_error()) {
    ++_stats.failures;
    if (rc.err_num() == stHANDLEDOWN) return rc;
    accept_failed(rc);
    return RCOK;
  }
  _accept_wait_ms = accept_backoff_ms;
  W_COERCE(lock.acquire());
  if (TcpTransport* old = handshake_to_drop(t->source())) {
    TcpControlTransportInfo& info = old->controlInfo();
    info.handshaking = false;
    info.dropped = true;
    --_handshaking;
    ++_stats.unproven;
    old->drop();
  }
  ++_handshaking;
  t->controlInfo().handshaking = true;
  t->controlInfo().attach(_inbound);
  lock.release();
  t->arm();
  // Under a flood the next connection is always there to accept: the
  // handshake threads get their turn between accepts.
  sthread_t::yield();
  return RCOK;
}

TcpTransport* TcpControl::handshake_to_drop(uint32_t source) {
  const uint32_t share =
      static_cast<uint32_t>(std::max(1, _system.options().handshakes_per_source));
  uint32_t from_source = 0;
  for (TcpControlTransportInfo* l = _inbound.next; l != &_inbound; l = l->next)
    if (l->handshaking && l->transport->source() == source) ++from_source;
  const bool by_source = from_source >= share;
  if (!by_source && _handshaking < max_handshakes) return nullptr;
  // The list is in the order of the accepts.
  TcpTransport* oldest = nullptr;
  for (TcpControlTransportInfo* l = _inbound.next; l != &_inbound; l = l->next) {
    TcpTransport* c = l->transport;
    if (!l->handshaking || (by_source && c->source() != source)) continue;
    if (!c->spoke()) return c;
    if (oldest == nullptr) oldest = c;
  }
  return oldest;
}

void TcpControl::log_refusal(uint32_t source, const std::string& why) {
  const std::string from = address_text(source);
  W_COERCE(lock.acquire());
  const w_rate_limit_t::verdict_t v = _refusals.note(from, sthread_t::clock_now().msecs());
  lock.release();
  if (!v.write) return;
  std::ostringstream line;
  line << "TcpControl: a connection from " << from << " refused: " << why;
  if (v.held_back != 0)
    line << " (and " << v.held_back << " more from " << (v.others ? "other addresses" : "it")
         << " since the last line)";
  std::cerr << line.str() << std::endl;
}

void TcpControl::report_refusals(int64_t now) {
  std::string lines;
  W_COERCE(lock.acquire());
  _refusals.sweep(now, [&](const std::string& from, bool others, uint64_t held) {
    lines += "TcpControl: " + std::to_string(held) + " more connections from " +
             (others ? std::string("other addresses") : from) + " refused since the last line\n";
  });
  lock.release();
  _accept_failures.sweep(now, [&](const std::string& why, bool others, uint64_t held) {
    lines += "TcpControl: " + std::to_string(held) + " more accepts failed since the last line: " +
             (others ? std::string("other failures") : why) + "\n";
  });
  if (!lines.empty()) std::cerr << lines << std::flush;
}

void TcpControl::accept_failed(const w_rc_t& rc) {
  const int err = rc.err_num() == fcOS ? rc.sys_err_num() : 0;
  const std::string why = err != 0 ? std::strerror(err) : w_error_t::error_string(rc.err_num());
  const w_rate_limit_t::verdict_t v = _accept_failures.note(why, sthread_t::clock_now().msecs());
  if (v.write) {
    std::ostringstream line;
    line << "TcpControl: accept failed: " << why;
    if (v.held_back != 0)
      line << " (and " << v.held_back << " more" << (v.others ? " of other failures" : "")
           << " since the last line)";
    std::cerr << line.str() << std::endl;
  }
  const bool lasting = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
                       rc.err_num() == fcOUTOFMEMORY;
  sthread_t::me()->sleep(lasting ? _accept_wait_ms : accept_backoff_ms);
  if (lasting) _accept_wait_ms = std::min(2 * _accept_wait_ms, accept_backoff_max_ms);
}

// The peer proved the key: only now does its declared id count.
bool TcpControl::admit(TcpTransport& t) {
  W_COERCE(lock.acquire());
  TcpControlTransportInfo& info = t.controlInfo();
  const bool dropped = !info.handshaking;
  if (!dropped) --_handshaking;
  info.handshaking = false;
  _stats.connecting = 1;
  const TcpMepid peer = t.id();
  TcpConnect* pending = nullptr;
  bool keep;
  if (dropped || shutting_down() || find_transport(&peer) != nullptr) {
    keep = false;
  } else if ((pending = find_connect(&peer)) != nullptr) {
    // Both sides connect at once: the connection of the lower id is kept.
    keep = peer < _id;
  } else {
    keep = true;
  }
  if (keep) {
    ++_stats.connects;
    t.controlInfo().detach();
    attach_transport(t);
    bool known = false;
    for (const TcpMepid& m : _members) known = known || m == peer;
    if (!known) _members.push_back(peer);
    if (pending != nullptr) pending->cond.signal();
  } else {
    ++_stats.rejects;
  }
  _stats.connecting = 0;
  lock.release();
  return keep;
}

// A connection dropped for a newer one was counted when it was dropped.
void TcpControl::unproven(TcpTransport& t) {
  W_COERCE(lock.acquire());
  TcpControlTransportInfo& info = t.controlInfo();
  if (info.handshaking) {
    info.handshaking = false;
    --_handshaking;
    ++_stats.unproven;
  }
  lock.release();
}

void TcpControl::drop_listed(TcpTransport& t) {
  detach_transport(t);
  TcpControlTransportInfo& info = t.controlInfo();
  info.ended = true;
  info.attach(_retired);
  ++_retired_count;
  ++_stats.rejects;
  // Under the lock: once its reader saw the end, the connection may be freed.
  t.drop();
}

void TcpControl::retire(TcpTransport& t) {
  W_COERCE(lock.acquire());
  TcpControlTransportInfo& info = t.controlInfo();
  if (!info.ended) {
    info.ended = true;
    // Not attached: connect_node has not listed it yet (and retires it
    // there), or shutdown has taken it off already.
    if (info.attached()) {
      detach_transport(t);
      info.attach(_retired);
      ++_retired_count;
    }
  }
  lock.release();
  // Its own reader is not done yet; those of others that ended before are.
  reap_retired();
}

bool TcpControl::take_unfinished(int64_t n, const TcpMepid& peer) {
  const int64_t most = _system.options().process_unfinished_bytes;
  W_COERCE(lock.acquire());
  const bool room = _unfinished + n <= most;
  if (room) _unfinished += n;
  lock.release();
  if (!room)
    std::cerr << "TCP: " << peer << ": messages that have not come whole would hold more than "
              << most << " bytes; connection closed" << std::endl;
  return room;
}

void TcpControl::give_unfinished(int64_t n) {
  W_COERCE(lock.acquire());
  _unfinished -= n;
  lock.release();
}

void TcpControl::reap_retired() {
  for (;;) {
    W_COERCE(lock.acquire());
    TcpTransport* done = nullptr;
    for (TcpControlTransportInfo* l = _retired.next; l != &_retired; l = l->next) {
      if (l->transport->reader_done() && l->transport->holds() == 0) {
        done = l->transport;
        done->controlInfo().detach();
        --_retired_count;
        break;
      }
    }
    lock.release();
    if (done == nullptr) return;
    (void)done->shutdown();
  }
}

void TcpControl::reap_inbound(bool all) {
  for (;;) {
    W_COERCE(lock.acquire());
    TcpTransport* done = nullptr;
    for (TcpControlTransportInfo* l = _inbound.next; l != &_inbound; l = l->next) {
      if (all || l->transport->finished()) {
        done = l->transport;
        done->controlInfo().detach();
        break;
      }
    }
    lock.release();
    if (done == nullptr) return;
    (void)done->shutdown();
  }
}

w_rc_t TcpControl::shutdown() {
  if (_listener.is_open()) (void)_listener.cancel();
  safety();
  if (_listener.is_open()) (void)_listener.close();
  // A connection still in its handshake is ended there; admit() keeps none
  // once the shutdown flag is set.
  reap_inbound(true);
  report_refusals(INT64_MAX);
  // A reader may retire its connection meanwhile: each one is taken off its
  // list under the lock.
  for (;;) {
    W_COERCE(lock.acquire());
    TcpTransport* t = nullptr;
    if (_transports.next != &_transports) {
      t = _transports.next->transport;
      detach_transport(*t);
    } else if (_retired.next != &_retired) {
      t = _retired.next->transport;
      t->controlInfo().detach();
      --_retired_count;
    }
    lock.release();
    if (t == nullptr) break;
    (void)t->shutdown();
  }
  delete this;
  return RCOK;
}

void TcpControl::print(std::ostream& o) const {
  char text[48];
  std::snprintf(text, sizeof text, "TcpControl(%#lx, ", reinterpret_cast<unsigned long>(this));
  o << text;
  _stats.print(o);
  if (_transport_count != 0) o << ", " << _transport_count << " transports";
  if (_retired_count != 0) o << ", " << _retired_count << " retired";
  if (_handshaking != 0) o << ", " << _handshaking << " handshaking";
  o << ", " << _id << std::endl;
  int i = 0;
  for (const TcpControlTransportInfo* l = _transports.next; l != &_transports; l = l->next, ++i)
    o << "    " << i << ": " << *l->transport << std::endl;
  o << ")";
}
