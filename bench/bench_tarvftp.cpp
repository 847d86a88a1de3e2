// Client-side loads through the file-transfer helper beside server-side
// loads, in one program run. BM_TarvftpLoad: LOAD TABLE T FROM
// 'tarvftp:rows.load' in a tarvql -r session, the rows read from the
// client's helper over loopback; BM_ServerSideLoad: the same rows loaded by
// the same program from the same file in the server's data root. T is
// (X INT, Y STRING of 90 characters), about 104 bytes of load text a row;
// it is made empty before each run, untimed. The size is 1 GB, or
// TARV_FTP_BENCH_MB megabytes when set (the names then carry it); a smoke
// run (TARV_BENCH_SMOKE) loads 16 MB.
// BM_TarvftpRead and BM_ServerSideRead: the same file's bytes alone, read
// whole in 64 KiB pieces through the server's data source in this process,
// from a helper of this program and from disk (the page cache holds it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data_source.h"
#include "error_manager.h"
#include "qv_reply.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "run_program.h"
#include "sized_server.h"
#include "tarv_ftp_routines.h"

namespace {

int64_t loadBytes() {
  if (std::getenv("TARV_BENCH_SMOKE") != nullptr) return int64_t{16} << 20;
  if (const char* mb = std::getenv("TARV_FTP_BENCH_MB"); mb != nullptr && std::atoi(mb) > 0)
    return int64_t{std::atoi(mb)} << 20;
  return int64_t{1} << 30;
}

std::string sizeName(int64_t n) {
  return n % (int64_t{1} << 30) == 0 ? std::to_string(n >> 30) + "GB"
                                     : std::to_string(n >> 20) + "MB";
}

// Rows of the load text (one value a line, a blank line after each row)
// until n bytes or just beyond; the rows written into rows.
void writeRows(const std::string& path, int64_t n, int64_t& rows) {
  std::ofstream f(path, std::ios::binary);
  std::string block;
  rows = 0;
  for (int64_t written = 0; written < n;) {
    block.clear();
    while (block.size() < (1u << 20)) {
      block += std::to_string(rows) + "\n\"";
      block.append(82, static_cast<char>('a' + rows % 26));
      char tail[16];
      std::snprintf(tail, sizeof tail, "%08lld", static_cast<long long>(rows));
      block += tail;
      block += "\"\n\n";
      ++rows;
    }
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += static_cast<int64_t>(block.size());
  }
}

// ---- the loads through the server program and tarvql

// A tarvql run whose every statement answered RETURN CODE 0.
bool succeeded(const ProgramRun& r) {
  if (r.status != 0) return false;
  int statements = 0;
  for (size_t at = r.out.find("RETURN CODE "); at != std::string::npos;
       at = r.out.find("RETURN CODE ", at + 1), ++statements)
    if (r.out.compare(at, 14, "RETURN CODE 0\n") != 0) return false;
  return statements > 0;
}

// A server with database F, its file files/rows.load and the same file in
// the folder the client's helper serves; a session with F open that makes
// T empty between runs. Stopped and its directory removed at the end.
struct LoadServer : SizedServer {
  LoadServer() {
    bytes = loadBytes();
    served = s.file("client");
    std::filesystem::create_directories(s.file("files"));
    std::filesystem::create_directories(served);
    writeRows(s.file("files/rows.load"), bytes, rows);
    std::filesystem::copy_file(s.file("files/rows.load"), served + "/rows.load");
    bytes = static_cast<int64_t>(std::filesystem::file_size(served + "/rows.load"));
    // The load is one transaction: the log holds all of its records.
    const int64_t kb = bytes >> 10;
    ok = start(65536, 3 * kb + 65536, 3 * kb + 65536) && sql("create db f") && sql("open db f") &&
         sql("create table t (x int, y string)");
    tableMade = ok;
  }
  // T made again, empty (the last run's rows would fill the disk).
  bool emptyTable() {
    if (tableMade && !sql("drop table t")) return false;
    tableMade = sql("create table t (x int, y string)");
    return tableMade;
  }
  // Whether T holds rows tuples: the count tarvql prints.
  bool holdsAllRows() {
    const ProgramRun r = tarvql("open db f;\nselect count(*) from t;\n", false);
    return succeeded(r) && r.out.find("| " + std::to_string(rows) + " ") != std::string::npos;
  }
  ProgramRun tarvql(const std::string& script, bool helper) {
    const std::string path = s.file("load.sql");
    std::ofstream(path) << script;
    ProgramSpec spec;
    spec.path = TARVQL_PATH;
    spec.args = {"-p", std::to_string(s.port()), "-U",
                 std::string("_SYSTEM/") + ServerProcess::kPassword};
    if (helper) spec.args.push_back("-r");
    spec.args.insert(spec.args.end(), {"-f", path});
    spec.env = {{"TARVQL_FTPDIR", served}, {"TMPDIR", s.dir()}};
    spec.timeoutSeconds = 3600;
    return RunProgram(spec);
  }

