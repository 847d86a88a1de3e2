// The participant base class over real ports: the checks of an arrived
// message (size, stray sender), counting and tracing of what is received and
// sent, a dead destination, and the worker-thread registry; with a small
// role that records what reaches it and may answer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm_errors.h"
#include "dist/participant.h"
#include "errlog.h"
#include "stime.h"
#include "testing/sm_test_env.h"
#include "testing/twopc_test_util.h"
#include "vtable_info.h"

namespace {
namespace participant_osm_tests {

using namespace twopc_testing;
using sm_testing::sm_env;

// A role that keeps every message handed to it and, when `answer` is set,
// sends it back with that type.
class recording_role : public participant {
 public:
  recording_role(coord_thread_kind kind, name_ep_map* names, const Endpoint& me)
      : participant(presumed_abort, names), _kind(kind) {
    _me = me;
    W_COERCE(names->endpoint2name(_me, _myname));
    W_COERCE(_mutex.acquire());
    _init_base();
    _mutex.release();
  }

  void dump(std::ostream&) const override {}
  w_rc_t received(Buffer& buf, EndpointBox& incoming, EndpointBox& reply,
                  const Origin& from) override {
    return receive(_kind, buf, incoming, reply, from);
  }
  w_rc_t died(server_handle_t&) override { return RCOK; }
  w_rc_t recovered(server_handle_t&) override { return RCOK; }

  w_rc_t send(message_t& m, const Endpoint& to, const server_handle_t& to_name) {
    return send_message(_kind, m, to, to_name, _meBox);
  }
  void insert(twopc_thread_t* t) { _thread_insert(t); }
  int reap(bool wait) { return reap_finished(wait); }
  int registered() const { return static_cast<int>(_threads.num_members()); }

  std::vector<message_t> seen;
  std::vector<server_handle_t> senders;
  message_type_t answer = smsg_bad;

 protected:
  w_rc_t handle_message(coord_thread_kind, message_t& m, Endpoint& from, server_handle_t& sender,
                        EndpointBox& reply) override {
    seen.push_back(m);
    senders.push_back(sender);
    if (answer == smsg_bad) return RCOK;
    if (answer == sreply_ack) m._u = m._typ;  // acknowledges the request's type
    m.setType(answer);
    return send_message(_kind, m, from, sender, reply);
  }

 private:
  coord_thread_kind _kind;
};

// A worker that runs until it is retired, or ends at once.
class worker : public twopc_thread_t {
 public:
  worker(participant* p, bool on_the_fly, bool ends_at_once,
         coord_thread_kind kind = coord_commit_handler)
      : twopc_thread_t(p, kind, on_the_fly), _ends(ends_at_once) {}
  void run() override {
    if (_ends) return;
    W_COERCE(_mutex.acquire());
    while (!_retire) W_COERCE(_condition.wait(_mutex));
    _mutex.release();
  }

 private:
  bool _ends;
};

class Participant : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    before = smlevel_0::stats->summary_2pc;
  }
  void TearDown() override { smlevel_0::errlog->setloglevel(log_error); }

  // The role stands on node 2 and hears from node 1 (the coordinator's port,
  // whose messages the test reads).
  std::unique_ptr<recording_role> role(coord_thread_kind kind = coord_message_handler) {
    return std::make_unique<recording_role>(kind, w.names.get(), w.sub);
  }
  // `from`: the process the message came from; this one unless given.
  w_rc_t deliver(recording_role& r, Buffer& b, const Origin& from = Origin()) {
    w_rc_t rc;
    env.run([&] {
      EndpointBox incoming(1), reply(1);
      rc = r.received(b, incoming, reply, from);
    });
    return rc;
  }
  // What changed in the process-wide counters since SetUp.
  sm2pc_stats_t delta() const {
    sm2pc_stats_t d;
    const sm2pc_stats_t& now = smlevel_0::stats->summary_2pc;
#define X(name, desc) d.name = now.name - before.name;
    SM2PC_STATS_COUNTERS(X)
#undef X
    return d;
  }
  static bool all_zero(const sm2pc_stats_t& s) {
    bool zero = true;
#define X(name, desc) zero = zero && s.name == 0;
    SM2PC_STATS_COUNTERS(X)
#undef X
    return zero;
  }

