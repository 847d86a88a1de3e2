// The server command operator: its message per command, the fail-point
// arming by node and name, and the commands run on a data server of this
// process (disk usage over its volumes, statistics reset between two
// reports, a fail point armed by name, an unknown command, a short message).
#include "framework/cmd_exec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client_desc.h"
#include "errlog.h"
#include "error_table.h"
#include "fail_point.h"
#include "interface/sm.h"
#include "local/operator_factory.h"
#include "operator_harness.h"
#include "pcomm.h"
#include "string_adt.h"
#include "string_array.h"
#include "valise.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {
namespace cmd_exec_tests {

using op = tarv_op_t;

std::vector<int32_t> words(const Valise& v) {
  std::vector<int32_t> out;
  for (uint32_t at = 0; at + 4 <= v.size(); at += 4)
    out.push_back(static_cast<int32_t>(w_be::load32(v.data() + at)));
  return out;
}

std::string packedList(const char* node, const char* name) {
  StringArray a;
  a << node << name;
  return a.Pack();
}

TEST(CmdExecMessage, EachCommandCarriesItsArguments) {
  struct Case {
    op::cmdId cmd;
    std::vector<int32_t> expected;  // the words of the message
  };
  const int32_t nul = 0;
  const int32_t ab = static_cast<int32_t>(0x61620000);  // "ab", NUL, pad
  const Case cases[] = {
      {op::DEBUG_COMM, {139, 4}},
      {op::SETFAILPOINT, {139, 3, 3, ab}},
      {op::DISK_UTIL, {139, 0, 7, 1, nul}},
      {op::FORCE_BUF, {139, 1, 7, 1, nul}},
      {op::UPDATE_EP, {139, 2, 7, 3, ab}},
      {op::PRINT_STATS, {139, 5, 7, 1, nul}},
      {op::DUMP_THREADS, {139, 6, 7, 1, nul}},
      {op::DUMP_LOCKS, {139, 7, 7, 1, nul}},
      {op::DUMP_XCTS, {139, 8, 7, 1, nul}},
      {static_cast<op::cmdId>(9), {139, 9}},
  };
  for (const Case& c : cases) {
    CmdExec e;
    const bool text = c.cmd == op::SETFAILPOINT || c.cmd == op::UPDATE_EP;
    ASSERT_EQ(e.initialize(c.cmd, 7, char_array_t(text ? "ab" : "", "")), 0);
    Valise v;
    ASSERT_EQ(e.pack(v), 0);
    EXPECT_EQ(words(v), c.expected) << "command " << c.cmd;
    EXPECT_EQ(e.myOpCode(), op::CMDEXEC);
  }
}

TEST(CmdExecMessage, OneInstancePerNodeWithoutInputs) {
  CmdExec e;
  bool fixed = false;
  Placement p;
  ASSERT_EQ(e.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_TRUE(e.onePerNode());
  EXPECT_EQ(e.numOfInputs(), 0);
  EXPECT_TRUE(e.isSchedulable());
}

TEST(CmdExecFailPoint, ArmsByNodeAndName) {
  static constinit FailPoint twinA("cmdexec_twin", "t", "e", 1, 1);
  static constinit FailPoint twinB("cmdexec_twin", "t", "e", 1, 2);
  twinA.Register();
  twinB.Register();
  struct Case {
    std::string text;
    int node;
    bool armed;
  };
  const Case cases[] = {
      {packedList("*", "cmdexec_twin"), 0, true},
      {packedList("*", "cmdexec_twin"), 5, true},
      {packedList("3", "cmdexec_twin"), 3, true},
      {packedList("3", "cmdexec_twin"), 0, false},
      {packedList("*", "no_such_point"), 0, false},
      {"not a list", 0, false},
      {"[1][1]*", 0, false},  // one item only
      {"", 0, false},
  };
  for (const Case& c : cases) {
    twinA.Set(0);
    twinB.Set(0);
    std::ostringstream out;
    EXPECT_EQ(CmdExec::armFailPoint(c.text.c_str(), c.node, out), c.armed) << c.text;
    // Every fail point of the name is armed, not only the first found.
    EXPECT_EQ(twinA.countdown(), c.armed ? 1 : 0) << c.text;
    EXPECT_EQ(twinB.countdown(), c.armed ? 1 : 0) << c.text;
    EXPECT_NE(out.str().find("Got Failpoint command " + c.text), std::string::npos);
  }
  twinA.Set(0);
  twinB.Set(0);
}

// The commands run on a data server of this process: node 0, two disks.
class CmdExecRun : public ::testing::Test {
 protected:
  // What the last CmdExec the data server built held when it ended.
  struct Seen {
    std::vector<int32_t> results;
    int ends = 0;
  };
  static Seen& seen() {
    static Seen s;
    return s;
  }
  class Recording : public CmdExec {
   public:
    int end(Valise& reply) override {
      ++seen().ends;
      seen().results = words(results);
      return CmdExec::end(reply);
    }
  };
  static RealOperator* makeRecording() { return new Recording; }

  void SetUp() override {
    seen() = Seen();
    previous = setOperatorMaker(op::CMDEXEC, &makeRecording);
  }
  void TearDown() override { setOperatorMaker(op::CMDEXEC, previous); }

  operators_testing::run_result_t run(CmdExec& e) {
    bool fixed = false;
    Placement p;
    EXPECT_EQ(e.placementRequirement(fixed, p), 0);
    e.setPlacement(p);
    return harness.run(e, session);
  }

  OperatorMaker previous = nullptr;
  operators_testing::OperatorHarness harness{2, 1};
  ClientDesc session{-1};
};

TEST_F(CmdExecRun, DiskUsageReportsEveryVolume) {
  CmdExec e;
  ASSERT_EQ(e.initialize(op::DISK_UTIL), 0);
  testing::internal::CaptureStdout();
  const auto r = run(e);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.send, 0);
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(seen().results, (std::vector<int32_t>{2}));
  const std::string dashes(45, '-');
  const std::regex block(dashes + "\nNode 0 Disk ([0-9]+): used volume size = [1-9][0-9]*\n" +
                         dashes + "\n");
  std::vector<std::string> disks;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), block); it != std::sregex_iterator();
       ++it)
    disks.push_back((*it)[1]);
  EXPECT_EQ(disks, (std::vector<std::string>{"0", "1"})) << out;
}

