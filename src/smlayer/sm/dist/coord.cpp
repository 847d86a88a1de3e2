// The coordinator, its log store, counter and start-up list; see coord.h.
#include "dist/coord.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>

#include "base/fail_point.h"
#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

std::string bytes_of(const gtid_t& id) {
  return std::string(reinterpret_cast<const char*>(id.data_at_offset(0)), id.length());
}

}  // namespace

void coordinator_store::counter_key(uint8_t* out) {
  std::memset(out, 0, dkey_size);
  std::memcpy(out + 4, dkeystring, 15);
}

w_rc_t coordinator_store::_init() {
  stid_t root;
  W_DO(os_m::vol_root_index(_log_volume, root));
  const cvec_t name(log_key, std::strlen(log_key));
  uint8_t number[4];
  uint32_t len = sizeof number;
  bool found = false;
  W_DO(os_m::_find_assoc(root, name, number, len, found));
  uint8_t key[dkey_size];
  counter_key(key);
  if (!found) {
    stpgid_t created;
    W_DO(os_m::_create_index(root.vol, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1024",
                             smlevel_0::t_cc_none, false, created, serial_t::null));
    _log_store = created.stid;
    w_be::store32(number, _log_store.store);
    W_DO(os_m::_create_assoc(root, name, cvec_t(number, sizeof number)));
    uint8_t val[DTID_T::stored_size];
    _last_used_tid.store(val);
    W_DO(os_m::_create_assoc(_log_store, cvec_t(key, sizeof key), cvec_t(val, sizeof val)));
  } else {
    if (len != sizeof number) return RC(fcINTERNAL);
    _log_store = stid_t(root.vol, w_be::load32(number));
  }
  uint8_t val[DTID_T::stored_size];
  len = sizeof val;
  W_DO(os_m::_find_assoc(_log_store, cvec_t(key, sizeof key), val, len, found));
  // A counter record that is damaged would let ids repeat: refuse to start.
  if (found && (len != sizeof val || !_last_used_tid.load(val))) return RC(fcINTERNAL);
  // The saved counter ends the last block reserved, whose ids may all have
  // been handed out: the first new id reserves a block past it.
  _reserved_end = _last_used_tid.relative;
  return w_rc_t();
}

w_rc_t coordinator_store::init() {
  _error = coord_in_own_xct([this] { return _init(); });
  if (_error.is_error()) {
    std::ostringstream o;
    o << " error initializing coordinator " << _error;
    twopc_log_error(o.str());
    return _error;
  }
  _ready = true;
  return w_rc_t();
}

w_rc_t coordinator_store::_reserve_block() {
  DTID_T end = _last_used_tid;
  end.relative += ids_per_block;  // wraps like any unsigned counter
  // A failed save leaves the block unreserved, and the next id tries again:
  // the saved counter, in the log or not, is never below an id handed out.
  W_DO(coord_in_own_xct([&] {
    uint8_t key[dkey_size];
    counter_key(key);
    uint8_t val[DTID_T::stored_size];
    end.store(val);
    W_DO(coord_destroy_all(_log_store, cvec_t(key, sizeof key)));
    return os_m::_create_assoc(_log_store, cvec_t(key, sizeof key), cvec_t(val, sizeof val));
  }));
  TARV_FAIL_POINT("coord_id_block");
  _reserved_end = end.relative;
  return w_rc_t();
}

w_rc_t coordinator_store::new_tid(gtid_t& id) {
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  if (_last_used_tid.relative == _reserved_end) W_DO(_reserve_block());
  _last_used_tid.update();
  _last_used_tid.convert_to_gtid(id);
  return w_rc_t();
}

w_rc_t coordinator_store::begin_commit(const gtid_t& id) {
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  if (id.length() == 0 || id.length() > gtid_t::capacity) return RC(eBADARGUMENT);
  if (_running.count(bytes_of(id)) != 0) return RC(eDUPLICATE);
  log_entry logged(_log_store, id, _proto);
  if (!logged.error().is_error()) return RC(eDUPLICATE);
  if (logged.error().err_num() != fcNOTFOUND) return logged.error();
  _running.insert(bytes_of(id));
  return w_rc_t();
}

