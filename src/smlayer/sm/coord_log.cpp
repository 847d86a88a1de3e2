// The coordinator's decision tables and their lookups; see coord_log.h.
#include "coord_log.h"

#include "w_base.h"

namespace {

constexpr int kRows = 7;  // server states 0..6
constexpr int kCols = 5;  // coordinator states 0..4

// Columns: done, voting, aborting, committing, awaiting.
constexpr int32_t action_table[kRows * kCols] = {
    4, 4, 4, 4, 4,  // ss_bad
    0, 0, 2, 3, 4,  // ss_prepared
    0, 0, 0, 4, 4,  // ss_aborted
    0, 0, 0, 0, 4,  // ss_committed
    0, 1, 2, 4, 4,  // ss_active
    0, 0, 0, 0, 4,  // ss_readonly
    0, 1, 0, 0, 4,  // ss_died
};

// Under presumed nothing a dead server is sent the decision again.
constexpr int32_t PNaction_table[kRows * kCols] = {
    4, 4, 4, 4, 4,  // ss_bad
    0, 0, 2, 3, 4,  // ss_prepared
    0, 0, 0, 4, 4,  // ss_aborted
    0, 0, 0, 0, 4,  // ss_committed
    0, 1, 2, 4, 4,  // ss_active
    0, 0, 0, 0, 4,  // ss_readonly
    0, 1, 2, 3, 4,  // ss_died
};

constexpr int32_t eval_table[kRows * kCols] = {
    1, 1, 1, 1, 1,  // ss_bad
    1, 2, 0, 0, 2,  // ss_prepared
    2, 2, 2, 1, 2,  // ss_aborted
    2, 2, 3, 2, 2,  // ss_committed
    1, 0, 0, 1, 1,  // ss_active
    2, 2, 2, 2, 2,  // ss_readonly
    2, 4, 0, 0, 2,  // ss_died
};

constexpr int32_t PNeval_table[kRows * kCols] = {
    1, 1, 1, 1, 1,  // ss_bad
    1, 2, 0, 0, 2,  // ss_prepared
    2, 2, 2, 1, 2,  // ss_aborted
    2, 2, 3, 2, 2,  // ss_committed
    1, 0, 0, 1, 2,  // ss_active
    2, 2, 2, 2, 2,  // ss_readonly
    2, 4, 4, 4, 2,  // ss_died
};

// Both protocols.
constexpr int32_t state_table[kRows * kCols] = {
    6, 6, 6, 6, 6,  // ss_bad
    6, 1, 2, 3, 7,  // ss_prepared
    7, 2, 2, 6, 7,  // ss_aborted
    7, 1, 6, 3, 7,  // ss_committed
    6, 1, 2, 6, 6,  // ss_active
    7, 1, 2, 7, 7,  // ss_readonly
    7, 1, 2, 3, 4,  // ss_died
};

int cell(server_state s, coord_state c) {
  w_assert(s >= 0 && s < kRows);
  w_assert(c >= 0 && c < kCols);
  return s * kCols + c;
}

}  // namespace

coord_action action_lookup(commit_protocol proto, server_state s, coord_state c) {
  const int32_t* t = proto == presumed_abort ? action_table : PNaction_table;
  return static_cast<coord_action>(t[cell(s, c)]);
}

eval_class eval_lookup(commit_protocol proto, server_state s, coord_state c) {
  const int32_t* t = proto == presumed_abort ? eval_table : PNeval_table;
  return static_cast<eval_class>(t[cell(s, c)]);
}

coord_state state_lookup(server_state s, coord_state c) {
  return static_cast<coord_state>(state_table[cell(s, c)]);
}
