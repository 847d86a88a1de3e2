// The life of an operator across a data server of this process: packed and
// sent by op_exec_comm_t with its common part, rebuilt by the registered
// factory and started once per disk, its replies waited for and summed into
// the statistics entry that the session then owns; a code without a class,
// a damaged body and a start that fails are answered with errors while the
// data server goes on serving.
#include "schedule/op_exec_comm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_desc.h"
#include "error_table.h"
#include "local/operator_factory.h"
#include "operator_harness.h"
#include "probe_operators.h"
#include "schedule/plan_executor.h"
#include "session_fakes.h"
#include "tuple_fixture.h"
#include "valise.h"

namespace {

using operators_testing::makeProbe;
using operators_testing::OperatorHarness;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using operators_testing::probeSeen;

std::string row_text(int n) { return InternalErrorMap::table[n].message; }

std::string ScriptedErrors(ClientDesc& d) { return d.GetErrMan()->GetInternalErrorString(); }

class OperatorRoundTrip : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    probeSeen() = {};
    before = setOperatorMaker(tarv_op_t::SELECT, &makeProbe);
  }
  void TearDown() override {
    (void)setOperatorMaker(tarv_op_t::SELECT, before);
    TupleTest::TearDown();
  }

  OperatorMaker before = nullptr;
};

TEST_F(OperatorRoundTrip, EveryDiskRunsAnInstanceAndTheRepliesAreSummed) {
  OperatorHarness h(3);
  auto* input = new ProbeOperator(tarv_op_t::SCAN, 0);
  input->setPlacement(placementOf({{0, 2}}));
  SplitPolicy one2one;
  one2one.code = tarv_op_t::ONE2ONE;
  input->setOutputInfo(one2one, placementOf({{0, 1, 2}}), false);
  ProbeOperator op;
  ASSERT_EQ(op.init(input, nullptr), 0);
  op.outputName = "RESULT";
  op.reports = {{5, 100}, {7, 10}, {0, 0}};
  op.setPlacement(placementOf({{0, 1, 2}}));
  op.setOutputInfo(SplitPolicy(), placementOf({{1}}), true);
  op.opGrant = {MemAlloc::MAX, 40};
  ClientDesc session(-1);
  const operators_testing::run_result_t r = h.run(op, session);
  ASSERT_EQ(r.send, 0) << r.errorText;
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(h.port.sent, 1) << "one message for the node, one instance per disk";
  EXPECT_EQ(r.collected, (std::vector<int>{0, 0, 0}));

  // What the data server read of the message.
  EXPECT_EQ(probeSeen().starts, 3);
  EXPECT_STREQ(probeSeen().name.data, "RESULT");
  ASSERT_EQ(probeSeen().part.numInputs, 1);
  EXPECT_EQ(probeSeen().part.inputs[0].instances, 2u);
  EXPECT_EQ(probeSeen().part.inputs[0].producers, (std::vector<uint32_t>{1}));
  EXPECT_EQ(probeSeen().part.inputs[0].fileType, tarv_op_t::NET_FILE);
  EXPECT_EQ(probeSeen().part.output.fileType, tarv_op_t::DISK_FILE);
  EXPECT_EQ(probeSeen().part.output.consumerTotals, (std::vector<uint32_t>{1}));
  EXPECT_EQ(probeSeen().grants[2].allocation, MemAlloc::MAX);
  EXPECT_EQ(probeSeen().grants[2].memAmount, 40u);

  // The last reply handed the entry to the session.
  ASSERT_EQ(session.stats_queue.size(), 1u);
  EXPECT_EQ(session.stats_queue.front()->updateStats._objCnt, 12);
  EXPECT_EQ(session.stats_queue.front()->updateStats._bytesLoaded, 110);
  EXPECT_EQ(op.statsEntry(), nullptr);
}

