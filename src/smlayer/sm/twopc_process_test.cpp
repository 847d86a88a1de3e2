// Two-phase commit across processes: a coordinator process and data-server
// processes (twopc_node), each with its own storage manager in a temporary
// directory, over loopback. One process is killed at a fail point in the
// middle of a commit and started again; afterwards every data server holds
// the same outcome, a success reported to the caller means committed
// everywhere, no branch stays prepared and no lock of one stays held.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "w_testing.h"

extern char** environ;

namespace {

std::string node_program() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "twopc_node";
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/../bin/twopc_node";
}

// One twopc_node process with pipes on its input and output; killed when
// dropped.
class node_process {
 public:
  node_process(const std::vector<std::string>& args, const std::string& fail_point) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string program = node_program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TARV_FAIL_POINT=", 16) != 0) env.emplace_back(*e);
    }
    if (!fail_point.empty()) env.push_back("TARV_FAIL_POINT=" + fail_point);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&_pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    _to = in[1];
    _from = out[0];
  }
  ~node_process() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    ::close(_to);
    ::close(_from);
  }

  // The next line; empty at the end of its output or after `ms`.
  std::string line(int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t nl = _pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = _pending.substr(0, nl);
        _pending.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return "";
      pollfd p{_from, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(_from, buf, sizeof buf);
      if (n <= 0) return "";
      _pending.append(buf, static_cast<size_t>(n));
    }
  }
  // Sends a command and returns its answer.
  std::string ask(const std::string& command) {
    const std::string s = command + "\n";
    if (::write(_to, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return "";
    return line();
  }
  // The port text from the first line ("spec <text>").
  std::string spec() {
    if (_spec.empty()) {
      const std::string l = line();
      if (l.rfind("spec ", 0) == 0) _spec = l.substr(5);
    }
    return _spec;
  }
  // True when the process was killed (by its fail point), within `ms`.
  bool killed(int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
      int status = 0;
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool quit() {
    ask("quit");
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t _pid = -1;
  int _to = -1;
  int _from = -1;
  std::string _pending;
  std::string _spec;
};

constexpr const char* kTimeout = "1000";  // ms, the coordinator's commit time-out
constexpr const char* kResend = "50";     // ms

// A coordinator (node 0) and `n` data servers (nodes 1..n), each with a
// directory of its own that outlives its processes.
class cluster {
 public:
  // `victim` (0 the coordinator, else that data server) runs with
  // `fail_point` from the start.
  cluster(int n, int victim, const std::string& fail_point) : _n(n) {
    for (int i = 1; i <= n; ++i) start_data(i, i == victim ? fail_point : "");
    start_coord(victim == 0 ? fail_point : "");
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(data[i]->ask("peer 0 " + coord->spec()), "ok");
    }
  }

  void start_coord(const std::string& fail_point) {
    std::vector<std::string> args{"coord", _dir.file("coord"), kTimeout, kResend};
    for (int i = 1; i <= _n; ++i) {
      if (!data[i]) continue;
      args.push_back(std::to_string(i));
      args.push_back(data[i]->spec());
    }
    coord = std::make_unique<node_process>(args, fail_point);
    EXPECT_FALSE(coord->spec().empty());
  }
  void start_data(int i, const std::string& fail_point) {
    std::vector<std::string> args{"data", _dir.file("data" + std::to_string(i)), std::to_string(i)};
    if (coord) args.push_back(coord->spec());
    data[i] = std::make_unique<node_process>(args, fail_point);
    EXPECT_FALSE(data[i]->spec().empty());
  }
  // A data server started again after its process ended; the coordinator
  // hears of its new port.
  void restart_data(int i) {
    data[i].reset();
    start_data(i, "");
    EXPECT_EQ(coord->ask("peer " + std::to_string(i) + " " + data[i]->spec()), "ok");
  }
  // The coordinator started again; the data servers hear of its new port.
  void restart_coord() {
    coord.reset();
    start_coord("");
    for (int i = 1; i <= _n; ++i) {
      EXPECT_EQ(data[i]->ask("peer 0 " + coord->spec()), "ok");
    }
  }
  std::string commit_command(const std::string& gtid) {
    std::string c = "commit " + gtid;
    for (int i = 1; i <= _n; ++i) c += " " + std::to_string(i);
    return c;
  }
  std::string outcome(int i, const std::string& gtid) {
    const std::string l = data[i]->ask("outcome " + gtid);
    const std::string head = "outcome " + gtid + " ";
    return l.rfind(head, 0) == 0 ? l.substr(head.size()) : "bad answer: " + l;
  }
  // Waits until no data server holds gtid in doubt or locked; the outcomes.
  std::vector<std::string> settled(const std::string& gtid, int ms = 15000) {
    std::vector<std::string> got;
    for (int waited = 0;; waited += 50) {
      got.clear();
      bool open = false;
      for (int i = 1; i <= _n; ++i) {
        got.push_back(outcome(i, gtid));
        open = open || got.back() == "prepared" || got.back() == "locked";
      }
      if (!open || waited >= ms) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string logged() { return coord->ask("logged"); }

  std::unique_ptr<node_process> coord;
  std::map<int, std::unique_ptr<node_process>> data;

 private:
  w_testing::temp_dir _dir{"tarv_2pc"};
  int _n;
};

// Which process dies where, and what the commit's caller may hear.
struct crash_case {
  const char* fail_point;
  int victim;           // 0 the coordinator, else that data server
  bool caller_hears;    // the coordinator lives to answer the commit
  const char* must_be;  // the one outcome allowed, or "" for either
};

void PrintTo(const crash_case& k, std::ostream* os) {
  *os << (*k.fail_point != '\0' ? k.fail_point : "no fault");
}

const crash_case kCases[] = {
    {"", 0, true, "committed"},
    {"coord_after_prepare:1", 0, false, "aborted"},
    {"coord_after_decision:1", 0, false, "committed"},
    {"coord_after_commit:1", 0, false, "committed"},
    {"coord_after_acks:1", 0, false, "committed"},
    {"subord_before_vote:1", 1, true, "aborted"},
    {"subord_after_vote:1", 1, true, ""},
    {"subord_before_ack:1", 1, true, "committed"},
    {"subord_after_ack:1", 1, true, "committed"},
};

class TwoPhaseCommitProcesses : public ::testing::TestWithParam<crash_case> {};

TEST_P(TwoPhaseCommitProcesses, EveryServerEndsWithTheSameOutcome) {
  const crash_case& k = GetParam();
  cluster c(2, k.victim, k.fail_point);
  const std::string g = "g1";
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(c.data[i]->ask("begin " + g), "begun");
  const std::string answer = c.coord->ask(c.commit_command(g));
  if (!k.caller_hears) {
    EXPECT_TRUE(c.coord->killed());
    c.restart_coord();
  } else if (k.victim != 0) {
    EXPECT_TRUE(c.data[k.victim]->killed());
    c.restart_data(k.victim);
  }
  const std::vector<std::string> outcomes = c.settled(g);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], outcomes[1]) << "mixed outcome";
  for (const std::string& o : outcomes) {
    EXPECT_TRUE(o == "committed" || o == "aborted") << o;
  }
  if (*k.must_be != '\0') {
    EXPECT_EQ(outcomes[0], k.must_be);
  }
  if (answer == "result " + g + " 0") {
    EXPECT_EQ(outcomes[0], "committed");
  }
  if (k.caller_hears) {
    EXPECT_EQ(answer.rfind("result " + g + " ", 0), 0u) << answer;
  }
  // Nothing stays in the coordinator's log once every server has settled.
  std::string logged;
  for (int i = 0; i < 200 && (logged = c.logged()) != "logged 0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(logged, "logged 0");
  EXPECT_TRUE(c.coord->quit());
  for (int i = 1; i <= 2; ++i) EXPECT_TRUE(c.data[i]->quit());
}

INSTANTIATE_TEST_SUITE_P(FailPoints, TwoPhaseCommitProcesses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<crash_case>& info) {
                           std::string n =
                               *info.param.fail_point ? info.param.fail_point : "no_fault";
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace
