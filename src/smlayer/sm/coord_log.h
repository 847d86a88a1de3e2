// The coordinator's view of one global transaction: the server and
// coordinator states, and the decision tables that say, for one server in
// one coordinator state, what to send it, whether it is still awaited, and
// which coordinator state follows its reply.
#pragma once

#include <cstdint>

#include "participant.h"

enum server_state : int32_t {
  ss_bad = 0,        // never valid
  ss_prepared = 1,   // voted to commit
  ss_aborted = 2,    // voted to abort, or acknowledged an abort
  ss_committed = 3,  // acknowledged a commit
  ss_active = 4,     // taking part, no vote yet
  ss_readonly = 5,   // voted read-only; finished
  ss_died = 6,       // its node died while the transaction was unfinished
  ss_numstates = 7,
};

enum coord_state : int32_t {
  cs_done = 0,
  cs_voting = 1,
  cs_aborting = 2,
  cs_committing = 3,
  cs_awaiting = 4,  // every server prepared; the caller decides
  cs_numstates = 5,
  cs_fatal = 6,    // table value only: impossible transition
  cs_retrans = 7,  // table value only: the reply repeats an earlier one
};

enum coord_action : int32_t {
  ca_ignore = 0,
  ca_prepare = 1,
  ca_abort = 2,
  ca_commit = 3,
  ca_fatal = 4,
};

// Evaluation classes of one server.
enum eval_class : int32_t {
  ev_pending = 0,
  ev_impossible = 1,  // a protocol error
  ev_settled = 2,
  ev_mixed = 3,  // settled, and the outcome is mixed
  ev_pending_unless_stop = 4,
};

// True for the stored values a log record may legally hold.
inline bool valid_server_state(int32_t s) { return s > ss_bad && s < ss_numstates; }
inline bool valid_coord_state(int32_t c) { return c >= cs_done && c < cs_numstates; }

// Table lookups. Each requires server state <= 6 and coordinator state <= 4
// (a consistency check: both come from the coordinator's own records, which
// are validated when read from the log).
coord_action action_lookup(commit_protocol proto, server_state s, coord_state c);
eval_class eval_lookup(commit_protocol proto, server_state s, coord_state c);
coord_state state_lookup(server_state s, coord_state c);
