// Central global deadlock detection on the query coordinator: the waits-for
// graph over internal ids of global transactions (DeadlockGraph), the victim
// choice, and the detection passes of the central deadlock server
// (GlobalDeadlockDetector) that collect every deadlock client's waits-for
// pairs, find the transactions on cycles and have victims killed. The
// detector is driven by one thread (the server's receiver) and talks to the
// clients only through a DeadlockServerPort.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bitmap_vector.h"
#include "lock/deadlock_events.h"
#include "lock/lock_core.h"
#include "sthread.h"
#include "tid_t.h"
#include "w_list.h"

// Internal ids of the global transactions that lie on cycles, highest first.
using IdList = std::vector<uint32_t>;
using GtidList = w_list_t<GtidElem>;

// Bit k of adjacency row i is set when i waits for k; after
// ComputeTransitiveClosure bit k of closure row i is set when i waits for k
// directly or through others. Invariant: size is a non-zero multiple of 32.
class DeadlockGraph {
 public:
  explicit DeadlockGraph(uint32_t size);
  ~DeadlockGraph();
  DeadlockGraph(const DeadlockGraph&) = delete;
  DeadlockGraph& operator=(const DeadlockGraph&) = delete;

  void ClearGraph();
  // Grows to the smallest multiple of 32 above a, when a is not below the size.
  void Resize(uint32_t a);
  void AddEdge(uint32_t from, uint32_t to);
  // Fills `ids` (cleared first) with every id that waits for itself.
  void ComputeTransitiveClosure(IdList& ids);
  void KillId(uint32_t i);
  bool QueryWaitsFor(uint32_t i, uint32_t k) const;

  uint32_t size() const { return _size; }
  uint32_t highest_id() const { return _highestId; }

 private:
  uint32_t _size;
  uint32_t _highestId = 0;
  std::vector<BitMapVector*> _adjacency;
  std::vector<BitMapVector*> _closure;
};

// Chooses a victim among the global transactions of a cycle; returns an
// element of the list (which keeps it), or null for an empty list.
class DeadlockVictimizerCallback {
 public:
  virtual ~DeadlockVictimizerCallback() = default;
  virtual GtidElem* operator()(GtidList& candidates) = 0;
};

class PickFirstDeadlockVictimizerCallback : public DeadlockVictimizerCallback {
 public:
  GtidElem* operator()(GtidList& candidates) override;
};

extern PickFirstDeadlockVictimizerCallback selectFirstVictimizer;

// What the detector sends; the server communicator implements it over
// messaging, tests over plain calls. A send to a dead or gone client is lost
// silently: its death notice or the collection time-out covers it.
class DeadlockServerPort {
 public:
  virtual ~DeadlockServerPort() = default;
  virtual void SendRequestWaitForList(uint32_t client) = 0;
  virtual void SendKillGtid(uint32_t client, const gtid_t& victim) = 0;
};

// One waits-for pair as a client reports it: waiter, then the one it waits for.
using WaitForPair = std::pair<gtid_t, gtid_t>;

class GlobalDeadlockDetector {
 public:
  enum State { IdleState = 0, CollectingState = 1, SelectingVictimState = 2 };

  // `collect_timeout_ms`: how long a pass waits for the clients' lists
  // before it goes on without the missing ones.
  GlobalDeadlockDetector(DeadlockServerPort& port, DeadlockVictimizerCallback& chooser,
                         int64_t collect_timeout_ms);
  ~GlobalDeadlockDetector() = default;
  GlobalDeadlockDetector(const GlobalDeadlockDetector&) = delete;
  GlobalDeadlockDetector& operator=(const GlobalDeadlockDetector&) = delete;

  // `now_ms` is a monotonic clock reading; it only times the passes.
  void AddClient(uint32_t id, int64_t now_ms);
  void RemoveClient(uint32_t id, int64_t now_ms);
  void CheckDeadlockRequested(int64_t now_ms);
  // False (and nothing changes) when the list comes from a client that is
  // not registered, that was not asked, or that answers an earlier request
  // than the current pass's: such a list would mix stale waits into the graph.
  bool AddWaitFors(uint32_t client, const std::vector<WaitForPair>& pairs, bool complete,
                   int64_t now_ms);
  // Ends a collection that has waited longer than the time-out: the clients
  // still missing are left out of this pass.
  void Tick(int64_t now_ms);

