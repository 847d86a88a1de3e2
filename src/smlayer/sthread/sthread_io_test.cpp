// Tests of the thread file I/O interface: the handle table and its limits,
// the choice between in-process and helper-served disks, short transfers and
// seeks, the shared buffer set-up and the I/O report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sdisk_test_util.h"
#include "sdisk_vexlor.h"
#include "sthread.h"

namespace {

using b = sdisk_base_t;

// A handle number is 4000 plus the slot, so a table of 20 slots gives out 4000 to 4019 in rising
// order as long as nothing is closed. The count check in open() has to come before the slot
// search, because that search runs until it meets an empty slot and has no bound of its own.
TEST(ThreadIo, TwentyFirstOpenFailsAndTheLowestFreeHandleIsReused) {
  w_testing::temp_dir dir;
  std::string path = make_file(dir, "f", "x");
  std::vector<int> fds;
  for (int i = 0; i < sthread_t::open_max; i++) {
    int fd = -1;
    ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, fd).is_error());
    EXPECT_EQ(fd, 4000 + i);
    fds.push_back(fd);
  }
  int fd = 0;
  // The refusal leaves through the open_count check, but fd was already set to -1 at the top of
  // open(), so the 0 stored here is overwritten.
  EXPECT_EQ(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, fd).err_num(),
            stTOOMANYOPEN);
  EXPECT_EQ(fd, -1);
  // Slot 11 is freed before slot 5. The next open still gets 4005, because the search starts at
  // slot 0 each time and takes no account of which slot was freed last.
  ASSERT_FALSE(sthread_t::close(4011).is_error());
  ASSERT_FALSE(sthread_t::close(4005).is_error());
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, fd).is_error());
  EXPECT_EQ(fd, 4005);
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, fd).is_error());
  EXPECT_EQ(fd, 4011);
  // The two reopened handles came back under numbers already in fds, so this loop closes all 20
  // and leaves the table empty for the tests that follow.
  for (int f : fds) EXPECT_FALSE(sthread_t::close(f).is_error());
  EXPECT_EQ(sthread_t::close(4000).err_num(), stBADFD) << "already closed";
}

// Each operation looks its handle up through disk_of() before it does anything else, so a bad
// number gives stBADFD without touching a disk object or the I/O counters.
TEST(ThreadIo, HandlesOutsideTheTableAreBadForEveryOperation) {
  char buf[4];
  b::iovec_t v = {buf, 4};
  b::filestat_t st;
  b::disk_geometry_t g;
  bool raw = true;
  int64_t pos = 0;
  // With the base at 4000 these become slots -1, 20, 19 and -4001. Slot 19 is inside the table and
  // fails because it is empty, which holds as long as no other test has left a handle open there.
  for (int fd : {3999, 4020, 4019, -1}) {
    w_rc_t results[] = {sthread_t::close(fd),
                        sthread_t::read(fd, buf, 4),
                        sthread_t::write(fd, buf, 4),
                        sthread_t::readv(fd, &v, 1),
                        sthread_t::writev(fd, &v, 1),
                        sthread_t::pread(fd, buf, 4, 0),
                        sthread_t::pwrite(fd, buf, 4, 0),
                        sthread_t::fsync(fd),
                        sthread_t::ftruncate(fd, 0),
                        sthread_t::lseek(fd, 0, SEEK_SET, pos),
                        sthread_t::lseek(fd, 0, SEEK_SET),
                        sthread_t::fstat(fd, st),
                        sthread_t::fgetgeometry(fd, g),
                        sthread_t::fisraw(fd, raw)};
    for (auto& rc : results) EXPECT_EQ(rc.err_num(), stBADFD) << fd;
    // raw starts as true, and fisraw() clears it before calling fstat(), so a failed call still
    // leaves a definite answer.
    EXPECT_FALSE(raw);
  }
}

