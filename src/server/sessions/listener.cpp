// The client table and the client listener: accept, socket options,
// registration under a session number, hand-over to the session pool.
#include "listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <iostream>

#include "access/multiplex_fetch.h"
#include "pcomm.h"
#include "prelogin.h"
#include "server_globals.h"
#include "session.h"
#include "sfile.h"
#include "w_error.h"

cltab_t cltab;

void lock_cltab() {
  w_rc_t rc = cltab.mutex.acquire();
  if (rc.is_error()) fatal_rc(rc, "the client table's mutex");
}

void set_client_transport(int sock, QV_Comm_t* transport) {
  lock_cltab();
  if (clbuf_t* e = cltab._find(sock)) e->transport = transport;
  cltab.mutex.release();
}

namespace {

// The operators' way to a client by its handle: the slot is the socket
// descriptor, checked against the generation the table gave its client.
class cltab_lookup_t final : public ClientLookup {
 public:
  QV_Comm_t* find(int32_t slot, uint32_t generation) override {
    lock_cltab();
    const clbuf_t* e = cltab._find(slot);
    QV_Comm_t* t = e != nullptr && e->generation == generation ? e->transport : nullptr;
    cltab.mutex.release();
    return t;
  }
  bool generationOf(int32_t slot, uint32_t& generation) override {
    lock_cltab();
    const clbuf_t* e = cltab._find(slot);
    if (e != nullptr) generation = e->generation;
    cltab.mutex.release();
    return e != nullptr;
  }
};

}  // namespace

ClientLookup& cltab_lookup() {
  static cltab_lookup_t lookup;
  return lookup;
}

clbuf_t* cltab_t::_create(int sock) {
  if (++_generations == 0) ++_generations;
  auto entry = std::make_unique<clbuf_t>(sock, _generations);
  clbuf_t* e = entry.get();
  _table[sock] = std::move(entry);
  return e;
}

clbuf_t* cltab_t::_find(int sock) {
  auto it = _table.find(sock);
  return it == _table.end() ? nullptr : it->second.get();
}

void cltab_t::_destroy(int sock) { _table.erase(sock); }

void cltab_t::notifyShutdown(int except) {
  lock_cltab();
  for (auto& [fd, entry] : _table) {
    if (fd != except && entry->desc.shdl != nullptr) (void)entry->desc.shdl->cancel();
  }
  mutex.release();
}

listener_t::listener_t(int sock, bool with_pool)
    : smthread_t(t_regular, false, false, "listener_t", 0),
      _sock(sock),
      _listen(std::make_unique<sfile_t>(sock)),
      _with_pool(with_pool) {
  _lookupBefore = ClientLookup::install(&cltab_lookup());
  if (!_with_pool) return;
  _stage = std::make_unique<prelogin_stage_t>();
  if (w_rc_t rc = _stage->fork(); rc.is_error())
    fatal_rc(rc, "the pre-login stage cannot be started");
  prelogin_stage = _stage.get();
  const int n = tarvthread_t::max_threads;
  tarvthread_t::pthreads = new tarvthread_t*[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) {
    auto* t = new session_thread_t(i);
    t->nodeId = static_cast<uint16_t>(PComm::master_node_id());
    tarvthread_t::pthreads[i] = t;
    w_rc_t rc = t->fork();
    if (rc.is_error()) fatal_rc(rc, "a session thread cannot be started");
  }
  if (session_thread_t::reserved_q != nullptr) {
    _reserved = new session_thread_t(n, true);
    _reserved->nodeId = static_cast<uint16_t>(PComm::master_node_id());
    if (w_rc_t rc = _reserved->fork(); rc.is_error())
      fatal_rc(rc, "the administrator's session thread cannot be started");
  }
}

