// The server program: from its start to "(QC) KEL Ready", fresh (-f) and
// on an existing installation; a login round trip (connect, log in at the
// lightest password cost, leave) beside what it is made of: a plain
// loopback connect with one exchange of the same sizes, and one hash of a
// password at that cost; a statement that fails to parse, sent and
// answered, beside the same exchange; an empty explicit transaction (begin
// and commit) beside one fdatasync of an 8 KB write on the server's disk; a
// SELECT checked, optimized and written but not run (DONT_EXECUTE), and one
// run on the data server into a one-row result, and the same over a view,
// each with its latency's median and 99th percentile.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/password.h"
#include "qv_comm.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "raw_sync.h"
#include "server_process.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

void stop(ServerProcess& s) {
  s.signal(SIGTERM);
  (void)s.wait();
}

void BM_StartToReady(benchmark::State& state) {
  const bool fresh = state.range(0) == 1;
  std::unique_ptr<ServerProcess> s;
  if (!fresh) {
    s = std::make_unique<ServerProcess>();
    s->start(s->standardArgs(true));
    if (!s->waitForOutput("(QC) KEL Ready")) state.SkipWithError("the first start failed");
    stop(*s);
  }
  for (auto _ : state) {
    if (fresh) s = std::make_unique<ServerProcess>();
    const auto t0 = clock_type::now();
    s->start(s->standardArgs(fresh));
    if (!s->waitForOutput("(QC) KEL Ready")) {
      state.SkipWithError("no ready line");
      break;
    }
    state.SetIterationTime(seconds_since(t0));
    stop(*s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartToReady)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One server for the login round trips.
ServerProcess& login_server() {
  // Killed and its directory removed when the program ends.
  static std::unique_ptr<ServerProcess> s = [] {
    auto p = std::make_unique<ServerProcess>();
    p->start(p->standardArgs(true));
    p->waitForOutput("(DS: 0) Data server READY");
    return p;
  }();
  return *s;
}

void BM_LoginRoundTrip(benchmark::State& state) {
  ServerProcess& s = login_server();
  const int port = s.port();
  for (auto _ : state) {
    TestClient c(port);
    auto r = c.login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) {
      state.SkipWithError("login refused");
      break;
    }
    QV_Exit_t bye;
    c.send(bye);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginRoundTrip)->Unit(benchmark::kMicrosecond);

// The same sizes as a login: a header and the body "_SYSTEM\nsecret\0" out,
// a header back.
void BM_RawTcpConnectRoundTrip(benchmark::State& state) {
  const size_t request = QV_MsgHeader_t::kSize + std::strlen("_SYSTEM\nsecret") + 1;
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 64) != 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  std::atomic<bool> done{false};
  std::thread echo([&] {
    std::vector<char> buf(request);
    char reply[QV_MsgHeader_t::kSize] = {};
    while (!done) {
      const int fd = ::accept(ls, nullptr, nullptr);
      if (fd < 0) continue;
      size_t got = 0;
      while (got < request) {
        const ssize_t n = ::read(fd, buf.data() + got, request - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      (void)!::write(fd, reply, sizeof reply);
      ::close(fd);
    }
  });
  std::vector<char> out(request, 'x');
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      state.SkipWithError("connect failed");
      ::close(fd);
      break;
    }
    (void)!::write(fd, out.data(), out.size());
    char in[QV_MsgHeader_t::kSize];
    size_t got = 0;
    while (got < sizeof in) {
      const ssize_t n = ::read(fd, in + got, sizeof in - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  done = true;
  const int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(wake, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(wake);
  echo.join();
  ::close(ls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpConnectRoundTrip)->Unit(benchmark::kMicrosecond);

// A logged-in client of the login server, for the request round trips.
std::unique_ptr<TestClient> logged_in(benchmark::State& state) {
  auto c = std::make_unique<TestClient>(login_server().port());
  auto r = c->login("_SYSTEM", ServerProcess::kPassword);
  if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) {
    state.SkipWithError("login refused");
    return nullptr;
  }
  return c;
}

// A statement that fails to parse: parsed under the parse lock, refused with
// -1047 and its explanation, its internal text logged.
void BM_SqlParseErrorRoundTrip(benchmark::State& state) {
  auto c = logged_in(state);
  if (c == nullptr) return;
  for (auto _ : state) {
    auto r = c->sql("selec a from t where a = 1");
    if (replyErrorCode(r.get()) != -1047) {
      state.SkipWithError("not a parse error");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqlParseErrorRoundTrip)->Unit(benchmark::kMicrosecond);

// An empty explicit transaction: the begin and the commit requests, each
// answered with success.
void BM_TxnBeginCommit(benchmark::State& state) {
  auto c = logged_in(state);
  if (c == nullptr) return;
  for (auto _ : state) {
    QV_BeginXct_t begin;
    QV_CommitXct_t commit;
    auto b = c->request(begin);
    auto e = c->request(commit);
    if (b == nullptr || b->GetPktType() != QV_SuccessMsg_t::kPktType || e == nullptr ||
        e->GetPktType() != QV_SuccessMsg_t::kPktType) {
      state.SkipWithError("begin or commit refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TxnBeginCommit)->Unit(benchmark::kMicrosecond);

// The floor of a commit on the disk of the server's data directory.
void BM_RawFdatasync8K(benchmark::State& state) {
  raw_fdatasync_8k(state, std::filesystem::path(login_server().dir()).parent_path());
}
BENCHMARK(BM_RawFdatasync8K)->Unit(benchmark::kMicrosecond);

void BM_PasswordHashLightest(benchmark::State& state) {
  setPasswordCost(1);
  for (auto _ : state) {
    std::string h;
    if (EncodePassword(h, "SECRET") != 0) {
      state.SkipWithError("no encoding");
      break;
    }
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasswordHashLightest)->Unit(benchmark::kMicrosecond);

// One server with database S holding T (A INT, B INT) of one row and the
// view V (A, B) of T's rows, and two
// logged-in sessions with S open: one that runs its statements and one
// under DONT_EXECUTE. Stopped and its directory removed at the end.
struct SelectServer {
  SelectServer() {
    s.start(s.standardArgs(true, "60000"));
    if (!s.waitForOutput("(QC) KEL Ready")) return;
    run = session();
    dry = session();
    if (run == nullptr || dry == nullptr) return;
    ok = sql(*run, "create db s") && sql(*run, "open db s") && sql(*dry, "open db s") &&
         sql(*run, "create table t (a int, b int)") &&
         sql(*run,
             "execute plan 'EMPTY_HEADER\ninsertvalues T\n2\nA $NULL literal INT \\'5\\'\n"
             "B $NULL literal INT \\'6\\'\nEND_OF_PLAN\n'") &&
         sql(*run, "create view v (a, b) as select a, b from t") &&
         sql(*dry, "setenv DONT_EXECUTE 1");
  }
  ~SelectServer() {
    run.reset();
    dry.reset();
    s.signal(SIGTERM);
    (void)s.wait();
  }
  std::unique_ptr<TestClient> session() {
    auto c = std::make_unique<TestClient>(s.port());
    auto r = c->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return nullptr;
    return c;
  }
  bool sql(TestClient& c, const char* text) {
    auto r = c.sql(text);
    if (r != nullptr && replyErrorCode(r.get()) == 0) return true;
    failed = std::string("no server with an open database and a table: '") + text + "' gave " +
             std::to_string(r != nullptr ? replyErrorCode(r.get()) : 0) + " " +
             (r != nullptr ? replyErrorText(r.get()) : std::string());
    return false;
  }

  ServerProcess s;
  std::unique_ptr<TestClient> run;
  std::unique_ptr<TestClient> dry;
  bool ok = false;
  std::string failed = "no server with an open database and a table";
};

SelectServer& select_server() {
  static SelectServer d;
  return d;
}

// Runs text on c each iteration, each reply a success whose count is rows,
// timed by hand (the result's drop after it is not); the latencies' median
// and 99th percentile as counters.
void select_round_trips(benchmark::State& state, TestClient& c, const char* text, uint32_t rows) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    auto r = c.sql(text);
    const double took = seconds_since(t0);
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
    if (r == nullptr || replyErrorCode(r.get()) != 0 ||
        r->GetPktType() != QV_SqlReply_t::kPktType ||
        static_cast<const QV_SqlReply_t*>(r.get())->ResultCnt() != rows) {
      const std::string why =
          r == nullptr ? std::string("no reply")
          : replyErrorCode(r.get()) != 0
              ? replyErrorText(r.get())
              : "a count of " +
                    std::to_string(static_cast<const QV_SqlReply_t*>(r.get())->ResultCnt());
      state.SkipWithError(("the select failed or counted other rows: " + why).c_str());
      break;
    }
    // The result relation goes, untimed, as a client drops it once read:
    // results kept would fill the data server's disk.
    const char* result = static_cast<const QV_SqlReply_t*>(r.get())->GetResExtentName();
    if (result != nullptr && result[0] != '\0') {
      auto dropped = c.sql(("drop table \"" + std::string(result) + "\"").c_str());
      if (dropped == nullptr || replyErrorCode(dropped.get()) != 0) {
        state.SkipWithError("the result relation could not be dropped");
        break;
      }
    }
  }
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) {
    return us.empty() ? 0.0 : us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.SetItemsProcessed(state.iterations());
}

// The front end, the optimizer and the plan writer: nothing runs, no row.
void BM_SelectDontExecute(benchmark::State& state) {
  SelectServer& d = select_server();
  if (!d.ok) {
    state.SkipWithError(d.failed.c_str());
    return;
  }
  select_round_trips(state, *d.dry, "select a, b from t where a > 1", 0);
}
BENCHMARK(BM_SelectDontExecute)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same statement run on the one data server into a one-row result.
void BM_SelectOneRow(benchmark::State& state) {
  SelectServer& d = select_server();
  if (!d.ok) {
    state.SkipWithError(d.failed.c_str());
    return;
  }
  select_round_trips(state, *d.run, "select a, b from t where a > 1", 1);
}
BENCHMARK(BM_SelectOneRow)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same statement over the view V of T's rows: the view's query runs
// first, as a nested statement, into a temporary relation that the
// statement reads and drops.
void BM_SelectOverView(benchmark::State& state) {
  SelectServer& d = select_server();
  if (!d.ok) {
    state.SkipWithError(d.failed.c_str());
    return;
  }
  select_round_trips(state, *d.run, "select a, b from v where a > 1", 1);
}
BENCHMARK(BM_SelectOverView)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
