// The coordinator's one-transaction protocol driven by injected replies
// (dropped, duplicated, late, reordered) over a log store on a whole
// storage manager.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/sm_errors.h"
#include "dist/coord_thread.h"
#include "sthread.h"
#include "testing/sm_test_env.h"

namespace {
namespace coord_thread_osm_tests {

using sm_testing::sm_env;
using request = coord_engine::request;

// Drives coord_engine by hand through voting, decision and acknowledgement, with no network: the
// tests play the subordinates and choose which replies arrive, and in what order. Each test builds
// a log_entry in the index made by SetUp, lets pass() collect the requests to send, feeds replies
// through got_vote and got_ack, and calls advance() to move the state on. When advance() reports
// no change, tick() stands for the passing of time and leads to resends or giving up. The checks
// then compare the requests sent, the engine's result and what a fresh read of the log still
// finds.
class CoordEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    // The index is created and committed in a transaction of its own, so the store already exists
    // when a test body writes its first log entry.
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      stpgid_t id;
      SM_EXPECT_OK(os_m::_create_index(env.vid, sinfo_s::t_uni_btree, smlevel_3::t_regular,
                                       "b*1024", smlevel_0::t_cc_none, false, id, serial_t::null));
      store = id.stid;
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }

  // `u` has two meanings: the vote in an sreply_vote, and the type of the acknowledged request in
  // an sreply_ack. Every reply carries the id "g" and the sender "s", whichever entry is under
  // test; the engine learns the server from the separate number passed to got_vote or got_ack.
  static message_t reply(message_type_t t, uint32_t u, uint32_t seq, uint32_t err = 0) {
    message_t m;
    m.clear();
    // put_tid must come before put_sender: it clears the sender, and put_sender asserts that a
    // transaction id is present.
    m.put_tid(gtid_t("g"));
    m.put_sender(server_handle_t("s"));
    m.setType(t);
    m._u = u;
    m.sequence = seq;
    m.error_num = err;
    return m;
  }

  // Answers every request of a pass as the subordinates would, through
  // `vote_of` (server -> vote; vote_bad means the request is dropped).
  void answer(coord_engine& c, const std::vector<request>& out,
              const std::function<uint32_t(int)>& vote_of) {
    for (const request& r : out) {
      if (r.type == smsg_prepare) {
        const uint32_t v = vote_of(r.server);
        if (v != vote_bad) c.got_vote(r.server, reply(sreply_vote, v, r.sequence));
      } else {
        // The acknowledgement repeats the request's own type, so a commit is acknowledged as a
        // commit and an abort as an abort.
        c.got_ack(r.server, reply(sreply_ack, r.type, r.sequence));
      }
    }
  }

  // Runs passes until the engine finishes or `limit` passes went by; a pass
  // that brings no change is followed by a timer tick.
  std::vector<request> run(coord_engine& c, const std::function<uint32_t(int)>& vote_of,
                           int limit = 20) {
    std::vector<request> all;
    // The limit keeps an engine that never finishes from hanging the test. The loop can therefore
    // end without a result, which is why callers assert finished() before they look at result().
    for (int n = 0; n < limit && !c.finished(); ++n) {
      std::vector<request> out;
      c.pass(out);
      all.insert(all.end(), out.begin(), out.end());
      answer(c, out, vote_of);
      if (!c.advance()) c.tick();
    }
    return all;
  }

  // A sequence of ~0u counts requests of any sequence; with 0 only first transmissions match, as
  // resends carry a higher number.
  static int count(const std::vector<request>& v, message_type_t t, uint32_t seq = ~0u) {
    int n = 0;
    for (const request& r : v) n += r.type == t && (seq == ~0u || r.sequence == seq);
    return n;
  }

  // Servers are numbered from 1 while names[] starts at 0, so server 1 is "a". The table holds
  // four names, hence n may be at most 4.
  log_entry entry(const char* id, commit_protocol p, int n) {
    log_entry e(store, gtid_t(id), n, p);
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 1; i <= n; ++i) e.add_server(i, server_handle_t(names[i - 1]));
    return e;
  }

  // Without a server count the constructor reads an existing entry from the store instead of
  // starting a new one. Any error in doing so counts as "not logged".
  bool logged(const char* id) {
    log_entry r(store, gtid_t(id), presumed_abort);
    return !r.error().is_error();
  }

  sm_env env;
  stid_t store;
};

TEST_F(CoordEngine, AllCommitUnderPresumedAbort) {
  env.run([&] {
    log_entry e = entry("t1", presumed_abort, 3);
    coord_engine c(e, false, 3);
    const std::vector<request> sent = run(c, [](int) { return vote_commit; });
    ASSERT_TRUE(c.finished());
    SM_EXPECT_OK(c.result());
    EXPECT_EQ(count(sent, smsg_prepare, 0), 3);
    EXPECT_EQ(count(sent, smsg_commit, 0), 3);
    EXPECT_EQ(count(sent, smsg_abort), 0);
    // Three prepares and three commits make six: nothing was sent twice and no other kind of
    // request went out.
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_FALSE(logged("t1"));
  });
}

