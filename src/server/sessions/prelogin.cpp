// The pre-login stage: each connection's reading without blocking, the
// tables by source address and by age that the limits are kept with, the
// timers of time limits, back-offs and delayed answers, and the hand-over
// to the session pool.
#include "prelogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <tuple>

#include "client_desc.h"
#include "dispatcher.h"
#include "error_table.h"
#include "listener.h"
#include "login_backoff.h"
#include "qv_comm.h"
#include "qv_comm_server.h"
#include "qv_raw.h"
#include "qv_request.h"
#include "qv_text.h"
#include "refusal_log.h"
#include "session.h"
#include "sfile.h"
#include "sfile_handler.h"
#include "tarvthread.h"

int64_t prelogin_stage_t::login_timeout = 30000;
int prelogin_stage_t::per_address = 8;
prelogin_stage_t* prelogin_stage = nullptr;

namespace {

ssl_ctx_st* client_tls = nullptr;

// The first byte of a TLS connection is a handshake record (22); a plain
// request's header begins with the high byte of a packet type, 0.
constexpr unsigned char kTlsHandshake = 22;

// What one connection may have read in one turn before the others get
// theirs: a client sending a long body to be read past does not hold the
// stage.
constexpr size_t kTurnBytes = 64 * 1024;

constexpr int kHeader = QV_MsgHeader_t::kSize;

// Results of a read besides a count.
constexpr int kWaitRead = -1;
constexpr int kWaitWrite = -2;

size_t half_the_descriptors() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return std::max<size_t>(16, static_cast<size_t>(l.rlim_cur) / 2);
}

