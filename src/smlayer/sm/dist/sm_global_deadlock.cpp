// Central global deadlock detection: the waits-for graph with its transitive
// closure, the first-candidate victim choice and the detector's passes.
#include "dist/sm_global_deadlock.h"

#include <algorithm>

#include "base/sm_base.h"
#include "base/sm_errors.h"
#include "base/smthread.h"
#include "errlog.h"
#include "w_base.h"
#include "xct/xct.h"

// ---------------------------------------------------------------- graph

DeadlockGraph::DeadlockGraph(uint32_t size) : _size(size) {
  w_assert(size != 0 && size % 32 == 0);
  _adjacency.reserve(size);
  _closure.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    _adjacency.push_back(new BitMapVector(size));
    _closure.push_back(new BitMapVector(size));
  }
}

DeadlockGraph::~DeadlockGraph() {
  for (BitMapVector* row : _adjacency) delete row;
  for (BitMapVector* row : _closure) delete row;
}

void DeadlockGraph::ClearGraph() {
  for (BitMapVector* row : _adjacency) row->ClearAll();
  for (BitMapVector* row : _closure) row->ClearAll();
  _highestId = 0;
}

void DeadlockGraph::Resize(uint32_t a) {
  if (a < _size) return;
  const uint32_t fresh = (a / 32 + 1) * 32;
  for (uint32_t i = _size; i < fresh; ++i) {
    _adjacency.push_back(new BitMapVector(fresh));
    _closure.push_back(new BitMapVector(fresh));
  }
  _size = fresh;
}

void DeadlockGraph::AddEdge(uint32_t from, uint32_t to) {
  Resize(from > to ? from : to);
  if (from > _highestId) _highestId = from;
  if (to > _highestId) _highestId = to;
  _adjacency[from]->SetBit(to);
}

// Warshall's closure over bit rows: after step k, row i holds every node that
// i reaches through intermediate nodes below k + 1. One pass of n steps, each
// one word-wise OR per row that reaches k.
void DeadlockGraph::ComputeTransitiveClosure(IdList& ids) {
  ids.clear();
  const uint32_t n = _highestId + 1;
  for (uint32_t i = 0; i < n; ++i) *_closure[i] = *_adjacency[i];
  bool changed = false;
  for (uint32_t k = 0; k < n; ++k) {
    const BitMapVector& via = *_closure[k];
    for (uint32_t i = 0; i < n; ++i)
      if (_closure[i]->IsBitSet(k)) _closure[i]->OrInBitVector(via, changed);
  }
  for (uint32_t j = n; j-- > 0;)
    if (_closure[j]->IsBitSet(j)) ids.push_back(j);
}

void DeadlockGraph::KillId(uint32_t i) {
  if (i < _size) _adjacency[i]->ClearAll();
}

bool DeadlockGraph::QueryWaitsFor(uint32_t i, uint32_t k) const {
  return i < _size && _closure[i]->IsBitSet(k);
}

// ---------------------------------------------------------------- victims

PickFirstDeadlockVictimizerCallback selectFirstVictimizer;

GtidElem* PickFirstDeadlockVictimizerCallback::operator()(GtidList& candidates) {
  return candidates.top();
}

// ---------------------------------------------------------------- detector

static void log_line(const char* what, uint32_t client) {
  if (smlevel_0::errlog == nullptr) return;
  smlevel_0::errlog->stream() << error_prio << "global deadlock server: " << what << " (client "
                              << client << ")" << flushl;
}

GlobalDeadlockDetector::GlobalDeadlockDetector(DeadlockServerPort& port,
                                               DeadlockVictimizerCallback& chooser,
                                               int64_t collect_timeout_ms)
    : _port(port), _chooser(chooser), _collectTimeoutMs(collect_timeout_ms) {}

void GlobalDeadlockDetector::SendRequest(uint32_t id) {
  Client& c = _clients[id];
  c.complete = false;
  ++c.outstanding;
  _port.SendRequestWaitForList(id);
}

void GlobalDeadlockDetector::AddClient(uint32_t id, int64_t now_ms) {
  _clients[id] = Client{};
  // A client that joins during a collection takes part in it.
  if (_state == CollectingState) SendRequest(id);
  (void)now_ms;
}

