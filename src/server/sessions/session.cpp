// The session loop: one client at a time, each request handed to the
// dispatcher and its reply sent; what goes back to the pre-login stage; the
// clean-up after a client that left or died; the count of serving sessions
// the shutdown waits for.
#include "session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "dispatcher.h"
#include "error_manager.h"
#include "listener.h"
#include "login_backoff.h"
#include "monitor.h"
#include "monitor_event.h"
#include "pcomm.h"
#include "prelogin.h"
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
#include "sfile_handler.h"
#include "shutdown.h"
#include "storage/catalog_ops.h"

namespace {

void lock(smutex_t& m, const char* what) {
  w_rc_t rc = m.acquire();
  if (rc.is_error()) fatal_rc(rc, what);
}

// At least 1: a sleep of 0 is no sleep to the thread package, but a fault.
timeout_in_ms ms_until(login_backoff_t::time_point at) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - login_backoff_t::clock::now())
          .count();
  return static_cast<timeout_in_ms>(std::clamp<int64_t>(ms, 1, 1 << 30));
}

// Whether the client at fd sends again (bytes, its end or an error, which
// the read that follows tells apart) within grace. The wait is on a handle
// of its own: the socket's handle may keep the readiness of an earlier
// wait that timed out, which would end this one at once.
bool comesWithin(int fd, timeout_in_ms grace) {
  char b;
  const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  sfile_read_hdl_t h(fd);
  w_rc_t rc = h.wait(grace);
  return !(rc.is_error() && rc.err_num() == stTIMEOUT);
}

// What a logged-in session keeps between its requests while the stage
// holds it and no thread serves it.
struct session_state_t final : idle_session_t {
  ~session_state_t() override { delete scheduler; }

  SSL* ssl = nullptr;  // the stage's until its login is accepted
  QV_Manager_t manager{QV_Side::kServer};
  std::unique_ptr<QV_Comm_Server_t> comm;  // with what it read ahead
  NewScheduler* scheduler = nullptr;
  Endpoint self, control, catalog;
  uint32_t source = 0;
  bool staged = false;  // came through the pre-login stage
};

}  // namespace

work_queue_t<BaseClientDesc>* session_thread_t::reserved_q = nullptr;
int session_thread_t::_free_pool_threads = 0;

w_rc_t session_thread_t::queue(ClientDesc& desc, bool administrator) {
  if (administrator && reserved_q != nullptr &&
      _free_pool_threads <= static_cast<int>(work_q->size()))
    return reserved_q->EnqItem(&desc);
  return work_q->EnqItem(&desc);
}

void session_thread_t::end_after_reply() {
  if (auto* t = dynamic_cast<session_thread_t*>(bpthread_t::me()); t != nullptr) {
    t->_end_after_reply = true;
  }
}

void session_thread_t::login_refused(const std::string& user) {
  if (auto* t = dynamic_cast<session_thread_t*>(bpthread_t::me()); t != nullptr) {
    t->_login_refused = true;
    t->_refused_user = user;
  }
}

void session_thread_t::run() {
  for (;;) {
    if (exiting()) return;
    BaseClientDesc* next = nullptr;
    if (_reserved) {
      (void)reserved_q->DeqItem(next);
    } else {
      ++_free_pool_threads;
      (void)work_q->DeqItem(next);
      --_free_pool_threads;
    }
    if (next == nullptr) {
      prepare_exit();
      return;
    }
    serve(*static_cast<ClientDesc*>(next));
  }
}

