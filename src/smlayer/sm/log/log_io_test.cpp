// Tests of the log's I/O layer: positioned transfers, a force through the
// helper thread while other threads run and on the caller's own thread when
// none is ready, and the stop on a failed sync.
#include "log/log_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sfile_handler.h"
#include "sthread.h"
#include "w_testing.h"

namespace {

TEST(LogIo, PositionedTransfers) {
  w_testing::temp_dir dir;
  const int fd = ::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> out(8192, 'x'), in(8192);
  ASSERT_FALSE(log_io::write_durable(fd, out.data(), out.size(), 8192, true).is_error());
  ASSERT_FALSE(log_io::read_at(fd, in.data(), in.size(), 8192).is_error());
  EXPECT_EQ(in, out);
  // Before the end, the file reads zeros; past it, the read is refused.
  ASSERT_FALSE(log_io::read_at(fd, in.data(), 10, 0).is_error());
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(log_io::read_at(fd, in.data(), 10, 16384).err_num(), stEOF);
  EXPECT_EQ(log_io::read_at(fd, in.data(), 100, 16300).err_num(), stEOF);
  ::close(fd);
}

// A thread that runs until told to stop, yielding at every turn: while it
// lives, another thread is always ready.
struct spinner_t : public sthread_t {
  spinner_t() : sthread_t(t_regular, false, false, "spinner") {}
  void run() override {
    while (!stop) {
      ++turns;
      sthread_t::yield();
    }
  }
  volatile bool stop = false;
  long turns = 0;
};

TEST(LogIo, OtherThreadsRunDuringAForce) {
  w_testing::temp_dir dir;
  const int fd = ::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  spinner_t counter;
  ASSERT_FALSE(counter.fork().is_error());
  std::vector<char> block(8192, 'y');
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(log_io::write_durable(fd, block.data(), block.size(), 0, true).is_error());
  }
  counter.stop = true;
  ASSERT_FALSE(counter.wait().is_error());
  EXPECT_GT(counter.turns, 0);
  ::close(fd);
}

TEST(LogIo, SyncRunsOnTheCallerUnlessAnotherThreadIsReady) {
  // Alone, a sync or durable write is the caller's own system call; handing
  // it to a helper would only add a wake-up each way. With another thread
  // ready it goes to a helper, and the other thread runs meanwhile.
  w_testing::temp_dir dir;
  const int fd = ::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> block(8192, 'z');
  for (const bool other_ready : {false, true}) {
    SCOPED_TRACE(other_ready ? "another thread ready" : "alone");
    spinner_t spinner;
    if (other_ready) {
      ASSERT_FALSE(spinner.fork().is_error());
    }
    EXPECT_EQ(log_io::runs_inline(), !other_ready);
    const uint64_t syncs = log_io::sync_count();
    const uint64_t handoffs = log_io::handoff_count();
    log_io::sync(fd);
    ASSERT_FALSE(log_io::write_durable(fd, block.data(), block.size(), 0, true).is_error());
    EXPECT_EQ(log_io::sync_count() - syncs, 2u);
    EXPECT_EQ(log_io::handoff_count() - handoffs, other_ready ? 2u : 0u);
    if (other_ready) {
      spinner.stop = true;
      ASSERT_FALSE(spinner.wait().is_error());
      EXPECT_GT(spinner.turns, 0);
    }
  }
  std::vector<char> in(8192);
  ASSERT_FALSE(log_io::read_at(fd, in.data(), in.size(), 0).is_error());
  EXPECT_EQ(in, block);
  ::close(fd);
}

TEST(LogIo, PollingEventsWakesAThreadWhoseDescriptorBecameReady) {
  // After a sync made inline, the caller lets the idle thread poll once: a
  // thread whose descriptor became ready meanwhile is woken then, without
  // the caller having to block.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct reader_t : public sthread_t {
    explicit reader_t(int fd) : sthread_t(t_regular, false, false, "reader"), hdl(fd) {}
    void run() override { rc = hdl.wait(WAIT_FOREVER); }
    sfile_read_hdl_t hdl;
    w_rc_t rc;
  } reader(p[0]);
  ASSERT_FALSE(reader.fork().is_error());
  sthread_t::yield();  // the reader starts and blocks on its descriptor
  ASSERT_EQ(reader.status(), sthread_t::t_blocked);
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  EXPECT_EQ(reader.status(), sthread_t::t_blocked) << "woken before any poll";
  log_io::poll_events();
  EXPECT_NE(reader.status(), sthread_t::t_blocked);
  ASSERT_FALSE(reader.wait().is_error());
  EXPECT_FALSE(reader.rc.is_error()) << reader.rc;
  ::close(p[0]);
  ::close(p[1]);
}

TEST(LogIoDeathTest, FailedSyncStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // A pipe cannot be synced: fdatasync fails with EINVAL.
  EXPECT_DEATH(log_io::sync(p[0]), "fdatasync of the log failed");
  ::close(p[0]);
  ::close(p[1]);
}

TEST(LogIo, FailedWriteIsReturned) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  char b[16] = {};
  EXPECT_EQ(log_io::write_durable(p[1], b, sizeof b, 0, false).err_num(), fcOS);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