void coordinator_store::end_commit(const gtid_t& id) { _running.erase(bytes_of(id)); }

w_rc_t coordinator_store::unfinished(std::vector<gtid_t>& ids) {
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  ids.clear();
  return coord_in_own_xct([&]() -> w_rc_t {
    scan_index_i scan(_log_store, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                      false, smlevel_0::t_cc_none);
    for (;;) {
      bool eof = false;
      W_DO(scan.next(eof));
      if (eof) return w_rc_t();
      uint8_t key[coord_record::max_key];
      vec_t kv(key, sizeof key);
      uint32_t klen = sizeof key, elen = 0;
      W_DO(scan.curr(&kv, klen, nullptr, elen));
      const uint32_t idlen = klen >= 4 ? w_be::load32(key) : 0;
      if (idlen == 0) continue;  // the counter record
      if (idlen > gtid_t::capacity || klen != 8 + idlen) {
        twopc_log_error("coordinator log: damaged key skipped");
        continue;
      }
      if (w_be::load32(key + 4 + idlen) != 0) continue;  // a server record
      gtid_t id;
      id.append(key + 4, idlen);
      ids.push_back(id);
    }
  });
}

// ---------------------------------------------------------------- coordinator

coordinator::coordinator(commit_protocol proto, name_ep_map* map, const Endpoint& me,
                         const lvid_t& log_volume, int timeout, timeout_in_ms resend)
    : participant(proto, map),
      _store(proto, log_volume),
      _commit_timeout(timeout),
      _resend_interval(resend) {
  _me = me;
  W_COERCE(map->endpoint2name(_me, _myname));
  _mutex.rename("coord");
  _error = _init();
}

w_rc_t coordinator::_init() {
  W_COERCE(_mutex.acquire());
  _init_base();
  w_rc_t rc = _store.init();
  _mutex.release();
  if (rc.is_error()) return rc;  // logged by the store; no reaper
  _reaper = new coord_thread_t(this, coord_reaper);
  W_COERCE(_reaper->fork());
  // Every transaction the log holds is finished now rather than when a
  // subordinate happens to ask: a committing one commits, the rest abort.
  std::vector<gtid_t> ids;
  rc = _store.unfinished(ids);
  if (rc.is_error()) {
    std::ostringstream o;
    o << " error initializing coordinator " << rc;
    twopc_log_error(o.str());
    return rc;
  }
  for (const gtid_t& id : ids) {
    w_rc_t why;
    // With `abort`: one logged as committing still commits (the decision
    // stands), anything else, awaiting included, aborts.
    fork_resolver(id, coord_recovery_handler, true, true, false, why);
  }
  return w_rc_t();
}

coordinator::~coordinator() {
  if (_reaper != nullptr) {
    _reaper->retire();
    _reaper->wake();
    W_COERCE(_reaper->wait());
    delete _reaper;
    _reaper = nullptr;
  }
  // The base class stops and deletes every registered worker.
}

w_rc_t coordinator::new_tid(gtid_t& id) {
  if (_error.is_error()) return _error;
  W_COERCE(_mutex.acquire());
  const w_rc_t rc = _store.new_tid(id);
  _mutex.release();
  return rc;
}

w_rc_t coordinator::commit(const gtid_t& id, int count, const server_handle_t* servers,
                           bool stop_when_prepared) {
  if (_error.is_error()) return _error;
  if (count < 1 || count > coord_record::max_servers || servers == nullptr) {
    return RC(eBADARGUMENT);
  }
  for (int i = 0; i < count; ++i) {
    if (servers[i].length() == 0) return RC(eBADARGUMENT);
  }
  // One commit of an id at a time, and none of an id the log still holds:
  // a retried commit can never run the protocol twice or mix the outcome.
  W_DO(_store.begin_commit(id));
  ++smlevel_0::stats->summary_2pc.c_coordinated;
  auto* worker = new coord_thread_t(this, id, count, servers, _commit_timeout, stop_when_prepared);
  // Registered before it starts, so that no reply finds the id unserved.
  gtid2thread_insert(worker);
  W_COERCE(worker->fork());
  W_COERCE(worker->wait());
  const w_rc_t result = worker->error();
  w_assert(reap_one(worker, false));
  _store.end_commit(id);
  return result;
}

