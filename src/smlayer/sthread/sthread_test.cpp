// Tests of the thread core: ids, fork and wait, ending with destructors run,
// priorities and the ready queue, blocking with time-outs, idle-thread ageing,
// names, time-out texts and the file-size limit.
#include "sthread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "sthread_test_util.h"

namespace {

// Exercises the scheduler from the main thread, which is itself a thread of the package. Fork only
// readies a thread; it runs once main yields, waits or blocks, so a test can check states between
// those points without a race. The statistics counters and the event queue are shared by the whole
// process, so counters are compared with a value read beforehand. Objects that count their
// destruction show how a thread's stack is unwound, and cases that end the process run as death
// tests.
TEST(SthreadCore, MainAndIdleThreadsHaveTheFirstIds) {
  ASSERT_NE(sthread_t::me(), nullptr);
  EXPECT_EQ(sthread_t::me(), sthread_t::main_thread());
  EXPECT_EQ(sthread_t::main_thread()->id(), 0u);
  EXPECT_EQ(sthread_t::idle_thread()->id(), 1u);
  EXPECT_STREQ(sthread_t::main_thread()->name(), "main_thread");
  EXPECT_STREQ(sthread_t::idle_thread()->name(), "idle_thread");
  EXPECT_EQ(sthread_t::me()->status(), sthread_t::t_running);
  EXPECT_EQ(sthread_t::main_thread()->stack_size(), 65536u);
}

TEST(SthreadCore, ForkRunsTheThreadAndWaitReturnsOnceItEnded) {
  int ran = 0;
  sthread_t* running_as = nullptr;
  fn_thread_t t([&] {
    ++ran;
    running_as = sthread_t::me();
  });
  EXPECT_EQ(t.status(), sthread_t::t_virgin);
  // A thread that was never forked gives an error at once; blocking here would have nobody to end
  // it.
  EXPECT_EQ(t.wait().err_num(), fcOS) << "waiting for a virgin thread";
  ASSERT_FALSE(t.fork().is_error());
  EXPECT_EQ(t.status(), sthread_t::t_ready);
  EXPECT_EQ(t.fork().err_num(), fcOS) << "second fork";
  EXPECT_EQ(ran, 0) << "fork only readies the thread";
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(running_as, &t);
  EXPECT_EQ(t.status(), sthread_t::t_defunct);
  EXPECT_FALSE(t.wait(WAIT_IMMEDIATE).is_error()) << "an ended thread is waited for at once";
  EXPECT_EQ(sthread_t::me(), sthread_t::main_thread());
}

// Sets the flag through a reference, so the result can be read after the object is gone, whether
// its scope was left by a return or by unwinding.
struct set_on_destroy {
  bool& flag;
  ~set_on_destroy() { flag = true; }
};

struct count_on_destroy {
  int& count;
  ~count_on_destroy() { ++count; }
};

// Every frame holds an object whose destructor counts the frame's unwinding.
void end_deep(int depth, int& unwound, bool end) {
  count_on_destroy frame{unwound};
  if (depth > 0) {
    end_deep(depth - 1, unwound, end);
  } else if (end) {
    // Reached in the innermost frame only, while the outer frames are still open and their
    // counting objects still alive.
    sthread_t::end();
  }
}

// Collects ids instead of pointers, so the list can be read after the walk without touching a
// thread.
class thread_lister : public ThreadFunc {
 public:
  void operator()(const sthread_t& t) override { ids.push_back(t.id()); }
  std::vector<uint32_t> ids;
};

// Walks the package's own list, so it tells whether a thread is known to the scheduler, not
// whether its object exists.
bool listed(const sthread_t& t) {
  thread_lister l;
  sthread_t::for_each_thread(l);
  for (uint32_t id : l.ids)
    if (id == t.id()) return true;
  return false;
}

TEST(SthreadCore, EndLeavesRunFromAnyDepthRunningDestructors) {
  bool destroyed = false;
  bool after_end = false;
  int unwound = 0;
  fn_thread_t t([&] {
    set_on_destroy guard{destroyed};
    end_deep(5, unwound, true);
    after_end = true;
  });
  ASSERT_FALSE(t.fork().is_error());
  EXPECT_TRUE(listed(t));
  ASSERT_FALSE(t.wait().is_error());
  EXPECT_TRUE(destroyed);
  // Depths 5 down to 0 make six frames, each with one counting object.
  EXPECT_EQ(unwound, 6);
  EXPECT_FALSE(after_end);
  EXPECT_EQ(t.status(), sthread_t::t_defunct);
  // The object still exists here; a thread leaves the list when it ends, not when it is destroyed.
  EXPECT_FALSE(listed(t));
}

TEST(SthreadCore, ForEachThreadListsForkedThreadsInForkOrder) {
  sevsem_t go;
  std::vector<fn_thread_t*> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(new fn_thread_t([&] { W_COERCE(go.wait()); }));
    ASSERT_FALSE(threads.back()->fork().is_error());
  }
  thread_lister l;
  sthread_t::for_each_thread(l);
  // Main, idle and the three new threads make five. The new ones are looked up from the end, so
  // further threads listed before them would do no harm.
  ASSERT_GE(l.ids.size(), 5u);
  EXPECT_EQ(l.ids[0], 0u);
  EXPECT_EQ(l.ids[1], 1u);
  const size_t n = l.ids.size();
  EXPECT_EQ(l.ids[n - 3], threads[0]->id());
  EXPECT_EQ(l.ids[n - 2], threads[1]->id());
  EXPECT_EQ(l.ids[n - 1], threads[2]->id());
  W_COERCE(go.post());
  for (auto* t : threads) {
    W_COERCE(t->wait());
    delete t;
  }
}

