// Plans run through a scripted cluster: segments one after another with the
// second phase handed over, consumers started before their producers, the
// statistics of the statistics segment reaching the session and the
// catalog, final processing in order; error replies, deaths and failed
// starts that abort the consumers, drain every reply and fail the plan with
// the first error; first phases left waiting by a failed plan told to give
// up; the monitor told of plans and segments.
#include "schedule/plan_executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "error_table.h"
#include "fake_plan.h"
#include "monitor.h"
#include "monitor_event.h"
#include "net_stream.h"
#include "qv_monitor.h"
#include "schedule/op_exec_comm.h"
#include "scripted_port.h"
#include "session_fakes.h"
#include "sthread.h"

namespace {

using operators_testing::answer_t;
using operators_testing::FakeOperator;
using operators_testing::journal;
using operators_testing::placementOf;
using operators_testing::ScriptedPort;
using operators_testing::ScriptedWorld;

std::string message(int n) { return InternalErrorMap::table[n].message; }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PlanRuns : public testing::Test {
 protected:
  void SetUp() override { journal() = {}; }

  // An operator of `code` over the inputs, placed on `disks`.
  static FakeOperator* op(const char* label, tarv_op_t::OpCode code,
                          const std::vector<std::vector<int>>& disks, RealOperator* in0 = nullptr,
                          RealOperator* in1 = nullptr) {
    auto* o = new FakeOperator(label, code, (in0 != nullptr) + (in1 != nullptr));
    (void)o->init(in0, in1);
    o->setPlacement(placementOf(disks));
    return o;
  }
  // The labels of the records the port was sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& s : port.sends) {
      const uint32_t code = w_be::load32(s.bytes.data());
      out.push_back(tarv_op_t::name(code) + std::string("@") +
                    (s.at.isValid() ? "ep" : std::to_string(s.node)));
    }
    return out;
  }
  // Runs the plan of root on a session thread; body gets the result.
  int run(FakeOperator& root, std::function<void(tarvthread_t&, exec_plan_t&)> after = {}) {
    int result = -1;
    world.run(session, [&](tarvthread_t& t) {
      exec_plan_t plan(4);
      plan_executor_t executor;
      ASSERT_EQ(executor.genExecPlan(&root, plan), 0);
      result = executor.run(plan);
      if (after) after(t, plan);
    });
    // The executor never waited for a message the cluster would not send.
    EXPECT_EQ(ScriptedWorld::errors(session).find("nothing more"), std::string::npos)
        << ScriptedWorld::errors(session);
    return result;
  }
  // W(J(X, Y)): J has two phases, W stores its output on node 2.
  static std::unique_ptr<FakeOperator> joinPlan() {
    FakeOperator* x = op("X", tarv_op_t::SCAN, {{0, 1}});
    FakeOperator* y = op("Y", tarv_op_t::SCAN, {{}, {0, 1}});
    FakeOperator* j = op("J", tarv_op_t::HASHJOIN, {{0}, {0}}, x, y);
    j->twoPhase = true;
    std::unique_ptr<FakeOperator> w(op("W", tarv_op_t::LOADFILE, {{}, {}, {0}}, j));
    w->outFileType = tarv_op_t::DISK_FILE;
    return w;
  }
  bool allAnswered() const {
    for (const auto& i : port.instances)
      if (!i.done) return false;
    return true;
  }

  ScriptedWorld world{3, 2};
  ScriptedPort& port = *world.port;
  ClientDesc session{-1};
};

