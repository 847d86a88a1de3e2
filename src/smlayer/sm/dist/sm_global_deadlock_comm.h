// The message layer of global deadlock detection: the communicators that carry
// DeadlockMsg records between a data server's deadlock client and the central
// deadlock server over inter-node messaging, their receiver and timer threads,
// the death notices of peers, and a client's following of a restarted server.
// Everything a peer sends is decoded with checks; a bad message is dropped with
// a log line, and no peer message can stop a receiver thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "comm_system.h"
#include "dist/sm_global_deadlock.h"
#include "dist/sm_global_deadlock_msg.h"
#include "endpoint.h"

class name_ep_map;

class DeadlockCommThread;

// Where a communicator's messages arrive and how its threads are driven. Each
// communicator has a receiver thread (the only one that dispatches messages
// and so the only one that touches the communicator's state and its owner's)
// and a timer thread that sends a tick to the communicator's own endpoint
// every tick_ms; the ticks time the server's collections and a client's
// search for its server.
class DeadlockCommunicator {
 public:
  DeadlockCommunicator(const DeadlockCommunicator&) = delete;
  DeadlockCommunicator& operator=(const DeadlockCommunicator&) = delete;

  bool Done() const { return _done; }
  // Receives one message and acts on it. Only a failure of this process's
  // own messaging is returned; a bad or unexpected message is dropped.
  w_rc_t RcvAndDispatchMsg();
  // Sends msgQuit to the own endpoint; only a quit announced this way ends
  // the receiver thread.
  w_rc_t SendQuit();

  const Endpoint& endpoint() const { return _self; }
  // Messages refused since construction (bad form, unknown sender, a type
  // this side does not take).
  uint32_t dropped() const { return _dropped; }

 protected:
  DeadlockCommunicator(CommSystem& comm, const char* role, int32_t tick_ms);
  virtual ~DeadlockCommunicator();

  // Forks the receiver and the timer thread.
  w_rc_t StartThreads(const char* receiver_name);
  // Stops the timer, then the receiver; waits for both.
  void RetireThreads();

  // The decoded message _rcv with its box; the box's references are the
  // callee's to keep or release. _rcvFrom is the process it came from.
  virtual w_rc_t Dispatch(EndpointBox& box) = 0;

  // Rule for every peer: watching it delivers `notice` to this side when it
  // dies; a peer already dead has its notice delivered here at once.
  w_rc_t Watch(Endpoint& peer, Buffer& notice);
  // A peer that is dead needs no more watching.
  w_rc_t StopWatching(Endpoint& peer);
  // Sends _send to a peer with `box`; a dead peer loses the message and its
  // death notice tells the rest.
  w_rc_t SendTo(const Endpoint& peer, EndpointBox& box);
  // Drops the received message with a log line naming the reason.
  void Drop(const char* why, EndpointBox& box);
  // Counts and logs a refused message whose box was dealt with already.
  void Refused(const char* why);
  void Log(const char* what, uint32_t id);
  static void ReleaseAll(EndpointBox& box);
  // Slot 0 of a received box (the peer's endpoint); the other slots are
  // released. False (and every slot released) when slot 0 is empty.
  static bool TakeSlot0(EndpointBox& box, Endpoint& out);
  static void MakeNotice(Buffer& notice, DeadlockMsgType type);
  static int64_t NowMs();

  CommSystem& _comm;
  const char* const _role;
  const int32_t _tickMs;
  Endpoint _self;
  DeadlockMsg _send;
  DeadlockMsg _rcv;
  Origin _rcvFrom;
  Buffer _sendBuf{DeadlockMsgLayout::size};
  // One byte more than a message: a longer one arrives cut to this size and
  // is refused as too long instead of passing for a whole message.
  Buffer _rcvBuf{DeadlockMsgLayout::size + 1};
  bool _done = false;
  bool _quitting = false;
  uint32_t _dropped = 0;

 private:
  friend class DeadlockCommThread;
  void TimerLoop();

  DeadlockCommThread* _receiver = nullptr;
  DeadlockCommThread* _timer = nullptr;
  bool _timerStop = false;
};

// Finds the deadlock server's current endpoint, with a reference for the
// caller; fails while no server is known.
using DeadlockServerLookup = std::function<w_rc_t(Endpoint&)>;

// A data server's side. Registered while it holds the server's endpoint and
// watches it. When the server goes away (its goodbye or its death notice) the
// client loses its id and, tick by tick, looks the server up again: a server
// that restarted is found, the client registers anew and its waits are asked
// for again by the check requests of its blocked threads. The server's
// messages count only from the server's process.
class DeadlockClientCommunicator : public DeadlockCommunicator, public DeadlockClientPort {
 public:
  DeadlockClientCommunicator(DeadlockServerLookup lookup, CommSystem& comm, int32_t tick_ms);
  // Retires the threads if they run; tells a registered server that this
  // client is gone, stops watching it and releases the endpoints.
  ~DeadlockClientCommunicator() override;

  // The client it serves (not owned: the client owns this communicator).
  void SetDeadlockClient(CentralizedGlobalDeadlockClient* client) { _client = client; }
  // Sends the registration request and starts the threads.
  w_rc_t Start();
  void Retire() { RetireThreads(); }