TEST(ThreadIo, ReadPastTheEndIsShortEvenThoughTheBytesArrived) {
  w_testing::temp_dir dir;
  std::string path = make_file(dir, "f", "0123456789");
  int fd = -1;
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, fd).is_error());
  char buf[16] = {};
  // The disk call itself succeeds and moves 10 bytes. The error comes from comparing 10 with the
  // 16 asked for, so the data is already in buf, and the zeroed tail of buf ends the string for
  // the next check.
  EXPECT_EQ(sthread_t::read(fd, buf, 16).err_num(), stSHORTIO);
  EXPECT_STREQ(buf, "0123456789");
  // Offset 8 of a 10-byte file leaves 2 of the 4 bytes, and offset 100 leaves none. Both count as
  // short, so a caller can't tell end of file from a partial read by the error code. Offset 6 plus
  // 4 ends exactly at 10 and passes.
  EXPECT_EQ(sthread_t::pread(fd, buf, 4, 8).err_num(), stSHORTIO);
  EXPECT_EQ(sthread_t::pread(fd, buf, 4, 100).err_num(), stSHORTIO) << "end of file";
  EXPECT_FALSE(sthread_t::pread(fd, buf, 4, 6).is_error());
  b::iovec_t v[2] = {{buf, 5}, {buf + 5, 6}};
  // The first read() left the file position at the end. Without this rewind readv() would move 0
  // bytes and be short for a different reason than the one tested: 5 + 6 = 11 bytes asked, 10
  // there.
  ASSERT_FALSE(sthread_t::lseek(fd, 0, SEEK_SET).is_error());
  EXPECT_EQ(sthread_t::readv(fd, v, 2).err_num(), stSHORTIO);
  EXPECT_FALSE(sthread_t::close(fd).is_error());
}

TEST(ThreadIo, OnlyAnAbsoluteSeekThatLandsElsewhereIsShort) {
  // /dev/null answers every seek with position 0.
  int fd = -1;
  ASSERT_FALSE(sthread_t::open("/dev/null", b::io_rdwr | b::io_local, 0, fd).is_error());
  // The three-argument lseek() compares the position reached with the offset asked for, here 0
  // against 100. It does so for SEEK_SET alone, since with SEEK_CUR the offset is relative and
  // need not equal the resulting position.
  EXPECT_EQ(sthread_t::lseek(fd, 100, SEEK_SET).err_num(), stSHORTSEEK);
  EXPECT_FALSE(sthread_t::lseek(fd, 100, SEEK_CUR).is_error());
  EXPECT_FALSE(sthread_t::lseek(fd, 0, SEEK_SET).is_error());
  int64_t pos = -1;
  // The overload with pos makes no comparison. It hands back the position reached and leaves the
  // caller to judge it.
  EXPECT_FALSE(sthread_t::lseek(fd, 100, SEEK_SET, pos).is_error());
  EXPECT_EQ(pos, 0);
  bool raw = true;
  EXPECT_FALSE(sthread_t::fisraw(fd, raw).is_error());
  EXPECT_FALSE(raw);
  EXPECT_FALSE(sthread_t::close(fd).is_error());
}

