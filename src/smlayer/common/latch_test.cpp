// Tests of latches: the four holder slots, waiting shared requests behind a
// waiting exclusive one, upgrades, slot refilling on release, time-outs with
// their statistics, and the holder counts.
#include "latch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A thread that takes the latch in a mode, then holds it until told to let go.
class holder_t : public sthread_t {
 public:
  holder_t(latch_t& l, latch_mode_t m, timeout_in_ms timeout = WAIT_FOREVER)
      : sthread_t(t_regular, false, false, "holder"), _latch(l), _mode(m), _timeout(timeout) {}
  // Starts as an error, so a thread that never got through acquire cannot pass for one that
  // succeeded.
  w_rc_t got = RC(fcINTERNAL);
  bool holds = false;
  sevsem_t let_go;

 protected:
  void run() override {
    got = _latch.acquire(_mode, _timeout);
    if (got.is_error()) return;
    holds = true;
    W_COERCE(let_go.wait());
    _latch.release();
    holds = false;
  }

 private:
  latch_t& _latch;
  latch_mode_t _mode;
  timeout_in_ms _timeout;
};

// The yield lets the new thread run until it holds the latch or blocks on it, so callers can check
// holds right after this returns.
void start(holder_t& h) {
  W_COERCE(h.fork());
  sthread_t::yield();
}

// Waiting for the thread to end means its release is done on return. A waiter woken by that
// release may not have run yet, which is why tests yield once more before checking it.
void finish(holder_t& h) {
  W_COERCE(h.let_go.post());
  W_COERCE(h.wait());
}

TEST(Latch, AFifthSharedRequestWaitsUntilOneOfFourReleases) {
  latch_t l("four");
  std::vector<holder_t*> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(new holder_t(l, LATCH_SH));
    start(*holders.back());
    ASSERT_TRUE(holders.back()->holds);
  }
  EXPECT_EQ(l.num_holders(), 4);
  holder_t fifth(l, LATCH_SH);
  start(fifth);
  EXPECT_FALSE(fifth.holds);
  EXPECT_TRUE(l.is_hot());
  // The thread in slot 3 moves into the emptied slot 1, so the fifth request finds slot 3 free.
  finish(*holders[1]);
  sthread_t::yield();
  EXPECT_TRUE(fifth.holds);
  EXPECT_EQ(l.num_holders(), 4);
  finish(fifth);
  for (int i : {0, 2, 3}) finish(*holders[i]);
  for (auto* h : holders) delete h;
  EXPECT_EQ(l.mode(), LATCH_NL);
  EXPECT_FALSE(l.is_locked());
}

TEST(Latch, ASharedRequestWaitsBehindAWaitingExclusiveOne) {
  latch_t l("fair");
  holder_t reader(l, LATCH_SH), writer(l, LATCH_EX), late_reader(l, LATCH_SH);
  start(reader);
  start(writer);
  EXPECT_FALSE(writer.holds);
  start(late_reader);
  // Granting this request would let a stream of readers keep the writer out for good.
  EXPECT_FALSE(late_reader.holds) << "mode shared and a slot free, but a thread waits";
  finish(reader);
  sthread_t::yield();
  EXPECT_TRUE(writer.holds);
  EXPECT_FALSE(l.is_mine()) << "held by the writer, not by main";
  EXPECT_EQ(l.holder(), &writer);
  finish(writer);
  sthread_t::yield();
  EXPECT_TRUE(late_reader.holds);
  finish(late_reader);
}

TEST(Latch, TheSoleSharedHolderUpgradesAtOnceAndStaysExclusiveUntilBothHoldsEnd) {
  latch_t l("up");
  ASSERT_FALSE(l.acquire(LATCH_SH).is_error());
  ASSERT_FALSE(l.acquire(LATCH_EX).is_error());
  EXPECT_EQ(l.mode(), LATCH_EX);
  EXPECT_TRUE(l.is_mine());
  EXPECT_EQ(l.lock_cnt(), 2);
  // Both holds are counted in slot 0, so this takes the count from 2 to 1 and the mode does not
  // return to shared.
  l.release();
  EXPECT_EQ(l.mode(), LATCH_EX);
  EXPECT_EQ(l.lock_cnt(), 1);
  l.release();
  EXPECT_EQ(l.mode(), LATCH_NL);
}

