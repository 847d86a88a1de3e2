// Data definition through the client library against the server program
// (one data server): a table created and dropped in an open database (the
// two statements' shares as counters), a clustered index made on an empty
// relation, a grant and its revoke, beside an empty explicit
// transaction's begin and commit on the same connection and one fdatasync
// of an 8 KB write on the server's disk.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "empty_commit.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "raw_sync.h"
#include "server_process.h"

namespace {

// One server with database D open in one logged-in session, for the
// program's run; stopped and its directory removed at the end.
struct DdlServer {
  DdlServer() {
    s.start(s.standardArgs(true, "60000"));
    if (!s.waitForOutput("(QC) KEL Ready")) return;
    client = std::make_unique<TestClient>(s.port());
    auto r = client->login("_SYSTEM", ServerProcess::kPassword);
    if (r == nullptr || r->GetPktType() != QV_SuccessMsg_t::kPktType) return;
    ok = sql("create db d") && sql("open db d");
  }
  ~DdlServer() {
    client.reset();
    s.signal(SIGTERM);
    (void)s.wait();
  }
  bool sql(const char* text) {
    auto r = client->sql(text);
    return r != nullptr && replyErrorCode(r.get()) == 0;
  }

  ServerProcess s;
  std::unique_ptr<TestClient> client;
  bool ok = false;
};

DdlServer& server() {
  static DdlServer d;
  return d;
}

void BM_CreateDropTable(benchmark::State& state) {
  DdlServer& d = server();
  if (!d.ok) {
    state.SkipWithError("no server with an open database");
    return;
  }
  using clock = std::chrono::steady_clock;
  double create = 0, drop = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    const bool made = d.sql("create table t (a int, b int)");
    const auto t1 = clock::now();
    const bool dropped = made && d.sql("drop table t");
    const auto t2 = clock::now();
    if (!dropped) {
      state.SkipWithError("create or drop refused");
      break;
    }
    create += std::chrono::duration<double, std::micro>(t1 - t0).count();
    drop += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["create_us"] = n > 0 ? create / n : 0;
  state.counters["drop_us"] = n > 0 ? drop / n : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDropTable)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A clustered index made on an empty relation (the time measured), then
// dropped (its share as a counter).
void BM_CreateIndexEmpty(benchmark::State& state) {
  DdlServer& d = server();
  if (!d.ok || !d.sql("create table ti (a int not null, b int)")) {
    state.SkipWithError("no server with an open database, or no relation to index");
    return;
  }
  using clock = std::chrono::steady_clock;
  double drop = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    const bool made = d.sql("create clustered index ia on ti (a)");
    const auto t1 = clock::now();
    const bool dropped = made && d.sql("drop index ia");
    const auto t2 = clock::now();
    if (!dropped) {
      state.SkipWithError("create or drop of the index refused");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    drop += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["drop_us"] = n > 0 ? drop / n : 0;
  state.SetItemsProcessed(state.iterations());
  (void)d.sql("drop table ti");
}
BENCHMARK(BM_CreateIndexEmpty)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A privilege granted to a user and revoked (each pair one item).
void BM_GrantRevoke(benchmark::State& state) {
  DdlServer& d = server();
  if (!d.ok || !d.sql("create table tg (a int)") ||
      !d.sql("create user benchuser identified by secret1")) {
    state.SkipWithError("no server with an open database, or no relation or user");
    return;
  }
  for (auto _ : state) {
    if (!d.sql("grant select on tg to benchuser") || !d.sql("revoke select on tg from benchuser")) {
      state.SkipWithError("grant or revoke refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)d.sql("drop user benchuser");
  (void)d.sql("drop table tg");
}
BENCHMARK(BM_GrantRevoke)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The yardstick: an empty explicit transaction, begun and committed.
void BM_RawDurableCommit(benchmark::State& state) {
  DdlServer& d = server();
  emptyCommits(state, d.ok ? d.client.get() : nullptr);
}
BENCHMARK(BM_RawDurableCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of a forced commit on the disk of the server's data directory.
void BM_RawFdatasync8K(benchmark::State& state) {
  raw_fdatasync_8k(state, std::filesystem::path(server().s.dir()).parent_path());
}
BENCHMARK(BM_RawFdatasync8K)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
