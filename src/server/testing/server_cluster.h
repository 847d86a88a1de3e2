// For tests and benchmarks: a cluster of server programs on loopback, each
// in its own directory: the coordinator (with node 0's data server) and one
// "server -l" process for each further node, which find it through a tarvns
// name service. Every node has a data device (node 0 beside the catalog's),
// or the further nodes several, so a relation is spread over every data
// server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server_process.h"

namespace comm_test {
class Child;
}

class ServerCluster {
 public:
  struct Options {
    int nodes = 3;
    const char* catQuota = "20000";
    int dataKb = 8192;         // each node's data device
    int disks = 1;             // data devices of each node but node 0
    bool nodeZeroData = true;  // false: node 0 holds the catalog device alone
    int bufKb = 2048;          // each node's buffer pool (KB: sm_bufpoolsize)
    int opThreads = 4;         // each data server's operator threads
    int logKb = 10000;         // each node's log (KB)
    // Process i (0 the coordinator's, k for node k) runs on core cpus[i];
    // empty: anywhere.
    std::vector<int> cpus;
    std::vector<std::string> env;              // given to every process
    std::vector<std::string> coordinatorArgs;  // added to the coordinator's
  };

  explicit ServerCluster(const Options& options);
  // Kills every process still running.
  ~ServerCluster();
  ServerCluster(const ServerCluster&) = delete;
  ServerCluster& operator=(const ServerCluster&) = delete;

  int nodes() const { return _options.nodes; }
  // OCOMM_TCP of process i at address and every other process as a peer.
  std::vector<std::string> env(int i, const char* address = "127.0.0.1") const;
  // Formatted (-f) or over the devices of an earlier start.
  void startCoordinator(bool format = true);
  // Node k (1 .. nodes - 1) as "server -l" in its own directory, listening
  // at address.
  void startDataServer(int k, bool format, const char* address = "127.0.0.1");
  // Everything formatted and up: the coordinator ready, each data server
  // ready. False after a minute without it.
  bool startAll(bool format = true);
  // After a stop: every process started again at once over its devices, on
  // the same messaging ports, with a new name service, and up. False after a
  // minute without it.
  bool restartAll();
  // The coordinator stopped by SIGTERM, then every process awaited: true
  // when each ended with status 0.
  bool stop();
  // Every process awaited after a stop asked for otherwise (the "shutdown"
  // command): true when each ended with status 0.
  bool awaitStop();
  ServerProcess& server(int k) { return *_data[static_cast<size_t>(k - 1)]; }
  // The node's process: the coordinator's for node 0.
  ServerProcess& process(int k) { return k == 0 ? coordinator : server(k); }
  // Every process's console, for a failure's message.
  std::string consoles() const;
  // The folder beneath which node k's data server reads its load files.
  std::string dataRoot(int k) const;
  // One "create physical device" statement for each node (each ending in
  // ";\n"): a further disk of sizeKb, "added.dev" in the node's directory,
  // on the next volume ids after the configured devices'.
  std::string addDeviceStatements(int sizeKb) const;

  static std::string ready(int k) { return "(DS: " + std::to_string(k) + ") Data server READY"; }
  // The name service's address, as the processes are given it (-ns_addr).
  const std::string& nameService() const { return _nsText; }

  ServerProcess coordinator;
  // Messaging ports: the coordinator's process, then node 1, 2, ...
  std::vector<int> ports;

 private:
  void startNameService();

  Options _options;
  std::vector<std::unique_ptr<ServerProcess>> _data;
  std::unique_ptr<comm_test::Child> _ns;
  std::string _nsText;
  std::vector<int> _heldPorts;  // sockets that hold the first ports
};
