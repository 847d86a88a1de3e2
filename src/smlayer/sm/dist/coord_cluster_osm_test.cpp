// The coordinator with its worker threads over an in-process network of
// ports: scripted data servers, messages dropped, duplicated and held back,
// a node marked dead and back, and a coordinator that restarts over its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "dist/coord.h"
#include "dist/subord.h"
#include "dist/twopc_map.h"
#include "testing/sm_test_env.h"
#include "testing/twopc_test_util.h"
#include "w_testing.h"
#include "xct/xct.h"

namespace {

using sm_testing::sm_env;
using twopc_testing::fate;
using twopc_testing::net;
using twopc_testing::scripted_subordinate;
using sub = scripted_subordinate;

// A coordinator named "coord" and `servers` scripted data servers "s1"..
// over one network. Short resend interval and commit time-out keep the
// fault cases fast.
struct cluster {
  static constexpr int kTimeout = 400;  // ms
  static constexpr int kResend = 20;    // ms

  cluster(const lvid_t& log_volume, int servers, commit_protocol p = presumed_abort,
          int resend = kResend, int timeout = kTimeout) {
    const Endpoint c = n.add("coord", [this](Buffer& b, EndpointBox& box) {
      EndpointBox reply(1);
      last_rc = coord->received(b, box, reply, Origin());
    });
    for (int i = 1; i <= servers; ++i) {
      const std::string name = w_testing::numbered("s", i);
      subs.push_back(std::make_unique<sub>(n, name, "coord", p));
      names.emplace_back(name.c_str());
    }
    coord = std::make_unique<coordinator>(p, &n, c, log_volume, timeout, resend);
    n.start();
  }
  ~cluster() {
    n.stop();
    coord.reset();
  }

  w_rc_t commit(const gtid_t& id, bool stop_when_prepared = false) {
    return coord->commit(id, static_cast<int>(names.size()), names.data(), stop_when_prepared);
  }
  int logged() {
    int count = -1;
    SM_EXPECT_OK(coord->status(count));
    return count;
  }
  int violations() {
    int v = 0;
    for (auto& s : subs) v += s->violations;
    return v;
  }
  // Every server ended with outcome o.
  bool all(const gtid_t& id, sub::outcome_t o) {
    for (auto& s : subs) {
      if (s->outcome(id) != o) return false;
    }
    return true;
  }

  net n;
  std::vector<std::unique_ptr<sub>> subs;
  std::vector<server_handle_t> names;
  std::unique_ptr<coordinator> coord;
  w_rc_t last_rc;
};

class CoordCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  static sm2pc_stats_t summary() { return smlevel_0::stats->summary_2pc; }
  sm_env env;
};

TEST_F(CoordCluster, CommitAndAbortOutcomesReachEveryServer) {
  const struct {
    const char* name;
    std::vector<uint32_t> votes;
    uint32_t result;  // 0: success
    sub::outcome_t expected[3];
  } cases[] = {
      {"all commit",
       {vote_commit, vote_commit, vote_commit},
       0,
       {sub::committed, sub::committed, sub::committed}},
      {"one aborts",
       {vote_commit, vote_abort, vote_commit},
       eVOTEABORT,
       {sub::aborted, sub::aborted, sub::aborted}},
      {"all read-only",
       {vote_readonly, vote_readonly, vote_readonly},
       0,
       {sub::readonly, sub::readonly, sub::readonly}},
      {"one read-only",
       {vote_commit, vote_readonly, vote_commit},
       0,
       {sub::committed, sub::readonly, sub::committed}},
  };
  for (commit_protocol p : {presumed_abort, presumed_nothing}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (p == presumed_abort ? " PA" : " PN"));
      env.run([&] {
        // Nothing is lost here, so nothing may be resent: a resend interval
        // far above the time of a commit.
        cluster c(env.lvid, 3, p, 10000);
        for (int i = 0; i < 3; ++i) {
          const uint32_t v = k.votes[i];
          c.subs[i]->vote = [v](const gtid_t&) { return v; };
        }
        gtid_t id;
        SM_EXPECT_OK(c.coord->new_tid(id));
        const sm2pc_stats_t before = summary();
        const w_rc_t rc = c.commit(id);
        EXPECT_EQ(rc.err_num(), k.result) << rc;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.subs[i]->outcome(id), k.expected[i]) << i;
        EXPECT_EQ(c.logged(), 0);
        EXPECT_EQ(c.violations(), 0);
        EXPECT_EQ(summary().c_retrans, before.c_retrans);  // nothing lost, nothing resent
      });
    }
  }
}

