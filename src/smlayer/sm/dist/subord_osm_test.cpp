// The subordinate over a whole storage manager, driven by requests injected
// as a coordinator would send them and answered to the coordinator's port:
// prepare, commit and abort of a real local transaction, repeated and
// reordered requests, unknown ids, a busy transaction, and a restart with a
// prepared transaction that asks its coordinator until it learns the outcome.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dist/subord.h"
#include "errlog.h"
#include "interface/pin.h"
#include "stime.h"
#include "testing/sm_test_env.h"
#include "testing/twopc_test_util.h"
#include "vec_t.h"
#include "vtable_info.h"

namespace {
namespace subord_osm_tests {

using namespace twopc_testing;
using sm_testing::sm_env;

class SubordinateNode : public ::testing::Test {
 public:
  void SetUp() override {
    env.start();
    env.make_volume();
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
      SM_EXPECT_OK(os_m::create_rec(fid, vec_t("", 0), 0, vec_t("old", 3), rid, serial_t::null));
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  void TearDown() override { sub.reset(); }

  void make_sub(commit_protocol proto = presumed_abort,
                timeout_in_ms pause = twopc_thread_t::default_sleeptime) {
    sub = std::make_unique<subordinate>(proto, w.names.get(), &tids, w.sub, pause);
  }

  // A local transaction of global id g that wrote `value` (3 bytes) over the
  // record, or nothing; mapped, left active and attached to no thread.
  tid_t branch(const gtid_t& g, const char* value = "new") {
    tid_t tid;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct(tid));
      SM_EXPECT_OK(os_m::enter_2pc(g));
      if (value != nullptr) SM_EXPECT_OK(os_m::update_rec(rid, 0, vec_t(value, 3)));
      SM_EXPECT_OK(tids.add(g, tid));
      xct_t::detach_from_me(xct_t::me());
    });
    return tid;
  }

  // One request from the coordinator's node (or `from`), handled as a
  // receiving thread hands it over.
  w_rc_t ask(message_type_t type, const gtid_t& g, uint32_t sequence = 0,
             uint32_t from = coord_node) {
    auto b = wire(request(type, g, sequence, from));
    w_rc_t rc;
    env.run([&] {
      EndpointBox incoming(1), reply(1);
      rc = sub->received(*b, incoming, reply, Origin());
    });
    return rc;
  }

  // The record as a new transaction reads it; "locked" when another holds
  // it.
  std::string record() {
    std::string out;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct(WAIT_IMMEDIATE));
      pin_i pin;
      const w_rc_t rc = pin.pin(rid, 0, SH);
      if (rc.is_error()) {
        EXPECT_EQ(rc.err_num(), uint32_t{eLOCKTIMEOUT}) << rc;
        out = "locked";
      } else {
        out.assign(pin.body(), pin.length());
        pin.unpin();
      }
      SM_EXPECT_OK(os_m::commit_xct());
    });
    return out;
  }

  xct_state_t state_of(const tid_t& tid) {
    xct_t* x = xct_t::look_up(tid);
    return x != nullptr ? x->state() : xct_stale;
  }
  bool mapped(const gtid_t& g) {
    tid_t t;
    return !tids.gtid2tid(g, t).is_error();
  }
  uint32_t counter(uint32_t sm2pc_stats_t::*c) const { return smlevel_0::stats->summary_2pc.*c; }

  // Lets the storage manager's threads run until the recovery thread has
  // finished `total` passes, three seconds at most: well below the default
  // pause, so that a pass seen here was not started by the pause's end.
  void until_passes(uint32_t total) {
    env.run([&] {
      const stime_t deadline = stime_t::monotonic() + stime_t::sec(3);
      while (sub->recovery_thread()->passes() < total && stime_t::monotonic() < deadline) {
        sthread_t::me()->sleep(1);
      }
    });
    ASSERT_GE(sub->recovery_thread()->passes(), total);
  }

  sm_env env;
  twopc_world w;
  node_tid_map tids;
  std::unique_ptr<subordinate> sub;
  stid_t fid;
  rid_t rid;
};