  State state() const { return _state; }
  bool check_requested() const { return _checkRequested; }
  bool is_registered(uint32_t id) const { return _clients.count(id) != 0; }
  uint32_t passes() const { return _passes; }
  uint32_t victims() const { return _victims; }

 private:
  struct Client {
    uint32_t outstanding = 0;  // requests sent and not yet answered completely
    bool complete = false;     // its list for the current pass is in
  };
  struct Entry {
    gtid_t gtid;
    std::vector<uint32_t> clients;  // ascending, no repeats
  };

  uint32_t GetGtidTableElem(const gtid_t& g, uint32_t client, bool waiting);
  void BroadcastRequestWaitForList(int64_t now_ms);
  void SendRequest(uint32_t id);
  bool CollectionComplete() const;
  // Finds cycles and kills victims one after the other until none is left,
  // then resets; a loop, however many victims a pass takes.
  void CheckDeadlock();
  uint32_t ChooseVictim(const IdList& ids);
  void ResetServer(int64_t now_ms);

  DeadlockServerPort& _port;
  DeadlockVictimizerCallback& _chooser;
  const int64_t _collectTimeoutMs;
  DeadlockGraph _graph{32};
  State _state = IdleState;
  bool _checkRequested = false;
  int64_t _passStart = 0;
  std::map<uint32_t, Client> _clients;
  std::unordered_map<std::string, uint32_t> _table;
  std::vector<Entry> _entries;  // indexed by internal id
  uint32_t _passes = 0;
  uint32_t _victims = 0;
};

// ---------------------------------------------------------------- client

class lock_request_t;
class DeadlockClientCommunicator;

// What a data server's deadlock client sends to the central server; the
// client communicator implements it over messaging. Both sends succeed
// without sending while the client is not registered with a server.
class DeadlockClientPort {
 public:
  virtual ~DeadlockClientPort() = default;
  virtual w_rc_t SendRequestDeadlockCheck() = 0;
  // Consumes the pairs.
  virtual w_rc_t SendWaitForList(std::vector<WaitForPair>& pairs) = 0;
};

// The node's part of global deadlock detection: keeps the blocked lock
// requests of global transactions, asks the server for a check when one
// waits too long, reports the node's waits-for pairs and ends the waits of a
// victim. A blocked request keeps asking every message time-out until it is
// granted or killed: a kill that got lost is found again by the next pass.
class CentralizedGlobalDeadlockClient : public GlobalDeadlockClient {
 public:
  CentralizedGlobalDeadlockClient(int32_t lock_timeout_ms, int32_t msg_timeout_ms,
                                  DeadlockClientPort& port);
  // Over messaging: takes `comm` over, hands itself to it and starts its
  // registration and threads (fatal on failure).
  CentralizedGlobalDeadlockClient(int32_t lock_timeout_ms, int32_t msg_timeout_ms,
                                  DeadlockClientCommunicator* comm);
  ~CentralizedGlobalDeadlockClient() override;

  w_rc_t GlobalXctLockWait(lock_request_t* req, const char* name) override;
  w_rc_t UnblockGlobalXct(const gtid_t& gtid) override;
  w_rc_t SendWaitForGraph() override;
  // The server assigned this client its id (again, after a server restart).
  w_rc_t AssignClientId();
  // The server went away: check requests are held back until the next
  // AssignClientId.
  void LostServer();

  // The pairs of one blocked request, added at the front of `list`. Local
  // transactions between are looked through to the global ones behind them;
  // each request is visited once, so a local cycle cannot loop.
  static void AddToWaitForList(std::vector<WaitForPair>& list, lock_request_t* req,
                               const gtid_t& gtid);

  uint32_t blocked() const { return static_cast<uint32_t>(_blocked.size()); }

 private:
  struct BlockedElem {
    lock_request_t* req;
    bool reported;
    // Told to give up its wait; until its thread runs again and takes the
    // element away, it is neither reported nor killed again.
    bool killed;
  };

  // Stops the owned communicator's threads; deletes it (which tells the
  // server that this client is gone).
  void RetireCommunicator();
  void DeleteCommunicator();

  const int32_t _lockTimeout;
  const int32_t _msgTimeout;
  DeadlockClientPort& _port;
  DeadlockClientCommunicator* _ownedComm = nullptr;
  smutex_t _mutex{"globalDeadlockClient"};
  std::vector<BlockedElem*> _blocked;  // newest last
  bool _hasClientId = false;
};