void GlobalDeadlockDetector::RemoveClient(uint32_t id, int64_t now_ms) {
  if (_clients.erase(id) == 0) return;
  for (Entry& e : _entries) std::erase(e.clients, id);
  if (_state == CollectingState && CollectionComplete()) {
    _state = SelectingVictimState;
    CheckDeadlock();
    ResetServer(now_ms);
  }
}

void GlobalDeadlockDetector::CheckDeadlockRequested(int64_t now_ms) {
  if (_state != IdleState) {
    _checkRequested = true;
    return;
  }
  BroadcastRequestWaitForList(now_ms);
}

void GlobalDeadlockDetector::BroadcastRequestWaitForList(int64_t now_ms) {
  _state = CollectingState;
  _passStart = now_ms;
  ++_passes;
  for (auto& [id, client] : _clients) SendRequest(id);
  // With no client registered nothing will ever answer.
  if (CollectionComplete()) {
    _state = SelectingVictimState;
    CheckDeadlock();
    ResetServer(now_ms);
  }
}

bool GlobalDeadlockDetector::CollectionComplete() const {
  for (const auto& [id, client] : _clients)
    if (!client.complete) return false;
  return true;
}

uint32_t GlobalDeadlockDetector::GetGtidTableElem(const gtid_t& g, uint32_t client, bool waiting) {
  std::string key(reinterpret_cast<const char*>(g.data_at_offset(0)), g.length());
  auto [it, fresh] = _table.try_emplace(std::move(key), static_cast<uint32_t>(_entries.size()));
  if (fresh) {
    _entries.emplace_back();
    _entries.back().gtid = g;
  }
  if (waiting) {
    std::vector<uint32_t>& cs = _entries[it->second].clients;
    auto at = std::lower_bound(cs.begin(), cs.end(), client);
    if (at == cs.end() || *at != client) cs.insert(at, client);
  }
  return it->second;
}

bool GlobalDeadlockDetector::AddWaitFors(uint32_t client, const std::vector<WaitForPair>& pairs,
                                         bool complete, int64_t now_ms) {
  auto found = _clients.find(client);
  if (found == _clients.end()) {
    log_line("waits-for list from an unregistered client dropped", client);
    return false;
  }
  Client& c = found->second;
  if (c.outstanding == 0) {
    log_line("unrequested waits-for list dropped", client);
    return false;
  }
  // Replies come in the order of the requests: while more than one is open,
  // this one answers an earlier pass and its waits may be long gone.
  if (c.outstanding > 1 || _state != CollectingState) {
    if (complete) --c.outstanding;
    log_line("waits-for list of an earlier pass dropped", client);
    return false;
  }
  // Within a message the pairs are taken last first, the waiter before the
  // one it waits for: the internal ids follow that order.
  for (auto p = pairs.rbegin(); p != pairs.rend(); ++p) {
    const uint32_t from = GetGtidTableElem(p->first, client, true);
    const uint32_t to = GetGtidTableElem(p->second, client, false);
    _graph.AddEdge(from, to);
  }
  if (complete) {
    c.outstanding = 0;
    c.complete = true;
    if (CollectionComplete()) {
      _state = SelectingVictimState;
      CheckDeadlock();
      ResetServer(now_ms);
    }
  }
  return true;
}

void GlobalDeadlockDetector::Tick(int64_t now_ms) {
  if (_state != CollectingState || now_ms - _passStart < _collectTimeoutMs) return;
  for (const auto& [id, client] : _clients)
    if (!client.complete) log_line("no waits-for list in time; pass goes on without it", id);
  _state = SelectingVictimState;
  CheckDeadlock();
  ResetServer(now_ms);
}

