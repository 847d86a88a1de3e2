// Shipping one execution record through a scripted cluster: one start
// message per node with its volume map and first logical thread, its bytes
// and endpoint slots; a second phase sent to the endpoints its first phase
// registered; the endpoint collection and the wait for final replies with
// death notices, errors and kept buffers; direct sends; the abort pages for
// consumers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "error_table.h"
#include "probe_operators.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "schedule/reply_intake.h"
#include "scripted_port.h"
#include "server_msg.h"
#include "w_endian.h"

namespace {

using operators_testing::answer_t;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using operators_testing::ScriptedPort;
using operators_testing::ScriptedWorld;

// Two lowercase digits per byte, high nibble first, so the bytes 00 75 give "0075". The loop also
// stops at the end of b: a message that is too short yields a shorter string and fails the
// comparison instead of being read past its end.
std::string hex(const std::vector<uint8_t>& b, size_t from, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < from + n && i < b.size(); ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// Reads a 32-bit field most significant byte first, so the bytes 01 00 00 00 give 0x01000000.
// Nothing here checks the length: at + 4 must not go past the end of b.
uint32_t word(const std::vector<uint8_t>& b, size_t at) { return w_be::load32(b.data() + at); }

// gtest builds a new fixture for each test, so a test starts with a fresh world and session.
// Within one test, state carries over from one world.run to the next; that is why the longer tests
// call recycle, revive, scripts.clear or the error manager's Reset between scenarios.
class Shipping : public testing::Test {
 protected:
  ScriptedWorld world{5, 2};
  // A reference into world, which must stay declared above it: members are initialized in
  // declaration order.
  ScriptedPort& port = *world.port;
  ClientDesc session{-1};
};

// Three instances on two nodes must give two messages. They differ in the node, the first logical
// thread and the volume map, and agree in everything from the body on.
TEST_F(Shipping, OneMessagePerNodeCarriesItsDisksAndFirstLogicalThread) {
  ProbeOperator op(tarv_op_t::SORT, 0);
  op.outputName = "R";
  // The outer index is the node and the inner list its disks, so an empty list is a node without
  // instances.
  op.setPlacement(placementOf({{}, {0, 1}, {}, {}, {0}}));  // n1: 2 disks, n4: 1
  Endpoint consumers[2];
  // Made outside the run and destroyed after it, so that the reference counts can be checked once
  // the thread and the record are gone.
  for (Endpoint& c : consumers) W_COERCE(world.cs->make_endpoint(c));
  world.run(session, [&](tarvthread_t& t) {
    session.header._session = 0x01020304;
    session.header._query = 0x0506;
    exec_op_t record(&op, nullptr);
    record.opId = 7;
    // With operation id 7 this gives the op_id word 0x00010007, expected below as the first four
    // bytes of the tail: generation in the high half, id in the low half.
    record.generation = 1;  // kept: a record outside a plan takes one only when it has none
    record.numConsumers = 2;
    record.epReturn = tarv_op_t::EP_NO_RETURN;
    ASSERT_EQ(op.pack(record.body), 0);
    // The size before the send, which appends to the same body. Without it the growth checked
    // below could not be seen.
    const uint32_t packed = record.body.size();
    ASSERT_EQ(op_exec_comm_t::send(record, t.epSelf, t.epControl, consumers), 0);
    EXPECT_TRUE(record.started);
    EXPECT_EQ(record.numInstances, 3);
    EXPECT_EQ((std::vector<int>{(*record.runningPerNode)[0], (*record.runningPerNode)[1],
                                (*record.runningPerNode)[2], (*record.runningPerNode)[3],
                                (*record.runningPerNode)[4]}),
              (std::vector<int>{0, 2, 0, 0, 1}));
    EXPECT_GT(record.body.size(), packed) << "the common part follows the class's fields";
    // Fatal on failure, because the references taken next index sends[0] and sends[1].
    ASSERT_EQ(port.sends.size(), 2u) << "one message per node, not per instance";
    const auto& a = port.sends[0];
    const auto& b = port.sends[1];
    EXPECT_EQ(a.node, 1);
    EXPECT_EQ(b.node, 4);
    // Header: the operator's code, the node, the session's own fields.
    EXPECT_EQ(hex(a.bytes, 0, 24), "000000750001000001020304050600000000000000000000");
    EXPECT_EQ(hex(b.bytes, 4, 2), "0004");
    // Tail: op_id (the generation above the record's id), num_split, first
    // logical thread, threads, volume map, 16 reserved bytes, ep_rt, the
    // transaction id's length.
    EXPECT_EQ(hex(a.bytes, 24, 44),
              "000100070000000200000000000000030300000000000000000000000000000000000000"
              "0000000100000000");
    // Node 1 runs logical threads 0 and 1 on its two disks, so node 4's numbering starts at 2.
    EXPECT_EQ(word(b.bytes, server_msg_t::off_log_first_thr), 2u);
    // Disk k is bit k of the map's first byte on the wire: disk 0 alone gives 01, while disks 0
    // and 1 of node 1 give the 03 in the tail above.
    EXPECT_EQ(word(b.bytes, server_msg_t::off_vol_map), 0x01000000u) << "disk 0 of node 4";
    // Body: the record's body, byte for byte, in both.
    ASSERT_EQ(a.bytes.size(), server_msg_t::fixed_size + record.body.size());
    EXPECT_EQ(std::vector<uint8_t>(a.bytes.begin() + server_msg_t::fixed_size, a.bytes.end()),
              std::vector<uint8_t>(record.body.data(), record.body.data() + record.body.size()));
    // 68 is the 24 header bytes plus the 44 tail bytes compared above. The messages may differ
    // only before that point.
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + 68, b.bytes.end()),
              std::vector<uint8_t>(a.bytes.begin() + 68, a.bytes.end()));
    // Box: the endpoint reply's endpoint, the final reply's, the consumers.
    ASSERT_EQ(a.slots.size(), 4u);
    EXPECT_TRUE(a.slots[0] == t.epControl);
    EXPECT_TRUE(a.slots[1] == t.epSelf);
    EXPECT_TRUE(a.slots[2] == consumers[0]);
    EXPECT_TRUE(a.slots[3] == consumers[1]);
    // The instances answer; the wait takes all three.
    EXPECT_EQ(op_exec_comm_t::wait(record, t.epSelf, -1, false, 0, nullptr), 0);
    EXPECT_EQ(record.running(), 0);
  });
  for (Endpoint& c : consumers) {
    EXPECT_EQ(c.refs(), 1u) << "the message's references were given back";
    W_COERCE(c.destroy());
  }
}