void scrub(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

enum class prelogin_phase_t {
  waiting,     // for a place among its address's, unread
  first_byte,  // TLS or plain is not known yet
  handshake,   // the TLS handshake
  header,      // reading a fragment's header
  body,        // reading its body (kept or read past)
  held,        // a login waits for its address's or user's back-off
  answer,      // a refusal waits to be answered
  checking,    // a session thread checks the login
};

// Readiness of one descriptor, for the stage's thread. Called from the
// handler's dispatch, it only readies the stage and disables itself.
class prelogin_stage_t::watch_t : public sfile_hdl_base_t {
 public:
  watch_t(prelogin_stage_t& stage, int fd, int mode) : sfile_hdl_base_t(fd, mode), _stage(stage) {}
  ~watch_t() override {
    if (running()) (void)sthread_t::io_finish(*this);
  }
  void read_ready() override { ready(); }
  void write_ready() override { ready(); }

 private:
  void ready() {
    disable();
    _stage.readied(fd());
  }

  prelogin_stage_t& _stage;
};

struct prelogin_stage_t::conn_t {
  conn_t(prelogin_stage_t& stage, ClientDesc& d)
      : desc(&d),
        fd(d.sock),
        rd(stage, d.sock, sfile_common_t::rd),
        wr(stage, d.sock, sfile_common_t::wr) {}

  ClientDesc* desc;
  int fd;
  uint64_t seq = 0;
  uint32_t source = 0;  // the peer's IPv4 address
  sockaddr_in peer{};
  prelogin_phase_t phase = prelogin_phase_t::first_byte;
  // Where reading begins once it has a place: at the first byte, or at a
  // request for a session that logged out.
  prelogin_phase_t start = prelogin_phase_t::first_byte;
  bool busy = false;         // its first request is answered "busy"
  bool check_begun = false;  // its login is being checked
  uint64_t held_seq = 0;     // the order in which held logins came
  SSL* ssl = nullptr;        // the stage's until the connection leaves it
  QV_Manager_t manager{QV_Side::kServer};
  clock::time_point deadline;  // of the login
  clock::time_point timer;     // its entry in _timers, when timed
  bool timed = false;

  // The message being read: its header so far, then what is left of the
  // fragment's body; a login's or port data's bytes are kept, any other
  // request's are read past.
  char head[kHeader] = {};
  int head_got = 0;
  uint16_t type = 0;
  uint32_t fragments = 0;
  uint64_t bytes = 0;
  uint32_t body_left = 0;
  bool more = false;
  bool keep = false;
  std::string kept;

  std::unique_ptr<QV_Data_t> login;  // held, then handed over
  std::string user;                  // its normal form, for the back-off
  std::string answer;                // the bytes of a delayed answer

  watch_t rd;
  watch_t wr;
};

struct prelogin_stage_t::parked_t {
  parked_t(prelogin_stage_t& stage, ClientDesc& d)
      : desc(&d), rd(stage, d.sock, sfile_common_t::rd) {}
  ClientDesc* desc;
  std::unique_ptr<idle_session_t> state;
  watch_t rd;
};

namespace {

// The text of the refusal of a connection beyond its address's places.
std::string busyText(uint32_t source) {
  in_addr a{};
  a.s_addr = htonl(source);
  char text[INET_ADDRSTRLEN] = "?";
  (void)::inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string("The server is busy: too many connections from ") + text +
         " are logging in at once (" + std::to_string(prelogin_stage_t::per_address) +
         " at a time, " +
         std::to_string(prelogin_stage_t::per_address * prelogin_stage_t::waiting_factor) +
         " waiting); try again later";
}

}  // namespace

void prelogin_stage_t::set_tls(ssl_ctx_st* ctx) { client_tls = ctx; }

prelogin_stage_t::prelogin_stage_t()
    : smthread_t(t_regular, false, false, "prelogin_stage", 0),
      _max_total(half_the_descriptors()),
      _wake(0, "prelogin_stage") {}

prelogin_stage_t::~prelogin_stage_t() {
  // Only connections a session thread never gave back can be left: none
  // once the pool has ended.
  std::vector<int> left;
  for (const auto& [fd, c] : _conns) left.push_back(fd);
  for (int fd : left) close(*find(fd));
  _parked.clear();
  _resuming.clear();
}

prelogin_stage_t::conn_t* prelogin_stage_t::find(int fd) {
  auto it = _conns.find(fd);
  return it == _conns.end() ? nullptr : it->second.get();
}

void prelogin_stage_t::admit(ClientDesc& desc, const sockaddr_in& peer) {
  auto c = std::make_unique<conn_t>(*this, desc);
  c->peer = peer;
  c->source = ntohl(peer.sin_addr.s_addr);
  c->manager.SetConnection(false, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  c->deadline = clock::now() + std::chrono::milliseconds(login_timeout);
  conn_t* p = c.get();
  if (enter(std::move(c))) advance(*p);
}

bool prelogin_stage_t::enter(std::unique_ptr<conn_t> owned) {
  conn_t& c = *owned;
  c.seq = _next_seq++;
  const int fd = c.fd;
  _conns[fd] = std::move(owned);
  _by_age.emplace(c.seq, fd);
  setTimer(c, c.deadline);
  if (_stopped) {
    close(c);
    return false;
  }
  // Beyond its address's places a connection waits, unread, for one; when
  // too many wait already it is told that the server is busy.
  std::vector<int>& mine = _by_source[c.source];
  if (mine.size() < static_cast<size_t>(per_address)) {
    mine.push_back(fd);
  } else if (std::deque<int>& waiting = _waiting[c.source];
             waiting.size() < static_cast<size_t>(per_address) * waiting_factor) {
    c.phase = prelogin_phase_t::waiting;
    waiting.push_back(fd);
  } else if (!makeBusy(c)) {
    return false;
  }
  // Beyond the limit of all addresses the oldest goes that is not on a
  // session thread; the newcomer only when every other one is.
  if (_conns.size() > _max_total) {
    int v = fd;
    for (const auto& [seq, f] : _by_age) {
      if (f != fd && find(f)->phase != prelogin_phase_t::checking) {
        v = f;
        break;
      }
    }
    close(*find(v));
    if (v == fd) return false;
  }
  return c.phase != prelogin_phase_t::waiting;
}

bool prelogin_stage_t::makeBusy(conn_t& c) {
  c.busy = true;
  c.phase = c.start;
  c.deadline = std::min(c.deadline, clock::now() + std::chrono::milliseconds(busy_answer_ms));
  setTimer(c, c.deadline);
  // A flood beyond even these: the oldest of them goes unanswered.
  std::vector<int>& busy = _busy[c.source];
  busy.push_back(c.fd);
  if (busy.size() <= static_cast<size_t>(per_address) * waiting_factor) return true;
  const int v = busy.front();
  close(*find(v));
  return v != c.fd;
}

void prelogin_stage_t::promote(uint32_t source) {
  auto w = _waiting.find(source);
  if (w == _waiting.end()) return;
  const int next = w->second.front();
  w->second.pop_front();
  if (w->second.empty()) _waiting.erase(w);
  _by_source[source].push_back(next);
  conn_t& c = *find(next);
  c.phase = c.start;
  // The time it waited for a place was not the client's to use.
  c.deadline = clock::now() + std::chrono::milliseconds(login_timeout);
  setTimer(c, c.deadline);
  readied(next);  // read in the thread's next turn
}

int prelogin_stage_t::readSome(conn_t& c, char* p, size_t n) {
  if (c.ssl != nullptr) {
    const int r = SSL_read(c.ssl, p, static_cast<int>(n));
    if (r > 0) return r;
    const int e = SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ) return kWaitRead;
    if (e == SSL_ERROR_WANT_WRITE) return kWaitWrite;
    ERR_clear_error();
    return 0;
  }
  const ssize_t r = ::recv(c.fd, p, n, MSG_DONTWAIT);
  if (r > 0) return static_cast<int>(r);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kWaitRead;
  return 0;  // the end, a reset or an error: the connection is over
}

int prelogin_stage_t::pull(conn_t& c, char* p, size_t n) {
  const int r = readSome(c, p, n);
  if (r > 0) return r;
  if ((r != kWaitRead && r != kWaitWrite) || !watch(c, r == kWaitWrite)) close(c);
  return 0;
}

void prelogin_stage_t::advance(conn_t& c) {
  size_t taken = 0;
  for (;;) {
    switch (c.phase) {
      case prelogin_phase_t::first_byte: {
        unsigned char b = 0;
        const ssize_t n = ::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          if (!watch(c, false)) close(c);
          return;
        }
        if (n != 1) {
          close(c);
          return;
        }
        if (b != kTlsHandshake) {
          c.phase = prelogin_phase_t::header;
          break;
        }
        c.ssl = client_tls != nullptr ? SSL_new(client_tls) : nullptr;
        if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1) {
          close(c);
          return;
        }
        c.manager.SetConnection(true, reinterpret_cast<const sockaddr*>(&c.peer), sizeof c.peer);
        c.phase = prelogin_phase_t::handshake;
        break;
      }
      case prelogin_phase_t::handshake: {
        const int r = SSL_accept(c.ssl);
        if (r == 1) {
          c.phase = prelogin_phase_t::header;
          break;
        }
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (!watch(c, e == SSL_ERROR_WANT_WRITE)) close(c);
          return;
        }
        char why[256];
        ERR_error_string_n(ERR_get_error(), why, sizeof why);
        ERR_clear_error();
        tls_refusals().note(peer_text(c.fd),
                            std::string("TLS handshake with a client failed: ") + why);
        close(c);
        return;
      }
      case prelogin_phase_t::header: {
        const int n = pull(c, c.head + c.head_got, static_cast<size_t>(kHeader - c.head_got));
        if (n == 0) return;
        c.head_got += n;
        taken += static_cast<size_t>(n);
        if (c.head_got == kHeader && !onHeader(c)) return;
        break;
      }
      case prelogin_phase_t::body: {
        if (c.body_left > 0) {
          if (taken >= kTurnBytes) {
            readied(c.fd);  // the rest in a later turn
            return;
          }
          char buf[16384];
          const size_t want = std::min<size_t>(c.body_left, sizeof buf);
          const int n = pull(c, buf, want);
          if (n == 0) return;
          if (c.keep) {
            c.kept.append(buf, static_cast<size_t>(n));
            explicit_bzero(buf, static_cast<size_t>(n));  // a password, maybe
          }
          c.body_left -= static_cast<uint32_t>(n);
          taken += static_cast<size_t>(n);
          if (c.body_left > 0) break;
        }
        if (c.more) {
          c.phase = prelogin_phase_t::header;
          break;
        }
        if (!onMessage(c)) return;
        break;
      }
      case prelogin_phase_t::waiting:
      case prelogin_phase_t::held:
      case prelogin_phase_t::answer:
      case prelogin_phase_t::checking:
        return;
    }
  }
}

