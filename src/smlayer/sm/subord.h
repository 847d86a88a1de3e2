// The subordinate's side of two-phase commit on a data server: what one
// request does to the node's branch of a global transaction and what goes
// back, and the status request a node in doubt sends its coordinator.
// The request handler looks the branch up and carries the decision out.
#pragma once

#include <cstdint>

#include "participant.h"
#include "xct.h"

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