TEST(ThreadIo, WithoutASharedBufferOnlyLocalDisksOpen) {
  // The address 8 is a marker that is never dereferenced. With no buffer set up, a size of 0
  // passes through both branches of set_bufsize() without assigning buf.
  char* buf = reinterpret_cast<char*>(8);
  EXPECT_FALSE(sthread_t::set_bufsize(0, buf).is_error()) << "nothing to shut down";
  EXPECT_EQ(buf, reinterpret_cast<char*>(8)) << "left as it was";
  w_testing::temp_dir dir;
  std::string path = make_file(dir, "f", "x");
  int fd = 0;
  testing::internal::CaptureStderr();
  // Without io_local and without a disk handler, open() gives up before it fills a slot or raises
  // open_count, which is why the report below shows open_count=0.
  w_rc_t rc = sthread_t::open(path.c_str(), b::io_rdonly, 0, fd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Set_bufsize needed for vexlor I/O\n");
  EXPECT_EQ(rc.err_num(), fcINTERNAL);
  EXPECT_EQ(fd, -1);
  std::ostringstream report;
  sthread_t::dump_io(report);
  // The whole text is compared, so this relies on earlier tests having closed their handles and on
  // the helper name being back at its default, which the fixture's TearDown sees to.
  EXPECT_EQ(report.str(),
            "I/O: open_max=20 open_count=0 in_progress=0 vexlor=vexlor\nDisk R/W not enabled\n");
}

TEST(ThreadIo, CountsCallsByKind) {
  w_testing::temp_dir dir;
  std::string path = dir.file("f");
  int fd = -1;
  ASSERT_FALSE(
      sthread_t::open(path.c_str(), b::io_rdwr | b::io_create | b::io_local, 0600, fd).is_error());
  // The snapshot is taken after open(), and the checks below use differences, because SthreadStats
  // is shared by the whole process and already holds counts from other tests.
  sthread_stats before = SthreadStats;
  char buf[8] = "abcdefg";
  ASSERT_FALSE(sthread_t::write(fd, buf, 8).is_error());
  ASSERT_FALSE(sthread_t::pread(fd, buf, 8, 0).is_error());
  ASSERT_FALSE(sthread_t::fsync(fd).is_error());
  ASSERT_FALSE(sthread_t::ftruncate(fd, 2).is_error());
  EXPECT_EQ(SthreadStats.io - before.io, 4u);
  EXPECT_EQ(SthreadStats.read - before.read, 1u);
  EXPECT_EQ(SthreadStats.write - before.write, 1u);
  EXPECT_EQ(SthreadStats.sync - before.sync, 1u);
  EXPECT_EQ(SthreadStats.trunc - before.trunc, 1u);
  EXPECT_EQ(SthreadStats.local_io - before.local_io, 4u);
  // Each call ends before the next begins, so the in-progress count goes from 0 to 1 and back and
  // never reaches the 2 at which a call counts as concurrent.
  EXPECT_EQ(SthreadStats.ccio - before.ccio, 0u);
  EXPECT_FALSE(sthread_t::close(fd).is_error());
}

// The shared buffer makes handles without io_local helper-served.
class ThreadIoHelpers : public ::testing::Test {
 protected:
  // The name has to be set first, because set_bufsize() passes the current name on when it makes
  // the disk handler.
  void SetUp() override {
    sthread_t::set_vexlor_name(VEXLOR_PATH);
    _buf = sthread_t::set_bufsize(1 << 20);
    ASSERT_NE(_buf, nullptr);
  }
  // Shutting down fails with stINUSE while a helper-served handle is in the table, so each test
  // must close its own. The two-argument form is used because the other one returns null for size
  // 0 whether or not it failed.
  void TearDown() override {
    char* buf = nullptr;
    EXPECT_FALSE(sthread_t::set_bufsize(0, buf).is_error());
    sthread_t::set_vexlor_name("vexlor");
  }
  char* _buf = nullptr;
  w_testing::temp_dir _dir;
};

// The refusal comes before buf or the handler is touched, so the buffer from SetUp stays in use.
// The one-argument form has no error to return, so it prints the failure and gives null.
TEST_F(ThreadIoHelpers, SecondBufferIsRefused) {
  char* buf = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sthread_t::set_bufsize(4096, buf).err_num(), fcINTERNAL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't re-allocate disk buffer\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(sthread_t::set_bufsize(4096), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Hidden Failure: set_bufsize(4096):\n"),
            std::string::npos);
}

TEST_F(ThreadIoHelpers, HelperServedHandleReadsWritesAndReports) {
  int fd = -1;
  std::string path = _dir.file("f");
  ASSERT_FALSE(
      sthread_t::open(path.c_str(), b::io_rdwr | b::io_create | b::io_keep, 0600, fd).is_error());
  sthread_stats before = SthreadStats;
  memset(_buf, 'v', 8192);
  // Writing 8192 bytes at offset 8192 makes the file 16384 bytes long. The read goes to the second
  // 8192 bytes of the buffer, so the comparison is between two separate areas and not of the data
  // with itself.
  ASSERT_FALSE(sthread_t::pwrite(fd, _buf, 8192, 8192).is_error());
  ASSERT_FALSE(sthread_t::pread(fd, _buf + 8192, 8192, 8192).is_error());
  EXPECT_EQ(memcmp(_buf, _buf + 8192, 8192), 0);
  // From offset 12288 there are 4096 bytes left of the 8192 asked for. The short call is still
  // counted, which gives three helper transfers in all.
  EXPECT_EQ(sthread_t::pread(fd, _buf, 8192, 12288).err_num(), stSHORTIO);
  EXPECT_EQ(SthreadStats.diskrw_io - before.diskrw_io, 3u);
  EXPECT_EQ(SthreadStats.local_io - before.local_io, 0u);
  b::filestat_t st;
  ASSERT_FALSE(sthread_t::fstat(fd, st).is_error()) << "kept in-process descriptor";
  EXPECT_EQ(st.st_size, 16384);
  std::ostringstream report;
  sthread_t::dump_io(report);
  EXPECT_NE(report.str().find("open_count=1"), std::string::npos);
  EXPECT_NE(report.str().find("DUMP VEXLOR"), std::string::npos);
  EXPECT_NE(report.str().find("vexlor[0]:"), std::string::npos) << report.str();
  EXPECT_FALSE(sthread_t::close(fd).is_error());
}

