// Benchmark of two-phase commit over loopback: this process is the
// coordinator, with its own storage manager in a temporary folder, and
// drives 1, 2 or 4 data-server processes (twopc_node, each with its own
// storage manager). Each round begins one branch per server for each of 1,
// 8 or 64 global transactions and commits them all at once; reported are
// the commit latency (p50, p99 in microseconds), commits per second and the
// coordinator's log forces (fsync calls) per commit; commits decided at
// once share a force.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "dist/coord.h"
#include "dist/twopc_map.h"
#include "testing/twopc_node_util.h"

extern char** environ;

namespace {

using twopc_node_util::check;
using twopc_node_util::child;
using twopc_node_util::node_comm;
using twopc_node_util::node_sm;

// A data-server process. Its answers are read while no commit runs, so a
// read that blocks the process holds up nothing.
class data_server {
 public:
  data_server(const std::string& dir, int node, const std::string& coord_spec)
      : _proc(comm_test::helper_program("twopc_node"),
              {"data", dir, std::to_string(node), coord_spec}) {
    spec = _proc.spec();
    if (spec.empty()) check(RC(fcINTERNAL), "data server did not start");
  }
  ~data_server() { _proc.quit(); }
  // One branch for each id, each inserting its key.
  void begin(const std::vector<std::string>& ids) {
    std::string all;
    for (size_t i = 0; i < ids.size(); ++i) all += (i ? "\nbegin " : "begin ") + ids[i];
    _proc.say(all);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (_proc.line() != "begun") check(RC(fcINTERNAL), "branch refused");
    }
  }

  std::string spec;

 private:
  child _proc;
};

// The coordinator's world: storage manager, communication system, port,
// name map, the coordinator and its listener thread, and the data servers.
class world {
 public:
  explicit world(int servers)
      : _dir(temp_dir()),
        _sm(_dir + "/coord", 32768,
            {
                {"sm_bufpoolsize", "4096"},
                {"sm_logsize", "65536"},
                {"sm_logbufsize", "1024"},
                {"sm_locktablesize", "4096"},
#ifdef VEXLOR_PATH
                {"sm_vexlor", VEXLOR_PATH},
#endif
            }) {
    check(_names->add(0, _comm.me), "own name");
    for (int i = 1; i <= servers; ++i) {
      _servers.push_back(
          std::make_unique<data_server>(_dir + "/data" + std::to_string(i), i, _comm.spec()));
      check(_names->add(static_cast<uint32_t>(i), _comm.named(_servers.back()->spec)),
            "data server name");
      names.push_back(node_ep_map::name_of(static_cast<uint32_t>(i)));
    }
    coord = std::make_unique<coordinator>(presumed_abort, _names.get(), _comm.me, _sm.lvid, 60000);
    check(coord->error(), "coordinator");
    _comm.start(coord.get());
  }
  ~world() {
    _comm.stop();
    coord.reset();
    _servers.clear();
    _names.reset();
  }

  // Fresh ids, with their branches begun on every server.
  std::vector<gtid_t> branches(int n) {
    std::vector<std::string> texts;
    std::vector<gtid_t> ids;
    for (int i = 0; i < n; ++i) {
      // Ascending keys: each branch inserts past the others, so the key
      // locks of branches begun side by side never meet.
      char text[24];
      std::snprintf(text, sizeof text, "b%012llu", static_cast<unsigned long long>(++_serial));
      texts.push_back(text);
      ids.emplace_back(texts.back().c_str());
    }
    for (auto& s : _servers) s->begin(texts);
    return ids;
  }

  std::unique_ptr<coordinator> coord;
  std::vector<server_handle_t> names;

 private:
  static std::string temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "bench_2pc.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) check(RC(fcOS), "temporary folder");
    return templ;
  }

  // Declared in the order of building; the folder is removed last.
  struct remove_dir {
    std::string path;
    ~remove_dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  std::string _dir;
  remove_dir _remove{_dir};
  node_sm _sm;
  node_comm _comm;
  std::unique_ptr<node_ep_map> _names = std::make_unique<node_ep_map>();  // released before _comm
  std::vector<std::unique_ptr<data_server>> _servers;
  uint64_t _serial = 0;
};

// state.range(0) data servers, state.range(1) transactions committed at once.
void BM_Commit(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  const int concurrent = static_cast<int>(state.range(1));
  std::vector<double> latencies;
  uint64_t forces = 0;
  uint64_t commits = 0;
  run_in_smthread([&] {
    world w(servers);
    for (auto _ : state) {
      state.PauseTiming();
      const std::vector<gtid_t> ids = w.branches(concurrent);
      const uint32_t forces_before = smlevel_0::stats->sm.log_fsync_cnt;
      state.ResumeTiming();
      std::vector<std::unique_ptr<fn_smthread>> sessions;
      for (const gtid_t& id : ids) {
        sessions.push_back(std::make_unique<fn_smthread>([&, id] {
          const stime_t start = sthread_t::clock_now();
          const w_rc_t rc = w.coord->commit(id, servers, w.names.data(), false);
          check(rc, "commit");
          latencies.push_back(static_cast<double>((sthread_t::clock_now() - start).usecs()));
        }));
        check(sessions.back()->fork(), "session");
      }
      for (auto& s : sessions) check(s->wait(), "session end");
      forces += smlevel_0::stats->sm.log_fsync_cnt - forces_before;
      commits += ids.size();
    }
  });
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["forces_per_commit"] =
      commits ? static_cast<double>(forces) / static_cast<double>(commits) : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(commits));
}

BENCHMARK(BM_Commit)
    ->ArgsProduct({{1, 2, 4}, {1, 8, 64}})
    ->ArgNames({"servers", "concurrent"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