  sm_env env;
  twopc_world w;
  sm2pc_stats_t before;
};

TEST_F(Participant, OnlyAMessageOfExactly388BytesIsHandled) {
  auto r = role();
  const message_t m = request(smsg_prepare, gtid_t("g"));
  for (const int32_t size : {387, 389}) {
    std::vector<uint8_t> bytes(400, 0);
    m.to_wire(bytes.data());
    Buffer b(bytes.data(), size, false);
    const w_rc_t rc = deliver(*r, b);
    EXPECT_EQ(rc.err_num(), uint32_t{ocommBADSIZE}) << size;
    const std::string line =
        "Coord message wrong size " + std::to_string(size) + ", expecting size 388";
    EXPECT_EQ(count_of(env.errlog_text(), line), 1) << size;
  }
  EXPECT_TRUE(r->seen.empty());
  EXPECT_TRUE(all_zero(delta()));

  r = role(subord_message_handler);
  auto b = wire(m);
  SM_EXPECT_OK(deliver(*r, *b));
  ASSERT_EQ(r->seen.size(), 1u);
  EXPECT_EQ(r->senders[0], node(coord_node));
  EXPECT_EQ(r->seen[0].tid(), gtid_t("g"));
  EXPECT_EQ(delta().s_prepare_recd, 1u);
}

TEST_F(Participant, AMessageFromAnUnknownNodeIsStrayNeitherCountedNorAnswered) {
  auto r = role(subord_message_handler);
  r->answer = sreply_vote;
  auto b = wire(request(smsg_prepare, gtid_t("g"), 4, /*from=*/9));
  SM_EXPECT_OK(deliver(*r, *b));
  EXPECT_TRUE(r->seen.empty());
  EXPECT_EQ(w.pending(), 0);
  EXPECT_TRUE(all_zero(delta()));
  const std::string log = env.errlog_text();
  EXPECT_EQ(count_of(log, " STRAY message type 1 sequence 4 from "), 1) << log;
  EXPECT_EQ(count_of(log, "cannot convert from endpoint to name"), 1) << log;
}

// A message counts only when it came from the process of the server its
// sender's name maps to: node 1 is a port of this process, node 4 a port of
// the process at 127.0.0.1:4444. Any other origin speaks for another server.
TEST_F(Participant, AMessageFromAnotherProcessThanItsSenderIsRefused) {
  auto r = role(subord_message_handler);
  r->answer = sreply_vote;
  std::istringstream text("[spec(2)[local:0x10:1][tcp:0x7f000001:4444]]");
  Endpoint remote;
  W_COERCE(w.cs->make_endpoint(text, remote));
  W_COERCE(w.names->add(4, remote));
  const Origin elsewhere = Origin::peer(0x7f000001, 4445);
  const Origin node4 = Origin::peer(0x7f000001, 4444);
  const struct {
    uint32_t from;
    Origin origin;
    bool handled;
  } cases[] = {{coord_node, elsewhere, false},
               {4, Origin(), false},
               {4, elsewhere, false},
               {coord_node, Origin(), true},
               {4, node4, true}};
  size_t handled = 0;
  for (const auto& c : cases) {
    auto b = wire(request(smsg_prepare, gtid_t("g"), 0, c.from));
    const w_rc_t rc = deliver(*r, *b, c.origin);
    EXPECT_EQ(rc.is_error(), !c.handled) << c.from << " from " << c.origin;
    if (!c.handled) {
      EXPECT_EQ(rc.err_num(), uint32_t{ePROTOCOL});
    }
    handled += c.handled ? 1 : 0;
    EXPECT_EQ(r->seen.size(), handled) << c.from << " from " << c.origin;
  }
  EXPECT_EQ(delta().s_prepare_recd, handled) << "a refused message is not counted";
  EXPECT_EQ(count_of(env.errlog_text(), "dropped two-phase-commit message: type 1 names server "),
            3);
  EXPECT_EQ(w.pending(), 1) << "only node 1's own prepare is answered here";
  w.drain();
  W_COERCE(remote.release());
}

