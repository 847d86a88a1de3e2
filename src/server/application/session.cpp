// The session loop: one client at a time, each request handed to the
// dispatcher and its reply sent; the clean-up after a client that left or
// died; the count of serving sessions the shutdown waits for.
#include "session.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "dispatcher.h"
#include "error_manager.h"
#include "listener.h"
#include "pcomm.h"
#include "pmain.h"
#include "qv_comm_server.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_request.h"
#include "qv_text.h"
#include "qv_tls.h"
#include "schedule/new_scheduler.h"
#include "server_globals.h"
#include "session_db.h"
#include "sfile.h"
#include "storage/catalog_ops.h"

timeout_in_ms session_thread_t::login_timeout = 30000;
timeout_in_ms session_thread_t::first_delay = 200;
timeout_in_ms session_thread_t::max_delay = 5000;

namespace {

SSL_CTX* tls_ctx = nullptr;

void lock(smutex_t& m, const char* what) {
  w_rc_t rc = m.acquire();
  if (rc.is_error()) fatal_rc(rc, what);
}

// The first byte of a TLS connection is a handshake record (22); a plain
// request's header begins with the high byte of a packet type, 0.
constexpr unsigned char kTlsHandshake = 22;

// Peeks at the connection's first byte within the login time-out: 1 for
// TLS, 0 for plain, -1 when the client sent nothing in time or left.
int first_byte_is_tls(sfile_t& f) {
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::recv(f.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) return b == kTlsHandshake ? 1 : 0;
    if (n == 0) return -1;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (f.wait_read(session_thread_t::login_timeout).is_error()) return -1;
  }
}

}  // namespace

void set_session_tls(ssl_ctx_st* ctx) { tls_ctx = ctx; }

void session_thread_t::end_after_reply() {
  if (auto* t = dynamic_cast<session_thread_t*>(bpthread_t::me()); t != nullptr) {
    t->_end_after_reply = true;
  }
}

void session_thread_t::run() {
  for (;;) {
    if (exiting()) return;
    BaseClientDesc* next = nullptr;
    (void)work_q->DeqItem(next);
    if (next == nullptr) {
      prepare_exit();
      return;
    }
    serve(*static_cast<ClientDesc*>(next));
  }
}

void session_thread_t::serve(ClientDesc& desc) {
  borrow(&desc);
  // The client's scheduler, empty; the names of temporary relations it
  // keeps between plans are the client's and go with it.
  new_scheduler = new NewScheduler;
  fillMsgHeader();
  lock(quiesce_mutex, "quiesce_mutex");
  ++active_client_threads;
  quiesce_mutex.release();
  fd = desc.sock;
  volId = VOLIDCAT;
  diskId = 0;
  for (Endpoint* ep : {&epSelf, &epControl, &epCatalog}) {
    if (MasterPComm->makeEndpoint(*ep) != 0) {
      BaseErrorManager::FatalError("Fatal Error 3 occurred: a session's endpoint");
    }
  }
  const char* v = std::getenv("VERBOSE_LEVEL");
  desc.verbose(v != nullptr && *v != '\0' ? std::atoi(v) : 0);
  desc.GetErrMan()->Reset();

  sfile_t& f = *desc.shdl;
  SSL* ssl = nullptr;
  QV_Manager_t manager(QV_Side::kServer);
  // A client taken after the shutdown began is not served.
  const int tls = shutdown_was_requested() ? -1 : first_byte_is_tls(f);
  bool alive = tls >= 0;
  if (tls == 1) {
    if (tls_ctx == nullptr || (ssl = QV_TlsAccept(tls_ctx, f, login_timeout)) == nullptr) {
      alive = false;
    }
  }
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  if (::getpeername(f.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) peer_len = 0;
  manager.SetConnection(ssl != nullptr,
                        peer_len != 0 ? reinterpret_cast<sockaddr*>(&peer) : nullptr, peer_len);
  QV_Comm_Server_t comm(f, ssl);
  comm.SetReadTimeout(login_timeout);
  int failed_logins = 0;
  bool died = !alive;
  while (alive) {
    QV_Data_t* request = nullptr;
    const int got = comm.RecvData(manager, request);
    if (got != 1) {
      delete request;
      died = true;
      break;
    }
    if (request->GetPktType() == QV_Exit_t::kPktType) {
      delete request;
      break;
    }
    ++bpthread_t::unet_read_cnt;
    bpthread_t::unet_read_size += request->dataLen;
    ++desc.header._query;
    desc.header._priority = 0;
    const bool login = request->GetPktType() == QV_AuthenticateData_t::kPktType;
    QV_Data_t* reply = dispatcher(request, fd);
    int result = got;
    if (login && (reply == nullptr || reply->GetPktType() != QV_SuccessMsg_t::kPktType)) {
      // A refused login waits before it is answered, longer each time, so
      // that guessing passwords costs time.
      timeout_in_ms d = first_delay;
      for (int i = 0; i < failed_logins && d < max_delay; ++i) d *= 2;
      ++failed_logins;
      me()->sleep(d < max_delay ? d : max_delay);
    }
    if (desc.authId[0] != '\0') {
      manager.LoginAccepted();
      comm.SetReadTimeout(WAIT_FOREVER);
    }
    if (request->GetPktType() != QV_PortData_t::kPktType && reply != nullptr) {
      result = comm.SendData(manager, *reply);
      ++bpthread_t::unet_write_cnt;
      bpthread_t::unet_write_size += reply->dataLen;
    }
    delete reply;
    delete request;
    if (result != 1) {
      died = true;
      break;
    }
    // The session that asked for the shutdown ends after its reply, and so
    // does one whose transaction could not be ended.
    if (shutdown_was_requested() || _end_after_reply) break;
  }
  // A client that died leaves its database closed and its temporary
  // relations dropped.
  if (died) closeDeadClientDb();

  // Whatever ended the session, no transaction passes to the next client.
  // An abort that fails is reported; the next client still starts clean.
  if (xct() != nullptr && tarv_abort_xct_1() != 0) {
    std::cerr << "Client " << fd << ": its transaction could not be aborted:" << std::endl
              << desc.GetErrMan()->GetInternalErrorString() << std::endl;
  }
  // One that left with a database open does not leave its catalog behind.
  releaseSessionDb();
  _end_after_reply = false;
  QV_TlsEnd(ssl);
  (void)f.close();
  lock_cltab();
  cltab._destroy(fd);  // deletes desc and its file object
  cltab.mutex.release();
  borrow(nullptr);
  delete new_scheduler;  // its trees and pending operators with it
  new_scheduler = nullptr;
  scheduler = nullptr;
  for (Endpoint* ep : {&epSelf, &epControl, &epCatalog}) {
    if (ep->isValid()) (void)ep->destroy();
    *ep = Endpoint();  // destroyed: the thread must not release it again
  }
  fd = -1;
  lock(quiesce_mutex, "quiesce_mutex");
  if (--active_client_threads == 0) quiesce_clients.broadcast();
  quiesce_mutex.release();
}
