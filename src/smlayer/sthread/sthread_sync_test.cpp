// Tests of mutexes, conditions and event semaphores: immediate time-outs,
// hand-over by priority then arrival, time-outs that leave the wait list,
// lost signals, the posted/reset semantics, names and the fatal misuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sthread.h"
#include "sthread_test_util.h"

namespace {

// Drives the primitives from the main thread against helper threads. The usual course is to fork,
// which only readies a thread, then yield so that the threads run up to their block, check their
// status, and release, signal or post before waiting for them to end. Results come back through
// captured locals, so the threads must have ended before those locals go out of scope. Misuses
// that end the process run as death tests.
TEST(Smutex, AcquireWithoutWaitingFailsOnlyWhenHeld) {
  smutex_t m("m1");
  ASSERT_FALSE(m.acquire(WAIT_IMMEDIATE).is_error()) << "a free mutex is taken at once";
  EXPECT_TRUE(m.is_mine());
  w_rc_t got;
  // The attempt has to come from another thread: a second acquire by the holder is fatal, not a
  // time-out.
  run_to_end(new fn_thread_t([&] { got = m.acquire(WAIT_IMMEDIATE); }));
  EXPECT_EQ(got.err_num(), stTIMEOUT);
  EXPECT_EQ(m.holder(), sthread_t::me()) << "the failed attempt took nothing";
  m.release();
  EXPECT_FALSE(m.is_locked());
}

TEST(Smutex, ReleaseHandsTheMutexToTheMostUrgentWaiterThenByArrival) {
  smutex_t m("order");
  W_COERCE(m.acquire());
  std::string order;
  auto taker = [&](char tag) {
    // The tag is captured by copy because the parameter is gone once taker returns; the mutex and
    // the string outlive the threads and are captured by reference.
    return [&, tag] {
      W_COERCE(m.acquire());
      EXPECT_TRUE(m.is_mine());
      order += tag;
      m.release();
    };
  };
  std::vector<fn_thread_t*> threads = {
      new fn_thread_t(taker('a'), sthread_t::t_regular),
      new fn_thread_t(taker('b'), sthread_t::t_regular),
      new fn_thread_t(taker('c'), sthread_t::t_time_critical),
  };
  for (auto* t : threads) W_COERCE(t->fork());
  sthread_t::yield();  // all three now wait: a, b, then c
  for (auto* t : threads) ASSERT_EQ(t->status(), sthread_t::t_blocked);
  m.release();
  EXPECT_EQ(m.holder(), threads[2]) << "the holder changes at release, before anybody runs";
  for (auto* t : threads) {
    W_COERCE(t->wait());
    delete t;
  }
  // c queues last but is the most urgent, so it goes first; a and b have equal priority and keep
  // their order of arrival.
  EXPECT_EQ(order, "cab");
  EXPECT_FALSE(m.is_locked());
}

TEST(Smutex, AWaiterWhoseTimeRunsOutLeavesTheQueue) {
  smutex_t m("timeout");
  W_COERCE(m.acquire());
  w_rc_t first, second;
  fn_thread_t quick([&] { first = m.acquire(20); });
  fn_thread_t patient([&] {
    second = m.acquire(WAIT_FOREVER);
    if (!second.is_error()) m.release();
  });
  W_COERCE(quick.fork());
  W_COERCE(patient.fork());
  // Main keeps the mutex while it waits here, so quick can end only through its 20 ms time-out,
  // with patient still queued behind it.
  W_COERCE(quick.wait());
  EXPECT_EQ(first.err_num(), stTIMEOUT);
  EXPECT_EQ(m.holder(), sthread_t::me());
  m.release();
  EXPECT_EQ(m.holder(), &patient) << "the timed-out thread is passed over";
  W_COERCE(patient.wait());
  EXPECT_FALSE(second.is_error());
  // The counter covers the whole process and is not reset here, so only a lower bound can be
  // checked.
  EXPECT_GT(SthreadStats.mutex_wait, 0u);
}

TEST(Smutex, NamesCarryThePrefix) {
  smutex_t m("pgpck");
  EXPECT_STREQ(m.name(), "m:pgpck");
  smutex_t unnamed;
  EXPECT_STREQ(unnamed.name(), "");
  scond_t c("cv");
  EXPECT_STREQ(c.name(), "c:cv");
  sevsem_t s(0, "sem");
  EXPECT_STREQ(s.mutex().name(), "m:sem");
  EXPECT_STREQ(s.cond().name(), "c:sem");
  // The new name replaces the old one together with its prefix, and the two parts are joined
  // without a separator.
  s.setname("ab", "cd");
  EXPECT_STREQ(s.mutex().name(), "s:m:abcd");
  EXPECT_STREQ(s.cond().name(), "s:c:abcd");
}

TEST(Smutex, AutoReleaseReleasesAtTheEndOfTheScope) {
  smutex_t m("scoped");
  {
    W_COERCE(m.acquire());
    // The guard only releases. The mutex must already be held, and no release may follow by hand.
    auto_release_t<smutex_t> hold(m);
    EXPECT_TRUE(m.is_mine());
  }
  EXPECT_FALSE(m.is_locked());
}

TEST(Scond, ZeroTimeoutFailsAtOnceWithTheMutexStillHeld) {
  smutex_t m("m");
  scond_t c("c");
  W_COERCE(m.acquire());
  // The zero time-out is refused before the condition gives up m, so there is no moment at which
  // another thread could take it.
  EXPECT_EQ(c.wait(m, WAIT_IMMEDIATE).err_num(), stTIMEOUT);
  EXPECT_TRUE(m.is_mine());
  EXPECT_FALSE(c.is_hot());
  m.release();
}

TEST(Scond, TimedWaitReturnsTimeoutAfterTheTimeWithTheMutexHeldAgain) {
  smutex_t m("m");
  scond_t c("c");
  W_COERCE(m.acquire());
  const stime_t start = sthread_t::clock_now();
  EXPECT_EQ(c.wait(m, 30).err_num(), stTIMEOUT);
  EXPECT_GE(elapsed_ms(start), 30);
  EXPECT_TRUE(m.is_mine());
  m.release();
}

TEST(Scond, SignalWakesOneWaiterBroadcastWakesAllAndALoneSignalIsLost) {
  smutex_t m("m");
  scond_t c("c");
  c.signal();  // nobody waits: lost
  int woken = 0;
  auto waiter = [&] {
    W_COERCE(m.acquire());
    W_COERCE(c.wait(m));
    EXPECT_TRUE(m.is_mine());
    ++woken;
    m.release();
  };
  // The three have equal priority and therefore queue in fork order, which is why the single
  // signal below must wake a and leave b blocked.
  fn_thread_t a(waiter), b(waiter), d(waiter);
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  W_COERCE(d.fork());
  sthread_t::yield();
  EXPECT_TRUE(c.is_hot());
  EXPECT_EQ(woken, 0) << "the earlier signal satisfied nobody";
  // Main can take the mutex although three threads are inside their critical sections, because
  // each gave it up on entering the wait.
  W_COERCE(m.acquire());
  c.signal();
  m.release();
  W_COERCE(a.wait());
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(b.status(), sthread_t::t_blocked);
  W_COERCE(m.acquire());
  // Both remaining waiters become ready at once, but each needs m again before its wait returns,
  // so they go on one after the other once main releases it.
  c.broadcast();
  m.release();
  W_COERCE(b.wait());
  W_COERCE(d.wait());
  EXPECT_EQ(woken, 3);
}

TEST(Sevsem, PostedSemaphoreCountsPostsUntilReset) {
  sevsem_t s(1, "posted");
  EXPECT_FALSE(s.wait(WAIT_FOREVER).is_error()) << "a posted semaphore is waited for at once";
  // The error only reports that the semaphore was posted before. The post still counts, taking the
  // count from 1 to 2.
  EXPECT_EQ(s.post().err_num(), stSEMPOSTED);
  int count = 0;
  s.query(count);
  EXPECT_EQ(count, 2);
  // Cleared so that the 2 checked below can come only from reset.
  count = 0;
  EXPECT_FALSE(s.reset(&count).is_error());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(s.reset(&count).err_num(), stSEMALREADYRESET);
  EXPECT_EQ(s.wait(WAIT_IMMEDIATE).err_num(), stTIMEOUT) << "not posted: no wait for 0";
}

TEST(Sevsem, PostWakesEveryWaiter) {
  sevsem_t s;
  int woken = 0;
  auto waiter = [&] {
    W_COERCE(s.wait());
    ++woken;
  };
  fn_thread_t a(waiter), b(waiter);
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  sthread_t::yield();
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(s.post().is_error());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(woken, 2);
}

using SmutexDeathTest = ::testing::Test;

// Only the holder's own attempt takes this path. The expected text is a regular expression, hence
// the escaped parentheses.
TEST_F(SmutexDeathTest, ReacquiringAHeldMutexIsFatal) {
  EXPECT_DEATH(
      {
        smutex_t m("twice");
        W_COERCE(m.acquire());
        w_rc_t rc = m.acquire(WAIT_IMMEDIATE);
      },
      "deadlock while acquiring mutex \\(m:twice\\)");
}

// The mutex goes out of scope while held, and its destructor asserts that there is no holder.
TEST_F(SmutexDeathTest, DestroyingAHeldMutexIsAnAssertionFailure) {
  EXPECT_DEATH(
      {
        smutex_t m("held");
        W_COERCE(m.acquire());
      },
      "assertion failed");
}

// A blocked waiter has given up the semaphore's mutex, so the destructor can acquire it and finds
// the waiter only by asking the condition whether it is hot.
TEST_F(SmutexDeathTest, DestroyingASemaphoreWithWaitersIsFatal) {
  EXPECT_DEATH(
      {
        auto* s = new sevsem_t(0, "busy");
        fn_thread_t t([s] { W_COERCE(s->wait()); });
        W_COERCE(t.fork());
        sthread_t::yield();
        delete s;
      },
      "semaphore busy");
}

}  // namespace
