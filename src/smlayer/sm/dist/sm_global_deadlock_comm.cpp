// Deadlock communicators: threads, peer watching and sending shared by both
// sides, the data server's client communicator (registration, following a
// restarted server, waits-for lists in messages of 16 pairs) and the central
// server's communicator (client table, death notices, sends for the detector).
#include "dist/sm_global_deadlock_comm.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "base/sm_base.h"
#include "base/smthread.h"
#include "comm_errors.h"
#include "errlog.h"
#include "interface/sm.h"
#include "w_base.h"

// ---------------------------------------------------------------- threads

// A communicator's receiver (dispatches until the communicator is done) or
// its timer (ticks until told to stop).
class DeadlockCommThread : public smthread_t {
 public:
  DeadlockCommThread(DeadlockCommunicator& comm, bool timer, const char* name)
      : smthread_t(t_regular, false, false, name, WAIT_FOREVER), _comm(comm), _isTimer(timer) {}

 protected:
  void run() override {
    if (_isTimer) {
      _comm.TimerLoop();
      return;
    }
    // Only this process's own messaging can fail here: peers' messages are
    // checked and dropped, never returned.
    while (!_comm.Done()) W_COERCE(_comm.RcvAndDispatchMsg());
  }

 private:
  DeadlockCommunicator& _comm;
  const bool _isTimer;
};

// ---------------------------------------------------------------- common

namespace {

// Sets the header of a message that carries no ids.
void Fill(DeadlockMsg& m, DeadlockMsgType type, uint32_t client) {
  m.SetMsgType(type);
  m.SetComplete(true);
  m.ResetCount();
  m.SetClientId(client);
}

bool IsDeadError(const w_rc_t& rc) { return rc.is_error() && rc.err_num() == ocommDEAD; }

// A whole message of a type without ids, in a buffer of its own: threads
// other than the receiver must not touch the shared send buffer.
void FillFresh(Buffer& b, DeadlockMsgType type, uint32_t client) {
  std::memset(b.start(), 0, static_cast<size_t>(b.max()));
  DeadlockMsgHeader(type, client).EncodeHeader(b.start());
  b.reset();
}

}  // namespace

DeadlockCommunicator::DeadlockCommunicator(CommSystem& comm, const char* role, int32_t tick_ms)
    : _comm(comm), _role(role), _tickMs(tick_ms > 0 ? tick_ms : 1) {}

DeadlockCommunicator::~DeadlockCommunicator() {
  // The sides retire their threads before they let go of their endpoints.
  w_assert(_receiver == nullptr && _timer == nullptr);
}

int64_t DeadlockCommunicator::NowMs() { return sthread_t::clock_now().msecs(); }

void DeadlockCommunicator::Log(const char* what, uint32_t id) {
  if (smlevel_0::errlog != nullptr) {
    smlevel_0::errlog->stream() << error_prio << _role << ": " << what;
    if (id != DeadlockMsgHeader::noId) smlevel_0::errlog->stream() << " (client " << id << ")";
    smlevel_0::errlog->stream() << flushl;
    return;
  }
  std::cerr << _role << ": " << what;
  if (id != DeadlockMsgHeader::noId) std::cerr << " (client " << id << ")";
  std::cerr << std::endl;
}

void DeadlockCommunicator::ReleaseAll(EndpointBox& box) {
  // A slot that cannot be released is reported by the box; nothing else
  // can be done with it here.
  (void)box.release();
  box.clear();
}

bool DeadlockCommunicator::TakeSlot0(EndpointBox& box, Endpoint& out) {
  out = Endpoint();
  const bool found = box.count() > 0 && !box.get(0, out).is_error();
  if (found) {
    w_rc_t rc = box.set(0, Endpoint());
    (void)rc;
  }
  ReleaseAll(box);
  if (!found) out = Endpoint();
  return found;
}

void DeadlockCommunicator::MakeNotice(Buffer& notice, DeadlockMsgType type) {
  DeadlockMsgHeader(type).EncodeHeader(notice.start());
  notice.reset();
}

void DeadlockCommunicator::Drop(const char* why, EndpointBox& box) {
  ReleaseAll(box);
  Refused(why);
}

