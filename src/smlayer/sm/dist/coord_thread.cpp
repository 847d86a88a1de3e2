// The coordinator's one-transaction protocol and its worker threads; see
// coord_thread.h.
#include "dist/coord_thread.h"

#include <sstream>
#include <string>

#include "base/fail_point.h"
#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "comm_errors.h"
#include "dist/coord.h"
#include "sthread.h"

coord_engine::coord_engine(log_entry& entry, bool stop_when_prepared, int max_tries)
    : _e(entry), _stop_when_prepared(stop_when_prepared), _max_tries(max_tries) {
  if (_e.error().is_error()) finish(_e.error());
}

void coord_engine::set_state(coord_state cs) {
  if (cs != _e.state()) {
    _e.set_state(cs);
    _sequence = 0;
    _tries = 0;
  }
}

void coord_engine::resume(bool abort) {
  if (_finished) return;
  if (_e.state() == cs_awaiting) {
    set_state(abort ? cs_aborting : cs_committing);
  } else if (abort && _e.state() != cs_committing && _e.state() != cs_done) {
    set_state(cs_aborting);
  }
  // A decision the caller takes is written before it is sent; if it cannot
  // be, a commit becomes an abort and an abort goes out all the same (an
  // unlogged abort is what presumed abort assumes anyway).
  if (_e.persistent()) {
    w_rc_t rc = _e.put_state();
    if (rc.is_error() && _e.state() == cs_committing) abort_now(rc);
  }
}

void coord_engine::pass(std::vector<request>& out) {
  if (_finished) return;
  for (int i = 1; i <= _e.numthreads(); ++i) {
    const coord_action a = action_lookup(_e.proto(), _e.state(i), _e.state());
    if (a == ca_ignore) continue;
    if (a == ca_fatal) {
      twopc_log_error("fatal action: coord state=" + std::to_string(_e.state()) +
                      " server state= " + std::to_string(_e.state(i)));
      continue;
    }
    const message_type_t t = a == ca_prepare ? smsg_prepare
                             : a == ca_abort ? smsg_abort
                                             : smsg_commit;
    out.push_back({i, t, _sequence});
    // Presumed abort awaits no acknowledgement of an abort.
    if (t == smsg_abort && _e.proto() == presumed_abort) {
      w_rc_t rc = _e.set_server_acked(i, smsg_abort);
      (void)rc.is_error();  // the entry is removed below or at the end
    }
  }
  ++_sequence;
  ++_tries;
}

bool coord_engine::set_coord_state(int i, uint32_t sequence) {
  const coord_state next = state_lookup(_e.state(i), _e.state());
  if (next == cs_retrans) {
    if (sequence == 0) {
      twopc_log_error("bad state transition for sequence #0 " + std::to_string(_e.state(i)) + "," +
                      std::to_string(_e.state()) + "->7");
    }
    return false;
  }
  if (next == cs_fatal) {
    twopc_log_error("bad state transition: " + std::to_string(_e.state(i)) + "," +
                    std::to_string(_e.state()) + "->6");
    return false;
  }
  set_state(next);
  w_rc_t rc = _e.put_partial(i);
  (void)rc.is_error();  // a lost vote record is asked for again at recovery
  return true;
}

bool coord_engine::got_vote(int i, const message_t& m) {
  if (_finished) return false;
  // A late vote never moves a transaction whose decision is taken or that
  // waits for its caller: state_table holds it a repetition, and nothing is
  // recorded outside voting except the repetitions record_server_vote drops.
  if (_e.state() != cs_voting) {
    // A server held dead that still holds its part prepared is back: it is
    // sent the decision again. Any other late vote changes nothing.
    if (_e.state(i) == ss_died && m.error_num == 0 && m.vote() == vote_commit &&
        _e.state() != cs_done) {
      _e.record_server_recovered(i, ss_prepared);
      w_rc_t rc = _e.put_partial(i);
      (void)rc.is_error();
      _tries = 0;
      return true;
    }
    smthread_t::running_stats().c_replies_dropped++;
    return false;
  }
  const uint32_t vote = m.error_num != 0 ? static_cast<uint32_t>(vote_abort) : m.vote();
  if (_e.record_server_vote(i, vote) != vote_outcome::recorded) return false;
  _tries = 0;
  return set_coord_state(i, m.sequence);
}

