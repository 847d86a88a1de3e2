// The server program as a process: its command line (a table of starts that
// end before anything runs), the start-up lines of a fresh start and of a
// restart, logins, SQL text and server commands over loopback, a client
// that goes away, a session closed with replies its client has not read,
// and the orderly shutdown by the "shutdown" command and by SIGTERM.
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"

namespace {

// Where each line first appears in text, in order; -1 when one is missing
// or comes before the one it must follow.
bool in_order(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t p = text.find(l, at);
    if (p == std::string::npos) return false;
    at = p + l.size();
  }
  return true;
}

// The server's end of the loopback connection from client_port to
// server_port, as /proc/net/tcp lists it: its state (1 established, 4 closed
// with its end not yet sent, ...; -1 when not listed) and the bytes it still
// has to send.
struct SocketEnd {
  int state = -1;
  long unsent = 0;
};
SocketEnd serverEnd(int server_port, int client_port) {
  const auto port = [](const std::string& address) {
    const size_t colon = address.find(':');
    return colon == std::string::npos
               ? -1
               : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
  };
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (port(local) == server_port && port(remote) == client_port)
      return {static_cast<int>(std::strtol(state.c_str(), nullptr, 16)),
              std::strtol(queues.c_str(), nullptr, 16)};
  }
  return {};
}

int localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

struct CommandLineCase {
  const char* what;
  std::vector<std::string> extra;  // after the standard arguments of a fresh start
  bool drop_catalog_device;
  int status;
  const char* err;  // on the standard error stream
};

// Each of these ends before the server opens anything: exit status and the
// line that says why.
TEST(ServerCommandLine, StartsThatEndAtOnce) {
  const CommandLineCase cases[] = {
      {"-p 0", {"-p", "0"}, false, 1, "Port Number should be a valid positive integer"},
      {"-p -5", {"-p", "-5"}, false, 1, "Port Number should be a valid positive integer"},
      {"-p 12x", {"-p", "12x"}, false, 1, "Port Number should be a valid positive integer"},
      {"-p empty", {"-p", ""}, false, 1, "Port Number should be a valid positive integer"},
      {"-p above 65535", {"-p", "70000"}, false, 1, "Port Number should be a valid positive"},
      {"-m", {"-m"}, false, 1, "unknown flag: 109"},
      {"-x", {"-x"}, false, 1, "unknown flag: 120"},
      {"missing cat_device", {}, true, 1, "These required options are not set:"},
      {"-h after a bad flag", {"-x", "-h"}, false, 0, "-F: <filename> Same as -P"},
      {"-h before a bad port", {"-h", "-p", "0"}, false, 0, "usage: server"},
      {"two data servers, one described",
       {"-num_locals", "2"},
       false,
       1,
       "num_locals is 2, but the cluster description has no node 1"},
      {"unknown option value", {"-cat_devid", "x"}, false, 1, "Error on command line"},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    std::vector<std::string> args = s.standardArgs(true);
    if (c.drop_catalog_device) {
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-cat_device")
          args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      }
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    s.start(args);
    EXPECT_EQ(s.wait(), c.status);
    EXPECT_NE(s.err().find(c.err), std::string::npos) << s.err();
    EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos);
    EXPECT_EQ(s.port(), -1) << "no port file for a start that ended";
  }
}

// The administrator's password file: required with -f, private, one line of
// 1 to 256 bytes; nothing of it is ever printed.
// The port file is replaced through rename and removed at the stop, so a
// path naming anything but a regular file ends the start and is left as it
// was.
TEST(ServerCommandLine, APortFileThatIsNoRegularFileIsLeftAlone) {
  ServerProcess s;
  const std::string fifo = s.file("port.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = s.standardArgs(true);
  args.insert(args.end(), {"-F", fifo});
  s.start(args);
  EXPECT_EQ(s.wait(), 1);
  EXPECT_NE(s.err().find("Could not open port file " + fifo), std::string::npos) << s.err();
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ServerCommandLine, SystemPasswordFileIsChecked) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    bool give;
    const char* err;
  } cases[] = {
      {"missing", "", 0600, false, "-f needs the option system_password_file"},
      {"readable by others", "secret\n", 0644, true, "must not be readable"},
      {"empty line", "\nsecret\n", 0600, true, "is empty"},
      {"too long", std::string(257, 'a') + "\n", 0600, true, "longer than 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    std::vector<std::string> args = s.standardArgs(false);
    args.push_back("-f");
    if (c.give) {
      const std::string path = s.file("pw2");
      std::ofstream(path) << c.content;
      ::chmod(path.c_str(), c.mode);
      args.insert(args.end(), {"-system_password_file", path});
    }
    s.start(args);
    EXPECT_EQ(s.wait(), 1);
    EXPECT_NE(s.err().find(c.err), std::string::npos) << s.err();
    EXPECT_EQ(s.err().find("secret"), std::string::npos);
    EXPECT_EQ(s.out().find("secret"), std::string::npos);
  }
}

