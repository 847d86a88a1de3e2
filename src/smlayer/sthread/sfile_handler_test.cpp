// Tests of descriptor handles and the select and poll handlers: which waiters
// a readiness wakes, time-outs and shut-down handles, start and stop errors,
// the poll limit's rounding, descriptor 1023 with select, an eventfd under
// both handlers, and dispatch order.
#include "sfile_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sthread_test_util.h"

namespace {

// Both ends of a socket pair, closed at the end of the test.
struct socket_pair {
  int fd[2] = {-1, -1};
  socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~socket_pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// Writes until the send buffer of `fd` is full.
void fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[4096] = {};
  while (write(fd, buf, sizeof buf) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

void drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

bool select_handler_in_use() {
  return dynamic_cast<sfile_handler_select_t*>(sthread_t::io_events()) != nullptr;
}

// A reader and a writer blocked on the two handles of one socket whose send
// buffer is full.
struct blocked_reader_writer {
  socket_pair sp;
  std::unique_ptr<sfile_read_hdl_t> r;
  std::unique_ptr<sfile_write_hdl_t> w;
  w_rc_t read_rc = RC(fcINTERNAL), write_rc = RC(fcINTERNAL);
  fn_thread_t reader{[this] { read_rc = r->wait(WAIT_FOREVER); }};
  fn_thread_t writer{[this] { write_rc = w->wait(WAIT_FOREVER); }};

  blocked_reader_writer() {
    fill(sp.fd[0]);
    r = std::make_unique<sfile_read_hdl_t>(sp.fd[0]);
    w = std::make_unique<sfile_write_hdl_t>(sp.fd[0]);
    W_COERCE(reader.fork());
    W_COERCE(writer.fork());
    sthread_t::yield();
    EXPECT_EQ(reader.status(), sthread_t::t_blocked);
    EXPECT_EQ(writer.status(), sthread_t::t_blocked);
  }
};

TEST(SfileHandle, ReadinessWakesOnlyTheWaitersOfItsKind) {
  blocked_reader_writer f;
  EXPECT_TRUE(f.r->enabled());
  ASSERT_EQ(write(f.sp.fd[1], "x", 1), 1);
  W_COERCE(f.reader.wait());
  EXPECT_FALSE(f.read_rc.is_error());
  EXPECT_FALSE(f.r->enabled()) << "the watch ends with the readiness";
  EXPECT_EQ(f.writer.status(), sthread_t::t_blocked) << "the socket is still not writable";
  drain(f.sp.fd[1]);
  W_COERCE(f.writer.wait());
  EXPECT_FALSE(f.write_rc.is_error());
}

TEST(SfileHandle, ASocketInErrorWakesReaderAndWriterWithPollOrEpoll) {
  if (select_handler_in_use()) GTEST_SKIP() << "STHREAD_EVENTS chose select";
  blocked_reader_writer f;
  close(f.sp.fd[1]);
  f.sp.fd[1] = -1;
  testing::internal::CaptureStderr();  // the handler reports the hang-up
  W_COERCE(f.reader.wait());
  W_COERCE(f.writer.wait());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.read_rc.is_error());
  EXPECT_FALSE(f.write_rc.is_error());
}

TEST(SfileHandle, OneReadinessWakesEveryWaiterOnce) {
  socket_pair sp;
  sfile_read_hdl_t r(sp.fd[0]);
  int woken = 0;
  auto waiter = [&] {
    W_COERCE(r.wait(WAIT_FOREVER));
    ++woken;
  };
  fn_thread_t a(waiter), b(waiter);
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  sthread_t::yield();
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(r.enabled());
  EXPECT_GE(r.hits(), 1);
}

TEST(SfileHandle, WaitWithZeroTimeoutOnANotReadyHandleTimesOutAtOnce) {
  socket_pair sp;
  sfile_read_hdl_t r(sp.fd[0]);
  EXPECT_EQ(r.wait(WAIT_IMMEDIATE).err_num(), stTIMEOUT);
  EXPECT_TRUE(r.enabled()) << "a wait that timed out leaves the watch on";
}

TEST(SfileHandle, ShutdownWakesWaitersWithHandleDownForGood) {
  socket_pair sp;
  sfile_read_hdl_t r(sp.fd[0]);
  w_rc_t a_rc, b_rc;
  fn_thread_t a([&] { a_rc = r.wait(WAIT_FOREVER); });
  fn_thread_t b([&] { b_rc = r.wait(WAIT_FOREVER); });
  W_COERCE(a.fork());
  W_COERCE(b.fork());
  sthread_t::yield();
  r.shutdown();
  W_COERCE(a.wait());
  W_COERCE(b.wait());
  EXPECT_EQ(a_rc.err_num(), stHANDLEDOWN);
  EXPECT_EQ(b_rc.err_num(), stHANDLEDOWN);
  EXPECT_TRUE(r.is_down());
  EXPECT_EQ(r.wait(WAIT_FOREVER).err_num(), stHANDLEDOWN);
}

TEST(SfileHandle, ChangeRefusesAStartedOrEnabledHandle) {
  socket_pair sp;
  sfile_safe_hdl_t h(sp.fd[0], sfile_common_t::rd);
  EXPECT_EQ(h.wait(WAIT_FOREVER).err_num(), stHANDLEDOWN) << "not started";
  ASSERT_FALSE(h.change(sp.fd[1]).is_error());
  EXPECT_EQ(h.fd(), sp.fd[1]);
  W_COERCE(sthread_t::io_start(h));
  h.enable();
  EXPECT_EQ(h.change(sp.fd[0]).err_num(), stINUSE);
  EXPECT_EQ(h.fd(), sp.fd[1]);
  W_COERCE(sthread_t::io_finish(h));
  EXPECT_FALSE(h.enabled());
  EXPECT_FALSE(h.running());
}

// A handle that records its reactions: its tag for read, upper case for write.
class log_hdl_t : public sfile_hdl_base_t {
 public:
  log_hdl_t(int fd, int mode, std::string& log, char tag)
      : sfile_hdl_base_t(fd, mode), _log(log), _tag(tag) {}
  void read_ready() override { _log += _tag; }
  void write_ready() override { _log += static_cast<char>(std::toupper(_tag)); }

