// Tests of the idle thread and event dispatch: the choice of handler and idle
// time-out from their settings, timers served while every thread is blocked,
// descriptors served before timers, the event dump, ageing that keeps a
// busy process from starving a thread that waits on a descriptor, the gap
// between looks at watched descriptors while threads stay busy (and what
// earns a look at once), and the signal mask a process was started with
// kept across idle cycles, and when a wait looks without sleeping first.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sfile_handler.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

TEST(SthreadIdle, EventHandlerKindFollowsTheSetting) {
  enum kind { epoll, poll, select };
  const struct {
    const char* setting;
    kind k;
  } cases[] = {{nullptr, epoll},   {"", epoll},    {"xyz", epoll}, {"epoll", epoll},
               {"poll", poll},     {"POLL", poll}, {"p", poll},    {"select", select},
               {"SELECT", select}, {"s", select}};
  for (const auto& c : cases) {
    sfile_handler_t* h = sthread_t::make_event_handler(c.setting);
    ASSERT_NE(h, nullptr);
    const char* name = c.setting ? c.setting : "(unset)";
    EXPECT_EQ(dynamic_cast<sfile_handler_epoll_t*>(h) != nullptr, c.k == epoll) << name;
    EXPECT_EQ(dynamic_cast<sfile_handler_poll_t*>(h) != nullptr, c.k == poll) << name;
    EXPECT_EQ(dynamic_cast<sfile_handler_select_t*>(h) != nullptr, c.k == select) << name;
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

TEST(SthreadIdle, AWaitSpinsOnlySoonAfterADescriptorWasFoundReadyAndNeverPastItsLimit) {
  const int spin = sthread_t::_idle_spin_us, window = sthread_t::_idle_spin_window_us;
  const struct {
    int64_t since_found_us, limit_us;
    int budget;
  } cases[] = {
      {0, 60000000, spin},           // just heard from a descriptor
      {window - 1, 60000000, spin},  // still within the window
      {window, 60000000, 0},         // a quiet process sleeps at once
      {-1, 60000000, 0},             // never found one
      {10, spin / 2, spin / 2},      // a timer due sooner ends the spin
      {10, 0, 0},                    // no time to wait
      {10, -5, 0},                   // a limit already past
  };
  for (const auto& c : cases)
    EXPECT_EQ(sthread_idle_t::spin_budget(c.since_found_us, c.limit_us), c.budget)
        << c.since_found_us << " " << c.limit_us;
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

// The idle thread's gap between looks at already watched descriptors while
// other threads are ready, set for one test.
class poll_gap_t {
 public:
  explicit poll_gap_t(int us) : _was(sthread_t::_idle_poll_gap_us) {
    sthread_t::_idle_poll_gap_us = us;
  }
  ~poll_gap_t() { sthread_t::_idle_poll_gap_us = _was; }

 private:
  int _was;
};

constexpr int kLongGapUs = 600 * 1000 * 1000;

// A thread waiting on the read end of a pipe whose handle the idle thread
// has looked at since it was enabled: when the test writes, no handle is
// fresh, so a look while threads are busy comes only by the gap, a yield
// with do_select, a due timer or an empty ready queue.
class stale_reader_t {
 public:
  explicit stale_reader_t(timeout_in_ms timeout = WAIT_FOREVER) {
    if (pipe(_fds) != 0) std::abort();
    _hdl = std::make_unique<sfile_read_hdl_t>(_fds[0]);
    _reader = std::make_unique<fn_thread_t>([this, timeout] {
      got = _hdl->wait(timeout);
      at = sthread_t::clock_now();
      served = true;
    });
    W_COERCE(_reader->fork());
    sthread_t::yield();      // the reader enables its handle and blocks
    sthread_t::yield(true);  // the idle thread looks at it
  }
  ~stale_reader_t() {
    W_COERCE(_reader->wait());
    _hdl.reset();
    close(_fds[0]);
    close(_fds[1]);
  }
  bool waiting() const {
    return _reader->status() == sthread_t::t_blocked &&
           !sthread_t::io_events()->enabled_since_prepare();
  }
  // Makes the descriptor readable, now or from another OS thread.
  void send() {
    sent = sthread_t::clock_now();
    if (::write(_fds[1], "x", 1) != 1) std::abort();
  }
  int fd_out() const { return _fds[1]; }
  // Waits for the reader, at most ms (a timer of its own: a look falls due
  // with it even if nothing else earns one).
  w_rc_t join(timeout_in_ms ms) { return _reader->wait(ms); }
  // From sending to the reader's wake-up.
  int64_t delay_ms() const { return (at - sent).msecs(); }

  bool served = false;
  w_rc_t got = RC(fcINTERNAL);
  stime_t sent, at;

 private:
  int _fds[2] = {-1, -1};
  std::unique_ptr<sfile_read_hdl_t> _hdl;
  std::unique_ptr<fn_thread_t> _reader;
};

// Keeps the processor contested: the calling thread and a partner yield to
// each other, never blocking, until `done` or `ms` have passed. True when
// done came first.
bool busy_until(const bool& done, int ms) {
  bool over = false;
  fn_thread_t partner([&] {
    while (!done && !over) sthread_t::yield();
  });
  W_COERCE(partner.fork());
  const stime_t start = sthread_t::clock_now();
  while (!done && elapsed_ms(start) < ms) sthread_t::yield();
  const bool in_time = done;
  over = true;
  W_COERCE(partner.wait());
  return in_time;
}

TEST(SthreadIdle, AWatchedDescriptorIsSeenWithinTheGapWhileThreadsStayBusy) {
  const struct {
    const char* label;
    int gap_us;
  } cases[] = {{"the default gap", sthread_t::_idle_poll_gap_us}, {"20 ms", 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    poll_gap_t gap(c.gap_us);
    stale_reader_t r;
    ASSERT_TRUE(r.waiting());
    r.send();
    EXPECT_TRUE(busy_until(r.served, 10000)) << "seen while the others stayed ready";
    EXPECT_LT(r.delay_ms(), c.gap_us / 1000 + 1000);
    EXPECT_FALSE(r.got.is_error()) << r.got;
  }
}

TEST(SthreadIdle, WithinTheGapBusyThreadsPayNoLookThenAnEmptyQueueLooksAtOnce) {
  poll_gap_t gap(kLongGapUs);
  stale_reader_t r;
  ASSERT_TRUE(r.waiting());
  r.send();
  const uint32_t turns = SthreadStats.idle_yield_return;
  EXPECT_FALSE(busy_until(r.served, 50));
  EXPECT_GT(SthreadStats.idle_yield_return - turns, 50u) << "the idle thread kept its turns";
  // Everyone else blocks: the idle thread's turn is no longer taken ahead
  // of anyone, and it looks.
  const stime_t start = sthread_t::clock_now();
  EXPECT_FALSE(r.join(5000).is_error());
  EXPECT_TRUE(r.served);
  EXPECT_LT(elapsed_ms(start), 1000);
}

TEST(SthreadIdle, WithNothingReadyTheIdleThreadBlocksInItsWait) {
  poll_gap_t gap(kLongGapUs);
  stale_reader_t r;
  ASSERT_TRUE(r.waiting());
  // Timed from before the writer starts, so its 30 ms all fall within.
  const uint32_t turns = SthreadStats.idle_yield_return;
  const stime_t start = sthread_t::clock_now();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    r.send();
  });
  EXPECT_FALSE(r.join(5000).is_error());
  const int64_t ms = elapsed_ms(start);
  writer.join();
  EXPECT_FALSE(r.got.is_error()) << r.got;
  EXPECT_GE(ms, 25);
  // One blocking wait, then the wake-up; a spinning idle thread would take
  // thousands of turns in 30 ms.
  EXPECT_LE(SthreadStats.idle_yield_return - turns, 5u);
}

TEST(SthreadIdle, AYieldWithSelectLooksAtOnceWithinTheGap) {
  poll_gap_t gap(kLongGapUs);
  stale_reader_t r;
  ASSERT_TRUE(r.waiting());
  r.send();
  bool stop = false;
  fn_thread_t partner([&] {
    while (!stop) sthread_t::yield();
  });
  W_COERCE(partner.fork());
  sthread_t::yield(true);
  for (int i = 0; i < 10 && !r.served; ++i) sthread_t::yield();
  EXPECT_TRUE(r.served);
  stop = true;
  W_COERCE(partner.wait());
}

TEST(SthreadIdle, ADueTimerGetsALookAndTheReadyDescriptorStillWinsOverIt) {
  poll_gap_t gap(kLongGapUs);
  stale_reader_t r(30);
  ASSERT_TRUE(r.waiting());
  r.send();
  EXPECT_TRUE(busy_until(r.served, 10000)) << "woken at the latest when its timer fell due";
  EXPECT_FALSE(r.got.is_error()) << "the descriptor was ready before the time-out: " << r.got;
}

TEST(SthreadIdle, AHandleEnabledWhileThreadsAreBusyIsLookedAtOnTheNextTurn) {
  poll_gap_t gap(kLongGapUs);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  // The idle thread has just looked: only the new handle can earn a look.
  sthread_t::yield(true);
  sfile_read_hdl_t h(p[0]);
  bool served = false;
  fn_thread_t reader([&] {
    W_COERCE(h.wait(WAIT_FOREVER));
    served = true;
  });
  W_COERCE(reader.fork());
  const uint32_t switches = SthreadStats.ctxsw;
  EXPECT_TRUE(busy_until(served, 10000));
  EXPECT_LT(SthreadStats.ctxsw - switches, 200u) << "served within a few ageing rounds";
  W_COERCE(reader.wait());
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

// Set in the copy of this program that the test below starts: the file the
// copy writes what it saw into.
constexpr const char* kMaskChildEnv = "TARV_IDLE_MASK_CHILD";

bool winch_blocked() {
  sigset_t now;
  sigemptyset(&now);
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGWINCH) == 1;
}

// A process started with a signal blocked (a supervisor that takes it
// through signalfd, say) must find it still blocked while its threads run:
// the idle thread once unblocked every signal after each wait. The idle
// thread takes its mask at start, so the case runs in a fresh copy of this
// program started with SIGWINCH blocked.
TEST(SthreadIdle, SignalsBlockedAtStartStayBlockedAcrossIdleCycles) {
  if (const char* out = std::getenv(kMaskChildEnv)) {
    const bool at_start = winch_blocked();
    const uint32_t cycles = SthreadStats.idle_yield_return;
    for (int i = 0; i < 20; ++i) sthread_t::yield(true);
    std::ofstream(out) << at_start << " " << winch_blocked() << " "
                       << (SthreadStats.idle_yield_return - cycles) << std::endl;
    return;
  }
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  char dir[] = "/tmp/sthread_idle_mask.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/seen";
  const std::string env = std::string(kMaskChildEnv) + "=" + out;
  std::string filter =
      "--gtest_filter=SthreadIdle.SignalsBlockedAtStartStayBlockedAcrossIdleCycles";
  char* argv[] = {self, filter.data(), nullptr};
  char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGWINCH);
  posix_spawnattr_t attr;
  ASSERT_EQ(posix_spawnattr_init(&attr), 0);
  ASSERT_EQ(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK), 0);
  ASSERT_EQ(posix_spawnattr_setsigmask(&attr, &mask), 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, &attr, argv, envp), 0);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int at_start = -1, after = -1;
  uint32_t cycles = 0;
  std::ifstream(out) >> at_start >> after >> cycles;
  EXPECT_EQ(at_start, 1) << "the copy started with SIGWINCH blocked";
  EXPECT_GE(cycles, 19u) << "the idle thread ran between the yields";
  EXPECT_EQ(after, 1) << "SIGWINCH still blocked after idle cycles";
  std::remove(out.c_str());
  rmdir(dir);
}

}  // namespace