bool prelogin_stage_t::onHeader(conn_t& c) {
  QV_MsgHeader_t h;
  h.Decode(c.head);
  c.head_got = 0;
  const bool first = c.fragments == 0;
  if (first) {
    c.type = h.pktType;
    c.keep = !c.manager.NeedsLogin(h.pktType);
  }
  bool ok = c.keep ? c.manager.Admit(h, first, c.type, c.fragments, c.bytes)
                   : c.manager.AdmitToSkip(h, first, c.type, c.fragments, c.bytes);
  if (ok && c.keep && c.bytes + h.bodyLen > max_login_bytes) {
    c.manager.Refuse(tarvSOCK_READ_ERROR, "a message of packet type " + std::to_string(c.type) +
                                              " over " + std::to_string(max_login_bytes) +
                                              " bytes before login");
    ok = false;
  }
  if (!ok) {
    refuseAndClose(c);
    return false;
  }
  if (c.keep) c.kept.append(c.head, kHeader);
  ++c.fragments;
  c.bytes += h.bodyLen;
  c.body_left = h.bodyLen;
  c.more = (h.flags & QV_MsgHeader_t::kMoreData) != 0;
  c.phase = prelogin_phase_t::body;
  return true;
}

bool prelogin_stage_t::onMessage(conn_t& c) {
  const uint16_t type = c.type;
  const bool keep = c.keep;
  std::string bytes;
  bytes.swap(c.kept);
  c.fragments = 0;
  c.bytes = 0;
  c.more = c.keep = false;
  c.phase = prelogin_phase_t::header;
  // A client that leaves before its login is closed; no session sees it.
  if (type == QV_Exit_t::kPktType) {
    close(c);
    return false;
  }
  if (c.busy) {
    scrub(bytes);
    (void)sendNow(c, *QV_ErrorReply(tarvFAILURE, busyText(c.source)));
    close(c);
    return false;
  }
  if (!keep) {
    if (!sendNow(c, *QV_ErrorReply(tarvNO_USER,
                                   "packet type " + std::to_string(type) + " before login"))) {
      close(c);
      return false;
    }
    return true;
  }
  QV_Comm_Buffer_t in(bytes);
  QV_Data_t* m = nullptr;
  const int got = in.RecvData(c.manager, m);
  std::unique_ptr<QV_Data_t> message(m);
  scrub(bytes);
  if (got != 1) {
    // A body the decoder refused: its reply says why.
    if (!in.out.empty()) (void)sendNow(c, in.out);
    close(c);
    return false;
  }
  if (type == QV_PortData_t::kPktType) {
    recordPortData(*c.desc, *static_cast<QV_PortData_t*>(m));
    return true;
  }
  return onLogin(c, std::move(message));
}

