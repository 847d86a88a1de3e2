// Tests of the log's I/O layer: positioned transfers, a force through the
// helper thread while other threads run, and the stop on a failed sync.
#include "log_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

TEST(LogIo, OtherThreadsRunDuringAForce) {
  w_testing::temp_dir dir;
  const int fd = ::open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct counter_t : public sthread_t {
    counter_t() : sthread_t(t_regular, false, false, "counter") {}
    void run() override {
      while (!stop) {
        ++turns;
        sthread_t::yield();
      }
    }
    volatile bool stop = false;
    long turns = 0;
  } counter;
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
