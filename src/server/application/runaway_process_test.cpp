// A statement that runs without end against the server program: the other
// sessions' statements still answer while it runs, a client that leaves
// takes its statement down with it (its locks freed), and a stop (SIGTERM or
// the "shutdown" command) gives it up and ends the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "logged_in_server.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "run_program.h"

namespace {

using std::chrono::seconds;
using steady = std::chrono::steady_clock;

// 1500 rows joined three ways: 3.4·10^9 pairs, none of which qualifies, so
// the join writes nothing and never waits for anything.
constexpr const char* kRunaway =
    "select count(*) from acc a0, acc a1, acc a2 where a0.k + a1.k + a2.k < 0";
constexpr int kRows = 1500;
// Generous: the machine running the tests may be loaded.
constexpr int kAnswerMs = 20000;

class RunawayStatement : public LoggedInServer {
 protected:
  // The server's process id, as it prints it at its start.
  int serverPid() const {
    const std::string out = s.out();
    const std::string key = "Process ID : ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size());
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndLogIn(s.standardArgs(true, "200000")));
    ASSERT_EQ(sql("create db d"), 0);
    ASSERT_EQ(sql("open db d"), 0);
    std::filesystem::create_directories(s.file("files"));
    std::ofstream rows(s.file("files/acc.load"));
    for (int i = 1; i <= kRows; ++i) rows << i << "\n" << i << "\n\n";
    rows.close();
    ASSERT_EQ(sql("create table acc (k int not null, v int)"), 0);
    ASSERT_EQ(sql("load table acc from 'acc.load'"), 0);
    ASSERT_EQ(sql("create table other (x int)"), 0);
    ASSERT_EQ(sql("insert into other values (7)"), 0);
  }
  // A second session on d whose waits end after timeoutMs.
  std::unique_ptr<TestClient> session(int timeoutMs) {
    auto c = std::make_unique<TestClient>(s.port(), nullptr, timeoutMs);
    EXPECT_TRUE(c->connected());
    auto r = c->login("_SYSTEM", ServerProcess::kPassword);
    EXPECT_TRUE(r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType);
    r = c->sql("open db d");
    EXPECT_EQ(replyErrorCode(r.get()), 0);
    return c;
  }
  // Starts the runaway statement on a session of its own; its reply, when
  // it comes, is left in runawayReply.
  void startRunaway() {
    runaway = session(0);
    runawayThread = std::thread([this] { runawayReply = runaway->sql(kRunaway); });
    // Long enough for the join to be under way.
    std::this_thread::sleep_for(seconds(2));
  }
  void expectStoppedWithRunaway() {
    EXPECT_EQ(s.wait(kAnswerMs), 0) << s.out() << s.err();
    if (s.running()) return;  // TearDown ends it and the runaway's wait
    runawayThread.join();
    ASSERT_NE(runawayReply, nullptr);
    EXPECT_NE(replyErrorCode(runawayReply.get()), 0);
    EXPECT_NE(s.err().find("the statement was given up: the server is stopping"), std::string::npos)
        << s.err();
  }
  void TearDown() override {
    if (runawayThread.joinable()) {
      if (s.running()) s.signal(SIGKILL);
      runawayThread.join();
    }
    LoggedInServer::TearDown();
  }

  std::unique_ptr<TestClient> runaway;
  std::thread runawayThread;
  std::unique_ptr<QV_Data_t> runawayReply;
};

