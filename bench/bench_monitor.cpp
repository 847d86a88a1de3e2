// Statements through the client library against the server program with
// its monitor port open, with 0, 1 and 5 monitors logged in and reading
// every event; with none the events cost nothing but a check, which makes
// BM_Statements/0 the yardstick of the others in the same run. A join's
// query event also has each monitor's consumer read its two relations'
// attributes from the catalog (BM_JoinStatements). Run with repetitions
// interleaved at random (README), so that the machine's drift falls on
// every variant alike.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"
#include "standard_types.h"
#include "tarv_connect.h"

namespace {

// A monitor logged in, its events read and thrown away by a thread of its
// own until the connection ends.
struct Monitor {
  explicit Monitor(int port) : client(port, "127.0.0.1", 0) {
    auto r = client.login("_SYSTEM", ServerProcess::kPassword);
    ok = r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
    if (!ok) return;
    reader = std::thread([this] {
      char buf[65536];
      while (::recv(client.fd(), buf, sizeof buf, 0) > 0) {
      }
    });
  }
  ~Monitor() {
    if (client.fd() >= 0) (void)::shutdown(client.fd(), SHUT_RDWR);
    if (reader.joinable()) reader.join();
  }
  TestClient client;
  std::thread reader;
  bool ok = false;
};

struct MonitoredServer {
  MonitoredServer() {
    std::vector<std::string> args = s.standardArgs(true, "60000");
    args.push_back("-M");
    s.start(args);
    if (!s.waitForOutput("(QC) KEL Ready")) return;
    const std::string out = s.out();
    const std::string line = "Monitor port number ";
    const size_t at = out.find(line);
    if (at == std::string::npos) return;
    monitorPort = std::stoi(out.substr(at + line.size()));
    useStandardTypes();
    initTypeSystem();
    conn = std::make_unique<TarvConnect>("127.0.0.1", s.port());
    cursor = std::make_unique<TarvCursor>(*conn, TarvErrorStatus::kExtended);
    if (conn->authenticate("_SYSTEM", ServerProcess::kPassword) != 0) return;
    for (const char* text : {"create db b", "open db b", "create table t (a int)",
                             "insert into t values (1)", "insert into t values (2)",
                             "create table u (c int, d string)", "insert into u values (1, 'x')"}) {
      if (cursor->declare(text, false) != 0 || cursor->exec() != 0) return;
    }
    ready = true;
  }
  ~MonitoredServer() {
    monitors.clear();
    cursor.reset();
    conn.reset();
    if (s.running()) {
      s.signal(SIGTERM);
      (void)s.wait();
    }
  }
  // Exactly n monitors logged in.
  bool watchWith(size_t n) {
    while (monitors.size() > n) monitors.pop_back();
    while (monitors.size() < n) {
      monitors.push_back(std::make_unique<Monitor>(monitorPort));
      if (!monitors.back()->ok) return false;
    }
    return true;
  }

  ServerProcess s;
  int monitorPort = -1;
  std::unique_ptr<TarvConnect> conn;
  std::unique_ptr<TarvCursor> cursor;
  std::vector<std::unique_ptr<Monitor>> monitors;
  bool ready = false;
};

MonitoredServer& server() {
  static MonitoredServer s;
  return s;
}

// Runs text once per iteration, its rows fetched, with range(0) monitors.
void runStatements(benchmark::State& state, const char* text) {
  MonitoredServer& m = server();
  if (!m.ready || !m.watchWith(static_cast<size_t>(state.range(0)))) {
    state.SkipWithError("no server with its monitors");
    return;
  }
  for (auto _ : state) {
    if (m.cursor->declare(text, false) != 0 || m.cursor->open() != 0) {
      state.SkipWithError("the statement failed");
      break;
    }
    while (m.cursor->fetch() == 0) {
    }
    (void)m.cursor->close();
  }
  state.SetItemsProcessed(state.iterations());
}

// One monitored statement with a plan of its own: its query event, the
// operator tree and the group of each finished segment reach every monitor.
void BM_Statements(benchmark::State& state) { runStatements(state, "select a from t where a = 1"); }
BENCHMARK(BM_Statements)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A join: besides the events of BM_Statements, every monitor's consumer
// looks the two relations' attributes up, each in a transaction of its own.
void BM_JoinStatements(benchmark::State& state) {
  runStatements(state, "select t.a from t, u where t.a = u.c");
}
BENCHMARK(BM_JoinStatements)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
