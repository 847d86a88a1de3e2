// Execution records in segments and plans: instance counts from the
// placements, producers and consumers within a segment, operation ids in
// the order of addition, a segment ended by its last record; and a final
// reply too short for its header refused before it is read.
#include "schedule/exec_plan.h"

#include <gtest/gtest.h>

#include "buffer.h"
#include "client_desc.h"
#include "error_table.h"
#include "probe_operators.h"

namespace {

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

}  // namespace