// A record of op placed on `disks`, packed, with the given return.
std::unique_ptr<exec_op_t> record(ProbeOperator& op, const std::vector<std::vector<int>>& disks,
                                  tarv_op_t::endpoint_return_t ret = tarv_op_t::EP_NO_RETURN) {
  // The record is built on op's address, so op has to outlive it; the tests declare the operator
  // first. The placement is set before the fields are packed.
  op.setPlacement(placementOf(disks));
  auto r = std::make_unique<exec_op_t>(&op, nullptr);
  r->epReturn = ret;
  // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void. A failed pack
  // is therefore reported, but the record is still returned.
  EXPECT_EQ(op.pack(r->body), 0);
  return r;
}

// The order matters here: send the first phase, collect its endpoint replies, take each instance's
// reply from epSelf, register the endpoint it brought with the second record, and only then send
// the second phase, which is addressed to those endpoints.
TEST_F(Shipping, ASecondPhaseGoesToTheEndpointsItsFirstPhaseRegistered) {
  ProbeOperator join(tarv_op_t::HASHJOIN, 0);
  port.scripts[tarv_op_t::HASHJOIN].twoPhase = true;
  world.run(session, [&](tarvthread_t& t) {
    auto first = record(join, {{0, 1}, {}, {1}}, tarv_op_t::EP_RETURN);
    auto second = std::make_unique<exec_op_t>(&join, first.get());
    // The records are linked both ways before anything is sent. The first phase leaves its own
    // numConsumers unset and is expected to get 1 from its partner during the send.
    first->partner = second.get();
    first->phase = 1;
    second->phase = 2;
    second->epReturn = tarv_op_t::EP_RETURN;
    first->opId = 3;
    second->opId = 9;
    second->numConsumers = 1;
    ASSERT_EQ(op_exec_comm_t::send(*first, t.epSelf, t.epControl, nullptr), 0);
    EXPECT_EQ(first->numConsumers, 1) << "taken from its partner";
    EXPECT_GT(first->generation, 0) << "a record sent outside a plan takes a generation";
    ASSERT_EQ(op_exec_comm_t::collect_ep(*first), 0) << ScriptedWorld::errors(session);
    // The instances' replies name where each waits for its second phase.
    for (int k = 0; k < 3; ++k) {
      // A new taken_reply_t on each pass: its destructor frees the buffer and releases the
      // endpoints still in the box. msg reads that buffer without owning it, so it must not be
      // used beyond this pass.
      taken_reply_t r;
      ASSERT_EQ(takeReply(port, t.epSelf, r), 0);
      reply_msg_t msg(r.buf.get());
      // take empties slot 1 and hands its reference to ep, so the box's release at the end of the
      // pass no longer covers this endpoint.
      Endpoint ep = r.take(1);
      ASSERT_EQ(second->registerEp(msg, ep), 0);
    }
    // Copied before the second send, so that the comparison below is against the bytes the first
    // phase held at this point and not against whatever the record holds later.
    const std::vector<uint8_t> firstBody(first->body.data(),
                                         first->body.data() + first->body.size());
    // Drops the first phase's messages, so that sends[k] below is the second phase's message to
    // instance k.
    port.sends.clear();
    Endpoint consumer;
    W_COERCE(world.cs->make_endpoint(consumer));
    ASSERT_EQ(op_exec_comm_t::send(*second, t.epSelf, t.epControl, &consumer), 0);
    EXPECT_EQ(second->opId, 3) << "its first phase's operation id";
    EXPECT_EQ(second->wireOpId(), first->wireOpId()) << "and generation";
    EXPECT_EQ(second->body.size(), 0u) << "nothing packed again";
    ASSERT_EQ(port.sends.size(), 3u) << "one message per instance";
    for (size_t k = 0; k < 3; ++k) {
      const auto& m = port.sends[k];
      EXPECT_TRUE(m.at == second->instEps[k]);
      EXPECT_EQ(m.node, second->instNode[k]);
      EXPECT_EQ(word(m.bytes, server_msg_t::off_op_id), static_cast<uint32_t>(first->wireOpId()));
      // A start message by node would give node 2 the first thread 2, after node 0's two
      // instances. A message to an instance's own endpoint carries 0 here and an empty volume map,
      // while the thread count still covers all three.
      EXPECT_EQ(word(m.bytes, server_msg_t::off_log_first_thr), 0u);
      EXPECT_EQ(word(m.bytes, server_msg_t::off_vol_map), 0u) << "no volumes";
      EXPECT_EQ(word(m.bytes, server_msg_t::off_num_thrds), 3u);
      EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin() + server_msg_t::fixed_size, m.bytes.end()),
                firstBody);
      // Two reply endpoints and one consumer; the consumer comes after the replies, at index 2.
      ASSERT_EQ(m.slots.size(), 3u);
      EXPECT_TRUE(m.slots[2] == consumer);
    }
    EXPECT_EQ((*second->runningPerNode)[0], 2);
    EXPECT_EQ((*second->runningPerNode)[2], 1);
    EXPECT_EQ(op_exec_comm_t::collect_ep(*second), 0) << "counted, nothing registered";
    EXPECT_EQ(op_exec_comm_t::wait(*second, t.epSelf, -1, false, 0, nullptr), 0);
    W_COERCE(consumer.destroy());
  });
  // Counted after the run, when the records and the taken replies that held references have been
  // destroyed.
  EXPECT_EQ(port.leakedReferences(), 0);
}