TEST(SthreadCore, ReadyThreadsRunByPriorityThenInReadyOrder) {
  std::string order;
  std::vector<fn_thread_t*> threads;
  const struct {
    char tag;
    sthread_t::priority_t priority;
  } cases[] = {{'l', sthread_t::t_fixed_low},
               {'a', sthread_t::t_regular},
               {'c', sthread_t::t_time_critical},
               {'b', sthread_t::t_regular}};
  for (const auto& c : cases) {
    threads.push_back(new fn_thread_t([&order, tag = c.tag] { order += tag; }, c.priority));
  }
  for (auto* t : threads) ASSERT_FALSE(t->fork().is_error());
  // Waiting blocks main; the low thread runs only when no regular one is ready.
  for (auto* t : threads) W_COERCE(t->wait());
  // c is the most urgent, a was readied before b at the same priority, and l comes last although
  // it was forked first and main waits for it first.
  EXPECT_EQ(order, "cabl");
  for (auto* t : threads) delete t;
}

TEST(SthreadCore, EqualPriorityThreadsThatYieldAlternate) {
  std::string order;
  auto body = [&order](char tag) {
    return [&order, tag] {
      for (int i = 0; i < 3; ++i) {
        order += tag;
        // Puts the caller behind the other thread of its priority. Main is blocked in wait and
        // takes no turn, so three rounds of a then b follow.
        sthread_t::yield();
      }
    };
  };
  fn_thread_t a(body('a')), b(body('b'));
  ASSERT_FALSE(a.fork().is_error());
  ASSERT_FALSE(b.fork().is_error());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(order, "ababab");
}

TEST(SthreadCore, BlockReturnsTheCodeGivenToUnblockAndCancelsItsTimer) {
  w_rc_t got;
  // With no wait list given, only an unblock or the timer can end this; ten seconds leave the test
  // ample time to come first.
  fn_thread_t t([&] { got = sthread_t::block(10000, nullptr, "test", nullptr); });
  ASSERT_FALSE(t.fork().is_error());
  sthread_t::yield();
  ASSERT_EQ(t.status(), sthread_t::t_blocked);
  ASSERT_NE(t.blocked_on(), nullptr);
  EXPECT_STREQ(t.blocked_on()->name, "test");
  EXPECT_FALSE(sthread_t::event_queue().isEmpty()) << "the time-out is scheduled";
  W_COERCE(t.unblock(RC(stSEMBUSY)));
  // The wait record is cleared by unblock itself, before the thread has run again.
  EXPECT_EQ(t.blocked_on(), nullptr);
  W_COERCE(t.wait());
  EXPECT_EQ(got.err_num(), stSEMBUSY);
  // Holds only while no other timer is pending, since the queue is shared by all threads.
  EXPECT_TRUE(sthread_t::event_queue().isEmpty()) << "the timer was cancelled";
}