void DeadlockCommunicator::Refused(const char* why) {
  ++_dropped;
  std::string what = std::string("message dropped: ") + why;
  Log(what.c_str(), _rcv.ClientId());
}

w_rc_t DeadlockCommunicator::RcvAndDispatchMsg() {
  EndpointBox box(16);
  _rcvBuf.reset();
  W_DO(_self.receive(_rcvBuf, box, &_rcvFrom));
  const char* why = nullptr;
  if (!_rcv.Decode(_rcvBuf.start(), static_cast<uint32_t>(_rcvBuf.size()), why)) {
    _rcv.SetClientId(DeadlockMsgHeader::noId);
    Drop(why, box);
    return RCOK;
  }
  if (_rcv.MsgType() == msgQuit) {
    if (!_quitting || !_rcvFrom.local()) {
      Drop("quit that this side did not send", box);
      return RCOK;
    }
    ReleaseAll(box);
    _done = true;
    return RCOK;
  }
  return Dispatch(box);
}

w_rc_t DeadlockCommunicator::SendQuit() {
  _quitting = true;
  Buffer quit(DeadlockMsgLayout::size);
  FillFresh(quit, msgQuit, DeadlockMsgHeader::noId);
  EndpointBox none(16);
  return _self.send(quit, none);
}

w_rc_t DeadlockCommunicator::StartThreads(const char* receiver_name) {
  w_assert(_receiver == nullptr);
  _receiver = new DeadlockCommThread(*this, false, receiver_name);
  _timer = new DeadlockCommThread(*this, true, "DeadlockTimer");
  W_DO(_receiver->fork());
  W_DO(_timer->fork());
  return RCOK;
}

void DeadlockCommunicator::TimerLoop() {
  Buffer tick(DeadlockMsgLayout::header_size);
  DeadlockMsgHeader(msgTimerTick).EncodeHeader(tick.start());
  while (!_timerStop) {
    sthread_t::me()->sleep(_tickMs, "deadlock-tick");
    if (_timerStop) break;
    EndpointBox none(16);
    tick.reset();
    w_rc_t rc = _self.send(tick, none);
    if (rc.is_error()) Log("timer tick not sent", DeadlockMsgHeader::noId);
  }
}

void DeadlockCommunicator::RetireThreads() {
  if (_receiver == nullptr) return;
  _timerStop = true;
  _timer->wakeup();
  W_COERCE(_timer->wait());
  W_COERCE(SendQuit());
  W_COERCE(_receiver->wait());
  delete _timer;
  delete _receiver;
  _timer = nullptr;
  _receiver = nullptr;
}

w_rc_t DeadlockCommunicator::Watch(Endpoint& peer, Buffer& notice) {
  w_rc_t rc = peer.notify(_self, notice);
  if (!rc.is_error() || rc.err_num() == ocommEXISTS) return RCOK;
  if (rc.err_num() != ocommDEAD) return rc;
  // Dead already: the notice the messaging layer would have sent comes from
  // here, so that the death is handled in one place.
  EndpointBox box(16);
  W_DO(box.set(0, peer));
  notice.reset();
  return _self.send(notice, box);
}

w_rc_t DeadlockCommunicator::StopWatching(Endpoint& peer) {
  w_rc_t rc = peer.stop_notify(_self);
  if (!rc.is_error() || rc.err_num() == ocommDEAD || rc.err_num() == ocommNOTEXIST) return RCOK;
  return rc;
}

w_rc_t DeadlockCommunicator::SendTo(const Endpoint& peer, EndpointBox& box) {
  _send.Encode(_sendBuf.start());
  _sendBuf.reset();
  w_rc_t rc = peer.send(_sendBuf, box);
  if (IsDeadError(rc)) return RCOK;
  return rc;
}

// ---------------------------------------------------------------- client

DeadlockClientCommunicator::DeadlockClientCommunicator(DeadlockServerLookup lookup,
                                                       CommSystem& comm, int32_t tick_ms)
    : DeadlockCommunicator(comm, "global deadlock client", tick_ms), _lookup(std::move(lookup)) {
  W_COERCE(_comm.make_endpoint(_self));
  MakeNotice(_notice, msgServerEndpointDied);
  // A server not known yet is looked for on every tick.
  W_COERCE(AttachServer());
}