// A fresh start, its clients, its shutdown by command, then a restart of
// the same installation stopped by SIGTERM.
TEST(ServerProcess, FreshStartLoginsCommandsShutdownAndRestart) {
  ServerProcess s;
  s.start(s.standardArgs(true));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  EXPECT_TRUE(in_order(
      s.out(),
      {"(QC) KEL server -- Built on ", "(QC) Initializing the server. Please wait ... ",
       "(QC) waiting for 1 data servers...", "(QC) All data servers are up. ", "(QC) KEL Ready"}))
      << s.out();
  ASSERT_TRUE(s.waitForOutput("(DS: 0) Data server READY")) << s.out();
  const int port = s.port();
  ASSERT_GT(port, 0);
  {
    std::ifstream in(s.file(".tarvenal.port.number"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::to_string(port) + "\n");
  }

  // SQL before any login: refused, and no statement runs.
  {
    TestClient c(port);
    ASSERT_TRUE(c.connected());
    auto r = c.sql("shutdown");
    EXPECT_EQ(replyErrorCode(r.get()), -1067) << replyErrorText(r.get());
  }
  // Wrong passwords, an unknown user and a name with a line break in it:
  // refused with -1065, the server's line naming the user as sent, its
  // control characters escaped.
  {
    TestClient c(port);
    auto r = c.login("_system", "wrong");
    EXPECT_EQ(replyErrorCode(r.get()), -1065) << replyErrorText(r.get());
    EXPECT_NE(replyErrorText(r.get()).find("Authentication failed for: _system"),
              std::string::npos);
    r = c.login("bob", ServerProcess::kPassword);
    EXPECT_EQ(replyErrorCode(r.get()), -1065);
    r = c.login(std::string(80, 'A').c_str(), ServerProcess::kPassword);
    EXPECT_EQ(replyErrorCode(r.get()), -1065) << "a name of 80 characters fits no account";
    // Each refusal of a connection is answered later than the one before:
    // 200, 400, 800 ms, ... (the fourth here).
    const auto t0 = std::chrono::steady_clock::now();
    r = c.login("_system", "wrong again");
    EXPECT_EQ(replyErrorCode(r.get()), -1065);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // After refused logins the connection is still not logged in.
    r = c.sql("commands");
    EXPECT_EQ(replyErrorCode(r.get()), -1067);
  }
  // One line for the address this minute: the refusals after the first
  // are counted, and told at the end of the run.
  EXPECT_TRUE(s.waitForOutput("Warning: Authentication failed for _system\n", 5000)) << s.out();
  EXPECT_EQ(s.out().find("Warning: Authentication failed for bob"), std::string::npos) << s.out();
  {
    TestClient c(port, "127.0.9.1", 0);  // an address of its own, so its line is written
    auto r = c.login("x\rWarning: forged", "pw");
    EXPECT_EQ(replyErrorCode(r.get()), -1065);
    EXPECT_TRUE(s.waitForOutput("Authentication failed for x\\x0DWarning: forged", 5000))
        << s.out();
  }

  // The administrator: letter case of name and password folded; server
  // commands run, other text goes to the query driver.
  TestClient admin(port);
  {
    auto r = admin.login("_system", "SECRET");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
    r = admin.sql(" \t\ncommands extra words");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(r.get());
    const char* name = static_cast<QV_SqlReply_t*>(r.get())->GetResExtentName();
    EXPECT_TRUE(name == nullptr || *name == '\0') << "a command names no result relation";
    EXPECT_TRUE(
        s.waitForOutput("timer [list | clear]\n\tList or clear the function timers\n", 5000));
    r = admin.sql("shutdownx");
    EXPECT_EQ(replyErrorCode(r.get()), -1047) << "no command: the text goes to SQL";
    EXPECT_NE(replyErrorText(r.get()).find("parse error"), std::string::npos);
    r = admin.sql("\rshutdown");
    EXPECT_EQ(replyErrorCode(r.get()), -1047) << "a carriage return is no blank";
    r = admin.sql("select * from sys_users");
    EXPECT_EQ(replyErrorCode(r.get()), -1048) << "no database is open";
    r = admin.sql("diskstats");
    EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
    EXPECT_TRUE(s.waitForOutput("Node 0 Disk 0: used volume size = ", 5000)) << s.out();
  }
  // Over TLS, verified against the certificate the server made for itself.
  {
    TestClient c(port, s.file("server.crt"));
    ASSERT_TRUE(c.connected());
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
    r = c.sql("commands");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType);
  }
  // A client that logs in and goes away without a word; the server goes on.
  {
    TestClient c(port);
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
    c.drop();
  }
  {
    TestClient c(port);
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << "served after the dropped client";
    // Logging out: the next command is refused again.
    r = c.login("", "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType);
    r = c.sql("commands");
    EXPECT_EQ(replyErrorCode(r.get()), -1067);
  }

  // An idle client stays connected across the shutdown; the asking session
  // gets its reply, then every session ends and the process exits 0.
  TestClient idle(port);
  ASSERT_NE(idle.login("_SYSTEM", ServerProcess::kPassword), nullptr);
  {
    auto r = admin.sql("Shutdown");
    ASSERT_NE(r, nullptr) << "the asking session gets its reply";
    EXPECT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(r.get());
  }
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  EXPECT_TRUE(in_order(s.err(), {"(QC) Shutting down query coordinator: ",
                                 "(QC) Shutting down all  the data servers...",
                                 "(QC) Shutting down the tarvenal threads..."}))
      << s.err();
  EXPECT_TRUE(in_order(s.out(), {"(QC) KEL Ready", "(DS: 0) data server shutdown ...",
                                 "(QC) All DSs are confirmed down"}))
      << s.out();
  EXPECT_NE(s.out().find("Warning: 3 more failed logins from 127.0.0.1 since the last line\n"),
            std::string::npos)
      << s.out();
  EXPECT_EQ(s.port(), -1) << "the port file goes at a clean stop";
  EXPECT_EQ(idle.receive(), nullptr) << "the idle client's connection was closed";
  EXPECT_EQ(s.err().find(ServerProcess::kPassword), std::string::npos);
  EXPECT_EQ(s.out().find(ServerProcess::kPassword), std::string::npos);
  EXPECT_EQ(s.err().find("RELEASE error"), std::string::npos) << s.err();
  EXPECT_EQ(s.err().find("warning: open file"), std::string::npos)
      << "every file the server opened is closed by the stop: " << s.err();

  // The restart: the catalog the first run made is read back (the data
  // server is answered from it), the password is the one given at -f.
  s.start(s.standardArgs(false));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  ASSERT_TRUE(s.waitForOutput("(DS: 0) Data server READY")) << s.out();
  {
    TestClient c(s.port());
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPktType(), QV_SuccessMsg_t::kPktType) << replyErrorText(r.get());
  }
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  EXPECT_TRUE(s.out().find("(QC) All DSs are confirmed down") != std::string::npos) << s.out();
  EXPECT_EQ(s.err().find("warning: open file"), std::string::npos) << s.err();
}

