// The run path as a new user meets it, all as processes: the start script on
// a fresh data directory makes the installation and the server says it is
// ready; before a login tarvql sees each statement refused; it logs in as
// _SYSTEM with the password the installation made and sends shutdown; both
// end with status 0 after the server's shutdown lines. A second start keeps
// the installation (no new catalog, the same password logs in); a wrong
// password and a stopped server end tarvql with their statuses and
// messages. The cluster script makes and starts a cluster of three nodes on
// this machine the same way, and starts it again as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A start script run in the background, its output in a file: scripts/start.sh
// on a data directory, or the script and arguments given with its settings.
class Start {
 public:
  Start(const std::string& dataDir, const std::string& log)
      : Start("start.sh", {}, {"TARV_DATA_DIR=" + dataDir}, log) {}
  Start(const std::string& name, const std::vector<std::string>& args,
        const std::vector<std::string>& settings, const std::string& log)
      : _log(log) {
    const std::string script = std::string(TARV_SOURCE_DIR) + "/scripts/" + name;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      for (const char* keep :
           {"PATH=", "HOME=", "TMPDIR=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
        if (v.rfind(keep, 0) == 0) env.push_back(v);
    }
    for (const std::string& v : settings) env.push_back(v);
    env.push_back(std::string("BUILD_DIR=") + TARV_BUILD_DIR);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> words{script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A group of its own, so that a kill reaches every process the script
    // started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&_pid, script.c_str(), &actions, &attr, argv.data(), envp.data()) != 0)
      _pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Start() {
    if (_pid > 0) {
      ::kill(-_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }
  bool waitFor(const std::string& text, int seconds = 60) const {
    for (int i = 0; i < seconds * 20; ++i) {
      if (has(output(), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit status; -1 when it did not end in time (it is then killed).
  int wait(int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
      int st = 0;
      if (waitpid(_pid, &st, WNOHANG) == _pid) {
        _pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // Kills the server where it stands; its status as wait() gives it.
  int kill() {
    if (_pid > 0) ::kill(-_pid, SIGKILL);
    return wait();
  }
  std::string output() const { return slurp(_log); }
  bool started() const { return _pid > 0; }

 private:
  std::string _log;
  pid_t _pid = -1;
};

ProgramRun tarvql(const std::vector<std::string>& args, const std::string& input,
                  const std::string& passFile) {
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = args;
  spec.input = input;
  spec.env = {{"TARVQL_PASSFILE", passFile}};
  return RunProgram(spec);
}

class RunPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/run_path_test_XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    root = d;
    data = root + "/data";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string portFile() const { return data + "/.tarvenal.port.number"; }
  std::string passFile() const { return data + "/system.password"; }

  // Logs in as _SYSTEM through the port file and sends shutdown; the
  // server's shutdown lines follow and it ends with status 0.
  void loginAndShutdown(Start& server) {
    const ProgramRun r = tarvql({"-F", portFile(), "-U", "_SYSTEM"}, "shutdown;\n", passFile());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Ready> Evaluating the query: shutdown\n")) << r.out;
    EXPECT_TRUE(has(r.out, "RETURN CODE 0\n")) << r.out;
    EXPECT_EQ(server.wait(), 0) << server.output();
    const std::string out = server.output();
    const size_t down = out.find("(QC) Shutting down query coordinator");
    ASSERT_NE(down, std::string::npos) << out;
    EXPECT_NE(out.find("(QC) All DSs are confirmed down", down), std::string::npos) << out;
    // A clean stop removes the port file.
    EXPECT_FALSE(std::filesystem::exists(portFile()));
  }

  std::string root, data;
};

TEST_F(RunPath, AFreshInstallationStartsLogsInShutsDownAndStartsAgainAsItWas) {
  std::string password;
  {
    Start first(data, root + "/first.log");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitFor("(QC) KEL Ready")) << first.output();
    // The installation's password: private, and never on the console.
    struct stat st {};
    ASSERT_EQ(stat(passFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    password = slurp(passFile());
    ASSERT_GT(password.size(), 8u);
    password.pop_back();  // its line end
    EXPECT_TRUE(has(first.output(), "Making a new installation in " + data + "."));
    EXPECT_TRUE(has(first.output(), "The initial password of _SYSTEM is in " + passFile() +
                                        ", in the clear (mode 0600, readable by you alone)"))
        << first.output();
    EXPECT_EQ(first.output().find("The initial password"),
              first.output().rfind("The initial password"))
        << "said once";
    EXPECT_FALSE(has(first.output(), password));
    EXPECT_TRUE(std::filesystem::exists(data + "/cat.dev"));

    // Before a login every statement is refused with QA-000 and the
    // connection stays for the next one: each expectation of the script is
    // met, and its shutdown (after which the shell ends) stops nothing.
    const ProgramRun before = tarvql(
        {"-F", portFile()},
        "expect QA-000;\ncommands;\nexpect QA-000;\nselect 1;\nexpect QA-000;\nshutdown;\n", "");
    EXPECT_EQ(before.status, 0) << before.err;
    size_t met = 0;
    for (size_t at = 0;
         (at = before.out.find("EXPECTED ERROR OCCURRED\n", at)) != std::string::npos; ++at)
      ++met;
    EXPECT_EQ(met, 3u) << before.out << before.err;
    EXPECT_FALSE(has(before.err, "EXPECTED ERROR DID NOT OCCUR")) << before.err;

    // A wrong password is refused with its message and status.
    const std::string wrong = root + "/wrong";
    { std::ofstream(wrong) << "not" << password << "\n"; }
    chmod(wrong.c_str(), 0600);
    const ProgramRun refused = tarvql({"-F", portFile(), "-U", "_SYSTEM"}, "shutdown;\n", wrong);
    EXPECT_EQ(refused.status, 19) << refused.err;
    EXPECT_TRUE(has(refused.err, "*TARVQL ERROR:  User or password is invalid\n")) << refused.err;

    loginAndShutdown(first);
  }
  {
    // The second start finds its catalog: nothing is made again.
    Start second(data, root + "/second.log");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.waitFor("(QC) KEL Ready")) << second.output();
    EXPECT_FALSE(has(second.output(), "Making a new installation")) << second.output();
    EXPECT_FALSE(has(second.output(), "The initial password")) << second.output();
    EXPECT_EQ(slurp(passFile()), password + "\n");
    loginAndShutdown(second);
  }
  {
    // With no server on the port, tarvql says it cannot connect and ends
    // with 1. The port is one this test holds bound and not listening: the
    // stopped server's own port could meanwhile belong to a server of
    // another test running beside this one.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const ProgramRun none = tarvql({"-p", std::to_string(ntohs(addr.sin_port)), "-U", "_SYSTEM"},
                                   "shutdown;\n", passFile());
    close(held);
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(has(none.err, "Client unable to connect to server localhost. Exiting ...\n"))
        << none.err;
  }
}

// A first start killed before the server is ready leaves a half-made
// installation: the next start says it is unfinished, makes it anew (its
// password file kept), and the server comes up and logs in.
TEST_F(RunPath, AFirstStartKilledBeforeItIsReadyIsMadeAnewByTheNext) {
  // The first start is held where the server reads its cluster
  // description, a pipe here: the script writes the description into it and
  // the test keeps it; the server's read then waits on a writer the test
  // holds and never writes. So the kill lands once the mark, the catalog
  // device and the log are made and before the catalog is, however slow or
  // loaded the machine. (Killed when a line it prints was seen, a start
  // could be over, its mark removed, before the kill landed.)
  const std::string devices = data + "/.devices";
  std::filesystem::create_directories(data);
  ASSERT_EQ(::mkfifo(devices.c_str(), 0600), 0);
  std::string password;
  {
    Start first(data, root + "/first.log");
    ASSERT_TRUE(first.started());
    std::promise<std::string> written;
    std::future<std::string> description = written.get_future();
    std::thread keeper([&] {
      std::string text;
      const int in = ::open(devices.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[512];
      ssize_t n;
      while (in >= 0 && (n = ::read(in, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
      if (in >= 0) ::close(in);
      written.set_value(text);
    });
    if (description.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The script never wrote it: let the keeper's open end.
      const int out = ::open(devices.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (out >= 0) ::close(out);
    }
    keeper.join();
    const std::string text = description.get();
    ASSERT_TRUE(has(text, "\"cat.dev\"")) << text << first.output();
    // With the keeper gone the server is the only reader there can be: an
    // open for writing that does not wait succeeds once it has the pipe open.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((writer = ::open(devices.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(writer, 0) << std::strerror(errno) << first.output();
    password = slurp(passFile());
    EXPECT_EQ(first.kill(), 128 + SIGKILL) << first.output();
    ::close(writer);
    ASSERT_EQ(::unlink(devices.c_str()), 0);
    std::ofstream(devices) << text;
  }
  ASSERT_TRUE(std::filesystem::exists(data + "/.tarvenal.unfinished"));
  EXPECT_TRUE(std::filesystem::exists(data + "/cat.dev")) << "the catalog device was made";
  Start second(data, root + "/second.log");
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.waitFor("(QC) KEL Ready")) << second.output();
  EXPECT_TRUE(
      has(second.output(), "The installation in " + data + " is unfinished: making it anew."))
      << second.output();
  EXPECT_TRUE(has(second.output(), "Making a new installation in " + data + "."));
  EXPECT_FALSE(has(second.output(), "The initial password")) << "the password file was kept";
  EXPECT_EQ(slurp(passFile()), password);
  EXPECT_FALSE(std::filesystem::exists(data + "/.tarvenal.unfinished"));
  loginAndShutdown(second);
}

// n consecutive loopback ports from base that nothing is bound to now, base
// drawn below the kernel's ephemeral range (from which the connections of
// tests beside this one take their ports); 0 when none was found.
int freePortRun(int n) {
  uint32_t next = static_cast<uint32_t>(::getpid()) * 7919u;
  for (int tries = 0; tries < 200; ++tries) {
    next = next * 1103515245u + 12345u;
    const int base = 10000 + static_cast<int>((next >> 8) % 20000);
    bool all = true;
    for (int k = 0; k < n && all; ++k) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(base + k));
      all = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (s >= 0) close(s);
    }
    if (all) return base;
  }
  return 0;
}

// scripts/cluster.sh makes a cluster of three nodes, each data server on a
// disk of its own; a table loaded there answers, and after shutdown the
// script starts the same cluster again with its rows.
TEST_F(RunPath, TheClusterScriptStartsThreeNodesThatAnswerAndStartAgainAsTheyWere) {
  const std::string top = root + "/cluster";
  // Ports free now, drawn again for each start: the tests beside this one
  // draw theirs from the same range and may hold the first start's ports
  // by the second.
  const auto settings = [&] {
    const int base = freePortRun(3);
    EXPECT_GT(base, 0);
    return std::vector<std::string>{"TARV_CLUSTER_DIR=" + top,
                                    "TARV_CLUSTER_PORT=" + std::to_string(base)};
  };
  const std::string node0 = top + "/node0";
  const std::string port = node0 + "/.tarvenal.port.number", pass = node0 + "/system.password";
  // What each process printed, for a start that fails.
  const auto outputs = [&] {
    std::string all;
    for (const char* name : {"tarvns", "node0", "node1", "node2"})
      all += std::string("\n--- ") + name + ":\n" + slurp(top + "/" + name + ".out");
    return all;
  };
  const auto shutdown = [&](Start& cluster) {
    const ProgramRun r = tarvql({"-F", port, "-U", "_SYSTEM"}, "shutdown;\n", pass);
    EXPECT_EQ(r.status, 0) << r.out << r.err << outputs();
    EXPECT_EQ(cluster.wait(), 0) << cluster.output();
  };
  {
    Start first("cluster.sh", {"3"}, settings(), root + "/first.log");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitFor("Cluster of 3 nodes ready.", 120)) << first.output() << outputs();
    EXPECT_TRUE(has(first.output(), "Making a new cluster of 3 nodes in " + top + "."));
    struct stat st {};
    for (const std::string& secret : {pass, top + "/cluster.key"}) {
      ASSERT_EQ(stat(secret.c_str(), &st), 0) << secret;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
    }
    std::filesystem::create_directories(node0 + "/files");
    {
      std::ofstream load(node0 + "/files/t.load");
      for (int a = 1; a <= 3000; ++a) load << a << "\n\"n" << a % 7 << "\"\n\n";
    }
    const ProgramRun r = tarvql({"-F", port, "-U", "_SYSTEM"},
                                "create database shop;\nopen database shop;\n"
                                "create table t (a int not null, name varchar(20));\n"
                                "load table t from 't.load';\n"
                                "select count(*), sum(a) from t;\n"
                                "select count(*) from t where name = 'n3';\n",
                                pass);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "| 3000        | 4501500     |")) << r.out;
    EXPECT_TRUE(has(r.out, "| 429         |")) << r.out;
    shutdown(first);
    // Each data server came up on its own disk and stopped with the cluster.
    for (int k = 1; k < 3; ++k) {
      const std::string out = slurp(top + "/node" + std::to_string(k) + ".out");
      EXPECT_TRUE(has(out, "Data server READY")) << out;
      EXPECT_TRUE(has(out, "Shutdown complete")) << out;
    }
  }
  {
    Start second("cluster.sh", {"3"}, settings(), root + "/second.log");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.waitFor("Cluster of 3 nodes ready.", 120)) << second.output() << outputs();
    EXPECT_FALSE(has(second.output(), "Making a new cluster")) << second.output();
    const ProgramRun r = tarvql({"-F", port, "-U", "_SYSTEM"},
                                "open database shop;\nselect count(*), sum(a) from t;\n", pass);
    EXPECT_EQ(r.status, 0) << r.out << r.err << second.output() << outputs();
    EXPECT_TRUE(has(r.out, "| 3000        | 4501500     |")) << r.out;
    shutdown(second);
  }
}

}  // namespace