DeadlockClientCommunicator::~DeadlockClientCommunicator() {
  RetireThreads();
  if (_registered) {
    W_COERCE(SendClientEndpointDied());
    W_COERCE(StopWatching(_server));
    W_COERCE(_server.release());
    _registered = false;
  }
  W_COERCE(_self.release());
}

w_rc_t DeadlockClientCommunicator::AttachServer() {
  if (!_lookup) return RCOK;
  Endpoint found;
  if (_lookup(found).is_error() || !found.isValid()) return RCOK;
  if (found.isDead()) return found.release();
  w_rc_t watched = Watch(found, _notice);
  if (watched.is_error()) {
    W_DO(found.release());
    return watched;
  }
  _server = found;
  _registered = true;
  _clientId = DeadlockMsgHeader::noId;
  return RCOK;
}

w_rc_t DeadlockClientCommunicator::Start() {
  W_DO(SendRequestClientId());
  W_DO(StartThreads("DeadlockClient"));
  return RCOK;
}

w_rc_t DeadlockClientCommunicator::SendMsg() {
  if (!_registered) return RCOK;
  _send.SetClientId(_clientId);
  EndpointBox box(16);
  if (_send.MsgType() == msgRequestClientId || _send.MsgType() == msgClientEndpointDied)
    W_DO(box.set(0, _self));
  return SendTo(_server, box);
}

w_rc_t DeadlockClientCommunicator::SendRequestClientId() {
  if (!_registered) return RCOK;
  _unanswered = 0;
  _awaitingId = true;
  Fill(_send, msgRequestClientId, DeadlockMsgHeader::noId);
  return SendMsg();
}

w_rc_t DeadlockClientCommunicator::SendClientEndpointDied() {
  Fill(_send, msgClientEndpointDied, _clientId);
  return SendMsg();
}

w_rc_t DeadlockClientCommunicator::SendRequestDeadlockCheck() {
  if (!_registered) return RCOK;
  Buffer b(DeadlockMsgLayout::size);
  FillFresh(b, msgRequestDeadlockCheck, _clientId);
  // The receiver thread may let go of the server while this send waits.
  Endpoint to = _server;
  W_DO(to.acquire());
  EndpointBox none(16);
  w_rc_t rc = to.send(b, none);
  W_DO(to.release());
  if (IsDeadError(rc)) return RCOK;
  return rc;
}

w_rc_t DeadlockClientCommunicator::SendWaitForList(std::vector<WaitForPair>& pairs) {
  if (!_registered) {
    pairs.clear();
    return RCOK;
  }
  Fill(_send, msgWaitForList, _clientId);
  if (pairs.empty()) return SendMsg();
  // The list's front is the vector's back: the pairs collected last leave
  // first, 16 to a message, complete set on the last message only.
  while (!pairs.empty()) {
    while (_send.GtidCount() < DeadlockMsg::MaxGtidCount() - 1 && !pairs.empty()) {
      _send.AddGtid(pairs.back().first);
      _send.AddGtid(pairs.back().second);
      pairs.pop_back();
    }
    _send.SetComplete(pairs.empty());
    W_DO(SendMsg());
    _send.ResetCount();
  }
  return RCOK;
}

w_rc_t DeadlockClientCommunicator::ReceivedServerEndpointDied(Endpoint& ep) {
  if (_registered && ep == _server) {
    W_DO(StopWatching(_server));
    W_DO(_server.release());
    _server = Endpoint();
    _registered = false;
    _awaitingId = false;
    _clientId = DeadlockMsgHeader::noId;
    if (_client != nullptr) _client->LostServer();
    Log("deadlock server gone; looking for it again", DeadlockMsgHeader::noId);
  }
  // Otherwise a notice about a server this client already left.
  return ep.release();
}

w_rc_t DeadlockClientCommunicator::Sent(const w_rc_t& rc) {
  // A send the server's connection refused is the server's trouble: its
  // death notice, or the next request, sets things right.
  if (rc.is_error()) Log("send to the deadlock server failed", _clientId);
  return RCOK;
}

