// The operator tree a monitor is shown of a plan: a row per segment but a
// last one that only removes temporary files, a row's entries in reverse,
// input names (" " for none), both phases of a two-phase operator, and the
// nodes of an operator's placement counted and flagged.
#include "monitor_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/real_operator.h"
#include "schedule/exec_plan.h"

namespace {

// An operator of a given code, producing a result of a given name, placed
// on the given nodes (one volume each).
class FakeOp : public RealOperator {
 public:
  FakeOp(tarv_op_t::OpCode code, const char* output, std::vector<int> nodes) : _code(code) {
    outputName = output;
    for (int n : nodes) placement.map[n].set(0);
  }
  int numOfInputs() const override { return 2; }
  tarv_op_t::OpCode myOpCode() const override { return _code; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise&) override { return 0; }
  int start(Valise&) override { return 0; }

 private:
  tarv_op_t::OpCode _code;
};

// A plan of the given segments, each a list of (operator, phase) entries.
struct PlanOf {
  exec_plan_t plan{4};
  void segment(std::vector<std::pair<RealOperator*, int>> entries) {
    auto* s = new segment_t(static_cast<int>(entries.size()));
    for (auto& [op, phase] : entries) {
      auto* e = new exec_op_t(op, nullptr);
      e->phase = phase;
      ASSERT_EQ(s->add(e), 0);
    }
    ASSERT_EQ(plan.add(s), 0);
  }
};

TEST(MonitorRows, OneOperatorWithoutInputs) {
  FakeOp scan(tarv_op_t::SELECT, "T1", {0});
  PlanOf p;
  p.segment({{&scan, 0}});
  const auto rows = monitor_rows(p.plan);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].code, static_cast<int32_t>(tarv_op_t::SELECT));
  EXPECT_EQ(rows[0][0].phase, 0);
  EXPECT_EQ(rows[0][0].input1, " ");
  EXPECT_EQ(rows[0][0].input2, " ");
  EXPECT_EQ(rows[0][0].numNodes, 1);
  EXPECT_EQ(rows[0][0].nodes[0], 1);
}

TEST(MonitorRows, ATemporaryFileRemovalAtTheEndIsNoRow) {
  FakeOp a(tarv_op_t::SELECT, "A", {0});
  FakeOp b(tarv_op_t::SELECT, "B", {0});
  FakeOp rm(tarv_op_t::REMOVEFILE, "", {0});
  {
    PlanOf p;
    p.segment({{&a, 0}});
    p.segment({{&b, 0}});
    p.segment({{&rm, 0}});
    EXPECT_EQ(monitor_rows(p.plan).size(), 2u) << "one row fewer than segments";
  }
  {
    PlanOf p;
    p.segment({{&rm, 0}});
    EXPECT_TRUE(monitor_rows(p.plan).empty());
  }
  {
    // Removal first in a segment that is not the last is shown.
    PlanOf p;
    p.segment({{&rm, 0}});
    p.segment({{&a, 0}});
    EXPECT_EQ(monitor_rows(p.plan).size(), 2u);
  }
}

TEST(MonitorRows, EntriesReversedWithInputsPhasesAndNodes) {
  // A join over two scans; the join runs in two phases; the join is on
  // every node of a four-node cluster.
  auto* left = new FakeOp(tarv_op_t::SELECT, "LEFT", {0, 1});
  auto* right = new FakeOp(tarv_op_t::SELECT, "RIGHT", {2});
  FakeOp join(tarv_op_t::HASHJOIN, "J", {0, 1, 2, 3});
  ASSERT_EQ(join.setInput(0, left), 0);
  ASSERT_EQ(join.setInput(1, right), 0);
  PlanOf p;
  p.segment({{left, 0}, {right, 0}, {&join, 1}});
  p.segment({{&join, 2}});
  const auto rows = monitor_rows(p.plan);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  // Reverse order: the join's first phase, then the right scan, the left.
  EXPECT_EQ(rows[0][0].code, static_cast<int32_t>(tarv_op_t::HASHJOIN));
  EXPECT_EQ(rows[0][0].phase, 1);
  EXPECT_EQ(rows[0][0].input1, "LEFT");
  EXPECT_EQ(rows[0][0].input2, "RIGHT");
  EXPECT_EQ(rows[0][1].numNodes, 1);
  EXPECT_EQ(rows[0][1].nodes[2], 1);
  EXPECT_EQ(rows[0][2].numNodes, 2);
  ASSERT_EQ(rows[1].size(), 1u);
  EXPECT_EQ(rows[1][0].phase, 2);
  const MonitorOperator& j = rows[1][0];
  EXPECT_EQ(j.numNodes, 4);
  const std::vector<char> flags(j.nodes, j.nodes + MonitorOperator::kNodeFieldSize);
  std::vector<char> expected(MonitorOperator::kNodeFieldSize, 0);
  for (int k = 0; k < 4; ++k) expected[k] = 1;
  EXPECT_EQ(flags, expected) << "1, 1, 1, 1 and 28 zeros";
}

TEST(MonitorRows, NodesBeyondTheFlagsAreCountedOnly) {
  FakeOp op(tarv_op_t::SELECT, "W", {5, 31, 32, 63});
  PlanOf p;
  p.segment({{&op, 0}});
  const auto rows = monitor_rows(p.plan);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].numNodes, 4);
  int flagged = 0;
  for (char f : rows[0][0].nodes) flagged += f;
  EXPECT_EQ(flagged, 2);
  EXPECT_EQ(rows[0][0].nodes[5], 1);
  EXPECT_EQ(rows[0][0].nodes[31], 1);
}

}  // namespace