TEST_F(CoordCluster, DroppedAndDuplicatedMessagesStillCommitOnce) {
  const struct {
    const char* name;
    std::function<fate(const std::string&, const message_t&)> fault;
  } cases[] = {
      {"first prepare to s2 dropped",
       [](const std::string& to, const message_t& m) {
         return to == "s2" && m.type() == smsg_prepare && m.sequence == 0 ? fate::drop
                                                                          : fate::deliver;
       }},
      {"first vote of s1 dropped",
       [](const std::string& to, const message_t& m) {
         return to == "coord" && m.type() == sreply_vote && m.sequence == 0 &&
                        m.sender() == server_handle_t("s1")
                    ? fate::drop
                    : fate::deliver;
       }},
      {"first commit ack of s3 dropped",
       [](const std::string& to, const message_t& m) {
         return to == "coord" && m.type() == sreply_ack && m.sequence == 0 &&
                        m.sender() == server_handle_t("s3")
                    ? fate::drop
                    : fate::deliver;
       }},
      {"every message duplicated",
       [](const std::string&, const message_t&) { return fate::duplicate; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    env.run([&] {
      cluster c(env.lvid, 3);
      c.n.set_fault(k.fault);
      gtid_t id;
      SM_EXPECT_OK(c.coord->new_tid(id));
      SM_EXPECT_OK(c.commit(id));
      EXPECT_TRUE(c.all(id, sub::committed));
      EXPECT_EQ(c.violations(), 0);
      EXPECT_EQ(c.logged(), 0);
    });
  }
}

TEST_F(CoordCluster, SilentVoterTimesOutIntoAbort) {
  env.run([&] {
    cluster c(env.lvid, 3);
    c.subs[1]->vote = [](const gtid_t&) { return uint32_t{vote_bad}; };
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    const sm2pc_stats_t before = summary();
    const w_rc_t rc = c.commit(id);
    EXPECT_EQ(rc.err_num(), uint32_t{eVOTEABORT}) << rc;
    EXPECT_EQ(c.subs[0]->outcome(id), sub::aborted);
    EXPECT_EQ(c.subs[2]->outcome(id), sub::aborted);
    EXPECT_EQ(c.subs[1]->outcome(id), sub::aborted);  // the abort reached it too
    // Resent on the timer, and a bounded number of times.
    const uint32_t resent = summary().c_retrans - before.c_retrans;
    EXPECT_GE(resent, 2u);
    EXPECT_LE(resent, uint32_t(2 * cluster::kTimeout / cluster::kResend + 4));
    EXPECT_EQ(c.logged(), 0);
    EXPECT_EQ(c.violations(), 0);
  });
}

// Under presumed nothing a server that dies while voting is asked again
// when it is back (under presumed abort the death aborts at once: below).
TEST_F(CoordCluster, ServerDeadWhileVotingAndBackCommitsUnderPresumedNothing) {
  env.run([&] {
    // The node must come back before the votes time out; a long time-out
    // keeps that so on a loaded machine, and the commit does not wait for it.
    cluster c(env.lvid, 2, presumed_nothing, cluster::kResend, 10000);
    // s2's first prepare is lost with its node; the node comes back a little
    // later and is asked again.
    c.n.set_fault([&](const std::string& to, const message_t& m) {
      if (to == "s2" && m.type() == smsg_prepare && m.sequence == 0) {
        c.n.set_dead("s2", true);
        server_handle_t s2("s2");
        SM_EXPECT_OK(c.coord->died(s2));
        return fate::drop;
      }
      return fate::deliver;
    });
    fn_smthread back([&] {
      sthread_t::me()->sleep(3 * cluster::kResend);
      c.n.set_dead("s2", false);
      server_handle_t s2("s2");
      SM_EXPECT_OK(c.coord->recovered(s2));
    });
    W_COERCE(back.fork());
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    SM_EXPECT_OK(c.commit(id));
    W_COERCE(back.wait());
    EXPECT_TRUE(c.all(id, sub::committed));
    EXPECT_EQ(c.logged(), 0);
  });
}

// Under presumed abort a server known dead before its vote aborts the
// transaction at once, and the abort awaits nothing from the dead node: the
// commit answers well within one resend interval, nothing resent, and nothing
// stays logged. Back, the node asks and is answered abort.
TEST_F(CoordCluster, AbortOverADeadServerEndsAtOnceAndItIsToldAbortWhenBack) {
  enum class death { noticeBeforeItsVote, deadAtTheNameMap };
  const struct {
    const char* name;
    death when;
  } cases[] = {
      {"death notice before its vote", death::noticeBeforeItsVote},
      {"dead at the name map when prepared", death::deadAtTheNameMap},
  };
  // Long enough that a pass on the timer would show: a resend interval of
  // 2 s, the time-out 5 of them.
  constexpr int kResend = 2000, kTimeout = 10000;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    env.run([&] {
      cluster c(env.lvid, 2, presumed_abort, kResend, kTimeout);
      server_handle_t s2("s2");
      gtid_t id;
      SM_EXPECT_OK(c.coord->new_tid(id));
      if (k.when == death::noticeBeforeItsVote) {
        // s2's node dies with its first prepare.
        c.n.set_fault([&](const std::string& to, const message_t& m) {
          if (to == "s2" && m.type() == smsg_prepare && m.sequence == 0) {
            c.n.set_dead("s2", true);
            SM_EXPECT_OK(c.coord->died(s2));
            return fate::drop;
          }
          return fate::deliver;
        });
      } else {
        c.n.set_dead("s2", true);
      }
      const sm2pc_stats_t before = summary();
      const stime_t start = sthread_t::clock_now();
      const w_rc_t rc = c.commit(id);
      const int64_t took = (sthread_t::clock_now() - start).msecs();
      EXPECT_EQ(rc.err_num(), uint32_t{eVOTEABORT}) << rc;
      EXPECT_LT(took, kResend) << "ms";
      EXPECT_EQ(summary().c_retrans, before.c_retrans);
      EXPECT_EQ(c.subs[0]->outcome(id), sub::aborted);
      EXPECT_EQ(c.subs[1]->outcome(id), sub::none);
      EXPECT_EQ(c.logged(), 0);
      // Back, s2 asks about its branch and is told abort.
      c.n.set_fault(nullptr);
      c.n.set_dead("s2", false);
      c.subs[1]->ask_status(id);
      for (int i = 0; i < 400 && c.subs[1]->outcome(id) != sub::aborted; ++i) {
        sthread_t::me()->sleep(5);
      }
      EXPECT_EQ(c.subs[1]->outcome(id), sub::aborted);
      EXPECT_EQ(c.logged(), 0);
      EXPECT_EQ(c.violations(), 0);
    });
  }
}

// Under presumed abort the death of a server that has voted to commit does
// not undo its vote: the others' votes still decide a commit, which reaches
// the node when it is back and asks.
TEST_F(CoordCluster, ACommitVoteOutlivesItsNodesDeathWhileOthersVote) {
  env.run([&] {
    // A resend interval above the time of the steps below, so that no
    // prepare goes out twice meanwhile.
    cluster c(env.lvid, 2, presumed_abort, 2000, 4000);
    server_handle_t s2("s2");
    // s1's prepare and s2's vote are held: s2's vote is handed in, its node
    // declared dead, and only then does s1 vote.
    c.n.set_fault([](const std::string& to, const message_t& m) {
      const bool s1_prepare = to == "s1" && m.type() == smsg_prepare;
      const bool s2_vote =
          to == "coord" && m.type() == sreply_vote && m.sender() == server_handle_t("s2");
      return s1_prepare || s2_vote ? fate::hold : fate::deliver;
    });
    fn_smthread steps([&] {
      for (int i = 0; i < 5000 && c.n.held("coord") == 0; ++i) sthread_t::me()->sleep(1);
      c.n.set_fault(nullptr);
      c.n.release_held("coord");
      c.n.set_dead("s2", true);
      SM_EXPECT_OK(c.coord->died(s2));
      c.n.release_held("s1");
    });
    W_COERCE(steps.fork());
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    const w_rc_t rc = c.commit(id);
    W_COERCE(steps.wait());
    // The commit of s2 is not acknowledged in time: no success for the
    // caller, and the decision stays in the log.
    EXPECT_EQ(rc.err_num(), uint32_t{stTIMEOUT}) << rc;
    EXPECT_EQ(c.subs[0]->outcome(id), sub::committed);
    EXPECT_EQ(c.subs[1]->outcome(id), sub::prepared);
    EXPECT_EQ(c.logged(), 1);
    c.n.set_dead("s2", false);
    c.subs[1]->ask_status(id);
    for (int i = 0; i < 400 && c.logged() != 0; ++i) sthread_t::me()->sleep(5);
    EXPECT_EQ(c.subs[1]->outcome(id), sub::committed);
    EXPECT_EQ(c.logged(), 0);
    EXPECT_EQ(c.violations(), 0);
  });
}

TEST_F(CoordCluster, ServerDeadAfterPrepareIsCommittedWhenItAsks) {
  env.run([&] {
    cluster c(env.lvid, 2);
    // s2 votes, then its node dies before the commit reaches it.
    c.n.set_fault([&](const std::string& to, const message_t& m) {
      if (to == "s2" && m.type() == smsg_commit) {
        c.n.set_dead("s2", true);
        server_handle_t s2("s2");
        SM_EXPECT_OK(c.coord->died(s2));
        return fate::drop;
      }
      return fate::deliver;
    });
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    const w_rc_t rc = c.commit(id);
    // Not all acknowledged in time: the caller hears of no success, and the
    // decision stays in the log.
    EXPECT_EQ(rc.err_num(), uint32_t{stTIMEOUT}) << rc;
    EXPECT_EQ(c.subs[0]->outcome(id), sub::committed);
    EXPECT_EQ(c.subs[1]->outcome(id), sub::prepared);
    EXPECT_EQ(c.logged(), 1);
    // A retried commit of the same id must not run the protocol again.
    EXPECT_EQ(c.commit(id).err_num(), uint32_t{eDUPLICATE});
    // Back, it asks for the outcome it holds prepared.
    c.n.set_fault(nullptr);
    c.n.set_dead("s2", false);
    c.subs[1]->ask_status(id);
    for (int i = 0; i < 200 && c.logged() != 0; ++i) sthread_t::me()->sleep(5);
    EXPECT_EQ(c.subs[1]->outcome(id), sub::committed);
    EXPECT_EQ(c.logged(), 0);
    EXPECT_EQ(c.violations(), 0);
  });
}

TEST_F(CoordCluster, RepliesForUnknownTransactionsArePresumedAborted) {
  env.run([&] {
    cluster c(env.lvid, 1);
    const gtid_t id("never-logged");
    // A status request: answered with an abort. The listener sees fcNOTFOUND.
    c.subs[0]->set_outcome(id, sub::prepared);
    c.subs[0]->ask_status(id);
    for (int i = 0; i < 200 && c.subs[0]->outcome(id) != sub::aborted; ++i) {
      sthread_t::me()->sleep(2);
    }
    EXPECT_EQ(c.subs[0]->outcome(id), sub::aborted);
    EXPECT_EQ(c.last_rc.err_num(), uint32_t{fcNOTFOUND});
    // A read-only vote for it gets no answer.
    const int before = c.subs[0]->requests;
    message_t m;
    m.clear();
    m.put_tid(id);
    m.setType(sreply_vote);
    m._u = vote_readonly;
    c.n.send_raw("coord", net::wire(m, "s1"));
    sthread_t::me()->sleep(20);
    EXPECT_EQ(c.subs[0]->requests, before);
    EXPECT_EQ(c.last_rc.err_num(), uint32_t{fcNOTFOUND});
  });
}

TEST_F(CoordCluster, BadMessagesAreDroppedAndTheCoordinatorGoesOn) {
  env.run([&] {
    cluster c(env.lvid, 2);
    message_t good;
    good.clear();
    good.put_tid(gtid_t("x"));
    good.setType(sreply_vote);
    good._u = vote_commit;
    std::string wrong_type = net::wire(good, "s1");
    wrong_type[3] = 9;
    std::string request = net::wire(good, "s1");
    request[3] = smsg_commit;  // a request sent to the coordinator
    std::string no_id = net::wire(good, "s1");
    no_id[27] = 0;  // gtid length 0
    std::string huge_sender = net::wire(good, "s1");
    huge_sender[284] = 0x7f;
    const std::string stray = net::wire(good, "nobody");
    // An empty message, too, is only dropped: it does not end the port's
    // receiving thread, which the commit below needs.
    for (const std::string& bytes : {std::string(), std::string(387, '\0'), std::string(389, '\1'),
                                     wrong_type, request, no_id, huge_sender, stray}) {
      c.n.send_raw("coord", bytes);
    }
    sthread_t::me()->sleep(20);
    EXPECT_EQ(c.n.delivered("coord"), 7);
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    SM_EXPECT_OK(c.commit(id));
    EXPECT_TRUE(c.all(id, sub::committed));
    const std::string log = env.errlog_text();
    EXPECT_NE(log.find("Coord message wrong size 387"), std::string::npos);
    EXPECT_NE(log.find("STRAY message"), std::string::npos);
    EXPECT_NE(log.find("empty message dropped"), std::string::npos);
  });
}

TEST_F(CoordCluster, LateVoteNeverCommitsATransactionAwaitingItsCaller) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "then commit" : "then abort");
    env.run([&] {
      cluster c(env.lvid, 2);
      // s1's vote arrives twice: once on time, once held back until after the
      // transaction waits for its caller.
      c.n.set_fault([](const std::string& to, const message_t& m) {
        return to == "coord" && m.type() == sreply_vote && m.sender() == server_handle_t("s1")
                   ? fate::duplicate
                   : fate::deliver;
      });
      gtid_t id;
      SM_EXPECT_OK(c.coord->new_tid(id));
      SM_EXPECT_OK(c.commit(id, true));
      EXPECT_EQ(c.logged(), 1);
      c.n.set_fault([](const std::string& to, const message_t&) {
        return to == "coord" ? fate::hold : fate::deliver;
      });
      c.subs[0]->ask_status(id);
      sthread_t::me()->sleep(10);
      c.n.set_fault(nullptr);
      c.n.release_held("coord");
      sthread_t::me()->sleep(20);
      EXPECT_EQ(c.subs[0]->outcome(id), sub::prepared);
      EXPECT_EQ(c.subs[1]->outcome(id), sub::prepared);
      const w_rc_t rc = c.coord->end_transaction(commit, id);
      if (commit) {
        SM_EXPECT_OK(rc);
        EXPECT_TRUE(c.all(id, sub::committed));
      } else {
        EXPECT_EQ(rc.err_num(), uint32_t{eVOTEABORT});
        EXPECT_TRUE(c.all(id, sub::aborted));
      }
      EXPECT_EQ(c.logged(), 0);
      EXPECT_EQ(c.coord->end_transaction(commit, id).err_num(), uint32_t{fcNOTFOUND});
      EXPECT_EQ(c.violations(), 0);
    });
  }
}

