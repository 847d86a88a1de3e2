// Tests of central global deadlock detection: the waits-for graph's closure
// and cycles on small fixtures, the victim choice, and the detector's passes
// against a recording port (dead clients, late lists, lost kills).
#include "dist/sm_global_deadlock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {
namespace sm_global_deadlock_tests {

// Drives the waits-for graph and the detector directly, with time passed in as plain numbers, so
// no test sleeps or sends a message. The detector tests share a fixture whose port only records,
// and follow one path: register clients, request a check, hand in the clients' lists, then read
// the recorded requests and kills. A pass ends when the last awaited client has answered, left or
// timed out, and the victims are chosen at that moment. Ids are numbered in the order the detector
// meets them, which decides the victim a test expects.
struct Edge {
  uint32_t from, to;
};

TEST(DeadlockGraph, ClosureFindsExactlyTheIdsOnCycles) {
  struct Case {
    const char* name;
    std::vector<Edge> edges;
    IdList on_cycle;  // highest first
  };
  // A tail that waits for a cycle is not on it, so 3 is missing from the result of its row:
  // killing it would free nobody. In the row with later ids, 0 reaches 3 only through 5, a step
  // numbered higher than both ends.
  const Case cases[] = {
      {"no edges", {}, {}},
      {"chain", {{0, 1}, {1, 2}, {2, 3}}, {}},
      {"self-wait", {{4, 4}}, {4}},
      {"2-cycle", {{0, 1}, {1, 0}}, {1, 0}},
      {"3-cycle with a tail", {{0, 1}, {1, 2}, {2, 0}, {3, 0}}, {2, 1, 0}},
      {"two cycles", {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 2}, {5, 2}}, {4, 3, 2, 1, 0}},
      {"cycle found only through later ids", {{0, 5}, {5, 3}, {3, 0}}, {5, 3, 0}},
      {"diamond, no cycle", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {}},
      {"beyond 32", {{1, 40}, {40, 1}}, {40, 1}},
  };
  for (const Case& c : cases) {
    DeadlockGraph g(32);
    for (const Edge& e : c.edges) g.AddEdge(e.from, e.to);
    // The stray 99 must be gone afterwards, which shows that the call replaces the list and does
    // not add to it.
    IdList ids{99};
    g.ComputeTransitiveClosure(ids);
    EXPECT_EQ(ids, c.on_cycle) << c.name;
  }
}

TEST(DeadlockGraph, ClosureAnswersReachabilityAndKillBreaksTheCycle) {
  DeadlockGraph g(32);
  g.AddEdge(0, 1);
  g.AddEdge(1, 2);
  g.AddEdge(2, 0);
  IdList ids;
  g.ComputeTransitiveClosure(ids);
  EXPECT_TRUE(g.QueryWaitsFor(0, 2));
  EXPECT_TRUE(g.QueryWaitsFor(2, 1));
  EXPECT_FALSE(g.QueryWaitsFor(100, 1));
  g.KillId(0);
  g.ComputeTransitiveClosure(ids);
  EXPECT_TRUE(ids.empty());
  // Killing 0 drops its own waits only; 1 still waits for 2 and 2 for 0.
  EXPECT_TRUE(g.QueryWaitsFor(1, 0));
  EXPECT_FALSE(g.QueryWaitsFor(0, 1));
  g.ClearGraph();
  EXPECT_EQ(g.highest_id(), 0u);
  g.ComputeTransitiveClosure(ids);
  EXPECT_TRUE(ids.empty());
}

TEST(DeadlockGraph, ResizeGrowsInStepsOf32) {
  struct Case {
    uint32_t ask, size;
  };
  // Resize takes the highest id that must fit, not a number of ids: 31 still fits in 32, while 32
  // needs 64.
  for (const Case& c : {Case{31, 32}, Case{32, 64}, Case{40, 64}, Case{64, 96}}) {
    DeadlockGraph g(32);
    g.Resize(c.ask);
    EXPECT_EQ(g.size(), c.size) << c.ask;
  }
  DeadlockGraph g(32);
  g.AddEdge(33, 0);
  EXPECT_EQ(g.size(), 64u);
  EXPECT_EQ(g.highest_id(), 33u);
}

TEST(DeadlockGraphDeathTest, SizeMustBeANonZeroMultipleOf32) {
  EXPECT_DEATH(DeadlockGraph(0), "");
  EXPECT_DEATH(DeadlockGraph(33), "");
}

