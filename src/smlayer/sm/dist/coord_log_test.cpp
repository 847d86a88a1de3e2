// Tests of the coordinator's decision tables through their lookups.
#include "dist/coord_log.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/smthread.h"
#include "w_endian.h"

namespace {

// Compares the two action tables over six rows of five columns. The dead row is skipped because it
// differs where the decision is sent again: 0 against 2 while aborting and 0 against 3 while
// committing.
TEST(CoordTables, ActionsDifferOnlyForDeadServers) {
  for (int s = 0; s < ss_numstates; ++s) {
    for (int c = 0; c < cs_numstates; ++c) {
      auto ss = static_cast<server_state>(s);
      auto cs = static_cast<coord_state>(c);
      if (ss == ss_died) continue;
      EXPECT_EQ(action_lookup(presumed_abort, ss, cs), action_lookup(presumed_nothing, ss, cs))
          << s << "," << c;
    }
  }
}

TEST(CoordTables, SelectedCells) {
  struct Case {
    commit_protocol p;
    server_state s;
    coord_state c;
    coord_action action;
    eval_class eval;
  };
  const Case cases[] = {
      // A dead server while committing: no commit under presumed abort but
      // pending; sent again under presumed nothing, pending unless stopped.
      {presumed_abort, ss_died, cs_committing, ca_ignore, ev_pending},
      {presumed_nothing, ss_died, cs_committing, ca_commit, ev_pending_unless_stop},
      {presumed_abort, ss_died, cs_voting, ca_prepare, ev_pending_unless_stop},
      // Aborting: no abort to a dead server under presumed abort, and none
      // awaited from it; sent again and awaited under presumed nothing.
      {presumed_abort, ss_died, cs_aborting, ca_ignore, ev_settled},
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
      // The awaiting column holds ca_fatal for a read-only server, so it is left out here; the
      // evaluation check above still covers it.
      if (cs != cs_awaiting) {
        EXPECT_EQ(action_lookup(p, ss_readonly, cs), ca_ignore);
      }
    }
  }
}

// The cases name no protocol because state_lookup uses one table for both. cs_fatal and cs_retrans
// are expected answers here, though neither may be passed back in as a column.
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

// Each bound is tried by itself. Row 7 gives cell 7 * 5 + 1 = 36, past the 35 cells, and row -1
// gives -5. Column 5 with ss_active gives 25, which is inside the table but belongs to
// ss_readonly, so only the separate column check stops it.
TEST(CoordTablesDeathTest, OutOfRangeLookupStops) {
  EXPECT_DEATH(state_lookup(ss_numstates, cs_voting), "");
  EXPECT_DEATH(action_lookup(presumed_abort, ss_active, cs_numstates), "");
  EXPECT_DEATH(eval_lookup(presumed_abort, static_cast<server_state>(-1), cs_done), "");
}

}  // namespace