TEST_F(SubordinateNode, PreparedBranchVotesCommitKeepsItsLocksAndCommitsOnRequest) {
  make_sub();
  const gtid_t g("global-commit");
  const tid_t tid = branch(g);
  const uint32_t committed = counter(&sm2pc_stats_t::s_committed);

  SM_EXPECT_OK(ask(smsg_prepare, g));
  message_t vote = w.take();
  EXPECT_EQ(vote._typ, uint32_t{sreply_vote});
  EXPECT_EQ(vote._u, uint32_t{vote_commit});
  EXPECT_EQ(vote.error_num, 0u);
  EXPECT_EQ(vote.tid(), g);
  EXPECT_EQ(vote.sender(), node(sub_node));
  EXPECT_EQ(state_of(tid), xct_prepared);
  EXPECT_TRUE(mapped(g));
  EXPECT_EQ(record(), "locked");
  // The coordinator that asked is the one a restart would ask.
  EXPECT_EQ(xct_t::look_up(tid)->get_coordinator(), node(coord_node));

  SM_EXPECT_OK(ask(smsg_commit, g, 1));
  message_t ack = w.take();
  EXPECT_EQ(ack._typ, uint32_t{sreply_ack});
  EXPECT_EQ(ack._u, uint32_t{smsg_commit});
  EXPECT_EQ(ack.sequence, 1u);
  EXPECT_EQ(counter(&sm2pc_stats_t::s_committed), committed + 1);
  EXPECT_EQ(xct_t::look_up(tid), nullptr);
  EXPECT_FALSE(mapped(g));
  EXPECT_EQ(record(), "new");
  EXPECT_EQ(w.pending(), 0);
}

// Only the coordinator that asked for the vote decides a prepared branch: a
// commit or an abort from another server of the cluster (node 3, a port of
// its own) is refused, unanswered, and the branch stays in doubt.
TEST_F(SubordinateNode, APreparedBranchIsDecidedOnlyByTheCoordinatorThatAskedForItsVote) {
  make_sub();
  Endpoint other;
  W_COERCE(w.cs->make_endpoint(other));
  W_COERCE(w.names->add(3, other));
  const gtid_t g("global-other");
  const tid_t tid = branch(g);
  SM_EXPECT_OK(ask(smsg_prepare, g));
  EXPECT_EQ(w.take()._u, uint32_t{vote_commit});
  for (message_type_t type : {smsg_commit, smsg_abort}) {
    EXPECT_EQ(ask(type, g, 1, 3).err_num(), uint32_t{ePROTOCOL}) << type;
    EXPECT_EQ(state_of(tid), xct_prepared) << type;
    EXPECT_EQ(CommSystemPeer::local(other).queued(), 0) << "no reply to node 3";
  }
  EXPECT_EQ(record(), "locked");
  EXPECT_EQ(count_of(env.errlog_text(), "for a branch prepared by "), 2);
  SM_EXPECT_OK(ask(smsg_commit, g, 1));
  EXPECT_EQ(w.take()._typ, uint32_t{sreply_ack});
  EXPECT_EQ(record(), "new");
  W_COERCE(other.release());
}

TEST_F(SubordinateNode, AbortRollsBackAndIsAcknowledgedOnlyUnderPresumedNothing) {
  for (const commit_protocol proto : {presumed_nothing, presumed_abort}) {
    make_sub(proto);
    const gtid_t g(proto == presumed_abort ? "abort-pa" : "abort-pn");
    const tid_t tid = branch(g);
    SM_EXPECT_OK(ask(smsg_prepare, g));
    EXPECT_EQ(w.take()._u, uint32_t{vote_commit});
    const uint32_t aborted = counter(&sm2pc_stats_t::s_aborted);
    const uint32_t no_such = counter(&sm2pc_stats_t::s_no_such);
    SM_EXPECT_OK(ask(smsg_abort, g));
    if (proto == presumed_nothing) {
      const message_t ack = w.take();
      EXPECT_EQ(ack._typ, uint32_t{sreply_ack});
      EXPECT_EQ(ack._u, uint32_t{smsg_abort});
      EXPECT_EQ(counter(&sm2pc_stats_t::s_no_such), no_such);
    } else {
      EXPECT_EQ(w.pending(), 0);
      EXPECT_EQ(counter(&sm2pc_stats_t::s_no_such), no_such + 1);  // no reply
    }
    EXPECT_EQ(counter(&sm2pc_stats_t::s_aborted), aborted + 1);
    EXPECT_EQ(xct_t::look_up(tid), nullptr);
    EXPECT_FALSE(mapped(g));
    EXPECT_EQ(record(), "old");
    sub.reset();
  }
}

