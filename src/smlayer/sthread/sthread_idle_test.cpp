// Tests of the idle thread and event dispatch: the choice of handler and idle
// time-out from their settings, timers served while every thread is blocked,
// descriptors served before timers, the event dump, and ageing that keeps a
// busy process from starving a thread that waits on a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "sfile_handler.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

TEST(SthreadIdle, EventHandlerKindFollowsTheSetting) {
  const struct {
    const char* setting;
    bool select;
  } cases[] = {{nullptr, false}, {"", false},      {"poll", false}, {"xyz", false},
               {"select", true}, {"SELECT", true}, {"s", true}};
  for (const auto& c : cases) {
    sfile_handler_t* h = sthread_t::make_event_handler(c.setting);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dynamic_cast<sfile_handler_select_t*>(h) != nullptr, c.select)
        << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(dynamic_cast<sfile_handler_poll_t*>(h) != nullptr, !c.select);
    delete h;
  }
}

TEST(SthreadIdle, IdleTimeoutFollowsTheSetting) {
  const struct {
    const char* setting;
    int seconds;
  } cases[] = {{"5", 5}, {"-1", 60}, {"", 60}, {nullptr, 60}, {"0", 0}, {"120", 120}};
  for (const auto& c : cases) {
    EXPECT_EQ(sthread_idle_t::idle_timeout(c.setting), stime_t(c.seconds))
        << (c.setting ? c.setting : "(unset)");
  }
}

TEST(SthreadIdle, ASleepingThreadIsWokenByItsTimerWhileAllOthersAreBlocked) {
  const stime_t start = sthread_t::clock_now();
  sthread_t::me()->sleep(100, "test");
  const int64_t ms = elapsed_ms(start);
  EXPECT_GE(ms, 100);
  EXPECT_LT(ms, 30000) << "woken by its timer, not by the idle time-out";
}

TEST(SthreadIdle, ADescriptorReadyInTheSameCycleWinsOverItsDueTimer) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sfile_read_hdl_t r(p[0]);
  w_rc_t got = RC(fcINTERNAL);
  fn_thread_t reader([&] { got = r.wait(10); });
  W_COERCE(reader.fork());
  sthread_t::yield();
  ASSERT_EQ(reader.status(), sthread_t::t_blocked);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  // Let the reader's time-out fall due without giving the idle thread a turn.
  const stime_t start = sthread_t::clock_now();
  while (elapsed_ms(start) < 20) {
  }
  W_COERCE(reader.wait());
  EXPECT_FALSE(got.is_error()) << got;
  close(p[0]);
  close(p[1]);
}

TEST(SthreadIdle, ALoneYieldingThreadLetsTheIdleThreadRunEveryTime) {
  const uint32_t before = SthreadStats.idle_yield_return;
  for (int i = 0; i < 50; ++i) sthread_t::yield();
  EXPECT_GE(SthreadStats.idle_yield_return - before, 49u);
}

TEST(SthreadIdle, BusyThreadsCannotStarveAThreadWaitingOnADescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sfile_read_hdl_t r(p[0]);
  bool served = false;
  fn_thread_t reader([&] {
    W_COERCE(r.wait(WAIT_FOREVER));
    served = true;
  });
  W_COERCE(reader.fork());
  sthread_t::yield();
  ASSERT_EQ(write(p[1], "x", 1), 1);
  // Two threads that never block; without ageing the idle thread, and with
  // it the reader, would never run again before they give up.
  int spins = 0;
  auto busy = [&] {
    while (!served && spins < 100000) {
      ++spins;
      sthread_t::yield();
    }
  };
  fn_thread_t a(busy), b(busy);
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  W_COERCE(reader.wait());
  EXPECT_TRUE(served);
  EXPECT_LT(spins, 200) << "served within a few ageing rounds";
  close(p[0]);
  close(p[1]);
}

TEST(SthreadIdle, DumpEventShowsTheHandlerAndTheTimers) {
  std::ostringstream empty;
  sthread_t::dump_event(empty);
  EXPECT_NE(empty.str().find("EVENTS:"), std::string::npos) << empty.str();
  EXPECT_NE(empty.str().find("No scheduled events."), std::string::npos);
  fn_thread_t sleeper([] { sthread_t::me()->sleep(60000, "long"); });
  W_COERCE(sleeper.fork());
  sthread_t::yield();
  std::ostringstream busy;
  sthread_t::dump_event(busy);
  EXPECT_NE(busy.str().find("Scheduled events:"), std::string::npos) << busy.str();
  sleeper.wakeup();
  W_COERCE(sleeper.wait());
}

}  // namespace