 private:
  std::string& _log;
  char _tag;
};

TEST(SfileHandler, StartAndStopRefuseForeignAndMissingHandles) {
  sfile_handler_poll_t mine, other;
  std::string log;
  log_hdl_t none(-1, sfile_common_t::rd, log, 'n');
  EXPECT_EQ(mine.start(none).err_num(), stBADFD);
  log_hdl_t h(0, sfile_common_t::rd, log, 'h');
  EXPECT_EQ(mine._stop(h).err_num(), stBADFD) << "never started";
  ASSERT_FALSE(mine.start(h).is_error());
  EXPECT_FALSE(mine.start(h).is_error()) << "starting again on the same handler";
  EXPECT_EQ(other.start(h).err_num(), stINUSE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(other._stop(h).err_num(), stINUSE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("doesn't belong to me!"),
            std::string::npos);
  EXPECT_TRUE(mine.is_active(0));
  mine.stop(h);
  EXPECT_FALSE(mine.is_active(0));
}

TEST(SfileHandler, PollLimitIsRoundedUpToWholeMilliseconds) {
  sfile_handler_poll_t h;
  const struct {
    stime_t limit;
    bool forever;
    int ms;
  } cases[] = {{stime_t(0, 400), false, 1},
               {stime_t(), false, 0},
               {stime_t(0, 2500), false, 2},
               {stime_t(3), false, 3000},
               {stime_t(3), true, -1}};
  std::string log;
  log_hdl_t r(0, sfile_common_t::rd, log, 'r');
  ASSERT_FALSE(h.start(r).is_error());
  r.enable();  // so that a wait without a limit has something to wait for
  for (const auto& c : cases) {
    ASSERT_FALSE(h.prepare(c.limit, c.forever).is_error());
    EXPECT_EQ(h.timeout_ms(), c.ms);
  }
  h.stop(r);
}

TEST(SfileHandler, SelectServesDescriptor1023AndRefusesLargerOnes) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1024) GTEST_SKIP() << "descriptor limit below 1024";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(dup2(p[0], 1023), 1023);
  sfile_handler_select_t h;
  std::string log;
  log_hdl_t r(1023, sfile_common_t::rd, log, 'r');
  log_hdl_t big(1024, sfile_common_t::rd, log, 'b');
  EXPECT_EQ(h.start(big).err_num(), stBADFD);
  ASSERT_FALSE(h.start(r).is_error());
  r.enable();
  ASSERT_EQ(write(p[1], "x", 1), 1);
  ASSERT_FALSE(h.prepare(stime_t(5), false).is_error());
  ASSERT_FALSE(h.wait().is_error());
  h.dispatch(sthread_t::clock_now());
  EXPECT_EQ(log, "r");
  EXPECT_EQ(r.hits(), 1);
  h.stop(r);
  close(1023);
  close(p[0]);
  close(p[1]);
}

// The settings of the three kinds of handler.
constexpr const char* kKinds[] = {"poll", "select", "epoll"};

// A handler of the kind the setting names, the caller's to delete.
sfile_handler_t* new_handler(const char* kind) { return sthread_t::make_event_handler(kind); }

// An eventfd reports only POLLIN when it is readable: both handlers must
// wake its reader, or a thread waiting on one sleeps for ever.
TEST(SfileHandler, AnEventfdWakesItsReaderUnderBothHandlers) {
  for (const char* kind : kKinds) {
    sfile_handler_t* h = new_handler(kind);
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(efd, 0);
    std::string log;
    log_hdl_t r(efd, sfile_common_t::rd, log, 'r');
    ASSERT_FALSE(h->start(r).is_error());
    r.enable();
    ASSERT_FALSE(h->prepare(stime_t(), false).is_error());
    EXPECT_TRUE(h->wait().is_error()) << kind << ": not readable before the write";
    const uint64_t one = 1;
    ASSERT_EQ(write(efd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(h->probe(r)) << kind;
    ASSERT_FALSE(h->prepare(stime_t(5), false).is_error());
    ASSERT_FALSE(h->wait().is_error()) << kind;
    h->dispatch(sthread_t::clock_now());
    EXPECT_EQ(log, "r") << kind;
    h->stop(r);
    close(efd);
    delete h;
  }
}

// Two handles watching one descriptor for reading: disabling one leaves the
// other's watch in place, and the readiness reaches it, under both
// handlers (the second handle's watch ended with the first's before).
TEST(SfileHandler, DisablingOneHandleOfADescriptorKeepsTheOthersWatch) {
  for (const char* kind : kKinds) {
    sfile_handler_t* h = new_handler(kind);
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(efd, 0);
    std::string log;
    log_hdl_t first(efd, sfile_common_t::rd, log, 'a');
    log_hdl_t second(efd, sfile_common_t::rd, log, 'b');
    ASSERT_FALSE(h->start(first).is_error());
    ASSERT_FALSE(h->start(second).is_error());
    first.enable();
    second.enable();
    first.disable();
    const uint64_t one = 1;
    ASSERT_EQ(write(efd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_FALSE(h->prepare(stime_t(5), false).is_error());
    ASSERT_FALSE(h->wait().is_error()) << kind << ": the second still watches";
    h->dispatch(sthread_t::clock_now());
    EXPECT_EQ(log, "b") << kind;
    h->stop(first);
    h->stop(second);
    close(efd);
    delete h;
  }
}

// A wait that spins first still finds a descriptor that becomes ready during
// the spin, and one that only becomes ready after it in the sleeping wait
// that follows; select clears the sets it found nothing in, so each look of
// the spin must watch them again.
TEST(SfileHandler, AWaitThatSpinsFindsReadinessDuringAndAfterTheSpin) {
  const struct {
    int spin_us, write_after_ms, limit_ms;
  } cases[] = {{200000, 20, 10000}, {2000, 60, 10000}, {5000, -1, 20}};
  for (const char* kind : kKinds) {
    for (const auto& c : cases) {
      std::unique_ptr<sfile_handler_t> h(new_handler(kind));
      socket_pair idle, later;
      std::string log;
      log_hdl_t a(idle.fd[0], sfile_common_t::rd, log, 'a');
      log_hdl_t b(later.fd[0], sfile_common_t::rd, log, 'b');
      for (log_hdl_t* x : {&a, &b}) {
        ASSERT_FALSE(h->start(*x).is_error());
        x->enable();
      }
      ASSERT_FALSE(h->prepare(stime_t::msec(c.limit_ms), false).is_error());
      h->spin_before_sleep(c.spin_us);
      std::thread writer([&] {
        if (c.write_after_ms < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.write_after_ms));
        EXPECT_EQ(write(later.fd[1], "x", 1), 1);
      });
      const w_rc_t rc = h->wait();
      writer.join();
      if (c.write_after_ms < 0) {
        // Nothing came: the spin ends in the sleeping wait's time-out.
        EXPECT_EQ(rc.err_num(), stTIMEOUT) << kind << " " << rc;
      } else {
        ASSERT_FALSE(rc.is_error()) << kind << " " << c.spin_us << " " << rc;
        h->dispatch(sthread_t::clock_now());
        EXPECT_EQ(log, "b") << kind << " " << c.spin_us;
      }
      for (log_hdl_t* x : {&a, &b}) h->stop(*x);
    }
  }
}

TEST(SfileHandler, DispatchAlternatesReadersDirectionAndServesWritersLast) {
  for (const char* kind : kKinds) {
    sfile_handler_t* h = new_handler(kind);
    socket_pair s1, s2, s3;
    for (socket_pair* s : {&s1, &s2, &s3}) ASSERT_EQ(write(s->fd[1], "x", 1), 1);
    std::string log;
    log_hdl_t a(s1.fd[0], sfile_common_t::rd, log, 'a');
    log_hdl_t w(s3.fd[0], sfile_common_t::wr, log, 'w');
    log_hdl_t b(s2.fd[0], sfile_common_t::rd, log, 'b');
    log_hdl_t c(s3.fd[0], sfile_common_t::rd, log, 'c');
    std::string orders[2];
    for (std::string& order : orders) {
      for (log_hdl_t* x : {&a, &w, &b, &c}) {
        ASSERT_FALSE(h->start(*x).is_error());
        x->enable();
      }
      ASSERT_FALSE(h->prepare(stime_t(5), false).is_error());
      ASSERT_FALSE(h->wait().is_error());
      log.clear();
      h->dispatch(sthread_t::clock_now());
      order = log;
      for (log_hdl_t* x : {&a, &w, &b, &c}) h->stop(*x);
    }
    EXPECT_EQ(orders[0].size(), 4u) << kind;
    EXPECT_EQ(orders[0].back(), 'W') << kind;
    EXPECT_EQ(orders[1].back(), 'W') << kind;
    std::string first = orders[0].substr(0, 3), second = orders[1].substr(0, 3);
    EXPECT_EQ(first, std::string(second.rbegin(), second.rend())) << kind;
    delete h;
  }
}

TEST(SfileHandle, PrintShowsModesInCaseOfTheWatch) {
  socket_pair sp;
  sfile_safe_hdl_t h(sp.fd[0], sfile_common_t::rd | sfile_common_t::wr);
  std::ostringstream o;
  o << h;
  EXPECT_NE(o.str().find(", fd " + std::to_string(sp.fd[0]) + ",  read write, 0 hits)"),
            std::string::npos)
      << o.str();
  W_COERCE(sthread_t::io_start(h));
  h.enable();
  std::ostringstream e;
  e << h;
  EXPECT_NE(e.str().find(" READ WRITE, 0 hits)"), std::string::npos) << e.str();
  W_COERCE(sthread_t::io_finish(h));
}

TEST(SfileHandle, SemaphoreIsNamedAfterDescriptorAndMode) {
  sfile_safe_hdl_t h(7, sfile_common_t::rd);
  std::ostringstream o;
  // The name shows in the thread's "blocked on" entry while a thread waits.
  fn_thread_t t([&] {
    w_rc_t rc = h.wait(WAIT_FOREVER);
    rc.is_error();
  });
  socket_pair sp;
  W_COERCE(h.change(sp.fd[0]));
  W_COERCE(sthread_t::io_start(h));
  W_COERCE(t.fork());
  sthread_t::yield();
  ASSERT_NE(t.blocked_on(), nullptr);
  EXPECT_STREQ(t.blocked_on()->name, ("s:c:sfile(" + std::to_string(sp.fd[0]) + "_R)").c_str());
  h.shutdown();
  W_COERCE(t.wait());
  W_COERCE(sthread_t::io_finish(h));
}

// Every mode letter in its place, after a descriptor of several digits;
// the handle waits on an empty pipe's read end, which is never ready for
// any of them.
TEST(SfileHandle, SemaphoreNameSpellsEveryModeAfterALongDescriptor) {
  struct mode_case {
    int mode;
    const char* letters;
  };
  const mode_case cases[] = {{sfile_common_t::wr, "W"},
                             {sfile_common_t::ex, "X"},
                             {sfile_common_t::rd | sfile_common_t::ex, "RX"},
                             {sfile_common_t::rd | sfile_common_t::wr | sfile_common_t::ex, "RWX"}};
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int fd = ::fcntl(p[0], F_DUPFD, 1000);
  ASSERT_GE(fd, 1000);
  for (const mode_case& c : cases) {
    sfile_safe_hdl_t h(fd, c.mode);
    fn_thread_t t([&] {
      w_rc_t rc = h.wait(WAIT_FOREVER);
      rc.is_error();
    });
    W_COERCE(sthread_t::io_start(h));
    W_COERCE(t.fork());
    sthread_t::yield();
    ASSERT_NE(t.blocked_on(), nullptr) << c.letters;
    EXPECT_STREQ(t.blocked_on()->name,
                 ("s:c:sfile(" + std::to_string(fd) + "_" + c.letters + ")").c_str());
    h.shutdown();
    W_COERCE(t.wait());
    W_COERCE(sthread_t::io_finish(h));
  }
  ::close(fd);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(SfileHandler, TheProcessWatchesWithEpollUnlessTheSettingChoseAnother) {
  if (std::getenv("STHREAD_EVENTS") != nullptr) GTEST_SKIP() << "STHREAD_EVENTS is set";
  EXPECT_NE(dynamic_cast<sfile_handler_epoll_t*>(sthread_t::io_events()), nullptr);
}

// One look and its dispatch.
w_rc_t look(sfile_handler_t& h, int limit_ms) {
  W_DO(h.prepare(stime_t::msec(limit_ms), false));
  W_DO(h.wait());
  h.dispatch(sthread_t::clock_now());
  return RCOK;
}

// A readiness reported while nobody waits disarms the descriptor; a handle
// enabled later must still see the readiness that is still there, and a
// disabled handle costs no system call.
TEST(SfileHandler, EpollSeesAReadinessThatCameWhileNobodyWaited) {
  sfile_handler_epoll_t h;
  ASSERT_TRUE(h.usable());
  socket_pair sp;
  std::string log;
  log_hdl_t r(sp.fd[0], sfile_common_t::rd, log, 'r');
  ASSERT_FALSE(h.start(r).is_error());
  r.enable();
  r.disable();
  const uint64_t before = h.changes();
  r.enable();
  r.disable();
  EXPECT_EQ(h.changes(), before) << "enable of an armed descriptor and disable are free";
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  // Reported to nobody, the handle not being enabled: not a find, the wait
  // goes on to its limit.
  const stime_t start = sthread_t::clock_now();
  EXPECT_EQ(look(h, 100).err_num(), stTIMEOUT);
  EXPECT_GE(elapsed_ms(start), 90);
  EXPECT_EQ(log, "");
  EXPECT_EQ(look(h, 0).err_num(), stTIMEOUT) << "a readiness nobody waits for is left alone";
  r.enable();
  ASSERT_FALSE(look(h, 1000).is_error());
  EXPECT_EQ(log, "r");
  h.stop(r);
}

// A reader and a writer on one descriptor: each is dispatched for its own
// kind only, the writer once the descriptor becomes writable after the
// reader's dispatch.
TEST(SfileHandler, EpollWatchesTheOtherKindAgainAfterADispatch) {
  sfile_handler_epoll_t h;
  socket_pair sp;
  fill(sp.fd[0]);
  std::string log;
  log_hdl_t r(sp.fd[0], sfile_common_t::rd, log, 'r');
  log_hdl_t w(sp.fd[0], sfile_common_t::wr, log, 'w');
  for (log_hdl_t* x : {&r, &w}) {
    ASSERT_FALSE(h.start(*x).is_error());
    x->enable();
  }
  ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
  ASSERT_FALSE(look(h, 1000).is_error());
  EXPECT_EQ(log, "r");
  r.disable();
  log.clear();
  drain(sp.fd[1]);
  ASSERT_FALSE(look(h, 1000).is_error());
  EXPECT_EQ(log, "W");
  for (log_hdl_t* x : {&r, &w}) h.stop(*x);
}

// Processor milliseconds this process used so far.
double cpu_ms() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A reader dispatched and waiting again finds its descriptor still armed (no
// system call between two reads); a readiness that stays while nobody waits,
// data left unread or the peer's hang-up, is disarmed once and neither ends
// a wait nor keeps it busy, and a waiter that comes back still sees it.
TEST(SfileHandler, EpollKeepsAReaderArmedAndDisarmsAReadinessNobodyWaitsFor) {
  enum left { data, hang_up };
  for (const left what : {data, hang_up}) {
    sfile_handler_epoll_t h;
    socket_pair sp;
    std::string log;
    log_hdl_t r(sp.fd[0], sfile_common_t::rd, log, 'r');
    ASSERT_FALSE(h.start(r).is_error());
    r.enable();
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
      ASSERT_FALSE(look(h, 1000).is_error()) << round;
      // What a waiting handle does when it is woken, then the reader's turn.
      r.disable();
      drain(sp.fd[0]);
      const uint64_t before = h.changes();
      r.enable();
      EXPECT_EQ(h.changes(), before) << "waiting again costs no system call, round " << round;
    }
    EXPECT_EQ(log, "rrr");
    r.disable();
    if (what == data) {
      ASSERT_EQ(write(sp.fd[1], "y", 1), 1);
    } else {
      close(sp.fd[1]);
      sp.fd[1] = -1;
    }
    const uint64_t before = h.changes();
    for (int look_no = 0; look_no < 2; ++look_no) {
      const stime_t start = sthread_t::clock_now();
      const double cpu = cpu_ms();
      EXPECT_EQ(look(h, 100).err_num(), stTIMEOUT) << what << " " << look_no;
      EXPECT_GE(elapsed_ms(start), 90) << what << " " << look_no;
      EXPECT_LT(cpu_ms() - cpu, 50) << "the wait slept, " << what << " " << look_no;
    }
    EXPECT_EQ(h.changes(), before + 1) << "disarmed once, " << what;
    EXPECT_EQ(log, "rrr");
    r.enable();
    ASSERT_FALSE(look(h, 1000).is_error()) << what;
    EXPECT_EQ(log, "rrrr") << "the readiness left is seen by the waiter that came back";
    h.stop(r);
  }
}

// A descriptor closed after its handles stopped and its number opened again
// is a new file: its readiness is seen.
TEST(SfileHandler, EpollWatchesADescriptorNumberOpenedAgain) {
  sfile_handler_epoll_t h;
  std::string log;
  int number = -1;
  for (int round = 0; round < 2; ++round) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (round == 1) {
      // The new pipe takes the numbers of the closed one.
      ASSERT_EQ(p[0], number);
    }
    number = p[0];
    log_hdl_t r(p[0], sfile_common_t::rd, log, static_cast<char>('a' + round));
    ASSERT_FALSE(h.start(r).is_error());
    r.enable();
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_FALSE(look(h, 1000).is_error()) << round;
    h.stop(r);
    close(p[0]);
    close(p[1]);
  }
  EXPECT_EQ(log, "ab");
}

// A regular file cannot be watched by epoll; as with poll it is always ready.
TEST(SfileHandler, EpollTakesARegularFileAsAlwaysReady) {
  sfile_handler_epoll_t h;
  char name[] = "/tmp/sfile_epoll_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  std::string log;
  log_hdl_t r(fd, sfile_common_t::rd, log, 'f');
  ASSERT_FALSE(h.start(r).is_error());
  r.enable();
  const stime_t start = sthread_t::clock_now();
  ASSERT_FALSE(look(h, 5000).is_error());
  EXPECT_LT(elapsed_ms(start), 1000) << "no wait for a descriptor that is always ready";
  EXPECT_EQ(log, "f");
  r.disable();
  EXPECT_EQ(look(h, 0).err_num(), stTIMEOUT) << "disabled, it makes no wait return";
  h.stop(r);
  close(fd);
}

// More descriptors ready than one wait takes, each re-enabled after its
// dispatch and never drained: every one is served within two looks, under
// each kind of handler, so descriptors that stay ready starve nobody.
TEST(SfileHandler, ManyReadyDescriptorsAreAllServedWithinTwoLooks) {
  constexpr int kPairs = sfile_handler_epoll_t::max_events + 44;
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 2 * kPairs + 64) GTEST_SKIP() << "descriptor limit too low";
  for (const char* kind : kKinds) {
    std::unique_ptr<sfile_handler_t> h(new_handler(kind));
    std::vector<std::unique_ptr<socket_pair>> pairs;
    std::vector<std::string> logs(kPairs);
    std::vector<std::unique_ptr<log_hdl_t>> handles;
    for (int i = 0; i < kPairs; ++i) {
      pairs.push_back(std::make_unique<socket_pair>());
      ASSERT_EQ(write(pairs.back()->fd[1], "x", 1), 1);
      handles.push_back(
          std::make_unique<log_hdl_t>(pairs.back()->fd[0], sfile_common_t::rd, logs[i], 'r'));
      ASSERT_FALSE(h->start(*handles.back()).is_error());
      handles.back()->enable();
    }
    for (int round = 0; round < 2; ++round) ASSERT_FALSE(look(*h, 1000).is_error()) << kind;
    for (int i = 0; i < kPairs; ++i) EXPECT_FALSE(logs[i].empty()) << kind << " " << i;
    // One that becomes ready among the busy ones is served within two looks.
    socket_pair late;
    std::string late_log;
    log_hdl_t l(late.fd[0], sfile_common_t::rd, late_log, 'l');
    ASSERT_FALSE(h->start(l).is_error());
    l.enable();
    ASSERT_EQ(write(late.fd[1], "x", 1), 1);
    for (int round = 0; round < 2; ++round) ASSERT_FALSE(look(*h, 1000).is_error()) << kind;
    EXPECT_EQ(late_log.substr(0, 1), "l") << kind;
    h->stop(l);
    for (auto& x : handles) h->stop(*x);
  }
}

// A thread waiting on a socket through the process's handler wakes when
// data comes, when the peer closes, and when its time runs out.
TEST(SfileHandle, AWaitingThreadWakesOnDataOnHangUpAndOnItsTimeOut) {
  enum what { data, hang_up, nothing };
  const struct {
    what event;
    timeout_in_ms timeout;
    uint32_t rc;
  } cases[] = {{data, WAIT_FOREVER, 0}, {hang_up, WAIT_FOREVER, 0}, {nothing, 50, stTIMEOUT}};
  for (const auto& c : cases) {
    socket_pair sp;
    sfile_read_hdl_t r(sp.fd[0]);
    w_rc_t got = RC(fcINTERNAL);
    fn_thread_t waiter([&] { got = r.wait(c.timeout); });
    W_COERCE(waiter.fork());
    sthread_t::yield();
    ASSERT_EQ(waiter.status(), sthread_t::t_blocked);
    const stime_t start = sthread_t::clock_now();
    if (c.event == data) {
      ASSERT_EQ(write(sp.fd[1], "x", 1), 1);
    }
    if (c.event == hang_up) {
      close(sp.fd[1]);
      sp.fd[1] = -1;
    }
    W_COERCE(waiter.wait(5000));
    EXPECT_EQ(got.is_error() ? got.err_num() : 0u, c.rc) << c.event;
    if (c.event == nothing) {
      EXPECT_GE(elapsed_ms(start), 40) << "woken before its time";
    }
  }
}

}  // namespace
