// Tests of disks served by vexlor helpers through the helper manager: the
// transfers and their outcome, the checks made before anything is sent, the
// port table, helpers that cannot start or that die, and other threads
// running while a helper's read or write is pending.
#include "sdisk_vexlor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdisk_test_util.h"
#include "sthread_test_util.h"

namespace {

using b = sdisk_base_t;

class HelperDisk : public ::testing::Test {
 protected:
  static constexpr uint32_t bufsize = 1 << 20;

  void SetUp() override {
    w_rc_t rc = sdisk_handler_t::make(bufsize, VEXLOR_PATH, _handler);
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  void TearDown() override {
    _disks.clear();
    if (_handler != nullptr) {
      EXPECT_FALSE(_handler->shutdown().is_error());
      delete _handler;
    }
  }

  sdisk_vexlor_t* open(const std::string& path, int flags, w_rc_t* result = nullptr) {
    sdisk_t* d = nullptr;
    w_rc_t rc = sdisk_vexlor_t::make(*_handler, path.c_str(), flags, 0600, d);
    if (result != nullptr) {
      *result = rc;
    } else {
      EXPECT_FALSE(rc.is_error()) << rc;
    }
    if (d == nullptr) return nullptr;
    _disks.emplace_back(d);
    return static_cast<sdisk_vexlor_t*>(d);
  }

  char* buf() { return _handler->ioBuffer(); }

  sdisk_handler_t* _handler = nullptr;
  std::vector<std::unique_ptr<sdisk_t>> _disks;
  w_testing::temp_dir _dir;
};

TEST_F(HelperDisk, WriteAndReadThroughTheHelperMoveThePosition) {
  sdisk_vexlor_t* d = open(_dir.file("f"), b::io_rdwr | b::io_create);
  ASSERT_NE(d, nullptr);
  memcpy(buf(), "helper-served bytes", 19);
  int done = 0;
  ASSERT_FALSE(d->write(buf(), 19, done).is_error());
  EXPECT_EQ(done, 19);
  int64_t pos = 0;
  ASSERT_FALSE(d->seek(0, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 19) << "a write without offset advances the position";

  w_rc_t rc = d->pread(buf() + 1000, 6, 7, done);
  ASSERT_FALSE(rc.is_error()) << rc;
  EXPECT_EQ(std::string(buf() + 1000, 6), "served");
  ASSERT_FALSE(d->seek(0, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 19) << "a positional read leaves the position";

  ASSERT_FALSE(d->seek(-13, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 6);
  b::iovec_t v[2] = {{buf() + 2000, 7}, {buf() + 3000, 6}};
  ASSERT_FALSE(d->readv(v, 2, done).is_error());
  EXPECT_EQ(done, 13);
  EXPECT_EQ(std::string(buf() + 2000, 7) + std::string(buf() + 3000, 6), "-served bytes");
  ASSERT_FALSE(d->seek(0, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 19);

  ASSERT_FALSE(d->pwrite(buf() + 3000, 5, 100, done).is_error());
  ASSERT_FALSE(d->truncate(50).is_error());
  ASSERT_FALSE(d->sync().is_error());
  struct stat s;
  ASSERT_EQ(::stat(_dir.file("f").c_str(), &s), 0);
  EXPECT_EQ(s.st_size, 50);
}

TEST_F(HelperDisk, ShortReadAndEndOfFileReportWhatMovedAndMoveThePositionByIt) {
  sdisk_vexlor_t* d = open(make_file(_dir, "small", "0123456789"), b::io_rdonly);
  int done = -1;
  ASSERT_FALSE(d->read(buf(), 8192, done).is_error());
  EXPECT_EQ(done, 10);
  int64_t pos = 0;
  ASSERT_FALSE(d->seek(0, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 10);
  ASSERT_FALSE(d->read(buf(), 8192, done).is_error());
  EXPECT_EQ(done, 0);
}

TEST_F(HelperDisk, HelperFailuresReachTheCallerAsTheInProcessPathGivesThem) {
  sdisk_vexlor_t* d = open("/dev/full", b::io_wronly);
  int done = 0;
  w_rc_t rc = d->write(buf(), 512, done);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOSPC);
  // The same on the in-process path.
  sdisk_t* local = nullptr;
  ASSERT_FALSE(sdisk_unix_t::make("/dev/full", b::io_wronly, 0, local).is_error());
  w_rc_t in_process = local->write(buf(), 512, done);
  EXPECT_EQ(in_process.err_num(), rc.err_num());
  EXPECT_EQ(in_process.sys_err_num(), rc.sys_err_num());
  delete local;
  // Sync of a device that cannot sync succeeds on both paths.
  sdisk_vexlor_t* null = open("/dev/null", b::io_rdwr);
  EXPECT_FALSE(null->sync().is_error());
}

TEST_F(HelperDisk, BadBuffersAreRefusedBeforeAnythingIsSent) {
  sdisk_vexlor_t* d = open(make_file(_dir, "f", std::string(100, 'x')), b::io_rdwr);
  char outside[16];
  int done = 0;
  EXPECT_EQ(d->read(outside, 16, done).err_num(), stBADADDR);
  EXPECT_EQ(d->pwrite(buf() + bufsize - 8, 16, 0, done).err_num(), stBADADDR);
  EXPECT_EQ(d->read(buf() - 1, 16, done).err_num(), stBADADDR);
  std::vector<b::iovec_t> nine(9, {buf(), 1});
  EXPECT_EQ(d->readv(nine.data(), 9, done).err_num(), stBADIOVCNT);
  int64_t moved = 0;
  EXPECT_EQ(_handler->io(d->port(), 42, nullptr, 0, 0, moved).err_num(), stBADADDR);
  std::ostringstream report;
  _handler->print(report);
  EXPECT_NE(report.str().find("\treq=0 comp=0"), std::string::npos) << report.str();
}

TEST_F(HelperDisk, SeekFromTheEndIsRefused) {
  sdisk_vexlor_t* d = open(make_file(_dir, "f", "abc"), b::io_rdonly);
  int64_t pos = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(d->seek(0, SEEK_END, pos).err_num(), stBADIOARG);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sdisk_vexlor_t::seek(): SEEK_AT_END not supported\n");
  EXPECT_EQ(d->seek(0, 7, pos).err_num(), stBADIOARG);
  ASSERT_FALSE(d->seek(5, SEEK_SET, pos).is_error());
  ASSERT_FALSE(d->seek(3, SEEK_CUR, pos).is_error());
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(_handler->seek(32, 0, SEEK_SET, pos).err_num(), stBADFD);
}

TEST_F(HelperDisk, ThirtyThirdOpenFailsAndFreedPortsAreReusedLowestFirst) {
  std::string path = make_file(_dir, "f", "x");
  std::vector<sdisk_vexlor_t*> open_disks;
  for (int i = 0; i < vexlor::max_ports; i++) {
    open_disks.push_back(open(path, b::io_rdonly));
    ASSERT_NE(open_disks.back(), nullptr);
    EXPECT_EQ(open_disks.back()->port(), i);
  }
  w_rc_t rc;
  EXPECT_EQ(open(path, b::io_rdonly, &rc), nullptr);
  EXPECT_EQ(rc.err_num(), stTOOMANYOPEN);
  ASSERT_FALSE(open_disks[20]->close().is_error());
  ASSERT_FALSE(open_disks[3]->close().is_error());
  EXPECT_EQ(open(path, b::io_rdonly)->port(), 3);
  EXPECT_EQ(open(path, b::io_rdonly)->port(), 20);
}

TEST_F(HelperDisk, KeptDescriptorAnswersStat) {
  std::string path = make_file(_dir, "f", "12345");
  sdisk_vexlor_t* kept = open(path, b::io_rdonly | b::disk_keep);
  b::filestat_t st;
  ASSERT_FALSE(kept->stat(st).is_error());
  EXPECT_EQ(st.st_size, 5);
  sdisk_vexlor_t* plain = open(path, b::io_rdonly);
  EXPECT_EQ(plain->stat(st).err_num(), stBADFD);
  b::disk_geometry_t g;
  EXPECT_EQ(plain->getGeometry(g).err_num(), stBADFD);
}

TEST_F(HelperDisk, ClosingTheLastPortRemovesTheMasterChannel) {
  std::string path = make_file(_dir, "f", "x");
  sdisk_vexlor_t* d = open(path, b::io_rdonly);
  std::ostringstream with_port;
  _handler->print(with_port);
  EXPECT_EQ(with_port.str().find("master_chan = {-1, -1}"), std::string::npos);
  ASSERT_FALSE(d->close().is_error());
  EXPECT_EQ(_handler->ports_in_use(), 0);
  std::ostringstream without;
  _handler->print(without);
  EXPECT_NE(without.str().find("master_chan = {-1, -1}"), std::string::npos) << without.str();
  sdisk_vexlor_t* again = open(path, b::io_rdonly);
  int done = 0;
  ASSERT_FALSE(again->read(buf(), 1, done).is_error());
  EXPECT_EQ(done, 1);
}

TEST_F(HelperDisk, OpenFailureOfThePathComesFromTheInProcessOpen) {
  w_rc_t rc;
  EXPECT_EQ(open(_dir.file("missing"), b::io_rdwr, &rc), nullptr);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_EQ(_handler->ports_in_use(), 0);
}

TEST_F(HelperDisk, HelperThatCannotStartIsAnErrorAndTheProcessGoesOn) {
  _handler->set_vexlor_name("/nonexistent/vexlor");
  w_rc_t rc;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open(make_file(_dir, "f", "x"), b::io_rdonly, &rc), nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_NE(said.find("could not start disk I/O process"), std::string::npos);
  EXPECT_EQ(_handler->ports_in_use(), 0);
  _handler->set_vexlor_name(VEXLOR_PATH);
  EXPECT_NE(open(_dir.file("f"), b::io_rdonly), nullptr);

  sdisk_handler_t* none = nullptr;
  testing::internal::CaptureStderr();
  rc = sdisk_handler_t::make(4096, "/nonexistent/vexlor", none);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_EQ(none, nullptr);
}

// A server that dies without a word leaves neither helpers nor the segment
// behind.
TEST(HelperLifetime, ServerDeathEndsHelpersAndRemovesTheSegment) {
  w_testing::temp_dir dir;
  std::string path = make_file(dir, "f", "x");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    sdisk_handler_t* h = nullptr;
    sdisk_t* d = nullptr;
    if (sdisk_handler_t::make(4096, VEXLOR_PATH, h).is_error() ||
        sdisk_vexlor_t::make(*h, path.c_str(), b::io_rdonly, 0, d).is_error()) {
      _exit(1);
    }
    int facts[2] = {h->helper_pid(static_cast<sdisk_vexlor_t*>(d)->port()), h->segment_id()};
    (void)!write(report[1], facts, sizeof facts);
    for (;;) pause();
  }
  close(report[1]);
  int facts[2] = {0, -1};
  ASSERT_EQ(read(report[0], facts, sizeof facts), static_cast<ssize_t>(sizeof facts));
  close(report[0]);
  ASSERT_GT(facts[0], 0);
  kill(server, SIGKILL);
  ASSERT_EQ(waitpid(server, nullptr, 0), server);
  // The helper notices at once; allow it plenty of time to get there.
  char state = 'R';
  for (int i = 0; i < 5000; i++) {
    state = process_state(facts[0]);
    if (state == '?' || state == 'Z') break;
    usleep(1000);
  }
  EXPECT_TRUE(state == '?' || state == 'Z') << "helper still running, state " << state;
  // A zombie's memory can be released a moment later (a reader of its /proc
  // entry may hold the last reference), so the segment goes soon, not at once.
  struct shmid_ds ds;
  int stat = 0;
  for (int i = 0; i < 5000; i++) {
    stat = shmctl(facts[1], IPC_STAT, &ds);
    if (stat == -1) break;
    usleep(1000);
  }
  EXPECT_EQ(stat, -1) << "segment left behind";
}

// A helper started for a segment its server has removed already (a start
// refused just after it made its disks) ends quietly: a line of its own on
// the server's error output would follow the server's last one.
TEST(HelperLifetime, AHelperWhoseSegmentIsGoneEndsWithoutAWord) {
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
  w_testing::temp_dir dir;
  const std::string err = dir.file("err");
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(9);
    const std::string text = std::to_string(id);
    execl(VEXLOR_PATH, VEXLOR_PATH, text.c_str(), static_cast<char*>(nullptr));
    _exit(9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "");
}

// More threads than a port's queue holds: some wait for room, and every
// request of every thread completes with its own bytes.
TEST_F(HelperDisk, ManyThreadsOnTwoDisksAllComplete) {
  std::string bytes;
  for (int i = 0; i < 64; i++) bytes += std::string(512, static_cast<char>('A' + i % 50));
  std::string path = make_file(_dir, "f", bytes);
  sdisk_vexlor_t* disks[2] = {open(path, b::io_rdonly), open(path, b::io_rdonly)};
  constexpr int threads = 18, rounds = 40;
  int wrong = 0, failed = 0;
  std::vector<std::unique_ptr<fn_thread_t>> ts;
  for (int t = 0; t < threads; t++) {
    // Fourteen threads share the first disk, four the second.
    sdisk_vexlor_t* d = disks[t < 14 ? 0 : 1];
    char* area = buf() + 512 * t;
    ts.push_back(std::make_unique<fn_thread_t>([=, &wrong, &failed] {
      for (int r = 0; r < rounds; r++) {
        int block = (t * 7 + r) % 64;
        int done = 0;
        if (d->pread(area, 512, 512 * block, done).is_error() || done != 512) {
          failed++;
          continue;
        }
        if (area[0] != 'A' + block % 50 || area[511] != 'A' + block % 50) wrong++;
      }
    }));
    ASSERT_FALSE(ts.back()->fork().is_error());
  }
  for (auto& t : ts) ASSERT_FALSE(t->wait().is_error());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  std::ostringstream report;
  _handler->print(report);
  EXPECT_NE(report.str().find("req=" + std::to_string(14 * rounds) +
                              " comp=" + std::to_string(14 * rounds)),
            std::string::npos)
      << report.str();
}

// A server and helpers on one processor: nobody waits spinning (the idle
// thread's spin is held off while reads wait, the count of such waits is
// back to 0 when they end), and every read still completes to its thread.
TEST(HelperOnOneProcessor, ReadsCompleteAndTheirWaitsAreCountedWhilePending) {
  cpu_set_t before, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ASSERT_TRUE(sdisk_one_processor());
  {
    sdisk_handler_t* handler = nullptr;
    // The helpers started from here inherit the one processor.
    ASSERT_FALSE(sdisk_handler_t::make(1 << 20, VEXLOR_PATH, handler).is_error());
    w_testing::temp_dir dir;
    std::string bytes;
    for (int i = 0; i < 16; i++) bytes += std::string(512, static_cast<char>('a' + i));
    const std::string path = make_file(dir, "f", bytes);
    sdisk_t* made = nullptr;
    ASSERT_FALSE(sdisk_vexlor_t::make(*handler, path.c_str(), b::io_rdonly, 0600, made).is_error());
    std::unique_ptr<sdisk_t> d(made);
    constexpr int threads = 6, rounds = 25;
    int wrong = 0, failed = 0, most_waiting = 0;
    bool reading = true;
    std::vector<std::unique_ptr<fn_thread_t>> ts;
    for (int t = 0; t < threads; t++) {
      char* area = handler->ioBuffer() + 512 * t;
      ts.push_back(std::make_unique<fn_thread_t>([=, &d, &wrong, &failed] {
        for (int r = 0; r < rounds; r++) {
          const int block = (t * 5 + r) % 16;
          int done = 0;
          if (d->pread(area, 512, 512 * block, done).is_error() || done != 512) {
            failed++;
            continue;
          }
          if (area[0] != 'a' + block || area[511] != 'a' + block) wrong++;
        }
      }));
      ASSERT_FALSE(ts.back()->fork().is_error());
    }
    fn_thread_t watcher([&] {
      while (reading) {
        most_waiting = std::max(most_waiting, sdisk_waits_on_shared_processor);
        sthread_t::yield();
      }
    });
    ASSERT_FALSE(watcher.fork().is_error());
    for (auto& t : ts) ASSERT_FALSE(t->wait().is_error());
    reading = false;
    ASSERT_FALSE(watcher.wait().is_error());
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(most_waiting, 0);
    EXPECT_EQ(sdisk_waits_on_shared_processor, 0);
    d.reset();
    EXPECT_FALSE(handler->shutdown().is_error());
    delete handler;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_FALSE(sdisk_one_processor() && CPU_COUNT(&before) > 1);
}

// The helper serves syncs on a thread of its own: their completions come back
// among those of the transfers sent after them, each to the thread that asked,
// and every request is answered once. (That a read is not held up behind a
// long sync is not shown: no sync here takes long.)
TEST_F(HelperDisk, SyncsAmongTransfersAllCompleteToTheirThreads) {
  std::string path = make_file(_dir, "f", std::string(512 * 16, '.'));
  sdisk_vexlor_t* d = open(path, b::io_rdwr);
  ASSERT_NE(d, nullptr);
  constexpr int threads = 8, rounds = 30;
  int wrong = 0, failed = 0;
  std::vector<std::unique_ptr<fn_thread_t>> ts;
  for (int t = 0; t < threads; t++) {
    char* area = buf() + 512 * t;
    ts.push_back(std::make_unique<fn_thread_t>([=, &wrong, &failed] {
      for (int r = 0; r < rounds; r++) {
        // Even threads write their block and sync; odd threads read theirs
        // back after writing it once.
        const char c = static_cast<char>('a' + (t + r) % 26);
        int done = 0;
        if (t % 2 == 0 || r == 0) {
          std::memset(area, c, 512);
          if (d->pwrite(area, 512, 512 * t, done).is_error() || done != 512) failed++;
          if (t % 2 == 0 && d->sync().is_error()) failed++;
          continue;
        }
        std::memset(area, 0, 512);
        if (d->pread(area, 512, 512 * t, done).is_error() || done != 512) {
          failed++;
          continue;
        }
        const char want = static_cast<char>('a' + t % 26);
        if (area[0] != want || area[511] != want) wrong++;
      }
    }));
    ASSERT_FALSE(ts.back()->fork().is_error());
  }
  for (auto& t : ts) ASSERT_FALSE(t->wait().is_error());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  // Each writer's block holds what it wrote last.
  for (int t = 0; t < threads; t += 2) {
    int done = 0;
    ASSERT_FALSE(d->pread(buf(), 512, 512 * t, done).is_error());
    ASSERT_EQ(done, 512);
    const char last = static_cast<char>('a' + (t + rounds - 1) % 26);
    EXPECT_EQ(std::string(buf(), 512), std::string(512, last)) << t;
  }
  // Four writers send a write and a sync per round, four readers a write and
  // then reads; the main thread a read per writer.
  const int sent = 4 * rounds * 2 + 4 * rounds + threads / 2;
  std::ostringstream report;
  _handler->print(report);
  EXPECT_NE(report.str().find("req=" + std::to_string(sent) + " comp=" + std::to_string(sent)),
            std::string::npos)
      << report.str();
}

// A helper held stopped (SIGSTOP) cannot finish a request until another
// thread lets it go on (SIGCONT): the request stays pending meanwhile.
class StoppedHelper : public HelperDisk {
 protected:
  void SetUp() override {
    HelperDisk::SetUp();
    _disk = open(make_file(_dir, "f", std::string(8192, 'r')), b::io_rdwr);
    ASSERT_NE(_disk, nullptr);
    _helper = _handler->helper_pid(_disk->port());
    ASSERT_GT(_helper, 0);
    ASSERT_EQ(kill(_helper, SIGSTOP), 0);
  }
  void TearDown() override {
    if (_handler->helper_pid(_disk->port()) > 0) kill(_helper, SIGCONT);
    HelperDisk::TearDown();
  }

  // A thread that runs `turns` turns while the main thread waits on the
  // helper, checking at each that the request is still pending, then calls
  // `then`.
  template <class F>
  std::unique_ptr<fn_thread_t> meanwhile(int turns, const bool& finished, F then) {
    auto t = std::make_unique<fn_thread_t>([this, turns, &finished, then] {
      while (_turns < turns) {
        ++_turns;
        EXPECT_FALSE(finished) << "the request finished while the helper was stopped";
        sthread_t::yield();
      }
      then();
    });
    EXPECT_FALSE(t->fork().is_error());
    return t;
  }

  sdisk_vexlor_t* _disk = nullptr;
  pid_t _helper = 0;
  int _turns = 0;
};

TEST_F(StoppedHelper, OtherThreadsRunWhileAHelperReadIsPending) {
  bool finished = false;
  auto t = meanwhile(50, finished, [&] { kill(_helper, SIGCONT); });
  int done = 0;
  w_rc_t rc = _disk->pread(buf(), 8192, 0, done);
  finished = true;
  ASSERT_FALSE(rc.is_error()) << rc;
  EXPECT_EQ(done, 8192);
  EXPECT_EQ(buf()[8191], 'r');
  EXPECT_EQ(_turns, 50);
  ASSERT_FALSE(t->wait().is_error());
}

TEST_F(StoppedHelper, OtherThreadsRunWhileAHelperWriteIsPending) {
  bool finished = false;
  auto t = meanwhile(50, finished, [&] { kill(_helper, SIGCONT); });
  memset(buf(), 'w', 4096);
  int done = 0;
  w_rc_t rc = _disk->pwrite(buf(), 4096, 4096, done);
  finished = true;
  ASSERT_FALSE(rc.is_error()) << rc;
  EXPECT_EQ(done, 4096);
  EXPECT_EQ(_turns, 50);
  ASSERT_FALSE(t->wait().is_error());
  ASSERT_FALSE(_disk->pread(buf() + 8192, 8192, 0, done).is_error());
  EXPECT_EQ(buf()[8192 + 4095], 'r');
  EXPECT_EQ(buf()[8192 + 4096], 'w');
}

TEST_F(StoppedHelper, HelperThatDiesFailsTheWaitingThreadAndLaterRequests) {
  bool finished = false;
  auto t = meanwhile(10, finished, [&] { kill(_helper, SIGKILL); });
  int done = 0;
  w_rc_t rc = _disk->read(buf(), 3, done);
  finished = true;
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), EIO);
  ASSERT_FALSE(t->wait().is_error());
  EXPECT_EQ(_handler->helper_pid(_disk->port()), -1);
  rc = _disk->read(buf(), 3, done);
  EXPECT_EQ(rc.sys_err_num(), EIO);
  EXPECT_FALSE(_disk->close().is_error());
  EXPECT_EQ(_handler->ports_in_use(), 0);
}

// The segment is shared with another program: a completion that the request
// cannot have produced is refused, and one for nobody is reported and dropped.
TEST_F(StoppedHelper, ImpossibleCompletionsAreRefused) {
  bool finished = false;
  uint32_t me = sthread_t::me()->id();
  char* segment = buf() - vexlor::buffer_offset;
  vexlor::diskport_t* port = vexlor::port(segment, _disk->port());
  auto forge = [&](uint32_t thread, int64_t moved) {
    vexlor::diskmsg_t m = {};
    m.op = vexlor::op_read;
    m.thread = thread;
    m.offset = moved;
    ASSERT_TRUE(port->q[vexlor::from_vexlor].put(m));
    // Wake the server as a helper does.
    vexlor::svcport(segment)->acquire();
    vexlor::svcport(segment)->incoming++;
    vexlor::svcport(segment)->release();
    ASSERT_TRUE(vexlor::write_wake_byte(port->sv_chan[1]));
  };
  auto t = meanwhile(10, finished, [&] {
    forge(me + 1000, 5);  // a thread that waits for nothing
    forge(me, 8193);      // more than was asked
  });
  testing::internal::CaptureStderr();
  int done = 0;
  w_rc_t rc = _disk->pread(buf(), 8192, 0, done);
  finished = true;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), EIO);
  EXPECT_NE(said.find("completion for no waiting thread"), std::string::npos) << said;
  ASSERT_FALSE(t->wait().is_error());
}

TEST_F(StoppedHelper, ShutdownFailsRequestsStillWaiting) {
  w_rc_t rc;
  fn_thread_t reader([&] {
    int done = 0;
    rc = _disk->read(buf(), 3, done);
  });
  ASSERT_FALSE(reader.fork().is_error());
  for (int i = 0; i < 10; i++) sthread_t::yield();
  ASSERT_FALSE(_handler->shutdown().is_error());
  ASSERT_FALSE(reader.wait().is_error());
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), EIO);
}

}  // namespace