TEST_F(Participant, EachArrivedMessageCountsOnceByItsSideTypeAndError) {
  struct Case {
    coord_thread_kind kind;
    message_type_t type;
    uint32_t error;
    uint32_t sm2pc_stats_t::*counter;
  };
  const Case cases[] = {
      {subord_message_handler, smsg_prepare, 0, &sm2pc_stats_t::s_prepare_recd},
      {subord_message_handler, smsg_abort, 0, &sm2pc_stats_t::s_abort_recd},
      {subord_message_handler, smsg_commit, 0, &sm2pc_stats_t::s_commit_recd},
      {subord_recovery_handler, smsg_commit, 0, &sm2pc_stats_t::s_commit_recd},
      {subord_message_handler, smsg_commit, 7, &sm2pc_stats_t::s_errors_recd},
      {coord_message_handler, sreply_ack, 0, &sm2pc_stats_t::c_acks_recd},
      {coord_message_handler, sreply_vote, 0, &sm2pc_stats_t::c_votes_recd},
      {coord_message_handler, sreply_status, 0, &sm2pc_stats_t::c_status_recd},
      // An error reply is no vote.
      {coord_message_handler, sreply_vote, fcNOTFOUND, &sm2pc_stats_t::c_errors_recd},
  };
  for (const Case& c : cases) {
    auto r = role(c.kind);
    message_t m = request(c.type, gtid_t("g"));
    m.error_num = c.error;
    m._u = c.type == sreply_ack ? uint32_t{smsg_commit}
                                : uint32_t{c.error != 0 ? vote_bad : vote_commit};
    auto b = wire(m);
    before = smlevel_0::stats->summary_2pc;
    SM_EXPECT_OK(deliver(*r, *b));
    sm2pc_stats_t d = delta();
    EXPECT_EQ(d.*c.counter, 1u) << c.kind << " " << c.type << " " << c.error;
    d.*c.counter = 0;
    EXPECT_TRUE(all_zero(d)) << c.kind << " " << c.type << " " << c.error;
    EXPECT_EQ(r->seen.size(), 1u);
  }
}

TEST_F(Participant, ASentMessageCarriesTheNodesNameAndComesBackIntact) {
  auto r = role();
  message_t m = request(smsg_commit, gtid_t("global-7"), 3);
  m.put_sender(node(5));  // replaced by the sending node's own name
  m.stamp = {0, 0};
  env.run([&] { SM_EXPECT_OK(r->send(m, w.coord, node(coord_node))); });
  EXPECT_EQ(delta().c_commit_sent, 1u);
  Endpoint back;
  const message_t got = w.take(&back);
  EXPECT_EQ(got._typ, uint32_t{smsg_commit});
  EXPECT_EQ(got.sequence, 3u);
  EXPECT_EQ(got.tid(), gtid_t("global-7"));
  EXPECT_EQ(got.sender(), node(sub_node));
  // Without tracing the stamp is what the message held.
  EXPECT_EQ(got.stamp.sec, 0u);
  EXPECT_EQ(got.stamp.usec, 0u);
  // The role's own port travels along so the peer can answer.
  EXPECT_EQ(back, w.sub);
  // The caller's message is still in host order.
  EXPECT_EQ(m._typ, uint32_t{smsg_commit});
  EXPECT_EQ(m.sequence, 3u);
}

