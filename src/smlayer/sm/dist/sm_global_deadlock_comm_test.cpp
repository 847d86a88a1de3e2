// Tests of the deadlock communicators over real messaging in one process: the
// server's client table, passes and kills, death notices and collection
// time-outs; a client's registration, waits-for lists in messages of 16
// pairs, goodbye and following of a restarted server; and bad peer messages
// dropped on both sides. The other party is played by a raw port of the test.
#include "dist/sm_global_deadlock_comm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm_test_util.h"
#include "dist/sm_global_deadlock_msg.h"
#include "interface/sm.h"
#include "sthread.h"
#include "testing/sm_test_thread.h"
#include "w_testing.h"

namespace {

// A party of the test: its own port, raw sends and checked receives.
class Party {
 public:
  explicit Party(CommSystem& cs) { W_COERCE(cs.make_endpoint(ep)); }
  ~Party() {
    if (ep.isValid() && !gone) W_COERCE(ep.release());
  }
  // Dies as a process's port does: its watchers get their notices.
  void die() {
    W_COERCE(ep.destroy());
    gone = true;
  }

  // With this party's endpoint in slot 0 when `with_self`, else with
  // `slot0` there when given.
  w_rc_t send_bytes(const Endpoint& to, const std::vector<uint8_t>& bytes, bool with_self,
                    const Endpoint* slot0 = nullptr) {
    Buffer b(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(b.start(), bytes.data(), bytes.size());
    EndpointBox box(16);
    if (with_self) W_COERCE(box.set(0, ep));
    if (slot0 != nullptr) W_COERCE(box.set(0, *slot0));
    return to.send(b, box);
  }
  w_rc_t send(const Endpoint& to, const DeadlockMsg& m, bool with_self = false) {
    std::vector<uint8_t> bytes(DeadlockMsgLayout::size);
    m.Encode(bytes.data());
    return send_bytes(to, bytes, with_self);
  }
  // The next message, decoded; its slot 0 in `slot0` when asked for (the
  // caller releases it), else released here.
  std::unique_ptr<DeadlockMsg> receive(Endpoint* slot0 = nullptr) {
    Buffer b(DeadlockMsgLayout::size + 1);
    EndpointBox box(16);
    W_COERCE(ep.receive(b, box));
    auto m = std::make_unique<DeadlockMsg>();
    const char* why = nullptr;
    EXPECT_TRUE(m->Decode(b.start(), static_cast<uint32_t>(b.size()), why)) << why;
    Endpoint first;
    const bool has = box.count() > 0 && !box.get(0, first).is_error();
    if (slot0 != nullptr) {
      *slot0 = has ? first : Endpoint();
      if (has) W_COERCE(box.set(0, Endpoint()));
    }
    (void)box.release();
    return m;
  }
  // Registers with the server at `to`; returns the id it is given.
  uint32_t register_with(const Endpoint& to) {
    EXPECT_FALSE(send(to, DeadlockMsg(msgRequestClientId), true).is_error());
    auto m = receive();
    EXPECT_EQ(m->MsgType(), msgAssignClientId);
    return m->ClientId();
  }

  Endpoint ep;
  bool gone = false;
};

DeadlockMsg list_msg(uint32_t id, std::vector<WaitForPair> pairs, bool complete = true) {
  DeadlockMsg m(msgWaitForList, id, complete);
  for (auto& p : pairs) {
    m.AddGtid(p.first);
    m.AddGtid(p.second);
  }
  return m;
}

std::string text(const gtid_t& g) {
  return std::string(reinterpret_cast<const char*>(g.data_at_offset(0)), g.length());
}

class DeadlockCommTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(comm_test::start_comm(cs).is_error()); }
  void TearDown() override { W_COERCE(cs->shutdown()); }

  // A server on a port of its own; `tick_ms` and `collect_ms` time passes.
  std::unique_ptr<CentralizedGlobalDeadlockServer> start_server(int32_t tick_ms = 1000,
                                                                int64_t collect_ms = 60000) {
    Endpoint self;
    W_COERCE(cs->make_endpoint(self));
    server_ep = self;
    return std::make_unique<CentralizedGlobalDeadlockServer>(self, *cs, selectFirstVictimizer,
                                                             collect_ms, tick_ms);
  }

  CommSystem* cs = nullptr;
  Endpoint server_ep;  // no reference of the test's own
};

// ---------------------------------------------------------------- server