// A session whose client reads nothing ends with its replies still queued:
// the close leaves them to the system and returns at once, so the other
// sessions, all on the one operating-system thread, go on without a pause;
// the client still gets every reply, then the end of the connection.
TEST(ServerProcess, ASessionClosedWithRepliesUnreadStallsNoOther) {
  ServerProcess s;
  s.start(s.standardArgs(true));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  const int port = s.port();
  TestClient other(port);
  ASSERT_EQ(replyErrorCode(other.login("_SYSTEM", ServerProcess::kPassword).get()), 0);
  // The client offers a window of a few KiB: most replies wait in the
  // server's sending end, which has room for them all, so the session is
  // never held in a write, reads the exit request and closes.
  TestClient reader(port, nullptr, 20000, 2048);
  ASSERT_EQ(replyErrorCode(reader.login("_SYSTEM", ServerProcess::kPassword).get()), 0);
  const int kRequests = 100;
  const char text[] = "select 1";
  for (int i = 0; i < kRequests; ++i) {
    QV_QueryExecData_t m(const_cast<char*>(text), sizeof text, 1);
    ASSERT_EQ(reader.send(m), 1);
  }
  QV_Exit_t bye;
  ASSERT_EQ(reader.send(bye), 1);
  const int clientPort = localPort(reader.fd());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SocketEnd end;
  while ((end = serverEnd(port, clientPort)).state == 1 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(end.state, 1) << "the session closed its connection";
  ASSERT_GT(end.unsent, 0) << "with replies still to send";
  // The close is under way now, or over: another session is answered at
  // once. A close that lingered would hold every thread for its second.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = other.sql("select 2");
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(replyErrorCode(r.get()), -1047);
  EXPECT_LT(waited, std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  for (int i = 0; i < kRequests; ++i) {
    r = reader.receive();
    ASSERT_EQ(replyErrorCode(r.get()), -1047) << "reply " << i;
  }
  EXPECT_EQ(reader.receive(), nullptr) << "then the end";
  other.drop();
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
}

// The allocator setting a start runs under, read from the running server's
// environment: one of its own when the start gives none (the program ran
// itself again, same process), the start's own otherwise, left as given.
// Either way the server comes up and answers.
TEST(ServerProcess, RunsWithDeepAllocatorCachesUnlessTheStartSetsItsOwn) {
  const char* outer = std::getenv("GLIBC_TUNABLES");
  const std::string saved = outer != nullptr ? outer : "";
  struct Case {
    const char* given;  // null: the start sets none
    const char* seen;
  };
  const Case cases[] = {
      {nullptr, "GLIBC_TUNABLES=glibc.malloc.tcache_count=200"},
      {"glibc.malloc.tcache_count=7", "GLIBC_TUNABLES=glibc.malloc.tcache_count=7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given != nullptr ? c.given : "no setting");
    ::unsetenv("GLIBC_TUNABLES");
    ServerProcess s;
    std::vector<std::string> env;
    if (c.given != nullptr) env.push_back(std::string("GLIBC_TUNABLES=") + c.given);
    s.start(s.standardArgs(true), env);
    const pid_t started = s.pid();
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
    EXPECT_EQ(s.pid(), started);
    std::ifstream in("/proc/" + std::to_string(started) + "/environ");
    std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> tunables;
    for (size_t at = 0; at < block.size();) {
      const size_t end = std::min(block.find('\0', at), block.size());
      const std::string entry = block.substr(at, end - at);
      if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) tunables.push_back(entry);
      at = end + 1;
    }
    EXPECT_EQ(tunables, std::vector<std::string>{c.seen});
    TestClient client(s.port());
    EXPECT_TRUE(client.connected());
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.err();
  }
  if (outer != nullptr) ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
}

// A restart of a data directory whose catalog was never made fails with a
// message and status 1, leaving nothing running.
TEST(ServerProcess, RestartWithoutACatalogEndsWithStatusOne) {
  ServerProcess s;
  s.start(s.standardArgs(false));
  EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
  EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos);
  // One line that names the device.
  EXPECT_NE(s.err().find("Catalog device initialization failed: the device cat.dev cannot be "
                         "mounted: No such file or directory"),
            std::string::npos)
      << s.err();
  EXPECT_EQ(s.port(), -1) << "a start that failed leaves no port file";
}

// A first start killed before it is ready leaves the marker of an unfinished
// installation: a start without -f refuses it with status 1 and says so,
// touching nothing; a start with -f makes it anew.
TEST(ServerProcess, AFirstStartKilledBeforeItIsReadyIsRefusedAsUnfinished) {
  ServerProcess s;
  // The start is held where it reads the cluster description, a pipe here
  // that the test opens and never writes: the kill lands once the catalog
  // device and the log are made and before the catalog is, however slow or
  // loaded the machine. (Killed when a line it prints was seen, a start
  // could be over, its mark removed, before the kill landed.)
  const std::string devices = s.file(".devices");
  std::string description;
  {
    std::ifstream in(devices);
    description.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(::unlink(devices.c_str()), 0);
  ASSERT_EQ(::mkfifo(devices.c_str(), 0600), 0);
  s.start(s.standardArgs(true));
  // An open for writing that does not wait succeeds once the server has
  // the pipe open for reading; its read then waits for the test.
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((writer = ::open(devices.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         errno == ENXIO && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(writer, 0) << std::strerror(errno) << s.out() << s.err();
  s.signal(SIGKILL);
  EXPECT_EQ(s.wait(), 128 + SIGKILL);
  ::close(writer);
  ASSERT_EQ(::access(s.file(".tarvenal.unfinished").c_str(), F_OK), 0);
  EXPECT_EQ(::access(s.file("cat.dev").c_str(), F_OK), 0) << "the catalog device was made";
  ASSERT_EQ(::unlink(devices.c_str()), 0);
  std::ofstream(devices) << description;

  s.start(s.standardArgs(false));
  EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
  EXPECT_NE(s.err().find("The installation in " + s.dir() + " is unfinished"), std::string::npos)
      << s.err();
  EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos);

  s.start(s.standardArgs(true));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  EXPECT_NE(::access(s.file(".tarvenal.unfinished").c_str(), F_OK), 0);
  {
    TestClient c(s.port());
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  }
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  // Finished, it starts again without -f.
  s.start(s.standardArgs(false));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
}

// A first start cut short may leave half of what it makes before its
// catalog: one file of its TLS pair, a cluster key file not yet written.
// The next first start of the unfinished installation makes them anew.
TEST(ServerProcess, AFirstStartRemakesWhatAnUnfinishedOneLeftHalfMade) {
  const struct {
    const char* what;
    const char* file;
    const char* content;
  } cases[] = {{"the key of the TLS pair alone", "server.key", "-----BEGIN PRIVATE KEY-----\n"},
               {"the certificate alone", "server.crt", "-----BEGIN CERTIFICATE-----\n"},
               {"an empty cluster key", ".tarvenal.cluster_key", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    std::ofstream(s.file(".tarvenal.unfinished")).close();
    {
      std::ofstream f(s.file(c.file));
      f << c.content;
    }
    ::chmod(s.file(c.file).c_str(), 0600);
    s.start(s.standardArgs(true));
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
    {
      TestClient client(s.port());
      auto r = client.login("_SYSTEM", ServerProcess::kPassword);
      EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
    }
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  }
}

// A start on a log that lost a partition its master checkpoint needs ends
// with status 1 and the one line saying where and what to do, never a
// signal; the log is left as it was.
TEST(ServerProcess, AStartOnALogMissingAPartitionIsRefusedWithStatusOne) {
  ServerProcess s;
  s.start(s.standardArgs(true));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  s.signal(SIGKILL);
  EXPECT_EQ(s.wait(), 128 + SIGKILL);
  std::string oldest;
  for (const auto& e : std::filesystem::directory_iterator(s.file("log"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("log.", 0) == 0 &&
        (oldest.empty() || std::stoul(name.substr(4)) < std::stoul(oldest.substr(4)))) {
      oldest = name;
    }
  }
  ASSERT_FALSE(oldest.empty());
  std::filesystem::remove(s.file("log") + "/" + oldest);
  s.start(s.standardArgs(false));
  EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
  EXPECT_NE(s.err().find("The storage manager cannot start: the log in log has lost history: "
                         "partition " +
                         oldest.substr(4) + " that the master checkpoint needs is missing"),
            std::string::npos)
      << s.err();
  EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos);
}

// A fresh start on a description that breaks a rule ends with status 1 and
// the rule named, not with an abort, and leaves nothing running.
TEST(ServerProcess, ABadClusterDescriptionEndsTheFreshStartWithStatusOne) {
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    std::string err;
  } cases[] = {
      {"no catalog device", ".devices", "1\n\"cat.dev\"\n20000\n0\n0\n0\nfalse\n\n",
       ".devices: row 1: 0 catalog devices where there must be exactly one"},
      {"a device of a node not described", ".devices", "1\n\"cat.dev\"\n20000\n0\n3\n0\ntrue\n\n",
       ".devices: row 1: node 3 is not described"},
      {"an empty node file", ".nodes", "", ".nodes is either missing or empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    std::ofstream(s.file(c.file), std::ios::trunc) << c.content;
    s.start(s.standardArgs(true));
    EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
    EXPECT_NE(s.err().find("(QC) system initialisation failed"), std::string::npos) << s.err();
    EXPECT_NE(s.err().find(c.err), std::string::npos) << s.err();
    EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos);
    EXPECT_EQ(s.port(), -1);
  }
}

}  // namespace