namespace {

TEST(CoordRecords, KeyOfA34ByteIdIs42Bytes) {
  gtid_t id;
  uint8_t raw[34];
  for (int k = 0; k < 34; ++k) raw[k] = static_cast<uint8_t>(0x40 + k);
  id.append(raw, 34);
  uint8_t key[coord_record::max_key];
  // 4 bytes of length, 34 of id and 4 of server number make 42, so the server number starts at
  // offset 4 + 34 = 38.
  ASSERT_EQ(coord_record::make_key(id, 0, key), 42u);
  const uint8_t len_word[4] = {0, 0, 0, 0x22};
  EXPECT_EQ(std::memcmp(key, len_word, 4), 0);
  EXPECT_EQ(std::memcmp(key + 4, raw, 34), 0);
  const uint8_t zero[4] = {0, 0, 0, 0}, one[4] = {0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(key + 38, zero, 4), 0);
  // The same buffer is written again for server 1. The 1 in the last byte shows the big-endian
  // order that sorts the head before its servers.
  coord_record::make_key(id, 1, key);
  EXPECT_EQ(std::memcmp(key + 38, one, 4), 0);
}

TEST(CoordRecords, ServerValueRoundTripAndSize) {
  uint8_t v[coord_record::max_server_size];
  const size_t n = coord_record::store_server(v, ss_prepared, server_handle_t("abcd"));
  EXPECT_EQ(n, 12u);
  server_state s;
  server_handle_t name;
  ASSERT_TRUE(coord_record::load_server(v, n, s, name));
  EXPECT_EQ(s, ss_prepared);
  EXPECT_EQ(name.length(), 4u);
}

// Stored values come from disk: each damaged form must be refused.
TEST(CoordRecords, DamagedValuesAreRefused) {
  uint8_t h[8];
  int32_t n;
  coord_state cs;
  coord_record::store_head(h, 3, cs_committing);
  ASSERT_TRUE(coord_record::load_head(h, 8, n, cs));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(cs, cs_committing);
  EXPECT_FALSE(coord_record::load_head(h, 7, n, cs));
  const struct {
    int32_t count, state;
  } bad_heads[] = {{0, 1}, {-1, 1}, {coord_record::max_servers + 1, 1}, {2, 5}, {2, -1}};
  // store_head checks nothing, so it can write the damaged forms. 4097 is one past the limit, and
  // state 5 is cs_numstates, the first value after the valid ones.
  for (const auto& b : bad_heads) {
    coord_record::store_head(h, b.count, static_cast<coord_state>(b.state));
    EXPECT_FALSE(coord_record::load_head(h, 8, n, cs)) << b.count << " " << b.state;
  }

  uint8_t v[coord_record::max_server_size];
  server_state s;
  server_handle_t name;
  const size_t len = coord_record::store_server(v, ss_active, server_handle_t("node"));
  EXPECT_FALSE(coord_record::load_server(v, len - 1, s, name));  // length mismatch
  EXPECT_FALSE(coord_record::load_server(v, 7, s, name));
  // The length word is still right here, so the state alone causes the refusal: 0 is ss_bad and 7
  // is ss_numstates.
  for (int32_t st : {0, 7, -3}) {
    w_be::store32(v, static_cast<uint32_t>(st));
    EXPECT_FALSE(coord_record::load_server(v, len, s, name)) << st;
  }
  // Puts a valid state back so that only the length can be at fault. In 32 bits 0xFFFFFFF8 + 8 is
  // 0, which is why load_server compares n with len - 8 instead of adding to n.
  w_be::store32(v, ss_active);
  w_be::store32(v + 4, 0xFFFFFFF8u);  // a length that would wrap len - 8
  EXPECT_FALSE(coord_record::load_server(v, len, s, name));
}

// An entry of three servers named a, b, c, in memory only.
log_entry three(commit_protocol p) {
  // A default stid_t is enough, because no call made on these entries reaches the store.
  log_entry e(stid_t(), gtid_t("g1"), 3, p);
  e.add_server(1, server_handle_t("a"));
  e.add_server(2, server_handle_t("b"));
  e.add_server(3, server_handle_t("c"));
  return e;
}

TEST(LogEntry, LocateByName) {
  log_entry e = three(presumed_abort);
  int i = 0;
  ASSERT_FALSE(e.locate(server_handle_t("b"), i).is_error());
  EXPECT_EQ(i, 2);
  w_rc_t rc = e.locate(server_handle_t("bb"), i);
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), uint32_t{fcNOTFOUND});
}

