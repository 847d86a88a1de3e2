// Execution records in segments and plans: instance counts from the
// placements, producers and consumers within a segment, operation ids in
// the order of addition, a segment ended by its last record; operator trees
// cut into segments; the instance numbers of replying instances; and a
// final reply too short for its header refused before it is read.
#include "schedule/exec_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "buffer.h"
#include "client_desc.h"
#include "comm_test_util.h"
#include "error_manager.h"
#include "error_table.h"
#include "fake_plan.h"
#include "probe_operators.h"
#include "schedule/plan_executor.h"
#include "server_msg.h"

namespace {

using operators_testing::FakeOperator;
using operators_testing::FixedPort;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;

TEST(ExecPlan, RecordsChainWithinASegmentAndIdsFollowTheOrderOfAddition) {
  ProbeOperator x, j, y, w;
  x.placement = placementOf({{0, 1}, {0}});  // 3 instances
  j.placement = placementOf({{0}, {0}});     // 2
  y.placement = placementOf({{}, {0, 1, 2, 3}});
  w.placement = placementOf({{0}});
  exec_plan_t plan(4);
  auto* rx = new exec_op_t(&x, nullptr);
  auto* rj = new exec_op_t(&j, nullptr);
  auto* ry = new exec_op_t(&y, nullptr);
  auto* rw = new exec_op_t(&w, nullptr);
  ASSERT_EQ(plan.add(rx, false), 0);
  ASSERT_EQ(plan.add(rj, true), 0);  // ends its segment
  ASSERT_EQ(plan.add(ry, false), 0);
  ASSERT_EQ(plan.add(rw, false), 0);

  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0]->ops.size(), 2u);
  EXPECT_EQ(plan.segments[1]->last(), rw);
  EXPECT_EQ((std::vector<int>{rx->opId, rj->opId, ry->opId, rw->opId}),
            (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(
      (std::vector<int>{rx->numInstances, rj->numInstances, ry->numInstances, rw->numInstances}),
      (std::vector<int>{3, 2, 4, 1}));
  // Each record's producer is the one before it in its segment, whose
  // consumers are its instances; a segment's first has none, its last
  // feeds nobody.
  EXPECT_EQ(rx->producer, nullptr);
  EXPECT_EQ(rj->producer, rx);
  EXPECT_EQ(rx->numConsumers, 2);
  EXPECT_EQ(rj->numConsumers, 0);
  EXPECT_EQ(ry->producer, nullptr);
  EXPECT_EQ(rw->producer, ry);
  EXPECT_EQ(ry->numConsumers, 1);
  EXPECT_EQ(rw->numConsumers, 0);
}

TEST(ExecPlan, AFinalReplyShorterThanItsHeaderIsRefused) {
  ProbeOperator op;
  op.placement = placementOf({{0}});
  exec_op_t record(&op, nullptr);
  uint8_t bytes[23] = {};
  Buffer shortReply(bytes, sizeof bytes, false);
  EXPECT_EQ(collectReplyStats(record, shortReply), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(op.repliesReceived, 0u);
  // A header with nothing after it: the body holds no statistics.
  uint8_t header[24] = {};
  Buffer empty(header, sizeof header, false);
  EXPECT_EQ(collectReplyStats(record, empty), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(op.statsEntry()->updateStats._objCnt, 0);
}

// What a plan holds, segment by segment: each record as its label and
// phase ("J1", "J2", "X").
std::vector<std::vector<std::string>> shape(const exec_plan_t& plan) {
  std::vector<std::vector<std::string>> out;
  for (const auto& s : plan.segments) {
    out.emplace_back();
    for (const auto& r : s->ops)
      out.back().push_back(static_cast<FakeOperator*>(r->op)->label +
                           (r->phase != 0 ? std::to_string(r->phase) : ""));
  }
  return out;
}

class ExecPlanTrees : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetCurrent(&em);
    operators_testing::journal() = {};
  }
  void TearDown() override { BaseErrorManager::SetCurrent(nullptr); }

  // An operator of n inputs placed on `disks`.
  static FakeOperator* op(const char* label, int inputs, const std::vector<std::vector<int>>& disks,
                          RealOperator* in0 = nullptr, RealOperator* in1 = nullptr) {
    auto* o = new FakeOperator(label, tarv_op_t::SELECT, inputs);
    o->placement = placementOf(disks);
    (void)o->init(in0, in1);
    return o;
  }

  FixedPort port{2, 4};
  ClusterPortScope scope{port};
  ServerErrorManager em;
};

TEST_F(ExecPlanTrees, ATwoPhaseJoinBelowAStoreTakesTwoSegments) {
  // W(J(X, Y)): J has two phases, W writes its output to disk.
  FakeOperator* x = op("X", 0, {{0, 1}, {0}});
  FakeOperator* y = op("Y", 0, {{0}, {0, 1}});
  FakeOperator* j = op("J", 2, {{0}, {0}}, x, y);
  j->twoPhase = true;
  std::unique_ptr<FakeOperator> w(op("W", 1, {{0}}, j));
  w->outFileType = tarv_op_t::DISK_FILE;
  exec_plan_t plan(4);
  plan_executor_t executor;
  ASSERT_EQ(executor.genExecPlan(w.get(), plan), 0);
  ASSERT_EQ(shape(plan), (std::vector<std::vector<std::string>>{{"X", "J1"}, {"Y", "J2", "W"}}));
  EXPECT_EQ(plan.memPerNode.vectorSize(), 2u) << "one entry per node of the cluster";
  EXPECT_EQ(plan.threadsPerNode.vectorSize(), 2u);
  const auto& s0 = plan.segments[0]->ops;
  const auto& s1 = plan.segments[1]->ops;
  exec_op_t &rx = *s0[0], &j1 = *s0[1], &ry = *s1[0], &j2 = *s1[1], &rw = *s1[2];
  EXPECT_EQ((std::vector<int>{rx.opId, j1.opId, ry.opId, j2.opId, rw.opId}),
            (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(rx.numConsumers, 2) << "J's instances";
  EXPECT_EQ(ry.numConsumers, 2);
  EXPECT_EQ(j2.numConsumers, 1) << "W's instances";
  EXPECT_EQ(j1.numConsumers, 0) << "the first phase takes its partner's count when sent";
  EXPECT_EQ(rw.numConsumers, 0);
  EXPECT_EQ(j1.partner, &j2);
  EXPECT_EQ(j2.partner, &j1);
  EXPECT_EQ(j1.op, j2.op);
  EXPECT_EQ(rx.epReturn, tarv_op_t::EP_NO_RETURN);
  EXPECT_EQ(ry.epReturn, tarv_op_t::EP_NO_RETURN);
  for (const exec_op_t* r : {&j1, &j2, &rw}) EXPECT_EQ(r->epReturn, tarv_op_t::EP_RETURN);
  EXPECT_EQ(rx.producer, nullptr);
  EXPECT_EQ(ry.producer, nullptr);
  EXPECT_EQ(j2.producer, &ry);
  EXPECT_EQ(rw.producer, &j2);
  // Each operator was packed once, into its own record; the second phase
  // ships its first phase's body.
  EXPECT_GT(j1.body.size(), 0u);
  EXPECT_EQ(j2.body.size(), 0u);
}

TEST_F(ExecPlanTrees, SegmentsFollowPlaceholdersDisksAndDeferredInputs) {
  struct Case {
    const char* what;
    std::function<FakeOperator*()> tree;
    std::vector<std::vector<std::string>> segments;
  };
  const std::vector<Case> cases = {
      {"no schedulable operator",
       [] {
         FakeOperator* p = op("P", 0, {{0}});
         p->schedulable = false;
         return p;
       },
       {}},
      {"a placeholder between two operators",
       [] {
         FakeOperator* p = op("P", 1, {{0}}, op("S1", 0, {{0}}));
         p->schedulable = false;
         return op("S2", 1, {{0}}, p);
       },
       {{"S1", "S2"}}},
      {"a second input written to disk runs before its consumer",
       [] {
         FakeOperator* a = op("A", 0, {{0}});
         a->outFileType = tarv_op_t::DISK_FILE;
         FakeOperator* b = op("B", 0, {{0}});
         b->outFileType = tarv_op_t::DISK_FILE;
         return op("O", 2, {{0}}, a, b);
       },
       {{"A"}, {"B"}, {"O"}}},
      {"a streamed second input joins its consumer's segment",
       [] { return op("O", 2, {{0}}, op("A", 0, {{0}}), op("B", 0, {{0}})); },
       {{"A", "O", "B"}}},
      {"a two-phase operator over a second input on disk keeps its first phase",
       [] {
         FakeOperator* b = op("B", 0, {{0}});
         b->outFileType = tarv_op_t::DISK_FILE;
         FakeOperator* j = op("J", 2, {{0}, {0}}, op("A", 0, {{0}}), b);
         j->twoPhase = true;
         return j;
       },
       {{"A", "J1"}, {"B"}, {"J2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FakeOperator> root(c.tree());
    exec_plan_t plan(4);
    plan_executor_t executor;
    ASSERT_EQ(executor.genExecPlan(root.get(), plan), 0);
    EXPECT_EQ(shape(plan), c.segments);
    // Every second phase follows its first in a later segment.
    for (size_t i = 0; i < plan.segments.size(); ++i)
      for (const auto& r : plan.segments[i]->ops)
        if (r->phase == 2) {
          for (size_t k = i; k < plan.segments.size(); ++k)
            for (const auto& other : plan.segments[k]->ops)
              EXPECT_NE(other.get(), r->partner) << "a first phase at or after its second";
        }
  }
}

TEST_F(ExecPlanTrees, AnotherTreeContinuesThePlanAndAPackFailureStopsIt) {
  exec_plan_t plan(4);
  plan_executor_t executor;
  std::unique_ptr<FakeOperator> first(op("A", 0, {{0}}));
  std::unique_ptr<FakeOperator> second(op("B", 0, {{0}}));
  ASSERT_EQ(executor.genExecPlan(first.get(), plan), 0);
  ASSERT_EQ(executor.genExecPlan(second.get(), plan), 0);
  EXPECT_EQ(shape(plan), (std::vector<std::vector<std::string>>{{"A", "B"}}))
      << "the last record did not end its segment";
  first->outFileType = tarv_op_t::DISK_FILE;
  exec_plan_t ended(4);
  ASSERT_EQ(executor.genExecPlan(first.get(), ended), 0);
  ASSERT_EQ(executor.genExecPlan(second.get(), ended), 0);
  EXPECT_EQ(shape(ended), (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
  EXPECT_EQ(ended.segments[1]->ops[0]->opId, 1) << "ids go on counting";

  // A class whose pack fails: the plan keeps what was added before it.
  struct Unpackable : FakeOperator {
    using FakeOperator::FakeOperator;
    int pack(Valise&) override { return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__); }
  };
  auto* bad = new Unpackable("BAD", tarv_op_t::SELECT, 0);
  bad->placement = placementOf({{0}});
  std::unique_ptr<FakeOperator> root(op("R", 2, {{0}}, op("OK", 0, {{0}}), bad));
  exec_plan_t partial(4);
  em.Reset();
  EXPECT_EQ(executor.genExecPlan(root.get(), partial), tarvEXT_NOT_FOUND);
  EXPECT_EQ(shape(partial), (std::vector<std::vector<std::string>>{{"OK", "R"}}));
  std::string text = std::string(em.GetInternalErrorString());
  size_t traces = 0;
  for (size_t at = text.find("called "); at != std::string::npos; at = text.find("called ", at + 1))
    ++traces;
  EXPECT_EQ(traces, 2u) << "one per level of the tree:\n" << text;
}

// A reply header from node and disk, for registering endpoints.
struct reply_from {
  reply_from(int node, int disk) {
    svr_msg_header_t h;
    h._type = EP_REPLY;
    h._from_node = static_cast<uint16_t>(node);
    h._from_disk = static_cast<uint16_t>(disk);
    h.to_wire(bytes);
  }
  uint8_t bytes[svr_msg_header_t::wire_size];
  Buffer buf{bytes, sizeof bytes, false};
  base_reply_msg_t reply{&buf};
};

TEST_F(ExecPlanTrees, RepliesAreNumberedOverThePlacementAndStrangersRefused) {
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  std::vector<Endpoint> eps(4);
  for (Endpoint& e : eps) W_COERCE(cs->make_endpoint(e));
  {
    FixedPort wide(4, 8);
    ClusterPortScope widen(wide);
    ProbeOperator o;
    o.placement = placementOf({{}, {0, 2}, {}, {1}});  // n1{d0,d2}, n3{d1}
    exec_op_t record(&o, nullptr);
    record.numInstances = 3;
    record.makeInstanceArrays(3);
    struct Case {
      int node, disk, index;
    };
    for (const Case c : {Case{3, 1, 2}, Case{1, 0, 0}, Case{1, 2, 1}}) {
      reply_from r(c.node, c.disk);
      Endpoint ep = eps[static_cast<size_t>(c.index)];
      W_COERCE(ep.acquire());
      ASSERT_EQ(record.registerEp(r.reply, ep), 0) << c.node << "/" << c.disk;
      EXPECT_TRUE(record.instEps[static_cast<size_t>(c.index)] ==
                  eps[static_cast<size_t>(c.index)]);
      EXPECT_EQ(record.instNode[static_cast<size_t>(c.index)], c.node);
    }
    ASSERT_NE(record.epMap, nullptr);
    EXPECT_EQ(record.epMap->partStrategy, tarv_op_t::SELF);
    EXPECT_EQ(record.epMap->numParts, 3);
    // A disk the placement does not set, a node outside it, a second reply
    // of an instance: refused, the endpoint's reference given back.
    for (const Case c : {Case{1, 1, -1}, Case{2, 0, -1}, Case{9, 0, -1}, Case{3, 1, 2}}) {
      reply_from r(c.node, c.disk);
      Endpoint ep = eps[3];
      W_COERCE(ep.acquire());
      const uint32_t before = eps[3].refs();
      em.Reset();
      EXPECT_EQ(record.registerEp(r.reply, ep), tarvCORRUPT_ARG_DATA) << c.node << "/" << c.disk;
      EXPECT_EQ(eps[3].refs(), before - 1);
      EXPECT_NE(std::string(em.GetInternalErrorString()).find("node " + std::to_string(c.node)),
                std::string::npos);
    }
    EXPECT_TRUE(record.instEps[2] == eps[2]) << "the refused reply replaced nothing";
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(eps[k].refs(), 2u);
  }
  // The record gave back the references it held.
  for (Endpoint& e : eps) {
    EXPECT_EQ(e.refs(), 1u);
    W_COERCE(e.destroy());
  }
  W_COERCE(cs->shutdown());
}

// Replies in any order of nodes, with empty nodes between them and several
// disks a node, each find their instance's number; instanceOf counts on from
// the node it saw last and must count afresh when a reply comes from before.
TEST_F(ExecPlanTrees, RepliesInAnyOrderOfNodesFindTheirInstances) {
  FixedPort wide(8, 8);
  ClusterPortScope widen(wide);
  ProbeOperator o;
  // n0{d1,d4}, n2{d0}, n5{d2,d3}: instances 0 to 4 in this order.
  o.placement = placementOf({{1, 4}, {}, {0}, {}, {}, {2, 3}});
  struct Case {
    int node, disk, index;
  };
  const std::vector<std::vector<Case>> orders = {
      {{0, 1, 0}, {0, 4, 1}, {2, 0, 2}, {5, 2, 3}, {5, 3, 4}},
      {{5, 3, 4}, {0, 4, 1}, {2, 0, 2}, {5, 2, 3}, {0, 1, 0}},
      {{2, 0, 2}, {5, 2, 3}, {0, 1, 0}, {4, 0, -1}, {5, 3, 4}, {0, 4, 1}},
  };
  for (const auto& order : orders) {
    exec_op_t record(&o, nullptr);
    record.numInstances = 5;
    for (const Case& c : order)
      EXPECT_EQ(record.instanceOf(c.node, c.disk), c.index) << c.node << "/" << c.disk;
  }
}

TEST_F(ExecPlanTrees, DiagnosticTextsOfRecordsSegmentsAndCounts) {
  FakeOperator a("A");
  a.placement = placementOf({{0, 1}, {0}});
  FakeOperator b("B");
  b.placement = placementOf({{0}});
  segment_t seg(4);
  auto* ra = new exec_op_t(&a, nullptr);
  auto* rb = new exec_op_t(&b, nullptr);
  ASSERT_EQ(seg.add(ra), 0);
  ASSERT_EQ(seg.add(rb), 0);
  rb->phase = 2;
  std::ostringstream r;
  r << *ra << "|" << *rb;
  EXPECT_EQ(r.str(), " type 100 3 0 | type 100 1 2 ");
  std::ostringstream s;
  s << seg;
  std::ostringstream want;
  want << "op (0) : " << static_cast<const void*>(ra)
       << " --> op (1) : " << static_cast<const void*>(rb) << "\n";
  EXPECT_EQ(s.str(), want.str());
  w_vector_t<int> left(3);
  left[0] = 2;
  left[1] = 0;
  left[2] = 1;
  testing::internal::CaptureStderr();
  print_maps(left);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tNode 0: opers left 2\n\tNode 2: opers left 1\n");
}

}  // namespace
