// Tests of the safe counter: the counts it reports, the wait for zero, and
// the postponed deletion where the creator waits for the last clone.
#include "safe_counter.h"

#include <gtest/gtest.h>

#include <vector>

#include "sthread_test_util.h"

namespace {

TEST(SafeCounter, CountsReportTheValueAfterTheChange) {
  safe_counter_t c;
  uint32_t n = 99;
  ASSERT_FALSE(c.set_counter_value(1).is_error());
  ASSERT_FALSE(c.up_counter(n).is_error());
  EXPECT_EQ(n, 2u);
  ASSERT_FALSE(c.down_counter(n).is_error());
  ASSERT_FALSE(c.down_counter(n).is_error());
  EXPECT_EQ(n, 0u);
  // Below zero would mean more clones finished than were queued.
  EXPECT_TRUE(c.decrement().is_error());
  ASSERT_FALSE(c.get_counter_value(n).is_error());
  EXPECT_EQ(n, 0u);
  // Zero and no postponement: the wait returns at once.
  EXPECT_FALSE(c.wait_until_zeroed().is_error());
}

// Three clones finish one after another; the creator waits until all are
// done. Exactly one worker sees the count reach zero.
TEST(SafeCounter, WaiterWakesWhenTheLastCloneCountsDown) {
  safe_counter_t c;
  ASSERT_FALSE(c.set_counter_value(3).is_error());
  std::vector<int> order;
  int zeroes = 0;
  auto worker = [&](int id) {
    return new fn_thread_t([&, id] {
      sthread_t::yield();
      uint32_t n = 0;
      W_COERCE(c.down_counter(n));
      if (n == 0) ++zeroes;
      order.push_back(id);
    });
  };
  bool waited = false;
  auto* creator = new fn_thread_t([&] {
    W_COERCE(c.wait_until_zeroed());
    waited = true;
    order.push_back(0);
  });
  std::vector<fn_thread_t*> all{creator, worker(1), worker(2), worker(3)};
  for (auto* t : all) W_COERCE(t->fork());
  for (auto* t : all) {
    W_COERCE(t->wait());
    delete t;
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(zeroes, 1);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), 0);
}

// With postpone set, the count reaching zero is not enough: the creator
// waits until the last clone clears the flag.
TEST(SafeCounter, PostponedWaitHoldsUntilTheFlagIsCleared) {
  safe_counter_t c;
  ASSERT_FALSE(c.set_counter_value(1).is_error());
  ASSERT_FALSE(c.set_postpone(true).is_error());
  EXPECT_TRUE(c.postpone());
  bool returned = false;
  bool cleared = false;
  auto* creator = new fn_thread_t([&] {
    W_COERCE(c.wait_until_zeroed());
    returned = true;
    EXPECT_TRUE(cleared);
  });
  auto* last = new fn_thread_t([&] {
    W_COERCE(c.decrement());
    // The count is zero but the flag still set: the creator must stay put.
    for (int i = 0; i < 5; ++i) sthread_t::yield();
    EXPECT_FALSE(returned);
    cleared = true;
    W_COERCE(c.clear_postpone());
  });
  W_COERCE(creator->fork());
  W_COERCE(last->fork());
  W_COERCE(creator->wait());
  W_COERCE(last->wait());
  delete creator;
  delete last;
  EXPECT_TRUE(returned);
  EXPECT_FALSE(c.postpone());
}

}  // namespace