bool coord_engine::got_ack(int i, const message_t& m) {
  if (_finished || m.error_num != 0) {
    smthread_t::running_stats().c_replies_dropped++;
    return false;
  }
  const uint32_t acked = m.typ_acked();
  // Only the acknowledgement of the decision taken counts; anything else
  // (an ack of commit while aborting, or from a server never sent one) is
  // dropped rather than recorded as a mixed outcome.
  const bool fits = (acked == smsg_commit && _e.state() == cs_committing) ||
                    (acked == smsg_abort && _e.state() == cs_aborting);
  const server_state s = _e.state(i);
  if (!fits || (s != ss_prepared && s != ss_died && s != ss_active)) {
    smthread_t::running_stats().c_replies_dropped++;
    return false;
  }
  w_rc_t rc = _e.set_server_acked(i, static_cast<message_type_t>(acked));
  (void)rc.is_error();  // the acknowledgement is asked for again at recovery
  _tries = 0;
  return set_coord_state(i, m.sequence);
}

bool coord_engine::died(int i) {
  const server_state s = _e.state(i);
  if (s == ss_readonly || s == ss_aborted || s == ss_committed || s == ss_died) return false;
  const bool voting = _e.proto() == presumed_abort && _e.state() == cs_voting;
  // Under presumed abort a commit vote outlives its node: the branch stays
  // prepared in the node's log, which asks for the outcome when back.
  if (voting && s == ss_prepared) return false;
  _e.record_server_died(i);
  w_rc_t rc = _e.put_partial(i);
  (void)rc.is_error();
  // Under presumed abort a vote lost with its node is a vote to abort: the
  // transaction aborts now rather than resending prepares to a dead node
  // until the time-out. Nothing is logged yet, so the node, when back and
  // asking about a branch it holds prepared, is answered abort.
  if (voting) {
    set_state(cs_aborting);
    if (_e.persistent()) {
      rc = _e.put_state();
      (void)rc.is_error();
    }
  }
  return true;
}

void coord_engine::finish(w_rc_t rc) {
  if (_e.persistent() && !_e.error().is_error()) {
    // Not forced: an entry whose removal a crash loses is finished again
    // at start-up with the same outcome.
    w_rc_t r = _e.remove(true);
    // An entry that stays after its transaction finished is finished again
    // at the next recovery, with the same outcome; nothing more to do.
    (void)r.is_error();
  }
  _result = rc;
  _finished = true;
}

void coord_engine::abort_now(w_rc_t why) {
  twopc_log_error("commit decision not written; aborting");
  _result = why;
  set_state(cs_aborting);
  w_rc_t rc = _e.put_state();
  (void)rc.is_error();
}

void coord_engine::decide_commit() {
  const bool all_readonly = _e.is_only(ss_readonly);
  set_state(_stop_when_prepared ? cs_awaiting : cs_committing);
  // The decision is durable before any commit goes out.
  w_rc_t rc;
  if (_e.proto() == presumed_abort && !all_readonly) {
    rc = _e.put();
  } else if (_e.persistent()) {
    rc = _e.put_state();
  }
  if (rc.is_error()) {
    abort_now(rc);
    return;
  }
  if (_stop_when_prepared) {
    // The entry stays in the log, awaiting the caller's decision.
    _result = w_rc_t();
    _finished = true;
  }
}

bool coord_engine::advance() {
  if (_finished) return false;
  const int pending = _e.evaluate(_e.state(), false);
  if (_e.mixed()) _result = RC(eMIXEDABORT);
  if (pending > 0) return false;
  switch (_e.state()) {
    case cs_voting:
      decide_commit();
      return true;
    case cs_aborting:
      if (!_result.is_error()) _result = RC(eVOTEABORT);
      set_state(cs_done);
      finish(_result);
      return true;
    default:
      set_state(cs_done);
      finish(_result);
      return true;
  }
}