TEST(DeadlockVictimizer, SelectFirstTakesTheFrontAndDeclinesAnEmptyList) {
  GtidList l(GtidElem::link_offset());
  EXPECT_EQ(selectFirstVictimizer(l), nullptr);
  GtidElem* a = new GtidElem(gtid_t("a"));
  GtidElem* b = new GtidElem(gtid_t("b"));
  l.append(a);
  l.append(b);
  // The chosen element has to stay in the list, because the loop below frees only what it can pop.
  EXPECT_EQ(selectFirstVictimizer(l), a);
  while (GtidElem* e = l.pop()) delete e;
}

// Records what the detector sends.
class RecordingPort : public DeadlockServerPort {
 public:
  void SendRequestWaitForList(uint32_t client) override { requests.push_back(client); }
  void SendKillGtid(uint32_t client, const gtid_t& victim) override {
    kills.emplace_back(client, std::string(reinterpret_cast<const char*>(victim.data_at_offset(0)),
                                           victim.length()));
  }
  std::vector<uint32_t> requests;
  std::vector<std::pair<uint32_t, std::string>> kills;
};

std::vector<WaitForPair> pairs(std::initializer_list<std::pair<const char*, const char*>> l) {
  std::vector<WaitForPair> out;
  // The first name of a pair waits for the second.
  for (auto& [w, h] : l) out.emplace_back(gtid_t(w), gtid_t(h));
  return out;
}

class DetectorTest : public ::testing::Test {
 protected:
  using Kill = std::pair<uint32_t, std::string>;
  RecordingPort port;
  GlobalDeadlockDetector det{port, selectFirstVictimizer, 1000};
};

TEST_F(DetectorTest, EmptyListsEndThePassWithoutKills) {
  det.AddClient(0, 0);
  det.AddClient(1, 0);
  det.CheckDeadlockRequested(0);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  EXPECT_EQ(port.requests, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(det.AddWaitFors(0, {}, true, 1));
  // Client 1 still owes its list. An empty list counts as an answer as long as it is marked
  // complete.
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  EXPECT_TRUE(det.AddWaitFors(1, {}, true, 1));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
  EXPECT_TRUE(port.kills.empty());
}

TEST_F(DetectorTest, CrossNodeTwoCycleKillsTheFirstMetOnlyWhereItWaits) {
  det.AddClient(0, 0);
  det.AddClient(1, 0);
  det.CheckDeadlockRequested(0);
  // Node 0: A waits for B. Node 1: B waits for A.
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}}), true, 1));
  ASSERT_TRUE(det.AddWaitFors(1, pairs({{"B", "A"}}), true, 1));
  // A came in first and has the lowest id, so it is the victim. Only client 0 reported A as
  // waiting, so client 1 gets no kill.
  EXPECT_EQ(port.kills, (std::vector<Kill>{{0, "A"}}));
  EXPECT_EQ(det.victims(), 1u);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
}

TEST_F(DetectorTest, TwoDisjointCyclesTakeTwoVictimsLowestIdFirst) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  // Pairs are taken last first: D, C get ids 0, 1; B, A get 2, 3.
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}, {"B", "A"}, {"C", "D"}, {"D", "C"}}), true, 1));
  // Killing D takes C off its cycle too, so the next choice falls on B, the lower id of the other
  // pair.
  EXPECT_EQ(port.kills, (std::vector<Kill>{{0, "D"}, {0, "B"}}));
}

TEST_F(DetectorTest, ListSpreadOverMessagesCountsOnlyWhenComplete) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}}), false, 1));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  // Neither message holds a cycle by itself; the ring from A through B and C back to A closes only
  // when both are joined.
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"B", "C"}, {"C", "A"}}), true, 1));
  EXPECT_EQ(port.kills, (std::vector<Kill>{{0, "A"}}));
}

TEST_F(DetectorTest, CheckRequestsDuringAPassAreMergedIntoOne) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  det.CheckDeadlockRequested(0);
  det.CheckDeadlockRequested(0);
  EXPECT_TRUE(det.check_requested());
  ASSERT_TRUE(det.AddWaitFors(0, {}, true, 1));
  // The two requests made during the first pass lead to one more pass, which starts as soon as the
  // first ends.
  EXPECT_EQ(det.passes(), 2u);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  EXPECT_FALSE(det.check_requested());
  EXPECT_EQ(port.requests, (std::vector<uint32_t>{0, 0}));
}

TEST_F(DetectorTest, ClientThatDiesDuringCollectionLetsThePassFinish) {
  det.AddClient(0, 0);
  det.AddClient(1, 0);
  det.CheckDeadlockRequested(0);
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}, {"B", "A"}}), true, 1));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  det.RemoveClient(1, 2);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
  EXPECT_EQ(port.kills, (std::vector<Kill>{{0, "B"}}));
}

