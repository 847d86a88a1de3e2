// The coordinator's deliveries of a server command to data servers of their
// own processes: every node runs the command and writes what it shows on
// its own output or log, and the endpoint of a node whose process was
// started again reaches the other nodes, which then know its new process.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "error_manager.h"
#include "framework/cmd_exec.h"
#include "process_cluster.h"
#include "string_array.h"

namespace {
namespace cmd_delivery_tests {

using op = tarv_op_t;
using operators_testing::ProcessCluster;

std::string packedList(const char* node, const char* name) {
  StringArray a;
  a << node << name;
  return a.Pack();
}

// The text the last failed delivery recorded.
std::string internalText() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  return em != nullptr ? em->GetInternalErrorString() : "";
}

// Each node's messaging state, as DEBUG_COMM writes it on the node's output.
std::vector<std::string> commStatus(ProcessCluster& c) {
  // A fail-point command that arms nothing marks where each state ends.
  const std::string end = packedList("*", "end_of_status");
  c.run([&] {
    EXPECT_EQ(deliverServerCmd(op::DEBUG_COMM), 0) << internalText();
    EXPECT_EQ(deliverServerCmd(op::SETFAILPOINT, char_array_t(end.c_str(), "")), 0)
        << internalText();
  });
  std::vector<std::string> out;
  for (int n = 0; n < static_cast<int>(c.children.size()); ++n) {
    std::string status = "no status";
    if (!c.lineStarting(n, "Comm System Status:").empty()) {
      status.clear();
      std::string l;
      while (c.nextLine(n, l) && l != "Got Failpoint command " + end) status += l + "\n";
    }
    out.push_back(status);
  }
  return out;
}

// The tcp part of an endpoint's text: the process that owns it.
std::string processOf(const std::string& endpointText) {
  std::smatch m;
  const std::regex tcp("\\[tcp:0x[0-9a-f]+:[0-9]+\\]");
  return std::regex_search(endpointText, m, tcp) ? m.str() : "";
}

// How many endpoints of the process `process` a messaging state lists: the
// count on that process's node line, 0 when the line names none or the
// state has no such line.
int endpointsOf(const std::string& status, const std::string& process) {
  std::istringstream in(status);
  const std::regex count(", ([0-9]+) endpoints,");
  for (std::string l; std::getline(in, l);) {
    if (l.find("Node(") == std::string::npos ||
        l.find("[node:" + process + "]") == std::string::npos)
      continue;
    std::smatch m;
    return std::regex_search(l, m, count) ? std::stoi(m[1]) : 0;
  }
  return 0;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

TEST(CmdExecDelivery, EveryNodeRunsTheCommand) {
  constexpr int kNodes = 3;
  ProcessCluster c(kNodes);
  ASSERT_TRUE(c.ok);

  // The disk report: each node its own two volumes, under its own number.
  c.run([&] { EXPECT_EQ(deliverServerCmd(op::DISK_UTIL), 0) << internalText(); });
  const std::regex block("Node ([0-9]+) Disk ([0-9]+): used volume size = [1-9][0-9]*");
  for (int n = 0; n < kNodes; ++n) {
    std::vector<std::string> seen;
    for (int d = 0; d < 2; ++d) {
      const std::string l = c.lineStarting(n, "Node ");
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, block)) << "node " << n << ": " << l;
      seen.push_back(m[1].str() + "/" + m[2].str());
    }
    const std::string own = std::to_string(n);
    EXPECT_EQ(seen, (std::vector<std::string>{own + "/0", own + "/1"}));
  }

  // A fail-point command reaches every node, each of which reads the node
  // and the name it names.
  const std::string text = packedList("2", "no_such_point");
  c.run([&] {
    EXPECT_EQ(deliverServerCmd(op::SETFAILPOINT, char_array_t(text.c_str(), "")), 0)
        << internalText();
  });
  for (int n = 0; n < kNodes; ++n) {
    EXPECT_EQ(c.lineStarting(n, "Got Failpoint command "), "Got Failpoint command " + text);
    EXPECT_EQ(c.lineStarting(n, "Node "), "Node 2");
    EXPECT_EQ(c.lineStarting(n, "Name "), "Name no_such_point");
  }

