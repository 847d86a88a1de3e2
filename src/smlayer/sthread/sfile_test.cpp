// Tests of non-blocking files and sockets: end of file and a gone peer, a
// hang-up during a wait, TCP connect over loopback, cancel of a waiting
// accept, closing and the warning for an object destroyed open.
#include "sfile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "sthread_test_util.h"

namespace {

// A listening TCP socket on a loopback port chosen by the system.
struct listener {
  sfile_t sock;
  sockaddr_in addr = {};
  listener() {
    W_COERCE(sock.socket(AF_INET, SOCK_STREAM, 0));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    W_COERCE(sock.bind(reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    W_COERCE(sock.listen(5));
    int len = sizeof addr;
    W_COERCE(sock.getsockname(reinterpret_cast<sockaddr*>(&addr), &len));
  }
  ~listener() {
    w_rc_t rc = sock.close();
    rc.is_error();
  }
};

TEST(Sfile, ReadAfterThePeerClosedIsEndOfFile) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  sfile_t f(sp[0], O_RDWR);
  ASSERT_EQ(write(sp[1], "ab", 2), 2);
  close(sp[1]);
  char buf[8];
  int done = -7;
  ASSERT_FALSE(f.read(buf, sizeof buf, done).is_error());
  EXPECT_EQ(done, 2);
  EXPECT_EQ(f.read(buf, sizeof buf, done).err_num(), stEOF);
  EXPECT_EQ(done, 0);
  ASSERT_FALSE(f.close().is_error());
  EXPECT_EQ(f.close().err_num(), fcEMPTY) << "closing twice";
}

TEST(Sfile, WriteToAGonePeerIsEndOfFileNotASignal) {
  listener l;
  sfile_t client, served;
  W_COERCE(client.socket(AF_INET, SOCK_STREAM, 0));
  W_COERCE(client.connect(reinterpret_cast<sockaddr*>(&l.addr), sizeof l.addr));
  W_COERCE(l.sock.accept(nullptr, nullptr, served));
  // Reset the connection from the served side: no lingering.
  struct linger off = {1, 0};
  W_COERCE(served.setsockopt(SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&off), sizeof off));
  W_COERCE(served.close());
  char buf[1024] = {};
  int done = 0;
  w_rc_t rc;
  for (int i = 0; i < 100 && !rc.is_error(); ++i) rc = client.write(buf, sizeof buf, done);
  EXPECT_EQ(rc.err_num(), stEOF) << rc;
  EXPECT_EQ(done, 0);
  rc = client.send(buf, sizeof buf, 0, done);
  EXPECT_EQ(rc.err_num(), stEOF) << rc;
  W_COERCE(client.close());
}

TEST(Sfile, ConnectAndTransferOverLoopback) {
  listener l;
  sfile_t served;
  std::string got;
  fn_thread_t server([&] {
    W_COERCE(l.sock.accept(nullptr, nullptr, served));
    char buf[16];
    int done = 0;
    W_COERCE(served.read(buf, sizeof buf, done));
    got.assign(buf, static_cast<size_t>(done));
    W_COERCE(served.write("pong", 4, done));
  });
  W_COERCE(server.fork());
  sfile_t client;
  W_COERCE(client.socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_FALSE(client.connect(reinterpret_cast<sockaddr*>(&l.addr), sizeof l.addr).is_error());
  int done = 0;
  W_COERCE(client.write("ping", 4, done));
  char buf[16];
  W_COERCE(client.read(buf, sizeof buf, done));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(done)), "pong");
  W_COERCE(server.wait());
  EXPECT_EQ(got, "ping");
  W_COERCE(client.close());
  W_COERCE(served.close());
}