void coord_engine::tick() {
  if (_finished || _tries < _max_tries) return;
  if (_e.state() == cs_voting) {
    // No vote in time: abort; only aborts go out from here on.
    twopc_log_error("votes timed out; aborting");
    set_state(cs_aborting);
    w_rc_t rc = _e.put_state();
    (void)rc.is_error();
    return;
  }
  // The decision stands in the log; recovery finishes it.
  twopc_log_error("resolve timed out");
  _result = RC(stTIMEOUT);
  _finished = true;
}

// ---------------------------------------------------------------- workers

namespace {

const char* state_text(coord_state cs) {
  switch (cs) {
    case cs_done:
      return "done";
    case cs_voting:
      return "voting";
    case cs_aborting:
      return "aborting";
    case cs_committing:
      return "committing";
    case cs_awaiting:
      return "awaiting";
    default:
      return "bad";
  }
}

// Passes of the resend interval that fit in `timeout`; at least one.
int tries_within(timeout_in_ms timeout, timeout_in_ms interval) {
  if (timeout <= 0 || interval <= 0) return coord_thread_t::resolver_tries;
  const int64_t n = (static_cast<int64_t>(timeout) + interval - 1) / interval;
  return n < 1 ? 1 : static_cast<int>(n);
}

}  // namespace

coord_thread_t::coord_thread_t(coordinator* c, coord_thread_kind purpose)
    : twopc_thread_t(c, purpose, false), _coord(c) {
  if (purpose != coord_reaper) W_FATAL(fcINTERNAL);
  rename_all("coord_reaper", "thread2reap");
  _sleeptime = c->resend_interval();
}

coord_thread_t::coord_thread_t(coordinator* c, coord_thread_kind purpose, const gtid_t& id,
                               bool on_the_fly, bool abort, bool leave_awaiting)
    : twopc_thread_t(c, purpose, on_the_fly),
      _coord(c),
      _tid(id),
      _abort(abort),
      _leave_awaiting(leave_awaiting) {
  if (purpose != coord_abort_handler && purpose != coord_recovery_handler) W_FATAL(fcINTERNAL);
  rename_all("coord_recover", "gotreply");
  _sleeptime = c->resend_interval();
  _entry = std::make_unique<log_entry>(c->_store.log_store(), id, c->proto());
  _error = _entry->error();
  if (!_error.is_error()) {
    _engine = std::make_unique<coord_engine>(*_entry, false, resolver_tries);
  }
}

coord_thread_t::coord_thread_t(coordinator* c, const gtid_t& id, int count,
                               const server_handle_t* servers, timeout_in_ms timeout,
                               bool stop_when_prepared)
    : twopc_thread_t(c, coord_commit_handler, false),
      _coord(c),
      _tid(id),
      _stop_when_prepared(stop_when_prepared) {
  rename_all("coord_commit", "gotreply");
  _sleeptime = c->resend_interval();
  _timeout = timeout;
  _entry = std::make_unique<log_entry>(c->_store.log_store(), id, count, c->proto());
  for (int i = 0; i < count; ++i) _entry->add_server(i + 1, servers[i]);
  if (c->proto() == presumed_nothing) {
    // Presumed nothing logs the transaction before any prepare goes out; if
    // that fails it is voted on from memory and aborts when it cannot decide.
    w_rc_t rc = _entry->put();
    (void)rc.is_error();
  }
  _engine = std::make_unique<coord_engine>(*_entry, stop_when_prepared,
                                           tries_within(timeout, _sleeptime));
}

coord_thread_t::~coord_thread_t() = default;

void coord_thread_t::run() {
  if (_purpose == coord_reaper) {
    // Collects the resolvers that have ended until it is retired; a pass
    // that leaves some running looks again after _sleeptime.
    W_COERCE(_mutex.acquire());
    while (!_retire) {
      _mutex.release();
      const int running = _coord->reap_finished_workers();
      W_COERCE(_mutex.acquire());
      if (_retire) break;
      const w_rc_t rc =
          _condition.wait(_mutex, running > 0 ? _sleeptime : timeout_in_ms(WAIT_FOREVER));
      if (rc.is_error() && rc.err_num() != stTIMEOUT) W_COERCE(rc);
    }
    _mutex.release();
    return;
  }
  _error = resolve();
  if (_error.is_error()) {
    std::ostringstream o;
    o << "Resolve failed: " << _error;
    twopc_log_error(o.str());
  }
  W_COERCE(_mutex.acquire());
  _done = true;
  _mutex.release();
}

