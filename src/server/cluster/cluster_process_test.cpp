// A cluster of three data servers as processes on loopback, each in its own
// directory: the coordinator (with node 0's data server) and two "server
// -l" processes, which find it through a tarvns name service. Start-up and
// the single down line of the registration listener, the function-table
// digest every process shows, a coordinator started again against the same
// name service, a data server that restarts and is answered and announced
// again, a registration from a process the node rows do not name, the
// settings refused before anything starts, and a monitor's catalog lookups
// in transactions of the cluster.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "adt_info.h"
#include "buffer.h"
#include "cluster_listeners.h"
#include "comm_test_util.h"
#include "boot/cluster_description.h"
#include "endpoint.h"
#include "error_table.h"
#include "framework/cmd_exec.h"
#include "monitor_events.h"
#include "pcomm.h"
#include "process_cluster.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "server_cluster.h"
#include "server_process.h"

namespace {

constexpr int kNodes = 3;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Loopback ports nothing listens on, all different.
std::vector<int> free_ports(int n) {
  std::vector<int> out;
  for (uint16_t p : operators_testing::ProcessCluster::freePorts(n)) out.push_back(p);
  return out;
}

// The digest line a process wrote; empty when none.
std::string digest(const std::string& out) {
  std::smatch m;
  static const std::regex line("Function table digest ([0-9a-f]{16})");
  return std::regex_search(out, m, line) ? m[1].str() : "";
}

// The administrator logs in, begins and commits a transaction, begins and
// aborts another: each answered with success.
bool transactions_run(int port) {
  TestClient client(port);
  if (!client.connected()) return false;
  auto ok = [](const std::unique_ptr<QV_Data_t>& r) {
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  };
  auto send = [&](QV_Data_t&& m) { return ok(client.request(m)); };
  return replyErrorCode(client.login("_SYSTEM", ServerProcess::kPassword).get()) == 0 &&
         send(QV_BeginXct_t()) && send(QV_CommitXct_t()) && send(QV_BeginXct_t()) &&
         send(QV_AbortXct_t());
}

// Three data servers, one data device on each node.
class ThreeServers : public ServerCluster {
 public:
  ThreeServers() : ServerCluster(Options{}) {}
};

// With a monitor watching a coordinator of two data servers, a join's
// query event gets both relations' attributes: each lookup's transaction
// of the consumer's own is entered into two-phase commit and committed
// there, and the sessions' transactions go on committing.
TEST(ClusterMonitor, AJoinsAttributesAreReadInTransactionsOfTheCluster) {
  ServerCluster::Options o;
  o.nodes = 2;
  o.catQuota = "60000";
  o.opThreads = 16;  // a join plans more operators per node than the default runs
  o.coordinatorArgs = {"-M"};
  ServerCluster c(o);
  ASSERT_TRUE(c.startAll()) << c.consoles();
  const std::string out = c.coordinator.out();
  const std::string line = "Monitor port number ";
  const size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  const int monitorPort = std::stoi(out.substr(at + line.size()));
  auto logIn = [](TestClient& t) {
    auto r = t.login("_SYSTEM", ServerProcess::kPassword);
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  };
  TestClient admin(c.coordinator.port());
  ASSERT_TRUE(logIn(admin));
  for (const char* st :
       {"create db d1", "open db d1", "create table t (a int, c string)", "create table u (x int)"})
    ASSERT_EQ(replyErrorCode(admin.sql(st).get()), 0) << st;
  TestClient m(monitorPort, "127.0.0.1", 30000);
  ASSERT_TRUE(m.connected());
  ASSERT_TRUE(logIn(m));
  const char* join = "select t.a from t, u where t.a = u.x";
  {
    TestClient b(c.coordinator.port());
    ASSERT_TRUE(logIn(b));
    ASSERT_EQ(replyErrorCode(b.sql("open db d1").get()), 0);
    auto r = b.sql(join);
    ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
    QV_Exit_t exit;
    ASSERT_EQ(b.send(exit), 1);
    EXPECT_EQ(b.receive(), nullptr);
  }
  QueryBody q;
  for (;;) {
    Event e = nextEvent(m);
    ASSERT_NE(e.type, 0) << "the session's end came first\n" << c.consoles();
    if (e.type == 38 && e.word(0) < 0) break;
    if (e.type != 35) continue;
    QueryBody read = readQuery(e);
    if (read.statement == join) q = read;
  }
  ASSERT_TRUE(q.ok) << "no query event for the join";
  using Attrs = std::vector<std::pair<std::string, int32_t>>;
  ASSERT_NE(q.relation("T"), nullptr);
  ASSERT_NE(q.relation("U"), nullptr);
  EXPECT_EQ(q.relation("T")->attrs, (Attrs{{"A", AdtInfo::_Int4Adt}, {"C", AdtInfo::_StringAdt}}));
  EXPECT_EQ(q.relation("U")->attrs, (Attrs{{"X", AdtInfo::_Int4Adt}}));
  EXPECT_EQ(replyErrorCode(admin.sql("insert into t values (1, 'x')").get()), 0);
  admin.drop();
  m.drop();
  EXPECT_TRUE(c.stop()) << c.consoles();
}

TEST(ClusterProcess, ThreeDataServersComeUpAndAreConfirmedDownOnce) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.coordinator.out() << c.coordinator.err() << c.server(1).out()
                            << c.server(2).out();
  const std::string up = c.coordinator.out();
  EXPECT_EQ(count(up, "(QC) waiting for 3 data servers"), 1);
  for (int k = 0; k < kNodes; ++k)
    EXPECT_EQ(count(up, "(QC) receiving registration from data server " + std::to_string(k)), 1)
        << up;
  EXPECT_EQ(count(up, "(QC) All data servers are up."), 1);
  EXPECT_EQ(count(up, ServerCluster::ready(0)), 1);
  // Every process holds the same function table.
  const std::string d = digest(up);
  ASSERT_FALSE(d.empty()) << up;
  EXPECT_EQ(digest(c.server(1).out()), d);
  EXPECT_EQ(digest(c.server(2).out()), d);
  // A data server alone keeps its load files beneath files/ of its directory.
  for (int k = 1; k < kNodes; ++k) {
    struct stat st {};
    EXPECT_TRUE(::stat(c.server(k).file("files").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << k;
  }

  EXPECT_TRUE(transactions_run(c.coordinator.port())) << c.coordinator.err();

  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.coordinator.err();
  for (int k = 1; k < kNodes; ++k) {
    EXPECT_EQ(c.server(k).wait(), 0) << c.server(k).out();
    EXPECT_NE(c.server(k).out().find("(DS: " + std::to_string(k) + ") Shutdown complete"),
              std::string::npos);
  }
  const std::string down = c.coordinator.out();
  EXPECT_EQ(count(down, "(QC) All locals are confirmed down"), 1) << down;
  EXPECT_EQ(count(down, "(QC) All DSs are confirmed down"), 0);
  EXPECT_EQ(count(down, "(QC) DSs reported error during shutdown"), 0);
}

// Stopped and started again against the same name service, the cluster
// comes up: the coordinator takes its earlier self's place there, and the
// data servers are answered with the new one.
TEST(ClusterProcess, ACoordinatorStartedAgainAgainstTheSameNameServiceComesUp) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.consoles();
  ASSERT_TRUE(c.stop()) << c.consoles();
  // The ports of the stopped processes may linger.
  c.ports.clear();
  for (uint16_t p : operators_testing::ProcessCluster::freePorts(c.nodes())) c.ports.push_back(p);
  EXPECT_TRUE(c.startAll(false)) << c.consoles();
  EXPECT_TRUE(transactions_run(c.coordinator.port())) << c.coordinator.err();
  EXPECT_TRUE(c.stop()) << c.consoles();
}

// A second coordinator started against the name service of one that runs is
// told so and ends with status 1 at once (it waited for ever without a
// word); the running cluster goes on.
TEST(ClusterProcess, ASecondCoordinatorAgainstARunningOnesNameServiceEndsWithAMessage) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.consoles();
  ServerProcess second;
  for (const char* f : {".nodes", ".devices"}) {
    std::ifstream in(c.coordinator.file(f));
    std::ofstream(second.file(f)) << in.rdbuf();
  }
  std::vector<std::string> args = second.standardArgs(true);
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-ns_addr") args[i + 1] = c.nameService();
  args.insert(args.end(), {"-num_locals", std::to_string(kNodes)});
  second.start(args, {"OCOMM_TCP=127.0.0.1/" + std::to_string(free_ports(1)[0])});
  EXPECT_EQ(second.wait(30000), 1) << second.out() << second.err();
  EXPECT_NE(second.err().find("The name service already serves a coordinator that is running"),
            std::string::npos)
      << second.out() << second.err();
  EXPECT_TRUE(transactions_run(c.coordinator.port())) << c.coordinator.err();
  EXPECT_TRUE(c.stop()) << c.consoles();
}