TEST_F(ThreadIoHelpers, BufferIsKeptWhileHelperServedHandlesAreOpen) {
  int local = -1, served = -1;
  std::string path = make_file(_dir, "f", "abc");
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly | b::io_local, 0, local).is_error());
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdonly, 0, served).is_error());
  char* buf = nullptr;
  // set_bufsize(0) walks the table and each disk's inner() chain, and returns at the first
  // helper-served disk before anything is shut down. The local handle alone would not hold it
  // back.
  EXPECT_EQ(sthread_t::set_bufsize(0, buf).err_num(), stINUSE);
  ASSERT_FALSE(sthread_t::pread(served, _buf, 3, 0).is_error()) << "the helper still serves";
  EXPECT_EQ(std::string(_buf, 3), "abc");
  EXPECT_FALSE(sthread_t::close(served).is_error());
  EXPECT_FALSE(sthread_t::close(local).is_error());
}

// A helper that died can sync nothing: closing its handle reports the lost
// sync and still frees the handle, so the helpers can be ended afterwards.
TEST_F(ThreadIoHelpers, CloseAfterTheHelperDiedReportsTheLostSyncAndFreesTheHandle) {
  int fd = -1;
  const std::string path = make_file(_dir, "f", "abc");
  ASSERT_FALSE(sthread_t::open(path.c_str(), b::io_rdwr, 0, fd).is_error());
  auto* handler = static_cast<sdisk_handler_t*>(sthread_t::sdisk_handler);
  const pid_t helper = handler->helper_pid(0);
  // kill() treats 0 and negative numbers as process groups, so a pid that isn't positive must stop
  // the test here.
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  // The next request finds the helper gone.
  w_rc_t rc;
  // The helper may still answer for a moment after the signal, so the read is repeated up to 1000
  // times, 1 ms apart, until it fails.
  for (int i = 0; i < 1000 && !rc.is_error(); ++i) {
    rc = sthread_t::pread(fd, _buf, 3, 0);
    if (!rc.is_error()) ::usleep(1000);
  }
  EXPECT_EQ(rc.sys_err_num(), EIO);

  // close() keeps the sync error, closes the disk, empties the slot and lowers open_count, and
  // only then returns that error. The handle is therefore gone although the call failed.
  rc = sthread_t::close(fd);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), EIO);
  EXPECT_EQ(sthread_t::close(fd).err_num(), stBADFD) << "the handle is free";
  std::ostringstream report;
  sthread_t::dump_io(report);
  EXPECT_NE(report.str().find("open_count=0"), std::string::npos) << report.str();
  // TearDown ends the helpers: nothing holds them any more.
}

// A transfer that fails returns its own error before the byte counts are compared, so both paths
// give fcOS with ENOSPC and not stSHORTIO.
TEST_F(ThreadIoHelpers, FullDiskGivesTheSameErrorOnBothPaths) {
  int local = -1, served = -1;
  ASSERT_FALSE(sthread_t::open("/dev/full", b::io_wronly | b::io_local, 0, local).is_error());
  ASSERT_FALSE(sthread_t::open("/dev/full", b::io_wronly, 0, served).is_error());
  w_rc_t a = sthread_t::write(local, _buf, 512);
  w_rc_t c = sthread_t::write(served, _buf, 512);
  EXPECT_EQ(a.err_num(), fcOS);
  EXPECT_EQ(a.sys_err_num(), ENOSPC);
  EXPECT_EQ(c.err_num(), a.err_num());
  EXPECT_EQ(c.sys_err_num(), a.sys_err_num());
  EXPECT_FALSE(sthread_t::close(local).is_error());
  EXPECT_FALSE(sthread_t::close(served).is_error());
}

}  // namespace