TEST_F(CoordCluster, StartUpFinishesEveryLoggedTransaction) {
  env.run([&] {
    gtid_t committing, voting;
    {
      cluster c(env.lvid, 2);
      SM_EXPECT_OK(c.coord->new_tid(committing));
      SM_EXPECT_OK(c.coord->new_tid(voting));
      // Leave one decided (acknowledgements lost) and one awaiting.
      c.n.set_fault([](const std::string& to, const message_t& m) {
        return to == "coord" && m.type() == sreply_ack ? fate::drop : fate::deliver;
      });
      EXPECT_EQ(c.commit(committing).err_num(), uint32_t{stTIMEOUT});
      SM_EXPECT_OK(c.commit(voting, true));
      EXPECT_EQ(c.logged(), 2);
    }
    cluster again(env.lvid, 2);
    for (int i = 0; i < 400 && again.logged() != 0; ++i) sthread_t::me()->sleep(5);
    EXPECT_EQ(again.logged(), 0);
    EXPECT_TRUE(again.all(committing, sub::committed));
    EXPECT_TRUE(again.all(voting, sub::aborted));
    EXPECT_EQ(again.violations(), 0);
  });
}

TEST_F(CoordCluster, StatusReportsTheServersOfALoggedTransaction) {
  env.run([&] {
    cluster c(env.lvid, 2);
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    SM_EXPECT_OK(c.commit(id, true));
    int count = 0;
    SM_EXPECT_OK(c.coord->status(id, count));
    EXPECT_EQ(count, 2);
    coordinator::server_info one[1];
    EXPECT_EQ(c.coord->status(id, 1, one).err_num(), uint32_t{fcFULL});
    coordinator::server_info two[2];
    SM_EXPECT_OK(c.coord->status(id, 2, two));
    EXPECT_EQ(two[0].state, ss_prepared);
    EXPECT_EQ(two[1].name, server_handle_t("s2"));
    gtid_t ids[2];
    coord_state states[2] = {cs_done, cs_done};
    SM_EXPECT_OK(c.coord->status(2, ids, states));
    EXPECT_EQ(ids[0], id);
    EXPECT_EQ(states[0], cs_retrans);  // awaiting its caller, no worker on it
    EXPECT_EQ(states[1], cs_done);     // only one is logged
    SM_EXPECT_OK(c.coord->end_transaction(true, id));
    count = 99;
    SM_EXPECT_OK(c.coord->status(id, count));
    EXPECT_EQ(count, 99);  // finished: no entry, count left as it was
  });
}

}  // namespace

