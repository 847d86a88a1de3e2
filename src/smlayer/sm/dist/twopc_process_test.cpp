// Two-phase commit across processes: a coordinator process and data-server
// processes (twopc_node), each with its own storage manager in a temporary
// directory, over loopback. One process is killed at a fail point in the
// middle of a commit and started again, or one kind of message is lost or
// duplicated on its way into a process; afterwards every data server holds
// the same outcome, a success reported to the caller means committed
// everywhere, no branch stays prepared and no lock of one stays held. A
// process of the cluster that speaks for another server (a comm_peer that
// forges votes and decisions) changes nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/sm_errors.h"
#include "dist/participant.h"
#include "dist/twopc_map.h"
#include "sthread.h"
#include "testing/twopc_node_util.h"
#include "w_testing.h"

namespace {

using node_process = twopc_node_util::child;

std::string node_program() { return comm_test::helper_program("twopc_node"); }

constexpr const char* kTimeout = "1000";  // ms, the coordinator's commit time-out
constexpr const char* kResend = "50";     // ms

// How one process of a cluster starts the first time: its fail point and
// its fault switches.
struct node_setup {
  std::string fail_point;
  std::vector<std::string> switches;
};

// A coordinator (node 0) and `n` data servers (nodes 1..n), each with a
// directory of its own that outlives its processes.
class cluster {
 public:
  // `setup` by node; with `presumed_nothing` every process runs that
  // protocol, at every start.
  explicit cluster(int n, std::map<int, node_setup> setup = {}, bool presumed_nothing = false)
      : _n(n), _setup(std::move(setup)), _presumed_nothing(presumed_nothing) {
    for (int i = 1; i <= n; ++i) start_data(i, true);
    start_coord(true);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(data[i]->ask("peer 0 " + coord->spec()), "ok");
    }
  }