TEST_F(PlanRuns, TwoSegmentsRunInTurnAndTheSecondPhaseIsHandedOver) {
  std::unique_ptr<FakeOperator> w = joinPlan();
  port.scripts[tarv_op_t::HASHJOIN].twoPhase = true;
  port.scripts[tarv_op_t::LOADFILE].first = answer_t{0, 0, "", 5, 50};
  session_testing::fake_catalog catalog;
  session.catObj = &catalog;
  session.row_count = 99;
  const int r = run(*w, [&](tarvthread_t& t, exec_plan_t& plan) {
    // Final processing: the first segment's records before the second's,
    // within a segment the last first; J twice.
    EXPECT_EQ(plan_executor_t().postProcess(plan), 0);
    EXPECT_EQ(journal().finals, (std::vector<std::string>{"J", "X", "W", "J", "Y"}));
    // The statistics of W's one instance reached the session, then the
    // catalog.
    ASSERT_EQ(session.stats_queue.size(), 1u);
    EXPECT_STREQ(session.stats_queue.front()->resultExtentName, "W");
    EXPECT_EQ(session.stats_queue.front()->updateStats._objCnt, 5);
    EXPECT_EQ(session.stats_queue.front()->updateStats._bytesLoaded, 50);
    EXPECT_EQ(t.update_stats(), 0);
    EXPECT_TRUE(session.stats_queue.empty());
  });
  ASSERT_EQ(r, 0) << ScriptedWorld::errors(session);
  // A load that reports no box adds the empty one.
  EXPECT_EQ(catalog.calls,
            (std::vector<std::string>{"universe 2147483647,2147483647,-2147483648,-2147483648",
                                      "ext W 5 50"}));
  EXPECT_EQ(session.row_count, 5u);
  // Consumers before producers: J's first phase, then X; W, then the second
  // phase at the endpoints J's instances named, then Y.
  EXPECT_EQ(sent(), (std::vector<std::string>{"HASHJOIN@0", "HASHJOIN@1", "SCAN@0", "LOADFILE@2",
                                              "HASHJOIN@ep", "HASHJOIN@ep", "SCAN@1"}));
  // Who feeds whom: X the inputs J's two instances returned, in instance
  // order; Y the endpoints where they waited; the second phase W's input.
  const auto& inst = port.instances;
  ASSERT_EQ(inst.size(), 7u);  // J0 J1 X0 X1 W Y0 Y1
  const auto& xMsg = port.sends[2].slots;
  ASSERT_EQ(xMsg.size(), 4u);
  EXPECT_TRUE(xMsg[2] == inst[0].input && xMsg[3] == inst[1].input);
  EXPECT_TRUE(port.sends[4].at == inst[0].waitsAt && port.sends[5].at == inst[1].waitsAt);
  for (int k : {4, 5}) {
    ASSERT_EQ(port.sends[static_cast<size_t>(k)].slots.size(), 3u);
    EXPECT_TRUE(port.sends[static_cast<size_t>(k)].slots[2] == inst[4].input);
  }
  const auto& yMsg = port.sends[6].slots;
  ASSERT_EQ(yMsg.size(), 4u);
  EXPECT_TRUE(yMsg[2] == inst[0].waitsAt && yMsg[3] == inst[1].waitsAt);
  EXPECT_TRUE(port.aborts.empty());
  // Nothing left behind: no message, no death notice asked for, no
  // endpoint reference.
  EXPECT_EQ(port.queued(world.self), 0);
  EXPECT_EQ(port.queued(world.control), 0);
  EXPECT_EQ(port.watching(), 0);
  EXPECT_EQ(port.leakedReferences(), 0);
}