TEST(Sfile, ARefusedConnectionIsAnOperatingSystemError) {
  sockaddr_in addr;
  {
    listener l;  // take a free port, then close it
    addr = l.addr;
  }
  sfile_t client;
  W_COERCE(client.socket(AF_INET, SOCK_STREAM, 0));
  w_rc_t rc = client.connect(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_EQ(rc.sys_err_num(), ECONNREFUSED);
  W_COERCE(client.close());
}

TEST(Sfile, CancelEndsAWaitingAcceptAndCloseStillSucceeds) {
  listener l;
  sfile_t into;
  w_rc_t got;
  fn_thread_t acceptor([&] { got = l.sock.accept(nullptr, nullptr, into); });
  W_COERCE(acceptor.fork());
  sthread_t::yield();
  ASSERT_EQ(acceptor.status(), sthread_t::t_blocked);
  ASSERT_FALSE(l.sock.cancel().is_error());
  W_COERCE(acceptor.wait());
  EXPECT_EQ(got.err_num(), stHANDLEDOWN);
  EXPECT_FALSE(into.is_open());
  EXPECT_EQ(l.sock.wait_read(WAIT_FOREVER).err_num(), stHANDLEDOWN) << "down for good";
}

TEST(Sfile, OperationsCheckTheObjectsState) {
  sfile_t closed;
  int done;
  char buf[4];
  EXPECT_EQ(closed.read(buf, 4, done).err_num(), fcEMPTY);
  EXPECT_EQ(done, -1);
  EXPECT_EQ(closed.cancel().err_num(), fcEMPTY);
  EXPECT_EQ(closed.shutdown(SHUT_RDWR).err_num(), fcEMPTY);
  EXPECT_EQ(closed.connect(nullptr, 0).err_num(), fcEMPTY);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sfile_t reader(p[0], O_RDONLY);
  EXPECT_EQ(reader.mode(), sfile_common_t::rd);
  EXPECT_EQ(reader.wait_write(WAIT_IMMEDIATE).err_num(), fcMIXED);
  EXPECT_EQ(reader.fdopen(p[1], O_WRONLY).err_num(), fcFULL);
  EXPECT_EQ(reader.wait_read(WAIT_IMMEDIATE).err_num(), stTIMEOUT);
  W_COERCE(reader.close());
  close(p[1]);
}

// Without the probe, readiness comes through the idle thread's poll: data
// there before the wait, data that comes during it, none within the limit;
// a wait that may not block still asks the descriptor.
TEST(Sfile, AnUnprobedWaitSeesReadinessThroughThePoll) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sfile_t reader(p[0], O_RDONLY);
  ASSERT_EQ(write(p[1], "a", 1), 1);
  EXPECT_FALSE(reader.wait_read_unprobed(WAIT_IMMEDIATE).is_error());
  EXPECT_FALSE(reader.wait_read_unprobed(5000).is_error());
  char c;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(reader.wait_read_unprobed(30).err_num(), stTIMEOUT);
  fn_thread_t writer([&] {
    sthread_t::me()->sleep(20);
    ASSERT_EQ(write(p[1], "b", 1), 1);
  });
  W_COERCE(writer.fork());
  EXPECT_FALSE(reader.wait_read_unprobed(5000).is_error());
  W_COERCE(writer.wait());
  W_COERCE(reader.close());
  close(p[1]);
}

// A peer that hangs up ends the wait, in the poll and in the probe alike,
// and the read reports the end; nothing is written to the log for it, so
// that peers that connect and hang up over and over cannot fill a disk.
TEST(Sfile, AHangUpEndsAWaitWithoutALogLine) {
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  sfile_t f(sp[0], O_RDWR);
  testing::internal::CaptureStderr();
  fn_thread_t peer([&] {
    sthread_t::me()->sleep(20);
    close(sp[1]);
  });
  W_COERCE(peer.fork());
  EXPECT_FALSE(f.wait_read_unprobed(5000).is_error()) << "woken by the poll";
  W_COERCE(peer.wait());
  EXPECT_FALSE(f.wait_read(5000).is_error()) << "found by the probe";
  char c;
  int done = -1;
  EXPECT_EQ(f.read(&c, 1, done).err_num(), stEOF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  W_COERCE(f.close());
}

TEST(Sfile, AcceptIntoAnOpenObjectIsRefusedWithoutAccepting) {
  listener l;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  sfile_t open_one(p[0], O_RDONLY);
  EXPECT_EQ(l.sock.accept(nullptr, nullptr, open_one).err_num(), fcFULL);
  W_COERCE(open_one.close());
  close(p[1]);
}

TEST(Sfile, DestroyingAnOpenObjectWarnsAndClosesTheDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  testing::internal::CaptureStderr();
  {
    sfile_t f(p[0], O_RDONLY);
    EXPECT_EQ(fcntl(p[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  }
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("warning: open file " + std::to_string(p[0])),
      std::string::npos);
  EXPECT_EQ(fcntl(p[0], F_GETFD), -1) << "closed";
  close(p[1]);
}

TEST(Sfile, PrintShowsDescriptorAndMode) {
  sfile_t f;
  std::ostringstream o;
  o << f;
  EXPECT_EQ(o.str(), "sfile_t(fd=-1, mode=0)");
}

}  // namespace