  // A data server started again after its process ended; the coordinator
  // hears of its new port.
  void restart_data(int i) {
    data[i].reset();
    start_data(i, false);
    EXPECT_EQ(coord->ask("peer " + std::to_string(i) + " " + data[i]->spec()), "ok");
  }
  // The coordinator started again; the data servers hear of its new port.
  void restart_coord() {
    coord.reset();
    start_coord(false);
    for (int i = 1; i <= _n; ++i) {
      EXPECT_EQ(data[i]->ask("peer 0 " + coord->spec()), "ok");
    }
  }
  std::string commit_command(const std::string& gtid) {
    std::string c = "commit " + gtid;
    for (int i = 1; i <= _n; ++i) c += w_testing::numbered(" ", i);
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
  // The coordinator's last answer to "logged" within `ms`, "logged 0"
  // as soon as it has nothing left in its log.
  std::string drained(int ms = 10000) {
    std::string l;
    for (int waited = 0; (l = coord->ask("logged")) != "logged 0" && waited < ms; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return l;
  }
  // How many messages met a fault on their way into node i.
  long faults(int i) {
    const std::string l = (i == 0 ? coord : data[i])->ask("faults");
    return l.rfind("faults ", 0) == 0 ? std::stol(l.substr(7)) : -1;
  }
  bool quit_all() {
    bool clean = coord->quit();
    for (int i = 1; i <= _n; ++i) clean = data[i]->quit() && clean;
    return clean;
  }

  std::unique_ptr<node_process> coord;
  std::map<int, std::unique_ptr<node_process>> data;

 private:
  // The switches of node i: the protocol always, its faults only at its
  // first start.
  std::vector<std::string> switches(int i, bool first) {
    std::vector<std::string> s;
    if (_presumed_nothing) s.push_back("--presumed-nothing");
    if (first) s.insert(s.end(), _setup[i].switches.begin(), _setup[i].switches.end());
    return s;
  }
  void start_coord(bool first) {
    std::vector<std::string> args = switches(0, first);
    args.insert(args.end(), {"coord", _dir.file("coord"), kTimeout, kResend});
    for (int i = 1; i <= _n; ++i) {
      if (!data[i]) continue;
      args.push_back(std::to_string(i));
      args.push_back(data[i]->spec());
    }
    coord = std::make_unique<node_process>(node_program(), args, first ? _setup[0].fail_point : "");
    EXPECT_FALSE(coord->spec().empty());
  }
  void start_data(int i, bool first) {
    std::vector<std::string> args = switches(i, first);
    args.insert(args.end(), {"data", _dir.file("data" + std::to_string(i)), std::to_string(i)});
    if (coord) args.push_back(coord->spec());
    data[i] =
        std::make_unique<node_process>(node_program(), args, first ? _setup[i].fail_point : "");
    EXPECT_FALSE(data[i]->spec().empty());
  }

  w_testing::temp_dir _dir{"tarv_2pc"};
  int _n;
  std::map<int, node_setup> _setup;
  bool _presumed_nothing;
};

std::string result_line(const std::string& gtid, uint32_t err) {
  return "result " + gtid + " " + std::to_string(err);
}

// A valid test name from a case's text.
std::string test_name(std::string n) {
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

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
  cluster c(2, {{k.victim, {k.fail_point, {}}}});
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
  EXPECT_EQ(c.drained(), "logged 0");
  EXPECT_TRUE(c.quit_all());
}

INSTANTIATE_TEST_SUITE_P(FailPoints, TwoPhaseCommitProcesses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<crash_case>& info) {
                           return test_name(*info.param.fail_point ? info.param.fail_point
                                                                   : "no_fault");
                         });

// Messages of one kind lost or duplicated on their way into a process (or
// two kinds into two), from the switches of its first start.
struct message_case {
  const char* name;
  std::map<int, std::vector<std::string>> switches;  // by node, 0 the coordinator
  bool presumed_nothing;
  bool both_begin;       // false: server 2 holds no branch and votes abort
  const char* must_be;   // the one outcome allowed
  uint32_t answer;       // the error number the caller hears, 0 for success
  long faults_at_least;  // messages that met a fault, over all nodes
  // The coordinator gave up on acknowledgements nobody asks about again:
  // its entry stays until it starts again.
  bool restart_coord;
};

void PrintTo(const message_case& k, std::ostream* os) { *os << k.name; }

constexpr uint32_t kVoteAbort = eVOTEABORT;
constexpr uint32_t kTimedOut = stTIMEOUT;

constexpr bool kPresumedAbort = false;
constexpr bool kPresumedNothing = true;
constexpr bool kBothBegin = true;
constexpr bool kFirstOnly = false;  // server 2 votes abort

// With a resend every 50 ms and a time-out of 1000 ms the coordinator makes
// 20 passes before it gives up: "many" is more than that. The servers'
// status requests, sent while they wait in doubt, stand for lost votes.
// clang-format off
const message_case kMessageCases[] = {
  {"drop_prepare_once", {{1, {"--drop", "prepare:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_prepare_many", {{1, {"--drop", "prepare:25"}}}, kPresumedAbort, kBothBegin, "aborted", kVoteAbort, 20, false},
  {"duplicate_prepare", {{1, {"--duplicate", "prepare:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_vote_once", {{0, {"--drop", "vote:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_vote_many", {{0, {"--drop", "vote:60"}}}, kPresumedAbort, kBothBegin, "committed", 0, 2, false},
  {"drop_vote_and_status_many", {{0, {"--drop", "vote:60", "--drop", "status:60"}}}, kPresumedAbort, kBothBegin, "aborted", kVoteAbort, 20, false},
  {"duplicate_votes", {{0, {"--duplicate", "vote:2"}}}, kPresumedAbort, kBothBegin, "committed", 0, 2, false},
  {"drop_commit_once", {{1, {"--drop", "commit:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_commit_many", {{1, {"--drop", "commit:30"}}}, kPresumedAbort, kBothBegin, "committed", kTimedOut, 30, false},
  {"duplicate_commit", {{1, {"--duplicate", "commit:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_ack_once", {{0, {"--drop", "ack:1"}}}, kPresumedAbort, kBothBegin, "committed", 0, 1, false},
  {"drop_ack_many", {{0, {"--drop", "ack:60"}}}, kPresumedAbort, kBothBegin, "committed", kTimedOut, 20, true},
  {"duplicate_acks", {{0, {"--duplicate", "ack:2"}}}, kPresumedAbort, kBothBegin, "committed", 0, 2, false},
  {"drop_abort_once", {{1, {"--drop", "abort:1"}}}, kPresumedAbort, kFirstOnly, "aborted", kVoteAbort, 1, false},
  {"drop_abort_many", {{1, {"--drop", "abort:5"}}}, kPresumedAbort, kFirstOnly, "aborted", kVoteAbort, 5, false},
  {"duplicate_abort", {{1, {"--duplicate", "abort:1"}}}, kPresumedAbort, kFirstOnly, "aborted", kVoteAbort, 1, false},
  {"drop_abort_and_status", {{1, {"--drop", "abort:2"}}, {0, {"--drop", "status:3"}}}, kPresumedAbort, kFirstOnly, "aborted", kVoteAbort, 5, false},
  {"presumed_nothing_drop_prepare", {{1, {"--drop", "prepare:1"}}}, kPresumedNothing, kBothBegin, "committed", 0, 1, false},
  {"presumed_nothing_drop_ack", {{0, {"--drop", "ack:1"}}}, kPresumedNothing, kBothBegin, "committed", 0, 1, false},
  {"presumed_nothing_drop_abort", {{1, {"--drop", "abort:3"}}}, kPresumedNothing, kFirstOnly, "aborted", kVoteAbort, 3, false},
  {"presumed_nothing_duplicate_commit", {{1, {"--duplicate", "commit:1"}}}, kPresumedNothing, kBothBegin, "committed", 0, 1, false},
};
// clang-format on

// The switches themselves: a rule that does not parse is refused, and a
// rule touches only the first messages of its own kind.
TEST(MessageFaults, ApplyToTheFirstMessagesOfTheirKindOnly) {
  twopc_node_util::message_faults bad;
  for (const char* rule : {"prepare", "prepare:", "prepare:0", "prepare:-1", "prepare:2x",
                           "nothing:1", ":1", "smsg_prepare:1"}) {
    EXPECT_FALSE(bad.add(twopc_node_util::fate::drop, rule)) << rule;
  }
  message_t m;
  m.clear();
  m.setType(smsg_prepare);
  EXPECT_EQ(bad.of(m), twopc_node_util::fate::deliver);

  twopc_node_util::message_faults f;
  ASSERT_TRUE(f.add(twopc_node_util::fate::drop, "vote:2"));
  ASSERT_TRUE(f.add(twopc_node_util::fate::duplicate, "ack:1"));
  using twopc_node_util::fate;
  const std::vector<std::pair<message_type_t, fate>> seen = {
      {sreply_vote, fate::drop},     {smsg_prepare, fate::deliver}, {sreply_vote, fate::drop},
      {sreply_ack, fate::duplicate}, {sreply_vote, fate::deliver},  {sreply_ack, fate::deliver},
  };
  for (const auto& [type, expected] : seen) {
    m.setType(type);
    EXPECT_EQ(f.of(m), expected) << type;
  }
  EXPECT_EQ(f.applied(), 3);
}

class TwoPhaseCommitMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(TwoPhaseCommitMessages, EveryServerEndsWithTheSameOutcome) {
  const message_case& k = GetParam();
  std::map<int, node_setup> setup;
  for (const auto& [node, sw] : k.switches) setup[node].switches = sw;
  cluster c(2, setup, k.presumed_nothing);
  const std::string g = "g1";
  ASSERT_EQ(c.data[1]->ask("begin " + g), "begun");
  if (k.both_begin) {
    ASSERT_EQ(c.data[2]->ask("begin " + g), "begun");
  }
  EXPECT_EQ(c.coord->ask(c.commit_command(g)), result_line(g, k.answer));
  const std::vector<std::string> outcomes = c.settled(g);
  ASSERT_EQ(outcomes.size(), 2u);
  // Neither in doubt nor locked any more, and the same everywhere.
  EXPECT_EQ(outcomes[0], k.must_be);
  EXPECT_EQ(outcomes[1], k.must_be);
  long faults = 0;
  for (int i = 0; i <= 2; ++i) faults += c.faults(i);
  EXPECT_GE(faults, k.faults_at_least) << "the fault never happened";
  if (k.restart_coord) {
    EXPECT_NE(c.drained(500), "logged 0");
    c.restart_coord();
  }
  EXPECT_EQ(c.drained(), "logged 0");
  // The cluster goes on: a second transaction commits everywhere.
  const std::string g2 = "g2";
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(c.data[i]->ask("begin " + g2), "begun");
  EXPECT_EQ(c.coord->ask(c.commit_command(g2)), result_line(g2, 0));
  EXPECT_EQ(c.settled(g2), std::vector<std::string>(2, "committed"));
  EXPECT_TRUE(c.quit_all());
}

INSTANTIATE_TEST_SUITE_P(Faults, TwoPhaseCommitMessages, ::testing::ValuesIn(kMessageCases),
                         [](const ::testing::TestParamInfo<message_case>& info) {
                           return test_name(info.param.name);
                         });

// A data server that dies after its vote comes back with its branch
// prepared and asks the coordinator about it. Server 2 holds no branch, so
// the transaction aborts: under presumed abort the coordinator has no
// record left by then and answers abort from that; under presumed nothing
// its entry waits for the server's acknowledgement.
class RestartedServerInDoubt : public ::testing::TestWithParam<bool> {};

TEST_P(RestartedServerInDoubt, LearnsTheAbortFromTheCoordinator) {
  const bool presumed_nothing = GetParam();
  cluster c(2, {{1, {"subord_after_vote:1", {}}}}, presumed_nothing);
  const std::string g = "g1";
  ASSERT_EQ(c.data[1]->ask("begin " + g), "begun");
  const std::string answer = c.coord->ask(c.commit_command(g));
  if (presumed_nothing) {
    // Its abort awaits an acknowledgement that cannot come in time.
    EXPECT_TRUE(answer == result_line(g, kVoteAbort) || answer == result_line(g, kTimedOut))
        << answer;
  } else {
    EXPECT_EQ(answer, result_line(g, kVoteAbort));
  }
  ASSERT_TRUE(c.data[1]->killed());
  if (!presumed_nothing) {
    EXPECT_EQ(c.drained(), "logged 0") << "the coordinator kept a record";
  }
  c.restart_data(1);
  EXPECT_EQ(c.settled(g), std::vector<std::string>(2, "aborted"));
  // It came back in doubt and settled by asking, not by losing the branch.
  const std::string asked = c.data[1]->ask("asked");
  EXPECT_TRUE(asked.rfind("asked ", 0) == 0 && asked != "asked 0") << asked;
  EXPECT_EQ(c.drained(), "logged 0");
  // The key is free: another transaction under the same id takes it and
  // commits.
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(c.data[i]->ask("begin " + g), "begun");
  EXPECT_EQ(c.coord->ask(c.commit_command(g)), result_line(g, 0));
  EXPECT_EQ(c.settled(g), std::vector<std::string>(2, "committed"));
  EXPECT_TRUE(c.quit_all());
}

INSTANTIATE_TEST_SUITE_P(Protocols, RestartedServerInDoubt, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "presumed_nothing" : "presumed_abort");
                         });

// ---- messages in another server's name ----

// The wire bytes, in hexadecimal, of a message of `type` about `gtid` from
// node `from`, as a comm_peer "forge" process sends them.
std::string forged(message_type_t type, const std::string& gtid, uint32_t from, uint32_t u = 0) {
  message_t m;
  m.clear();
  m.setType(type);
  m._u = u;
  m.put_tid(gtid_t(gtid.c_str()));
  m.put_sender(node_ep_map::name_of(from));
  uint8_t bytes[message_t::wire_size];
  m.to_wire(bytes);
  return comm_test::hex(bytes, sizeof bytes);
}

// A comm_peer that sends what it is told to `target`'s port.
std::unique_ptr<node_process> forger(const std::string& target) {
  auto f =
      std::make_unique<node_process>(comm_test::peer_program(), std::vector<std::string>{"forge"});
  EXPECT_FALSE(f->line().empty());  // its own port
  f->say(target);
  return f;
}

// Server 2 never votes (its prepares are lost); a process of the cluster
// that votes commit in its name meanwhile is not counted, so the transaction
// aborts at the time-out instead of committing with a server that never
// prepared.
TEST(TwoPhaseCommitSenders, AVoteInAnotherServersNameIsNotCounted) {
  cluster c(2, {{2, {"", {"--drop", "prepare:100"}}}});
  const std::string g = "g1";
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(c.data[i]->ask("begin " + g), "begun");
  auto f = forger(c.coord->spec());
  ASSERT_TRUE(c.coord->say(c.commit_command(g)));
  // Sent again and again while the coordinator waits for votes.
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(f->ask("send " + forged(sreply_vote, g, 2, vote_commit)), "sent");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_EQ(c.coord->line(), result_line(g, kVoteAbort));
  EXPECT_EQ(c.settled(g), std::vector<std::string>(2, "aborted"));
  EXPECT_TRUE(f->quit());
  EXPECT_TRUE(c.quit_all());
}

// A data server whose branch a coordinator (node 0, played by a comm_peer)
// prepared takes the decision only from that coordinator: a commit from
// another server of the cluster (node 3), or one in node 0's name from node
// 3's process, leaves the branch in doubt; node 0's own commit commits it.
TEST(TwoPhaseCommitSenders, ADecisionCountsOnlyFromTheCoordinatorThatPrepared) {
  comm_test::cluster_key_file();
  w_testing::temp_dir dir("tarv_2pc");
  auto coordinator =
      std::make_unique<node_process>(comm_test::peer_program(), std::vector<std::string>{"forge"});
  const std::string coordinator_port = coordinator->line();
  node_process data(node_program(), {"data", dir.file("data1"), "1", coordinator_port});
  const std::string data_port = data.spec();
  ASSERT_FALSE(data_port.empty());
  coordinator->say(data_port);
  auto other =
      std::make_unique<node_process>(comm_test::peer_program(), std::vector<std::string>{"forge"});
  const std::string other_port = other->line();
  other->say(data_port);
  EXPECT_EQ(data.ask("peer 3 " + other_port), "ok");
  const std::string g = "g1";
  ASSERT_EQ(data.ask("begin " + g), "begun");
  auto outcome = [&] { return data.ask("outcome " + g); };
  EXPECT_EQ(coordinator->ask("send " + forged(smsg_prepare, g, 0)), "sent");
  for (int waited = 0; outcome() != "outcome g1 prepared" && waited < 5000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(outcome(), "outcome g1 prepared");
  for (uint32_t claimed : {3u, 0u}) {
    EXPECT_EQ(other->ask("send " + forged(smsg_commit, g, claimed)), "sent");
    EXPECT_EQ(other->ask("send " + forged(smsg_abort, g, claimed)), "sent");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(outcome(), "outcome g1 prepared") << "decided by a server that did not prepare it";
  EXPECT_EQ(coordinator->ask("send " + forged(smsg_commit, g, 0)), "sent");
  for (int waited = 0; outcome() != "outcome g1 committed" && waited < 5000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(outcome(), "outcome g1 committed");
  EXPECT_TRUE(other->quit());
  EXPECT_TRUE(coordinator->quit());
  EXPECT_TRUE(data.quit());
}

}  // namespace