coord_thread_t* coordinator::fork_resolver(const gtid_t& id, coord_thread_kind purpose,
                                           bool on_the_fly, bool abort, bool leave_awaiting,
                                           w_rc_t& rc) {
  auto* worker = new coord_thread_t(this, purpose, id, on_the_fly, abort, leave_awaiting);
  rc = worker->error();
  if (rc.is_error()) {
    delete worker;  // never started
    return nullptr;
  }
  gtid2thread_insert(worker);
  W_COERCE(worker->fork());
  return worker;
}

w_rc_t coordinator::_retry(const gtid_t& id, bool abort) {
  if (_error.is_error()) return _error;
  ++smlevel_0::stats->summary_2pc.c_coordinated;
  w_rc_t rc;
  coord_thread_t* worker = fork_resolver(id, abort ? coord_abort_handler : coord_recovery_handler,
                                         false, abort, false, rc);
  if (worker == nullptr) return rc;
  W_COERCE(worker->wait());
  rc = worker->error();
  w_assert(reap_one(worker, false));
  return rc;
}

w_rc_t coordinator::end_transaction(bool commit, const gtid_t& id) {
  if (coord_thread_t* running = gtid2thread(id)) {
    // Its commit or an earlier resolver still works on it.
    (void)running;
    return RC(eDUPLICATE);
  }
  return _retry(id, !commit);
}

coord_thread_t* coordinator::gtid2thread(const gtid_t& id) {
  W_COERCE(_mutex.acquire());
  coord_thread_t* found = nullptr;
  w_list_i<twopc_thread_t> it(_threads);
  while (twopc_thread_t* t = it.next()) {
    auto* w = static_cast<coord_thread_t*>(t);
    if (!w->done() && w->tid() == id) {
      found = w;
      break;
    }
  }
  _mutex.release();
  return found;
}

void coordinator::wake_reaper() {
  if (_reaper != nullptr) _reaper->wake();
}

w_rc_t coordinator::received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                             const Origin& from) {
  return receive(coord_message_handler, buf, incoming, reply, from);
}

w_rc_t coordinator::handle_message(coord_thread_kind kind, message_t& m, Endpoint& from,
                                   server_handle_t& sender, EndpointBox& reply) {
  coord_thread_t* worker = gtid2thread(m.tid());
  if (worker == nullptr) {
    w_rc_t rc = _error;
    if (!rc.is_error()) {
      // A reply for no running worker: the log says whether the transaction
      // is unfinished (a resolver takes it up) or unknown (presumed abort).
      // A transaction waiting for its caller is left to the caller.
      coord_thread_t* resolver =
          fork_resolver(m.tid(), coord_recovery_handler, true, false, true, rc);
      if (resolver != nullptr) {
        // The reply itself counts: a server the log holds dead that says it
        // is prepared is sent the decision again.
        if (m.type() != sreply_ack) resolver->got_vote(m, sender);
        sthread_t::yield();
        return w_rc_t();
      }
    }
    if (rc.is_error()) {
      const bool asks = m.type() == sreply_status ||
                        (m.type() == sreply_vote && m.error_num == 0 && m.vote() == vote_commit);
      if (rc.err_num() == fcNOTFOUND && asks) {
        m.setType(smsg_abort);
        m._u = 0;
        m.error_num = 0;
        w_rc_t s = send_message(kind, m, from, sender, reply);
        (void)s.is_error();  // it asks again if this is lost
      }
    }
    return rc;
  }
  switch (m.type()) {
    case sreply_vote:
    case sreply_status:
      worker->got_vote(m, sender);
      break;
    case sreply_ack:
      if (m.error_num != 0) {
        ++smthread_t::running_stats().c_replies_dropped;
        break;
      }
      worker->got_ack(m, sender);
      wake_reaper();
      break;
    default: {
      // twopc_decode lets no request through to the coordinator.
      ++smthread_t::running_stats().c_replies_dropped;
      std::ostringstream o;
      o << "coordinator got a request, type " << m._typ << ": " << w_rc_t(RC(ePROTOCOL));
      twopc_log_error(o.str());
      break;
    }
  }
  return w_rc_t();
}

bool coordinator::registered(const coord_thread_t* w) {
  W_COERCE(_mutex.acquire());
  bool found = false;
  w_list_i<twopc_thread_t> it(_threads);
  while (twopc_thread_t* t = it.next()) found = found || t == w;
  _mutex.release();
  return found;
}

template <class Notice>
static void each_worker(smutex_t& m, w_list_t<twopc_thread_t>& threads, Notice&& notice) {
  // Copied under the mutex, then each looked up again before use: the
  // reaper may delete a worker that ended meanwhile.
  std::vector<coord_thread_t*> workers;
  W_COERCE(m.acquire());
  w_list_i<twopc_thread_t> it(threads);
  while (twopc_thread_t* t = it.next()) workers.push_back(static_cast<coord_thread_t*>(t));
  m.release();
  for (coord_thread_t* w : workers) notice(w);
}

w_rc_t coordinator::died(server_handle_t& node) {
  each_worker(_mutex, _threads, [&](coord_thread_t* w) {
    if (!registered(w)) return;
    w_rc_t rc = w->died(node);
    (void)rc.is_error();  // fcNOTFOUND: the node takes no part
  });
  return w_rc_t();
}

w_rc_t coordinator::recovered(server_handle_t& node) {
  each_worker(_mutex, _threads, [&](coord_thread_t* w) {
    if (!registered(w)) return;
    w_rc_t rc = w->recovered(node);
    (void)rc.is_error();
  });
  return w_rc_t();
}

w_rc_t coordinator::status(int& count) {
  if (_error.is_error()) return _error;
  std::vector<gtid_t> ids;
  W_DO(_store.unfinished(ids));
  count = static_cast<int>(ids.size());
  return w_rc_t();
}

w_rc_t coordinator::status(int max, gtid_t* ids, coord_state* states) {
  if (_error.is_error()) return _error;
  std::vector<gtid_t> logged;
  W_DO(_store.unfinished(logged));
  for (int i = 0; i < max && i < static_cast<int>(logged.size()); ++i) {
    ids[i] = logged[static_cast<size_t>(i)];
    coord_thread_t* w = gtid2thread(ids[i]);
    states[i] = w != nullptr ? w->state() : cs_retrans;
  }
  return w_rc_t();
}

w_rc_t coordinator::status(const gtid_t& id, int& count) {
  if (_error.is_error()) return _error;
  log_entry e(_store.log_store(), id, proto());
  if (e.error().is_error()) {
    return e.error().err_num() == fcNOTFOUND ? w_rc_t() : e.error();
  }
  count = e.numthreads();
  return w_rc_t();
}

w_rc_t coordinator::status(const gtid_t& id, int max, server_info* servers) {
  if (_error.is_error()) return _error;
  log_entry e(_store.log_store(), id, proto());
  if (e.error().is_error()) {
    return e.error().err_num() == fcNOTFOUND ? w_rc_t() : e.error();
  }
  if (max < e.numthreads()) return RC(fcFULL);
  for (int i = 1; i <= e.numthreads(); ++i) {
    servers[i - 1].state = e.state(i);
    servers[i - 1].name = e.addr(i);
  }
  return w_rc_t();
}

void coordinator::dump(std::ostream& o) const {
  gtid_t last;
  _store.last_used_tid().convert_to_gtid(last);
  o << "     last_used_tid:  ";
  last.print(o);
  o << std::endl;
  if (_error.is_error()) return;
  auto* self = const_cast<coordinator*>(this);
  std::vector<gtid_t> ids;
  W_COERCE(self->_store.unfinished(ids));
  for (const gtid_t& id : ids) {
    log_entry e(_store.log_store(), id, proto());
    if (!e.error().is_error()) e.dump(o);
  }
}