w_rc_t DeadlockClientCommunicator::Dispatch(EndpointBox& box) {
  const uint32_t id = _rcv.ClientId();
  const DeadlockMsgType type = _rcv.MsgType();
  // Ticks come from this process's timer; the server's messages from the
  // server's process.
  if (type == msgTimerTick && !_rcvFrom.local()) {
    Drop("a tick from another process", box);
    return RCOK;
  }
  if ((type == msgAssignClientId || type == msgRequestWaitFors || type == msgKillGtid) &&
      _registered && !_rcvFrom.is_home_of(_server)) {
    Drop("a server's message from a process other than the server's", box);
    return RCOK;
  }
  switch (type) {
    case msgAssignClientId:
      // Only the answer to a registration this client asked for sets its id.
      if (!_registered || !_awaitingId) {
        Drop("client id that this client did not ask for", box);
        return RCOK;
      }
      _awaitingId = false;
      ReleaseAll(box);
      if (_clientId != id) ++_registrations;
      _clientId = id;
      _unanswered = 0;
      if (_client != nullptr) return Sent(_client->AssignClientId());
      return RCOK;
    case msgRequestWaitFors:
      if (!_registered || id != _clientId || id == DeadlockMsgHeader::noId) {
        Drop("waits-for request not meant for this client", box);
        return RCOK;
      }
      ReleaseAll(box);
      if (_client == nullptr) {
        std::vector<WaitForPair> none;
        return Sent(SendWaitForList(none));
      }
      return Sent(_client->SendWaitForGraph());
    case msgKillGtid:
      if (!_registered || id != _clientId || id == DeadlockMsgHeader::noId) {
        Drop("kill not meant for this client", box);
        return RCOK;
      }
      ReleaseAll(box);
      if (_client == nullptr) return RCOK;
      return _client->UnblockGlobalXct(_rcv.Gtid(0));
    case msgServerEndpointDied: {
      Endpoint ep;
      if (!TakeSlot0(box, ep)) {
        Drop("server's death without its endpoint", box);
        return RCOK;
      }
      // The messaging layer's notice, or the server's own goodbye.
      if (!_rcvFrom.local() && !_rcvFrom.is_home_of(ep)) {
        W_DO(ep.release());
        Refused("server's death from a process other than the server's");
        return RCOK;
      }
      return ReceivedServerEndpointDied(ep);
    }
    case msgTimerTick:
      ReleaseAll(box);
      if (!_registered) {
        w_rc_t found = AttachServer();
        if (found.is_error()) Log("deadlock server found but not watched", _clientId);
        return Sent(SendRequestClientId());
      }
      // A registration the server never answered is asked for again; the
      // server gives an endpoint it knows the same id.
      if (_clientId == DeadlockMsgHeader::noId && ++_unanswered >= resend_ticks)
        return Sent(SendRequestClientId());
      return RCOK;
    default:
      Drop("type a client does not take", box);
      return RCOK;
  }
}

// ---------------------------------------------------------------- server

DeadlockServerCommunicator::DeadlockServerCommunicator(const Endpoint& self, CommSystem& comm,
                                                       int32_t tick_ms)
    : DeadlockCommunicator(comm, "global deadlock server", tick_ms), _clients(20) {
  _self = self;
  MakeNotice(_clientNotice, msgClientEndpointDied);
}

DeadlockServerCommunicator::~DeadlockServerCommunicator() {
  RetireThreads();
  w_rc_t rc = BroadcastServerEndpointDied();
  if (rc.is_error()) Log("goodbye not sent to every client", DeadlockMsgHeader::noId);
  for (Endpoint& ep : _clients) {
    if (!ep.isValid()) continue;
    W_COERCE(StopWatching(ep));
    W_COERCE(ep.release());
    ep = Endpoint();
  }
  W_COERCE(_self.release());
}

w_rc_t DeadlockServerCommunicator::Start() { return StartThreads("DeadlockServer"); }

uint32_t DeadlockServerCommunicator::client_count() const {
  uint32_t n = 0;
  for (const Endpoint& ep : _clients) n += ep.isValid() ? 1 : 0;
  return n;
}

void DeadlockServerCommunicator::SendToClient(uint32_t id, EndpointBox& box) {
  if (!has_client(id)) {
    Log("no such client to send to", id);
    return;
  }
  w_rc_t rc = SendTo(_clients[id], box);
  if (rc.is_error()) Log("send to client failed", id);
}