TEST_F(SubordinateNode, RepeatedAndLateRequestsChangeNothing) {
  make_sub();
  const gtid_t g("global-dup");
  const tid_t tid = branch(g);
  SM_EXPECT_OK(ask(smsg_prepare, g));
  EXPECT_EQ(w.take()._u, uint32_t{vote_commit});
  // A retransmitted prepare: commit again without preparing again.
  SM_EXPECT_OK(ask(smsg_prepare, g, 1));
  const message_t again = w.take();
  EXPECT_EQ(again._typ, uint32_t{sreply_vote});
  EXPECT_EQ(again._u, uint32_t{vote_commit});
  EXPECT_EQ(again.sequence, 1u);
  EXPECT_EQ(state_of(tid), xct_prepared);
  EXPECT_EQ(record(), "locked");

  SM_EXPECT_OK(ask(smsg_commit, g));
  EXPECT_EQ(w.take()._u, uint32_t{smsg_commit});
  // The commit again, and a prepare that arrives after it: the branch is
  // no longer known; the commit is acknowledged, the prepare gets no vote.
  const uint32_t no_such = counter(&sm2pc_stats_t::s_no_such);
  SM_EXPECT_OK(ask(smsg_commit, g, 2));
  const message_t ack = w.take();
  EXPECT_EQ(ack._typ, uint32_t{sreply_ack});
  EXPECT_EQ(ack._u, uint32_t{smsg_commit});
  EXPECT_EQ(ack.sequence, 2u);
  SM_EXPECT_OK(ask(smsg_prepare, g, 3));
  const message_t late = w.take();
  EXPECT_EQ(late._typ, uint32_t{sreply_vote});
  EXPECT_EQ(late._u, uint32_t{vote_bad});
  EXPECT_EQ(late.error_num, uint32_t{fcNOTFOUND});
  EXPECT_EQ(counter(&sm2pc_stats_t::s_no_such), no_such + 2);
  EXPECT_EQ(record(), "new");
}

TEST_F(SubordinateNode, RequestsForAnUnknownIdAreAnsweredByTheProtocol) {
  struct Case {
    commit_protocol proto;
    message_type_t type;
    bool reply;
    uint32_t reply_type, u, error, no_such;
  };
  const Case cases[] = {
      {presumed_abort, smsg_prepare, true, sreply_vote, vote_bad, fcNOTFOUND, 1},
      {presumed_nothing, smsg_prepare, true, sreply_vote, vote_bad, fcNOTFOUND, 1},
      {presumed_abort, smsg_commit, true, sreply_ack, smsg_commit, 0, 1},
      {presumed_nothing, smsg_commit, true, sreply_ack, smsg_commit, 0, 1},
      {presumed_abort, smsg_abort, false, 0, 0, 0, 2},
      {presumed_nothing, smsg_abort, true, sreply_ack, smsg_abort, 0, 1},
  };
  for (const Case& c : cases) {
    make_sub(c.proto);
    const uint32_t no_such = counter(&sm2pc_stats_t::s_no_such);
    SM_EXPECT_OK(ask(c.type, gtid_t("nobody-knows")));
    EXPECT_EQ(counter(&sm2pc_stats_t::s_no_such), no_such + c.no_such) << c.proto << c.type;
    ASSERT_EQ(w.pending(), c.reply ? 1 : 0) << c.proto << c.type;
    if (c.reply) {
      const message_t m = w.take();
      EXPECT_EQ(m._typ, c.reply_type);
      EXPECT_EQ(m._u, c.u);
      EXPECT_EQ(m.error_num, c.error);
      EXPECT_EQ(m.tid(), gtid_t("nobody-knows"));
    }
    sub.reset();
  }
}

TEST_F(SubordinateNode, ACommitBeforeTheVoteIsRefusedAndTheBranchGoesOn) {
  make_sub();
  const gtid_t g("commit-first");
  const tid_t tid = branch(g);
  EXPECT_EQ(ask(smsg_commit, g).err_num(), uint32_t{ePROTOCOL});
  EXPECT_EQ(w.pending(), 0);
  EXPECT_EQ(state_of(tid), xct_active);
  EXPECT_TRUE(mapped(g));
  EXPECT_GE(count_of(env.errlog_text(), "Two-phase commit protocol error"), 1);
  // The handler let go of it: the protocol goes on as usual.
  SM_EXPECT_OK(ask(smsg_prepare, g));
  EXPECT_EQ(w.take()._u, uint32_t{vote_commit});
  SM_EXPECT_OK(ask(smsg_commit, g));
  EXPECT_EQ(w.take()._u, uint32_t{smsg_commit});
  EXPECT_EQ(record(), "new");
}