TEST_F(DeadlockCommTest, ServerHandsOutTheLowestFreeIdAndKeepsAReturningClientsId) {
  auto server = start_server();
  std::vector<std::unique_ptr<Party>> p;
  for (uint32_t i = 0; i < 4; ++i) {
    p.push_back(std::make_unique<Party>(*cs));
    EXPECT_EQ(p[i]->register_with(server_ep), i);
  }
  // Client 2 says goodbye: its id is the lowest free one afterwards.
  ASSERT_FALSE(p[2]->send(server_ep, DeadlockMsg(msgClientEndpointDied, 2), true).is_error());
  Party late(*cs);
  EXPECT_EQ(late.register_with(server_ep), 2u);
  // A client asking again from the same port keeps its id.
  EXPECT_EQ(p[1]->register_with(server_ep), 1u);
  EXPECT_EQ(server->communicator().client_count(), 4u);
  EXPECT_TRUE(server->detector().is_registered(2));
  // Id 20 is the first beyond the table of 20 entries: the table doubles.
  EXPECT_EQ(server->communicator().table_size(), 20u);
  std::vector<std::unique_ptr<Party>> more;
  for (uint32_t id = 4; id <= 20; ++id) {
    more.push_back(std::make_unique<Party>(*cs));
    EXPECT_EQ(more.back()->register_with(server_ep), id);
  }
  EXPECT_EQ(server->communicator().table_size(), 40u);
  EXPECT_EQ(server->communicator().dropped(), 0u);
}

// The table holds at most max_clients: one more registration is refused and
// not answered; a freed id takes a new client again.
TEST_F(DeadlockCommTest, ServerBoundsItsClientTable) {
  auto server = start_server();
  constexpr uint32_t bound = DeadlockServerCommunicator::max_clients;
  std::vector<std::unique_ptr<Party>> p;
  for (uint32_t i = 0; i < bound; ++i) {
    p.push_back(std::make_unique<Party>(*cs));
    ASSERT_EQ(p[i]->register_with(server_ep), i);
  }
  EXPECT_EQ(server->communicator().table_size(), bound);
  Party extra(*cs);
  ASSERT_FALSE(extra.send(server_ep, DeadlockMsg(msgRequestClientId), true).is_error());
  EXPECT_TRUE(eventually([&] { return server->communicator().dropped() == 1; }));
  EXPECT_EQ(server->communicator().client_count(), bound);
  EXPECT_EQ(CommSystemPeer::local(extra.ep).queued(), 0) << "no id for it";
  EXPECT_EQ(extra.ep.refs(), 1u) << "the reference that came with it was given back";
  p[7]->die();
  EXPECT_EQ(extra.register_with(server_ep), 7u);
  EXPECT_EQ(server->communicator().table_size(), bound);
}

TEST_F(DeadlockCommTest, ServerForgetsAClientWhosePortDied) {
  auto server = start_server();
  Party a(*cs), b(*cs);
  EXPECT_EQ(a.register_with(server_ep), 0u);
  EXPECT_EQ(b.register_with(server_ep), 1u);
  a.die();
  // The notice reached the server before this registration did.
  Party c(*cs);
  EXPECT_EQ(c.register_with(server_ep), 0u);
  EXPECT_TRUE(server->detector().is_registered(0));
  EXPECT_TRUE(server->detector().is_registered(1));
  EXPECT_EQ(server->communicator().client_count(), 2u);
  // A goodbye from a port that is no client's removes nothing, and the
  // reference that came with it is given back.
  Party stranger(*cs);
  ASSERT_FALSE(stranger.send(server_ep, DeadlockMsg(msgClientEndpointDied, 1), true).is_error());
  Party probe(*cs);
  EXPECT_EQ(probe.register_with(server_ep), 2u);
  EXPECT_EQ(server->communicator().client_count(), 3u);
  EXPECT_EQ(stranger.ep.refs(), 1u);
  EXPECT_EQ(server->communicator().dropped(), 0u);
}

