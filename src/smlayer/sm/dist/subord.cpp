// The subordinate's decisions for one request, the subordinate that carries
// them out on a data server, and its recovery thread; see subord.h.
#include "dist/subord.h"

#include <ostream>
#include <sstream>
#include <vector>

#include "base/fail_point.h"
#include "base/sm_base.h"
#include "base/sm_stats_info.h"
#include "comm_errors.h"
#include "errlog.h"
#include "interface/sm.h"
#include "recovery/chkpt_serial.h"
#include "stime.h"
#include "w_error.h"

branch_kind branch_of(bool found, xct_state_t state) {
  if (!found) return branch_kind::unknown;
  switch (state) {
    case xct_active:
      return branch_kind::active;
    case xct_prepared:
      return branch_kind::prepared;
    case xct_ended:
      return branch_kind::ended;
    default:
      return branch_kind::busy;
  }
}

subord_step subord_decide(commit_protocol proto, branch_kind b, uint32_t request_type) {
  subord_step s;
  switch (request_type) {
    case smsg_prepare:
      switch (b) {
        case branch_kind::unknown:
          s.reply = true;
          s.reply_type = sreply_vote;
          s.u = vote_bad;
          s.error_num = fcNOTFOUND;
          s.no_such = true;
          return s;
        case branch_kind::active:
          s.op = subord_step::prepare;
          s.reply = true;
          s.reply_type = sreply_vote;
          return s;
        case branch_kind::prepared:
          // Prepared before: the vote is commit again, without preparing.
          s.reply = true;
          s.reply_type = sreply_vote;
          s.u = vote_commit;
          return s;
        case branch_kind::busy:
          // Not prepared and not active: no vote may claim it is. No reply;
          // the coordinator asks again once the branch has settled.
          return s;
        case branch_kind::ended:
          s.protocol_error = true;
          return s;
      }
      break;
    case smsg_commit:
    case smsg_abort: {
      const bool commit = request_type == smsg_commit;
      if (b == branch_kind::unknown || b == branch_kind::ended) {
        s.no_such = true;
        s.reply = proto == presumed_nothing || commit;
      } else if (b == branch_kind::busy) {
        return s;  // in transition; answered when asked again
      } else if (commit && b == branch_kind::active) {
        // Never voted, so no coordinator can have decided to commit it; a
        // transaction that entered two-phase commit commits only prepared.
        s.protocol_error = true;
        return s;
      } else {
        s.op = commit ? subord_step::commit : subord_step::abort;
        s.reply = proto == presumed_nothing || commit;
      }
      if (s.reply) {
        s.reply_type = sreply_ack;
        s.u = request_type;
      }
      return s;
    }
    default:
      break;
  }
  s.protocol_error = true;
  return s;
}

message_t status_request(const gtid_t& id) {
  message_t m;
  m.clear();
  m.setType(sreply_status);
  m._u = vote_commit;
  m.put_tid(id);
  return m;
}

namespace {

void trace_line(const std::string& line) {
  if (twopc_tracing()) smlevel_0::errlog->log(log_info, "%s", line.c_str());
}

int64_t now_secs() { return static_cast<timeval>(stime_t::now()).tv_sec; }

}  // namespace

// ---- subord_thread_t

subord_thread_t::subord_thread_t(subordinate* s, coord_thread_kind purpose)
    : twopc_thread_t(s, purpose, false), _subord(s) {
  switch (purpose) {
    case subord_recovery_handler:
      rename_all("subord_recover");
      break;
    case subord_message_handler:
      rename_all("subord_message", "unused");
      break;
    default:
      W_FATAL(fcINTERNAL);  // the subordinate makes only these two
  }
}

subord_thread_t::~subord_thread_t() = default;

void subord_thread_t::vtable_collect(vtable_info_t& row) {
  twopc_thread_t::vtable_collect(row);
  row.set_string(130, _coord_alive ? "true" : "false");
}

