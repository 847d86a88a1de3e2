// Tests of the work queues: first in, first out; a consumer waits on an
// empty queue without holding the processor and an enqueue wakes it; the
// names of the mutex and the condition.
#include "work_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fn_bpthread.h"

namespace {

TEST(WorkQueue, ItemsLeaveInTheOrderTheyCame) {
  work_queue_t<int> q("TarvLocalQ");
  EXPECT_STREQ(q.mutex_name(), "m:TarvLocalQ");
  EXPECT_STREQ(q.cond_name(), "c:TarvLocalQ");
  int items[3] = {1, 2, 3};
  run_in_bpthread([&](bpthread_t&) {
    for (int& i : items) W_COERCE(q.EnqItem(&i));
    EXPECT_EQ(q.size(), 3u);
    for (int want : {1, 2, 3}) {
      int* got = nullptr;
      W_COERCE(q.DeqItem(got));
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, want);
    }
    EXPECT_EQ(q.size(), 0u);
  });
}

TEST(WorkQueue, AConsumerWaitsUntilAnItemComes) {
  work_queue_t<int> q;
  std::vector<std::string> events;
  int item = 42;
  run_in_bpthread([&](bpthread_t&) {
    fn_bpthread consumer(1, nullptr, [&] {
      events.push_back("waiting");
      int* got = nullptr;
      W_COERCE(q.DeqItem(got));
      events.push_back("got " + std::to_string(*got));
    });
    W_COERCE(consumer.fork());
    // The consumer runs until it waits on the empty queue.
    while (events.empty()) sthread_t::yield();
    sthread_t::me()->sleep(5);
    events.push_back("producing");
    W_COERCE(q.EnqItem(&item));
    W_COERCE(consumer.wait());
  });
  EXPECT_EQ(events, (std::vector<std::string>{"waiting", "producing", "got 42"}));
}

}  // namespace