// A cycle across two clients: A waits for B at client 0, B for A at client 1.
// A entered the server's table first, so A is the victim, and only client 0,
// where A waits, is told.
TEST_F(DeadlockCommTest, PassCollectsEveryClientsListAndKillsTheVictimWhereItWaits) {
  auto server = start_server();
  Party c0(*cs), c1(*cs);
  ASSERT_EQ(c0.register_with(server_ep), 0u);
  ASSERT_EQ(c1.register_with(server_ep), 1u);
  ASSERT_FALSE(c1.send(server_ep, DeadlockMsg(msgRequestDeadlockCheck, 1)).is_error());
  auto r0 = c0.receive();
  auto r1 = c1.receive();
  EXPECT_EQ(r0->MsgType(), msgRequestWaitFors);
  EXPECT_EQ(r0->ClientId(), 0u);
  EXPECT_EQ(r1->MsgType(), msgRequestWaitFors);
  EXPECT_EQ(r1->ClientId(), 1u);
  ASSERT_FALSE(c0.send(server_ep, list_msg(0, {{gtid_t("A"), gtid_t("B")}})).is_error());
  ASSERT_FALSE(c1.send(server_ep, list_msg(1, {{gtid_t("B"), gtid_t("A")}})).is_error());
  auto kill = c0.receive();
  EXPECT_EQ(kill->MsgType(), msgKillGtid);
  EXPECT_EQ(kill->ClientId(), 0u);
  ASSERT_EQ(kill->GtidCount(), 1u);
  EXPECT_EQ(text(kill->Gtid(0)), "A");
  // Client 1 was told nothing: the next it hears is the next pass's request.
  ASSERT_FALSE(c0.send(server_ep, DeadlockMsg(msgRequestDeadlockCheck, 0)).is_error());
  EXPECT_EQ(c1.receive()->MsgType(), msgRequestWaitFors);
  EXPECT_EQ(server->detector().victims(), 1u);
}

TEST_F(DeadlockCommTest, PassGoesOnWithoutAClientThatDiesOrStaysSilent) {
  for (const bool dies : {true, false}) {
    SCOPED_TRACE(dies ? "dies" : "silent");
    // Ticks every 5 ms; a collection waits at most 50 ms.
    auto server = start_server(5, 50);
    Party c0(*cs), c1(*cs);
    ASSERT_EQ(c0.register_with(server_ep), 0u);
    ASSERT_EQ(c1.register_with(server_ep), 1u);
    ASSERT_FALSE(c0.send(server_ep, DeadlockMsg(msgRequestDeadlockCheck, 0)).is_error());
    EXPECT_EQ(c0.receive()->MsgType(), msgRequestWaitFors);
    EXPECT_EQ(c1.receive()->MsgType(), msgRequestWaitFors);
    // The whole cycle waits at client 0; client 1 never answers.
    ASSERT_FALSE(
        c0.send(server_ep, list_msg(0, {{gtid_t("A"), gtid_t("B")}, {gtid_t("B"), gtid_t("A")}}))
            .is_error());
    if (dies) c1.die();
    auto kill = c0.receive();
    EXPECT_EQ(kill->MsgType(), msgKillGtid);
    EXPECT_EQ(server->detector().state(), GlobalDeadlockDetector::IdleState);
    EXPECT_EQ(server->detector().is_registered(1), !dies);
  }
}

// Each bad message is dropped and counted; the server answers the next good
// one as if nothing had come.
TEST_F(DeadlockCommTest, ServerDropsBadPeerMessagesAndGoesOn) {
  auto server = start_server();
  Party peer(*cs);
  auto encoded = [](const DeadlockMsg& m) {
    std::vector<uint8_t> b(DeadlockMsgLayout::size);
    m.Encode(b.data());
    return b;
  };
  std::vector<uint8_t> unknown_type = encoded(DeadlockMsg(msgRequestDeadlockCheck));
  unknown_type[0] = 99;
  std::vector<uint8_t> odd_count = encoded(list_msg(0, {{gtid_t("A"), gtid_t("B")}}));
  odd_count[3] = 3;
  std::vector<uint8_t> long_slot = encoded(list_msg(0, {{gtid_t("A"), gtid_t("B")}}));
  long_slot[8] = 1;  // slot 0's length above 256
  std::vector<uint8_t> too_long = encoded(DeadlockMsg(msgRequestDeadlockCheck));
  too_long.resize(DeadlockMsgLayout::size + 700);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool with_self;
    const Endpoint* slot0 = nullptr;
  };
  const Case cases[] = {
      {"a short scrap", std::vector<uint8_t>(100, 0), false},
      {"longer than a message", too_long, false},
      {"nothing at all", {}, false},
      {"an unknown type", unknown_type, false},
      {"an odd count of ids in a list", odd_count, false},
      {"an id longer than 256 bytes", long_slot, false},
      {"quit from a peer", encoded(DeadlockMsg(msgQuit)), false},
      {"a type for clients", encoded(DeadlockMsg(msgAssignClientId, 3)), true},
      {"a victimizer's registration", encoded(DeadlockMsg(msgVictimizerEndpoint)), true},
      {"a registration without a port", encoded(DeadlockMsg(msgRequestClientId)), false},
      {"a death without a port", encoded(DeadlockMsg(msgClientEndpointDied)), false},
      {"a check from no client", encoded(DeadlockMsg(msgRequestDeadlockCheck, 7)), false},
      {"a list from no client", encoded(list_msg(7, {})), false},
      {"a registration naming the server", encoded(DeadlockMsg(msgRequestClientId)), false,
       &server_ep},
  };
  uint32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(peer.send_bytes(server_ep, c.bytes, c.with_self, c.slot0).is_error());
    ++expected;
    // The receiver takes the message while this thread waits its turn; a
    // server stopped by it would leave the probe below unanswered.
    sthread_t::yield();
    ASSERT_FALSE(server->communicator().Done());
    // The answer to the registration is the next thing the peer hears.
    EXPECT_EQ(peer.register_with(server_ep), 0u);
    EXPECT_EQ(server->communicator().dropped(), expected);
  }
}