w_rc_t coord_thread_t::resolve() {
  if (_error.is_error()) return _error;
  ++smlevel_0::stats->summary_2pc.c_resolved;
  W_COERCE(_mutex.acquire());
  if (_purpose != coord_commit_handler) {
    const coord_state logged = _entry->state();
    if (logged == cs_awaiting && _leave_awaiting) {
      // Waits for its caller's decision: no reply may decide it.
      _mutex.release();
      return w_rc_t();
    }
    const bool abort =
        logged == cs_awaiting ? _abort : _abort || !coord_engine::restart_commits(logged);
    _engine->resume(abort);
  }
  std::vector<coord_engine::request> reqs;
  while (!_engine->finished()) {
    reqs.clear();
    _pass_due = false;
    const coord_state cs = _entry->state();
    _engine->pass(reqs);
    _mutex.release();
    // Crash tests stop the process here: decided (and logged), nothing sent.
    if (cs == cs_committing && _engine->sequence() == 1) TARV_FAIL_POINT("coord_after_decision");
    W_DO(send_pass(reqs));
    if (cs == cs_voting) TARV_FAIL_POINT("coord_after_prepare");
    if (cs == cs_committing) TARV_FAIL_POINT("coord_after_commit");
    W_COERCE(_mutex.acquire());
    if (!_retire) wait_for_progress();
    if (_retire) {
      // Stopped before the end: the caller must not take it for done; the
      // entry stays as last written for a later resolver.
      _mutex.release();
      return RC(stTIMEOUT);
    }
  }
  const w_rc_t result = _engine->result();
  count_outcome();
  _mutex.release();
  if (!result.is_error()) TARV_FAIL_POINT("coord_after_acks");
  if (result.err_num() == stTIMEOUT) {
    std::ostringstream o;
    o << sthread_t::clock_now().secs() << ":resolve timed out ";
    _tid.print(o);
    twopc_log_error(o.str());
  }
  return result;
}

w_rc_t coord_thread_t::send_pass(const std::vector<coord_engine::request>& reqs) {
  message_t m;
  m.clear();
  m.put_tid(_tid);
  for (const coord_engine::request& r : reqs) {
    server_handle_t name;
    W_COERCE(_mutex.acquire());
    _entry->get_server(r.server, name);
    _mutex.release();
    m.setType(r.type);
    m.sequence = r.sequence;
    m.error_num = 0;
    m._u = 0;
    if (r.sequence != 0) ++_2pcstats->c_retrans;
    Endpoint to;
    w_rc_t rc = _coord->mapping()->name2endpoint(name, to);
    if (!rc.is_error()) {
      rc = _coord->send(_purpose, m, to, name);
      W_COERCE(to.release());
    }
    if (rc.is_error()) {
      // A node the map does not know (any more) is as good as dead: its
      // part is settled by its status request when it is back.
      if (rc.err_num() == ocommDEAD || rc.err_num() == fcNOTFOUND) {
        w_rc_t d = died(name);
        (void)d.is_error();  // it is one of ours: the name came from the entry
        continue;
      }
      return rc;
    }
  }
  return w_rc_t();
}

void coord_thread_t::wait_for_progress() {
  const stime_t deadline = sthread_t::clock_now() + stime_t::msec(_sleeptime);
  for (;;) {
    _changed = false;
    if (_engine->advance() || _engine->finished()) return;
    // A new state (its sequence starts again at 0) or a notice: a new pass.
    if (_engine->sequence() == 0 || _pass_due || _retire) return;
    const stime_t left = deadline - sthread_t::clock_now();
    const int64_t ms = left.msecs();
    if (ms <= 0) {
      _engine->tick();
      return;
    }
    if (_changed) continue;
    const w_rc_t rc = _condition.wait(_mutex, static_cast<timeout_in_ms>(ms));
    if (rc.is_error()) {
      if (rc.err_num() != stTIMEOUT) W_COERCE(rc);
      _changed = false;
      if (_engine->advance() || _engine->finished()) return;
      _engine->tick();
      return;
    }
  }
}