// A data server's instance that shipped operators of its own (a record made
// on another node's disk) started branches there: its final reply names
// those nodes and the session's participant map gains them, so the commit
// reaches them although the plan never ran on them. A reply naming a node
// outside the cluster fails the plan and marks nothing.
TEST_F(PlanRuns, NodesAFinalReplyNamesBecomeTheSessionsParticipants) {
  const struct {
    const char* what;
    uint32_t named;
    int result;
    uint32_t marked;
  } cases[] = {
      {"node 2 through node 0's instance", 1u << 2, 0, 1u << 2},
      {"nodes 1 and 2", (1u << 1) | (1u << 2), 0, (1u << 1) | (1u << 2)},
      {"node 5 of a cluster of 3", 1u << 5, tarvCORRUPT_ARG_DATA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session.clear_2pc();
    session.GetErrMan()->Reset();
    port.recycle();
    std::unique_ptr<FakeOperator> w(op("W", tarv_op_t::LOADFILE, {{0}}));
    w->outFileType = tarv_op_t::DISK_FILE;
    port.scripts[tarv_op_t::LOADFILE].first = answer_t{};
    port.scripts[tarv_op_t::LOADFILE].first.participants = c.named;
    testing::internal::CaptureStderr();
    const int r = run(*w);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << ScriptedWorld::errors(session);
    EXPECT_EQ(session.nodes_2pc(), c.marked);
    EXPECT_EQ(port.queued(world.self), 0);
  }
}

TEST_F(PlanRuns, AnErrorReplyAbortsTheConsumersAndTheSegmentStillDrains) {
  FakeOperator* x = op("X", tarv_op_t::SCAN, {{0}, {0}});
  std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}, {0}}, x));
  SplitPolicy hash;
  hash.code = tarv_op_t::HASH;
  x->setOutputInfo(hash, s->placement, false);
  port.scripts[tarv_op_t::SELECT].first.holds = true;
  port.scripts[tarv_op_t::SCAN].at[{1, 0}] = answer_t{tarvINVALID_OPCODE, 0, "refused at open\n"};
  session.row_count = 9;
  EXPECT_EQ(run(*s), tarvINVALID_OPCODE);
  const std::string e = ScriptedWorld::errors(session);
  const std::string rule(49, '-');
  const std::string expected = std::string("-1057: KEL Error \"") + message(tarvLOCAL_SERVER_ERR) +
                               "\" occurred  on local. Code(56) \n" +
                               "The following occurred on node 1 disk 0\n" + rule + "\n" +
                               "refused at open\n" + rule + "\n";
  EXPECT_EQ(e.substr(0, expected.size()), expected);
  EXPECT_EQ(count(e, message(tarvLOCAL_SERVER_ERR)), 1u) << "later errors add nothing:\n" << e;
  // Both consumers were told, with the number of senders their streams
  // count, and their own error replies were received.
  ASSERT_EQ(port.aborts.size(), 2u);
  for (const auto& [ep, id] : port.aborts) EXPECT_EQ(id, 2u);
  EXPECT_TRUE(allAnswered());
  EXPECT_EQ(port.queued(world.self), 0);
  EXPECT_EQ(session.row_count, 0u);
  EXPECT_TRUE(session.stats_queue.empty()) << "a failed segment collects nothing";
  EXPECT_EQ(port.leakedReferences(), 0);
}

TEST_F(PlanRuns, DeathsFailTheSegmentWithTheFirstFailure) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPort&, int)> events;
    int result;
  };
  const std::vector<Case> cases = {
      {"a node that runs nothing",
       [](ScriptedPort& p, int n) {
         if (n != 1) return;
         p.kill(2);
         p.release([](const auto&) { return true; });
       },
       tarvLOCAL_DIED},
      {"a second death and a later error change nothing",
       [](ScriptedPort& p, int n) {
         if (n != 1) return;
         p.kill(2);
         p.kill(1);
         p.release([](const auto& i) { return i.node == 0; });
       },
       tarvLOCAL_DIED},
      {"an error before the death decides",
       [](ScriptedPort& p, int n) {
         if (n == 1) p.release([](const auto& i) { return i.node == 1; });
         if (n == 2) p.kill(2);
         if (n == 3) p.release([](const auto&) { return true; });
       },
       tarvEXT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    port.revive(1);
    port.revive(2);
    session.GetErrMan()->Reset();
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    port.scripts[tarv_op_t::SELECT].at[{1, 0}] =
        answer_t{tarvEXT_NOT_FOUND, 0, "no such\n", 0, 0, true};
    std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}, {0}}));
    port.beforeReceive = c.events;
    EXPECT_EQ(run(*s), c.result) << ScriptedWorld::errors(session);
    EXPECT_EQ(port.queued(world.self), 0);
    EXPECT_EQ(port.watching(), 0);
  }
}