void session_thread_t::serve(ClientDesc& desc) {
  borrow(&desc);
  fillMsgHeader();
  lock(quiesce_mutex, "quiesce_mutex");
  ++active_client_threads;
  quiesce_mutex.release();
  fd = desc.sock;
  volId = VOLIDCAT;
  diskId = 0;
  sfile_t& f = *desc.shdl;
  // A session parked with the stage comes back as it was left; any other
  // client starts here.
  std::unique_ptr<session_state_t> st;
  if (prelogin_stage != nullptr) {
    st.reset(static_cast<session_state_t*>(prelogin_stage->resume(fd).release()));
  }
  prelogin_stage_t::handover_t h;
  bool inStage = false;  // the stage still owns the connection
  if (st == nullptr) {
    st = std::make_unique<session_state_t>();
    // The client's scheduler, empty; the names of temporary relations it
    // keeps between plans are the client's and go with it.
    st->scheduler = new NewScheduler;
    if (monitor_on != 0) mevent_router_t::instance().Route(MonitorEventClient(desc.sock));
    for (Endpoint* ep : {&st->self, &st->control, &st->catalog}) {
      if (MasterPComm->makeEndpoint(*ep) != 0) {
        BaseErrorManager::FatalError("Fatal Error 3 occurred: a session's endpoint");
      }
    }
    const char* v = std::getenv("VERBOSE_LEVEL");
    desc.verbose(v != nullptr && *v != '\0' ? std::atoi(v) : 0);
    desc.GetErrMan()->Reset();
    // A client of the stage comes with its login; one entered by hand (the
    // tests) is read from the start, plain, its waits bounded until it has
    // logged in.
    st->staged = prelogin_stage != nullptr && prelogin_stage->take(fd, h);
    inStage = st->staged;
    st->ssl = h.ssl;
    st->manager = h.manager;
    if (!st->staged) {
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      if (::getpeername(f.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) peer_len = 0;
      st->manager.SetConnection(false, peer_len != 0 ? reinterpret_cast<sockaddr*>(&peer) : nullptr,
                                peer_len);
    }
    (void)st->manager.PeerIPv4(st->source);
    st->comm = std::make_unique<QV_Comm_Server_t>(f, st->ssl);
    st->comm->SetReadTimeout(st->staged
                                 ? timeout_in_ms{WAIT_FOREVER}
                                 : static_cast<timeout_in_ms>(prelogin_stage_t::login_timeout));
  }
  new_scheduler = std::exchange(st->scheduler, nullptr);
  epSelf = std::exchange(st->self, Endpoint());
  epControl = std::exchange(st->control, Endpoint());
  epCatalog = std::exchange(st->catalog, Endpoint());
  SSL*& ssl = st->ssl;
  QV_Manager_t& manager = st->manager;
  QV_Comm_Server_t& comm = *st->comm;
  const uint32_t source = st->source;
  // While it serves the client, an operator that delivers results reaches
  // the client through this transport (the session waits for its plans).
  set_client_transport(fd, &comm);
  std::unique_ptr<QV_Data_t> next = std::move(h.login);
  // Where the connection goes at the end, when not closed here: back to the
  // stage with a refusal to answer at `answerAt`, logged out, or parked.
  enum { kClose, kRefused, kLoggedOut, kParked } handBack = kClose;
  std::unique_ptr<QV_Data_t> refusal;
  login_backoff_t::time_point answerAt{};
  // A client taken after the shutdown began is not served.
  bool alive = !shutdown_was_requested();
  bool died = !alive;
  bool exited = false;
  while (alive) {
    std::unique_ptr<QV_Data_t> request = std::move(next);
    int result = 1;
    if (request == nullptr) {
      // A logged-in session with nothing attached waits only a moment on
      // this thread for its next request, then with the stage, on none.
      if (st->staged && desc.authId[0] != '\0' && xct() == nullptr && comm.ReadAhead() == 0 &&
          (ssl == nullptr || SSL_pending(ssl) == 0) && !shutdown_was_requested()) {
        if (!comesWithin(f.fd(), idle_grace)) {
          handBack = kParked;
          break;
        }
      }
      QV_Data_t* received = nullptr;
      result = comm.RecvData(manager, received);
      request.reset(received);
      if (result != 1) {
        died = true;
        break;
      }
    }
    if (request->GetPktType() == QV_Exit_t::kPktType) {
      exited = true;
      break;
    }
    ++bpthread_t::unet_read_cnt;
    bpthread_t::unet_read_size += request->dataLen;
    ++desc.header._query;
    desc.header._priority = 0;
    const bool login = request->GetPktType() == QV_AuthenticateData_t::kPktType;
    const bool wasIn = desc.authId[0] != '\0';
    _login_refused = false;
    // A login the stage did not hand over (a session logged in already)
    // takes its turn like the stage's: one check at a time per address and
    // per user, after their delays.
    std::string turnUser;
    const bool ownTurn =
        login && !inStage &&
        loginBackoffKey(static_cast<QV_AuthenticateData_t*>(request.get())->GetText(), turnUser);
    if (ownTurn) {
      for (;;) {
        const auto now = login_backoff_t::clock::now();
        const auto at = login_backoff.not_before(source, turnUser, now);
        if (at <= now) break;
        me()->sleep(std::min<timeout_in_ms>(ms_until(at), 50));
      }
      login_backoff.checking(source, turnUser);
    }
    // A logged-in session's failures carry their reasons (a data server's
    // among them) to the client; a login's stay in the server's log.
    if (BaseErrorManager* em = desc.GetErrMan(); em != nullptr && em->AsServerErrorManager())
      em->AsServerErrorManager()->ReplyWithInternalText(wasIn && !login);
    std::unique_ptr<QV_Data_t> reply(dispatcher(request.get(), fd));
    const bool in = desc.authId[0] != '\0';
    if (login) {
      const auto now = login_backoff_t::clock::now();
      if (_login_refused) answerAt = login_backoff.refused(source, _refused_user, now);
      if (ownTurn) {
        login_backoff.checked(source, turnUser);
        if (prelogin_stage != nullptr) prelogin_stage->checkEnded();
      }
      if (in && !wasIn) {
        login_backoff.accepted(source, desc.authId);
        manager.LoginAccepted();
        comm.SetReadTimeout(WAIT_FOREVER);
        if (inStage) prelogin_stage->release(fd);
        inStage = false;
      } else if (st->staged && !in && !_end_after_reply) {
        // Not logged in (any more): the connection waits in the stage, the
        // refusal's answer there too, and this thread is free.
        if (wasIn) {
          manager.LoginEnded();
          handBack = kLoggedOut;
        } else {
          handBack = kRefused;
          refusal = std::move(reply);
          if (!_login_refused) answerAt = now;
        }
      } else if (_login_refused) {
        // A session that stays logged in waits for its own refusal.
        me()->sleep(ms_until(answerAt));
      }
    }
    if (handBack == kRefused) break;
    if (request->GetPktType() != QV_PortData_t::kPktType && reply != nullptr) {
      result = comm.SendData(manager, *reply);
      ++bpthread_t::unet_write_cnt;
      bpthread_t::unet_write_size += reply->dataLen;
    }
    reply.reset();
    request.reset();
    if (result != 1) {
      died = true;
      handBack = kClose;
      break;
    }
    if (handBack == kLoggedOut) break;
    // The session that asked for the shutdown ends after its reply, and so
    // does one whose transaction could not be ended.
    if (shutdown_was_requested() || _end_after_reply) break;
  }
  if (handBack == kParked) {
    set_client_transport(fd, nullptr);
    st->scheduler = std::exchange(new_scheduler, nullptr);
    st->self = std::exchange(epSelf, Endpoint());
    st->control = std::exchange(epControl, Endpoint());
    st->catalog = std::exchange(epCatalog, Endpoint());
    scheduler = nullptr;
    std::unique_ptr<idle_session_t> idle(st.release());
    if (!prelogin_stage->park(desc, idle)) {
      // The stage cannot hold it (it stopped): the session ends here.
      st.reset(static_cast<session_state_t*>(idle.release()));
      new_scheduler = std::exchange(st->scheduler, nullptr);
      epSelf = std::exchange(st->self, Endpoint());
      epControl = std::exchange(st->control, Endpoint());
      epCatalog = std::exchange(st->catalog, Endpoint());
      handBack = kClose;
      died = true;
    }
  }
  if (handBack != kParked) {
    // What the client left: its transaction, its database and temporaries.
    endSessionDb(fd, died, exited);
    if (monitor_on != 0) mevent_router_t::instance().Route(MonitorEventClient(-fd));
    set_client_transport(fd, nullptr);
  }
  _end_after_reply = false;
  // From here on the connection is the stage's, or closed.
  if (handBack == kRefused) {
    prelogin_stage->refused(fd, std::move(refusal), answerAt);
  } else if (handBack == kLoggedOut) {
    prelogin_stage->loggedOut(desc, ssl, manager);
  } else if (handBack == kClose) {
    if (inStage) prelogin_stage->release(fd);
    QV_TlsEnd(ssl);
    (void)f.close();
    lock_cltab();
    cltab._destroy(fd);  // deletes desc and its file object
    cltab.mutex.release();
  }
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
