// The monitor worker, the event consumer and the event router.
#include "monitor.h"

#include <sys/socket.h>

#include <memory>
#include <utility>

#include "error.h"
#include "error_manager.h"
#include "qv_comm_server.h"
#include "qv_manager.h"
#include "qv_monitor.h"
#include "qv_raw.h"
#include "qv_text.h"
#include "sfile.h"

namespace {

monitor_worker_t::login_check_t& login_check() {
  static monitor_worker_t::login_check_t f;
  return f;
}

monitor_worker_t::request_handler_t& request_handler() {
  static monitor_worker_t::request_handler_t f;
  return f;
}

mevent_consumer_t::desc_attach_t desc_attach = nullptr;
mevent_consumer_t::desc_detach_t desc_detach = nullptr;

// The monitor message of an event, which takes the event over; null for an
// event of no known kind (deleted).
QV_Data_t* message_of(MonitorEvent* e) {
  switch (e->GetType()) {
    case MonitorEvent::kClient: {
      auto* m = new QV_Integer_t(e->clientId);
      delete e;
      return m;
    }
    case MonitorEvent::kQuery:
      return new QV_MonitorUpdate_t(e);
    case MonitorEvent::kOpTree:
      return new QV_OperatorUpdate_t(e);
    case MonitorEvent::kOpGroup:
      return new QV_Group_t(e);
  }
  delete e;
  return nullptr;
}

// Sends one whole message under the connection's send mutex, so that the
// worker's replies and the consumer's messages never interleave on the
// stream. 1, or what SendData answered.
int send_whole(QV_Comm_Server_t& comm, QV_Manager_t& manager, QV_Data_t& m, smutex_t* mutex) {
  if (mutex != nullptr) W_COERCE(mutex->acquire());
  const int r = comm.SendData(manager, m);
  if (mutex != nullptr) mutex->release();
  return r;
}

}  // namespace

// ---------------------------------------------------------------- consumer

mevent_consumer_t::mevent_consumer_t(sfile_t* s, SSL* tls, smutex_t* send_mutex)
    : tarvthread_t(102, s != nullptr ? s->fd() : -1),
      _socket(s),
      _tls(tls),
      _send_mutex(send_mutex) {}

namespace {

void close_and_delete(sfile_t* s) {
  if (s != nullptr && s->is_open()) (void)s->close();
  delete s;
}

}  // namespace

mevent_consumer_t::~mevent_consumer_t() {
  close_and_delete(_socket);
  _socket = nullptr;
  while (_queue.size() != 0) {
    MonitorEvent* e = nullptr;
    W_COERCE(_queue.DeqItem(e));
    delete e;
  }
}

bool mevent_consumer_t::Offer(MonitorEvent* e) {
  if (e == nullptr) return false;
  if (_stopping || _queue.size() >= max_queued) {
    delete e;
    ++_dropped;
    return false;
  }
  W_COERCE(_queue.EnqItem(e));
  return true;
}

void mevent_consumer_t::Stop() {
  if (_stopping) return;
  _stopping = true;
  W_COERCE(_queue.EnqItem(nullptr));  // the end, after what is queued
}

void mevent_consumer_t::SetDescriptorTable(desc_attach_t attach, desc_detach_t detach) {
  desc_attach = attach;
  desc_detach = detach;
}

bool mevent_consumer_t::NextEvent(MonitorEvent*& e) {
  e = nullptr;
  W_COERCE(_queue.DeqItem(e));
  return e != nullptr;
}

bool mevent_consumer_t::NextMessage(std::unique_ptr<QV_Data_t>& m) {
  m.reset();
  MonitorEvent* e = nullptr;
  if (!NextEvent(e)) return false;
  m.reset(message_of(e));
  return true;
}

void mevent_consumer_t::run() {
  ClientDesc own(fd);
  ClientDesc* table = desc_attach != nullptr ? desc_attach(fd) : nullptr;
  borrow(table != nullptr ? table : &own);
  {
    QV_Comm_Server_t comm(*_socket, _tls);
    QV_Manager_t manager(QV_Side::kServer);
    bool broken = false;
    MonitorEvent* e = nullptr;
    while (NextEvent(e)) {
      if (broken) {
        delete e;
        continue;
      }
      std::unique_ptr<QV_Data_t> m(message_of(e));
      if (m == nullptr) continue;
      if (send_whole(comm, manager, *m, _send_mutex) == 1) {
        ++_sent;
      } else {
        broken = true;
      }
    }
  }
  // The schema lookups end their transactions; one left by a failure must
  // not outlive the descriptor.
  if (xct() != nullptr) (void)abort_xct();
  cd = nullptr;
  if (table != nullptr && desc_detach != nullptr) desc_detach(fd);
}

// ---------------------------------------------------------------- router

mevent_router_t& mevent_router_t::instance() {
  static mevent_router_t r;
  return r;
}