TEST_F(PlanRuns, ADataServerKilledMidPlanFailsItAndTheNextPlanRuns) {
  {
    FakeOperator* x = op("X", tarv_op_t::SCAN, {{0}, {0}});
    std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}, {0}}, x));
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    port.scripts[tarv_op_t::SCAN].first.holds = true;
    // Receives 1 and 2 collect S's endpoints; node 1 dies as the segment
    // finishes, and X's instance on node 0 answers late.
    port.beforeReceive = [](ScriptedPort& p, int n) {
      if (n == 3) p.kill(1);
      if (n == 5) p.release([](const auto&) { return true; });
    };
    EXPECT_EQ(run(*s), tarvLOCAL_DIED);
    const std::string e = ScriptedWorld::errors(session);
    EXPECT_NE(e.find(message(tarvLOCAL_DIED)), std::string::npos) << e;
    EXPECT_NE(e.find("node 1"), std::string::npos) << e;
    // The consumer on node 0 was told, not the one on the dead node; the
    // producer on node 0 still answered before the plan ended.
    ASSERT_EQ(port.aborts.size(), 1u);
    EXPECT_TRUE(port.aborts[0].first == port.instances[0].input);
    EXPECT_EQ(port.queued(world.self), 0);
    EXPECT_TRUE(allAnswered());
  }
  // The next plan of the session runs on the node that lives.
  port.recycle();
  port.scripts.clear();
  port.scripts[tarv_op_t::SELECT].first = answer_t{0, 0, "", 3, 30};
  session.GetErrMan()->Reset();
  std::unique_ptr<FakeOperator> next(op("N", tarv_op_t::SELECT, {{0, 1}}));
  EXPECT_EQ(run(*next), 0) << ScriptedWorld::errors(session);
  ASSERT_EQ(session.stats_queue.size(), 1u);
  EXPECT_EQ(session.stats_queue.back()->updateStats._objCnt, 6);
}

// Producers that never heard of their consumers' end: a start that failed
// half way (the send of X to node 2 fails after nodes 0 and 1 got it), or
// consumers aborted when node 2 died before X's instances had reached them.
// Their instances wait for credit until their statement is stopped on their
// node; the failed segment stops it once, on the nodes that still run
// instances, and then every reply comes.
TEST_F(PlanRuns, AFailedSegmentStopsItsStatementWhereInstancesStillRun) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPort&, int)> events;
    int result;
    std::vector<int> xNodes;  // where X's instances ran
  };
  const std::vector<Case> cases = {
      // Receives 1 to 3 collect S's endpoints, before X is sent.
      {"a start that fails half way",
       [](ScriptedPort& p, int n) {
         if (n == 3) p.refuseNode = 2;
       },
       tarvSM_ERROR,
       {0, 1}},
      {"consumers aborted before their producers reached them",
       [](ScriptedPort& p, int n) {
         if (n == 4) p.kill(2);
       },
       tarvLOCAL_DIED,
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    port.revive(2);
    port.refuseNode = -1;
    session.GetErrMan()->Reset();
    FakeOperator* x = op("X", tarv_op_t::SCAN, {{0}, {0}, {0}});
    std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}, {0}, {0}}, x));
    SplitPolicy hash;
    hash.code = tarv_op_t::HASH;
    x->setOutputInfo(hash, s->placement, false);
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    port.scripts[tarv_op_t::SCAN].first.untilStopped = true;
    port.beforeReceive = c.events;
    EXPECT_EQ(run(*s), c.result) << ScriptedWorld::errors(session);
    std::vector<int> ran;
    for (const auto& i : port.instances)
      if (i.code == tarv_op_t::SCAN) ran.push_back(i.node);
    EXPECT_EQ(ran, c.xNodes);
    ASSERT_EQ(port.stops.size(), 1u) << "one stop, at the first failure";
    const std::vector<int>& named = port.stops[0];
    ASSERT_EQ(named.size(), 3u);
    EXPECT_GT(named[0], 0);
    EXPECT_GT(named[1], 0);
    if (port.nodeDead(2)) {
      EXPECT_EQ(named[2], 0) << "a dead node's instances ended with it";
    }
    EXPECT_TRUE(allAnswered());
    EXPECT_EQ(port.queued(world.self), 0);
    EXPECT_EQ(port.watching(), 0);
  }
}

