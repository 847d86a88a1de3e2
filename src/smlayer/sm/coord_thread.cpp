// The coordinator's one-transaction protocol; see coord_thread.h.
#include "coord_thread.h"

#include <string>

#include "sm_errors.h"
#include "smthread.h"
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
  _e.record_server_died(i);
  w_rc_t rc = _e.put_partial(i);
  (void)rc.is_error();
  return true;
}

void coord_engine::finish(w_rc_t rc) {
  if (_e.persistent() && !_e.error().is_error()) {
    w_rc_t r = _e.remove();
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