// Killed and started again over its devices, node 2 registers anew: it gets
// the configuration it got at its first start, every data server is told its
// new endpoint, and the stop then reaches it there and is confirmed.
TEST(ClusterProcess, ARestartedDataServerIsAnsweredAndAnnouncedAgain) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.coordinator.out() << c.coordinator.err();
  const auto start_line = [](const std::string& out) {
    const size_t at = out.rfind("(DS: 2) Start data server with");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  const std::string first = start_line(c.server(2).out());
  ASSERT_FALSE(first.empty());
  c.server(2).signal(SIGKILL);
  ASSERT_NE(c.server(2).wait(), 0);
  // A new process listens on a port of its own: the old one's may linger.
  c.ports[2] = free_ports(1)[0];
  c.startDataServer(2, false);
  ASSERT_TRUE(c.server(2).waitForOutput(ServerCluster::ready(2)))
      << c.server(2).out() << c.server(2).err() << c.coordinator.out() << c.coordinator.err();
  EXPECT_EQ(start_line(c.server(2).out()), first);
  ASSERT_TRUE(
      c.coordinator.waitForOutput("(QC) every data server knows data server 2's new endpoint"))
      << c.coordinator.out() << c.coordinator.err();
  EXPECT_EQ(count(c.coordinator.out(), "(QC) receiving registration from data server 2"), 2);
  EXPECT_TRUE(transactions_run(c.coordinator.port())) << c.coordinator.err();

  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.coordinator.err();
  for (int k = 1; k < kNodes; ++k) EXPECT_EQ(c.server(k).wait(), 0) << c.server(k).out();
  EXPECT_EQ(count(c.coordinator.out(), "(QC) All locals are confirmed down"), 1);
}