// Node 1's data server dies while a plan or a lone operator runs there and
// a new one registers for the node; the old one's instance answers the
// earlier operation after its wait ended. What comes next on the session's
// endpoint counts only its own instances' replies: a plan, or a lone
// operator, whose kept reply is its own.
TEST_F(PlanRuns, ALateReplyOfAnEarlierPlanCountsForNoLaterOne) {
  struct Case {
    const char* what;
    answer_t late;   // what the old data server's instance says
    bool loneFirst;  // the earlier operation ran alone, not in a plan
    bool loneNext;   // a lone operator waits next, not a plan
  };
  const std::vector<Case> cases = {
      {"statistics, plan to plan", answer_t{0, 0, "", 99, 990}, false, false},
      {"an error, plan to plan", answer_t{tarvEXT_NOT_FOUND, 0, "stale\n"}, false, false},
      {"statistics, plan to lone operator", answer_t{0, 0, "", 99, 990}, false, true},
      {"an error, plan to lone operator", answer_t{tarvEXT_NOT_FOUND, 0, "stale\n"}, false, true},
      {"statistics, lone operator to lone operator", answer_t{0, 0, "", 99, 990}, true, true},
      {"an error, lone operator to plan", answer_t{tarvEXT_NOT_FOUND, 0, "stale\n"}, true, false},
  };
  // A lone operator sent and waited for; with kept, its first reply kept.
  const auto lone = [&](FakeOperator& o, Buffer** kept, int32_t* wireOpId) {
    int result = -1;
    world.run(session, [&](tarvthread_t& t) {
      exec_op_t record(&o, nullptr);
      ASSERT_EQ(o.pack(record.body), 0);
      ASSERT_EQ(op_exec_comm_t::send(record, t.epSelf, t.epControl, &t.epSelf), 0);
      result = op_exec_comm_t::wait(record, t.epSelf, -1, kept != nullptr, 1, kept);
      if (wireOpId != nullptr) *wireOpId = record.wireOpId();
    });
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    port.revive(1);
    port.scripts.clear();
    for (stats_entry_t* e : session.stats_queue) delete e;
    session.stats_queue.clear();
    session.GetErrMan()->Reset();
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}, {0}}));
    port.beforeReceive = [](ScriptedPort& p, int n) {
      if (n != 1) return;
      p.kill(1);
      p.release([](const auto& i) { return i.node == 0; });
    };
    ASSERT_EQ(c.loneFirst ? lone(*s, nullptr, nullptr) : run(*s), tarvLOCAL_DIED)
        << ScriptedWorld::errors(session);
    ASSERT_EQ(port.queued(world.self), 0);
    // The node is back under a new data server; the old one's instance of
    // S (instance 1, on node 1) answers now.
    port.beforeReceive = nullptr;
    port.revive(1);
    port.answerNow(1, c.late);
    port.scripts.clear();
    port.scripts[tarv_op_t::SELECT].first = answer_t{0, 0, "", 3, 30};
    session.GetErrMan()->Reset();
    std::unique_ptr<FakeOperator> next(op("N", tarv_op_t::SELECT, {{}, {0}}));
    testing::internal::CaptureStderr();
    Buffer* kept = nullptr;
    int32_t nextId = -1;
    const int result = c.loneNext ? lone(*next, &kept, &nextId) : run(*next);
    std::unique_ptr<Buffer> keptReply(kept);
    const std::string dropped = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << ScriptedWorld::errors(session);
    EXPECT_NE(dropped.find("another plan"), std::string::npos) << dropped;
    EXPECT_EQ(port.queued(world.self), 0) << "the instance's own reply was taken";
    if (c.loneNext) {
      ASSERT_NE(keptReply, nullptr);
      reply_msg_t reply(keptReply.get());
      EXPECT_EQ(reply.getOpId(), nextId) << "the kept reply is N's own";
    } else {
      ASSERT_EQ(session.stats_queue.size(), 1u);
      EXPECT_EQ(session.stats_queue.back()->updateStats._objCnt, 3) << "N's own statistics";
    }
  }
}

