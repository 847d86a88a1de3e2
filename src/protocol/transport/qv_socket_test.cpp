// Tests of the socket helpers: numeric arguments, dotted addresses, the
// listening socket's port search, connections tried address by address,
// UNIX-domain sockets, and that no socket lingers on close. Every socket
// listens on loopback only.
#include "qv_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = INADDR_LOOPBACK;

// A socket listening on 127.0.0.1:port, or -1 when the port is taken. It
// binds as the server does (a port left in TIME_WAIT is free) and listens,
// so that no other bind takes the port while it is held.
int hold(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(kLoopback);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) return fd;
  close(fd);
  return -1;
}

int local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void expect_no_linger(int fd, bool tcp) {
  linger l{1, 1};
  socklen_t len = sizeof l;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_EQ(l.l_onoff, 0);  // a close never waits
  if (tcp) {
    int nodelay = 0;
    len = sizeof nodelay;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
  }
}

TEST(CheckValidInteger, SignedDecimalsOnly) {
  const std::pair<const char*, int> cases[] = {{"123", 0},  {"-5", 0},  {"+0", 0},   {"0009", 0},
                                               {"", -1},    {"+", -1},  {"-", -1},   {"12a", -1},
                                               {"1 2", -1}, {" 1", -1}, {"--1", -1}, {"1.0", -1}};
  for (auto [text, want] : cases) EXPECT_EQ(CheckValidInteger(text), want) << text;
  EXPECT_EQ(CheckValidInteger(nullptr), -1);
}

TEST(CheckIPAddress, DottedAddressesAndNames) {
  EXPECT_EQ(CheckIPAddress("192.168.1.10"), 1);
  EXPECT_EQ(CheckIPAddress("10.0.0.1"), 1);
  EXPECT_EQ(CheckIPAddress("255.255.255.255"), 1);
  EXPECT_EQ(CheckIPAddress("localhost"), 2);
  EXPECT_EQ(CheckIPAddress(""), -1);
  EXPECT_EQ(CheckIPAddress(nullptr), -1);
  EXPECT_STREQ(OurGetHostAddress("10.0.0.1"), "10.0.0.1");
  EXPECT_STREQ(OurGetHostAddress("localhost"), "127.0.0.1");
  EXPECT_EQ(OurGetHostAddress(""), nullptr);
  EXPECT_STRNE(GetHostName(), "");
}

TEST(CreateServerSocket, PortsAskedForAndSearched) {
  // A port asked for is bound as it is and left unchanged.
  const int probe = hold(0);
  const int free_port = local_port(probe);
  close(probe);
  int port = free_port;
  int fd = CreateServerSocket(port, kLoopback);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(port, free_port);
  EXPECT_EQ(local_port(fd), free_port);
  expect_no_linger(fd, true);
  // The same port again is refused with the port in the message.
  testing::internal::CaptureStderr();
  int again = free_port;
  EXPECT_EQ(CreateServerSocket(again, kLoopback), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error binding server socket: (" +
                                                        std::to_string(free_port) + "):"),
            std::string::npos);
  close(fd);

  // A negative port takes the first free one from 9000 down.
  std::vector<int> held;
  for (int p : {9000, 8999})
    if (int h = hold(p); h >= 0) held.push_back(h);
  port = -1;
  fd = CreateServerSocket(port, kLoopback);
  ASSERT_GE(fd, 0);
  EXPECT_LE(port, 8998);
  EXPECT_GE(port, 5001);
  EXPECT_EQ(local_port(fd), port);
  // Other processes' servers take and give back ports of the search while
  // the tests run side by side, so the ports above it are not checked.
  close(fd);
  for (int h : held) close(h);
}

// A server started again takes its port at once: the connections its
// predecessor closed first still wait out TIME_WAIT on that port.
TEST(CreateServerSocket, APortIsBoundAgainAtOnceWhileItsClosedConnectionsWait) {
  int port = 0;
  int fd = CreateServerSocket(port, kLoopback);
  ASSERT_GE(fd, 0);
  port = local_port(fd);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int served = accept(fd, nullptr, nullptr);
  ASSERT_GE(served, 0);
  close(served);  // the server's side closes first and so holds TIME_WAIT
  char byte;
  EXPECT_EQ(read(client, &byte, 1), 0);
  close(client);
  close(fd);
  int again = port;
  fd = CreateServerSocket(again, kLoopback);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(again, port);
  if (fd >= 0) close(fd);
}

TEST(CreateServerSocket, FailsWhenEveryPortOfTheSearchIsTaken) {
  std::vector<int> held;
  for (int p = 5001; p <= 9000; ++p)
    if (int h = hold(p); h >= 0) held.push_back(h);
  testing::internal::CaptureStderr();
  int port = -1;
  EXPECT_EQ(CreateServerSocket(port, kLoopback), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error binding server socket: (-1):"),
            std::string::npos);
  EXPECT_EQ(port, -1);
  for (int h : held) close(h);
}

TEST(ConnectToHost, TriesEachAddressInTurn) {
  int port = 0;
  const int server = CreateServerSocket(port, kLoopback);
  ASSERT_GE(server, 0);
  port = local_port(server);
  // 127.0.0.2 is this machine too, but nothing listens there.
  HostEntry two{"two", {0x7f000002, 0x7f000001}};
  testing::internal::CaptureStderr();
  const int fd = ConnectToHost(two, static_cast<uint16_t>(port));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(err.find("Error connecting to two:"), 0u);
  EXPECT_EQ(err.find("Error connecting", 1), std::string::npos);  // once
  expect_no_linger(fd, true);
  int rcvbuf = 0;
  socklen_t len = sizeof rcvbuf;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
  EXPECT_GE(rcvbuf, 32768);
  close(fd);

  const int by_name = CreateClientSocket("localhost", static_cast<uint16_t>(port));
  EXPECT_GE(by_name, 0);
  close(by_name);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConnectToHost(HostEntry{"none", {0x7f000002}}, static_cast<uint16_t>(port)), -1);
  EXPECT_EQ(ConnectToHost(HostEntry{"empty", {}}, static_cast<uint16_t>(port)), -1);
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("Error no addresses for host/address empty"),
      std::string::npos);
  close(server);
}

TEST(CreateUnixServerSocket, BindsListensAndRefusesWhatDoesNotFit) {
  char dir[] = "/tmp/qv_unix_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/s";
  const int server = CreateUnixServerSocket(path.c_str());
  ASSERT_GE(server, 0);
  expect_no_linger(server, false);
  const int client = CreateUnixClientSocket(path.c_str());
  EXPECT_GE(client, 0);
  close(client);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateUnixServerSocket(path.c_str()), -1);  // a file is there; nothing is removed
  const std::string long_path(108, 'p');
  EXPECT_EQ(CreateUnixServerSocket(long_path.c_str()), -1);
  EXPECT_EQ(CreateUnixClientSocket(long_path.c_str()), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error binding unix server socket:"), std::string::npos);
  EXPECT_NE(err.find("longer than 107"), std::string::npos);
  close(server);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