TEST(SthreadCore, ShortTimeoutsAreRoundedUpToTenMilliseconds) {
  // 1 and 5 are raised to the minimum of 10, while 25 stays as it is: short times get a floor and
  // are not rounded to a multiple of ten.
  const struct {
    timeout_in_ms timeout;
    int64_t at_least_ms;
  } cases[] = {{1, 10}, {5, 10}, {10, 10}, {25, 25}};
  for (const auto& c : cases) {
    const stime_t start = sthread_t::clock_now();
    w_rc_t rc = sthread_t::block(c.timeout, nullptr, "timeout test", nullptr);
    EXPECT_EQ(rc.err_num(), stTIMEOUT) << c.timeout;
    EXPECT_GE(elapsed_ms(start), c.at_least_ms) << c.timeout;
  }
}

TEST(SthreadCore, TimerThatFiresFirstTakesTheThreadOffItsWaitList) {
  smutex_t m("held");
  W_COERCE(m.acquire());
  w_rc_t got;
  fn_thread_t t([&] { got = m.acquire(20); });
  ASSERT_FALSE(t.fork().is_error());
  // Main holds the mutex throughout this wait, so the timer is the only thing that can end the
  // acquire.
  W_COERCE(t.wait());
  EXPECT_EQ(got.err_num(), stTIMEOUT);
  // The waiter left the list: releasing frees the mutex instead of handing
  // it to a thread that no longer waits.
  m.release();
  EXPECT_FALSE(m.is_locked());
}

TEST(SthreadCore, WakeupEndsATimedSleepEarly) {
  stime_t start;
  fn_thread_t t([&] {
    // Taken inside the thread, so the time measured starts with the sleep and not with the fork.
    start = sthread_t::clock_now();
    sthread_t::me()->sleep(60000, nullptr);
  });
  ASSERT_FALSE(t.fork().is_error());
  sthread_t::yield();
  ASSERT_EQ(t.status(), sthread_t::t_blocked);
  EXPECT_STREQ(t.blocked_on()->name, "sleep");
  t.wakeup();
  W_COERCE(t.wait());
  // A wakeup that failed to end the sleep would keep the wait above going for the full minute and
  // fail here.
  EXPECT_LT(elapsed_ms(start), 60000);
}

TEST(SthreadCore, YieldWithSelectLetsTheIdleThreadRunFirst) {
  const uint32_t before = SthreadStats.idle_yield_return;
  // The idle thread gets main's priority, so it runs before main again.
  sthread_t::yield(true);
  EXPECT_GT(SthreadStats.idle_yield_return, before);
  // The higher priority lasts for that one turn; the idle thread is back at its own level by the
  // time main runs.
  EXPECT_EQ(sthread_t::idle_thread()->priority(), sthread_t::t_idle_time);
}

TEST(SthreadCore, IdleThreadGainsAPriorityStepEveryTwelfthSwitch) {
  // Two regular threads yield to each other and never block; the idle thread
  // still runs, so descriptors and timers are served.
  const uint32_t before = SthreadStats.idle_yield_return;
  constexpr int yields = 600;
  auto body = [] {
    for (int i = 0; i < yields; ++i) sthread_t::yield();
  };
  fn_thread_t a(body), b(body);
  ASSERT_FALSE(a.fork().is_error());
  ASSERT_FALSE(b.fork().is_error());
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  // The counter runs on through the whole process, so only the difference belongs to this test.
  const uint32_t idle_runs = SthreadStats.idle_yield_return - before;
  // Two steps take 24 switches, then the idle thread waits its turn behind at
  // most two regular threads: at least one run per 27 switches.
  EXPECT_GE(idle_runs, 2u * yields / 27);
}

TEST(SthreadCore, PrintTimeoutNamesSpecialValues) {
  const struct {
    timeout_in_ms timeout;
    const char* text;
  } cases[] = {{250, "250"},
               {0, "WAIT_IMMEDIATE"},
               {-1, "WAIT_FOREVER"},
               {-2, "WAIT_ANY"},
               {-3, "WAIT_ALL"},
               {-4, "WAIT_SPECIFIED_BY_THREAD"},
               {-5, "WAIT_SPECIFIED_BY_XCT"},
               {-6, "UNKNOWN_VALUE(-6)"}};
  // -6 is the first value below the named ones, so it falls through to the text that shows the
  // number itself.
  for (const auto& c : cases) {
    std::ostringstream o;
    print_timeout(o, c.timeout);
    EXPECT_EQ(o.str(), c.text);
  }
}