TEST_F(Shipping, TheWaitWatchesTheNodesItIsToldAndKeepsWhatItIsAsked) {
  ProbeOperator op(tarv_op_t::SELECT, 0);
  // Node 3 only: the death of node 1 is no concern of this wait.
  world.run(session, [&](tarvthread_t& t) {
    auto r = record(op, {{}, {}, {}, {0, 1}});
    // The instances keep back their final replies until release is called. The wait could not
    // finish without the hook below.
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
    // n is the number of the receive about to happen, counted from 1. Here the kill and the
    // release both come before the first one.
    port.beforeReceive = [](ScriptedPort& p, int n) {
      if (n != 1) return;
      p.kill(1);
      p.release([](const ScriptedPort::instance_t&) { return true; });
    };
    // Watching node 3 only, the wait must succeed although node 1 died, and the next check shows
    // that no notice is left queued at epSelf.
    EXPECT_EQ(op_exec_comm_t::wait(*r, t.epSelf, 3, false, 0, nullptr), 0)
        << ScriptedWorld::errors(session);
    EXPECT_EQ(port.queued(t.epSelf), 0);
  });
  // The next scenario places an instance on node 1, which has to be alive again for it.
  port.revive(1);
  // Every node: a death of a node whose instances have all replied is
  // ignored; a death of one with instances running ends them with 72,
  // replacing the error remembered before, whose text is raised once.
  port.recycle();
  world.run(session, [&](tarvthread_t& t) {
    // The text search below must see only this run's errors.
    session.GetErrMan()->Reset();
    auto r = record(op, {{0}, {0}, {0}});
    port.scripts[tarv_op_t::SELECT].first = {};
    port.scripts[tarv_op_t::SELECT].at[{0, 0}] = answer_t{56, 0, "first error text\n"};
    port.scripts[tarv_op_t::SELECT].at[{1, 0}] = answer_t{45, 0, "second error text\n"};
    // Node 2 never replies by itself, so its instance is still running when the node is killed.
    port.scripts[tarv_op_t::SELECT].at[{2, 0}].holds = true;
    ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
    // Receives 1 and 2 take the failures of nodes 0 and 1. The kill before receive 3 then meets
    // the one instance still running, and its death decides the result.
    port.beforeReceive = [](ScriptedPort& p, int n) {
      if (n == 3) p.kill(2);
    };
    EXPECT_EQ(op_exec_comm_t::wait(*r, t.epSelf, -1, false, 0, nullptr), tarvLOCAL_DIED);
    const std::string e = ScriptedWorld::errors(session);
    EXPECT_NE(e.find("first error text"), std::string::npos) << e;
    EXPECT_EQ(e.find("second error text"), std::string::npos) << e;
    EXPECT_NE(e.find(InternalErrorMap::table[tarvLOCAL_DIED].message), std::string::npos) << e;
    EXPECT_EQ(session.GetErrMan()->GetInternalErrorCode(), tarvLOCAL_DIED);
  });
  port.recycle();
  port.revive(2);
  port.scripts.clear();
  world.run(session, [&](tarvthread_t& t) {
    auto r = record(op, {{0}, {0}});
    port.scripts[tarv_op_t::SELECT].at[{1, 0}].holds = true;
    ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
    // Node 0 has replied when it dies; node 1 answers after the notice.
    port.beforeReceive = [](ScriptedPort& p, int n) {
      if (n != 2) return;
      p.kill(0);
      p.release([](const ScriptedPort::instance_t&) { return true; });
    };
    // A buffer the wait stores here belongs to the caller, who deletes it. Both start as null so
    // that an untouched entry can be told apart.
    Buffer* kept[2] = {nullptr, nullptr};
    EXPECT_EQ(op_exec_comm_t::wait(*r, t.epSelf, -1, true, 1, kept), 0)
        << ScriptedWorld::errors(session);
    EXPECT_EQ(port.receives, 3) << "the notice was received and ignored";
    ASSERT_NE(kept[0], nullptr) << "the first reply goes to the caller";
    EXPECT_EQ(reply_msg_t(kept[0]).node(), 0);
    EXPECT_EQ(kept[1], nullptr) << "the later one is freed";
    delete kept[0];
    EXPECT_EQ(port.watching(), 0) << "the notices were given up";
  });
  EXPECT_EQ(port.leakedReferences(), 0);
}