namespace {

TEST_F(CoordCluster, LogThatCannotBeOpenedIsReturnedByEveryCall) {
  env.run([&] {
    net n;
    const Endpoint me = n.add("coord", [](Buffer&, EndpointBox&) {});
    coordinator c(presumed_abort, &n, me, lvid_t(0x0a000001, 77), 400, 20);  // no such volume
    ASSERT_TRUE(c.error().is_error());
    gtid_t id;
    EXPECT_EQ(c.new_tid(id).err_num(), c.error().err_num());
    const server_handle_t s("s1");
    EXPECT_EQ(c.commit(gtid_t("x"), 1, &s, false).err_num(), c.error().err_num());
    EXPECT_EQ(c.end_transaction(true, gtid_t("x")).err_num(), c.error().err_num());
    EXPECT_NE(env.errlog_text().find(" error initializing coordinator "), std::string::npos);
  });
}

}  // namespace

namespace {

TEST_F(CoordCluster, ThreadListingShowsEachWorkersTransaction) {
  env.run([&] {
    cluster c(env.lvid, 2);
    c.subs[1]->vote = [](const gtid_t&) { return uint32_t{vote_bad}; };  // keeps it voting
    gtid_t id;
    SM_EXPECT_OK(c.coord->new_tid(id));
    std::ostringstream id_text;
    id.print(id_text);
    std::vector<std::vector<std::string>> rows;  // cells 129, 131..135 of 2PC threads
    fn_smthread look([&] {
      sthread_t::me()->sleep(2 * cluster::kResend);
      vtable_info_array_t table;
      ASSERT_EQ(sthread_t::collect(table), 0);
      for (int r = 0; r < table.size(); ++r) {
        const std::string purpose = table[r][129];
        if (purpose.rfind("coord", 0) != 0) continue;
        std::vector<std::string> row{purpose};
        for (int cell = 131; cell <= 135; ++cell) row.emplace_back(table[r][cell]);
        rows.push_back(row);
      }
    });
    W_COERCE(look.fork());
    EXPECT_EQ(c.commit(id).err_num(), uint32_t{eVOTEABORT});
    W_COERCE(look.wait());
    std::ostringstream no_id;
    gtid_t().print(no_id);
    const std::vector<std::string> reaper{"coord reaper", "none", no_id.str(), "0", "0", "0"};
    const std::vector<std::string> worker{
        "coord commit 1 tx", "voting", id_text.str().substr(0, 63), "0", "0", "2"};
    std::string seen;
    for (const auto& row : rows) {
      for (const auto& cell : row) seen += "[" + cell + "]";
      seen += "\n";
    }
    EXPECT_NE(std::find(rows.begin(), rows.end(), reaper), rows.end()) << seen;
    EXPECT_NE(std::find(rows.begin(), rows.end(), worker), rows.end()) << seen;
  });
}

}  // namespace