TEST_F(SubordinateNode, AThreadInsideATransactionCannotHandAnyRequestOver) {
  make_sub();
  const gtid_t g("from-inside");
  const tid_t tid = branch(g);
  auto b = wire(request(smsg_prepare, g));
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    EndpointBox incoming(1), reply(1);
    EXPECT_EQ(sub->received(*b, incoming, reply, Origin()).err_num(), uint32_t{eINTRANS});
    SM_EXPECT_OK(os_m::commit_xct());
  });
  EXPECT_EQ(w.pending(), 0);
  EXPECT_EQ(state_of(tid), xct_active);
  SM_EXPECT_OK(ask(smsg_abort, g));
  EXPECT_EQ(record(), "old");
}

TEST_F(SubordinateNode, ABranchThatWroteNothingVotesReadOnlyAndIsFinished) {
  make_sub();
  const gtid_t g("read-only");
  const tid_t tid = branch(g, nullptr);
  SM_EXPECT_OK(ask(smsg_prepare, g));
  const message_t vote = w.take();
  EXPECT_EQ(vote._typ, uint32_t{sreply_vote});
  EXPECT_EQ(vote._u, uint32_t{vote_readonly});
  EXPECT_EQ(xct_t::look_up(tid), nullptr);
  EXPECT_FALSE(mapped(g));
}

TEST_F(SubordinateNode, ARequestForABusyBranchWaitsUntilTheOtherThreadLetsGo) {
  smlevel_0::errlog->setloglevel(log_info);
  make_sub();
  const gtid_t g("busy");
  const tid_t tid = branch(g);
  bool attached = false, asking = false, let_go = false, handled = false;
  int pending_while_busy = -1;
  fn_smthread holder([&] {
    xct_t::attach_to_me(xct_t::look_up(tid));
    attached = true;
    while (!let_go) sthread_t::me()->sleep(1);
    xct_t::detach_from_me(xct_t::me());
  });
  fn_smthread asker([&] {
    while (!attached) sthread_t::me()->sleep(1);
    auto b = wire(request(smsg_prepare, g));
    EndpointBox incoming(1), reply(1);
    // Runs on without giving up the processor until it finds the branch
    // busy and logs the delay.
    asking = true;
    SM_EXPECT_OK(sub->received(*b, incoming, reply, Origin()));
    handled = true;
  });
  fn_smthread watcher([&] {
    while (!asking) sthread_t::me()->sleep(1);
    sthread_t::me()->sleep(20);  // the asker keeps waiting meanwhile
    pending_while_busy = w.pending() + (handled ? 10 : 0);
    let_go = true;
  });
  run_together({&holder, &asker, &watcher});
  smlevel_0::errlog->setloglevel(log_error);
  EXPECT_EQ(pending_while_busy, 0);
  EXPECT_GE(count_of(env.errlog_text(), " delay processing of msg t:1, tx busy"), 1);
  EXPECT_EQ(w.take()._u, uint32_t{vote_commit});
  EXPECT_EQ(state_of(tid), xct_prepared);
  SM_EXPECT_OK(ask(smsg_commit, g));
  EXPECT_EQ(w.take()._u, uint32_t{smsg_commit});
}

// Stops the storage manager as a crash would, with the branch of g (tid)
// prepared in the log, and starts it again; the node's map starts empty.
void restart_with_prepared(SubordinateNode& t, const gtid_t& g, const tid_t& tid) {
  t.sub.reset();
  SM_EXPECT_OK(t.tids.remove(g, tid));
  const vid_t vid = t.env.vid;
  t.env.stop(false);
  t.env.start();
  t.env.run([&] {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(t.env.device.c_str(), count, id));
    int prepared = 0;
    SM_EXPECT_OK(os_m::query_prepared_xct(prepared));
    EXPECT_EQ(prepared, 1);
  });
  // The record's id names the volume by its local number.
  ASSERT_EQ(io_m::get_vid(t.env.lvid), vid);
}

// A branch of g left prepared by a vote to the coordinator on node 1.
tid_t prepared_branch(SubordinateNode& t, const gtid_t& g) {
  t.make_sub();
  const tid_t tid = t.branch(g);
  SM_EXPECT_OK(t.ask(smsg_prepare, g));
  EXPECT_EQ(t.w.take()._u, uint32_t{vote_commit});
  return tid;
}

// The coordinator's commit of g, which the restarted node finds through the
// log's prepared transactions; status requests sent meanwhile may come
// before the acknowledgement.
void commit_after_restart(SubordinateNode& t, const gtid_t& g) {
  SM_EXPECT_OK(t.ask(smsg_commit, g));
  message_t ack;
  while (t.w.pending() > 0 && ack._typ != sreply_ack) ack = t.w.take();
  EXPECT_EQ(ack._typ, uint32_t{sreply_ack});
  EXPECT_EQ(ack._u, uint32_t{smsg_commit});
  EXPECT_FALSE(t.mapped(g));
  EXPECT_EQ(t.record(), "new");
}

