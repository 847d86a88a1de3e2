// Cluster benchmarks: packing and checked unpacking of ints in a Valise,
// packing a megabyte of 4-byte items with growth beside the same with the
// room reserved and beside a memcpy of the same bytes (the yardsticks),
// preparing a server message with a 1 KB body; the fan-out of one operator
// message to data servers in this process, the round trip of an operator
// message to a data server process and its normal reply beside a plain
// blocking TCP ping-pong of 256 bytes, a server command that runs nothing
// delivered to every node of one and of four data-server processes, the
// start of a coordinator with four data server processes registered through
// the name service, and the speedup of three SQL queries over one, two and
// four data servers (BM_Speedup/N/Qi: the server program as processes, each
// pinned to a core of its own).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "bpthread.h"
#include "cluster_test_util.h"
#include "comm_test_util.h"
#include "command_delivery.h"
#include "local_endpoint.h"
#include "pcomm.h"
#include "qv_reply.h"
#include "server_cluster.h"
#include "server_msg.h"
#include "valise.h"
#include "w_endian.h"

namespace {

constexpr int kInts = 4096;
constexpr uint32_t kMB = 1 << 20;
constexpr int kMBInts = kMB / 4;

void BM_ValisePackInts(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    for (int i = 0; i < kInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}
BENCHMARK(BM_ValisePackInts);

void BM_ValiseUnpackIntsChecked(benchmark::State& state) {
  Valise src;
  for (int i = 0; i < kInts; ++i) src.packAnInt(i);
  for (auto _ : state) {
    Valise r(src.data(), src.size(), Valise::Source::received);
    int64_t sum = 0;
    for (int i = 0; i < kInts; ++i) {
      int32_t x;
      r.unpackAnInt(x);
      sum += x;
    }
    if (r.error() != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInts);
}
BENCHMARK(BM_ValiseUnpackIntsChecked);

void BM_ValisePack1MB(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    for (int i = 0; i < kMBInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_ValisePack1MB);

void BM_ValisePackReserved(benchmark::State& state) {
  for (auto _ : state) {
    Valise v;
    v.reserve(kMB);
    for (int i = 0; i < kMBInts; ++i) v.packAnInt(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_ValisePackReserved);

// The yardstick: the same megabyte copied into a buffer allocated for it,
// as a packed Valise ends up holding it.
void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<uint8_t> src(kMB);
  for (uint32_t i = 0; i < kMB; ++i) src[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    auto* dst = static_cast<uint8_t*>(std::malloc(kMB));
    std::memcpy(dst, src.data(), kMB);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    std::free(dst);
  }
  state.SetItemsProcessed(state.iterations() * kMBInts);
  state.SetBytesProcessed(state.iterations() * kMB);
}
BENCHMARK(BM_Memcpy1MB);

// Runs the benchmark loop on a server thread with a client descriptor, as
// the coordinator's session threads prepare their messages.
class bench_thread : public bpthread_t {
 public:
  explicit bench_thread(benchmark::State& state)
      : bpthread_t(1, new BaseClientDesc(0), t_regular, false, false, "bench", WAIT_FOREVER),
        _state(state) {}

 protected:
  void run() override {
    cd->xct_id.append("global-transaction-17", 21);
    Valise body;
    std::vector<char> kb(1024, 'b');
    body.packBlock(kb.data(), static_cast<uint32_t>(kb.size()));
    svr_msg_header_t h;
    h._type = 133;
    Endpoint none;
    for (auto _ : _state) {
      server_msg_t m;
      m.prepare(h, body, none, none, 3, tarv_op_t::EP_RETURN, 0, nullptr, 4);
      benchmark::DoNotOptimize(m.bufMsg);
      m.destroy();
    }
    _state.SetItemsProcessed(_state.iterations());
  }

 private:
  benchmark::State& _state;
};

void BM_PrepareServerMessage1K(benchmark::State& state) {
  bench_thread t(state);
  if (t.fork().is_error() || t.wait().is_error()) state.SkipWithError("thread");
}
BENCHMARK(BM_PrepareServerMessage1K);

// ---------------------------------------------------------------- cluster

using cluster_test::coordinator;

// Keeps the coordinator's console lines out of the benchmark's table while
// it lives.
class quiet_console {
 public:
  quiet_console() : _saved(std::cout.rdbuf(&_none)) {}
  ~quiet_console() { std::cout.rdbuf(_saved); }

 private:
  struct : std::streambuf {
    int overflow(int c) override { return c; }
  } _none;
  std::streambuf* _saved;
};

// Takes every message the ports hold.
void drain(std::vector<Endpoint>& ports) {
  for (Endpoint& p : ports) {
    while (CommSystemPeer::local(p).queued() != 0) {
      Buffer* b = nullptr;
      EndpointBox box(16);
      W_COERCE(p.receive_buffer(b, box));
      delete b;
      W_COERCE(box.release());
    }
  }
}

// Registers `ports` as data servers 0.. with c and takes their answers.
void register_ports(coordinator& c, std::vector<Endpoint>& ports) {
  c.collect();
  for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
    Buffer b(4);
    w_be::store32(b.start(), static_cast<uint32_t>(i));
    EndpointBox box(16);
    W_COERCE(box.set(0, ports[static_cast<size_t>(i)]));
    W_COERCE(c.comm->master_ep.send(b, box));
  }
  c.finish();
  drain(ports);
}

// An operator message as the scheduler prepares it: the operation code and
// `extra` bytes of body, the reply endpoint `control` in slot 0, the calling
// thread's transaction.
void prepare_op(server_msg_t& msg, const Endpoint& control, uint32_t extra) {
  Valise body;
  std::vector<char> bytes(extra, 'b');
  body.packAnInt(tarv_op_t::SELECT);
  if (extra != 0) body.packBlock(bytes.data(), extra);
  svr_msg_header_t h;
  h._type = tarv_op_t::SELECT;
  msg.prepare(h, body, Endpoint(), control, 3, tarv_op_t::EP_RETURN, 0, nullptr, 8);
}

// Each item: one destination of startOp (a message with a 1 KB body), a
// data server of this process (a port) with two volumes, of eight data
// servers. What the ports queued
// is taken away every 64 calls, outside the timing.
void BM_StartOpLocal(benchmark::State& state) {
  constexpr int kNodes = 8;
  config_info_t cfg;
  cluster_test::make_config(kNodes, cfg);
  coordinator c(kNodes, cfg);
  std::unique_ptr<quiet_console> quiet = std::make_unique<quiet_console>();
  std::vector<Endpoint> ports(kNodes);
  for (Endpoint& p : ports) W_COERCE(PComm::getCommSystem()->make_endpoint(p));
  register_ports(c, ports);
  quiet.reset();
  Endpoint control;
  W_COERCE(PComm::getCommSystem()->make_endpoint(control));
  c.run([&] {
    server_msg_t msg;
    prepare_op(msg, control, 1024);
    partition_map_t map(kNodes);
    for (int n = 0; n < kNodes; ++n) {
      map[n].set(0);
      map[n].set(1);
    }
    w_vector_t<int> threads(kNodes);
    int64_t calls = 0;
    for (auto _ : state) {
      if (c.comm->startOp(msg, map, threads, false, nullptr, false) != 0) {
        state.SkipWithError("startOp failed");
        break;
      }
      if (++calls % 64 == 0) {
        state.PauseTiming();
        drain(ports);
        state.ResumeTiming();
      }
    }
    msg.destroy();
  });
  drain(ports);
  for (Endpoint& p : ports) W_COERCE(p.release());
  W_COERCE(control.release());
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_StartOpLocal);

// A coordinator in this process with data servers in pcomm_node processes,
// all registered and configured.
struct process_cluster {
  explicit process_cluster(int n) {
    quiet_console quiet;
    cluster_test::make_config(n, cfg);
    c = std::make_unique<coordinator>(n, cfg);
    c->collect();
    std::vector<int> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back(i);
    ds = cluster_test::start_data_servers(nodes, cluster_test::ns_text(), {"quiet"});
    for (auto& d : ds) ok = ok && !d->line_starting("ready").empty();
    c->finish();
    ok = ok && c->collect_result == 0;
  }
  // Each data server takes SHUTDOWN, confirms it and ends.
  ~process_cluster() {
    c->run([&] {
      for (auto& d : ds) {
        (void)c->comm->send_msg(tarv_op_t::SHUTDOWN, d->node);
        (void)d->child->wait();
        int node = 0;
        (void)c->comm->receive_reg(node);
      }
    });
    ds.clear();
    c.reset();
  }

  config_info_t cfg;
  std::unique_ptr<coordinator> c;
  std::vector<std::unique_ptr<cluster_test::data_server>> ds;
  bool ok = true;
};

// Each item: an operator message (the smallest: header, tail and the
// operation code, 328 bytes) to a data server process and its normal reply
// (44 bytes), on loopback.
void BM_RemoteOpRoundTrip(benchmark::State& state) {
  process_cluster cluster(1);
  if (!cluster.ok) {
    state.SkipWithError("the cluster did not start");
    return;
  }
  coordinator& c = *cluster.c;
  c.run([&] {
    Endpoint reply;
    W_COERCE(PComm::getCommSystem()->make_endpoint(reply));
    server_msg_t msg;
    prepare_op(msg, reply, 0);
    const Endpoint ds = *c.comm->getLocalEp(0);
    for (auto _ : state) {
      Buffer* got = nullptr;
      EndpointBox box(16);
      if (c.comm->startOpAtEp(msg, ds, false, nullptr, 0) != 0 ||
          c.comm->receiveExt(reply, got, box) != 0) {
        state.SkipWithError("no round trip");
        break;
      }
      if (reply_msg_t::check(got->start(), static_cast<uint32_t>(got->size())) != 0)
        state.SkipWithError("not a normal reply");
      delete got;
      W_COERCE(box.release());
    }
    msg.destroy();
    W_COERCE(reply.release());
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteOpRoundTrip)->UseRealTime();

// Each item: a server command that runs nothing (one no data server knows,
// which replies as usual) delivered to every node of a cluster of range(0)
// data-server processes (ds_node, the server's data-server half) and every
// reply awaited, as the coordinator sends a server command.
void BM_CommandAllDS(benchmark::State& state) {
  command_delivery::deliverLoop(state, static_cast<tarv_op_t::cmdId>(tarv_op_t::DUMP_XCTS + 1),
                                false);
}
BENCHMARK(BM_CommandAllDS)->Arg(1)->Arg(4)->UseRealTime();

// The yardstick: 256 bytes there and back as plain blocking TCP between two
// processes.
void BM_RawTcpRoundTrip256(benchmark::State& state) {
  static comm_test::Child echo({"rawecho", "256"});
  static const std::string echo_port = echo.line();
  static const int s =
      comm_test::loopback_connect(static_cast<uint16_t>(std::atoi(echo_port.c_str())));
  if (s < 0) {
    state.SkipWithError("no connection");
    return;
  }
  char buf[256];
  std::memset(buf, 'r', sizeof buf);
  for (auto _ : state) {
    if (::write(s, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) std::abort();
    for (size_t got = 0; got < sizeof buf;) {
      const ssize_t k = ::read(s, buf + got, sizeof buf - got);
      if (k <= 0) std::abort();
      got += static_cast<size_t>(k);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpRoundTrip256)->UseRealTime();

// Each item: a coordinator starts (its communication system, the name
// service, its registration), four data server processes start, learn each
// other, register through the name service and with the coordinator, and
// every one has its configuration. Their shutdown is not timed.
void BM_ClusterStart(benchmark::State& state) {
  for (auto _ : state) {
    auto cluster = std::make_unique<process_cluster>(4);
    state.PauseTiming();
    if (!cluster->ok) state.SkipWithError("the cluster did not start");
    cluster.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClusterStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---------------------------------------------------------------- speedup

// f (id BIGINT, k INT, dk INT, v REAL) of kSpeedupRows rows, spread over the
// data servers by their shares of the load, and d (dk INT, cat INT) of
// kDims rows: k = id mod 1000, dk = id mod 10000, v = (id * 7919) mod 1000
// (so v < 300 keeps 30 %), cat = dk mod 20. TARV_SPEEDUP_ROWS changes the
// row count, TARV_BENCH_CORES the cores ("2,3,4,5": the coordinator's
// process, then node 1, 2, ...).
int64_t speedupRows() {
  if (const char* v = std::getenv("TARV_SPEEDUP_ROWS"); v != nullptr && std::atoll(v) > 0)
    return std::atoll(v);
  return std::getenv("TARV_BENCH_SMOKE") != nullptr ? 3000 : 1000000;
}
constexpr int kDims = 10000;
constexpr const char* kSpeedupQueries[] = {
    "select k, count(*), sum(v) from f where v < 300 group by k",
    "select d.cat, count(*), sum(f.v) from f, d where f.dk = d.dk group by d.cat",
    "select id, v from f order by v, id",
};

// A smoke run pins nothing; a core beyond the machine's wraps round.
std::vector<int> benchCores() {
  std::vector<int> cores;
  if (std::getenv("TARV_BENCH_SMOKE") != nullptr) return cores;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const char* v = std::getenv("TARV_BENCH_CORES");
  std::string text = v != nullptr ? v : "2,3,4,5";
  for (size_t at = 0; at < text.size();) {
    const size_t comma = text.find(',', at);
    cores.push_back(std::atoi(text.substr(at, comma - at).c_str()) %
                    static_cast<int>(online > 0 ? online : 1));
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return cores;
}

// A cluster of n data servers with f and d loaded, a client logged in with
// the database open; error says what failed.
struct loaded_cluster {
  explicit loaded_cluster(int n) : nodes(n) {
    const int64_t rows = speedupRows();
    ServerCluster::Options o;
    o.nodes = n;
    o.catQuota = "60000";
    o.opThreads = 16;
    // The relation, a sorted copy per timed run and the load's log.
    const int64_t shareKb = rows / n * 64 / 1024;
    // 8 MB (1 024 pages) a node, less than a node's share of f at 4 M rows
    // (40 to 160 MB): every run reads its share from disk at each N alike.
    o.bufKb = 8192;
    o.dataKb = static_cast<int>(std::max<int64_t>(40000, shareKb * 12));
    o.logKb = static_cast<int>(std::max<int64_t>(10000, shareKb * 3));
    o.cpus = benchCores();
    c = std::make_unique<ServerCluster>(o);
    if (!c->startAll()) {
      error = "the cluster did not start";
      return;
    }
    // Each node's shares, in the data root its start made.
    for (int k = 0; k < n; ++k) {
      std::ofstream f(c->dataRoot(k) + "/f.load");
      for (int64_t id = rows * k / n; id < rows * (k + 1) / n; ++id)
        f << id << "\n" << id % 1000 << "\n" << id % kDims << "\n" << (id * 7919) % 1000 << "\n\n";
      std::ofstream d(c->dataRoot(k) + "/d.load");
      for (int dk = k; dk < kDims; dk += n) d << dk << "\n" << dk % 20 << "\n\n";
    }
    client = std::make_unique<TestClient>(c->coordinator.port());
    if (!client->connected() ||
        replyErrorCode(client->login("_SYSTEM", ServerProcess::kPassword).get()) != 0) {
      error = "no login";
      return;
    }
    std::string files;
    for (int k = 0; k < n; ++k) files += k == 0 ? "'f.load'" : ", 'f.load'";
    std::string dims = files;
    for (size_t at = dims.find("f.load"); at != std::string::npos; at = dims.find("f.load", at))
      dims[at] = 'd';
    for (const std::string& q :
         {std::string("create db b"), std::string("open db b"),
          std::string("create table f (id bigint, k int, dk int, v real)"),
          std::string("create table d (dk int, cat int)"), "load table f from " + files,
          "load table d from " + dims, std::string("runstats f"), std::string("runstats d")}) {
      std::unique_ptr<QV_Data_t> r = client->sql(q.c_str());
      if (replyErrorCode(r.get()) != 0) {
        error = q + ": " + replyErrorText(r.get());
        return;
      }
    }
  }
  ~loaded_cluster() {
    client.reset();
    if (c != nullptr && c->coordinator.running()) (void)c->stop();
  }

  int nodes;
  std::unique_ptr<ServerCluster> c;
  std::unique_ptr<TestClient> client;
  std::string error;
};

// Each item: the query's statement to its reply (the result stored on the
// data servers, not fetched), on a cluster of nodes data servers; one
// cluster serves the three queries of its size, its load and a warm-up run
// of each query not timed.
void BM_Speedup(benchmark::State& state, int nodes, int query) {
  static std::unique_ptr<loaded_cluster> cluster;
  if (cluster == nullptr || cluster->nodes != nodes) {
    cluster.reset();
    cluster = std::make_unique<loaded_cluster>(nodes);
  }
  if (!cluster->error.empty()) {
    state.SkipWithError(cluster->error.c_str());
    return;
  }
  const char* sql = kSpeedupQueries[query];
  // One untimed run first, at every N alike: the first runs after a start
  // or after another query still fill the buffer pools and the heaps, and
  // would count that against the speedup.
  if (std::unique_ptr<QV_Data_t> r = cluster->client->sql(sql); replyErrorCode(r.get()) != 0) {
    state.SkipWithError((std::string(sql) + ": " + replyErrorText(r.get())).c_str());
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<QV_Data_t> r = cluster->client->sql(sql);
    if (replyErrorCode(r.get()) != 0) {
      state.SkipWithError((std::string(sql) + ": " + replyErrorText(r.get())).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * speedupRows());
  state.counters["rows"] = static_cast<double>(speedupRows());
}

const bool kSpeedupRegistered = [] {
  for (int nodes : {1, 2, 4})
    for (int q = 0; q < 3; ++q)
      benchmark::RegisterBenchmark(
          ("BM_Speedup/" + std::to_string(nodes) + "/Q" + std::to_string(q + 1)).c_str(),
          BM_Speedup, nodes, q)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  return true;
}();

}  // namespace