TEST(Latch, AnExclusiveHolderTakesSharedAsAnotherExclusiveHold) {
  latch_t l("ex");
  ASSERT_FALSE(l.acquire(LATCH_EX).is_error());
  // The owner asks for less than it has; the request only raises its hold count.
  ASSERT_FALSE(l.acquire(LATCH_SH).is_error());
  EXPECT_EQ(l.mode(), LATCH_EX);
  EXPECT_EQ(l.lock_cnt(), 2);
  EXPECT_EQ(l.held_by(sthread_t::me()), 2);
  l.release();
  l.release();
  EXPECT_FALSE(l.is_locked());
}

TEST(Latch, ReleaseOfSlotZeroMovesTheHighestHolderIntoIt) {
  latch_t l("slots");
  holder_t a(l, LATCH_SH), b(l, LATCH_SH), c(l, LATCH_SH);
  start(a);
  start(b);
  start(c);
  EXPECT_EQ(l.holder(), &a);
  finish(a);
  // Slots were a, b, c. The highest one fills the gap, giving c, b, so the holder reported is not
  // the one that came next.
  EXPECT_EQ(l.holder(), &c);
  EXPECT_EQ(l.num_holders(), 2);
  EXPECT_EQ(l.held_by(&b), 1);
  EXPECT_EQ(l.mode(), LATCH_SH);
  finish(b);
  finish(c);
}

TEST(Latch, ATimedOutRequestReturnsTimeoutAndCountsItsWait) {
  latch_t l("timeout");
  holder_t owner(l, LATCH_EX);
  start(owner);
  // The statistics are global and other tests add to them, so the checks compare against values
  // taken beforehand.
  const uint32_t waits = SthreadStats.latch_wait;
  const uint32_t time = SthreadStats.latch_time;
  // The owner keeps the latch throughout, so the request waits once and runs out its 20 ms, which
  // is the amount added to latch_time.
  w_rc_t rc = l.acquire(LATCH_SH, 20);
  EXPECT_EQ(rc.err_num(), stTIMEOUT);
  EXPECT_EQ(SthreadStats.latch_wait, waits + 1);
  EXPECT_EQ(SthreadStats.latch_time, time + 20);
  EXPECT_EQ(l.held_by(sthread_t::me()), 0);
  EXPECT_EQ(l.holder(), &owner);
  EXPECT_EQ(l.lock_cnt(), 1);
  finish(owner);
}

TEST(Latch, UpgradeIfNotBlockNeverWaits) {
  latch_t l("try");
  holder_t other(l, LATCH_SH);
  start(other);
  ASSERT_FALSE(l.acquire(LATCH_SH).is_error());
  bool would_block = false;
  ASSERT_FALSE(l.upgrade_if_not_block(would_block).is_error());
  EXPECT_TRUE(would_block);
  EXPECT_EQ(l.mode(), LATCH_SH);
  // The other thread took slot 0 first, with main in slot 1. Its release moves main into slot 0 as
  // sole holder, which makes the second attempt succeed.
  finish(other);
  ASSERT_FALSE(l.upgrade_if_not_block(would_block).is_error());
  EXPECT_FALSE(would_block);
  EXPECT_EQ(l.mode(), LATCH_EX);
  EXPECT_EQ(l.lock_cnt(), 1) << "the hold count does not change";
  l.release();
  EXPECT_EQ(l.mode(), LATCH_NL);
}

TEST(Latch, NumHoldersCountsThreadsNotHolds) {
  latch_t l("count");
  ASSERT_FALSE(l.acquire(LATCH_SH).is_error());
  ASSERT_FALSE(l.acquire(LATCH_SH).is_error());
  holder_t other(l, LATCH_SH);
  start(other);
  EXPECT_EQ(l.num_holders(), 2);
  // Main has two holds in one slot and the other thread one in the next: 2 + 1 = 3 holds by 2
  // threads.
  EXPECT_EQ(l.lock_cnt(), 3);
  finish(other);
  l.release();
  l.release();
}

TEST(Latch, NamesCarryTheirPrefixes) {
  latch_t l("frame");
  EXPECT_STREQ(l.name(), "l:frame");
  l.setname("page");
  EXPECT_STREQ(l.name(), "l:page");
  l.setname(nullptr);
  // After the names are removed, name() gives an empty string, not a null pointer.
  EXPECT_STREQ(l.name(), "");
  EXPECT_STREQ(latch_t::latch_mode_str[LATCH_EX], "EX");
}

}  // namespace