TEST_F(Participant, TracingStampsWhatIsSentAndMarksRetransmissions) {
  smlevel_0::errlog->setloglevel(log_info);
  auto r = role(subord_message_handler);
  r->answer = sreply_ack;
  for (const uint32_t seq : {0u, 2u}) {
    message_t m = request(smsg_commit, gtid_t("traced"), seq);
    m._u = 0;
    const timeval t0 = stime_t::now();
    auto b = wire(m);
    SM_EXPECT_OK(deliver(*r, *b));
    const timeval t1 = stime_t::now();
    message_t got = w.take();
    EXPECT_EQ(got._typ, uint32_t{sreply_ack});
    EXPECT_EQ(got.sequence, seq);
    // With tracing the stamp is the send time.
    EXPECT_GE(got.stamp.sec, static_cast<uint32_t>(t0.tv_sec));
    EXPECT_LE(got.stamp.sec, static_cast<uint32_t>(t1.tv_sec));
  }
  const std::string log = env.errlog_text();
  EXPECT_EQ(count_of(log, " RECV: t:3 s:0 e:0"), 1) << log;
  EXPECT_EQ(count_of(log, " RDUP: t:3 s:2 e:0"), 1) << log;
  EXPECT_EQ(count_of(log, " SEND: t:4 a:3 s:0 e:0"), 1) << log;
  EXPECT_EQ(count_of(log, " SDUP: t:4 a:3 s:2 e:0"), 1) << log;
  EXPECT_EQ(count_of(log, "     from:"), 4) << log;
  EXPECT_EQ(count_of(log, "     to:"), 4) << log;
  // The receiving thread's reply box is empty.
  EXPECT_EQ(count_of(log, "     to:empty box "), 2) << log;
  EXPECT_EQ(count_of(log, "     gtid:opaque[6]\"traced\""), 4) << log;
}

TEST_F(Participant, SendingToADeadNodeIsSuccessAndCountsAsSent) {
  auto r = role(subord_message_handler);
  Endpoint dead;
  W_COERCE(w.cs->make_endpoint(dead));
  W_COERCE(w.names->add(3, dead));
  W_COERCE(dead.destroy());
  message_t m = request(sreply_vote, gtid_t("g"));
  m._u = vote_commit;
  env.run([&] { SM_EXPECT_OK(r->send(m, dead, node(3))); });
  EXPECT_EQ(delta().s_votes_sent, 1u);
  EXPECT_EQ(count_of(env.errlog_text(), " Cannot send message: 5"), 1) << env.errlog_text();
}

TEST_F(Participant, ReapingDeletesEndedOnTheFlyThreadsOnly) {
  auto r = role();
  std::vector<worker*> running;
  env.run([&] {
    worker* ended = new worker(r.get(), true, true);
    ended->twopc_stats().c_retrans = 5;
    worker* standing = new worker(r.get(), false, false);
    for (worker* t : {ended, standing}) r->insert(t);
    for (int i = 0; i < 2; ++i) {
      running.push_back(new worker(r.get(), true, false));
      r->insert(running.back());
    }
    for (worker* t : {ended, standing, running[0], running[1]}) W_COERCE(t->fork());
    W_COERCE(ended->wait());
    EXPECT_EQ(r->reap(false), 2);
    EXPECT_EQ(r->registered(), 3);
    // A deleted thread's counters join the process's.
    EXPECT_EQ(delta().c_retrans, 5u);
    EXPECT_EQ(r->reap(true), 0);
    EXPECT_EQ(r->registered(), 1);  // the thread that is not on the fly
    // One its role has not started yet is left alone until the end.
    worker* unstarted = new worker(r.get(), true, false);
    r->insert(unstarted);
    EXPECT_EQ(r->reap(false), 1);
    EXPECT_EQ(r->registered(), 2);
  });
  // The participant's end stops and deletes what is left, started or not.
  r.reset();
}

TEST(TwoPcThread, ListingShowsThePurpose) {
  sm_env env;
  env.start();
  twopc_world w;
  recording_role r(coord_message_handler, w.names.get(), w.sub);
  struct Case {
    int kind;
    const char* text;
  };
  const Case cases[] = {{coord_reaper, "coord reaper"},
                        {subord_recovery_handler, "subord recover"},
                        {coord_commit_handler, "coord commit 1 tx"},
                        {42, "bad"}};
  for (const Case& c : cases) {
    worker t(&r, true, true, static_cast<coord_thread_kind>(c.kind));
    vtable_info_array_t rows;
    ASSERT_EQ(rows.init(1, 140), 0);
    t.vtable_collect(rows[0]);
    EXPECT_STREQ(rows[0][129], c.text);
    EXPECT_EQ(t.proto(), presumed_abort);
    EXPECT_STREQ(t.name(), "2PC____________________");
  }
}

}  // namespace participant_osm_tests
}  // namespace