void DeadlockServerCommunicator::SendRequestWaitForList(uint32_t client) {
  Fill(_send, msgRequestWaitFors, client);
  EndpointBox none(16);
  SendToClient(client, none);
}

void DeadlockServerCommunicator::SendKillGtid(uint32_t client, const gtid_t& victim) {
  Fill(_send, msgKillGtid, client);
  _send.AddGtid(victim);
  EndpointBox none(16);
  SendToClient(client, none);
}

w_rc_t DeadlockServerCommunicator::BroadcastServerEndpointDied() {
  Fill(_send, msgServerEndpointDied, DeadlockMsgHeader::noId);
  EndpointBox box(16);
  W_DO(box.set(0, _self));
  w_rc_t first = RCOK;
  for (uint32_t id = 0; id < _clients.size(); ++id) {
    if (!_clients[id].isValid()) continue;
    _send.SetClientId(id);
    w_rc_t rc = SendTo(_clients[id], box);
    if (rc.is_error() && !first.is_error()) first = rc;
  }
  return first;
}

bool DeadlockServerCommunicator::FromClient(uint32_t id) const {
  return has_client(id) && _rcvFrom.is_home_of(_clients[id]);
}

w_rc_t DeadlockServerCommunicator::Forget(uint32_t id) {
  Endpoint gone = _clients[id];
  _clients[id] = Endpoint();
  W_DO(StopWatching(gone));
  W_DO(gone.release());
  // The pass in progress goes on without it.
  if (_detector != nullptr) _detector->RemoveClient(id, NowMs());
  return RCOK;
}

w_rc_t DeadlockServerCommunicator::ReceivedRequestClientId(Endpoint& ep) {
  // A registration names an endpoint of the process it came from: nobody
  // registers another process's port.
  if (!_rcvFrom.is_home_of(ep)) {
    W_DO(ep.release());
    Refused("registration naming an endpoint of another process");
    return RCOK;
  }
  // A client that asks again (its answer was late, or it came back after a
  // notice it took for the server's end) keeps its id and its watch.
  for (uint32_t id = 0; id < _clients.size(); ++id) {
    if (_clients[id] != ep) continue;
    W_DO(ep.release());
    Fill(_send, msgAssignClientId, id);
    EndpointBox none(16);
    SendToClient(id, none);
    return RCOK;
  }
  if (ep == _self) {
    W_DO(ep.release());
    Refused("registration naming the server itself");
    return RCOK;
  }
  // Another process has one client: a new one of its own is the one it has
  // now (the earlier one was replaced without its goodbye coming).
  if (!_rcvFrom.local()) {
    for (uint32_t old = 0; old < _clients.size(); ++old)
      if (_clients[old].isValid() && _rcvFrom.is_home_of(_clients[old])) W_DO(Forget(old));
  }
  uint32_t id = 0;
  while (id < _clients.size() && _clients[id].isValid()) ++id;
  if (id == max_clients) {
    W_DO(ep.release());
    Refused("registration beyond the client table's bound");
    return RCOK;
  }
  if (id == _clients.size()) _clients.resize(std::min<size_t>(_clients.size() * 2, max_clients));
  _clients[id] = ep;
  // Watched first: an endpoint that cannot be watched (one that cannot hold
  // a reference, say) would never be forgotten, and is no client.
  w_rc_t watched = Watch(_clients[id], _clientNotice);
  if (watched.is_error()) {
    _clients[id] = Endpoint();
    W_DO(ep.release());
    Refused("registration with an endpoint that cannot be watched");
    return RCOK;
  }
  Fill(_send, msgAssignClientId, id);
  EndpointBox none(16);
  SendToClient(id, none);
  if (_detector != nullptr) _detector->AddClient(id, NowMs());
  return RCOK;
}

w_rc_t DeadlockServerCommunicator::ReceivedClientEndpointDied(Endpoint& ep) {
  for (uint32_t id = 0; id < _clients.size(); ++id) {
    if (!_clients[id].isValid() || _clients[id] != ep) continue;
    W_DO(Forget(id));
  }
  return ep.release();
}