uint32_t GlobalDeadlockDetector::ChooseVictim(const IdList& ids) {
  GtidList candidates(GtidElem::link_offset());
  // The ids run highest first; pushing each at the front leaves the lowest
  // id, the transaction met first in this pass, at the front.
  for (uint32_t id : ids) candidates.push(new GtidElem(_entries[id].gtid));
  DeadlockEventCallback* events = smlevel_0::deadlockEventCallback;
  if (events != nullptr) {
    GtidList told(GtidElem::link_offset());
    for (auto id = ids.begin(); id != ids.end(); ++id) told.push(new GtidElem(_entries[*id].gtid));
    events->GlobalDeadlockDetected(told);
    while (GtidElem* e = told.pop()) delete e;
  }
  GtidElem* chosen = _chooser(candidates);
  uint32_t victim = ids.back();  // the lowest id when the chooser declines
  if (chosen != nullptr) {
    std::string key(reinterpret_cast<const char*>(chosen->gtid.data_at_offset(0)),
                    chosen->gtid.length());
    auto it = _table.find(key);
    if (it != _table.end()) victim = it->second;
  }
  while (GtidElem* e = candidates.pop()) delete e;
  return victim;
}

void GlobalDeadlockDetector::CheckDeadlock() {
  IdList ids;
  for (;;) {
    _graph.ComputeTransitiveClosure(ids);
    if (ids.empty()) return;
    const uint32_t victim = ChooseVictim(ids);
    const Entry& e = _entries[victim];
    if (smlevel_0::deadlockEventCallback != nullptr)
      smlevel_0::deadlockEventCallback->GlobalDeadlockVictimSelected(e.gtid);
    for (uint32_t client : e.clients) _port.SendKillGtid(client, e.gtid);
    ++_victims;
    // The victim no longer waits in the graph: its cycles are broken.
    _graph.KillId(victim);
  }
}

void GlobalDeadlockDetector::ResetServer(int64_t now_ms) {
  _graph.ClearGraph();
  for (auto& [id, client] : _clients) client.complete = false;
  _state = IdleState;
  _table.clear();
  _entries.clear();
  if (_checkRequested) {
    _checkRequested = false;
    BroadcastRequestWaitForList(now_ms);
  }
}

// ---------------------------------------------------------------- client

CentralizedGlobalDeadlockClient::CentralizedGlobalDeadlockClient(int32_t lock_timeout_ms,
                                                                 int32_t msg_timeout_ms,
                                                                 DeadlockClientPort& port)
    : _lockTimeout(lock_timeout_ms), _msgTimeout(msg_timeout_ms), _port(port) {}

CentralizedGlobalDeadlockClient::~CentralizedGlobalDeadlockClient() {
  // No message reaches the client once its receiver has ended.
  RetireCommunicator();
  W_COERCE(_mutex.acquire());
  for (BlockedElem* e : _blocked) delete e;
  _blocked.clear();
  _mutex.release();
  DeleteCommunicator();
}

w_rc_t CentralizedGlobalDeadlockClient::AssignClientId() {
  W_DO(_mutex.acquire());
  _hasClientId = true;
  const bool waiting = !_blocked.empty();
  _mutex.release();
  if (waiting) W_DO(_port.SendRequestDeadlockCheck());
  return RCOK;
}

void CentralizedGlobalDeadlockClient::LostServer() {
  W_COERCE(_mutex.acquire());
  _hasClientId = false;
  _mutex.release();
}

w_rc_t CentralizedGlobalDeadlockClient::GlobalXctLockWait(lock_request_t* req, const char* name) {
  smthread_t* me = smthread_t::me();
  W_DO(_mutex.acquire());
  BlockedElem* elem = new BlockedElem{req, false, false};
  _blocked.push_back(elem);
  _mutex.release();

  // The lock manager armed the block before it let go of the queue; a grant
  // that came meanwhile is kept and the first block returns at once.
  int32_t timeout = _lockTimeout;
  w_rc_t rc;
  for (;;) {
    rc = me->block(timeout, nullptr, name, nullptr);
    if (!rc.is_error() || rc.err_num() != stTIMEOUT) break;
    // Granted (or ended by the local deadlock search) just as the time-out
    // fired: the wake-up has come already, and the lock manager reads the
    // request's status.
    if (!req->waiting_or_converting()) break;
    // Re-armed before anything that may give up the processor.
    me->prepare_to_block();
    W_COERCE(_mutex.acquire());
    const bool killed = elem->killed;
    const bool ask = _hasClientId;
    _mutex.release();
    // Killed just as the time-out fired: the kill's wake-up was taken by the
    // time-out, and a killed wait is never reported or killed again.
    if (killed && req->waiting_or_converting()) {
      rc = RC(eDEADLOCK);
      break;
    }
    if (ask) {
      w_rc_t sent = _port.SendRequestDeadlockCheck();
      if (sent.is_error()) {
        rc = sent;
        break;
      }
    }
    // Reported or not, the wait keeps asking: a lost kill or a server that
    // restarted meanwhile is caught by the next pass.
    timeout = _msgTimeout;
  }
  if (rc.is_error() && rc.err_num() != stTIMEOUT) {
    req->status = req->status == lock_base_t::t_converting ? lock_base_t::t_aborted_convert
                                                           : lock_base_t::t_aborted;
  }
  W_COERCE(_mutex.acquire());
  std::erase(_blocked, elem);
  _mutex.release();
  delete elem;
  return rc;
}