void subord_thread_t::run() {
  // No message-handler thread is ever started: messages come in through
  // subordinate::received on the server's receiving threads.
  if (_purpose != subord_recovery_handler) W_FATAL(fcINTERNAL);
  W_COERCE(resolve_all());
}

void subord_thread_t::died() { _coord_alive = false; }

void subord_thread_t::recovered(bool wake) {
  _coord_alive = true;
  if (wake) kick();
}

void subord_thread_t::kick() {
  W_COERCE(_mutex.acquire());
  _kicked = true;
  _mutex.release();
  _condition.signal();
}

void subord_thread_t::prepared() {
  W_COERCE(_mutex.acquire());
  _prepared = true;
  // Only an idle thread is woken: one pausing between passes asks at its
  // next pass anyway.
  const bool wake = _idle;
  _mutex.release();
  if (wake) _condition.signal();
}

bool subord_thread_t::take_prepared() {
  W_COERCE(_mutex.acquire());
  const bool was = _prepared;
  _prepared = false;
  _mutex.release();
  return was;
}

bool subord_thread_t::pause(timeout_in_ms timeout) {
  W_COERCE(_mutex.acquire());
  _idle = timeout == WAIT_FOREVER;
  if (!_retire && !_kicked && !(_idle && _prepared)) {
    // The wait leaves the mutex while it blocks.
    const w_rc_t rc = _condition.wait(_mutex, timeout);
    if (rc.is_error() && rc.err_num() != stTIMEOUT) W_COERCE(rc);
  }
  _idle = false;
  _kicked = false;
  const bool retired = _retire;
  _mutex.release();
  return retired;
}

w_rc_t subord_thread_t::resolve_all() {
  for (;;) {
    if (retired()) return RCOK;
    // Every branch prepared from here on is seen by this pass's count.
    (void)take_prepared();
    int n = 0;
    W_COERCE(os_m::query_prepared_xct(n));
    int in_doubt = 0;  // prepared with a global id: sent for, or could not be
    if (n > 0) {
      std::vector<gtid_t> ids(static_cast<size_t>(n));
      const w_rc_t rc = os_m::query_prepared_xct(n, ids.data());
      // More were prepared since they were counted: count again.
      if (rc.is_error() && rc.err_num() == fcFULL) continue;
      W_COERCE(rc);
      for (const gtid_t& g : ids) {
        if (retired()) return RCOK;
        if (g.length() == 0) continue;  // prepared without a global id
        ++in_doubt;
        if (!_subord->resolve(g) && retired()) return RCOK;
      }
    }
    ++_passes;
    // A node with prepared transactions asks again after the pause even when
    // every request went out: a request or its answer may be lost, and a
    // prepared transaction keeps its locks until it learns the outcome.
    const bool idle = in_doubt == 0;
    if (pause(idle ? WAIT_FOREVER : _sleeptime)) return RCOK;
    // Woken from idleness by a branch just prepared: its decision gets a
    // pause to arrive before the branch is asked about.
    if (idle && take_prepared() && pause(_sleeptime)) return RCOK;
  }
}

// ---- subordinate

subordinate::subordinate(commit_protocol proto, name_ep_map* names, tid_gtid_map* tids,
                         Endpoint& me, timeout_in_ms retry_pause)
    : participant(proto, names), _tid_gtid_map(tids) {
  _me = me;
  W_COERCE(names->endpoint2name(_me, _myname));
  _mutex.rename("subord");
  w_assert(_tid_gtid_map != nullptr);
  W_COERCE(_mutex.acquire());
  _init_base();
  _mutex.release();
  _recovery_thread = new subord_thread_t(this, subord_recovery_handler);
  _recovery_thread->set_sleeptime(retry_pause);
  W_COERCE(_recovery_thread->fork());
  sthread_t::yield();  // let it make its first pass
}