bool mevent_router_t::Register(mevent_consumer_t* c) {
  W_COERCE(_mutex.acquire());
  const bool room = static_cast<int>(_consumers.size()) < max_consumers;
  if (room) _consumers.push_back(c);
  _mutex.release();
  return room;
}

void mevent_router_t::Unregister(mevent_consumer_t* c) {
  W_COERCE(_mutex.acquire());
  std::erase(_consumers, c);
  _mutex.release();
}

void mevent_router_t::Route(const MonitorEvent& e) {
  if (_consumers.empty()) return;
  W_COERCE(_mutex.acquire());
  for (mevent_consumer_t* c : _consumers) (void)c->Offer(e.Clone());
  _mutex.release();
}

// ---------------------------------------------------------------- worker

void monitor_worker_t::SetLoginCheck(login_check_t check) { login_check() = std::move(check); }

void monitor_worker_t::SetRequestHandler(request_handler_t handler) {
  request_handler() = std::move(handler);
}

monitor_worker_t::monitor_worker_t(sfile_t* s, SSL* tls)
    : tarvthread_t(103, s != nullptr ? s->fd() : -1), _socket(s), _tls(tls) {}

monitor_worker_t::~monitor_worker_t() {
  // A worker that never made its consumer still holds the socket.
  if (_consumer == nullptr) close_and_delete(_socket);
  _socket = nullptr;
  delete _consumer;
}

bool monitor_worker_t::login(QV_Data_t& request, QV_Data_t*& reply) {
  auto& a = static_cast<QV_AuthenticateData_t&>(request);
  const std::string_view user = a.UserName();
  const bool ok = user == monitor_user && login_check() && login_check()(user, a.Password());
  a.ForgetPassword();
  if (!ok) {
    IntError(tarvUSER_NOT_AUTHENTICATED) << "monitor login " << ELoc(__FILE_NAME__, __LINE__);
    reply = cd->em->CreateResponse();
    return false;
  }
  if (_consumer == nullptr) {
    _consumer = new mevent_consumer_t(_socket, _tls, &_send_mutex);
    W_COERCE(_consumer->fork());
    if (!mevent_router_t::instance().Register(_consumer)) {
      IntError(tarvFAILURE) << "too many monitor connections " << ELoc(__FILE_NAME__, __LINE__);
      reply = cd->em->CreateResponse();
      return false;
    }
  }
  reply = new QV_SuccessMsg_t();
  return true;
}

void monitor_worker_t::run() {
  ClientDesc desc(fd);
  borrow(&desc);
  QV_Comm_Server_t comm(*_socket, _tls);
  QV_Manager_t manager(QV_Side::kServer);
  sockaddr_storage peer{};
  int len = sizeof peer;
  const bool has_peer = !_socket->getpeername(reinterpret_cast<sockaddr*>(&peer), &len).is_error();
  manager.SetConnection(_tls != nullptr, has_peer ? reinterpret_cast<sockaddr*>(&peer) : nullptr,
                        has_peer ? static_cast<socklen_t>(len) : 0);
  for (bool serving = true; serving;) {
    QV_Data_t* request = nullptr;
    const int got = comm.RecvData(manager, request);
    std::unique_ptr<QV_Data_t> owned(request);
    // The end, a read error, or a message the manager refused (RecvData
    // has told the client why).
    if (got != 1) break;
    if (request->GetPktType() == QV_Exit_t::kPktType) break;
    desc.em->Reset();
    QV_Data_t* reply = nullptr;
    if (request->GetPktType() == QV_AuthenticateData_t::kPktType) {
      if (login(*request, reply)) {
        manager.LoginAccepted();
        _logged_in = true;
      } else {
        serving = false;
      }
    } else if (!manager.LoggedIn()) {
      // The port data the manager lets through before a login: a monitor
      // client has nothing to ask before it is in.
      IntError(tarvUSER_NOT_AUTHENTICATED)
          << "monitor request before login " << ELoc(__FILE_NAME__, __LINE__);
      reply = desc.em->CreateResponse();
    } else if (request_handler()) {
      reply = request_handler()(*request, *this);
    } else {
      IntError(tarvCOMMAND_NOT_FOUND) << "on the monitor port " << ELoc(__FILE_NAME__, __LINE__);
      reply = desc.em->CreateResponse();
    }
    if (reply != nullptr) {
      std::unique_ptr<QV_Data_t> r(reply);
      if (send_whole(comm, manager, *r, &_send_mutex) != 1) serving = false;
    }
  }
  end();
  cd = nullptr;  // the descriptor was this run's
}

void monitor_worker_t::end() {
  if (xct() != nullptr) (void)abort_xct();
  if (_consumer == nullptr) {
    (void)_socket->close();
    return;
  }
  mevent_router_t::instance().Unregister(_consumer);
  // Shut down under the consumer: a write it waits on fails, and it stops.
  (void)_socket->shutdown(SHUT_RDWR);
  _consumer->Stop();
  W_COERCE(_consumer->wait());
  delete _consumer;  // and with it the socket object
  _consumer = nullptr;
  _socket = nullptr;
}