TEST_F(CmdExecRun, SecondStatisticsReportShowsOnlyWhatFollowedTheFirst) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto log = std::make_unique<ErrLog>("cmdexec_test", log_to_open_file, file, log_error);
  ErrLog* saved = smlevel_0::errlog;
  smlevel_0::errlog = log.get();
  auto runCmd = [&](op::cmdId c) {
    CmdExec e;
    (void)e.initialize(c);
    testing::internal::CaptureStdout();
    const auto r = run(e);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.wait, 0) << r.errorText;
  };
  auto logged = [&] {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
    return out;
  };
  // Counted before the first report and between the two.
  smlevel_0::stats->sm.bf_prefetches += 11;
  runCmd(op::PRINT_STATS);
  const std::string first = logged();
  smlevel_0::stats->sm.bf_prefetches += 2;
  runCmd(op::PRINT_STATS);
  const std::string both = logged();
  smlevel_0::errlog = saved;
  log.reset();

  const std::regex started("bf_prefetches +([0-9]+)");
  std::smatch m;
  ASSERT_NE(first.find("Printing Statistics"), std::string::npos) << first;
  ASSERT_TRUE(std::regex_search(first, m, started)) << first;
  EXPECT_GE(std::stoi(m[1]), 11);
  const std::string second = both.substr(first.size());
  ASSERT_NE(second.find("Printing Statistics"), std::string::npos) << second;
  ASSERT_TRUE(std::regex_search(second, m, started)) << second;
  EXPECT_EQ(std::stoi(m[1]), 2);
}