TEST_F(CoordEngine, OneAbortVoteAbortsTheOthersAndWritesNothing) {
  env.run([&] {
    log_entry e = entry("t2", presumed_abort, 3);
    coord_engine c(e, false, 3);
    const std::vector<request> sent =
        run(c, [](int s) { return s == 2 ? vote_abort : vote_commit; });
    ASSERT_TRUE(c.finished());
    EXPECT_EQ(c.result().err_num(), uint32_t{eVOTEABORT});
    // Servers 1 and 3 voted commit and must be told to abort; server 2 voted abort itself and gets
    // no further request.
    EXPECT_EQ(count(sent, smsg_abort), 2);
    EXPECT_EQ(count(sent, smsg_commit), 0);
    EXPECT_FALSE(e.persistent());
    EXPECT_FALSE(logged("t2"));
  });
}

TEST_F(CoordEngine, AllReadOnlySendsNothingAfterPrepares) {
  env.run([&] {
    log_entry e = entry("t3", presumed_abort, 2);
    coord_engine c(e, false, 3);
    const std::vector<request> sent = run(c, [](int) { return vote_readonly; });
    ASSERT_TRUE(c.finished());
    SM_EXPECT_OK(c.result());
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(e.persistent());
  });
}

TEST_F(CoordEngine, MissingVoteRetriesThenAborts) {
  for (commit_protocol p : {presumed_abort, presumed_nothing}) {
    env.run([&] {
      log_entry e = entry(p == presumed_abort ? "t4a" : "t4n", p, 2);
      // Only the presumed-nothing entry is stored by the test before voting begins, so for it the
      // final check proves that an existing record was removed.
      if (p == presumed_nothing) SM_EXPECT_OK(e.put());
      coord_engine c(e, false, 3);
      // Server 2 never votes; under presumed nothing it acks the abort.
      const std::vector<request> sent =
          run(c, [](int s) { return s == 2 ? vote_bad : vote_commit; });
      ASSERT_TRUE(c.finished());
      EXPECT_EQ(c.result().err_num(), uint32_t{eVOTEABORT});
      // Sequence 0 appears once per server. The total of at least four then means two or more
      // resends.
      EXPECT_EQ(count(sent, smsg_prepare, 0), 2);
      EXPECT_GE(count(sent, smsg_prepare), 4);  // retransmissions to server 2
      EXPECT_EQ(count(sent, smsg_commit), 0);
      EXPECT_GE(count(sent, smsg_abort), 2);
      EXPECT_FALSE(logged(p == presumed_abort ? "t4a" : "t4n"));
    });
  }
}

// Calls the engine step by step instead of through run(), since the order of the replies is what
// is being tested.
TEST_F(CoordEngine, DuplicatedAndReorderedRepliesChangeNothing) {
  env.run([&] {
    log_entry e = entry("t5", presumed_abort, 2);
    coord_engine c(e, false, 3);
    std::vector<request> out;
    c.pass(out);
    // An ack before any decision, and an ack of the wrong decision.
    EXPECT_FALSE(c.got_ack(1, reply(sreply_ack, smsg_commit, 0)));
    EXPECT_FALSE(c.got_ack(1, reply(sreply_ack, smsg_abort, 0)));
    EXPECT_TRUE(c.got_vote(1, reply(sreply_vote, vote_commit, 0)));
    EXPECT_FALSE(c.got_vote(1, reply(sreply_vote, vote_commit, 1)));  // duplicate
    EXPECT_FALSE(c.got_vote(1, reply(sreply_vote, vote_abort, 1)));   // contradiction
    // The first vote stands: neither the repeat nor the contradicting abort altered the server's
    // state, and the entry keeps voting until server 2 has answered.
    EXPECT_EQ(e.state(1), ss_prepared);
    EXPECT_EQ(e.state(), cs_voting);
    EXPECT_TRUE(c.got_vote(2, reply(sreply_vote, vote_commit, 0)));
    EXPECT_TRUE(c.advance());
    EXPECT_EQ(e.state(), cs_committing);
    EXPECT_TRUE(logged("t5"));  // the decision is in the log before any commit
    out.clear();
    c.pass(out);
    ASSERT_EQ(count(out, smsg_commit), 2);
    // A late abort vote after the decision and an abort ack do not mix it.
    EXPECT_FALSE(c.got_vote(2, reply(sreply_vote, vote_abort, 0)));
    EXPECT_FALSE(c.got_ack(2, reply(sreply_ack, smsg_abort, 0)));
    EXPECT_TRUE(c.got_ack(1, reply(sreply_ack, smsg_commit, 0)));
    EXPECT_FALSE(c.got_ack(1, reply(sreply_ack, smsg_commit, 1)));  // duplicate
    EXPECT_TRUE(c.got_ack(2, reply(sreply_ack, smsg_commit, 0)));
    EXPECT_TRUE(c.advance());
    ASSERT_TRUE(c.finished());
    SM_EXPECT_OK(c.result());
    EXPECT_FALSE(logged("t5"));
  });
}

