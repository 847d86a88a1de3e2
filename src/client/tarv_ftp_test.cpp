// Tests of the file-transfer helper: its routines over socket pairs, and the
// tarvftp program registering on a rendezvous socket and serving the
// server's reading side (tarvftp: sources) only with files inside its
// directory and only to the server's address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "adt_error.h"
#include "client_cursor.h"
#include "data_source.h"
#include "qv_comm_server.h"
#include "qv_socket.h"
#include "run_program.h"
#include "tarv_ftp_routines.h"
#include "text_fixture.h"

extern char** environ;

namespace {

struct socket_pair {
  socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~socket_pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(fd[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    close(fd[0]);
    fd[0] = -1;
  }
  // What the other end has received, read until nothing more is waiting.
  std::string received() const {
    std::string s;
    char b[4096];
    for (ssize_t n; (n = recv(fd[0], b, sizeof b, MSG_DONTWAIT)) > 0;)
      s.append(b, static_cast<size_t>(n));
    return s;
  }
  int fd[2];
};

TEST(TarvFtpRoutines, GetFileNameTakesTheWordAfterAGetWord) {
  const struct {
    std::string request;
    std::optional<std::string> name;
  } cases[] = {
      {"get a.txt\n", "a.txt"},
      {"GET /home/me/data.txt", "/home/me/data.txt"},
      {"  GETTER\tb c", "b"},  // a longer word beginning with GET, as the reader has it
      {"GET", std::nullopt},
      {"GET   \n", std::nullopt},
      {"PUT a.txt", std::nullopt},
      {"GE a.txt", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},  // the server closed without a request
      {"GET " + std::string(kTarvFtpRequestBytes - 4, 'n'),
       std::string(kTarvFtpRequestBytes - 4, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 30));
    socket_pair p;
    p.write(c.request);
    p.close_writer();
    char name[kTarvFtpRequestBytes + 1] = "unchanged";
    testing::internal::CaptureStdout();
    const char* got = GetFileName(p.fd[1], name);
    testing::internal::GetCapturedStdout();
    if (c.name) {
      ASSERT_EQ(got, name);
      EXPECT_EQ(std::string(name), *c.name);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

TEST(TarvFtpRoutines, ValuesErrorsAndFiles) {
  {
    socket_pair p;
    EXPECT_EQ(SendSize(p.fd[1], 5001), 0);
    EXPECT_EQ(SendIpAddr(p.fd[1], 0x7f000001), 0);
    EXPECT_EQ(p.received(), std::string("\0\0\x13\x89\x7f\0\0\x01", 8));
    p.write(std::string("\0\0\x13\x89\xc0\xa8\x01\x02", 8));
    EXPECT_EQ(GetSize(p.fd[1]), 5001);
    EXPECT_EQ(static_cast<uint32_t>(GetIpAddr(p.fd[1])), 0xc0a80102u);
    p.write(std::string("\0\x01", 2));  // a value cut short by the end
    p.close_writer();
    EXPECT_EQ(GetSize(p.fd[1]), -1);
  }
  {
    socket_pair p;
    SendError(p.fd[1], "twelve chars");
    EXPECT_EQ(p.received(), std::string("\xff\xff\xff\xff", 4) + std::string("twelve chars\0", 13));
  }
  char dir[] = "/tmp/tarv_ftp_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string empty = std::string(dir) + "/empty", missing = std::string(dir) + "/missing";
  std::ofstream(empty).close();
  {
    socket_pair p;
    EXPECT_EQ(SendFile(p.fd[1], const_cast<char*>(empty.c_str())), 0);
    EXPECT_EQ(SendFile(p.fd[1], const_cast<char*>(missing.c_str())), -1);
    EXPECT_EQ(p.received(), "");
    EXPECT_EQ(GetFileSize(const_cast<char*>(empty.c_str())), 0);
    EXPECT_EQ(GetFileSize(const_cast<char*>(missing.c_str())), -1);
  }
  std::filesystem::remove_all(dir);
  char blanks[] = "   ";
  EXPECT_EQ(GetNextWord(blanks, 4), nullptr);
  EXPECT_EQ(blanks[3], '\0');
  char words[] = " ab cd";
  EXPECT_STREQ(GetNextWord(words, 7), "ab");
  EXPECT_EQ(GetNextWord(words, 0), nullptr);
}

// The tarvftp program started on a rendezvous socket of the test's, as a
// client starts it, and the server's reading side pointed at it.
class TarvFtpHelper : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    served = base + "/served";
    std::filesystem::create_directories(served + "/sub");
    rendezvous = base + "/rv";
    listener = CreateUnixServerSocket(rendezvous.c_str());
    ASSERT_GE(listener, 0);
    DataFiles::setFtpHelperLookup(helperLookup);
  }
  void TearDown() override {
    if (helper > 0) {
      kill(helper, SIGINT);
      int status = 0;
      waitpid(helper, &status, 0);
    }
    if (registration >= 0) close(registration);
    close(listener);
    DataFiles::setFtpHelperLookup(nullptr);
    helperPort = 0;
    TextTest::TearDown();
  }

  // Starts the helper serving served to the given server address and takes
  // its registration.
  void start(const std::string& server = "127.0.0.1") {
    helper = StartTarvftp(TARVFTP_PATH, rendezvous, served, server);
    ASSERT_GT(helper, 0);
    registration = AcceptUnixConnection(listener);
    ASSERT_GE(registration, 0);
    helperPort = GetSize(registration);
    helperAddress = static_cast<uint32_t>(GetIpAddr(registration));
    ASSERT_GT(helperPort, 0);
  }

  void put_served(const std::string& name, const std::string& bytes) const {
    std::ofstream(served + "/" + name, std::ios::binary) << bytes;
  }

  // The bytes the reading side gets for a tarvftp: name, or the error.
  std::string fetch(const std::string& name, bool* ok = nullptr) {
    em.Reset();
    tarv_uniform_data_input_t in;
    const std::string url = "tarvftp:" + name;
    testing::internal::CaptureStdout();
    const int rc = in.open_tarv_URL(url.c_str());
    std::string bytes;
    int r = 0;
    if (rc == 0) {
      char buf[65536];
      int count = 0;
      do {
        count = 0;
        r = in.read(buf, sizeof buf, count);
        bytes.append(buf, static_cast<size_t>(std::max(count, 0)));
      } while (r == 0 && count > 0);
    }
    testing::internal::GetCapturedStdout();
    if (ok) *ok = rc == 0 && (r == 0 || r == adtEND_OF_FILE);
    return rc == 0 ? bytes : internal();
  }

  static bool helperLookup(unsigned long& address, int& port) {
    address = htonl(helperAddress);
    port = helperPort;
    return port != 0;
  }

  static inline int helperPort = 0;
  static inline uint32_t helperAddress = 0;
  std::string served, rendezvous;
  int listener = -1, registration = -1;
  pid_t helper = 0;
};

TEST_F(TarvFtpHelper, RegistersAndServesFilesInsideItsDirectoryExactly) {
  start();
  EXPECT_EQ(helperAddress, 0x7f000001u);  // where the server reaches it
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  put_served("big.bin", big);
  put_served("sub/small.txt", "1|\"a\"\n");
  put_served("empty", "");
  bool ok = false;
  const std::string got = fetch("big.bin", &ok);
  EXPECT_TRUE(ok) << internal();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);  // not printed: 3 MiB
  EXPECT_EQ(fetch("sub/small.txt", &ok), "1|\"a\"\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(fetch(served + "/sub/small.txt", &ok), "1|\"a\"\n");  // absolute, inside
  EXPECT_TRUE(ok);
  EXPECT_EQ(fetch("empty", &ok), "");
  EXPECT_TRUE(ok) << internal();
}

TEST_F(TarvFtpHelper, RefusesWhatLiesOutsideItsDirectory) {
  start();
  std::ofstream(base + "/outside.txt") << "secret";  // beside served, not in it
  std::filesystem::create_symlink(base + "/outside.txt", served + "/link");
  std::filesystem::create_symlink(base, served + "/up");
  const struct {
    std::string name, error;
  } cases[] = {
      {"../outside.txt", "lies outside the directory served"},
      {base + "/outside.txt", "lies outside the directory served"},
      {"link", "lies outside the directory served"},
      {"up/outside.txt", "lies outside the directory served"},
      {"/etc/passwd", "lies outside the directory served"},
      {"missing", "cannot open missing"},
      {"sub", "sub is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    const std::string got = fetch(c.name, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(got.find("TarvFtp Error: "), std::string::npos) << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << got;
    EXPECT_EQ(got.find("secret"), std::string::npos);
  }
}

TEST_F(TarvFtpHelper, AnswersNoOtherAddressThanTheServers) {
  // The server it was told of is another machine's: our own connection is
  // foreign to it and is closed unanswered.
  start("127.0.0.2");
  put_served("f", "s3cr3t");
  bool ok = true;
  const std::string got = fetch("f", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(got.find("s3cr3t"), std::string::npos);
  EXPECT_NE(got.find("TarvFtp protocol error"), std::string::npos) << got;
}

// A helper killed while the client runs: the next load's source fails with
// the connection's error instead of delivering anything.
TEST_F(TarvFtpHelper, AKilledHelperFailsTheSource) {
  start();
  put_served("f", "s3cr3t");
  kill(helper, SIGKILL);
  waitpid(helper, nullptr, 0);
  helper = 0;
  bool ok = true;
  const std::string got = fetch("f", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(got.find("could not connect to tarvFtp server"), std::string::npos) << got;
}

TEST_F(TarvFtpHelper, EndsWhenTheClientCloses) {
  start();
  close(registration);
  registration = -1;
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  helper = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

int signalPipe = -1;
void note_sigint(int) {
  const char i = 'i';
  [[maybe_unused]] ssize_t w = write(signalPipe, &i, 1);
}

// The SIGINTs a child noted, read until none came for a while.
std::string noted(int fd, int quietMs) {
  std::string s;
  pollfd p{fd, POLLIN, 0};
  char c;
  while (poll(&p, 1, quietMs) == 1 && read(fd, &c, 1) == 1) s.push_back(c);
  return s;
}

// Stopping: nothing while no helper was asked for; then one SIGINT and
// one close, however often it is called, and the signal mask as it was.
// (It runs once per process, so this is the only test that stops a helper.)
TEST(TarvAppClose, StopsTheHelperOnceAndKeepsTheSignalMask) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    signalPipe = fds[1];
    struct sigaction sa {};
    sa.sa_handler = note_sigint;
    sigaction(SIGINT, &sa, nullptr);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    const char r = 'r';
    [[maybe_unused]] ssize_t w = write(fds[1], &r, 1);
    for (;;) pause();
  }
  close(fds[1]);
  char ready = 0;
  ASSERT_EQ(read(fds[0], &ready, 1), 1);
  const int listening = open("/dev/null", O_RDONLY);
  ClientCursor::sock = listening;
  ClientCursor::pid = child;
  ClientCursor::TarvAppInit(false);  // no helper: closing does nothing
  ClientCursor::TarvAppClose();
  EXPECT_EQ(noted(fds[0], 200), "");
  EXPECT_NE(fcntl(listening, F_GETFD), -1);
  ClientCursor::tarvftp = 1;  // as after a start
  sigset_t mine, seen;
  sigemptyset(&mine);
  sigaddset(&mine, SIGUSR1);
  pthread_sigmask(SIG_SETMASK, &mine, nullptr);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ClientCursor::TarvAppClose();
    pthread_sigmask(SIG_SETMASK, nullptr, &seen);
    EXPECT_EQ(sigismember(&seen, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&seen, SIGINT), 0);
    EXPECT_EQ(sigismember(&seen, SIGCHLD), 0);
  }
  EXPECT_EQ(noted(fds[0], 300), "i");
  EXPECT_EQ(fcntl(listening, F_GETFD), -1);  // the listening socket closed
  sigemptyset(&mine);
  pthread_sigmask(SIG_SETMASK, &mine, nullptr);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fds[0]);
  ClientCursor::tarvftp = 0;
  ClientCursor::pid = 0;
  ClientCursor::sock = 0;
}

}  // namespace