TEST_F(CmdExecRun, SetFailpointArmsTheStringCheck) {
  StringAdt::registerFailPoints();
  FailPoint& fp = StringAdt::corruptStringFailPoint();
  fp.Set(0);
  CmdExec e;
  ASSERT_EQ(
      e.initialize(op::SETFAILPOINT, char_array_t(packedList("*", "corruptstring").c_str(), "")),
      0);
  testing::internal::CaptureStdout();
  const auto r = run(e);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_NE(out.find("Node *\nName corruptstring\n"), std::string::npos) << out;
  EXPECT_EQ(fp.countdown(), 1);

  // A name no fail point has arms nothing and still succeeds.
  CmdExec unknown;
  ASSERT_EQ(unknown.initialize(op::SETFAILPOINT,
                               char_array_t(packedList("*", "no_such_point").c_str(), "")),
            0);
  testing::internal::CaptureStdout();
  const auto u = run(unknown);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(u.wait, 0) << u.errorText;
  EXPECT_EQ(fp.countdown(), 1);

  // The next STRING read from stored bytes fails, the one after it does not.
  const char bytes[] = "abc";
  StringAdt v;
  int len = 4;
  EXPECT_EQ(v.dbToMem(bytes, len, false), adtCORRUPT_ADT_DATA);
  len = 4;
  EXPECT_EQ(v.dbToMem(bytes, len, false), 0);
}

TEST_F(CmdExecRun, OnlyTheCoordinatorsMessagesRun) {
  static constinit FailPoint guarded("cmdexec_guarded", "t", "e", 1, 1);
  guarded.Register();
  guarded.Set(0);
  // The data server takes the messages of this process for another's.
  const Endpoint coordinator = LocalPComm->master_ep;
  LocalPComm->master_ep = Endpoint();
  CmdExec e;
  ASSERT_EQ(
      e.initialize(op::SETFAILPOINT, char_array_t(packedList("*", "cmdexec_guarded").c_str(), "")),
      0);
  const auto r = run(e);
  LocalPComm->master_ep = coordinator;
  EXPECT_NE(r.wait, 0);
  EXPECT_NE(r.errorText.find("not from the coordinator"), std::string::npos) << r.errorText;
  EXPECT_EQ(guarded.countdown(), 0);
  EXPECT_EQ(seen().ends, 0);
}

TEST_F(CmdExecRun, UnknownCommandRunsNothingAndReplies) {
  CmdExec e;
  ASSERT_EQ(e.initialize(static_cast<op::cmdId>(42)), 0);
  const auto r = run(e);
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(seen().ends, 1);
  EXPECT_TRUE(seen().results.empty());
}

TEST_F(CmdExecRun, OwnNodeEndpointUpdateChangesNothing) {
  CmdExec e;
  ASSERT_EQ(e.initialize(op::UPDATE_EP, 0, char_array_t("garbage that is no endpoint", "")), 0);
  const auto r = run(e);
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(seen().ends, 1);
}

// The dumps: each one's output names what the node holds at that moment.
class CmdExecDump : public CmdExecRun {
 protected:
  // The command's standard output (err: its standard error).
  std::string dump(op::cmdId c, bool err = false) {
    CmdExec e;
    EXPECT_EQ(e.initialize(c), 0);
    err ? testing::internal::CaptureStderr() : testing::internal::CaptureStdout();
    const auto r = run(e);
    const std::string out =
        err ? testing::internal::GetCapturedStderr() : testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(seen().ends, 1);
    seen() = Seen();
    return out;
  }
};

