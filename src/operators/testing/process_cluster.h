// For the tests and benchmarks of operators on several data servers: the
// coordinator's communication object in this process and one ds_node
// process (the server's data-server half, started with -l) per node, each
// with two devices and a log of its own in a temporary folder, registered
// through this process's name service. A node's process can be killed and
// started again; the new process registers anew with the coordinator.
// Each process's output (its standard error goes there too) is kept in a
// file of the folder: a test that fails, a node that does not start and a
// HangGuard that fires show all of it.
// The programs that use it build ds_node (and vexlor) first.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bpthread.h"
#include "cluster_test_util.h"
#include "comm_test_util.h"
#include "config_info.h"
#include "endpoint.h"
#include "hang_guard.h"
#include "pcomm.h"
#include "w_testing.h"

namespace operators_testing {

class ProcessCluster {
 public:
  // nodes data servers, their devices (of deviceKb kilobytes) formatted by
  // their first start, each with a log of logKb kilobytes and a buffer pool
  // of bufKb.
  explicit ProcessCluster(int nodes, int32_t deviceKb = 8192, int32_t logKb = 8192,
                          int32_t bufKb = 1024)
      : _nodes(nodes) {
    cluster_test::make_config(nodes, config);
    for (int i = 0; i < nodes; ++i) {
      config_node_t& n = config.node_info[i];
      n.buf_size = bufKb;
      n.log_size = logKb;
      const std::string log = dir.file("log" + std::to_string(i));
      ::mkdir(log.c_str(), 0700);
      std::snprintf(n.log_dir, sizeof n.log_dir, "%s", log.c_str());
      for (int j = 0; j < 2; ++j) {
        config_dev_t& d = config.dev_info[i][j];
        const std::string dev = dir.file("dev" + std::to_string(i) + "." + std::to_string(j));
        std::snprintf(d.name, sizeof d.name, "%s", dev.c_str());
        d.size = deviceKb;
        d.is_catalog = false;
      }
    }
    coord = std::make_unique<cluster_test::coordinator>(nodes, config);
    ok = coord->init_result == 0;
    if (!ok) return;
    coord->collect();
    ports = freePorts(nodes, &_portHold);
    for (int i = 0; i < nodes; ++i) children.push_back(start(i, true));
    // No node is ready before every one registered: one deadline for all,
    // long enough for starts on a loaded machine.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(kStartSeconds);
    for (int i = 0; i < nodes; ++i) {
      if (!lineStarting(i, readyLine(i), nullptr, until).empty()) continue;
      std::cerr << "data server " << i << " did not start\n";
      ok = false;
    }
    if (!ok) {
      std::cerr << outputs();
      _told = true;
    }
    // A collection that misses a node cannot end: it is not waited for.
    coord->finish(ok ? 20000 : 10);
    ok = ok && coord->collect_result == 0;
  }
  ~ProcessCluster() {
    // Nodes of a cluster that did not start may wait for their
    // configuration still: they are ended, not stopped.
    if (ok)
      (void)shutdown();
    else
      children.clear();
    coord.reset();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && test->result()->Failed() && !_told) std::cerr << outputs();
  }
  ProcessCluster(const ProcessCluster&) = delete;
  ProcessCluster& operator=(const ProcessCluster&) = delete;

  // body on a server thread of the coordinator whose own endpoints (epSelf,
  // epControl) are fresh ports, as a session thread's are.
  void run(const std::function<void()>& body) {
    coord->run([&] {
      bpthread_t* me = bpthread_t::me();
      me->epSelf = cluster_test::port();
      me->epControl = cluster_test::port();
      body();
      W_COERCE(me->epSelf.destroy());
      W_COERCE(me->epControl.destroy());
      me->epSelf = me->epControl = Endpoint();
    });
  }

  // Every node that lives takes SHUTDOWN, confirms it and ends; true when
  // each one ended with status 0 (what a node writes then is lost).
  bool shutdown() {
    bool clean = true;
    coord->run([&] {
      for (int i = 0; i < static_cast<int>(children.size()); ++i) {
        std::unique_ptr<comm_test::Child>& child = children[static_cast<size_t>(i)];
        if (child == nullptr) continue;
        // An orderly stop confirms before the process ends; only then is
        // the confirmation waited for.
        const bool ended = coord->comm->send_msg(tarv_op_t::SHUTDOWN, i) == 0 && child->wait() == 0;
        int node = 0;
        clean = ended && coord->comm->receive_reg(node) == 0 && node == -1 && clean;
        child.reset();
      }
    });
    return clean;
  }

