// Tests of the tests' fault layer: what a power loss leaves of unsynced
// writes under each loss model, failed and short operations at the nth
// call, failed syncs that lose data for good, and the crash of a process.
#include "sdisk_fault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdisk_io.h"
#include "sdisk_unix.h"
#include "sthread.h"
#include "w_testing.h"

namespace {

using b = sdisk_base_t;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A watched directory for one test; the layer is taken away at the end.
class SdiskFault : public ::testing::Test {
 protected:
  void SetUp() override { sdisk_fault::install(dir.path().string()); }
  void TearDown() override { sdisk_fault::uninstall(); }

  // A descriptor of a new file of the watched directory, as the log opens one.
  int open_log_file(const std::string& name) {
    const int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  static void put(int fd, const std::string& bytes, off_t off) {
    ASSERT_EQ(sdisk_fd_calls.pwrite(fd, bytes.data(), bytes.size(), off),
              static_cast<ssize_t>(bytes.size()));
  }
  ~SdiskFault() override {
    for (int fd : fds) ::close(fd);
  }

  w_testing::temp_dir dir{"tarv_fault"};
  std::vector<int> fds;
};

TEST_F(SdiskFault, DropAllLeavesWhatTheLastSyncMadeDurable) {
  const int fd = open_log_file("log.1");
  put(fd, std::string(1024, 'a'), 0);
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  put(fd, std::string(100, 'b'), 200);   // inside a synced sector
  put(fd, std::string(600, 'c'), 1024);  // past the synced end
  EXPECT_EQ(sdisk_fault::counts().pending, 2u);
  sdisk_fault::power_loss({sdisk_fault::drop_all, 512, 1});
  const std::string after = contents(dir.file("log.1"));
  ASSERT_EQ(after.size(), 1624u) << "the file keeps its length";
  EXPECT_EQ(after.substr(0, 1024), std::string(1024, 'a'));
  EXPECT_EQ(after.substr(1024), std::string(600, '\0'));
  EXPECT_EQ(sdisk_fault::counts().pending, 0u);
}

// Each sector of the result must be a state some order of the disk could
// have left: the keep-prefix model keeps writes in order and tears one.
TEST_F(SdiskFault, KeepPrefixKeepsWritesInOrderAndTearsOneAtAUnitBoundary) {
  const std::string w1(4096, '1'), w2(4096, '2'), w3(4096, '3');
  std::set<std::string> legal;
  for (int unit : {512, 4096}) {
    // Every legal result: k whole writes, then the next one torn at a unit
    // boundary of the file (or not begun).
    legal.clear();
    const int64_t offs[3] = {0, 2048, 4096};
    const std::string* writes[3] = {&w1, &w2, &w3};
    for (int k = 0; k <= 3; k++) {
      std::string img(8192, 'o');
      for (int i = 0; i < k; i++) img.replace(offs[i], 4096, *writes[i]);
      if (k == 3) {
        legal.insert(img);
        continue;
      }
      for (int64_t end = offs[k]; end < offs[k] + 4096; end = (end / unit + 1) * unit) {
        std::string torn = img;
        torn.replace(offs[k], end - offs[k], writes[k]->substr(0, end - offs[k]));
        legal.insert(torn);
      }
    }
    std::set<std::string> seen;
    for (uint64_t seed = 1; seed <= 60; seed++) {
      const std::string name = w_testing::numbered("f", unit) + w_testing::numbered(".", seed);
      const int fd = open_log_file(name);
      put(fd, std::string(8192, 'o'), 0);
      ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
      put(fd, w1, 0);
      put(fd, w2, 2048);
      put(fd, w3, 4096);
      sdisk_fault::power_loss({sdisk_fault::keep_prefix, unit, seed});
      const std::string got = contents(dir.file(name));
      EXPECT_TRUE(legal.count(got)) << "unit " << unit << " seed " << seed;
      seen.insert(got);
    }
    EXPECT_GE(seen.size(), 4u) << "seeds choose different outcomes, unit " << unit;
  }
}

TEST_F(SdiskFault, ReorderLetsALaterWriteSurviveAnEarlierOneWithinUnits) {
  bool later_without_earlier = false;
  for (int unit : {512, 4096}) {
    for (uint64_t seed = 1; seed <= 40; seed++) {
      const std::string name = w_testing::numbered("r", unit) + w_testing::numbered(".", seed);
      const int fd = open_log_file(name);
      put(fd, std::string(8192, 'o'), 0);
      ASSERT_EQ(sdisk_fd_calls.fsync(fd), 0);
      put(fd, std::string(4096, 'x'), 0);
      put(fd, std::string(4096, 'y'), 4096);
      sdisk_fault::power_loss({sdisk_fault::reorder, unit, seed});
      const std::string got = contents(dir.file(name));
      ASSERT_EQ(got.size(), 8192u);
      // Each unit is whole: all old or all new.
      for (int u = 0; u < 8192 / unit; u++) {
        const std::string part = got.substr(u * unit, unit);
        const char fresh = u * unit < 4096 ? 'x' : 'y';
        EXPECT_TRUE(part == std::string(unit, 'o') || part == std::string(unit, fresh))
            << "unit " << unit << " seed " << seed << " part " << u;
      }
      if (got[0] == 'o' && got[4096] == 'y') later_without_earlier = true;
    }
  }
  EXPECT_TRUE(later_without_earlier);
}

TEST_F(SdiskFault, NthWriteFailsOrIsShortAndFilesOutsideAreNotCounted) {
  struct {
    int err;
    ssize_t returned;  // by the failing call
    int errno_after;
    size_t on_file;  // bytes of the second write that reached the file
  } cases[] = {
      {ENOSPC, -1, ENOSPC, 0},
      {EIO, -1, EIO, 0},
      {sdisk_fault::short_io, 1024, 0, 1024},
  };
  w_testing::temp_dir outside;
  const int other = ::open(outside.file("x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = w_testing::numbered("w", n++);
    const int fd = open_log_file(name);
    sdisk_fault::fail_next(sdisk_fault::op_write, 2, c.err);
    put(fd, std::string(100, 'a'), 0);
    ASSERT_EQ(sdisk_fd_calls.pwrite(other, "z", 1, 0), 1) << "not watched, not counted";
    errno = 0;
    const std::string second(2048 + 100, 'b');
    EXPECT_EQ(sdisk_fd_calls.pwrite(fd, second.data(), second.size(), 100), c.returned);
    if (c.returned < 0) {
      EXPECT_EQ(errno, c.errno_after);
    }
    put(fd, "c", 5000);  // the rule fired once
    const std::string got = contents(dir.file(name));
    EXPECT_EQ(got.substr(100, c.on_file), std::string(c.on_file, 'b'));
    EXPECT_EQ(got[100 + c.on_file], '\0');
  }
  EXPECT_EQ(sdisk_fault::counts().failed, 3u);
  ::close(other);
}

TEST_F(SdiskFault, FullDiskRefusesNewSpaceButNotWritesInside) {
  const int fd = open_log_file("log.5");
  put(fd, std::string(4096, 'a'), 0);
  sdisk_fault::set_disk_full(true);
  put(fd, std::string(512, 'b'), 1024);
  errno = 0;
  EXPECT_EQ(sdisk_fd_calls.pwrite(fd, "c", 1, 4096), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(sdisk_fd_calls.fallocate(fd, 0, 4096), 0) << "claimed already";
  EXPECT_EQ(sdisk_fd_calls.fallocate(fd, 0, 8192), ENOSPC);
  const std::string path = dir.file("vol");
  int disk = -1;
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdwr | b::io_create | b::io_local, 0600, disk)
                   .is_error());
  EXPECT_EQ(sthread_t::pwrite(disk, "x", 1, 0).sys_err_num(), ENOSPC);
  sdisk_fault::set_disk_full(false);
  EXPECT_FALSE(sthread_t::pwrite(disk, "x", 1, 0).is_error());
  EXPECT_EQ(sdisk_fd_calls.fallocate(fd, 0, 8192), 0);
  put(fd, "c", 8191);
  ASSERT_FALSE(sthread_t::close(disk).is_error());
}

TEST_F(SdiskFault, RuleWithAPathCountsOnlyThatFilesOperations) {
  const int log = open_log_file("log.6");
  const int other = open_log_file("other");
  sdisk_fault::fail_next(sdisk_fault::op_write, 2, EIO, "log.6");
  put(log, "a", 0);
  put(other, "b", 0);
  put(other, "b", 1);
  errno = 0;
  EXPECT_EQ(sdisk_fd_calls.pwrite(log, "a", 1, 1), -1) << "the second write of log.6";
  EXPECT_EQ(errno, EIO);
  put(log, "a", 1);
}

// A failed sync drops the write-back of the file's pages: a retried sync
// reports success, but a power loss shows the data never reached the disk.
TEST_F(SdiskFault, FailedSyncLosesTheWritesEvenWhenARetrySucceeds) {
  const int fd = open_log_file("log.2");
  put(fd, std::string(512, 'a'), 0);
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  put(fd, std::string(512, 'b'), 0);
  sdisk_fault::fail_next(sdisk_fault::op_sync, 1, EIO);
  errno = 0;
  EXPECT_EQ(sdisk_fd_calls.fdatasync(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sdisk_fd_calls.fdatasync(fd), 0) << "the retry looks successful";
  put(fd, std::string(10, 'c'), 512);
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  for (auto loss : {sdisk_fault::keep_prefix, sdisk_fault::reorder}) {
    sdisk_fault::power_loss({loss, 512, 3});
    const std::string got = contents(dir.file("log.2"));
    EXPECT_EQ(got.substr(0, 512), std::string(512, 'a')) << "lost for good";
    EXPECT_EQ(got.substr(512), std::string(10, 'c')) << "synced after the failure";
  }
}

// A sync makes durable what was written before it began; a write that
// lands while it runs may still be lost, as on a disk. The system's
// fdatasync under the layer is replaced by one that lets a second write in
// while the sync is under way.
class SdiskFaultSyncRace : public SdiskFault {
 protected:
  void SetUp() override {
    saved_ = sdisk_fd_calls;
    sdisk_fd_calls.fdatasync = slow_fdatasync;
    SdiskFault::SetUp();  // the layer calls the slow sync as the system's
  }
  void TearDown() override {
    SdiskFault::TearDown();
    sdisk_fd_calls = saved_;
  }
  // Runs during the sync, before the disk is told to flush.
  static inline std::function<void()> during_sync;
  static int slow_fdatasync(int fd) {
    if (during_sync) during_sync();
    return ::fdatasync(fd);
  }
  sdisk_fd_calls_t saved_{};
};

TEST_F(SdiskFaultSyncRace, WriteLandingDuringASyncIsNotMadeDurableByIt) {
  const int fd = open_log_file("log.7");
  put(fd, std::string(512, 'a'), 0);
  put(fd, std::string(512, 'b'), 512);
  // Another thread writes while the sync runs: one sector over a write the
  // sync covers, one past them.
  during_sync = [fd] {
    std::thread t([fd] {
      put(fd, std::string(512, 'c'), 512);
      put(fd, std::string(512, 'd'), 1024);
    });
    t.join();
  };
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  during_sync = nullptr;
  EXPECT_EQ(sdisk_fault::counts().pending, 2u) << "the two writes made during the sync";
  sdisk_fault::power_loss({sdisk_fault::drop_all, 512, 1});
  const std::string got = contents(dir.file("log.7"));
  ASSERT_EQ(got.size(), 1536u);
  EXPECT_EQ(got.substr(0, 512), std::string(512, 'a'));
  EXPECT_EQ(got.substr(512, 512), std::string(512, 'b')) << "what the sync found is durable";
  EXPECT_EQ(got.substr(1024), std::string(512, '\0')) << "written during the sync: lost";

  // A sync after them makes them durable.
  put(fd, std::string(512, 'c'), 512);
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  EXPECT_EQ(sdisk_fault::counts().pending, 0u);
  sdisk_fault::power_loss({sdisk_fault::drop_all, 512, 1});
  EXPECT_EQ(contents(dir.file("log.7")).substr(512, 512), std::string(512, 'c'));
}

TEST_F(SdiskFault, CutFileForgetsWritesPastItsEnd) {
  const int fd = open_log_file("log.3");
  put(fd, std::string(2048, 'a'), 0);
  ASSERT_EQ(sdisk_fd_calls.fsync(fd), 0);
  put(fd, std::string(2048, 'b'), 0);
  ASSERT_EQ(sdisk_fd_calls.ftruncate(fd, 700), 0);
  sdisk_fault::power_loss({sdisk_fault::drop_all, 512, 1});
  EXPECT_EQ(contents(dir.file("log.3")), std::string(700, 'a'));
}

// Disks of the thread file interface are wrapped: positioned, plain and
// vector writes are recorded and a disk sync makes them durable.
TEST_F(SdiskFault, DisksOfTheFileInterfaceAreRecordedAndSynced) {
  const std::string path = dir.file("vol");
  int fd = -1;
  ASSERT_FALSE(
      sthread_t::open(path.c_str(), b::io_rdwr | b::io_create | b::io_local, 0600, fd).is_error());
  std::string a(1024, 'a'), v1(512, 'v'), v2(512, 'w');
  ASSERT_FALSE(sthread_t::pwrite(fd, a.data(), 1024, 0).is_error());
  ASSERT_FALSE(sthread_t::fsync(fd).is_error());
  ASSERT_FALSE(sthread_t::pwrite(fd, std::string(512, 'p').data(), 512, 0).is_error());
  ASSERT_FALSE(sthread_t::lseek(fd, 512, SEEK_SET).is_error());
  b::iovec_t iov[2] = {{v1.data(), 512}, {v2.data(), 512}};
  ASSERT_FALSE(sthread_t::writev(fd, iov, 2).is_error());
  EXPECT_EQ(sdisk_fault::counts().pending, 3u) << "one per element of a vector";

  sdisk_fault::fail_next(sdisk_fault::op_write, 1, sdisk_fault::short_io);
  EXPECT_EQ(sthread_t::pwrite(fd, a.data(), 1024, 0).err_num(), stSHORTIO)
      << "a short write is reported, not taken as success";
  sdisk_fault::fail_next(sdisk_fault::op_write, 1, ENOSPC);
  EXPECT_EQ(sthread_t::write(fd, a.data(), 512).sys_err_num(), ENOSPC);
  sdisk_fault::fail_next(sdisk_fault::op_sync, 1, EIO);
  EXPECT_EQ(sthread_t::fsync(fd).sys_err_num(), EIO);

  sdisk_fault::power_loss({sdisk_fault::reorder, 512, 9});
  EXPECT_EQ(contents(path), std::string(1024, 'a') + std::string(512, '\0'))
      << "every write since the last good sync is lost with the failed one";
  ASSERT_FALSE(sthread_t::close(fd).is_error());
}

using SdiskFaultDeathTest = SdiskFault;

TEST_F(SdiskFaultDeathTest, CrashAtTheNthWriteEndsTheProcessAfterThePowerLoss) {
  const int fd = open_log_file("log.4");
  put(fd, std::string(512, 'a'), 0);
  ASSERT_EQ(sdisk_fd_calls.fdatasync(fd), 0);
  EXPECT_EXIT(
      {
        sdisk_fault::crash_at(sdisk_fault::op_write, 2, {sdisk_fault::drop_all, 512, 1});
        (void)sdisk_fd_calls.pwrite(fd, "bbbb", 4, 0);
        (void)sdisk_fd_calls.pwrite(fd, "cccc", 4, 600);
        std::_Exit(0);  // not reached
      },
      ::testing::ExitedWithCode(sdisk_fault::crash_exit_code), "");
  const std::string got = contents(dir.file("log.4"));
  EXPECT_EQ(got.substr(0, 512), std::string(512, 'a'));
  EXPECT_EQ(got.substr(600, 4), std::string(4, '\0'));
}

// A power loss on one thread while another reads a watched volume: the
// reader never gets the bytes the loss puts back (it waits for the end of
// the process instead), so a storage manager running on cannot take the
// loss's work for damage of its own and fail before the crash ends it.
// Runs in the child: a durable page of 'a', an unsynced 'b' over it, a
// thread reading it in a loop (status 4 if it ever reads anything but 'b'),
// then the loss, which puts the 'a' back.
[[noreturn]] void read_while_the_power_fails(const std::string& path) {
  constexpr int n = 8192;
  sdisk_t* raw = nullptr;
  if (sdisk_unix_t::make(path.c_str(), b::io_rdwr | b::io_create, 0600, raw).is_error()) {
    std::_Exit(2);
  }
  std::unique_ptr<sdisk_t> disk(sdisk_open_hook(raw, path.c_str()));
  const std::string durable(n, 'a');
  const std::string later(n, 'b');
  int done = 0;
  if (disk->pwrite(durable.data(), n, 0, done).is_error() || disk->sync().is_error() ||
      disk->pwrite(later.data(), n, 0, done).is_error()) {
    std::_Exit(2);
  }
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::string got(n, '\0');
    for (;;) {
      int d = 0;
      if (disk->pread(got.data(), n, 0, d).is_error() || d != n) std::_Exit(3);
      if (got != later) std::_Exit(4);
      reads++;
    }
  });
  while (reads.load() < 10) std::this_thread::yield();
  sdisk_fault::crash({sdisk_fault::drop_all, 512, 1});
}

TEST_F(SdiskFaultDeathTest, ReadRacingAPowerLossNeverSeesTheFilesRewritten) {
  const std::string path = dir.file("vol");
  EXPECT_EXIT(read_while_the_power_fails(path),
              ::testing::ExitedWithCode(sdisk_fault::crash_exit_code), "");
  EXPECT_TRUE(contents(path) == std::string(8192, 'a')) << "the loss is applied whole";
}

}  // namespace