void DeadlockServerCommunicator::ReceivedWaitForList() {
  std::vector<WaitForPair> pairs;
  pairs.reserve(_rcv.GtidCount() / 2);
  for (uint32_t k = 0; k + 1 < _rcv.GtidCount(); k += 2)
    pairs.emplace_back(_rcv.Gtid(k), _rcv.Gtid(k + 1));
  if (_detector == nullptr ||
      !_detector->AddWaitFors(_rcv.ClientId(), pairs, _rcv.IsComplete(), NowMs()))
    ++_dropped;
}

w_rc_t DeadlockServerCommunicator::Dispatch(EndpointBox& box) {
  const uint32_t id = _rcv.ClientId();
  switch (_rcv.MsgType()) {
    case msgRequestClientId: {
      Endpoint ep;
      if (!TakeSlot0(box, ep)) {
        Drop("registration without the client's endpoint", box);
        return RCOK;
      }
      return ReceivedRequestClientId(ep);
    }
    case msgRequestDeadlockCheck:
      if (!has_client(id)) {
        Drop("check request from an unregistered client", box);
        return RCOK;
      }
      if (!FromClient(id)) {
        Drop("check request from a process other than the client's", box);
        return RCOK;
      }
      ReleaseAll(box);
      if (_detector != nullptr) _detector->CheckDeadlockRequested(NowMs());
      return RCOK;
    case msgWaitForList:
      // Filed only under the client of the process that sent it.
      if (has_client(id) && !FromClient(id)) {
        Drop("waits-for list from a process other than the client's", box);
        return RCOK;
      }
      ReleaseAll(box);
      ReceivedWaitForList();
      return RCOK;
    case msgClientEndpointDied: {
      Endpoint ep;
      if (!TakeSlot0(box, ep)) {
        Drop("client's death without its endpoint", box);
        return RCOK;
      }
      // The messaging layer's notice comes from this process; from another
      // only the client's own goodbye counts.
      if (!_rcvFrom.local() && !_rcvFrom.is_home_of(ep)) {
        W_DO(ep.release());
        Refused("client's death from a process other than the client's");
        return RCOK;
      }
      return ReceivedClientEndpointDied(ep);
    }
    case msgTimerTick:
      if (!_rcvFrom.local()) {
        Drop("a tick from another process", box);
        return RCOK;
      }
      ReleaseAll(box);
      if (_detector != nullptr) _detector->Tick(NowMs());
      return RCOK;
    default:
      Drop("type the server does not take", box);
      return RCOK;
  }
}

// ---------------------------------------------------------------- server object

CentralizedGlobalDeadlockServer::CentralizedGlobalDeadlockServer(
    const Endpoint& self, CommSystem& comm, DeadlockVictimizerCallback& chooser,
    int64_t collect_timeout_ms, int32_t tick_ms)
    : _comm(self, comm, tick_ms), _detector(_comm, chooser, collect_timeout_ms) {
  _comm.SetDeadlockServer(&_detector);
  W_COERCE(_comm.Start());
}

CentralizedGlobalDeadlockServer::~CentralizedGlobalDeadlockServer() {
  // The receiver calls into the detector: it ends before the detector does.
  _comm.Retire();
  _comm.SetDeadlockServer(nullptr);
}

// ---------------------------------------------------------------- client object

CentralizedGlobalDeadlockClient::CentralizedGlobalDeadlockClient(int32_t lock_timeout_ms,
                                                                 int32_t msg_timeout_ms,
                                                                 DeadlockClientCommunicator* comm)
    : CentralizedGlobalDeadlockClient(lock_timeout_ms, msg_timeout_ms,
                                      static_cast<DeadlockClientPort&>(*comm)) {
  _ownedComm = comm;
  comm->SetDeadlockClient(this);
  W_COERCE(comm->Start());
}

void CentralizedGlobalDeadlockClient::RetireCommunicator() {
  if (_ownedComm == nullptr) return;
  _ownedComm->Retire();
  _ownedComm->SetDeadlockClient(nullptr);
}

void CentralizedGlobalDeadlockClient::DeleteCommunicator() {
  delete _ownedComm;
  _ownedComm = nullptr;
}