listener_t::~listener_t() {
  (void)ClientLookup::install(_lookupBefore);
  _listen.reset();
  if (!_with_pool || tarvthread_t::pthreads == nullptr) return;
  for (int i = 0; i < tarvthread_t::max_threads; ++i) {
    tarvthread_t* t = tarvthread_t::pthreads[i];
    if (t == nullptr) continue;
    (void)t->wait();
    delete t;
  }
  delete[] tarvthread_t::pthreads;
  tarvthread_t::pthreads = nullptr;
  if (_reserved != nullptr) {
    (void)_reserved->wait();
    delete _reserved;
    _reserved = nullptr;
  }
  // No session thread can give the stage a connection back any longer.
  _stage->stop();
  (void)_stage->wait();
  prelogin_stage = nullptr;
  _stage.reset();
}

void listener_t::shutdown() {
  _stopping = true;
  if (_listen == nullptr) return;
  (void)_listen->cancel();
  (void)_listen->close();
}

namespace {

// Errors of accept that concern one connection or a passing shortage, after
// which the listener goes on.
bool transient(int e) {
  return e == ECONNABORTED || e == EINTR || e == EAGAIN || e == EMFILE || e == ENFILE ||
         e == ENOBUFS || e == ENOMEM || e == EPROTO || e == EPERM;
}

// A client socket never lingers: a close that waited for unsent replies
// would hold the one operating-system thread every session runs on for as
// long, whenever a client stops reading. Without it the system still sends
// what is queued, then the end of the connection, after the close returns.
bool set_options(sfile_t& f) {
  int one = 1;
  int sndbuf = 32768;
  return !f.setsockopt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one)
              .is_error() &&
         !f.setsockopt(SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&sndbuf), sizeof sndbuf)
              .is_error();
}

}  // namespace

sfile_t* open_accepted(int fd) {
  auto* conn = new (std::nothrow) sfile_t(-1);
  if (conn == nullptr || conn->_open(fd, sfile_common_t::rd | sfile_common_t::wr).is_error()) {
    std::cerr << "running out of space for file handler" << std::endl;
    ::close(fd);
    delete conn;
    return nullptr;
  }
  if (!set_options(*conn)) {
    (void)conn->close();
    delete conn;
    return nullptr;
  }
  return conn;
}

void listener_t::run() {
  int taken = 0;  // since the last wait
  for (;;) {
    if (_stopping) return;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Connections already queued are taken one after another, without a
    // wait for each: a burst drains at the pace of accept calls, not of the
    // idle thread's polls of every descriptor.
    const int fd = ::accept4(_sock, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        taken = 0;
        w_rc_t rc = _listen->wait_read(WAIT_FOREVER);
        if (rc.is_error() && rc.err_num() == stHANDLEDOWN) return;  // shutdown()
        if (rc.is_error()) fatal_rc(rc, "the client listener's wait");
        continue;
      }
      if (transient(e)) {
        // A shortage of descriptors passes when sessions end; the client
        // waits in the backlog meanwhile.
        me()->sleep(e == EMFILE || e == ENFILE ? 100 : 1);
        continue;
      }
      w_rc_t rc = RC2(fcOS, e);
      std::cerr << "listener receives bad wait... " << rc << "  Exiting..." << std::endl;
      ::close(_sock);
      W_FATAL(fcINTERNAL);
    }
    if (++taken % 32 == 0) me()->yield();  // the other threads run during a long burst
    if (_stopping) {
      ::close(fd);
      return;
    }
    sfile_t* conn = open_accepted(fd);
    if (conn == nullptr) continue;
    lock_cltab();
    clbuf_t* entry = cltab._create(fd);
    entry->desc.shdl = conn;
    entry->desc.header._session = _session_counter++;
    cltab.mutex.release();
    // Until it has logged in the connection is the stage's, on no session
    // thread.
    if (_stage != nullptr) {
      _stage->admit(entry->desc, addr);
    } else {
      (void)tarvthread_t::work_q->EnqItem(&entry->desc);
    }
  }
}
