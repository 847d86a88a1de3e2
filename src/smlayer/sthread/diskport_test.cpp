// Tests of the disk helper protocol driven directly, without the thread
// package: the queues, the wake-up handshake, and the vexlor program carrying
// out requests and returning their outcome in the completion.
#include "diskport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "w_shmem.h"
#include "w_testing.h"

namespace {

using namespace vexlor;

diskmsg_t message(int32_t op, int64_t offset, std::vector<diskv_t> v = {}) {
  diskmsg_t m = {};
  m.op = op;
  m.thread = 77;
  m.offset = offset;
  m.count = static_cast<int32_t>(v.size());
  for (size_t i = 0; i < v.size(); i++) m.vector[i] = v[i];
  return m;
}

TEST(DiskQueue, HoldsTwelveInOrderAndWrapsAround) {
  diskq_t q;
  q.init();
  diskmsg_t m = {};
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < queue_slots; i++) {
      m.thread = static_cast<uint32_t>(round * 100 + i);
      ASSERT_TRUE(q.put(m));
    }
    EXPECT_FALSE(q.put(m)) << "a 13th message must be refused";
    EXPECT_EQ(q.held(), 12u);
    EXPECT_EQ(q.outs, 12u);
    for (int i = 0; i < queue_slots; i++) {
      ASSERT_TRUE(q.take(m));
      EXPECT_EQ(m.thread, static_cast<uint32_t>(round * 100 + i));
    }
    EXPECT_FALSE(q.take(m));
    EXPECT_EQ(q.outs, 0u);
    // Leave the ring half-way round so that the next round wraps.
    ASSERT_TRUE(q.put(m));
    ASSERT_TRUE(q.take(m));
  }
}

// The other side writes the queue's counters; garbage there must never make
// the taker read outside the ring.
TEST(DiskQueue, CorruptCountersAreNotFollowed) {
  diskq_t q;
  q.init();
  diskmsg_t m = {};
  q.cnt = 1000;
  EXPECT_FALSE(q.take(m));
  q.cnt = 1;
  q.head = 4000;
  EXPECT_FALSE(q.take(m));
}

TEST(DiskPort, InitLaysOutNameMagicAndEmptyChannels) {
  diskport_t p;
  memset(static_cast<void*>(&p), 0x77, sizeof p);
  p.init(31);
  EXPECT_STREQ(p.name, "vexlor[31]");
  EXPECT_EQ(p.magic, magic);
  EXPECT_EQ(p.minus_one, -1);
  EXPECT_EQ(p.rw_chan[0], -1);
  EXPECT_EQ(p.sv_chan[1], -1);
  EXPECT_EQ(p.pid, 0);
  EXPECT_EQ(p.pos, 0);
  EXPECT_EQ(p.q[to_vexlor].cnt, 0u);
  EXPECT_EQ(p.q[from_vexlor].tail, 0u);
  EXPECT_EQ(port_offset(31) + sizeof(diskport_t), buffer_offset);
}

