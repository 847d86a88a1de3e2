// The subordinate's side of two-phase commit on a data server: what one
// request does to the node's branch of a global transaction and what goes
// back (subord_decide), the status request a node in doubt sends its
// coordinator, and the subordinate itself, which looks the branch up,
// carries the decision out through the storage manager, and after a restart
// asks about every prepared branch until it learns the outcome.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "dist/participant.h"
#include "xct/xct.h"

// How the node knows the branch a request names.
enum class branch_kind {
  unknown,   // not mapped and not prepared (or mapped to no transaction)
  active,    // xct_active: may be prepared now
  prepared,  // xct_prepared: voted commit, in doubt until told
  ended,     // xct_ended
  busy,      // any other state (committing, aborting, ...): in transition
};

branch_kind branch_of(bool found, xct_state_t state);

// What to do with one request, and the reply (when `reply` is set) in the
// request's own buffer: _typ, _u and error_num replaced, sequence and id
// sent back unchanged.
struct subord_step {
  enum op_t { none, prepare, commit, abort } op = none;
  bool reply = false;
  uint32_t reply_type = smsg_bad;
  uint32_t u = 0;
  uint32_t error_num = 0;
  bool protocol_error = false;  // logged; no reply
  bool no_such = false;         // counted in s_no_such
};

// For a prepare of an active branch the vote comes from preparing it:
// the caller fills u after the prepare.
subord_step subord_decide(commit_protocol proto, branch_kind b, uint32_t request_type);

// The status request a node sends for a branch it holds prepared: sreply_status
// with vote_commit and the branch's global id; the sender is put on sending.
message_t status_request(const gtid_t& id);

class subordinate;

// The subordinate's recovery thread "subord_recover": passes over the
// prepared transactions, sending a status request for each, until it is
// retired. After a pass that found prepared transactions it pauses
// sleeptime() and passes again, whether or not every request went out;
// after one that found none it waits to be woken (a node's return, a branch
// newly prepared, retirement). A branch prepared meanwhile is asked about
// only after a pause: its decision is normally on its way.
class subord_thread_t : public twopc_thread_t {
 public:
  // Purpose subord_recovery_handler or subord_message_handler; any other is
  // an internal error.
  subord_thread_t(subordinate* s, coord_thread_kind purpose);
  ~subord_thread_t() override;

  // The twopc_thread_t cells, then cell 130: "true" or "false".
  void vtable_collect(vtable_info_t& row) override;
  void run() override;

  void died();
  // Believes the coordinator alive again and, with `wake`, starts a pass at
  // once (or after the pass under way).
  void recovered(bool wake);
  bool coord_alive() const { return _coord_alive; }
  // A branch was prepared: should its decision be lost, it is asked about
  // after the next pause rather than never.
  void prepared();
  // Ends the pause or wait between passes; one that comes during a pass
  // makes the next pass start without waiting.
  void kick();
  // Completed passes, for tests and the thread listing's callers.
  uint32_t passes() const { return _passes; }

 private:
  w_rc_t resolve_all();
  // Waits on _condition (under _mutex) up to `timeout`, unless retired or
  // kicked meanwhile; an idle wait (WAIT_FOREVER) also ends when a branch
  // is prepared. True when retired.
  bool pause(timeout_in_ms timeout);
  // Whether a branch was prepared since the last pass began; clears it.
  bool take_prepared();

  subordinate* _subord;
  bool _coord_alive = true;
  bool _kicked = false;    // guarded by _mutex
  bool _prepared = false;  // guarded by _mutex: a branch prepared since the pass began
  bool _idle = false;      // guarded by _mutex: waiting with no branch in doubt
  uint32_t _passes = 0;
};

// One per data server that takes part in global transactions. Requests come
// in through received() from the server's receiving threads; every request
// of the node is handled under the participant mutex, one at a time.
class subordinate : public participant {
 public:
  // `me` is the node's two-phase-commit endpoint, registered in `names`
  // (its name becomes this node's); `tids` maps the node's global to local
  // transaction ids. Starts the recovery thread, which pauses `retry_pause`
  // between passes while prepared transactions are left.
  subordinate(commit_protocol proto, name_ep_map* names, tid_gtid_map* tids, Endpoint& me,
              timeout_in_ms retry_pause = twopc_thread_t::default_sleeptime);
  ~subordinate() override;

  void dump(std::ostream& o) const override;
  w_rc_t received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                  const Origin& from) override;
  w_rc_t died(server_handle_t& name) override;
  w_rc_t recovered(server_handle_t& name) override;

  // Sends a status request for the prepared transaction of `g`; false when it
  // went out or there is no such transaction (already resolved), true when
  // it could not be sent.
  bool resolve(const gtid_t& g);
  bool resolve(xct_t* x);

  subord_thread_t* recovery_thread() const { return _recovery_thread; }

 protected:
  w_rc_t handle_message(coord_thread_kind kind, message_t& m, Endpoint& from,
                        server_handle_t& sender, EndpointBox& reply) override;

 private:
  // The branch of `g` on this node, attached to the calling thread when it
  // is known (x set). fcNOTFOUND from the map is no failure.
  w_rc_t find_branch(const gtid_t& g, xct_t*& x, branch_kind& b, tid_t& tid);

  tid_gtid_map* _tid_gtid_map;
  subord_thread_t* _recovery_thread = nullptr;
};