// A data server killed while the cluster runs leaves the coordinator up and
// serving; at the stop the coordinator does not wait for its confirmation
// for ever, says which node ended without one, and the others stop in order.
TEST(ClusterProcess, AKilledDataServerLeavesTheCoordinatorUpAndDoesNotHoldItsStop) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.coordinator.out() << c.coordinator.err();
  c.server(2).signal(SIGKILL);
  ASSERT_NE(c.server(2).wait(), 0);
  EXPECT_TRUE(transactions_run(c.coordinator.port())) << c.coordinator.err();

  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.coordinator.err();
  EXPECT_EQ(c.server(1).wait(), 0) << c.server(1).out();
  const std::string down = c.coordinator.out();
  EXPECT_EQ(count(down, "(QC) data server 2 ended without confirming its shutdown"), 1) << down;
  EXPECT_EQ(count(down, "ended without confirming"), 1) << down;
  EXPECT_EQ(count(down, "(QC) All locals are confirmed down"), 0) << down;
}

// A data server alone that stops on SIGTERM confirms its stop, and again
// after a restart: at the cluster's stop each node's own confirmation
// counts, not their number, so the coordinator waits for a node that has
// not confirmed (here held stopped) rather than end before it.
TEST(ClusterProcess, EachNodesOwnDownConfirmationCountsNotTheirNumber) {
  ThreeServers c;
  ASSERT_TRUE(c.startAll()) << c.consoles();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      c.ports[1] = free_ports(1)[0];
      c.startDataServer(1, false);
      ASSERT_TRUE(c.server(1).waitForOutput(ServerCluster::ready(1))) << c.consoles();
      ASSERT_TRUE(
          c.coordinator.waitForOutput("(QC) every data server knows data server 1's new endpoint"))
          << c.consoles();
    }
    c.server(1).signal(SIGTERM);
    ASSERT_EQ(c.server(1).wait(), 0) << c.consoles();
    EXPECT_EQ(count(c.server(1).out(), "(DS: 1) Shutdown complete"), 1) << c.consoles();
  }
  c.server(2).signal(SIGSTOP);
  c.coordinator.signal(SIGTERM);
  ::sleep(3);
  EXPECT_EQ(count(c.coordinator.out(), "(QC) All locals are confirmed down"), 0) << c.consoles();
  c.server(2).signal(SIGCONT);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.consoles();
  EXPECT_EQ(c.server(2).wait(), 0) << c.consoles();
  EXPECT_EQ(count(c.coordinator.out(), "(QC) All locals are confirmed down"), 1) << c.consoles();
}