namespace {

// The data servers' own class on one side: its branch is a transaction of
// this storage manager that is prepared, then committed, by the requests.
TEST_F(CoordCluster, RealSubordinateCommitsItsBranchBesideAScriptedOne) {
  env.run([&] {
    stid_t data;
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::create_index(env.vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1024",
                                    smlevel_0::t_cc_kvl, data));
    SM_EXPECT_OK(os_m::commit_xct());
    net n;
    node_tid_map tids;
    std::unique_ptr<subordinate> real;
    std::unique_ptr<coordinator> coord;
    const Endpoint c = n.add("coord", [&](Buffer& b, EndpointBox& box) {
      EndpointBox reply(1);
      (void)coord->received(b, box, reply, Origin());
    });
    Endpoint r = n.add("real", [&](Buffer& b, EndpointBox& box) {
      EndpointBox reply(1);
      (void)real->received(b, box, reply, Origin());
    });
    sub scripted(n, "s1", "coord", presumed_abort);
    real = std::make_unique<subordinate>(presumed_abort, &n, &tids, r, 50);
    coord = std::make_unique<coordinator>(presumed_abort, &n, c, env.lvid, 400, 20);
    n.start();
    const server_handle_t names[] = {server_handle_t("real"), server_handle_t("s1")};
    const struct {
      const char* key;
      bool duplicate;
    } cases[] = {{"k-plain", false}, {"k-duplicated", true}};
    for (const auto& k : cases) {
      SCOPED_TRACE(k.key);
      gtid_t id;
      SM_EXPECT_OK(coord->new_tid(id));
      tid_t t;
      SM_EXPECT_OK(os_m::begin_xct(t));
      SM_EXPECT_OK(os_m::enter_2pc(id));
      SM_EXPECT_OK(os_m::create_assoc(data, cvec_t(k.key, std::strlen(k.key)), cvec_t("v", 1)));
      smthread_t::me()->detach_xct(xct_t::me());
      SM_EXPECT_OK(tids.add(id, t));
      n.set_fault([&](const std::string&, const message_t&) {
        return k.duplicate ? fate::duplicate : fate::deliver;
      });
      SM_EXPECT_OK(coord->commit(id, 2, names, false));
      EXPECT_EQ(scripted.outcome(id), sub::committed);
      EXPECT_EQ(tids.size(), 0u);  // the branch is finished and unmapped
      SM_EXPECT_OK(os_m::begin_xct());
      char el[2];
      uint32_t len = sizeof el;
      bool found = false;
      SM_EXPECT_OK(os_m::find_assoc(data, cvec_t(k.key, std::strlen(k.key)), el, len, found));
      EXPECT_TRUE(found);
      SM_EXPECT_OK(os_m::commit_xct());
    }
    n.stop();
    coord.reset();
    real.reset();
  });
}

}  // namespace
