// Two-phase commit across processes: a coordinator process and data-server
// processes (twopc_node), each with its own storage manager in a temporary
// directory, over loopback. One process is killed at a fail point in the
// middle of a commit and started again; afterwards every data server holds
// the same outcome, a success reported to the caller means committed
// everywhere, no branch stays prepared and no lock of one stays held.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "twopc_node_util.h"
#include "w_testing.h"

namespace {

using node_process = twopc_node_util::child;

std::string node_program() { return twopc_node_util::program_path("twopc_node"); }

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
    coord = std::make_unique<node_process>(node_program(), args, fail_point);
    EXPECT_FALSE(coord->spec().empty());
  }
  void start_data(int i, const std::string& fail_point) {
    std::vector<std::string> args{"data", _dir.file("data" + std::to_string(i)), std::to_string(i)};
    if (coord) args.push_back(coord->spec());
    data[i] = std::make_unique<node_process>(node_program(), args, fail_point);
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