TEST(SthreadCore, NamesAreCutTo63CharactersAndCanBeRemoved) {
  const std::string long_name(100, 'x');
  sthread_named_base_t n(long_name.c_str());
  EXPECT_EQ(std::string(n.name()), std::string(63, 'x'));
  n.rename("ab", "cd", "ef");
  EXPECT_STREQ(n.name(), "abcdef");
  // The limit applies to the joined parts: after 62 characters only one place is left, so "123" is
  // cut to "1".
  n.rename(std::string(62, 'y').c_str(), "123");
  EXPECT_EQ(std::string(n.name()), std::string(62, 'y') + "1");
  // A shorter name leaves nothing of the longer one; a missing part is skipped.
  n.rename("ab", nullptr, "z");
  EXPECT_STREQ(n.name(), "abz");
  // Index 3 is the terminator of "abz". Index 4 held a y of the previous name, so a zero there
  // shows that the rest of the buffer was cleared too.
  EXPECT_EQ(n.name()[4], '\0');
  // A null first part removes the name, and name() then gives an empty string instead of null.
  n.rename(nullptr);
  EXPECT_STREQ(n.name(), "");
  sthread_named_base_t unnamed;
  EXPECT_STREQ(unnamed.name(), "");
}

// A signed 64-bit size cannot hold the top bit, so such a limit is shifted down by one: all ones
// become INT64_MAX and 2^63 becomes 2^62. A smaller limit such as 0x1000 passes unchanged.
TEST(SthreadCore, FileSizeLimitWithTheTopBitSetIsHalved) {
  EXPECT_EQ(sthread_init_t::os_file_size(0x1000), 0x1000);
  EXPECT_EQ(sthread_init_t::os_file_size(~uint64_t{0}), INT64_MAX);
  EXPECT_EQ(sthread_init_t::os_file_size(uint64_t{1} << 63), int64_t{1} << 62);
  EXPECT_GT(sthread_init_t::max_os_file_size, 0);
}

TEST(SthreadCore, StartUpIgnoresSigpipe) {
  struct sigaction sa;
  // A null new action makes sigaction only read the present one. With SIGPIPE ignored, a write to
  // a pipe without a reader returns an error instead of ending the process.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(SthreadCore, DestroyingABlockedThreadWarnsAndGivesItsEntryBack) {
  // No list, no time-out and no later unblock: the thread is certain to be still blocked when it
  // is deleted.
  auto* t = new fn_thread_t([] { sthread_t::block(WAIT_FOREVER, nullptr, "forever", nullptr); });
  W_COERCE(t->fork());
  sthread_t::yield();
  ASSERT_EQ(t->status(), sthread_t::t_blocked);
  testing::internal::CaptureStderr();
  delete t;
  const std::string err = testing::internal::GetCapturedStderr();
  // The warning runs straight on into the thread's wait record, which begins with the name given
  // to block.
  EXPECT_NE(err.find("destroying a blocked thread!forever @ "), std::string::npos) << err;
}

TEST(SthreadCore, PrintShowsIdsStatusAndCore) {
  // Never forked, so its status and its core both read virgin and its trace is empty.
  fn_thread_t t([] {}, sthread_t::t_fixed_low, "printed");
  std::ostringstream o;
  o << t;
  const std::string s = o.str();
  EXPECT_NE(s.find("thread id = " + std::to_string(t.id()) + ", name = printed"),
            std::string::npos);
  EXPECT_NE(s.find("priority = fixed_low, status = virgin"), std::string::npos);
  EXPECT_NE(s.find(", virgin-core"), std::string::npos);
  EXPECT_NE(s.find("--no resources held--"), std::string::npos);
}

using SthreadCoreDeathTest = ::testing::Test;

// The call runs in a child process, so the main thread of the test program itself lives on.
TEST_F(SthreadCoreDeathTest, EndOnTheMainThreadExitsTheProcessWithStatusZero) {
  EXPECT_EXIT(sthread_t::end(), ::testing::ExitedWithCode(0), "");
}

// Block takes no zero time-out; callers must deal with WAIT_IMMEDIATE first, as the mutex and the
// condition do by returning stTIMEOUT before they block.
TEST_F(SthreadCoreDeathTest, BlockWithAZeroTimeoutIsAnAssertionFailure) {
  EXPECT_DEATH(sthread_t::block(WAIT_IMMEDIATE), "assertion failed");
}

// Ready threads are queued by priority, so changing the priority of one already queued would leave
// it in the wrong place.
TEST_F(SthreadCoreDeathTest, SetPriorityOfAReadyThreadIsFatal) {
  EXPECT_DEATH(
      {
        fn_thread_t t([] {});
        W_COERCE(t.fork());
        W_COERCE(t.set_priority(sthread_t::t_fixed_low));
      },
      "cannot change priority of ready thread");
}

}  // namespace
