// Tests of the log's I/O layer: positioned transfers, a force through the
// helper thread while other threads run and on the caller's own thread when
// none is ready, and the stop on a failed sync.
#include "log/log_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sdisk_io.h"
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

// A thread that waits for its descriptor to become ready, then notes that
// it ran.
struct reader_t : public sthread_t {
  explicit reader_t(int fd) : sthread_t(t_regular, false, false, "reader"), hdl(fd) {}
  void run() override {
    rc = hdl.wait(WAIT_FOREVER);
    ran = true;
  }
  sfile_read_hdl_t hdl;
  w_rc_t rc;
  std::atomic<bool> ran{false};
};

TEST(LogIo, PollingEventsWakesAThreadWhoseDescriptorBecameReady) {
  // After a sync made inline, the caller lets the idle thread poll once: a
  // thread whose descriptor became ready meanwhile is woken then, without
  // the caller having to block.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  reader_t reader(p[0]);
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

// The directory sync the tests below put in place of fsync: it makes the
// reader's descriptor ready, then lasts until the reader has run (ten
// seconds at most).
struct slow_dir_sync {
  static inline int wake_fd = -1;
  static inline const reader_t* reader = nullptr;
  static inline std::atomic<bool> timed_out{false};
  static int fsync(int fd) {
    const char x = 1;
    if (::write(wake_fd, &x, 1) != 1) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reader->ran.load()) {
      if (std::chrono::steady_clock::now() > end) {
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::fsync(fd);
  }
};

TEST(LogIo, AThreadWokenDuringADirectorySyncRunsBeforeItEnds) {
  // A directory's sync may wait behind much of the disk's queue: it runs on
  // a helper even with no other thread ready, and a thread whose read
  // completes meanwhile goes on at once.
  w_testing::temp_dir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  reader_t reader(p[0]);
  slow_dir_sync::wake_fd = p[1];
  slow_dir_sync::reader = &reader;
  slow_dir_sync::timed_out = false;
  ASSERT_FALSE(reader.fork().is_error());
  sthread_t::yield();  // the reader starts and blocks on its descriptor
  ASSERT_EQ(reader.status(), sthread_t::t_blocked);
  const sdisk_fd_calls_t saved = sdisk_fd_calls;
  sdisk_fd_calls.fsync = slow_dir_sync::fsync;
  log_io::sync_dir(dir.path().c_str());
  sdisk_fd_calls = saved;
  EXPECT_FALSE(slow_dir_sync::timed_out.load()) << "the reader ran only after the sync";
  ASSERT_FALSE(reader.wait().is_error());
  EXPECT_FALSE(reader.rc.is_error()) << reader.rc;
  ::close(p[0]);
  ::close(p[1]);
}

TEST(LogIoDeathTest, FailedDirectorySyncStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  w_testing::temp_dir dir;
  EXPECT_DEATH(
      {
        sdisk_fd_calls.fsync = [](int) {
          errno = EIO;
          return -1;
        };
        log_io::sync_dir(dir.path().c_str());
      },
      "fsync of the log directory failed");
}

}  // namespace