TEST_F(CmdExecDump, LocksAndTransactionsShowAnOpenTransaction) {
  // A transaction of the node that holds one lock, left open (detached)
  // while the dumps run.
  const lockid_t name(lockid_t::user4_t(7, 1187, 31, 5));
  xct_t* x = nullptr;
  std::string tid;
  harness.world.run([&](bpthread_t& t) {
    W_COERCE(os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD));
    W_COERCE(os_m::lock(name, EX, t_long, WAIT_IMMEDIATE));
    x = t.xct();
    std::ostringstream o;
    o << x->tid();
    tid = o.str();
    t.detach_xct(x);
  });
  std::ostringstream held;
  held << name << " EX";
  const std::string locks = dump(op::DUMP_LOCKS);
  EXPECT_NE(locks.find(held.str()), std::string::npos) << locks;
  EXPECT_NE(locks.find("xct:" + tid + " mode:EX"), std::string::npos) << locks;
  const std::string xcts = dump(op::DUMP_XCTS);
  EXPECT_EQ(xcts.rfind("********************\ntid=" + tid + " ", 0), 0u) << xcts;

  harness.world.run([&](bpthread_t& t) {
    t.attach_xct(x);
    W_COERCE(os_m::abort_xct());
  });
  // Ended: neither dump names it any more.
  EXPECT_EQ(dump(op::DUMP_LOCKS).find(held.str()), std::string::npos);
  EXPECT_EQ(dump(op::DUMP_XCTS).find("tid=" + tid + " "), std::string::npos);
}

TEST_F(CmdExecDump, ThreadsGoToStandardErrorWithTheRunningWorkerMarked) {
  const std::string out = dump(op::DUMP_THREADS, true);
  ASSERT_EQ(out.rfind("dumpthreads(): \n", 0), 0u) << out;
  // Every thread once, the worker that runs the command marked as itself.
  const std::regex thread("\n\\*{7} ( --->ME<---- )?\nthread id = [0-9]+, name = ([^,]+),");
  std::vector<std::string> names;
  std::string me;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), thread); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[2]);
    if ((*it)[1].matched) me += (*it)[2];
  }
  EXPECT_EQ(me, "operator_thr") << out;
  EXPECT_NE(std::find(names.begin(), names.end(), "lpthread"), names.end()) << out;
  EXPECT_NE(out.find("\nI/O: open_max="), std::string::npos) << out;
}

TEST_F(CmdExecDump, MessagingStateListsTheNodesOwnEndpoint) {
  const std::string out = dump(op::DEBUG_COMM);
  ASSERT_EQ(out.rfind("Comm System Status:\nCommSystem(", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "\n)\n") << out;
  // The node's own process is the first node listed, with its endpoints.
  std::ostringstream ep;
  ep << LocalPComm->my_ep;
  const std::regex tcp("\\[tcp:0x[0-9a-f]+:[0-9]+\\]");
  std::smatch own;
  const std::string text = ep.str();
  ASSERT_TRUE(std::regex_search(text, own, tcp)) << text;
  EXPECT_NE(out.find("  0: Node("), std::string::npos) << out;
  EXPECT_NE(out.find("[node:" + own.str() + "]"), std::string::npos) << out;
  // The debugger's entry writes the same state.
  testing::internal::CaptureStdout();
  EXPECT_EQ(tarv_dumpcomm(5), 5);
  const std::string direct = testing::internal::GetCapturedStdout();
  EXPECT_EQ(direct.rfind("CommSystem(", 0), 0u) << direct;
}

// A received message that ends before an item its command reads is
// refused with 45, nothing run.
TEST(CmdExecStart, ShortMessageIsRefused) {
  struct Case {
    std::vector<uint32_t> words;  // after the opcode
  };
  const Case cases[] = {
      {{}},                         // no command
      {{op::SETFAILPOINT}},         // no text
      {{op::SETFAILPOINT, 40, 0}},  // a text longer than the bytes left
      {{op::UPDATE_EP}},            // no node
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.words.size() * 4);
    for (size_t i = 0; i < c.words.size(); ++i) w_be::store32(bytes.data() + 4 * i, c.words[i]);
    Valise v(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
    CmdExec e;
    EXPECT_EQ(e.start(v), tarvCORRUPT_ARG_DATA) << c.words.size();
  }
}

}  // namespace cmd_exec_tests
}  // namespace