  using Clock = std::chrono::steady_clock;
  // How long a wait for a node's line lasts, by the clock (a loaded machine
  // stretches every sleep).
  static constexpr int kWaitSeconds = 20;
  static constexpr int kStartSeconds = 45;
  static Clock::time_point waitEnd() { return Clock::now() + std::chrono::seconds(kWaitSeconds); }

  // The next line of node's output, empty lines included; false when none
  // came by until.
  bool nextLine(int node, std::string& l, Clock::time_point until = waitEnd()) {
    comm_test::Child& c = *children[static_cast<size_t>(node)];
    for (;;) {
      if (c.try_line(l)) return true;
      if (Clock::now() >= until) return false;
      sthread_t::me()->sleep(2);
    }
  }
  // The next line of node's output that starts with prefix, the lines
  // before it appended to before; empty when none came by until (a node
  // that says something again and again, as one that retries, does not
  // hold the wait past it).
  std::string lineStarting(int node, const std::string& prefix, std::string* before = nullptr,
                           Clock::time_point until = waitEnd()) {
    for (std::string l; nextLine(node, l, until);) {
      if (l.rfind(prefix, 0) == 0) return l;
      if (before != nullptr) *before += l + "\n";
    }
    return "";
  }

  // Everything each node's processes wrote, every start of it in order.
  // Read from the files alone: safe on a HangGuard's watcher thread.
  std::string outputs() const {
    const std::lock_guard<std::mutex> lock(_outputsLock);
    std::string all;
    for (const Output& o : _outputs) {
      std::ifstream in(o.file);
      all += "--- data server " + std::to_string(o.node) + " (start " + std::to_string(o.start) +
             ")\n";
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  // Takes what every node has written so far, without waiting.
  void drain() {
    for (auto& c : children) {
      std::string l;
      while (c != nullptr && c->try_line(l)) {
      }
    }
  }

  // Ends node's process at once; true once the coordinator saw its
  // endpoint die.
  bool kill(int node) {
    children[static_cast<size_t>(node)].reset();
    bool dead = false;
    coord->run([&] {
      const Endpoint* ep = coord->comm->getLocalEp(node);
      for (int waited = 0; ep != nullptr && !ep->isDead() && waited < 20000; waited += 10)
        sthread_t::me()->sleep(10);
      dead = ep != nullptr && ep->isDead();
    });
    return dead;
  }
  // A new process for node over its devices as they are: it registers anew,
  // is given its configuration and is ready. True when all of that held.
  bool restart(int node) {
    ports[static_cast<size_t>(node)] = freePorts(1, &_portHold)[0];
    children[static_cast<size_t>(node)] = start(node, false);
    // A process that ends before it registers is not waited for.
    std::string l = "(DS: ";
    l += std::to_string(node);
    l += ") registering data server";
    if (lineStarting(node, l).empty()) return false;
    int registered = -1;
    int answered = -1;
    coord->run([&] {
      if (coord->comm->receive_reg(registered) == 0 && registered == node)
        answered = coord->comm->reply_reg(node, true);
    });
    return answered == 0 && !lineStarting(node, readyLine(node)).empty();
  }

  // The text of node's endpoint as the coordinator holds it.
  std::string endpointText(int node) const {
    std::ostringstream o;
    o << *coord->comm->getLocalEp(node);
    return o.str();
  }

  static std::string readyLine(int node) {
    std::string l = "(DS: ";
    l += std::to_string(node);
    l += ") Data server READY";
    return l;
  }

  cluster_test::server_errors errors;
  w_testing::temp_dir dir{"tarv_procs"};
  config_info_t config;
  std::unique_ptr<cluster_test::coordinator> coord;
  std::vector<std::unique_ptr<comm_test::Child>> children;
  std::vector<uint16_t> ports;  // where each node's process listens
  bool ok = false;

  // Sockets bound to ports of freePorts, closed with it. While one is
  // open no other freePorts (of this process or of a test beside it) hands
  // its port out, since their bind conflicts with it; the process that
  // listens there binds beside it, both sockets allowing the address's
  // reuse, as long as this one does not listen.
  class PortHold {
   public:
    PortHold() = default;
    ~PortHold() {
      for (int s : fds) ::close(s);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    std::vector<int> fds;
  };

  // n loopback ports that nothing is bound to, all different. They are
  // drawn below the kernel's range of ephemeral ports, from which every
  // outgoing connection of the tests running beside this one takes its
  // port: a port that bind(0) hands out there may be taken by a connect
  // before the node's process binds it. Without a hold, a port is free
  // only now: another test's freePorts may hand it out too before the
  // process meant for it binds it, and one of the two does not start. With
  // hold, each port stays held by it. Another program may still take one;
  // that process then does not start, and the cluster is not ok.
  static std::vector<uint16_t> freePorts(int n, PortHold* hold = nullptr) {
    const int low = ephemeralLow();
    std::vector<int> held;
    std::vector<uint16_t> out;
    static uint32_t next = static_cast<uint32_t>(::getpid()) * 7919u;
    for (int tries = 0; static_cast<int>(out.size()) < n; ++tries) {
      // Not inherited by the processes a test starts.
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) std::abort();  // a test cannot go on without loopback
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Without room below the ephemeral range, or after many taken ports,
      // the kernel picks.
      if (low > kLowestPort + 1000 && tries < 1000) {
        next = next * 1103515245u + 12345u;
        a.sin_port = htons(static_cast<uint16_t>(kLowestPort + (next >> 8) % (low - kLowestPort)));
      }
      socklen_t len = sizeof a;
      if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        if (a.sin_port == 0) std::abort();
        continue;
      }
      held.push_back(s);
      out.push_back(ntohs(a.sin_port));
    }
    for (int s : held) {
      // Set only once bound: bound with it, the socket would not conflict
      // with another hold of the same port.
      const int one = 1;
      if (hold != nullptr && ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0)
        hold->fds.push_back(s);
      else
        ::close(s);
    }
    return out;
  }

  static constexpr int kLowestPort = 10000;
  // The first port of the kernel's ephemeral range (32768 by default).
  static int ephemeralLow() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
      std::fclose(f);
    }
    return low;
  }

 private:

  // The process of node: it listens on its port, and the processes of the
  // other nodes are of its cluster, so that it takes their endpoints from
  // its configuration. Its output goes to a file of its own.
  std::unique_ptr<comm_test::Child> start(int node, bool format) {
    std::vector<std::string> args{dir.path().string(),     "-l",       "-ns_addr",
                                  cluster_test::ns_text(), "-node_id", std::to_string(node)};
    if (format) args.push_back("-f");
    // Appended piece by piece: GCC 12 at -O3 takes a literal plus a
    // temporary string for an overlapping copy and stops the build.
    std::string own = "OCOMM_TCP=";
    appendAddress(own, ports[static_cast<size_t>(node)]);
    std::string peers = "OCOMM_PEERS=";
    for (int i = 0, listed = 0; i < _nodes; ++i) {
      if (i == node) continue;
      if (listed++ != 0) peers += ',';
      appendAddress(peers, ports[static_cast<size_t>(i)]);
    }
    Output out{node, 0, ""};
    {
      const std::lock_guard<std::mutex> lock(_outputsLock);
      for (const Output& o : _outputs) out.start += o.node == node ? 1 : 0;
    }
    out.file = dir.file("out" + std::to_string(node) + "." + std::to_string(out.start));
    auto child = std::make_unique<comm_test::Child>(args, comm_test::helper_program("ds_node"),
                                                    std::vector<std::string>{own, peers}, "",
                                                    out.file);
    const std::lock_guard<std::mutex> lock(_outputsLock);
    _outputs.push_back(out);
    return child;
  }
  static void appendAddress(std::string& to, uint16_t port) {
    to += "127.0.0.1/";
    to += std::to_string(port);
  }

  int _nodes;
  PortHold _portHold;  // the nodes' ports, till the cluster ends
  struct Output {
    int node;
    int start;  // 0 for the first process of the node
    std::string file;
  };
  bool _told = false;  // the outputs were written when the start failed
  mutable std::mutex _outputsLock;
  std::vector<Output> _outputs;
  HangReport _report{[this] { return outputs(); }};
};

}  // namespace operators_testing
