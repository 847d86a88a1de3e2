// For tests of prepared transactions: the calling thread's transaction
// enters two-phase commit under a one-byte global id, names a coordinator
// and prepares.
#pragma once

#include <cstdint>

#include "interface/sm.h"

// vote is the transaction's vote; a failing step's error is returned.
inline w_rc_t prepare_under(uint8_t id, vote_t& vote) {
  gtid_t g;
  g.set_length(1);
  *g.data_at_offset(0) = id;
  W_DO(os_m::enter_2pc(g));
  server_handle_t coordinator;
  coordinator.set_length(1);
  W_DO(os_m::set_coordinator(coordinator));
  return os_m::prepare_xct(vote);
}