TEST_F(PlanRuns, RepliesThatDoNotHoldTogetherFailThePlanOrAreDropped) {
  // The segment's one instance is held; the test's own messages come first.
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(int32_t opId)> message;
    int result;              // 0: dropped, the instance's own reply then ends it
    const char* stderr;      // what the drop says
    bool malformed = false;  // counted as the instance's one reply
  };
  const auto trailer = [](int32_t opId, int32_t err, const char* text) {
    return ScriptedPort::finalBytes(0, 0, opId, Valise(), err, 0, text);
  };
  const std::vector<Case> cases = {
      {"an operation the segment does not run", [&](int32_t id) { return trailer(id + 40, 0, ""); },
       tarvFAILURE, ""},
      {"a text length beyond the reply",
       [&](int32_t id) {
         std::vector<uint8_t> b = trailer(id, 0, "");
         w_be::store32(b.data() + b.size() - 16, 4000);
         return b;
       },
       tarvCORRUPT_ARG_DATA, "", true},
      {"shorter than a header", [](int32_t) { return std::vector<uint8_t>(10, 0); }, 0,
       "no final reply"},
      {"an endpoint reply at the final replies' endpoint",
       [](int32_t) { return ScriptedPort::withHeader(EP_REPLY, 0, 0); }, 0, "no final reply"},
      {"from a node without instances",
       [](int32_t id) { return ScriptedPort::finalBytes(2, 0, id, Valise(), 0, 0, ""); }, 0,
       "without running instances"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    session.GetErrMan()->Reset();
    port.scripts[tarv_op_t::SELECT].first.holds = true;
    std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}}));
    port.beforeReceive = [&](ScriptedPort& p, int n) {
      if (n != 1) return;
      p.deliver(world.self, c.message(p.instances[0].opId), {}, -1);
      p.release([](const auto&) { return true; });
    };
    testing::internal::CaptureStderr();
    const int r = run(*s);
    const std::string dropped = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << ScriptedWorld::errors(session);
    if (c.result != 0)
      EXPECT_NE(std::string(ScriptedWorld::errors(session)), "") << "the plan's error says why";
    else
      EXPECT_NE(dropped.find(c.stderr), std::string::npos) << dropped;
    EXPECT_TRUE(allAnswered());
    EXPECT_EQ(port.queued(world.self), c.malformed ? 1 : 0)
        << "a reply that reads is the instance's or none";
  }
}

TEST_F(PlanRuns, AFailedStartAbortsDrainsAndReturnsTheStartFailure) {
  FakeOperator* x = op("X", tarv_op_t::SCAN, {{0}, {0}});
  std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}}, x));
  port.scripts[tarv_op_t::SELECT].first.holds = true;
  port.refuseNode = 1;  // X's message to node 1 fails after node 0's
  session.row_count = 4;
  EXPECT_EQ(run(*s), tarvSM_ERROR);
  EXPECT_EQ(sent(), (std::vector<std::string>{"SELECT@0", "SCAN@0", "SCAN@1"}));
  ASSERT_EQ(port.aborts.size(), 1u) << "the consumer started is told";
  EXPECT_TRUE(allAnswered());
  EXPECT_EQ(port.queued(world.self), 0) << "X's instance on node 0 and S were drained";
  EXPECT_EQ(count(ScriptedWorld::errors(session), message(tarvLOCAL_SERVER_ERR)), 0u)
      << "the drain's errors are not the plan's";
  EXPECT_EQ(session.row_count, 0u);
}

