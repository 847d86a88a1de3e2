// A plan's admission: threads one per instance summed over every segment;
// pages from the most demanding segment, capped by the session's share of
// each node's budget, divided smallest-first when the total covers every
// operator's least and equally when it does not; a second phase never
// offered more than its first took; plans that could never be admitted
// refused with 2.
#include "schedule/query_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_manager.h"
#include "fn_bpthread.h"
#include "probe_operators.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;

// A probe on `disks` that needs min to max pages per instance and takes
// up to `take` of what it is offered.
struct mem_op_t : ProbeOperator {
  mem_op_t(const std::vector<std::vector<int>>& disks, unsigned min, unsigned max, unsigned t)
      : ProbeOperator(tarv_op_t::SELECT, 0) {
    placement = placementOf(disks);
    minMem = min;
    maxMem = max;
    take = t;
  }
};

std::vector<unsigned> values(const NodeCounts& v) {
  std::vector<unsigned> out;
  for (uint32_t i = 0; i < v.vectorSize(); ++i) out.push_back(v[i]);
  return out;
}

class QueryAdmission : public testing::Test {
 protected:
  // Segments of records over the given operators, in that order.
  static void fill(exec_plan_t& plan, const std::vector<std::vector<RealOperator*>>& segments) {
    for (const auto& ops : segments)
      for (size_t i = 0; i < ops.size(); ++i)
        ASSERT_EQ(plan.add(new exec_op_t(ops[i], nullptr), i + 1 == ops.size()), 0);
  }
  static void onThread(const std::function<void(bpthread_t&)>& body) {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    run_in_bpthread(body);
    BaseErrorManager::SetLookup(nullptr);
  }
  static std::string errors(bpthread_t& t) { return t.GetErrMan()->GetInternalErrorString(); }

  FixedPort port{3, 6};
  ClusterPortScope scope{port};
};

TEST_F(QueryAdmission, ThreadsAreOnePerInstanceOverEverySegment) {
  ProbeOperator a(tarv_op_t::SELECT, 0), b(tarv_op_t::SELECT, 0);
  a.placement = placementOf({{0, 1, 2}});
  b.placement = placementOf({{0, 1, 2}});
  exec_plan_t plan(4);
  fill(plan, {{&a}, {&b}});
  ASSERT_EQ(plan.segments.size(), 2u);
  findThreadReq(plan);
  EXPECT_EQ(values(plan.threadsPerNode), (std::vector<unsigned>{6, 0, 0}));

  onThread([&](bpthread_t&) {
    ThreadManager threads(3);
    ASSERT_EQ(allocateThreadsToQuery(threads, plan), 0);
    EXPECT_EQ(threads.availableThreads(0), 94u);
    EXPECT_EQ(threads.availableThreads(1), 100u);
    ASSERT_EQ(freeThreadsFromQuery(threads, plan), 0);
    EXPECT_EQ(threads.availableThreads(0), 100u);
  });
}

TEST_F(QueryAdmission, APlanOfMoreThreadsThanANodeRunsIsRefusedAtOnce) {
  ThreadManager::setCoordinatorThreads(7);
  ProbeOperator a(tarv_op_t::SELECT, 0), b(tarv_op_t::SELECT, 0);
  a.placement = placementOf({{}, {0, 1, 2, 3}});
  b.placement = placementOf({{0}, {0, 1, 2, 3}});
  exec_plan_t plan(4);
  fill(plan, {{&a, &b}});
  onThread([&](bpthread_t& me) {
    ThreadManager threads(3);
    EXPECT_EQ(allocateThreadsToQuery(threads, plan), 2);
    EXPECT_NE(errors(me).find("the plan needs 8 operator threads on node 1, which runs 7 "
                              "(SERVER_OP_THREADS)"),
              std::string::npos)
        << errors(me);
    EXPECT_EQ(threads.waiting(), 0);
    EXPECT_EQ(threads.availableThreads(1), 7u);
  });
  ThreadManager::setCoordinatorThreads(ThreadManager::threads_per_node);
}

TEST_F(QueryAdmission, ThePlanAsksItsGreatestNeedUpToItsSessionsShareOfEachBudget) {
  struct row_t {
    uint32_t priority;
    std::vector<unsigned> want;
    bool equal;
  };
  // Least {2, 0}, greatest {30, 4}, budgets {10, 10}.
  const row_t rows[] = {
      {100, {10, 4}, false}, {50, {5, 4}, false}, {10, {1, 1}, true}, {200, {10, 4}, false}};
  MemManager mem({10, 10, 0});
  exec_plan_t plan(4);
  NodeCounts min(3), max(3);
  min = 0u;
  max = 0u;
  min[0] = 2;
  max[0] = 30;
  max[1] = 4;
  for (const row_t& r : rows) {
    bool equal = !r.equal;
    decideTotalMemAllocation(plan, min, max, mem, r.priority, equal);
    EXPECT_EQ(values(plan.memPerNode), (std::vector<unsigned>{r.want[0], r.want[1], 0}))
        << r.priority;
    EXPECT_EQ(equal, r.equal) << r.priority;
  }
}

