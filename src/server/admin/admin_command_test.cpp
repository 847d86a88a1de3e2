// The administrator's diagnostic commands: their argument rules and the
// refusal of every other user in a session of this process, and their work
// on every data server of a cluster of data-server processes, each of which
// writes its own report.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client_desc.h"
#include "error_manager.h"
#include "process_cluster.h"
#include "server_command.h"
#include "session_fakes.h"

namespace {

using operators_testing::ProcessCluster;

void in_session(ClientDesc& d, const std::function<void(tarvthread_t&)>& body) {
  BaseErrorManager::SetLookup(bpthread_t::callers_error_manager);
  session_testing::run_session(d, body);
  BaseErrorManager::SetLookup(nullptr);
}

// What the command text writes on the standard output in a session of
// user, and the user error code it leaves.
struct Outcome {
  std::string out;
  int error = 0;
  int internal = 0;
};
Outcome run_as(const char* user, const std::string& text) {
  ClientDesc d(-1);
  EXPECT_TRUE(d.SetAuthId(user));
  Outcome o;
  in_session(d, [&](tarvthread_t&) {
    d.GetErrMan()->Reset();
    testing::internal::CaptureStdout();
    UserCommandProc p;
    EXPECT_EQ(p.RunCommand(text.c_str(), std::cout), 0) << text;
    o.out = testing::internal::GetCapturedStdout();
    o.error = d.GetErrMan()->GetUserErrorCode();
    o.internal = d.GetErrMan()->GetInternalErrorCode();
  });
  return o;
}

// Every command is refused to another user before it runs: nothing is
// written and nothing is delivered.
TEST(AdminCommands, AnotherUserIsRefusedEveryCommand) {
  for (int i = 0; i < ServerCommandProc::CommandCount; ++i) {
    const std::string word = ServerCommandProc::cmdList()[i]->GetName();
    for (const std::string& text : {word, word + " force", word + " 0 fp1", word + " $directory"}) {
      SCOPED_TRACE(text);
      const Outcome o = run_as("bob", text);
      EXPECT_EQ(o.error, -1070);
      EXPECT_EQ(o.out, "");
    }
  }
}

// Without data servers to deliver to: the argument rules answer before
// any delivery, and a delivery that fails is the command's error.
TEST(AdminCommands, ArgumentRulesAndAFailedDelivery) {
  const struct {
    const char* text;
    const char* prints;  // exactly
    bool fails;          // an error recorded
  } cases[] = {
      {"setpoint", "Error, expecting node failpoint_name\n", false},
      {"setpoint 1", "Error, expecting node failpoint_name\n", false},
      {"setpoint 0 fp1 x", "Error, expecting node failpoint_name\n", false},
      {"buffer", "", false},
      {"buffer STATS", "", false},
      {"buffer Force", "", false},
      {"buffer flush", "", false},
      // No cluster here: the delivery fails after the announcing line.
      {"forcebuf", "flush out buffer pool\n", true},
      {"buffer force", "flush buf\n", true},
      {"printstats", "print server SM statistics\n", true},
      {"diskstats extra words", "", true},
      {"dumplocks", "", true},
      {"setpoint * fp1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome o = run_as("_SYSTEM", c.text);
    EXPECT_EQ(o.out, c.prints);
    if (c.fails) {
      EXPECT_NE(o.error, 0);
    } else {
      EXPECT_EQ(o.error, 0);
    }
  }
  // The list "[2][1]*[n]" and n characters travels in a field of 79: one
  // over it is refused (71) before anything is sent, never cut.
  const Outcome fits = run_as("_SYSTEM", "setpoint * " + std::string(68, 'p'));
  EXPECT_NE(fits.internal, 0) << "no cluster to deliver to";
  EXPECT_NE(fits.internal, tarvBAD_PARAMS);
  const Outcome over = run_as("_SYSTEM", "setpoint * " + std::string(69, 'p'));
  EXPECT_EQ(over.internal, tarvBAD_PARAMS);
  EXPECT_EQ(over.out, "");
}

// The command's Run on this process's coordinator, as the session's
// processor calls it after the privilege check.
int run(const char* text) {
  ServerCommandProc p;
  EXPECT_EQ(p.GetCommand(text), 0) << text;
  if (p.command() == nullptr) return -1;
  const int r = p.command()->Run();
  if (r != 0) {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    ADD_FAILURE() << text << ": " << (em != nullptr ? em->GetInternalErrorString() : "");
  }
  return r;
}

TEST(AdminCommands, EveryDataServerOfAClusterWritesItsOwnReport) {
  constexpr int kNodes = 3;
  ProcessCluster c(kNodes);
  ASSERT_TRUE(c.ok);
  // Each command is followed by a fail-point command for a point no node
  // has, whose line marks the end of what the command made a node write.
  const auto upToMarker = [&](int node, const std::string& marker) {
    std::string seen;
    for (std::string l; c.nextLine(node, l) && l != "Got Failpoint command " + marker;)
      seen += l + "\n";
    return seen;
  };

  // The disk report: words after the command word are ignored.
  c.run([&] {
    EXPECT_EQ(run("diskstats extra"), 0);
    EXPECT_EQ(run("setpoint * end1"), 0);
  });
  for (int n = 0; n < kNodes; ++n) {
    const std::string report = upToMarker(n, "[2][1]*[4]end1");
    for (int d = 0; d < 2; ++d)
      EXPECT_NE(report.find("Node " + std::to_string(n) + " Disk " + std::to_string(d) +
                            ": used volume size = "),
                std::string::npos)
          << "node " << n << ":\n"
          << report;
  }

  // The fail point names node 0: every node reads it, as it was typed.
  c.run([&] { EXPECT_EQ(run("setpoint 0 fp1"), 0); });
  for (int n = 0; n < kNodes; ++n) {
    EXPECT_EQ(c.lineStarting(n, "Got Failpoint command "), "Got Failpoint command [2][1]0[3]fp1");
    EXPECT_EQ(c.lineStarting(n, "Node "), "Node 0");
    EXPECT_EQ(c.lineStarting(n, "Name "), "Name fp1");
  }

  // The lock tables, the transactions and the thread tables: every node
  // runs each command and answers, and writes its thread table.
  testing::internal::CaptureStdout();
  c.run([&] {
    EXPECT_EQ(run("dumplocks"), 0);
    EXPECT_EQ(run("dumptransactions"), 0);
    EXPECT_EQ(run("dumpthreads"), 0);
    EXPECT_EQ(run("debugcomm"), 0);
    EXPECT_EQ(run("forcebuf"), 0);
    EXPECT_EQ(run("buffer force"), 0);
    EXPECT_EQ(run("printstats"), 0);
    EXPECT_EQ(run("setpoint * end2"), 0);
  });
  const std::string here = testing::internal::GetCapturedStdout();
  EXPECT_EQ(here, "flush out buffer pool\nflush buf\nprint server SM statistics\n")
      << "the coordinator writes only the announcing lines";
  for (int n = 0; n < kNodes; ++n) {
    const std::string report = upToMarker(n, "[2][1]*[4]end2");
    EXPECT_NE(report.find("dumpthreads(): "), std::string::npos) << "node " << n << ":\n" << report;
    EXPECT_NE(report.find("Comm System Status:"), std::string::npos) << "node " << n;
  }
}

}  // namespace
