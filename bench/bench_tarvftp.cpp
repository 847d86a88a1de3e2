// The file-transfer helper's throughput: the bytes of one data file read
// through the server's data source from the client's tarvftp helper over
// loopback (BM_TarvftpLoad), beside the same file read by the same data
// source from the server's own disk (BM_ServerSideLoad). Both read the file
// whole in the 64 KiB pieces a load reads; the page cache holds it for both.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data_source.h"
#include "error_manager.h"
#include "qv_socket.h"
#include "run_program.h"
#include "tarv_ftp_routines.h"

extern char** environ;

namespace {

int helperPort = 0;

bool loopbackHelper(unsigned long& address, int& port) {
  address = htonl(INADDR_LOOPBACK);
  port = helperPort;
  return helperPort != 0;
}

// A folder with one data file per size, the helper serving it, and the data
// root set to it; removed at the end of the program.
class Setup {
 public:
  Setup() {
    char d[] = "/tmp/tarv_bench_ftp_XXXXXX";
    dir = mkdtemp(d);
    BaseErrorManager::SetCurrent(&em);
    DataFiles::setRoot(dir.c_str());
    DataFiles::setFtpHelperLookup(loopbackHelper);
    const std::string rendezvous = dir + "/rv";
    listener = CreateUnixServerSocket(rendezvous.c_str());
    helper = StartTarvftp(TARVFTP_PATH, rendezvous, dir, "127.0.0.1");
    registration = AcceptUnixConnection(listener);
    helperPort = GetSize(registration);
    GetIpAddr(registration);
  }
  ~Setup() {
    if (helper > 0) {
      kill(helper, SIGINT);
      waitpid(helper, nullptr, 0);
    }
    close(registration);
    close(listener);
    DataFiles::setFtpHelperLookup(nullptr);
    DataFiles::setRoot(nullptr);
    std::filesystem::remove_all(dir);
  }
  // The data file of n bytes (rows of two values), made once.
  std::string file(int64_t n) {
    const std::string name = "rows_" + std::to_string(n) + ".txt";
    if (made.count(n) == 0) {
      std::string block;
      for (int i = 0; block.size() < (1 << 20); ++i)
        block += std::to_string(i) + "|\"value " + std::to_string(i % 97) + "\"\n";
      std::ofstream f(dir + "/" + name, std::ios::binary);
      for (int64_t left = n; left > 0; left -= static_cast<int64_t>(block.size()))
        f.write(block.data(), std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      made[n] = true;
    }
    return name;
  }

  std::string dir;

 private:
  ServerErrorManager em;
  int listener = -1, registration = -1;
  pid_t helper = 0;
  std::map<int64_t, bool> made;
};

Setup& setup() {
  static Setup s;
  return s;
}

void read_whole(benchmark::State& state, bool throughHelper, int64_t n) {
  const std::string name = setup().file(n);
  const std::string url = throughHelper ? "tarvftp:" + name : name;
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    tarv_uniform_data_input_t in;
    if (in.open_tarv_URL(url.c_str()) != 0) {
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
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TarvftpLoad(benchmark::State& state, int64_t n) { read_whole(state, true, n); }
void BM_ServerSideLoad(benchmark::State& state, int64_t n) { read_whole(state, false, n); }

BENCHMARK_CAPTURE(BM_TarvftpLoad, 16MB, int64_t{16} << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerSideLoad, 16MB, int64_t{16} << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TarvftpLoad, 1GB, int64_t{1} << 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServerSideLoad, 1GB, int64_t{1} << 30)->Unit(benchmark::kMillisecond);

}  // namespace