TEST_F(QueryAdmission, SmallestNeedsAreServedFirstAndEqualNeedsInSegmentOrder) {
  // One instance each on node 0. x's greatest need is the largest, so it
  // is served last though it comes first; y and z have the same greatest
  // need and y, which takes all it is offered, comes before z.
  mem_op_t x({{0}}, 2, 10, 10), y({{1}}, 2, 4, 100), z({{2}}, 2, 4, 4);
  exec_plan_t plan(4);
  fill(plan, {{&x, &y, &z}});
  onThread([&](bpthread_t&) {
    MemManager mem({12, 50, 50});
    ASSERT_EQ(allocateMemoryToQuery(mem, plan), 0);
    // The plan's greatest need (18) is above the budget: it asks the budget;
    // a node without operators asks nothing.
    EXPECT_EQ(values(plan.memPerNode), (std::vector<unsigned>{12, 0, 0}));
    // Excess 6: y is offered 2 + 6 and takes it all, z and x their least.
    EXPECT_EQ(y.getMemUsage(), 8u);
    EXPECT_EQ(z.getMemUsage(), 2u);
    EXPECT_EQ(x.getMemUsage(), 2u);
    EXPECT_TRUE(x.memHasBeenAllocated());
    EXPECT_EQ(mem.freePages(0), 0u);
    ASSERT_EQ(freeMemoryFromQuery(mem, plan), 0);
    EXPECT_EQ(mem.freePages(0), 12u);
  });
}

TEST_F(QueryAdmission, ATotalBelowTheLeastIsDividedEqually) {
  // Node 0: two instances of x and one of y; node 1: y alone.
  mem_op_t x({{0, 1}}, 4, 8, 8), y({{0}, {0}}, 4, 8, 8);
  exec_plan_t plan(4);
  fill(plan, {{&x, &y}});
  onThread([&](bpthread_t&) {
    MemManager mem({9, 20, 20});
    ASSERT_EQ(allocateMemoryToQuery(mem, plan), 0);
    // Least on node 0 is 12 > 9: the plan is admitted with the budget.
    EXPECT_EQ(values(plan.memPerNode), (std::vector<unsigned>{9, 8, 0}));
    // x: 9 / 2 operators = 4 for its two instances, 2 each; y then the 5
    // left on node 0 and 8 on node 1, its per-instance offer 5.
    EXPECT_EQ(x.getMemUsage(), 2u);
    EXPECT_EQ(y.getMemUsage(), 5u);
    EXPECT_EQ(mem.freePages(0), 0u);
    ASSERT_EQ(freeMemoryFromQuery(mem, plan), 0);
  });
}

TEST_F(QueryAdmission, ASecondPhaseIsNeverOfferedMoreThanItsFirstTook) {
  // j's two phases: with k in the first segment, alone in the second.
  mem_op_t j({{0}}, 1, 10, 100), k({{1}}, 1, 10, 10);
  exec_plan_t plan(4);
  fill(plan, {{&j, &k}, {&j}});
  onThread([&](bpthread_t&) {
    MemManager mem({12, 10, 10});
    ASSERT_EQ(allocateMemoryToQuery(mem, plan), 0);
    // First segment: j (first of equal needs) takes 1 + 10, k its least.
    // Second: j alone is offered 12, lowered to the 11 it holds.
    EXPECT_EQ(j.getMemUsage(), 11u);
    EXPECT_EQ(k.getMemUsage(), 1u);
    ASSERT_EQ(freeMemoryFromQuery(mem, plan), 0);
  });
}

TEST_F(QueryAdmission, APlanWhoseGreatestNeedIsBelowItsLeastIsRefused) {
  mem_op_t bad({{}, {0}}, 5, 3, 3);
  exec_plan_t plan(4);
  fill(plan, {{&bad}});
  onThread([&](bpthread_t& me) {
    MemManager mem({10, 10, 10});
    EXPECT_EQ(allocateMemoryToQuery(mem, plan), 2);
    EXPECT_NE(errors(me).find("at least 5 pages on node 1 but at most 3"), std::string::npos)
        << errors(me);
    EXPECT_EQ(mem.waiting(), 0);
    EXPECT_EQ(mem.freePages(1), 10u);
    EXPECT_FALSE(bad.memHasBeenAllocated());
  });
}

}  // namespace
