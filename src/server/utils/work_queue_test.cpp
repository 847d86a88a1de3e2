// Tests of the work queue: first in, first out over every producer; a null
// element travels like any other; a consumer waits on an empty queue and an
// enqueue wakes it; of several waiting consumers each element reaches
// exactly one, and the ones left wait on; the names and the count.
#include "work_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class fn_thread : public sthread_t {
 public:
  explicit fn_thread(std::function<void()> body)
      : sthread_t(t_regular, false, false, "wq_test"), _body(std::move(body)) {}

 protected:
  void run() override { _body(); }

 private:
  std::function<void()> _body;
};

TEST(WorkQueue, NamesCountAndOrder) {
  work_queue_t<int> q("TarvLocalQ");
  EXPECT_STREQ(q.mutex_name(), "m:TarvLocalQ");
  EXPECT_STREQ(q.cond_name(), "c:TarvLocalQ");
  EXPECT_EQ(q.num_members(), 0);
  int items[3] = {1, 2, 3};
  for (int& i : items) W_COERCE(q.EnqItem(&i));
  W_COERCE(q.EnqItem(nullptr));
  EXPECT_EQ(q.num_members(), 4);
  for (int want : {1, 2, 3}) {
    int* got = nullptr;
    W_COERCE(q.DeqItem(got));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(q.num_members(), 1);
  int sentinel = 0;
  int* got = &sentinel;
  W_COERCE(q.DeqItem(got));
  EXPECT_EQ(got, nullptr) << "a null element is delivered as it was queued";
  EXPECT_EQ(q.num_members(), 0);
  // The queue refills after running empty (the tail was reset).
  W_COERCE(q.EnqItem(&items[1]));
  W_COERCE(q.DeqItem(got));
  EXPECT_EQ(got, &items[1]);
}

TEST(WorkQueue, AConsumerWaitsUntilAnItemComes) {
  work_queue_t<int> q;
  std::vector<std::string> events;
  int item = 42;
  fn_thread consumer([&] {
    events.push_back("waiting");
    int* got = nullptr;
    W_COERCE(q.DeqItem(got));
    events.push_back("got " + std::to_string(*got));
  });
  W_COERCE(consumer.fork());
  while (events.empty()) sthread_t::yield();
  sthread_t::me()->sleep(5);
  events.push_back("producing");
  W_COERCE(q.EnqItem(&item));
  W_COERCE(consumer.wait());
  EXPECT_EQ(events, (std::vector<std::string>{"waiting", "producing", "got 42"}));
}

// Each of N waiting consumers is woken by the hand-on after a dequeue, not
// only by the enqueue: k elements queued back to back reach k consumers, one
// each, in queue order; the others stay waiting until a stop entry each.
TEST(WorkQueue, WaitingConsumersShareTheElementsOneEach) {
  for (int waiting : {2, 4}) {
    SCOPED_TRACE(waiting);
    work_queue_t<int> q;
    std::vector<int> got(static_cast<size_t>(waiting), -1);
    std::vector<int> order;
    std::vector<std::unique_ptr<fn_thread>> pool;
    int started = 0;
    for (int i = 0; i < waiting; ++i) {
      pool.push_back(std::make_unique<fn_thread>([&, i] {
        ++started;
        int* e = nullptr;
        W_COERCE(q.DeqItem(e));
        if (e != nullptr) {
          got[static_cast<size_t>(i)] = *e;
          order.push_back(*e);
        }
      }));
      W_COERCE(pool.back()->fork());
    }
    while (started < waiting) sthread_t::yield();
    sthread_t::me()->sleep(2);
    int items[2] = {10, 11};
    W_COERCE(q.EnqItem(&items[0]));
    W_COERCE(q.EnqItem(&items[1]));
    for (int spin = 0; spin < 200 && order.size() < 2; ++spin) sthread_t::me()->sleep(1);
    EXPECT_EQ(order, (std::vector<int>{10, 11}));
    int receivers = 0;
    for (int v : got) receivers += v != -1;
    EXPECT_EQ(receivers, 2) << "two elements reach two different consumers";
    EXPECT_EQ(q.num_members(), 0);
    for (int i = 2; i < waiting; ++i) W_COERCE(q.EnqItem(nullptr));
    for (auto& t : pool) W_COERCE(t->wait());
  }
}

// A queue destroyed with entries still in it frees its entries and leaves
// the elements alone.
TEST(WorkQueue, DestroyedWithEntriesLeavesTheElements) {
  std::vector<int> values = {7, 8, 9};
  {
    work_queue_t<int> q;
    for (int& v : values) W_COERCE(q.EnqItem(&v));
  }
  EXPECT_EQ(values, (std::vector<int>{7, 8, 9}));
}

}  // namespace