subordinate::~subordinate() {
  _recovery_thread->retire();
  _recovery_thread->kick();
  W_COERCE(_recovery_thread->wait());
  delete _recovery_thread;
  _recovery_thread = nullptr;
}

void subordinate::dump(std::ostream&) const {}

w_rc_t subordinate::received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                             const Origin& from) {
  return receive(subord_message_handler, buf, incoming, reply, from);
}

w_rc_t subordinate::died(server_handle_t&) {
  _recovery_thread->died();
  return RCOK;
}

w_rc_t subordinate::recovered(server_handle_t& name) {
  Endpoint ep;
  const w_rc_t rc = _name_ep_map->name2endpoint(name, ep);
  if (!rc.is_error()) W_COERCE(ep.release());
  _recovery_thread->recovered(!rc.is_error() || rc.err_num() != ocommDEAD);
  return RCOK;
}

bool subordinate::resolve(const gtid_t& g) {
  xct_t* x = nullptr;
  if (xct_t::recover2pc(g, true, x).is_error()) {
    std::ostringstream o;
    o << now_secs() << " ";
    g.print(o);
    o << ":"
      << " gtid already resolved (warning, not error) ";
    trace_line(o.str());
    return false;
  }
  return resolve(x);
}

bool subordinate::resolve(xct_t* x) {
  w_assert(x != nullptr && x->gtid() != nullptr);
  // Copied before anything blocks: the branch may be finished meanwhile.
  const gtid_t g = *x->gtid();
  const server_handle_t coordinator = x->get_coordinator();
  Endpoint ep;
  if (_name_ep_map->name2endpoint(coordinator, ep).is_error()) {
    std::ostringstream o;
    o << "No mapping for ";
    coordinator.print(o);
    twopc_log_error(o.str());
    return true;
  }
  message_t m = status_request(g);
  const w_rc_t rc = send_message(subord_recovery_handler, m, ep, coordinator, _meBox);
  W_COERCE(ep.release());
  return rc.is_error();
}

w_rc_t subordinate::find_branch(const gtid_t& g, xct_t*& x, branch_kind& b, tid_t& tid) {
  x = nullptr;
  b = branch_kind::unknown;
  w_rc_t rc = _tid_gtid_map->gtid2tid(g, tid);
  if (!rc.is_error()) {
    xct_t* found = xct_t::look_up(tid);
    if (found == nullptr || found->state() == xct_ended) {
      W_COERCE(_tid_gtid_map->remove(g, tid));
      b = found == nullptr ? branch_kind::unknown : branch_kind::ended;
      return RCOK;
    }
    x = found;
  } else if (rc.err_num() == fcNOTFOUND) {
    // Not mapped: after a restart a prepared branch is known only to the log.
    rc = xct_t::recover2pc(g, true, x);
    if (rc.is_error()) {
      if (rc.err_num() == eNOSUCHPTRANS) return RCOK;
      W_FATAL(fcINTERNAL);  // the lookup of prepared transactions has no other failure
    }
    tid = x->tid();
    W_COERCE(_tid_gtid_map->add(g, tid));
  } else {
    return rc;
  }
  xct_t::attach_to_me(x);
  b = branch_of(true, x->state());
  return RCOK;
}