TEST_F(CoordEngine, AwaitingCallerIgnoresLateVotesThenCommitsOrAborts) {
  for (bool abort : {false, true}) {
    env.run([&] {
      const char* id = abort ? "t6a" : "t6c";
      log_entry e = entry(id, presumed_abort, 2);
      // With true as second argument the engine stops once the votes are in: it reports finished
      // and no error, but the entry stays in cs_awaiting until somebody supplies the decision.
      coord_engine c(e, true, 3);
      run(c, [](int) { return vote_commit; });
      ASSERT_TRUE(c.finished());
      SM_EXPECT_OK(c.result());
      EXPECT_EQ(e.state(), cs_awaiting);

      // Reads the entry back from the log into a second object, so the second engine starts from
      // what was stored and not from the first engine's memory.
      log_entry r(store, gtid_t(id), presumed_abort);
      SM_EXPECT_OK(r.error());
      EXPECT_EQ(r.state(), cs_awaiting);
      coord_engine again(r, false, 3);
      EXPECT_FALSE(again.got_vote(1, reply(sreply_vote, vote_commit, 0)));
      EXPECT_EQ(r.state(), cs_awaiting);
      // resume() supplies the awaited decision; the run after it delivers that decision and
      // collects the acknowledgements.
      again.resume(abort);
      const std::vector<request> sent = run(again, [](int) { return vote_commit; });
      ASSERT_TRUE(again.finished());
      EXPECT_EQ(count(sent, abort ? smsg_abort : smsg_commit), 2);
      EXPECT_EQ(count(sent, abort ? smsg_commit : smsg_abort), 0);
      if (abort) {
        EXPECT_EQ(again.result().err_num(), uint32_t{eVOTEABORT});
      } else {
        SM_EXPECT_OK(again.result());
      }
      EXPECT_FALSE(logged(id));
    });
  }
}

TEST_F(CoordEngine, DecisionThatCannotBeWrittenAborts) {
  env.run([&] {
    // A store that does not exist: the decision's write fails.
    log_entry e(stid_t(env.vid, 999), gtid_t("t7"), 2, presumed_abort);
    e.add_server(1, server_handle_t("a"));
    e.add_server(2, server_handle_t("b"));
    coord_engine c(e, false, 3);
    const std::vector<request> sent = run(c, [](int) { return vote_commit; });
    ASSERT_TRUE(c.finished());
    EXPECT_TRUE(c.result().is_error());
    // All votes were commit, yet no commit may leave before the decision is in the log. With the
    // write failing, both prepared servers are told to abort instead.
    EXPECT_EQ(count(sent, smsg_commit), 0);
    EXPECT_EQ(count(sent, smsg_abort), 2);
  });
}

TEST_F(CoordEngine, UnacknowledgedCommitGivesUpAndLeavesTheDecisionLogged) {
  env.run([&] {
    log_entry e = entry("t8", presumed_abort, 2);
    coord_engine c(e, false, 3);
    std::vector<request> all;
    for (int n = 0; n < 20 && !c.finished(); ++n) {
      std::vector<request> out;
      c.pass(out);
      all.insert(all.end(), out.begin(), out.end());
      for (const request& r : out) {
        if (r.type == smsg_prepare) c.got_vote(r.server, reply(sreply_vote, vote_commit, 0));
        // Server 2 votes but never acknowledges the commit, so the engine can only run out of
        // retries.
        if (r.type == smsg_commit && r.server == 1) {
          c.got_ack(1, reply(sreply_ack, smsg_commit, r.sequence));
        }
      }
      if (!c.advance()) c.tick();
    }
    ASSERT_TRUE(c.finished());
    EXPECT_EQ(c.result().err_num(), uint32_t{stTIMEOUT});
    // One to server 1; to server 2 the first pass, then three more: server
    // 1's acknowledgement was progress and gave the state its full budget.
    EXPECT_EQ(count(all, smsg_commit), 1 + 1 + 3);
    log_entry r(store, gtid_t("t8"), presumed_abort);
    SM_EXPECT_OK(r.error());
    // The surviving record shows the decision and who still lacks it: server 1 is done, server 2
    // remains prepared.
    EXPECT_EQ(r.state(), cs_committing);
    EXPECT_EQ(r.state(1), ss_committed);
    EXPECT_EQ(r.state(2), ss_prepared);
  });
}

}  // namespace coord_thread_osm_tests
}  // namespace