TEST_F(SubordinateNode, AfterARestartAPreparedBranchAsksUntilItLearnsTheOutcome) {
  const gtid_t g("in-doubt");
  restart_with_prepared(*this, g, prepared_branch(*this, g));
  const uint32_t status_sent = counter(&sm2pc_stats_t::s_status_sent);
  make_sub(presumed_abort, 20);
  until_passes(1);
  Endpoint answer_to;
  const message_t status = w.take(&answer_to);
  EXPECT_EQ(status._typ, uint32_t{sreply_status});
  EXPECT_EQ(status._u, uint32_t{vote_commit});
  EXPECT_EQ(status.tid(), g);
  EXPECT_EQ(status.sender(), node(sub_node));
  EXPECT_EQ(answer_to, w.sub);  // where the coordinator answers
  EXPECT_EQ(record(), "locked");
  // No answer comes: it asks again after each pause.
  w.drain();
  until_passes(sub->recovery_thread()->passes() + 2);
  EXPECT_GE(w.drain(), 1);
  EXPECT_GE(counter(&sm2pc_stats_t::s_status_sent), status_sent + 2);

  commit_after_restart(*this, g);
  // Nothing is in doubt any more: a pass asks nothing.
  w.drain();
  sub->recovery_thread()->kick();
  until_passes(sub->recovery_thread()->passes() + 1);
  EXPECT_EQ(w.pending(), 0);
}

TEST_F(SubordinateNode, ABranchWhoseDecisionIsLostIsAskedAboutAfterAPause) {
  make_sub(presumed_abort, 20);
  until_passes(1);  // idle: nothing was prepared at its start
  const gtid_t g("decision-lost");
  branch(g);
  const uint32_t passes = sub->recovery_thread()->passes();
  SM_EXPECT_OK(ask(smsg_prepare, g));
  EXPECT_EQ(w.take()._typ, uint32_t{sreply_vote});
  // The decision never comes: the idle recovery thread was woken by the
  // prepare and, after its pause, asks about the branch.
  until_passes(passes + 1);
  ASSERT_GT(w.pending(), 0);
  const message_t status = w.take();
  EXPECT_EQ(status._typ, uint32_t{sreply_status});
  EXPECT_EQ(status.tid(), g);
  commit_after_restart(*this, g);
}

TEST_F(SubordinateNode, AnUnknownCoordinatorIsAskedForAgainAndAskedOnceItReturns) {
  const gtid_t g("coordinator-gone");
  restart_with_prepared(*this, g, prepared_branch(*this, g));
  W_COERCE(w.names->remove(coord_node));
  make_sub(presumed_abort, 20);
  until_passes(3);
  EXPECT_GE(count_of(env.errlog_text(), "No mapping for opaque[4]"), 3) << env.errlog_text();
  EXPECT_EQ(w.pending(), 0);
  EXPECT_EQ(record(), "locked");

  W_COERCE(w.names->add(coord_node, w.coord));
  until_passes(sub->recovery_thread()->passes() + 1);
  EXPECT_EQ(w.take()._typ, uint32_t{sreply_status});
  commit_after_restart(*this, g);
}

TEST_F(SubordinateNode, ANodesReturnStartsAPassAtOnce) {
  const gtid_t g("wake-up");
  restart_with_prepared(*this, g, prepared_branch(*this, g));
  W_COERCE(w.names->remove(coord_node));
  make_sub();  // pauses 10 seconds between passes
  until_passes(1);
  EXPECT_EQ(w.pending(), 0);
  server_handle_t coordinator = node(coord_node);
  SM_EXPECT_OK(sub->died(coordinator));
  EXPECT_FALSE(sub->recovery_thread()->coord_alive());
  vtable_info_array_t rows;
  ASSERT_EQ(rows.init(1, 140), 0);
  sub->recovery_thread()->vtable_collect(rows[0]);
  EXPECT_STREQ(rows[0][129], "subord recover");
  EXPECT_STREQ(rows[0][130], "false");
  EXPECT_STREQ(sub->recovery_thread()->name(), "subord_recover");

  W_COERCE(w.names->add(coord_node, w.coord));
  SM_EXPECT_OK(sub->recovered(coordinator));
  EXPECT_TRUE(sub->recovery_thread()->coord_alive());
  until_passes(2);
  EXPECT_EQ(w.take()._typ, uint32_t{sreply_status});
  commit_after_restart(*this, g);
}

}  // namespace subord_osm_tests
}  // namespace