// The wait of a lone operator (the record access's call to another node
// waits so) marks the nodes its final reply names in the calling thread's
// map, an error reply's too; one naming a node outside the cluster is 45.
TEST_F(Shipping, TheWaitMarksTheNodesAFinalReplyNames) {
  ProbeOperator op(tarv_op_t::SELECT, 0);
  // Participants are a bit mask by node. For five nodes takeParticipants allows 0x1f: node 4 is
  // 0x10 and passes, node 9 is 0x200 and lies outside, so the reply is refused and nothing is
  // marked.
  const struct {
    const char* what;
    answer_t answer;
    int result;
    uint32_t marked;
  } cases[] = {
      {"node 4", [] {
         answer_t a;
         a.participants = 1u << 4;
         return a;
       }(), 0, 1u << 4},
      {"an error reply's node 2", [] {
         answer_t a{56, 0, "failed\n"};
         a.participants = 1u << 2;
         return a;
       }(), tarvLOCAL_SERVER_ERR, 1u << 2},
      {"node 9 of five", [] {
         answer_t a;
         a.participants = 1u << 9;
         return a;
       }(), tarvCORRUPT_ARG_DATA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    port.scripts.clear();
    port.scripts[tarv_op_t::SELECT].first = c.answer;
    world.run(session, [&](tarvthread_t& t) {
      // The session is shared by the cases, so the marks and errors of the case before have to go
      // first.
      session.clear_2pc();
      session.GetErrMan()->Reset();
      auto r = record(op, {{}, {0}});
      ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
      session.clear_2pc();  // what the send marked is not the reply's
      // gtest allows one stderr capture at a time. The check between the two calls is an EXPECT,
      // so a failure cannot leave the lambda with the capture still open.
      testing::internal::CaptureStderr();
      EXPECT_EQ(op_exec_comm_t::wait(*r, t.epSelf, -1, false, 0, nullptr), c.result)
          << ScriptedWorld::errors(session);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(session.nodes_2pc(), c.marked);
    });
  }
  EXPECT_EQ(port.leakedReferences(), 0);
}

TEST_F(Shipping, EndpointCollectionEndsWhenANodeDiesAndRefusesStrangers) {
  ProbeOperator op(tarv_op_t::SELECT, 0);
  world.run(session, [&](tarvthread_t& t) {
    // Nothing started: nothing to wait for.
    ProbeOperator idle;
    exec_op_t unsent(&idle, nullptr);
    // Nothing was sent, so no reply is due; a receive here would wait for a message that nobody
    // sends. The receive count of 0 confirms that none was tried.
    EXPECT_EQ(op_exec_comm_t::collect_ep(unsent), 0);
    EXPECT_EQ(port.receives, 0);

    // Node 1 dies before its endpoint replies: its instances count as
    // answered, its endpoints stay null, the collection reports 72. Once
    // as a notice while collecting, once as a node dead before.
    for (const bool before : {false, true}) {
      SCOPED_TRACE(before ? "dead before" : "dies while collecting");
      port.recycle();
      auto r = record(op, {{0, 1}, {0}}, tarv_op_t::EP_RETURN);
      // Node 1's instance sends no endpoint reply, so only the death of its node can end the
      // collection.
      port.scripts[tarv_op_t::SELECT].at[{1, 0}].silent = true;
      ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
      // Lets the first receive happen while node 1 is alive, so the death arrives in the middle of
      // the collection. In the second pass the node is already dead by then.
      port.beforeReceive = [&](ScriptedPort& p, int n) {
        if (n == 2) p.kill(1);
      };
      if (before) port.kill(1);
      EXPECT_EQ(op_exec_comm_t::collect_ep(*r), tarvLOCAL_DIED);
      // Instances are numbered by node and then by disk: 0 and 1 are node 0's two disks, 2 is node
      // 1's.
      EXPECT_TRUE(r->instEps[0].isValid());
      EXPECT_TRUE(r->instEps[1].isValid());
      EXPECT_FALSE(r->instEps[2].isValid());
      EXPECT_EQ((*r->runningPerNode)[1], 0);
      EXPECT_EQ(port.queued(t.epControl), 0) << "every notice and reply was taken";
      EXPECT_EQ(port.watching(), 0);
      EXPECT_GE(port.watchCalls, 1) << "deaths were watched while collecting";
      // Undone for the next pass, which again needs node 1 alive when its start message is sent.
      port.scripts.clear();
      port.revive(1);
    }
  });
  port.recycle();
  world.run(session, [&](tarvthread_t& t) {
    // A reply from a disk the placement does not use fails the collection
    // with 45 but still counts; strangers of other kinds are dropped.
    auto r = record(op, {{0}});
    r->epReturn = tarv_op_t::EP_RETURN;
    ASSERT_EQ(op_exec_comm_t::send(*r, t.epSelf, t.epControl, nullptr), 0);
    // Recycled after the send, so that the collection meets only the four messages delivered below
    // and the receive count starts from zero.
    port.recycle();
    // Four messages for one expected reply: three bytes, too short for a header; a reply of
    // another kind; an endpoint reply from node 3, which has no instance; and one from node 0 for
    // disk 5, which is not placed. The first three are dropped and the wait goes on. The last
    // counts as the awaited reply, so the collection ends with the error after exactly four
    // receives.
    port.deliver(t.epControl, {1, 2, 3}, {}, -1);
    port.deliver(t.epControl, ScriptedPort::withHeader(NORMAL_REPLY, 0, 0), {}, -1);
    port.deliver(t.epControl, ScriptedPort::withHeader(EP_REPLY, 3, 0), {}, -1);
    port.deliver(t.epControl, ScriptedPort::withHeader(EP_REPLY, 0, 5), {}, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(op_exec_comm_t::collect_ep(*r), tarvCORRUPT_ARG_DATA);
    const std::string dropped = testing::internal::GetCapturedStderr();
    EXPECT_EQ(port.receives, 4) << dropped;
    EXPECT_NE(dropped.find("no endpoint reply"), std::string::npos) << dropped;
    EXPECT_NE(dropped.find("without instances to start"), std::string::npos) << dropped;
    EXPECT_FALSE(r->instEps[0].isValid());
  });
}

TEST_F(Shipping, ADirectSendPlacesTheOperatorOnOneDiskOrEveryNode) {
  struct Case {
    int node, disk;
    int result;
    std::vector<int> nodes;  // the messages' destinations
    uint32_t vols;           // the map word of each
  };
  // Node -1 means every node, and disk -1 gives the same map as disk 0, 0x01000000; disk 1 moves
  // the bit to 0x02000000. The refused cases sit just past the limits: node 5 of nodes 0 to 4, and
  // disk 32, one above the highest bit of a 32-bit map.
  const std::vector<Case> cases = {
      {-1, -1, 0, {0, 1, 2, 3, 4}, 0x01000000u},
      {2, -1, 0, {2}, 0x01000000u},
      {3, 1, 0, {3}, 0x02000000u},
      {5, 0, tarvBAD_PARAMS, {}, 0},
      {0, 32, tarvBAD_PARAMS, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " disk " << c.disk);
    port.recycle();
    world.run(session, [&](tarvthread_t& t) {
      ProbeOperator op(tarv_op_t::GET_FID, 0);
      exec_op_t r(&op, nullptr);
      ASSERT_EQ(op.pack(r.body), 0);
      ASSERT_EQ(op_exec_comm_t::direct_send(r, t.epSelf, t.epControl, c.node, c.disk), c.result);
      ASSERT_EQ(port.sends.size(), c.nodes.size());
      // Leaves only this case's lambda; the loop goes on. A refused send has no instances to
      // inspect or wait for.
      if (c.result != 0) return;
      EXPECT_EQ(r.numInstances, static_cast<int>(c.nodes.size()));
      EXPECT_EQ(op.getNumInstances(), c.nodes.size());
      for (size_t i = 0; i < c.nodes.size(); ++i) {
        const auto& m = port.sends[i];
        EXPECT_EQ(m.node, c.nodes[i]);
        EXPECT_EQ(word(m.bytes, server_msg_t::off_vol_map), c.vols);
        EXPECT_EQ(word(m.bytes, server_msg_t::off_num_split), 1u);
        ASSERT_EQ(m.slots.size(), 3u);
        EXPECT_TRUE(m.slots[2] == t.epSelf) << "the first endpoint is the one split";
      }
      // The node given to the send is also the one watched, so -1 watches every node for the send
      // that went to every node.
      EXPECT_EQ(op_exec_comm_t::wait(r, t.epSelf, c.node, false, 0, nullptr), 0);
    });
  }
}

TEST_F(Shipping, RunSendsAndWaitsOnItsFirstEndpoint) {
  struct Case {
    answer_t answer;
    int result;
  };
  // The instance's own code does not come back: an error reply with tarvEXT_NOT_FOUND makes run
  // return tarvLOCAL_SERVER_ERR.
  for (const Case& c :
       {Case{answer_t{}, 0}, Case{answer_t{tarvEXT_NOT_FOUND, 0, "no\n"}, tarvLOCAL_SERVER_ERR}}) {
    port.recycle();
    port.scripts[tarv_op_t::SELECT].first = c.answer;
    world.run(session, [&](tarvthread_t& t) {
      ProbeOperator op(tarv_op_t::SELECT, 0);
      auto r = record(op, {{0, 1}, {}, {0}});
      EXPECT_EQ(op_exec_comm_t::run(*r, t.epSelf, t.epControl, nullptr), c.result);
      // Holds in the failing case too: an error reply does not end the wait early, so the replies
      // of all three instances are taken and none is left for the next user of the endpoint.
      EXPECT_EQ(r->running(), 0);
      EXPECT_EQ(port.queued(t.epSelf), 0);
    });
  }
}

TEST_F(Shipping, AbortPagesGoToStartedConsumersWithTheirSendersCount) {
  struct Case {
    const char* what;
    tarv_op_t::part_flag_t split;
    int excluded;
    std::vector<std::pair<int, unsigned>> pages;  // (instance, id)
  };
  // Producer and consumer both run two instances on node 0 and one on node 1. With HASH each
  // consumer hears from all 3 producers; with SELF_HASH only from those of its own node, so 2, 2
  // and 1; with ONE2ONE from 1. Excluding node 0 leaves instance 2 alone, still with the count 3.
  const std::vector<Case> cases = {
      {"hash: every producer", tarv_op_t::HASH, -1, {{0, 3}, {1, 3}, {2, 3}}},
      {"on its node: the node's producers", tarv_op_t::SELF_HASH, -1, {{0, 2}, {1, 2}, {2, 1}}},
      {"one to one", tarv_op_t::ONE2ONE, -1, {{0, 1}, {1, 1}, {2, 1}}},
      {"a dead node left out", tarv_op_t::HASH, 0, {{2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    world.run(session, [&](tarvthread_t& t) {
      ProbeOperator producer(tarv_op_t::SCAN, 0), consumer(tarv_op_t::SELECT, 1);
      SplitPolicy split;
      split.code = c.split;
      // The output placement matches the consumer's placement below.
      producer.setOutputInfo(split, placementOf({{0, 1}, {0}}), false);
      auto p = record(producer, {{0, 1}, {0}});
      auto q = record(consumer, {{0, 1}, {0}}, tarv_op_t::EP_RETURN);
      // The link from the consumer to its producer, whose split and instances determine the count
      // in each page.
      q->producer = p.get();
      // Not started yet: nothing is sent.
      EXPECT_EQ(op_exec_comm_t::abort_exec(*q, -1), 0);
      EXPECT_TRUE(port.aborts.empty());
      // Keeps the consumers running, so that they are still there to be aborted after the
      // collection.
      port.scripts[tarv_op_t::SELECT].first.holds = true;
      ASSERT_EQ(op_exec_comm_t::send(*q, t.epSelf, t.epControl, nullptr), 0);
      // Fills q->instEps, the addresses the abort pages are matched against; it has to come before
      // the abort.
      ASSERT_EQ(op_exec_comm_t::collect_ep(*q), 0);
      // A producer has no input streams to abort.
      EXPECT_EQ(op_exec_comm_t::abort_exec(*p, -1), 0);
      EXPECT_TRUE(port.aborts.empty());
      EXPECT_EQ(op_exec_comm_t::abort_exec(*q, c.excluded), 0);
      std::vector<std::pair<int, unsigned>> got;
      // Turns each page's endpoint back into the index of its instance. The comparison below is of
      // ordered lists, so the pages must also have been sent in instance order.
      for (const auto& [ep, id] : port.aborts)
        for (size_t k = 0; k < q->instEps.size(); ++k)
          if (q->instEps[k] == ep) got.emplace_back(static_cast<int>(k), id);
      EXPECT_EQ(got, c.pages);
      // The held instances answer only now, including those of an excluded node that got no page.
      // Without this the wait below would have no replies to take.
      port.release([](const ScriptedPort::instance_t&) { return true; });
      EXPECT_EQ(op_exec_comm_t::wait(*q, t.epSelf, -1, false, 0, nullptr), tarvLOCAL_SERVER_ERR)
          << "the aborted instances' reads end with an error";
    });
  }
  EXPECT_EQ(port.leakedReferences(), 0);
}

}  // namespace