// Each case puts server 2 in a state, gives it one vote and checks both the outcome and the state
// after. The same late commit vote from an aborted server is a repetition under presumed abort and
// refused under presumed nothing.
TEST(LogEntry, VotesRepetitionsAndContradictions) {
  struct Case {
    commit_protocol p;
    coord_state cs;
    server_state before;
    uint32_t vote;
    vote_outcome out;
    server_state after;
  };
  const Case cases[] = {
      {presumed_abort, cs_voting, ss_active, vote_commit, vote_outcome::recorded, ss_prepared},
      {presumed_abort, cs_voting, ss_active, vote_abort, vote_outcome::recorded, ss_aborted},
      {presumed_abort, cs_voting, ss_active, vote_bad, vote_outcome::recorded, ss_aborted},
      {presumed_abort, cs_voting, ss_active, vote_readonly, vote_outcome::recorded, ss_readonly},
      {presumed_abort, cs_voting, ss_prepared, vote_commit, vote_outcome::repeated, ss_prepared},
      {presumed_abort, cs_committing, ss_committed, vote_commit, vote_outcome::repeated,
       ss_committed},
      {presumed_abort, cs_voting, ss_readonly, vote_readonly, vote_outcome::repeated, ss_readonly},
      {presumed_abort, cs_aborting, ss_aborted, vote_commit, vote_outcome::repeated, ss_aborted},
      {presumed_nothing, cs_aborting, ss_aborted, vote_commit, vote_outcome::refused, ss_aborted},
      // Contradictions from a faulty peer are refused and change nothing.
      {presumed_abort, cs_voting, ss_prepared, vote_abort, vote_outcome::refused, ss_prepared},
      {presumed_abort, cs_voting, ss_readonly, vote_commit, vote_outcome::refused, ss_readonly},
      {presumed_abort, cs_voting, ss_active, 4, vote_outcome::refused, ss_active},
      {presumed_abort, cs_voting, ss_active, 0xFFFFFFFF, vote_outcome::refused, ss_active},
      // A server held dead that votes is back: its vote counts.
      {presumed_abort, cs_voting, ss_died, vote_commit, vote_outcome::recorded, ss_prepared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " vote " << c.vote);
    log_entry e = three(c.p);
    e.set_state(c.cs);
    // record_server_recovered stores any state unchecked, so it can set up each starting state.
    // The set_state above matters too: an aborted server's late commit vote passes as a repetition
    // only in cs_aborting.
    e.record_server_recovered(2, c.before);
    // The counter outlives each case, so its growth is compared and not its value.
    const uint32_t dropped = smthread_t::running_stats().c_replies_dropped;
    EXPECT_EQ(e.record_server_vote(2, c.vote), c.out);
    EXPECT_EQ(e.state(2), c.after);
    EXPECT_EQ(smthread_t::running_stats().c_replies_dropped - dropped,
              c.out == vote_outcome::repeated ? 1u : 0u);
  }
}

TEST(LogEntry, Evaluate) {
  log_entry e = three(presumed_abort);
  e.record_server_vote(1, vote_commit);
  e.record_server_vote(3, vote_readonly);
  // Server 1 is prepared and server 3 read-only, both settled while voting; server 2 is still
  // active, so one is pending.
  EXPECT_EQ(e.evaluate(cs_voting, false), 1);
  e.record_server_died(2);
  // A dead server is pending unless stopped: it still counts as 1 here, and stop turns the result
  // to 0 below.
  EXPECT_EQ(e.evaluate(cs_voting, false), 1);
  EXPECT_EQ(e.evaluate(cs_voting, true), 0);
  EXPECT_FALSE(e.mixed());
  EXPECT_FALSE(e.is_only(ss_prepared));
  EXPECT_EQ(e.is_state(ss_readonly), 1);

  log_entry m = three(presumed_abort);
  m.record_server_recovered(1, ss_committed);
  m.record_server_recovered(2, ss_aborted);
  m.record_server_recovered(3, ss_aborted);
  // While aborting, the two aborted servers are settled and the committed one is ev_mixed, which
  // raises mixed() without counting as pending. is_either then finds 2 + 1 = 3 servers.
  EXPECT_EQ(m.evaluate(cs_aborting, false), 0);
  EXPECT_TRUE(m.mixed());
  EXPECT_TRUE(m.is_either(ss_aborted, ss_committed));
}

TEST(LogEntry, PutPartialOfEntryNotPersistentWritesNothing) {
  // Not persistent: no storage manager is needed, and none is touched.
  log_entry e = three(presumed_abort);
  // The vote marks the server data changed, so there is something to write and the result depends
  // on the check for persistence alone.
  e.record_server_vote(2, vote_commit);
  EXPECT_FALSE(e.put_partial(2).is_error());
  EXPECT_FALSE(e.persistent());
}

}  // namespace