TEST_F(RunawayStatement, OtherSessionsAnswerWhileItRunsAndItEndsWithItsClient) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  auto other = session(kAnswerMs);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto begun = steady::now();
    // No result relation: a query's result would take a name in the
    // volume's name index, whose key locks are hashes that may meet one
    // the runaway statement holds to its end.
    auto r = other->sql(("insert into other values (" + std::to_string(i) + ")").c_str());
    ASSERT_NE(r, nullptr) << "no answer within " << kAnswerMs << " ms";
    ASSERT_EQ(r->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(r.get());
    EXPECT_EQ(static_cast<QV_SqlReply_t*>(r.get())->ResultCnt(), 1u);
    EXPECT_LT(steady::now() - begun, std::chrono::milliseconds(kAnswerMs));
  }
  // The client leaves without a word: its statement is given up and its
  // transaction aborted, so the table's locks are free for a drop.
  ::shutdown(runaway->fd(), SHUT_RDWR);
  runawayThread.join();
  runaway->drop();
  // Nothing runs on: a second after, the server uses less than a second of
  // processor time in two.
  const int pid = serverPid();
  ASSERT_GT(pid, 0) << s.out();
  std::this_thread::sleep_for(seconds(1));
  const long before = cpuTicks(pid);
  std::this_thread::sleep_for(seconds(2));
  const long used = cpuTicks(pid) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK)) << used << " ticks in 2 s";
  auto r = other->sql("drop table acc");
  ASSERT_NE(r, nullptr) << "the drop waited for the runaway statement's locks";
  EXPECT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  EXPECT_NE(s.err().find("the statement was given up: its client is gone"), std::string::npos)
      << s.err();
}

// A stop, by SIGTERM or by another session's "shutdown" command, ends the
// server within the bound, the runaway statement's client told why.
TEST_F(RunawayStatement, SigtermGivesItUpAndEndsTheServer) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  s.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectStoppedWithRunaway());
}

TEST_F(RunawayStatement, TheShutdownCommandGivesItUpAndEndsTheServer) {
  ASSERT_NO_FATAL_FAILURE(startRunaway());
  auto r = session(kAnswerMs)->sql("shutdown");
  ASSERT_NE(r, nullptr) << "the shutdown got no answer";
  ASSERT_NO_FATAL_FAILURE(expectStoppedWithRunaway());
}

// tarvql logged in as the administrator, running the script file name of
// the server's directory.
ProgramSpec tarvqlScript(const ServerProcess& s, const char* name) {
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(s.port()),
               "-U", std::string("_SYSTEM/") + ServerProcess::kPassword,
               "-f", s.file(name)};
  spec.timeoutSeconds = kAnswerMs / 1000;
  return spec;
}

// Two tarvql sessions: while one's statement runs, the other's help tells
// that shutdown ends every session, and its shutdown does so. The running
// statement is given up, its session told why, and the server says what it
// waits for meanwhile.
TEST_F(RunawayStatement, ATarvqlShutdownEndsTheOtherSessionsStatementAndSaysItWaitsForIt) {
  std::ofstream(s.file("runaway.sql")) << "open db d;\n" << kRunaway << ";\n";
  std::ofstream(s.file("stop.sql")) << "help;\nshutdown;\n";
  ProgramRun running;
  std::thread first([&] { running = RunProgram(tarvqlScript(s, "runaway.sql")); });
  // Long enough for the join to be under way.
  std::this_thread::sleep_for(seconds(2));
  const ProgramRun stopper = RunProgram(tarvqlScript(s, "stop.sql"));
  EXPECT_EQ(stopper.status, 0) << stopper.out << stopper.err;
  EXPECT_NE(stopper.out.find("shutdown               Quit TARVQL and shut the server down, "
                             "ending every session\n"),
            std::string::npos)
      << stopper.out;
  EXPECT_EQ(s.wait(kAnswerMs), 0) << s.out() << s.err();
  first.join();
  EXPECT_NE((running.out + running.err).find("the statement was given up: the server is stopping"),
            std::string::npos)
      << running.out << running.err;
  const std::string said = s.err();
  const size_t at = said.find("(QC) Waiting for 1 statement to give up:\n(QC)   session ");
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_NE(said.find(std::string(" (_SYSTEM): ") + kRunaway + "\n", at), std::string::npos)
      << said;
  // Said once the stop had begun, before the server was down.
  EXPECT_LT(said.find("(QC) Shutting down the tarvenal threads..."), at) << said;
}

}  // namespace