TEST_F(OperatorRoundTrip, UnknownCodesAndDamagedBodiesAreRefusedAndTheServerGoesOn) {
  OperatorHarness h(1);
  ClientDesc session(-1);
  // A placeholder's code: never built on a data server.
  {
    ProbeOperator heap(tarv_op_t::HEAP_FILE);
    heap.setPlacement(placementOf({{0}}));
    const auto r = h.run(heap, session);
    ASSERT_EQ(r.send, 0);
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(r.errorText.find(row_text(tarvINVALID_OPCODE)), std::string::npos) << r.errorText;
    EXPECT_EQ(probeSeen().starts, 0);
    EXPECT_TRUE(r.collected.empty());
  }
  // A body that claims more reports than it holds.
  {
    struct Lying : ProbeOperator {
      int pack(Valise& v) override {
        v.packAnInt(code);
        v.packAString("X");
        v.packAnInt(0);
        v.packAnInt(1000000);
        return 0;
      }
    } lying;
    lying.setPlacement(placementOf({{0}}));
    const auto r = h.run(lying, session);
    ASSERT_EQ(r.send, 0);
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_EQ(probeSeen().startResult, tarvCORRUPT_ARG_DATA);
    EXPECT_NE(r.errorText.find(row_text(tarvCORRUPT_ARG_DATA)), std::string::npos) << r.errorText;
  }
  // The data server still serves a good operator.
  {
    ProbeOperator good;
    good.outputName = "G";
    good.reports = {{2, 3}};
    good.setPlacement(placementOf({{0}}));
    const auto r = h.run(good, session);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(probeSeen().startResult, 0);
    ASSERT_FALSE(session.stats_queue.empty());
    EXPECT_EQ(session.stats_queue.back()->updateStats._objCnt, 2);
  }
}

// A plan of a consumer and its producer, each on both disks of the data
// server of this process, run by the plan executor: the consumer started
// first returns its endpoints, which the producer's message names; both
// run once per disk; the consumer's replies reach the session's statistics.
TEST_F(OperatorRoundTrip, APlanRunsOnARealDataServer) {
  OperatorHarness h(2);
  auto* producer = new ProbeOperator(tarv_op_t::SELECT, 0);
  producer->outputName = "P";
  producer->setPlacement(placementOf({{0, 1}}));
  SplitPolicy hash;
  hash.code = tarv_op_t::HASH;
  producer->setOutputInfo(hash, placementOf({{0, 1}}), false);
  ProbeOperator consumer(tarv_op_t::SELECT, 1);
  ASSERT_EQ(consumer.init(producer, nullptr), 0);
  consumer.outputName = "C";
  consumer.reports = {{4, 40}, {6, 60}};
  consumer.setPlacement(placementOf({{0, 1}}));
  ClientDesc session(-1);
  int result = -1;
  std::string errors;
  std::vector<Endpoint> fed;  // what the producer's message named
  session_testing::run_session(session, [&](tarvthread_t& t) {
    t.epSelf = h.replies;
    t.epControl = h.control;
    W_COERCE(t.epSelf.acquire());
    W_COERCE(t.epControl.acquire());
    exec_plan_t plan(4);
    plan_executor_t executor;
    ASSERT_EQ(executor.genExecPlan(&consumer, plan), 0);
    ASSERT_EQ(plan.segments.size(), 1u);
    result = executor.run(plan);
    const exec_op_t& c = *plan.segments[0]->ops[1];
    fed = c.instEps;
    for (const Endpoint& ep : fed) EXPECT_TRUE(ep.isValid()) << "every instance returned one";
    errors = ScriptedErrors(session);
  });
  ASSERT_EQ(result, 0) << errors;
  EXPECT_EQ(h.port.sent, 2) << "one message per record";
  EXPECT_EQ(probeSeen().starts, 4);
  EXPECT_STREQ(probeSeen().name.data, "P") << "the producer started after its consumer";
  EXPECT_EQ(probeSeen().part.output.consumerTotals, (std::vector<uint32_t>{2}));
  EXPECT_EQ(fed.size(), 2u);
  ASSERT_EQ(session.stats_queue.size(), 1u);
  EXPECT_STREQ(session.stats_queue.front()->resultExtentName, "");
  EXPECT_EQ(session.stats_queue.front()->updateStats._objCnt, 10);
  EXPECT_EQ(session.stats_queue.front()->updateStats._bytesLoaded, 100);
}

}  // namespace
