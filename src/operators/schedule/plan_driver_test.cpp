// A plan run from its trees through a scripted cluster: rewritten, admitted,
// run, finished and its statistics applied, the deleter's segment last; a
// failed run that skips the final processing and still gives back both
// grants; a plan memory admission refuses, for which no threads are asked
// or given back; and two sessions whose plans cannot hold memory at once,
// admitted in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admission.h"
#include "client_desc.h"
#include "pcomm.h"
#include "rewrite_fakes.h"
#include "schedule/new_scheduler.h"
#include "scripted_port.h"
#include "session_fakes.h"

namespace {

using operators_testing::answer_t;
using operators_testing::InsertedMakers;
using operators_testing::journal;
using operators_testing::placementOf;
using operators_testing::plan_catalog_t;
using operators_testing::ScriptedPort;
using operators_testing::ScriptedWorld;
using operators_testing::ShapedOperator;

class PlanDriver : public testing::Test {
 protected:
  void SetUp() override {
    journal() = {};
    memManager = &memory;
    threadManager = &threads;
    catalog.add("t1", placementOf({{}, {1}}), true);
  }
  void TearDown() override {
    memManager = nullptr;
    threadManager = nullptr;
  }
  // A one-operator plan in s: `label`, fixed on node 0's disk 0, needing
  // `pages` pages, with its relation as the plan's result.
  static void onePlan(NewScheduler& s, const char* label, unsigned pages) {
    auto* op = new ShapedOperator(label, tarv_op_t::SELECT, 0);
    op->fixed = true;
    op->fixedAt = placementOf({{0}});
    op->minMem = op->maxMem = op->take = pages;
    ASSERT_EQ(s.addAnOperator(op, nullptr), 0);
    ASSERT_EQ(s.completeOperatorTree(true), 0);
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& m : port.sends)
      out.push_back(tarv_op_t::name(w_be::load32(m.bytes.data())) + std::string("@") +
                    std::to_string(m.node));
    return out;
  }
  // Runs the plan build makes in a scheduler of session, whose catalog is
  // the test's; after sees the scheduler once the plan ran.
  int runPlan(ClientDesc& session, const std::function<void(NewScheduler&)>& build,
              const std::function<void(NewScheduler&)>& after = {}) {
    session.catObj = &catalog;
    int result = -1;
    world.run(session, [&](tarvthread_t&) {
      NewScheduler s;
      build(s);
      result = s.executePlan();
      if (after) after(s);
    });
    return result;
  }
  bool allFree() const {
    for (int n = 0; n < 2; ++n)
      if (memory.freePages(n) != memory.pages(n) ||
          threads.availableThreads(n) != static_cast<uint32_t>(threads.threads(n)))
        return false;
    return true;
  }

  ScriptedWorld world{2, 2};
  ScriptedPort& port = *world.port;
  InsertedMakers makers;
  plan_catalog_t catalog;
  MemManager memory{{10, 10}};
  ThreadManager threads{2};
};

TEST_F(PlanDriver, APlanRunsToItsEndWithItsDeleterLastAndEverythingGivenBack) {
  port.scripts[tarv_op_t::SELECT].first = answer_t{0, 0, "", 4, 40};
  ClientDesc session(-1);
  const int result = runPlan(
      session,
      [](NewScheduler& s) {
        onePlan(s, "q", 6);
        s.tmpNames.InsertAtEnd(new char_array_t("t1", nullptr));
      },
      [](NewScheduler& s) { EXPECT_EQ(s.trees.Length(), 2) << "the trees stay until reset"; });
  ASSERT_EQ(result, 0) << ScriptedWorld::errors(session);
  EXPECT_EQ(sent(), (std::vector<std::string>{"SELECT@0", "REMOVEFILE@1"}));
  EXPECT_EQ(journal().finals, (std::vector<std::string>{"q", "remove"}));
  // The statistics segment is the query's, not the deleter's, and they
  // reached the session: its row count is the select's tuples.
  EXPECT_EQ(session.row_count, 4u);
  EXPECT_TRUE(session.stats_queue.empty());
  EXPECT_TRUE(allFree());
}