w_rc_t CentralizedGlobalDeadlockClient::UnblockGlobalXct(const gtid_t& gtid) {
  W_COERCE(_mutex.acquire());
  for (BlockedElem* e : _blocked) {
    xct_t* x = e->req->get_xct();
    const gtid_t* g = x != nullptr ? x->gtid() : nullptr;
    if (g == nullptr || !(*g == gtid) || e->req->thread == nullptr) continue;
    // A request granted meanwhile keeps its grant: its thread is on its way
    // with success, which a kill must not turn into an error.
    if (e->killed || !e->req->waiting_or_converting()) continue;
    e->killed = true;
    if (smlevel_0::deadlockEventCallback != nullptr)
      smlevel_0::deadlockEventCallback->KillingGlobalXct(x, e->req->get_lock_head()->name);
    w_rc_t rc = e->req->thread->unblock(RC(eDEADLOCK));
    if (rc.is_error()) {
      _mutex.release();
      return rc;
    }
  }
  _mutex.release();
  return RCOK;
}

w_rc_t CentralizedGlobalDeadlockClient::SendWaitForGraph() {
  std::vector<WaitForPair> list;
  W_DO(_mutex.acquire());
  for (auto e = _blocked.rbegin(); e != _blocked.rend(); ++e) {
    // A victim whose thread has not run since the kill no longer waits: a
    // report of its wait would have the next pass find the broken cycle
    // again and kill a second victim.
    if ((*e)->killed) continue;
    (*e)->reported = true;
    const gtid_t* g = (*e)->req->get_xct()->gtid();
    if (g != nullptr) AddToWaitForList(list, (*e)->req, *g);
  }
  _mutex.release();
  return _port.SendWaitForList(list);
}

void CentralizedGlobalDeadlockClient::AddToWaitForList(std::vector<WaitForPair>& list,
                                                       lock_request_t* req, const gtid_t& gtid) {
  std::vector<lock_request_t*> work{req};
  std::vector<lock_request_t*> seen{req};
  while (!work.empty()) {
    lock_request_t* r = work.back();
    work.pop_back();
    xct_t* x = r->get_xct();
    if (x->lock_info()->waiting() != r) continue;
    const bool converting = r->status == lock_base_t::t_converting;
    const lock_mode_t want = converting ? r->convert_mode : r->mode;
    w_list_i<lock_request_t> it(r->get_lock_head()->queue);
    while (lock_request_t* o = it.next()) {
      if (o->status == lock_base_t::t_aborted) continue;
      if (converting) {
        if (o->get_xct() == x) continue;
        if (o->status == lock_base_t::t_waiting) break;
        if (lock_base_t::compat[want][o->mode]) continue;
      } else {
        if (o->get_xct() == x) break;
        // Granted in a compatible mode does not block; anything waiting or
        // converting ahead does (first come, first served).
        if (!o->waiting_or_converting() && lock_base_t::compat[want][o->mode]) continue;
      }
      xct_t* ox = o->get_xct();
      if (const gtid_t* og = ox->gtid()) {
        list.emplace_back(gtid, *og);
      } else if (lock_request_t* next = ox->lock_info()->waiting()) {
        if (std::find(seen.begin(), seen.end(), next) == seen.end()) {
          seen.push_back(next);
          work.push_back(next);
        }
      }
    }
  }
}
