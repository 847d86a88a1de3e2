// For the cluster tests and benchmarks: a configuration of n data servers,
// data servers in miniature (pcomm_node processes) that learn each other's
// processes before they register, a coordinator's collection run on a
// server thread of its own, and a cluster whose data servers are ports of
// the test.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bpthread.h"
#include "comm_test_util.h"
#include "config_info.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "name_service.h"
#include "pcomm.h"
#include "service_handles.h"
#include "testing/twopc_node_util.h"
#include "w_endian.h"

namespace cluster_test {

// While it lives, errors are recorded as the server records them: in the
// calling server thread's descriptor.
class server_errors {
 public:
  server_errors() { BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager); }
  ~server_errors() { BaseErrorManager::SetLookup(nullptr); }
  server_errors(const server_errors&) = delete;
  server_errors& operator=(const server_errors&) = delete;
};

// n nodes: "node<i>" at 127.0.0.1 with 20480 + i KB of buffer pool, log
// size 4000 + i, two devices each ("/dev/<i>.<j>", volume ids 10 * i + j +
// 1, 1000 KB, the catalog on node 0's first).
inline void make_config(int n, config_info_t& c) {
  c.clear();
  c.num_nodes = n;
  c.node_info = new config_node_t[n];
  c.dev_info = new config_dev_t*[n]();
  for (int i = 0; i < n; ++i) {
    config_node_t& node = c.node_info[i];
    std::snprintf(node.name, sizeof node.name, "node%d", i);
    node.node_id = i;
    std::snprintf(node.ipaddr, sizeof node.ipaddr, "127.0.0.1");
    node.buf_size = 20480 + i;
    node.dev_count = 2;
    node.log_size = 4000 + i;
    std::snprintf(node.log_dir, sizeof node.log_dir, "/log/%d", i);
    std::snprintf(node.bin_dir, sizeof node.bin_dir, "/bin/%d", i);
    c.dev_info[i] = new config_dev_t[2];
    for (int j = 0; j < 2; ++j) {
      config_dev_t& d = c.dev_info[i][j];
      d.volid = 10 * i + j + 1;
      std::snprintf(d.name, sizeof d.name, "/dev/%d.%d", i, j);
      d.size = 1000;
      d.type = 0;
      d.node_id = i;
      d.offset = j;
      d.is_catalog = i == 0 && j == 0;
    }
  }
}

inline std::string node_program() { return comm_test::helper_program("pcomm_node"); }

// A data server process. Its first line is its own endpoint's text.
class data_server {
 public:
  data_server(int node, const std::string& ns_text, const std::vector<std::string>& flags = {})
      : node(node) {
    std::vector<std::string> args{std::to_string(node), ns_text};
    args.insert(args.end(), flags.begin(), flags.end());
    child = std::make_unique<comm_test::Child>(args, node_program());
    endpoint_text = child->line();
  }
  // The next line that starts with prefix; empty when none came in time.
  std::string line_starting(const std::string& prefix) {
    for (std::string l = child->line(); !l.empty(); l = child->line())
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
  // Ends the process at once (SIGKILL).
  void kill() { child.reset(); }

  int node;
  std::unique_ptr<comm_test::Child> child;
  std::string endpoint_text;
};

// Starts data servers `nodes` and lets each know the others' processes,
// then tells them to register.
inline std::vector<std::unique_ptr<data_server>> start_data_servers(
    const std::vector<int>& nodes, const std::string& ns_text,
    const std::vector<std::string>& flags = {}) {
  std::vector<std::unique_ptr<data_server>> ds;
  for (int n : nodes) ds.push_back(std::make_unique<data_server>(n, ns_text, flags));
  for (auto& d : ds) {
    for (auto& other : ds)
      if (other != d) d->child->say("peer " + other->endpoint_text);
    d->child->say("go");
  }
  return ds;
}

// The text of the name service this process runs.
inline std::string ns_text() {
  std::ostringstream o;
  o << PComm::nameService()->endpoint();
  return o.str();
}

// A coordinator's communication object on a server thread of its own:
// start with the name service in this process and master_init(n) on
// construction; collect() runs master_collect on that thread.
class coordinator {
 public:
  explicit coordinator(int n, const config_info_t& config) : table(config) {
    comm_test::cluster_key_file();
    comm = new PComm;
    MasterPComm = comm;
    run([&] {
      start_result = comm->start(nullptr);
      if (start_result == 0) init_result = comm->master_init(n);
    });
    comm->setConfigSource(&table);
  }
  ~coordinator() {
    finish();
    delete comm;
    MasterPComm = nullptr;
  }
  // Runs body on a server thread whose communication object is comm, and
  // waits for it.
  void run(const std::function<void()>& body) {
    run_in_bpthread([&](bpthread_t&) { body(); }, 0, comm);
  }
  // Starts master_collect on a thread of its own; finish() waits for it.
  void collect() {
    collector = std::make_unique<fn_bpthread>(
        8, new BaseClientDesc(0), [this] { collect_result = comm->master_collect(); }, comm);
    W_COERCE(collector->fork());
  }
  bool collecting() const {
    return collector != nullptr && collector->status() != sthread_t::t_defunct;
  }
  // Waits for the collection; one that cannot end (a test failed before
  // every data server registered) is ended by destroying master_ep.
  void finish(timeout_in_ms patience = 20000) {
    if (collector == nullptr) return;
    if (collector->wait(patience).is_error()) {
      (void)comm->master_ep.destroy();
      W_COERCE(collector->wait());
      comm->master_ep = Endpoint();  // destroyed: the object must not touch it
    }
    collector.reset();
  }