  std::string served;
  int64_t bytes = 0;
  int64_t rows = 0;
  bool ok = false;
  bool tableMade = false;
};

LoadServer& loadServer() {
  static LoadServer d;
  return d;
}

using Clock = std::chrono::steady_clock;

void loadRuns(benchmark::State& state, const char* source) {
  LoadServer& d = loadServer();
  if (!d.ok) {
    state.SkipWithError(d.failed.c_str());
    return;
  }
  const std::string script = std::string("open db f;\nload table t from '") + source + "';\n";
  for (auto _ : state) {
    if (!d.emptyTable()) {
      state.SkipWithError(d.failed.c_str());
      return;
    }
    const auto t0 = Clock::now();
    const ProgramRun r = d.tarvql(script, true);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!succeeded(r)) {
      state.SkipWithError(("the load failed: " + r.out + r.err).c_str());
      return;
    }
  }
  // The last run's rows are all there.
  if (!d.holdsAllRows()) {
    state.SkipWithError("the table does not hold the file's rows");
    return;
  }
  state.SetBytesProcessed(state.iterations() * d.bytes);
  state.SetItemsProcessed(state.iterations() * d.rows);
}

void BM_TarvftpLoad(benchmark::State& state) { loadRuns(state, "tarvftp:rows.load"); }
void BM_ServerSideLoad(benchmark::State& state) { loadRuns(state, "rows.load"); }

// ---- the bytes alone through the data source in this process

int helperPort = 0;

bool loopbackHelper(unsigned long& address, int& port) {
  address = htonl(INADDR_LOOPBACK);
  port = helperPort;
  return helperPort != 0;
}

// The load server's file, a helper of this program serving its folder,
// and the data root set to the server's; the helper stopped at the end.
class ReadSetup {
 public:
  ReadSetup() {
    LoadServer& d = loadServer();
    BaseErrorManager::SetCurrent(&em);
    DataFiles::setRoot(d.s.file("files").c_str());
    DataFiles::setFtpHelperLookup(loopbackHelper);
    const std::string rendezvous = d.s.file("rv");
    listener = CreateUnixServerSocket(rendezvous.c_str());
    helper = StartTarvftp(TARVFTP_PATH, rendezvous, d.served, "127.0.0.1");
    registration = AcceptUnixConnection(listener);
    helperPort = GetSize(registration);
    GetIpAddr(registration);
  }
  ~ReadSetup() {
    if (helper > 0) {
      kill(helper, SIGINT);
      waitpid(helper, nullptr, 0);
    }
    close(registration);
    close(listener);
    DataFiles::setFtpHelperLookup(nullptr);
    DataFiles::setRoot(nullptr);
  }

 private:
  ServerErrorManager em;
  int listener = -1, registration = -1;
  pid_t helper = 0;
};

void readRuns(benchmark::State& state, const char* url) {
  static ReadSetup setup;
  const int64_t n = loadServer().bytes;
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    tarv_uniform_data_input_t in;
    if (in.open_tarv_URL(url) != 0) {
      state.SkipWithError("the source did not open");
      return;
    }
    int64_t total = 0;
    for (;;) {
      int count = 0;
      const int r = in.read(buf.data(), static_cast<int>(buf.size()), count);
      total += count;
      if (r != 0 || count == 0) break;
    }
    if (total != n) {
      state.SkipWithError("the source delivered another number of bytes");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_TarvftpRead(benchmark::State& state) { readRuns(state, "tarvftp:rows.load"); }
void BM_ServerSideRead(benchmark::State& state) { readRuns(state, "rows.load"); }

}  // namespace

int main(int argc, char** argv) {
  const std::string size = sizeName(loadBytes());
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> loads[] = {{"BM_TarvftpLoad/", BM_TarvftpLoad},
                                              {"BM_ServerSideLoad/", BM_ServerSideLoad}};
  for (const auto& [name, fn] : loads)
    benchmark::RegisterBenchmark((name + size).c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  const std::pair<const char*, Fn> reads[] = {{"BM_TarvftpRead/", BM_TarvftpRead},
                                              {"BM_ServerSideRead/", BM_ServerSideRead}};
  for (const auto& [name, fn] : reads)
    benchmark::RegisterBenchmark((name + size).c_str(), fn)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