TEST_F(PlanRuns, StatisticsComeFromTheStatisticsSegmentOnly) {
  struct Case {
    const char* what;
    bool removalLast;
    bool single;
    std::vector<std::string> collected;
  };
  const std::vector<Case> cases = {
      {"the last segment's last record", false, false, {"B"}},
      {"before a removal of files", true, false, {"A"}},
      {"a plan that only removes files", true, true, {}},
  };
  port.scripts[tarv_op_t::SELECT].first = answer_t{0, 0, "", 1, 1};
  port.scripts[tarv_op_t::REMOVEFILE].first = answer_t{0, 0, "", 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    for (stats_entry_t* e : session.stats_queue) delete e;
    session.stats_queue.clear();
    std::unique_ptr<FakeOperator> a(op("A", tarv_op_t::SELECT, {{0}, {0}}));
    a->outFileType = tarv_op_t::DISK_FILE;
    std::unique_ptr<FakeOperator> b(
        op("B", c.removalLast ? tarv_op_t::REMOVEFILE : tarv_op_t::SELECT, {{0}, {0}}));
    world.run(session, [&](tarvthread_t&) {
      exec_plan_t plan(4);
      plan_executor_t executor;
      if (!c.single) {
        ASSERT_EQ(executor.genExecPlan(a.get(), plan), 0);
      }
      ASSERT_EQ(executor.genExecPlan(b.get(), plan), 0);
      EXPECT_EQ(executor.run(plan), 0);
    });
    std::vector<std::string> got;
    for (stats_entry_t* e : session.stats_queue) got.emplace_back(e->resultExtentName);
    EXPECT_EQ(got, c.collected);
  }
}

