// Tests of the coordinator's decision tables through their lookups.
#include "coord_log.h"

#include <gtest/gtest.h>

namespace {

// Compares 30 of the 35 cells, the six server states other than ss_died in each of the five
// coordinator states.
TEST(CoordTables, ActionsDifferOnlyForDeadServers) {
  for (int s = 0; s < ss_numstates; ++s) {
    for (int c = 0; c < cs_numstates; ++c) {
      auto ss = static_cast<server_state>(s);
      auto cs = static_cast<coord_state>(c);
      // The dead server's row is left out because it differs by design: while aborting or
      // committing, presumed abort ignores the server and presumed nothing sends it the decision.
      if (ss == ss_died) continue;
      EXPECT_EQ(action_lookup(presumed_abort, ss, cs), action_lookup(presumed_nothing, ss, cs))
          << s << "," << c;
    }
  }
}

// Checks action and evaluation together for one cell, as the two must agree on what a server is
// owed. A cell is found at state * 5 + column: ss_died with cs_committing is 6 * 5 + 3 = 33, which
// holds 0 in action_table and 3 in PNaction_table.
TEST(CoordTables, SelectedCells) {
  struct Case {
    commit_protocol p;
    server_state s;
    coord_state c;
    coord_action action;
    eval_class eval;
  };
  // The two rows for ss_active with cs_awaiting show that evaluations can differ by protocol where
  // the actions are the same.
  const Case cases[] = {
      // A dead server while committing: no commit under presumed abort but
      // pending; sent again under presumed nothing, pending unless stopped.
      {presumed_abort, ss_died, cs_committing, ca_ignore, ev_pending},
      {presumed_nothing, ss_died, cs_committing, ca_commit, ev_pending_unless_stop},
      {presumed_abort, ss_died, cs_voting, ca_prepare, ev_pending_unless_stop},
      {presumed_nothing, ss_died, cs_aborting, ca_abort, ev_pending_unless_stop},
      {presumed_abort, ss_committed, cs_aborting, ca_ignore, ev_mixed},
      {presumed_abort, ss_active, cs_voting, ca_prepare, ev_pending},
      {presumed_abort, ss_active, cs_aborting, ca_abort, ev_pending},
      {presumed_abort, ss_active, cs_awaiting, ca_fatal, ev_impossible},
      {presumed_nothing, ss_active, cs_awaiting, ca_fatal, ev_settled},
      {presumed_abort, ss_prepared, cs_committing, ca_commit, ev_pending},
      {presumed_abort, ss_prepared, cs_aborting, ca_abort, ev_pending},
      {presumed_abort, ss_aborted, cs_committing, ca_fatal, ev_impossible},
      {presumed_nothing, ss_bad, cs_done, ca_fatal, ev_impossible},
  };
  for (const Case& c : cases) {
    // Names the failing row, since a failed EXPECT does not end the loop.
    SCOPED_TRACE(testing::Message() << c.p << " " << c.s << " " << c.c);
    EXPECT_EQ(action_lookup(c.p, c.s, c.c), c.action);
    EXPECT_EQ(eval_lookup(c.p, c.s, c.c), c.eval);
  }
}

TEST(CoordTables, ReadOnlyIsSettledAndNeverSentAfterItsVote) {
  for (commit_protocol p : {presumed_abort, presumed_nothing}) {
    for (int c = 0; c < cs_numstates; ++c) {
      auto cs = static_cast<coord_state>(c);
      EXPECT_EQ(eval_lookup(p, ss_readonly, cs), ev_settled);
      // The cs_awaiting column holds ca_fatal for every server state, read-only ones included, so
      // only the evaluation is checked there.
      if (cs != cs_awaiting) {
        EXPECT_EQ(action_lookup(p, ss_readonly, cs), ca_ignore);
      }
    }
  }
}

// No protocol is passed, as both share one state table. cs_fatal and cs_retrans appear only as
// results: used as the current state, 6 or 7 would fail the column check in cell().
TEST(CoordTables, StateTransitions) {
  const struct {
    server_state s;
    coord_state c;
    coord_state next;
  } cases[] = {
      {ss_aborted, cs_voting, cs_aborting},  // an abort vote decides at once
      {ss_prepared, cs_voting, cs_voting},    {ss_readonly, cs_voting, cs_voting},
      {ss_prepared, cs_awaiting, cs_retrans},  // a late vote decides nothing
      {ss_committed, cs_aborting, cs_fatal},  {ss_committed, cs_committing, cs_committing},
      {ss_aborted, cs_committing, cs_fatal},  {ss_died, cs_awaiting, cs_awaiting},
      {ss_bad, cs_voting, cs_fatal},          {ss_active, cs_committing, cs_fatal},
  };
  for (const auto& c : cases) EXPECT_EQ(state_lookup(c.s, c.c), c.next) << c.s << "," << c.c;
}

// Row and column must be checked separately. ss_active with column 5 gives 4 * 5 + 5 = 25, a valid
// index that belongs to ss_readonly with cs_done, so a check of the index alone would miss it.
// State 7 with cs_voting gives 36, past the 35 entries, and state -1 gives -5.
TEST(CoordTablesDeathTest, OutOfRangeLookupStops) {
  EXPECT_DEATH(state_lookup(ss_numstates, cs_voting), "");
  EXPECT_DEATH(action_lookup(presumed_abort, ss_active, cs_numstates), "");
  EXPECT_DEATH(eval_lookup(presumed_abort, static_cast<server_state>(-1), cs_done), "");
}

}  // namespace
