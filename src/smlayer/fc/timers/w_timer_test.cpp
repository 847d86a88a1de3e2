// Tests of timers and the timer queue: due order, firing, cancelling,
// printing and the reports of queues and timers destroyed while in use.
#include "w_timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records its id in a log when fired and its negated id when destroyed.
class LogTimer : public w_timer_t {
 public:
  // The log is held by reference and must outlive the timer. The sign of an entry tells firing
  // from destroying, so ids must not be 0.
  LogTimer(int id, const stime_t& when, std::vector<int>& log)
      : w_timer_t(when), id_(id), log_(log) {}
  void trigger() override { log_.push_back(id_); }
  void destroy() override { log_.push_back(-id_); }

 private:
  int id_;
  std::vector<int>& log_;
};

// Schedules a follow-up timer into the queue when fired.
class ChainTimer : public w_timer_t {
 public:
  // next must be unqueued when this timer fires, or schedule() fails its assertion.
  ChainTimer(const stime_t& when, w_timerqueue_t& q, w_timer_t& next)
      : w_timer_t(when), q_(q), next_(next) {}
  void trigger() override { q_.schedule(next_); }

 private:
  w_timerqueue_t& q_;
  w_timer_t& next_;
};

std::string address(const void* p) {
  char buf[32];
  // The same format as put_address in the queue's code, so expected texts match on null and
  // non-null addresses alike.
  std::snprintf(buf, sizeof buf, "%#lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Goes through the time's own operator<<, so the tests do not fix how a time is written.
std::string printed_time(const stime_t& t) {
  std::ostringstream o;
  o << t;
  return o.str();
}

TEST(TimerQueue, FiresInDueOrderAndSameTimesInSchedulingOrder) {
  std::vector<int> log;
  w_timerqueue_t q;
  LogTimer a(1, stime_t(10), log), b(2, stime_t(10), log), c(3, stime_t(5), log),
      d(4, stime_t(20), log);
  // The ring grows as a; a d; a b d; c a b d. b passes d but stops behind a, which is due at the
  // same time, and c passes all three to reach the anchor.
  q.schedule(a);
  q.schedule(d);
  q.schedule(b);
  q.schedule(c);

  stime_t next;
  ASSERT_TRUE(q.nextEvent(next));
  EXPECT_EQ(next, stime_t(5));
  EXPECT_EQ(q.nextTime(), stime_t(5));

  q.run(stime_t(4, 999999));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(c.fired());

  // now equals the due time of a and b, and the comparison in run() includes equality, so both
  // fire after c.
  q.run(stime_t(10));
  EXPECT_EQ(log, (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(a.fired() && b.fired() && c.fired());
  EXPECT_FALSE(d.fired());
  EXPECT_EQ(q.nextTime(), stime_t(20));

  q.run(stime_t(100));
  EXPECT_EQ(log, (std::vector<int>{3, 1, 2, 4}));
  EXPECT_TRUE(q.isEmpty());
  EXPECT_FALSE(q.nextEvent(next));
  EXPECT_EQ(q.nextTime(), stime_t());
}

TEST(TimerQueue, TimerScheduledByTriggerFiresInTheSameRunWhenDue) {
  std::vector<int> log;
  w_timerqueue_t q;
  LogTimer due(1, stime_t(3), log), later(2, stime_t(50), log);
  LogTimer also_due(3, stime_t(4), log);
  ChainTimer chain(stime_t(2), q, due);
  ChainTimer chain_late(stime_t(2), q, later);
  q.schedule(chain);
  q.schedule(chain_late);
  q.schedule(also_due);
  // chain fires first and puts due (3) ahead of also_due (4); chain_late then puts later (50) at
  // the end. The run goes on through 3 and 4 and stops at 50, which gives ids 1 and 3.
  q.run(stime_t(10));
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_FALSE(later.fired());
  EXPECT_EQ(q.nextTime(), stime_t(50));
  // later is destroyed before q, so leaving it queued would write a warning to stderr.
  q.cancel(later);
}

TEST(TimerQueue, CancelUnlinksAndKeepsTheFiredMark) {
  std::vector<int> log;
  w_timerqueue_t q;
  LogTimer a(1, stime_t(1), log), b(2, stime_t(2), log), c(3, stime_t(3), log);
  q.schedule(a);
  q.schedule(b);
  q.schedule(c);
  q.cancel(b);
  EXPECT_FALSE(b.fired());
  q.run(stime_t(1));
  EXPECT_TRUE(a.fired());

  // A fired timer scheduled again stays marked fired until it fires again.
  a.reset(stime_t(2));
  // Due at 2, a goes in ahead of c (3). Cancelling it again keeps it out of the final run, so the
  // log has a single 1.
  q.schedule(a);
  q.cancel(a);
  EXPECT_TRUE(a.fired());

  b.reset(stime_t(0));  // unqueued: may be reset
  // b's time has passed but it is in no ring, so the run reaches c alone.
  q.run(stime_t(10));
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_TRUE(q.isEmpty());
}

TEST(Timer, PrintsAddressStateAndDueTime) {
  std::vector<int> log;
  w_timerqueue_t q;
  LogTimer t(1, stime_t(7), log);
  const std::string head = "w_timer_t(" + address(&t) + ") ";
  std::ostringstream pending;
  pending << t;
  EXPECT_EQ(pending.str(), head + "fires at " + printed_time(stime_t(7)));
  q.schedule(t);
  q.run(stime_t(7));
  std::ostringstream fired;
  t.print(fired);
  EXPECT_EQ(fired.str(), head + "fired at " + printed_time(stime_t(7)));
}

TEST(TimerQueue, PrintsEmptyOrOneLinePerTimer) {
  std::vector<int> log;
  w_timerqueue_t q;
  std::ostringstream empty;
  empty << q;
  EXPECT_EQ(empty.str(), "w_timerqueue_t(" + address(&q) + "): empty");

  LogTimer a(1, stime_t(2), log), b(2, stime_t(1), log);
  q.schedule(a);
  q.schedule(b);
  std::ostringstream full, ta, tb;
  full << q;
  ta << a;
  tb << b;
  // b is listed first although it was scheduled second: the listing follows the ring, which is
  // sorted by due time.
  EXPECT_EQ(full.str(),
            "w_timerqueue_t(" + address(&q) + "):\n\t" + tb.str() + "\n\t" + ta.str() + "\n");
  q.cancel(a);
  q.cancel(b);
}

TEST(TimerQueue, DestroyingReportsAndDestroysRemainingTimersWithoutFiring) {
  std::vector<int> log;
  // Declared outside the block below so that both timers outlive the queue, whose destructor
  // prints them and calls destroy().
  LogTimer a(1, stime_t(2), log), b(2, stime_t(1), log);
  std::string expected;
  testing::internal::CaptureStderr();
  {
    w_timerqueue_t q;
    q.schedule(a);
    q.schedule(b);
    std::ostringstream tb, ta;
    tb << b;
    ta << a;
    // Built while q still exists, as its address is part of the text. The timer texts can be taken
    // early because being queued does not show in them and neither timer fires.
    expected = "timerqueue_t(" + address(&q) + "): destroy untriggered events ...\n" + tb.str() +
               "\n" + ta.str() + "\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  // The queue is emptied from its earliest timer: b (due 1) logs -2, then a (due 2) logs -1. A
  // positive id would mean that a trigger had run.
  EXPECT_EQ(log, (std::vector<int>{-2, -1}));
  EXPECT_FALSE(a.fired() || b.fired());
}

TEST(Timer, DestroyedWhileQueuedWarnsAndLeavesTheQueueSound) {
  std::vector<int> log;
  w_timerqueue_t q;
  LogTimer keep(1, stime_t(5), log);
  q.schedule(keep);
  std::string expected;
  testing::internal::CaptureStderr();
  {
    LogTimer gone(2, stime_t(1), log);
    // Due at 1, gone becomes the head of the ring, before keep. Its destructor must relink the
    // anchor to keep, or nextTime() below would read a timer that no longer exists.
    q.schedule(gone);
    expected = "w_timer_t(" + address(&gone) + "): destructed in eventQ(" + address(&q) + ") !!!\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(q.nextTime(), stime_t(5));
  q.run(stime_t(5));
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST(TimerDeathTest, MisuseIsAnAssertionFailure) {
  std::vector<int> log;
  w_timerqueue_t q1, q2;
  LogTimer t(1, stime_t(1), log);
  q1.schedule(t);
  // EXPECT_DEATH runs its statement in a child process, so in this process t stays queued in q1
  // for the checks that follow.
  EXPECT_DEATH(q2.cancel(t), "assertion failed");
  EXPECT_DEATH(t.reset(stime_t(2)), "assertion failed");
  EXPECT_DEATH(q1.schedule(t), "assertion failed");
  q1.cancel(t);
  // The first cancel set the timer's queue to null, so it no longer matches q1.
  EXPECT_DEATH(q1.cancel(t), "assertion failed");
}

}  // namespace
