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

#include "comm_system.h"
#include "coord.h"
#include "option.h"
#include "sm.h"
#include "sm_stats_info.h"
#include "sm_test_thread.h"
#include "twopc_map.h"

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& why, const w_rc_t& rc = w_rc_t()) {
  std::cerr << "bench_2pc: " << why << " " << rc << std::endl;
  std::abort();
}

void check(const w_rc_t& rc, const char* what) {
  if (rc.is_error()) fail(what, rc);
}

std::string bin_dir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) fail("no program path");
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/../bin";
}

// A data-server process driven through its input and output. Its answers
// are read while no commit runs, so a blocking read holds up nothing.
class data_server {
 public:
  data_server(const std::string& dir, int node, const std::string& coord_spec) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string program = bin_dir() + "/twopc_node";
    std::string node_text = std::to_string(node);
    std::vector<std::string> args{program, "data", dir, node_text, coord_spec};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&_pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      fail("spawn " + program);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    _to = in[1];
    _from = ::fdopen(out[0], "r");
    const std::string first = line();
    if (first.rfind("spec ", 0) != 0) fail("data server did not start: " + first);
    spec = first.substr(5);
  }
  ~data_server() {
    say("quit\n");
    int status = 0;
    ::waitpid(_pid, &status, 0);
    ::close(_to);
    std::fclose(_from);
  }
  void say(const std::string& text) {
    if (::write(_to, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail("write to data server");
    }
  }
  std::string line() {
    char buf[4096];
    if (std::fgets(buf, sizeof buf, _from) == nullptr) fail("data server ended");
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  // One branch for each id, each inserting its key.
  void begin(const std::vector<std::string>& ids) {
    std::string all;
    for (const std::string& id : ids) all += "begin " + id + "\n";
    say(all);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (line() != "begun") fail("begin refused");
    }
  }

  std::string spec;

 private:
  pid_t _pid = -1;
  int _to = -1;
  FILE* _from = nullptr;
};

// The coordinator's world: storage manager, communication system, port,
// name map, the coordinator and its listener thread, and the data servers.
class world {
 public:
  explicit world(int servers) {
    std::string templ = (std::filesystem::temp_directory_path() / "bench_2pc.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) fail("temporary folder");
    _dir = templ;
    ::mkdir((_dir + "/log").c_str(), 0700);
    _group = std::make_unique<option_group_t>(1);
    check(os_m::setup_options(_group.get()), "options");
    const std::pair<const char*, std::string> opts[] = {
        {"sm_bufpoolsize", "4096"}, {"sm_logdir", _dir + "/log"},    {"sm_logsize", "65536"},
        {"sm_logbufsize", "1024"},  {"sm_errlog", _dir + "/errlog"}, {"sm_locktablesize", "4096"},
#ifdef VEXLOR_PATH
        {"sm_vexlor", VEXLOR_PATH},
#endif
    };
    for (const auto& [name, value] : opts) {
      option_t* opt = nullptr;
      check(_group->lookup(name, true, opt), name);
      std::ostringstream err;
      check(opt->set_value(value.c_str(), true, &err), name);
    }
    _osm = std::make_unique<os_m>();
    const std::string device = _dir + "/dev";
    check(os_m::format_dev(device.c_str(), 32768, true), "format");
    uint32_t count = 0;
    devid_t id;
    check(os_m::mount_dev(device.c_str(), count, id), "mount");
    check(os_m::create_vol(device.c_str(), _lvid, 32768), "volume");

    setenv("OCOMM_TCP", "127.0.0.1/any", 1);
    check(CommSystem::newCommSystem(_cs), "communication system");
    check(_cs->make_endpoint(_me), "port");
    check(_names->add(0, _me), "own name");
    std::ostringstream spec;
    check(_cs->get_spec(_me, spec), "spec");
    for (int i = 1; i <= servers; ++i) {
      _servers.push_back(
          std::make_unique<data_server>(_dir + "/data" + std::to_string(i), i, spec.str()));
      std::istringstream in(_servers.back()->spec);
      Endpoint ep;
      check(_cs->make_endpoint(in, ep), "data server port");
      check(_names->add(static_cast<uint32_t>(i), ep), "data server name");
      names.push_back(ep_map::name_of(static_cast<uint32_t>(i)));
    }
    coord = std::make_unique<coordinator>(presumed_abort, _names.get(), _me, _lvid, 60000);
    check(coord->error(), "coordinator");
    _listener = std::make_unique<fn_smthread>(
        [this] {
          for (;;) {
            Buffer b(1024);
            EndpointBox box(4);
            check(_me.receive(b, box), "receive");
            EndpointBox reply(1);
            const bool stop = b.size() == 0;
            if (!stop) (void)coord->received(b, box, reply);
            check(box.release(), "release box");
            if (stop) return;
          }
        },
        "twopc_listener");
    check(_listener->fork(), "listener");
  }
  ~world() {
    Buffer none(1);
    none.set(0);
    EndpointBox box(1);
    check(_me.send(none, box), "stop listener");
    check(_listener->wait(), "listener end");
    coord.reset();
    _servers.clear();
    _names.reset();
    check(_me.release(), "release port");
    check(_cs->shutdown(), "communication shutdown");
    os_m::set_shutdown_flag(true);
    _osm.reset();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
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
  std::string _dir;
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
  const lvid_t _lvid{0x7f000001, 1};
  CommSystem* _cs = nullptr;
  Endpoint _me;
  std::unique_ptr<ep_map> _names = std::make_unique<ep_map>();  // released before shutdown
  std::vector<std::unique_ptr<data_server>> _servers;
  std::unique_ptr<fn_smthread> _listener;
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
          if (rc.is_error()) fail("commit", rc);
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