bool prelogin_stage_t::onLogin(conn_t& c, std::unique_ptr<QV_Data_t> message) {
  const char* text = static_cast<QV_AuthenticateData_t*>(message.get())->GetText();
  if (!loginBackoffKey(text, c.user)) {
    // The empty login of a session that is not logged in changes nothing
    // and needs no session: it is answered here, and the connection stays
    // unauthenticated.
    QV_SuccessMsg_t ok;
    if (!sendNow(c, ok)) {
      close(c);
      return false;
    }
    return true;
  }
  c.login = std::move(message);
  const clock::time_point now = clock::now();
  const clock::time_point at = login_backoff.not_before(c.source, c.user, now);
  if (at > now) {
    c.phase = prelogin_phase_t::held;
    c.held_seq = _next_held++;
    setTimer(c, std::min(at, c.deadline));
    return false;
  }
  handOver(c);
  return false;
}

void prelogin_stage_t::handOver(conn_t& c) {
  if (_stopped) {
    close(c);
    return;
  }
  if (c.phase == prelogin_phase_t::held && c.ssl == nullptr) {
    // A client that left while its login waited is not worth a check.
    char b;
    if (::recv(c.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      close(c);
      return;
    }
  }
  c.phase = prelogin_phase_t::checking;
  c.rd.disable();
  c.wr.disable();
  if (c.timed) {
    _timers.erase({c.timer, c.fd});
    c.timed = false;
  }
  // Until the check ends no other login of the address or the user is
  // checked: guesses over many connections are answered one at a time.
  login_backoff.checking(c.source, c.user);
  c.check_begun = true;
  if (session_thread_t::queue(*c.desc, c.user == "_SYSTEM").is_error()) close(c);
}

void prelogin_stage_t::endCheck(conn_t& c) {
  if (!c.check_begun) return;
  c.check_begun = false;
  login_backoff.checked(c.source, c.user);
  checkEnded();
}

void prelogin_stage_t::checkEnded() {
  _recheck = true;
  (void)_wake.post();
}

void prelogin_stage_t::recheckHeld() {
  const clock::time_point now = clock::now();
  std::vector<std::tuple<int, uint64_t, int>> held;  // refusals of the address, order, fd
  for (const auto& [fd, c] : _conns) {
    if (c->phase == prelogin_phase_t::held)
      held.emplace_back(login_backoff.refusals(c->source, now), c->held_seq, fd);
  }
  std::sort(held.begin(), held.end());
  for (const auto& [refusals, order, fd] : held) {
    conn_t* c = find(fd);
    if (c == nullptr || c->phase != prelogin_phase_t::held) continue;
    const clock::time_point at = login_backoff.not_before(c->source, c->user, now);
    if (at <= now) {
      handOver(*c);
    } else {
      setTimer(*c, std::min(at, c->deadline));
    }
  }
}

void prelogin_stage_t::due(conn_t& c, clock::time_point now) {
  if (c.phase == prelogin_phase_t::waiting && now >= c.deadline) {
    // No place came within the login's time: the client learns why.
    std::erase(_waiting[c.source], c.fd);
    if (_waiting[c.source].empty()) _waiting.erase(c.source);
    c.deadline = now + std::chrono::milliseconds(busy_answer_ms);
    if (makeBusy(c)) advance(c);
    return;
  }
  if (now >= c.deadline) {
    close(c);  // the login's time is up
    return;
  }
  switch (c.phase) {
    case prelogin_phase_t::held:
      // Its turn comes when neither its address nor its user backs off or
      // has another login being checked; of the logins that wait for the
      // same, recheckHeld chooses.
      checkEnded();
      return;
    case prelogin_phase_t::answer: {
      std::string bytes;
      bytes.swap(c.answer);
      c.phase = prelogin_phase_t::header;
      setTimer(c, c.deadline);
      if (!sendNow(c, bytes)) {
        close(c);
        return;
      }
      advance(c);
      return;
    }
    default:
      setTimer(c, c.deadline);
      return;
  }
}

bool prelogin_stage_t::take(int fd, handover_t& h) {
  conn_t* c = find(fd);
  if (c == nullptr || c->phase != prelogin_phase_t::checking || c->login == nullptr) return false;
  h.ssl = c->ssl;
  h.manager = c->manager;
  h.login = std::move(c->login);
  return true;
}

void prelogin_stage_t::release(int fd) {
  conn_t* c = find(fd);
  if (c == nullptr) return;
  c->ssl = nullptr;  // the session's now
  forget(*c);
}

void prelogin_stage_t::refused(int fd, std::unique_ptr<QV_Data_t> reply, clock::time_point at) {
  conn_t* c = find(fd);
  if (c == nullptr || c->phase != prelogin_phase_t::checking) {
    // A session thread gives back only the connection handed to it, which
    // stays in the stage, on no other thread, until then.
    std::cerr << "internal error: the pre-login stage was given back a connection it did not "
                 "hand out ("
              << fd << ")" << std::endl;
    return;
  }
  endCheck(*c);
  QV_Comm_Buffer_t out;
  if (_stopped || reply == nullptr || out.SendData(c->manager, *reply) != 1) {
    close(*c);
    return;
  }
  c->answer = std::move(out.out);
  c->phase = prelogin_phase_t::answer;
  setTimer(*c, std::min(at, c->deadline));
}

void prelogin_stage_t::loggedOut(ClientDesc& desc, SSL* ssl, const QV_Manager_t& manager) {
  auto c = std::make_unique<conn_t>(*this, desc);
  c->ssl = ssl;
  c->manager = manager;
  uint32_t source = 0;
  (void)manager.PeerIPv4(source);
  c->source = source;
  c->peer.sin_family = AF_INET;
  c->peer.sin_addr.s_addr = htonl(source);
  c->phase = c->start = prelogin_phase_t::header;
  c->deadline = clock::now() + std::chrono::milliseconds(login_timeout);
  conn_t* p = c.get();
  if (enter(std::move(c))) advance(*p);
}

bool prelogin_stage_t::park(ClientDesc& desc, std::unique_ptr<idle_session_t>& state) {
  if (_stopped) return false;
  auto p = std::make_unique<parked_t>(*this, desc);
  if (!watch(p->rd)) return false;
  p->state = std::move(state);
  _parked[desc.sock] = std::move(p);
  return true;
}

std::unique_ptr<idle_session_t> prelogin_stage_t::resume(int fd) {
  auto it = _resuming.find(fd);
  if (it == _resuming.end()) return nullptr;
  std::unique_ptr<idle_session_t> state = std::move(it->second);
  _resuming.erase(it);
  return state;
}

void prelogin_stage_t::wakeParked(int fd) {
  auto it = _parked.find(fd);
  // Only its own watch's readiness (which disables it) wakes a session, not
  // one left over from a connection that had the descriptor before; the
  // stop wakes every one.
  if (it == _parked.end() || (!_stopped && it->second->rd.enabled())) return;
  std::unique_ptr<parked_t> p = std::move(it->second);
  _parked.erase(it);
  ClientDesc& desc = *p->desc;
  _resuming[fd] = std::move(p->state);
  p.reset();  // its watch ends
  const bool administrator = std::strcmp(desc.authId, "_SYSTEM") == 0;
  if (session_thread_t::queue(desc, administrator).is_error()) {
    // No memory for the queue's entry: the session stays parked, not
    // dropped with its database open, and is tried again when its
    // descriptor is seen ready next.
    std::cerr << "the session of client " << fd << " waits: no memory to queue it" << std::endl;
    std::unique_ptr<idle_session_t> state = resume(fd);
    (void)park(desc, state);
  }
}

void prelogin_stage_t::stop() {
  _stopped = true;
  std::vector<int> fds;
  for (const auto& [fd, c] : _conns) {
    if (c->phase != prelogin_phase_t::checking) fds.push_back(fd);
  }
  for (int fd : fds) close(*find(fd));
  // Parked sessions go to the session threads, ahead of the stop entries,
  // to be ended there with what their clients left.
  fds.clear();
  for (const auto& [fd, p] : _parked) fds.push_back(fd);
  for (int fd : fds) wakeParked(fd);
  (void)_wake.post();
}

bool prelogin_stage_t::watch(conn_t& c, bool forWrite) { return watch(forWrite ? c.wr : c.rd); }

bool prelogin_stage_t::watch(watch_t& w) {
  if (!w.running() && sthread_t::io_start(w).is_error()) return false;
  w.enable();
  return true;
}

void prelogin_stage_t::readied(int fd) {
  _ready.push_back(fd);
  (void)_wake.post();
}

void prelogin_stage_t::setTimer(conn_t& c, clock::time_point at) {
  if (c.timed) _timers.erase({c.timer, c.fd});
  c.timer = at;
  c.timed = true;
  _timers.emplace(at, c.fd);
  // The thread waits until its earliest timer: an earlier one wakes it.
  if (at < _sleeping_until) (void)_wake.post();
}

bool prelogin_stage_t::sendNow(conn_t& c, const std::string& bytes) {
  if (c.ssl != nullptr) {
    const int n = SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n == static_cast<int>(bytes.size())) return true;
    ERR_clear_error();
    return false;
  }
  // A client that does not read what it is answered is not waited for.
  const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n == static_cast<ssize_t>(bytes.size());
}