// ---------------------------------------------------------------- client

class DeadlockClientCommTest : public DeadlockCommTest {
 protected:
  void SetUp() override {
    DeadlockCommTest::SetUp();
    server = std::make_unique<Party>(*cs);
    current = server->ep;
  }
  void TearDown() override {
    comm.reset();
    server.reset();
    spare.reset();
    DeadlockCommTest::TearDown();
  }
  // A client communicator that finds its server at `current`, registered
  // under `id` (answered by the test as the server).
  void start_client(uint32_t id, int32_t tick_ms = 1000) {
    comm = std::make_unique<DeadlockClientCommunicator>(
        [this](Endpoint& out) {
          if (!current.isValid()) return RC(fcNOTFOUND);
          out = current;
          return out.acquire();
        },
        *cs, tick_ms);
    ASSERT_FALSE(comm->Start().is_error());
    Endpoint from;
    auto req = server->receive(&from);
    EXPECT_EQ(req->MsgType(), msgRequestClientId);
    EXPECT_EQ(req->ClientId(), DeadlockMsgHeader::noId);
    EXPECT_TRUE(from == comm->endpoint());
    client_ep = from;
    ASSERT_FALSE(server->send(from, DeadlockMsg(msgAssignClientId, id)).is_error());
    EXPECT_TRUE(eventually([&] { return comm->client_id() == id; }));
  }
  void TearDownClientEndpoint() {
    if (client_ep.isValid()) W_COERCE(client_ep.release());
    client_ep = Endpoint();
  }

  std::unique_ptr<Party> server;
  std::unique_ptr<Party> spare;
  Endpoint current;
  Endpoint client_ep;  // the test's reference on the client's port
  std::unique_ptr<DeadlockClientCommunicator> comm;
};

TEST_F(DeadlockClientCommTest, ListsTravelSixteenPairsToAMessageCompleteOnTheLast) {
  start_client(5);
  struct Case {
    uint32_t pairs;
    std::vector<uint16_t> counts;
  };
  const Case cases[] = {{0, {0}}, {1, {2}}, {16, {32}}, {17, {32, 2}}, {40, {32, 32, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs);
    std::vector<WaitForPair> pairs;
    for (uint32_t i = 0; i < c.pairs; ++i)
      pairs.emplace_back(gtid_t(w_testing::numbered("w", i).c_str()),
                         gtid_t(w_testing::numbered("h", i).c_str()));
    ASSERT_FALSE(comm->SendWaitForList(pairs).is_error());
    EXPECT_TRUE(pairs.empty());
    // The pairs collected last leave first.
    uint32_t next = c.pairs;
    for (size_t k = 0; k < c.counts.size(); ++k) {
      auto m = server->receive();
      EXPECT_EQ(m->MsgType(), msgWaitForList);
      EXPECT_EQ(m->ClientId(), 5u);
      EXPECT_EQ(m->GtidCount(), c.counts[k]);
      EXPECT_EQ(m->IsComplete(), k + 1 == c.counts.size());
      for (uint32_t s = 0; s + 1 < m->GtidCount(); s += 2) {
        --next;
        EXPECT_EQ(text(m->Gtid(s)), w_testing::numbered("w", next));
        EXPECT_EQ(text(m->Gtid(s + 1)), w_testing::numbered("h", next));
      }
    }
    EXPECT_EQ(next, 0u);
  }
  ASSERT_FALSE(comm->SendRequestDeadlockCheck().is_error());
  auto check = server->receive();
  EXPECT_EQ(check->MsgType(), msgRequestDeadlockCheck);
  EXPECT_EQ(check->ClientId(), 5u);
  TearDownClientEndpoint();
}

TEST_F(DeadlockClientCommTest, ClientAnswersItsOwnRequestsAndDropsTheRest) {
  start_client(3);
  auto encoded = [](const DeadlockMsg& m) {
    std::vector<uint8_t> b(DeadlockMsgLayout::size);
    m.Encode(b.data());
    return b;
  };
  DeadlockMsg kill_other(msgKillGtid, 4);
  kill_other.AddGtid(gtid_t("A"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"a scrap", std::vector<uint8_t>(9, 1)},
      {"quit from a peer", encoded(DeadlockMsg(msgQuit, 3))},
      {"a request for another client", encoded(DeadlockMsg(msgRequestWaitFors, 4))},
      {"a kill for another client", encoded(kill_other)},
      {"a type for the server", encoded(DeadlockMsg(msgRequestClientId))},
      {"an id nobody asked for", encoded(DeadlockMsg(msgAssignClientId, 9))},
      {"the server's death without its port", encoded(DeadlockMsg(msgServerEndpointDied))},
  };
  uint32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(server->send_bytes(client_ep, c.bytes, false).is_error());
    ++expected;
    sthread_t::yield();
    ASSERT_FALSE(comm->Done());
    // Without a deadlock client behind it, the answer is an empty list.
    ASSERT_FALSE(server->send(client_ep, DeadlockMsg(msgRequestWaitFors, 3)).is_error());
    auto m = server->receive();
    EXPECT_EQ(m->MsgType(), msgWaitForList);
    EXPECT_EQ(m->GtidCount(), 0u);
    EXPECT_TRUE(m->IsComplete());
    EXPECT_EQ(comm->dropped(), expected);
    EXPECT_TRUE(comm->registered());
  }
  TearDownClientEndpoint();
}