  w_rc_t SendRequestClientId();
  w_rc_t SendRequestDeadlockCheck() override;
  w_rc_t SendWaitForList(std::vector<WaitForPair>& pairs) override;
  w_rc_t SendClientEndpointDied();

  bool registered() const { return _registered; }
  uint32_t client_id() const { return _clientId; }
  // Registrations made with a server, the first one included.
  uint32_t registrations() const { return _registrations; }

 protected:
  w_rc_t Dispatch(EndpointBox& box) override;

 private:
  // Ticks without an answer after which a registration is asked for again.
  static constexpr uint32_t resend_ticks = 10;

  // Looks the server up and, when found alive, holds and watches it.
  w_rc_t AttachServer();
  w_rc_t ReceivedServerEndpointDied(Endpoint& ep);
  // Sends _send, with the client id filled in and the own endpoint in the
  // box for the types that carry it; nothing while not registered.
  w_rc_t SendMsg();
  // What the receiver makes of a send's result: logged, never its end.
  w_rc_t Sent(const w_rc_t& rc);

  DeadlockServerLookup _lookup;
  CentralizedGlobalDeadlockClient* _client = nullptr;
  Endpoint _server;
  uint32_t _clientId = DeadlockMsgHeader::noId;
  Buffer _notice{DeadlockMsgLayout::header_size};
  bool _registered = false;
  // A registration request is out and its answer not in.
  bool _awaitingId = false;
  uint32_t _registrations = 0;
  // Ticks since the last registration request that got no id.
  uint32_t _unanswered = 0;
};

// The deadlock server's side: registers clients (lowest free id first; a
// client that registers again from the same endpoint keeps its id), watches
// them, hands their messages to the detector and carries out its sends. A
// client's messages count only from the process of its endpoint: a
// registration names an endpoint of the process it came from, one other
// process has at most one client (its new registration takes the place of
// the old), and the table holds at most max_clients. A client is forgotten
// on the messaging layer's death notice of its endpoint, or on the goodbye
// its own process sends.
class DeadlockServerCommunicator : public DeadlockCommunicator, public DeadlockServerPort {
 public:
  static constexpr uint32_t max_clients = 1024;

  // `self` is the endpoint the server receives on, with a reference that
  // this communicator takes over.
  DeadlockServerCommunicator(const Endpoint& self, CommSystem& comm, int32_t tick_ms);
  // Retires the threads if they run; tells every client that the server is
  // gone, stops watching them and releases every endpoint.
  ~DeadlockServerCommunicator() override;

  void SetDeadlockServer(GlobalDeadlockDetector* detector) { _detector = detector; }
  w_rc_t Start();
  void Retire() { RetireThreads(); }

  void SendRequestWaitForList(uint32_t client) override;
  void SendKillGtid(uint32_t client, const gtid_t& victim) override;
  w_rc_t BroadcastServerEndpointDied();

  uint32_t client_count() const;
  bool has_client(uint32_t id) const { return id < _clients.size() && _clients[id].isValid(); }
  uint32_t table_size() const { return static_cast<uint32_t>(_clients.size()); }

 protected:
  w_rc_t Dispatch(EndpointBox& box) override;

 private:
  w_rc_t ReceivedRequestClientId(Endpoint& ep);
  w_rc_t ReceivedClientEndpointDied(Endpoint& ep);
  void ReceivedWaitForList();
  // Whether client `id` is registered and the message came from its process.
  bool FromClient(uint32_t id) const;
  // Takes client `id` out of the table, the watch and the detector.
  w_rc_t Forget(uint32_t id);
  // Sends _send to a registered client; a failure other than its death is
  // logged, as the detector has nobody to hand it to.
  void SendToClient(uint32_t id, EndpointBox& box);

  GlobalDeadlockDetector* _detector = nullptr;
  // Endpoints indexed by client id; an empty handle is a free id.
  std::vector<Endpoint> _clients;
  Buffer _clientNotice{DeadlockMsgLayout::header_size};
};

// The central deadlock server: the detector over its communicator, driven by
// the communicator's receiver thread.
class CentralizedGlobalDeadlockServer {
 public:
  // `self`: the endpoint clients find the server on (its reference is taken
  // over). `collect_timeout_ms`: how long a pass waits for missing lists.
  CentralizedGlobalDeadlockServer(const Endpoint& self, CommSystem& comm,
                                  DeadlockVictimizerCallback& chooser, int64_t collect_timeout_ms,
                                  int32_t tick_ms);
  ~CentralizedGlobalDeadlockServer();
  CentralizedGlobalDeadlockServer(const CentralizedGlobalDeadlockServer&) = delete;
  CentralizedGlobalDeadlockServer& operator=(const CentralizedGlobalDeadlockServer&) = delete;

  DeadlockServerCommunicator& communicator() { return _comm; }
  const GlobalDeadlockDetector& detector() const { return _detector; }

 private:
  DeadlockServerCommunicator _comm;
  GlobalDeadlockDetector _detector;
};