bool prelogin_stage_t::sendNow(conn_t& c, QV_Data_t& reply) {
  QV_Comm_Buffer_t out;
  return out.SendData(c.manager, reply) == 1 && sendNow(c, out.out);
}

void prelogin_stage_t::refuseAndClose(conn_t& c) {
  (void)sendNow(c, *QV_ErrorReply(c.manager.RefusalError(), c.manager.Refusal()));
  close(c);
}

void prelogin_stage_t::forget(conn_t& c) {
  const int fd = c.fd;
  endCheck(c);
  if (c.timed) _timers.erase({c.timer, fd});
  if (auto it = _by_source.find(c.source); it != _by_source.end()) {
    if (std::erase(it->second, fd) != 0 && !_stopped) promote(c.source);
    if (it->second.empty()) _by_source.erase(it);
  }
  if (auto it = _busy.find(c.source); it != _busy.end()) {
    std::erase(it->second, fd);
    if (it->second.empty()) _busy.erase(it);
  }
  if (auto it = _waiting.find(c.source); it != _waiting.end()) {
    std::erase(it->second, fd);
    if (it->second.empty()) _waiting.erase(it);
  }
  _by_age.erase(c.seq);
  scrub(c.kept);
  _conns.erase(fd);  // its watches stop
}

void prelogin_stage_t::close(conn_t& c) {
  const int fd = c.fd;
  ClientDesc* desc = c.desc;
  SSL* ssl = c.ssl;
  forget(c);
  QV_TlsEnd(ssl);
  (void)desc->shdl->close();  // the listener's sockets never linger
  lock_cltab();
  cltab._destroy(fd);  // deletes desc and its file object
  cltab.mutex.release();
}

void prelogin_stage_t::run() {
  while (!_stopped) {
    std::vector<int> ready;
    ready.swap(_ready);
    for (int fd : ready) {
      if (conn_t* c = find(fd)) {
        advance(*c);
      } else {
        wakeParked(fd);
      }
    }
    if (_recheck) {
      _recheck = false;
      recheckHeld();
    }
    const clock::time_point now = clock::now();
    while (!_timers.empty() && _timers.begin()->first <= now) {
      const int fd = _timers.begin()->second;
      _timers.erase(_timers.begin());
      if (conn_t* c = find(fd)) {
        c->timed = false;
        due(*c, now);
      }
    }
    if (!_ready.empty()) {
      sthread_t::yield();  // a long read goes on after the others' turns
      continue;
    }
    timeout_in_ms t = WAIT_FOREVER;
    _sleeping_until = clock::time_point::max();
    if (!_timers.empty()) {
      _sleeping_until = _timers.begin()->first;
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(_sleeping_until - clock::now())
              .count();
      t = static_cast<timeout_in_ms>(std::clamp<int64_t>(ms + 1, 1, 1 << 30));
    }
    (void)_wake.wait(t);
    (void)_wake.reset();
    _sleeping_until = clock::time_point::min();
  }
}