TEST_F(DeadlockClientCommTest, DeletedClientSaysGoodbyeWithItsPort) {
  start_client(2);
  comm.reset();
  Endpoint from;
  auto bye = server->receive(&from);
  EXPECT_EQ(bye->MsgType(), msgClientEndpointDied);
  EXPECT_EQ(bye->ClientId(), 2u);
  EXPECT_TRUE(from == client_ep);
  W_COERCE(from.release());
  TearDownClientEndpoint();
}

TEST_F(DeadlockClientCommTest, ClientFollowsARestartedServer) {
  start_client(3, 5);
  // The server's port dies and no other is known yet.
  current = Endpoint();
  server->die();
  ASSERT_TRUE(eventually([&] { return !comm->registered(); }));
  EXPECT_EQ(comm->client_id(), DeadlockMsgHeader::noId);
  // Nothing is sent meanwhile, and nothing fails.
  std::vector<WaitForPair> pairs{{gtid_t("A"), gtid_t("B")}};
  EXPECT_FALSE(comm->SendRequestDeadlockCheck().is_error());
  EXPECT_FALSE(comm->SendWaitForList(pairs).is_error());
  EXPECT_TRUE(pairs.empty());
  // A new server comes up: the client registers with it on its own.
  spare = std::make_unique<Party>(*cs);
  current = spare->ep;
  Endpoint from;
  auto req = spare->receive(&from);
  EXPECT_EQ(req->MsgType(), msgRequestClientId);
  EXPECT_EQ(req->ClientId(), DeadlockMsgHeader::noId);
  EXPECT_TRUE(from == comm->endpoint());
  ASSERT_FALSE(spare->send(from, DeadlockMsg(msgAssignClientId, 0)).is_error());
  W_COERCE(from.release());
  EXPECT_TRUE(eventually([&] { return comm->client_id() == 0; }));
  EXPECT_EQ(comm->registrations(), 2u);
  ASSERT_FALSE(comm->SendRequestDeadlockCheck().is_error());
  EXPECT_EQ(spare->receive()->MsgType(), msgRequestDeadlockCheck);
  TearDownClientEndpoint();
}

TEST_F(DeadlockClientCommTest, ClientWhoseServerIsDeadAtTheStartWaitsForANewOne) {
  // The test keeps a reference on the dead port so that the lookup can hand
  // it out.
  Endpoint dead = server->ep;
  W_COERCE(dead.acquire());
  server->die();
  // The lookup still names the dead port: the client does not take it.
  comm = std::make_unique<DeadlockClientCommunicator>(
      [this](Endpoint& out) {
        out = current;
        return out.acquire();
      },
      *cs, 5);
  EXPECT_FALSE(comm->registered());
  ASSERT_FALSE(comm->Start().is_error());
  spare = std::make_unique<Party>(*cs);
  current = spare->ep;
  Endpoint from;
  EXPECT_EQ(spare->receive(&from)->MsgType(), msgRequestClientId);
  W_COERCE(from.release());
  EXPECT_TRUE(comm->registered());
  comm.reset();
  W_COERCE(dead.release());
}

}  // namespace