TEST_F(PlanDriver, APlanWithoutTreesDoesNothingAndLeavesItsNamesQueued) {
  ClientDesc session(-1);
  const int result = runPlan(
      session, [](NewScheduler& s) { s.tmpNames.InsertAtEnd(new char_array_t("t1", nullptr)); },
      [](NewScheduler& s) {
        EXPECT_EQ(s.trees.Length(), 0) << "no deleter was made";
        EXPECT_EQ(s.tmpNames.Length(), 1);
      });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(port.sends.empty());
  EXPECT_EQ(memory.waiting(), 0);
}

TEST_F(PlanDriver, AFailedRunSkipsTheFinalProcessingAndGivesBothGrantsBack) {
  port.scripts[tarv_op_t::SELECT].first = answer_t{tarvEXT_NOT_FOUND, 0, "no such\n"};
  ClientDesc session(-1);
  EXPECT_EQ(runPlan(session, [](NewScheduler& s) { onePlan(s, "q", 6); }), tarvEXT_NOT_FOUND)
      << ScriptedWorld::errors(session);
  EXPECT_TRUE(journal().finals.empty());
  EXPECT_TRUE(allFree());
}

TEST_F(PlanDriver, WhenMemoryIsRefusedNoThreadsAreAskedOrGivenBack) {
  NodeCounts held(2);
  held[0] = 3;
  held[1] = 0;
  ASSERT_EQ(threads.requestThreads(held), 0);
  ClientDesc session(-1);
  const int result = runPlan(session, [](NewScheduler& s) {
    auto* bad = new ShapedOperator("bad", tarv_op_t::SELECT, 0);
    bad->fixed = true;
    bad->fixedAt = placementOf({{0}});
    bad->minMem = 5;
    bad->maxMem = 2;
    ASSERT_EQ(s.addAnOperator(bad, nullptr), 0);
    ASSERT_EQ(s.completeOperatorTree(true), 0);
  });
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(port.sends.empty());
  EXPECT_EQ(threads.availableThreads(0), 97u) << "only the test's own threads are held";
  EXPECT_EQ(memory.freePages(0), 10u);
}

TEST_F(PlanDriver, TwoSessionsWhosePlansCannotShareMemoryAreAdmittedInTurn) {
  port.scripts[tarv_op_t::SELECT].first = answer_t{0, 0, "", 1, 1, true};
  port.patience = 1000000;  // a's wait lasts until the test releases its instance
  ClientDesc first(-1), second(-1);
  first.catObj = &catalog;
  second.catObj = &catalog;
  struct run_t {
    int result = -1;
    bool done = false;
  } a, b;
  auto body = [&](const char* label, run_t& r) {
    return [&, label](tarvthread_t& t) {
      W_COERCE(world.self.acquire());
      W_COERCE(world.control.acquire());
      t.epSelf = world.self;
      t.epControl = world.control;
      NewScheduler s;
      onePlan(s, label, 8);  // 8 of node 0's 10 pages: one plan at a time
      r.result = s.executePlan();
      r.done = true;
    };
  };
  session_testing::fn_tarvthread ta(3, &first, body("a", a));
  session_testing::fn_tarvthread tb(4, &second, body("b", b));
  auto settle = [] {
    for (int i = 0; i < 200; ++i) sthread_t::yield();
  };
  W_COERCE(ta.fork());
  settle();
  W_COERCE(tb.fork());
  settle();
  // a runs, its instance holds its reply; b waits for memory.
  EXPECT_FALSE(a.done);
  EXPECT_FALSE(b.done);
  EXPECT_EQ(memory.waiting(), 1);
  EXPECT_EQ(port.sends.size(), 1u);

  port.release([](const ScriptedPort::instance_t&) { return true; });
  settle();
  EXPECT_TRUE(a.done);
  EXPECT_FALSE(b.done) << "b runs now, its own instance holding";
  EXPECT_EQ(memory.waiting(), 0);
  EXPECT_EQ(port.sends.size(), 2u);

  port.release([](const ScriptedPort::instance_t&) { return true; });
  W_COERCE(ta.wait());
  W_COERCE(tb.wait());
  EXPECT_EQ(a.result, 0) << ScriptedWorld::errors(first);
  EXPECT_EQ(b.result, 0) << ScriptedWorld::errors(second);
  EXPECT_EQ(journal().finals, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(allFree());
}

}  // namespace