  config_table_t table;
  PComm* comm;
  int start_result = -1;
  int init_result = -1;
  int collect_result = -1;
  std::unique_ptr<fn_bpthread> collector;
};

// The data server of the coordinator's node in this process (LocalPComm),
// started beside the coordinator's object; register() runs its local_init
// on a thread of its own, wait() gives the result.
class own_data_server {
 public:
  explicit own_data_server(coordinator& c) {
    LocalPComm = new PComm;
    c.run([&] { start_result = LocalPComm->start(nullptr); });
  }
  ~own_data_server() {
    (void)wait();
    delete LocalPComm;
    LocalPComm = nullptr;
  }
  void register_node() {
    _thread = std::make_unique<fn_bpthread>(
        0, new BaseClientDesc(0),
        [this] { _result = LocalPComm->local_init(PComm::master_node_id(), cfg); }, LocalPComm);
    W_COERCE(_thread->fork());
  }
  int wait() {
    if (_thread != nullptr) {
      W_COERCE(_thread->wait());
      _thread.reset();
    }
    return _result;
  }

  int start_result = -1;
  config_info_t cfg;

 private:
  std::unique_ptr<fn_bpthread> _thread;
  int _result = -1;
};

// A new port of this process.
inline Endpoint port() {
  Endpoint ep;
  W_COERCE(PComm::getCommSystem()->make_endpoint(ep));
  return ep;
}

// A registration (or down confirmation, node -1) from the test, as a data
// server sends it; an empty slot0 sends a box without endpoints.
inline void registration(const Endpoint& to, int32_t node, const Endpoint& slot0) {
  Buffer b(4);
  w_be::store32(b.start(), static_cast<uint32_t>(node));
  EndpointBox box(16);
  if (slot0.isValid()) W_COERCE(box.set(0, slot0));
  W_COERCE(to.send(b, box));
}

// Messages waiting at a port of this process.
inline int queued(const Endpoint& ep) { return CommSystemPeer::local(ep).queued(); }

// A message taken from a port: its bytes and its endpoints (whose
// references are released), with readers of the big-endian words of a
// reply.
struct received {
  std::vector<uint8_t> bytes;
  std::vector<Endpoint> slots;

  uint32_t u32(size_t at) const { return w_be::load32(bytes.data() + at); }
  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
  // The header's first word: a request's type, a reply's kind.
  uint32_t type() const { return u32(0); }
  uint16_t from_disk() const { return w_be::load16(bytes.data() + 18); }
  // Of a normal reply: the two codes, the operation id and the error text.
  int32_t err1() const { return i32(bytes.size() - 12); }
  int32_t err2() const { return i32(bytes.size() - 8); }
  int32_t op_id() const { return i32(bytes.size() - 4); }
  // The nodes the replying thread started branches on, bit k for node k.
  uint32_t participants() const { return u32(bytes.size() - 20); }
  std::string text() const {
    const uint32_t len = u32(bytes.size() - 16);
    return std::string(
        reinterpret_cast<const char*>(bytes.data()) + bytes.size() - 24 - 4 * (len / 4), len);
  }
};

// A listener that hands every message at ep (the coordinator's commit
// endpoint) to this process's commit coordinator, which the caller started
// on it (twopc_handle_t::start_coord) and ends after the listener.
inline std::unique_ptr<twopc_node_util::port_listener> commit_listener(Endpoint& ep) {
  twopc_handle_t* h = PComm::twopc_handle();
  auto l = std::make_unique<twopc_node_util::port_listener>(
      ep,
      [h](Buffer& b, EndpointBox& box, const Origin& from) {
        EndpointBox reply(1);
        (void)h->coord()->received(b, box, reply, from);
      },
      "coord_listener");
  l->start();
  return l;
}

// The next message queued at ep.
inline received take(const Endpoint& ep) {
  received r;
  Buffer* b = nullptr;
  EndpointBox box(16);
  W_COERCE(ep.receive_buffer(b, box));
  r.bytes.assign(b->start(), b->start() + b->size());
  delete b;
  for (uint32_t i = 0; i < box.count(); ++i) {
    Endpoint e;
    (void)box.get(i, e);
    r.slots.push_back(e);
  }
  W_COERCE(box.release());
  return r;
}

// A cluster of n data servers that are ports of this process, collected
// by the coordinator.
struct test_cluster {
  explicit test_cluster(int n, config_info_t* config = nullptr) {
    if (config == nullptr) {
      make_config(n, own);
      config = &own;
    }
    c = std::make_unique<coordinator>(n, *config);
  }
  void collect_all() {
    c->collect();
    for (int i = 0; i < static_cast<int>(ports.size()); ++i) registration(master_ep(), i, ports[i]);
    c->finish();
  }
  // Ports for nodes 0..n-1, registered and answered; the answers are taken.
  void register_ports(int n) {
    for (int i = 0; i < n; ++i) ports.push_back(port());
    collect_all();
    for (const Endpoint& p : ports) answers.push_back(take(p));
  }
  // The test's own references on its ports go before the communication
  // system does (a destroyed port gave its own when destroyed).
  ~test_cluster() {
    for (const Endpoint& p : ports)
      if (!dead_ports.count(p)) W_COERCE(p.release());
    c.reset();
  }
  void kill_port(int node) {
    W_COERCE(ports[node].destroy());
    dead_ports.insert(ports[node]);
  }
  const Endpoint& master_ep() const { return c->comm->master_ep; }
  PComm& comm() { return *c->comm; }

  config_info_t own;
  std::unique_ptr<coordinator> c;
  std::vector<Endpoint> ports;
  std::vector<received> answers;
  struct less {
    bool operator()(const Endpoint& a, const Endpoint& b) const {
      return CommSystemPeer::mep(a) < CommSystemPeer::mep(b);
    }
  };
  std::set<Endpoint, less> dead_ports;
};

}  // namespace cluster_test