w_rc_t subordinate::handle_message(coord_thread_kind kind, message_t& m, Endpoint& from,
                                   server_handle_t& sender, EndpointBox& reply) {
  // The branch is attached to the calling thread while it is worked on.
  if (xct_t::me() != nullptr) return RC(eINTRANS);
  sm2pc_stats_t& summary = smlevel_0::stats->summary_2pc;
  xct_t* x = nullptr;
  branch_kind b = branch_kind::unknown;
  tid_t tid;
  W_COERCE(_mutex.acquire());
  for (;;) {
    const w_rc_t rc = find_branch(m.tid(), x, b, tid);
    if (rc.is_error()) {
      _mutex.release();
      return rc;
    }
    if (x == nullptr || x->num_threads() <= 1) break;
    // Another thread still works in the branch: wait until it lets go.
    std::ostringstream o;
    o << now_secs() << " " << sthread_t::me()->id() << ":"
      << " delay processing of msg t:" << m._typ << ", tx busy";
    trace_line(o.str());
    xct_t::detach_from_me(x);
    _mutex.release();
    chkpt_serial_m::chkpt_mutex_acquire();
    chkpt_serial_m::chkpt_mutex_release();
    sthread_t::yield(true);  // let the event loop run: the other thread may wait for I/O
    W_COERCE(_mutex.acquire());
  }

  subord_step step = subord_decide(_proto, b, m._typ);
  if (step.protocol_error) {
    if (b == branch_kind::ended && m._typ == smsg_prepare) {
      twopc_log_error("RETRANSMISSION");
    } else {
      twopc_log_error("Two-phase commit protocol error: request type " + std::to_string(m._typ));
    }
    if (x != nullptr) xct_t::detach_from_me(x);
    _mutex.release();
    return RC(ePROTOCOL);
  }
  if ((step.op == subord_step::commit || step.op == subord_step::abort) &&
      b == branch_kind::prepared && !(sender == x->get_coordinator())) {
    // Only the coordinator that asked for the vote decides a prepared
    // branch; the branch stays in doubt, and no reply goes out.
    std::ostringstream o;
    o << "Two-phase commit protocol error: request type " << m._typ << " for a branch prepared by ";
    x->get_coordinator().print(o);
    o << " came from ";
    sender.print(o);
    twopc_log_error(o.str());
    xct_t::detach_from_me(x);
    _mutex.release();
    return RC(ePROTOCOL);
  }
  if (step.no_such) ++summary.s_no_such;

  switch (step.op) {
    case subord_step::prepare: {
      x->set_coordinator(sender);
      vote_t vote = vote_bad;
      const w_rc_t rc = os_m::prepare_xct(vote);
      if (rc.is_error()) {
        // The branch stays as it was, and leaves this thread.
        if (xct_t* still = xct_t::me()) xct_t::detach_from_me(still);
        _mutex.release();
        // Another thread in the branch: the coordinator's retransmission
        // finds it free.
        return rc.err_num() == eTWOTRANS ? RCOK : rc;
      }
      if (vote != vote_commit) {
        // Committed (read-only) or rolled back by the prepare, and gone.
        x = nullptr;
        W_COERCE(_tid_gtid_map->remove(m.tid(), tid));
      } else {
        // In doubt from now on: asked about if the decision does not come.
        _recovery_thread->prepared();
        // Crash tests stop the process here: prepared, the vote not sent.
        TARV_FAIL_POINT("subord_prepared");
      }
      step.u = vote;
      break;
    }
    case subord_step::commit:
    case subord_step::abort: {
      const bool commit = step.op == subord_step::commit;
      const w_rc_t rc = commit ? x->commit(false) : x->abort(false);
      if (rc.is_error()) {
        if (rc.err_num() != eTWOTRANS) W_COERCE(rc);
        xct_t::detach_from_me(x);
        _mutex.release();
        return RCOK;
      }
      ++(commit ? summary.s_committed : summary.s_aborted);
      delete x;  // commit and abort detached it
      x = nullptr;
      W_COERCE(_tid_gtid_map->remove(m.tid(), tid));
      break;
    }
    case subord_step::none:
      break;
  }
  if (x != nullptr) xct_t::detach_from_me(x);

  if (!step.reply) {
    ++summary.s_no_such;
    _mutex.release();
    return RCOK;
  }
  m._typ = step.reply_type;
  m._u = step.u;
  m.error_num = step.error_num;
  const w_rc_t rc = send_message(kind, m, from, sender, reply);
  // ... and here: prepared, the vote to commit sent, the decision not come.
  if (m._typ == sreply_vote && m._u == vote_commit) TARV_FAIL_POINT("subord_voted");
  _mutex.release();
  return rc;
}