TEST_F(PlanRuns, FirstPhasesLeftWaitingByAFailedPlanAreToldToGiveUp) {
  struct Case {
    const char* what;
    int refuse;             // a node whose messages fail
    answer_t xAnswer;       // X's instances
    unsigned waitsAborted;  // abort pages to where J's instances wait
    int result;
  };
  const std::vector<Case> cases = {
      {"the second segment cannot start", 2, {}, 2, tarvSM_ERROR},
      {"a producer fails after the first phase finished", -1,
       answer_t{tarvEXT_NOT_FOUND, 0, "gone\n"}, 2, tarvEXT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port.recycle();
    std::unique_ptr<FakeOperator> w = joinPlan();
    port.scripts.clear();
    port.scripts[tarv_op_t::HASHJOIN].twoPhase = true;
    port.scripts[tarv_op_t::SCAN].at[{0, 1}] = c.xAnswer;
    port.refuseNode = c.refuse;
    EXPECT_EQ(run(*w), c.result);
    unsigned waits = 0;
    for (const auto& [ep, id] : port.aborts)
      for (const auto& i : port.instances) waits += i.waitsAt.isValid() && i.waitsAt == ep;
    EXPECT_EQ(waits, c.waitsAborted);
    EXPECT_TRUE(allAnswered()) << "no instance is left waiting";
    EXPECT_EQ(port.queued(world.self), 0) << "and nothing it said is left for the next plan";
    EXPECT_EQ(port.leakedReferences(), 0);
  }
}

TEST_F(PlanRuns, FinalProcessingStopsAtTheFirstFailure) {
  FakeOperator* x = op("X", tarv_op_t::SCAN, {{0}});
  std::unique_ptr<FakeOperator> s(op("S", tarv_op_t::SELECT, {{0}}, x));
  s->finalResult = tarvEXT_NOT_FOUND;
  ASSERT_EQ(run(*s,
                [&](tarvthread_t&, exec_plan_t& plan) {
                  EXPECT_EQ(plan_executor_t().postProcess(plan), tarvEXT_NOT_FOUND);
                }),
            0);
  EXPECT_EQ(journal().finals, (std::vector<std::string>{"S"})) << "X is not asked";
}

// What the monitor was told.
std::vector<int> signalled;
int signalResult = 0;
int recordSignal(exec_plan_t& plan) {
  signalled.push_back(static_cast<int>(plan.segments.size()));
  return signalResult != 0 ? saveError(signalResult, __FILE_NAME__, __LINE__) : 0;
}

TEST_F(PlanRuns, TheMonitorLearnsOfThePlanAndEachSegmentFinished) {
  signalled.clear();
  plan_executor_t::setMonitorSignal(&recordSignal);
  mevent_consumer_t watcher(nullptr);
  ASSERT_TRUE(mevent_router_t::instance().Register(&watcher));
  // B(A), A's output on disk: two segments.
  const auto tree = [] {
    FakeOperator* a = op("A", tarv_op_t::SELECT, {{0}});
    a->outFileType = tarv_op_t::DISK_FILE;
    return std::unique_ptr<FakeOperator>(op("B", tarv_op_t::SELECT, {{0}}, a));
  };
  session.sock = 31;
  // Not followed: no query event.
  EXPECT_EQ(run(*tree()), 0);
  EXPECT_TRUE(signalled.empty());
  session.qevent = new MonitorEventQuery(31, 77);
  port.recycle();
  EXPECT_EQ(run(*tree()), 0);
  EXPECT_EQ(signalled, (std::vector<int>{2}));
  // A refusal of the monitor stops the plan before anything is sent.
  port.recycle();
  signalResult = tarvFAILURE;
  EXPECT_EQ(run(*tree()), tarvFAILURE);
  EXPECT_TRUE(port.sends.empty());
  signalResult = 0;
  plan_executor_t::setMonitorSignal(nullptr);
  mevent_router_t::instance().Unregister(&watcher);
  watcher.Stop();
  std::vector<int> groups;
  for (std::unique_ptr<QV_Data_t> m; watcher.NextMessage(m);) {
    auto* g = dynamic_cast<QV_Group_t*>(m.get());
    ASSERT_NE(g, nullptr);
    std::unique_ptr<MonitorEvent> e(g->GetMonUpdate());
    auto* group = dynamic_cast<MonitorEventOpGroup*>(e.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->clientId, 31);
    EXPECT_EQ(group->queryId, 77);
    groups.push_back(group->group);
  }
  EXPECT_EQ(groups, (std::vector<int>{1, 2})) << "one event per segment finished";
}

// A consumer whose input is a real network stream: its producer is refused
// at open, the coordinator's abort page ends the consumer's read with 73,
// and the plan fails with the producer's error.
TEST_F(PlanRuns, AProducerRefusedAtOpenEndsItsConsumersReadWith73) {
  FakeOperator* p = op("P", tarv_op_t::SCAN, {{0}});
  std::unique_ptr<FakeOperator> c(op("C", tarv_op_t::SELECT, {{1}}, p));
  SplitPolicy hash;
  hash.code = tarv_op_t::HASH;
  p->setOutputInfo(hash, c->placement, false);
  port.scripts[tarv_op_t::SELECT].readsInput = true;
  port.scripts[tarv_op_t::SELECT].first.holds = true;
  port.scripts[tarv_op_t::SCAN].first = answer_t{tarvINVALID_OPCODE, 0, "no class for SCAN\n"};
  int readResult = -1;
  // The consumer's worker: opens its input on the endpoint it returned,
  // reads, and answers with what the read gave.
  std::unique_ptr<session_testing::fn_tarvthread> consumer;
  ClientDesc reader(-1);  // the worker's own errors
  port.beforeReceive = [&](ScriptedPort& sp, int n) {
    if (n != 1) return;
    Endpoint in = sp.instances[0].input;
    W_COERCE(in.acquire());  // the stream's own
    consumer = std::make_unique<session_testing::fn_tarvthread>(
        4, &reader, [&sp, in, &readResult](tarvthread_t&) {
          NetInputStream stream(in, 1, 1);
          Tuple t;
          bool eof = false;
          readResult = stream.getNextTuple(t, eof);
          (void)stream.close();
          answer_t a;
          a.err1 = readResult;
          a.text = "read ended\n";
          sp.answerNow(0, a);
        });
    W_COERCE(consumer->fork());
  };
  EXPECT_EQ(run(*c), tarvINVALID_OPCODE) << ScriptedWorld::errors(session);
  ASSERT_NE(consumer, nullptr);
  W_COERCE(consumer->wait());
  EXPECT_EQ(readResult, tarvINSTREAM_DIED);
  const std::string e = ScriptedWorld::errors(session);
  EXPECT_NE(e.find("no class for SCAN"), std::string::npos) << e;
  EXPECT_EQ(e.find("read ended"), std::string::npos) << "the first error is the plan's:\n" << e;
  EXPECT_EQ(port.queued(world.self), 0);
}

}  // namespace