  // The thread dump goes to each node's standard error: its worker marks
  // itself as the running thread.
  c.run([&] { EXPECT_EQ(deliverServerCmd(op::DUMP_THREADS), 0) << internalText(); });
  for (int n = 0; n < kNodes; ++n) {
    EXPECT_NE(c.lineStarting(n, "dumpthreads(): "), "") << "node " << n;
    ASSERT_NE(c.lineStarting(n, "*******  --->ME<---- "), "") << "node " << n;
    EXPECT_NE(c.lineStarting(n, "thread id = ").find(", name = operator_thr,"), std::string::npos);
    EXPECT_NE(c.lineStarting(n, "I/O: open_max="), "") << "node " << n;
  }

  // The statistics go to each node's storage-manager log, named after it.
  c.run([&] { EXPECT_EQ(deliverServerCmd(op::PRINT_STATS), 0) << internalText(); });
  const std::vector<std::string> status = commStatus(c);
  for (int n = 0; n < kNodes; ++n) {
    // The messaging state, with the node's own process among its peers'.
    EXPECT_EQ(status[n].rfind("CommSystem(", 0), 0u) << "node " << n << ": " << status[n];
    EXPECT_NE(status[n].find(processOf(c.endpointText(n))), std::string::npos) << status[n];
    // The statistics were logged before the node replied.
    const std::string log = fileText(c.dir.file("err_log.local." + std::to_string(n)));
    EXPECT_NE(log.find("Printing Statistics"), std::string::npos) << "node " << n << ": " << log;
  }
  EXPECT_TRUE(c.shutdown()) << "every node stops in order";
}

TEST(CmdExecDelivery, AStartedAgainNodesEndpointReachesTheOtherNodes) {
  constexpr int kNodes = 3;
  ProcessCluster c(kNodes);
  ASSERT_TRUE(c.ok);
  const std::string before = processOf(c.endpointText(1));
  ASSERT_TRUE(c.kill(1));
  ASSERT_TRUE(c.restart(1));
  const std::string endpoint = c.endpointText(1);
  const std::string now = processOf(endpoint);
  ASSERT_NE(now, "") << endpoint;
  ASSERT_NE(now, before);

  // Before the update the other nodes hold no endpoint of the new process.
  // As it starts, the process greets each node above its own with a message
  // that names its endpoint, and a node holds that endpoint until a worker
  // took the greeting, which may be after the process is ready: the states
  // are read again until every greeting is taken (one held for good stays).
  const std::vector<int> others{0, 2};
  auto holdsNew = [&](const std::vector<std::string>& status) {
    for (int n : others)
      if (endpointsOf(status[n], now) != 0) return true;
    return false;
  };
  std::vector<std::string> status = commStatus(c);
  for (const auto until = ProcessCluster::waitEnd();
       holdsNew(status) && ProcessCluster::Clock::now() < until;)
    status = commStatus(c);
  for (int n : others) EXPECT_EQ(endpointsOf(status[n], now), 0) << n << ":\n" << status[n];

  c.run([&] {
    EXPECT_EQ(deliverUpdateEpCmd(1, char_array_t(endpoint.c_str(), "")), 0) << internalText();
  });
  status = commStatus(c);
  for (int n : others) EXPECT_GE(endpointsOf(status[n], now), 1) << n << ":\n" << status[n];

  // A text that is no endpoint is the command's error on the nodes that
  // read it, and the endpoint they hold stays.
  c.run([&] {
    EXPECT_EQ(deliverUpdateEpCmd(1, char_array_t("no endpoint", "")), tarvLOCAL_SERVER_ERR);
  });
  status = commStatus(c);
  for (int n : others) EXPECT_GE(endpointsOf(status[n], now), 1) << n << ":\n" << status[n];
  EXPECT_TRUE(c.shutdown()) << "every node stops in order, the new process too";
}

}  // namespace cmd_delivery_tests
}  // namespace
