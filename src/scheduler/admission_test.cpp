// The admission queues on cooperative threads: a request that fits is taken
// at once; later ones wait in arrival order (within a priority) even when
// they would fit; a release wakes only the head, which waits on until all
// of it fits; a request beyond a budget is refused at once; the budget of
// operator threads follows the coordinator's data server.
#include "admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "pcomm.h"
#include "sthread.h"

namespace {

NodeCounts counts(const std::vector<unsigned>& v) {
  NodeCounts c(static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) c[static_cast<uint32_t>(i)] = v[i];
  return c;
}

// A request made on a thread of its own, so that the test can watch it wait.
struct requester_t {
  requester_t(AdmissionQueue& q, std::vector<unsigned> ask, uint32_t priority = 100)
      : ask(counts(ask)) {
    thread = std::make_unique<fn_bpthread>(8, new BaseClientDesc(0), [this, &q, priority] {
      result = q.request(this->ask, priority);
      done = true;
    });
    W_COERCE(thread->fork());
    settle();
  }
  ~requester_t() { W_COERCE(thread->wait()); }
  static void settle() {
    for (int i = 0; i < 20; ++i) sthread_t::yield();
  }

  NodeCounts ask;
  std::unique_ptr<fn_bpthread> thread;
  bool done = false;
  int result = -1;
};

class Admission : public testing::Test {
 protected:
  void SetUp() override { BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager); }
  void TearDown() override {
    BaseErrorManager::SetLookup(nullptr);
    ThreadManager::setCoordinatorThreads(ThreadManager::threads_per_node);
  }
  static std::string errors(bpthread_t& t) { return t.GetErrMan()->GetInternalErrorString(); }
};

TEST_F(Admission, ARequestThatFitsIsTakenAtOnceAndAllComesBack) {
  run_in_bpthread([](bpthread_t&) {
    MemManager m({10, 4, 0});
    ASSERT_EQ(m.requestMem(counts({6, 4, 0})), 0);
    EXPECT_EQ(m.waiting(), 0);
    EXPECT_EQ(m.freePages(0), 4u);
    EXPECT_EQ(m.freePages(1), 0u);
    // A node without work asks 0, which never blocks, even where nothing is
    // free.
    ASSERT_EQ(m.requestMem(counts({4, 0, 0})), 0);
    EXPECT_EQ(m.waiting(), 0);
    ASSERT_EQ(m.freeMem(counts({6, 4, 0})), 0);
    ASSERT_EQ(m.freeMem(counts({4, 0, 0})), 0);
    EXPECT_EQ(m.freePages(0), 10u);
    EXPECT_EQ(m.freePages(1), 4u);
    EXPECT_EQ(m.pages(0), 10u);
  });
}

TEST_F(Admission, ASmallRequestWaitsBehindALargeOneAndEachReleaseWakesOnlyTheHead) {
  run_in_bpthread([](bpthread_t&) {
    MemManager m({10, 10});
    ASSERT_EQ(m.requestMem(counts({8, 0})), 0);  // held by the test
    ASSERT_EQ(m.requestMem(counts({2, 0})), 0);
    requester_t large(m, {7, 5});
    requester_t small(m, {0, 1});  // fits now, but the large one waits
    EXPECT_FALSE(large.done);
    EXPECT_FALSE(small.done);
    EXPECT_EQ(m.waiting(), 2);

    // Not enough for the head: everybody sleeps on.
    ASSERT_EQ(m.freeMem(counts({2, 0})), 0);
    requester_t::settle();
    EXPECT_FALSE(large.done);
    EXPECT_FALSE(small.done);

    // Enough for both: only the head is admitted.
    ASSERT_EQ(m.freeMem(counts({8, 0})), 0);
    requester_t::settle();
    EXPECT_TRUE(large.done);
    EXPECT_EQ(large.result, 0);
    EXPECT_FALSE(small.done);
    EXPECT_EQ(m.waiting(), 1);
    EXPECT_EQ(m.freePages(0), 3u);
    EXPECT_EQ(m.freePages(1), 5u);

    // The next release admits it.
    ASSERT_EQ(m.freeMem(counts({7, 5})), 0);
    requester_t::settle();
    EXPECT_TRUE(small.done);
    EXPECT_EQ(small.result, 0);
    EXPECT_EQ(m.waiting(), 0);
    ASSERT_EQ(m.freeMem(counts({0, 1})), 0);
    EXPECT_EQ(m.freePages(0), 10u);
    EXPECT_EQ(m.freePages(1), 10u);
  });
}

TEST_F(Admission, AHigherPriorityGoesAheadAndEqualOnesKeepTheirOrder) {
  run_in_bpthread([](bpthread_t&) {
    ThreadManager t(1);
    ASSERT_EQ(t.requestThreads(counts({100})), 0);
    requester_t first(t, {60}, 100);
    requester_t second(t, {60}, 100);
    requester_t urgent(t, {60}, 200);
    EXPECT_EQ(t.waiting(), 3);
    const std::vector<requester_t*> order = {&urgent, &first, &second};
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(t.freeThreads(counts({i == 0 ? 100u : 60u})), 0);
      requester_t::settle();
      for (size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(order[k]->done, k <= i) << "release " << i << ", waiter " << k;
    }
    ASSERT_EQ(t.freeThreads(counts({60})), 0);
    EXPECT_EQ(t.availableThreads(0), 100u);
  });
}

TEST_F(Admission, ARequestNoBudgetCanGrantIsRefusedAtOnce) {
  run_in_bpthread([](bpthread_t& me) {
    MemManager m({10, 10});
    EXPECT_EQ(m.requestMem(counts({3, 11})), 2);
    EXPECT_NE(errors(me).find("11 pages of memory on node 1, more than its 10"), std::string::npos)
        << errors(me);
    // An entry for a node the cluster does not have.
    EXPECT_EQ(m.requestMem(counts({0, 0, 1})), 2);
    EXPECT_EQ(m.waiting(), 0);
    EXPECT_EQ(m.freePages(0), 10u);
    EXPECT_EQ(m.freePages(1), 10u);
  });
}

TEST_F(Admission, OperatorThreadsFollowTheCoordinatorsDataServer) {
  run_in_bpthread([](bpthread_t& me) {
    ThreadManager before(2);  // made before the data server started
    EXPECT_EQ(before.threads(1), 100);
    ASSERT_EQ(before.requestThreads(counts({5, 0})), 0);
    ThreadManager* live = threadManager;
    threadManager = &before;
    ThreadManager::setCoordinatorThreads(7);
    threadManager = live;
    EXPECT_EQ(before.threads(0), 7);
    EXPECT_EQ(before.availableThreads(0), 2u) << "the 5 held stay held";
    EXPECT_EQ(before.availableThreads(1), 7u);

    ThreadManager t(2);  // made after it
    EXPECT_EQ(t.threads(0), 7);
    // A plan of 8 threads on node 1 could never run: refused without a wait.
    EXPECT_EQ(t.requestThreads(counts({1, 8})), 2);
    EXPECT_NE(errors(me).find("the plan needs 8 operator threads on node 1, which runs 7 "
                              "(SERVER_OP_THREADS)"),
              std::string::npos)
        << errors(me);
    EXPECT_EQ(t.waiting(), 0);
    EXPECT_EQ(t.requestThreads(counts({7, 7})), 0);
    // More than 100 is never taken.
    ThreadManager::setCoordinatorThreads(500);
    EXPECT_EQ(ThreadManager::coordinatorThreads(), 100u);
  });
}

}  // namespace