// A process holding the cluster key, but at an address node 2's row does not
// name, cannot take node 2: it is refused, and node 2's own process still
// registers after it.
TEST(ClusterProcess, ARegistrationFromAnAddressNotInTheNodeRowsIsRefused) {
  ThreeServers c;
  c.startCoordinator();
  ASSERT_TRUE(c.coordinator.waitForOutput("(QC) waiting for 3 data servers"));
  c.startDataServer(1, true);
  ASSERT_TRUE(c.server(1).waitForOutput("(DS: 1) registering data server"));
  // The intruder listens on 127.0.0.2, a loopback address of its own.
  c.startDataServer(2, true, "127.0.0.2");
  const int intruder = c.server(2).wait(30000);
  EXPECT_NE(intruder, 0) << c.server(2).out();
  EXPECT_NE(c.coordinator.err().find("Registration of node 2 from"), std::string::npos)
      << c.coordinator.err();
  EXPECT_EQ(count(c.coordinator.out(), "(QC) receiving registration from data server 2"), 0);

  c.startDataServer(2, true);
  ASSERT_TRUE(c.server(2).waitForOutput(ServerCluster::ready(2))) << c.server(2).out();
  ASSERT_TRUE(c.coordinator.waitForOutput("(QC) KEL Ready")) << c.coordinator.out();
  c.coordinator.signal(SIGTERM);
  EXPECT_EQ(c.coordinator.wait(), 0) << c.coordinator.err();
  EXPECT_EQ(count(c.coordinator.out(), "(QC) All locals are confirmed down"), 1);
}

// Settings refused before anything starts: status 1 and a line saying why.
TEST(ClusterProcess, ClusterSizesAndSessionPoolsOutOfRangeAreRefused) {
  struct refused_case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* says;
  };
  const refused_case cases[] = {
      {{"-num_locals", "25"}, {}, "num_locals 25: a cluster has 1 to 24 data servers"},
      {{"-num_locals", "0"}, {}, "num_locals 0: a cluster has 1 to 24 data servers"},
      {{}, {"SERVER_TARV_THREADS=3x"}, "SERVER_TARV_THREADS is \"3x\""},
      {{}, {"SERVER_TARV_THREADS=0"}, "SERVER_TARV_THREADS is \"0\""},
      {{}, {"SERVER_TARV_THREADS=10001"}, "SERVER_TARV_THREADS is \"10001\""},
  };
  for (const refused_case& rc : cases) {
    SCOPED_TRACE(rc.says);
    ServerProcess p;
    std::vector<std::string> args = p.standardArgs(true);
    args.insert(args.end(), rc.args.begin(), rc.args.end());
    p.start(args, rc.env);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.err().find(rc.says), std::string::npos) << p.err();
    EXPECT_EQ(p.out().find("(QC) KEL Ready"), std::string::npos);
  }
}

// ---------------------------------------------------------------- units

// A command's text travels in an 80-byte field: 79 characters go whole, a
// longer text is refused and nothing is sent, never cut.
TEST(ClusterCommands, ATextOver79CharactersIsRefusedNotCut) {
  const std::string fits(79, 'a'), over(80, 'a');
  char_array_t field;
  ASSERT_EQ(cmdTextArg(fits.c_str(), field), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(field)), fits);
  char_array_t untouched("kept", nullptr);
  EXPECT_EQ(cmdTextArg(over.c_str(), untouched), tarvBAD_PARAMS);
  EXPECT_STREQ(static_cast<const char*>(untouched), "kept");
  // Refused before anything is built: this thread is no server thread, and
  // would be refused otherwise with another code.
  EXPECT_EQ(deliverServerCmd(tarv_op_t::SETFAILPOINT, over.c_str()), tarvBAD_PARAMS);
  Endpoint none;
  EXPECT_EQ(deliverUpdateEpCmd(1, over.c_str(), none), tarvBAD_PARAMS);
}