void coord_thread_t::changed() {
  _changed = true;
  _condition.signal();
}

int coord_thread_t::locate(const server_handle_t& sender, const message_t* m) {
  int i = 0;
  if (_entry == nullptr || _entry->locate(sender, i).is_error()) {
    if (m != nullptr) {
      std::ostringstream o;
      o << "stray message type " << m->_typ << " sequence " << m->sequence << " from ";
      sender.print(o);
      o << " is not participating in 2pc for this gtid ";
      _tid.print(o);
      twopc_log_error(o.str());
    }
    return 0;
  }
  return i;
}

void coord_thread_t::got_vote(const message_t& m, const server_handle_t& sender) {
  W_COERCE(_mutex.acquire());
  const int i = locate(sender, &m);
  if (i != 0 && _engine != nullptr && !_done && _engine->got_vote(i, m)) changed();
  _mutex.release();
}

void coord_thread_t::got_ack(const message_t& m, const server_handle_t& sender) {
  W_COERCE(_mutex.acquire());
  const int i = locate(sender, &m);
  if (i != 0 && _engine != nullptr && !_done && _engine->got_ack(i, m)) changed();
  _mutex.release();
}

w_rc_t coord_thread_t::died(const server_handle_t& name) {
  W_COERCE(_mutex.acquire());
  const int i = locate(name, nullptr);
  if (i != 0 && _engine != nullptr && _engine->died(i)) {
    ++_awaiting;
    ++_died;
    _pass_due = true;
  }
  changed();
  _mutex.release();
  return i != 0 ? w_rc_t() : RC(fcNOTFOUND);
}

w_rc_t coord_thread_t::recovered(const server_handle_t& name) {
  W_COERCE(_mutex.acquire());
  const int i = locate(name, nullptr);
  if (i != 0 && _entry->state(i) == ss_died) {
    --_awaiting;
    ++_recovered;
    switch (_entry->state()) {
      case cs_voting:
        _entry->record_server_recovered(i, ss_active);
        break;
      case cs_aborting:
      case cs_committing:
      case cs_awaiting:
        _entry->record_server_recovered(i, ss_prepared);
        break;
      default:
        // Finished: nothing more goes to it.
        break;
    }
    w_rc_t rc = _entry->put_partial(i);
    (void)rc.is_error();  // the entry goes on from memory
    _pass_due = true;
    changed();
  }
  _mutex.release();
  return i != 0 ? w_rc_t() : RC(fcNOTFOUND);
}

coord_state coord_thread_t::state() {
  W_COERCE(_mutex.acquire());
  const coord_state cs = _entry != nullptr ? _entry->state() : cs_done;
  _mutex.release();
  return cs;
}

void coord_thread_t::count_outcome() {
  if (_stop_when_prepared && _entry->state() == cs_awaiting) return;
  const w_rc_t& r = _engine->result();
  if (!r.is_error()) {
    ++smlevel_0::stats->summary_2pc.c_resolved_commit;
  } else if (r.err_num() == eVOTEABORT || r.err_num() == eMIXEDABORT) {
    ++smlevel_0::stats->summary_2pc.c_resolved_abort;
  }
}

void coord_thread_t::vtable_collect(vtable_info_t& row) {
  twopc_thread_t::vtable_collect(row);
  // Read without waiting: a listing never blocks behind a worker.
  if (_mutex.acquire(WAIT_IMMEDIATE).is_error()) return;
  row.set_string(131, _entry != nullptr ? state_text(_entry->state()) : "none");
  std::ostringstream o;
  _tid.print(o);
  row.set_string(132, o.str().substr(0, vtable_info_t::cell_size - 1).c_str());
  row.set_int(133, _awaiting);
  row.set_int(134, _died);
  row.set_int(135, _entry != nullptr ? _entry->numthreads() : 0);
  _mutex.release();
}