TEST(DiskRequest, ValidityTable) {
  const uint32_t size = buffer_offset + 8192;
  struct {
    diskmsg_t m;
    bool valid;
  } cases[] = {
      {message(op_read, 0, {{buffer_offset, 8192}}), true},
      {message(op_write, 0, {{buffer_offset, 4096}, {buffer_offset + 4096, 4096}}), true},
      {message(op_read, 0, {{buffer_offset, 8193}}), false},
      {message(op_read, 0, {{0xFFFFFFFFu, 2}}), false},        // wraps in 32 bits
      {message(op_read, 0, {{buffer_offset - 1, 2}}), false},  // into the ports
      {message(op_read, 0, {{0, 16}}), false},
      {message(op_read, -1, {{buffer_offset, 10}}), false},
      {message(op_sync, 0), true},
      {message(op_truncate, 100), true},
      {message(0, 0), false},
      {message(9, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_is_valid(c.m, size), c.valid) << c.m.op;
  diskmsg_t too_many = message(op_read, 0);
  too_many.count = max_vector + 1;
  EXPECT_FALSE(request_is_valid(too_many, size));
  too_many.count = -1;
  EXPECT_FALSE(request_is_valid(too_many, size));
}

TEST(VexlorProgram, PathIsBesideTheRunningProgramUnlessGivenWithAFolder) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/') + 1);
  EXPECT_EQ(program_path("vexlor"), dir + "vexlor");
  EXPECT_EQ(program_path("/opt/x/vexlor"), "/opt/x/vexlor");
  EXPECT_EQ(program_path("./vexlor"), "./vexlor");
}

TEST(VexlorProgram, MissingProgramIsAnErrorNotASignal) {
  char arg0[] = "vexlor";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(spawn("/nonexistent/folder/vexlor", argv, nullptr, 0, pid), ENOENT);
}

int run_to_exit(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (spawn(VEXLOR_PATH, argv.data(), nullptr, 0, pid) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(VexlorProgram, RefusesBadCommandLines) {
  EXPECT_EQ(run_to_exit({"vexlor"}), 2);
  EXPECT_EQ(run_to_exit({"vexlor", "12x"}), 2);
  EXPECT_EQ(run_to_exit({"vexlor", "1", "0", "16", "2", "0600", "/tmp/x", "extra"}), 2);
}

TEST(VexlorProgram, RefusesASegmentWithoutTheMagic) {
  w_shmem_t seg;
  ASSERT_FALSE(seg.create(buffer_offset + 4096, 0600).is_error());
  memset(seg.base(), 0, buffer_offset);
  EXPECT_EQ(run_to_exit({"vexlor", std::to_string(seg.id())}), 3);
  svcport(seg.base())->init();
  port(seg.base(), 0)->init(0);
  port(seg.base(), 0)->magic = 1;
  EXPECT_EQ(run_to_exit({"vexlor", std::to_string(seg.id()), "0", "16", "2", "384", "/dev/null"}),
            3);
  EXPECT_FALSE(seg.destroy().is_error());
}

// A segment with the service port and one helper-served port, driven the
// way the server drives it.
class HelperRig : public ::testing::Test {
 protected:
  static constexpr uint32_t bufsize = 1 << 20;

  void SetUp() override {
    ASSERT_FALSE(_seg.create(buffer_offset + bufsize, 0600).is_error());
    svcport(_seg.base())->init();
    for (int i = 0; i < max_ports; i++) port(_seg.base(), i)->init(i);
    set_flag(svcport(_seg.base())->sleep, 1);
    ASSERT_EQ(pipe2(_master, O_CLOEXEC | O_NONBLOCK), 0);
  }

  void TearDown() override {
    for (int i = 0; i < max_ports; i++) stop(i);
    close(_master[0]);
    close(_master[1]);
    EXPECT_FALSE(_seg.destroy().is_error());
  }

  std::string file(const char* name) { return _dir.file(name); }
  char* buffer() { return _seg.base() + buffer_offset; }
  diskport_t* p(int i) { return port(_seg.base(), i); }

  void start(int i, const std::string& path, int os_flags) {
    int rw[2];
    ASSERT_EQ(pipe2(rw, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(rw[0], F_SETFL, 0), 0);  // the helper sleeps in read
    p(i)->rw_chan[0] = rw[0];
    p(i)->rw_chan[1] = rw[1];
    p(i)->sv_chan[0] = _master[0];
    p(i)->sv_chan[1] = _master[1];
    std::vector<std::string> args = {"vexlor",
                                     std::to_string(_seg.id()),
                                     "0",
                                     std::to_string(port_offset(i)),
                                     std::to_string(os_flags),
                                     "384",
                                     path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int keep[] = {rw[0], _master[1]};
    pid_t pid = 0;
    ASSERT_EQ(spawn(VEXLOR_PATH, argv.data(), keep, 2, pid), 0);
    close(rw[0]);
    p(i)->pid = pid;
  }

  // Ends the helper as the server's close does; returns its wait status.
  int stop(int i) {
    if (p(i)->pid == 0) return -1;
    kill(p(i)->pid, SIGHUP);
    int status = 0;
    waitpid(p(i)->pid, &status, 0);
    close(p(i)->rw_chan[1]);
    p(i)->pid = 0;
    return status;
  }

  void send(int i, const diskmsg_t& m) {
    diskq_t& q = p(i)->q[to_vexlor];
    ASSERT_TRUE(q.put(m));
    if (read_flag(p(i)->sleep)) {
      ASSERT_TRUE(write_wake_byte(p(i)->rw_chan[1]));
    }
  }

  // Waits for the next completion of port i, sleeping on the master channel.
  diskmsg_t complete(int i) {
    diskmsg_t m = {};
    while (!p(i)->q[from_vexlor].take(m)) {
      struct pollfd pfd = {_master[0], POLLIN, 0};
      int n = poll(&pfd, 1, 20000);
      EXPECT_EQ(n, 1) << "no completion from the helper";
      if (n != 1) return message(-1, -1);
      char bytes[64];
      while (read(_master[0], bytes, sizeof bytes) > 0) {
      }
    }
    return m;
  }

  diskmsg_t io(int i, const diskmsg_t& m) {
    send(i, m);
    return complete(i);
  }

  w_testing::temp_dir _dir;
  w_shmem_t _seg;
  int _master[2] = {-1, -1};
};

TEST_F(HelperRig, WriteThenReadMovesBytesThroughTheBuffer) {
  // The helper never creates: the server has made the file before it starts.
  int fd = open(file("data").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  start(0, file("data"), O_RDWR | O_CREAT);
  for (uint32_t i = 0; i < 8192; i++) buffer()[i] = static_cast<char>(i * 7);
  diskmsg_t done =
      io(0, message(op_write, 8192, {{buffer_offset, 4096}, {buffer_offset + 4096, 4096}}));
  EXPECT_EQ(done.op, op_write);
  EXPECT_EQ(done.thread, 77u);
  EXPECT_EQ(done.count, 2);
  EXPECT_EQ(done.offset, 8192) << "bytes moved";
  EXPECT_EQ(done.error, 0);
  char check[8192];
  ASSERT_EQ(pread(fd, check, sizeof check, 8192), 8192);
  EXPECT_EQ(memcmp(check, buffer(), 8192), 0);

  done = io(0, message(op_read, 8192 + 100, {{buffer_offset + 20000, 1000}}));
  EXPECT_EQ(done.offset, 1000);
  EXPECT_EQ(memcmp(buffer() + 20000, check + 100, 1000), 0);
  EXPECT_EQ(p(0)->comp, 2u);
  close(fd);
}

TEST_F(HelperRig, ShortReadAndEndOfFileReportWhatMoved) {
  int fd = open(file("small").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  close(fd);
  start(0, file("small"), O_RDONLY);
  diskmsg_t done = io(0, message(op_read, 4, {{buffer_offset, 8192}}));
  EXPECT_EQ(done.offset, 6);
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(memcmp(buffer(), "456789", 6), 0);
  done = io(0, message(op_read, 5000, {{buffer_offset, 8192}}));
  EXPECT_EQ(done.offset, 0);
  EXPECT_EQ(done.error, 0);
}

TEST_F(HelperRig, FailuresComeBackWithErrnoAndTheHelperGoesOn) {
  start(0, "/dev/full", O_WRONLY);
  diskmsg_t done = io(0, message(op_write, 0, {{buffer_offset, 512}}));
  EXPECT_EQ(done.offset, -1);
  EXPECT_EQ(done.error, ENOSPC);
  // A request outside the segment is refused, not followed.
  done = io(0, message(op_write, 0, {{buffer_offset + bufsize - 10, 11}}));
  EXPECT_EQ(done.error, EINVAL);
  done = io(0, message(12, 0));
  EXPECT_EQ(done.error, EINVAL);
  // A read on a write-only descriptor fails as it would in process.
  done = io(0, message(op_read, 0, {{buffer_offset, 512}}));
  EXPECT_EQ(done.error, EBADF);
  EXPECT_EQ(kill(p(0)->pid, 0), 0) << "helper still running";
}

TEST_F(HelperRig, FileThatCannotBeOpenedAnswersEveryRequestWithTheReason) {
  start(0, file("missing"), O_RDWR);
  diskmsg_t done = io(0, message(op_read, 0, {{buffer_offset, 512}}));
  EXPECT_EQ(done.offset, -1);
  EXPECT_EQ(done.error, ENOENT);
  done = io(0, message(op_sync, 0));
  EXPECT_EQ(done.error, ENOENT);
}

TEST_F(HelperRig, TruncateAndSync) {
  int fd = open(file("t").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, 100000), 0);
  start(0, file("t"), O_RDWR);
  diskmsg_t done = io(0, message(op_truncate, 5000));
  EXPECT_EQ(done.error, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  done = io(0, message(op_sync, 0));
  EXPECT_EQ(done.error, 0);
  close(fd);
}

TEST_F(HelperRig, ManyRequestsAndSeveralPortsKeepTheirOrder) {
  int fd = open(file("many").c_str(), O_RDWR | O_CREAT, 0600);
  for (int i = 0; i < 64; i++) {
    char block[512];
    memset(block, 'a' + i % 26, sizeof block);
    ASSERT_EQ(write(fd, block, sizeof block), 512);
  }
  close(fd);
  start(0, file("many"), O_RDONLY);
  start(5, file("many"), O_RDONLY);
  // Fill both request queues before collecting anything.
  for (int i = 0; i < queue_slots; i++) {
    send(0, message(op_read, 512 * i, {{buffer_offset + 512u * i, 512}}));
    send(5, message(op_read, 512 * (i + 12), {{buffer_offset + 512u * (i + 12), 512}}));
  }
  for (int i = 0; i < queue_slots; i++) {
    EXPECT_EQ(complete(0).offset, 512);
    EXPECT_EQ(complete(5).offset, 512);
  }
  for (int i = 0; i < 2 * queue_slots; i++) {
    EXPECT_EQ(buffer()[512 * i], 'a' + i % 26) << i;
    EXPECT_EQ(buffer()[512 * i + 511], 'a' + i % 26) << i;
  }
  EXPECT_EQ(p(0)->comp, 12u);
  EXPECT_EQ(p(5)->comp, 12u);
}

// Many round trips, each request sent a little later after the previous
// completion than the last, so that they land while the helper still looks
// for work, while it goes to sleep and while it sleeps. A lost wake-up would
// leave the helper asleep on a request whose completion never comes.
TEST_F(HelperRig, WakeUpHandshakeLosesNoRequest) {
  start(0, "/dev/zero", O_RDONLY);
  diskq_t& completions = p(0)->q[from_vexlor];
  for (int i = 0; i < 20000; i++) {
    send(0, message(op_read, 0, {{buffer_offset, 64}}));
    diskmsg_t done = {};
    int spins = 0;
    while (!completions.take(done)) {
      if (++spins > (1 << 22)) {
        done = complete(0);  // sleeps on the master channel; fails when lost
        break;
      }
      __builtin_ia32_pause();
    }
    ASSERT_EQ(done.offset, 64) << "round trip " << i;
    // Send the next request a little later each time, up to well past the
    // helper's moment of going to sleep.
    for (int k = 0; k < i % 2048; k++) __builtin_ia32_pause();
  }
  EXPECT_EQ(p(0)->comp, 20000u);
}

TEST_F(HelperRig, HelperEndsOnHangupAndWhenTheServerSideCloses) {
  start(0, "/dev/null", O_RDWR);
  start(1, "/dev/null", O_RDWR);
  // One request each: both helpers are up and waiting for work.
  EXPECT_EQ(io(0, message(op_sync, 0)).thread, 77u);
  EXPECT_EQ(io(1, message(op_sync, 0)).thread, 77u);
  int status = stop(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closing the wake pipe's write end is what the server's death looks like.
  close(p(1)->rw_chan[1]);
  p(1)->rw_chan[1] = -1;
  pid_t pid = p(1)->pid;
  p(1)->pid = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