// The coordinator wakes its registration listener while it waits for the
// stop with a message of its own that is dropped without a line; only that.
TEST(ClusterNodes, OnlyEightZeroBytesOfThisProcessWakeTheListener) {
  struct wake_case {
    std::vector<uint8_t> bytes;
    Origin from;
    bool wake;
  };
  const wake_case cases[] = {
      {std::vector<uint8_t>(8, 0), Origin(), true},
      {std::vector<uint8_t>(8, 0), Origin::peer(0x7f000001, 4000), false},
      {{0, 0, 0, 0, 0, 0, 0, 1}, Origin(), false},
      {std::vector<uint8_t>(4, 0), Origin(), false},
      {std::vector<uint8_t>(9, 0), Origin(), false},
  };
  for (const wake_case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    Buffer msg(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    EXPECT_EQ(PComm::is_wake_up(msg, c.from), c.wake) << bytes.size() << " bytes from " << c.from;
  }
}

TEST(ClusterNodes, ANodeHandleIsItsNumberInFourBigEndianBytes) {
  const server_handle_t h = node_handle(2);
  ASSERT_EQ(h.length(), 4u);
  EXPECT_EQ(comm_test::hex(h.data_at_offset(0), 4), "00000002");
  EXPECT_EQ(comm_test::hex(node_handle(0x01020304).data_at_offset(0), 4), "01020304");
}

TEST(ClusterNodes, OnlyTheNodesOwnAddressSpeaksForIt) {
  std::vector<ClusterNode> nodes(3);
  nodes[0].nodeId = 0;
  nodes[0].ipaddr = "127.0.0.1";
  nodes[1].nodeId = 1;
  nodes[1].ipaddr = "10.1.2.3";
  nodes[2].nodeId = 2;
  nodes[2].ipaddr = "localhost";
  struct peer_case {
    int node;
    Origin from;
    bool allowed;
  };
  const peer_case cases[] = {
      {0, Origin(), true},                         // the coordinator's own data server
      {1, Origin(), false},                        // this process, for another node
      {1, Origin::peer(0x0a010203, 4000), true},   // the row's address
      {1, Origin::peer(0x0a010204, 4000), false},  // a neighbour of it
      {0, Origin::peer(0x7f000001, 4000), true},   // node 0's address, another process
      {2, Origin::peer(0x7f000001, 4000), true},   // a host name, looked up
      {2, Origin::peer(0x7f000002, 4000), false},  // another loopback address
      {3, Origin::peer(0x7f000001, 4000), false},  // a node without a row
  };
  for (const peer_case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(peer_is_node(nodes, 0, c.node, c.from), c.allowed) << c.from;
  }
}

// A node's process ends with the test process that started it, even when
// that one ends without running its destructors (a timeout's kill, a crash).
TEST(ClusterChildren, ANodeProcessDiesWithTheTestProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    char* const env[] = {nullptr};
    const comm_test::piped_process p = comm_test::spawn_piped("/bin/sleep", {"60"}, env);
    const ssize_t w = ::write(fds[1], &p.pid, sizeof p.pid);
    ::_exit(w == sizeof p.pid ? 0 : 1);
  }
  ::close(fds[1]);
  pid_t node = -1;
  ASSERT_EQ(::read(fds[0], &node, sizeof node), static_cast<ssize_t>(sizeof node));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  // Gone, or a zombie its new parent has not reaped yet.
  auto alive = [node] {
    std::ifstream stat("/proc/" + std::to_string(node) + "/stat");
    std::string pid, name, state;
    return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
  };
  for (int waited = 0; alive() && waited < 5000; waited += 10) ::usleep(10000);
  EXPECT_FALSE(alive());
  if (alive()) ::kill(node, SIGKILL);
}

}  // namespace