TEST_F(DetectorTest, SilentClientIsLeftOutAfterTheTimeOutAndItsLateListIsDropped) {
  det.AddClient(0, 0);
  det.AddClient(1, 0);
  det.CheckDeadlockRequested(0);
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}, {"B", "A"}}), true, 10));
  // The time-out of 1000 runs from the start of the pass at 0, not from the list that came at 10,
  // and is reached at exactly 1000.
  det.Tick(999);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  det.Tick(1000);
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
  EXPECT_EQ(port.kills.size(), 1u);
  EXPECT_TRUE(det.is_registered(1));
  // The late answer arrives between passes, then a new pass starts: the
  // client's answer to the old request is dropped, the new one is used.
  EXPECT_FALSE(det.AddWaitFors(1, pairs({{"X", "Y"}, {"Y", "X"}}), true, 1500));
  det.CheckDeadlockRequested(2000);
  EXPECT_TRUE(det.AddWaitFors(0, {}, true, 2001));
  // The late list settled what client 1 owed for the first pass, so this one counts as its answer
  // to the second.
  EXPECT_TRUE(det.AddWaitFors(1, {}, true, 2001));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
  EXPECT_EQ(port.kills.size(), 1u);
}

TEST_F(DetectorTest, AnswerToAnEarlierRequestArrivingInTheNextPassIsNotUsed) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  det.Tick(1000);  // client 0 never answered pass 1
  // Client 0 now owes two answers. A list carries no pass number, so the first to arrive is taken
  // for the older request.
  det.CheckDeadlockRequested(1001);
  // Its answer to pass 1 arrives now, describing waits that are gone.
  EXPECT_FALSE(det.AddWaitFors(0, pairs({{"A", "B"}, {"B", "A"}}), true, 1002));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  EXPECT_TRUE(det.AddWaitFors(0, {}, true, 1003));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
  EXPECT_TRUE(port.kills.empty());
}

TEST_F(DetectorTest, UnknownOrUnaskedSendersAreRefused) {
  EXPECT_FALSE(det.AddWaitFors(7, pairs({{"A", "A"}}), true, 0));
  det.AddClient(0, 0);
  EXPECT_FALSE(det.AddWaitFors(0, pairs({{"A", "A"}}), true, 0));
  det.CheckDeadlockRequested(0);
  EXPECT_TRUE(det.AddWaitFors(0, {}, true, 0));
  // The list above ended the pass, so client 0 is no longer being asked. Each refused list holds a
  // self-wait, which would have caused a kill had it been used.
  EXPECT_FALSE(det.AddWaitFors(0, pairs({{"A", "A"}}), true, 0));
  EXPECT_TRUE(port.kills.empty());
}

TEST_F(DetectorTest, LostKillIsRepeatedByTheNextPass) {
  det.AddClient(0, 0);
  for (int pass = 0; pass < 2; ++pass) {
    det.CheckDeadlockRequested(pass * 10);
    // The same waits are reported again, as if the kill never arrived; the detector must pick B
    // again rather than treat it as dealt with.
    ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "B"}, {"B", "A"}}), true, pass * 10 + 1));
  }
  EXPECT_EQ(port.kills, (std::vector<Kill>{{0, "B"}, {0, "B"}}));
}

TEST_F(DetectorTest, ClientJoiningDuringCollectionIsAskedAndAwaited) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  det.AddClient(1, 1);
  EXPECT_EQ(port.requests, (std::vector<uint32_t>{0, 1}));
  ASSERT_TRUE(det.AddWaitFors(0, {}, true, 2));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::CollectingState);
  ASSERT_TRUE(det.AddWaitFors(1, {}, true, 2));
  EXPECT_EQ(det.state(), GlobalDeadlockDetector::IdleState);
}

TEST_F(DetectorTest, OnlyWaitedForTransactionIsNeverKilled) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  ASSERT_TRUE(det.AddWaitFors(0, pairs({{"A", "Z"}, {"B", "Z"}}), true, 1));
  EXPECT_TRUE(port.kills.empty());
}

TEST_F(DetectorTest, ManyCyclesInOnePassEachTakeOneVictim) {
  det.AddClient(0, 0);
  det.CheckDeadlockRequested(0);
  // 200 disjoint self-waits: 200 victims, chosen in a loop.
  std::vector<WaitForPair> l;
  for (int i = 0; i < 200; ++i) {
    gtid_t g(std::to_string(i).c_str());
    // Both ends are the same id, so each pair is a cycle of one.
    l.emplace_back(g, g);
  }
  ASSERT_TRUE(det.AddWaitFors(0, l, true, 1));
  EXPECT_EQ(port.kills.size(), 200u);
}

}  // namespace sm_global_deadlock_tests
}  // namespace
