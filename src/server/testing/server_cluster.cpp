// The cluster's description files are the coordinator's; each data server
// works in its own directory, where its devices and load files lie.
#include "server_cluster.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "comm_test_util.h"
#include "process_cluster.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// A load-file row of the description files: each value on its own line,
// then an empty line.
std::string row(const std::vector<std::string>& values) {
  std::string s;
  for (const std::string& v : values) s += v + "\n";
  return s + "\n";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

ServerCluster::ServerCluster(const Options& options) : _options(options) {
  comm_test::cluster_key_file();
  for (int k = 1; k < _options.nodes; ++k) _data.push_back(std::make_unique<ServerProcess>());
  // Held till the cluster ends: no test beside this one is handed them
  // before the processes listen there.
  operators_testing::ProcessCluster::PortHold hold;
  for (uint16_t p : operators_testing::ProcessCluster::freePorts(_options.nodes, &hold))
    ports.push_back(p);
  _heldPorts.swap(hold.fds);
  if (!_options.cpus.empty()) {
    coordinator.pinTo(_options.cpus[0]);
    for (int k = 1; k < _options.nodes; ++k)
      server(k).pinTo(_options.cpus[static_cast<size_t>(k) % _options.cpus.size()]);
  }
  startNameService();
  std::string nodes;
  std::string devices = row({"1", quoted("cat.dev"), _options.catQuota, "0", "0", "0", "true"});
  const std::string dataKb = std::to_string(_options.dataKb);
  // Volume k + 2 is node k's first data device; further ones follow the
  // last node's.
  int nextVolume = _options.nodes + 2;
  for (int k = 0; k < _options.nodes; ++k) {
    const bool data = k > 0 || _options.nodeZeroData;
    const int devCount = k == 0 ? (data ? 2 : 1) : _options.disks;
    nodes += row({quoted("node" + std::to_string(k)), std::to_string(k), quoted("127.0.0.1"),
                  std::to_string(_options.bufKb), std::to_string(devCount),
                  std::to_string(_options.logKb), quoted("log"), quoted("/bin")});
    if (data)
      devices += row({std::to_string(k + 2), quoted("data.dev"), dataKb, "0", std::to_string(k),
                      k == 0 ? "1" : "0", "false"});
    for (int d = 1; k > 0 && d < devCount; ++d)
      devices += row({std::to_string(nextVolume++), quoted("data" + std::to_string(d) + ".dev"),
                      dataKb, "0", std::to_string(k), std::to_string(d), "false"});
  }
  write_text(coordinator.file(".nodes"), nodes);
  write_text(coordinator.file(".devices"), devices);
}

void ServerCluster::startNameService() {
  _ns = std::make_unique<comm_test::Child>(std::vector<std::string>{"-o", coordinator.file("ns")},
                                           comm_test::helper_program("tarvns"));
  _nsText = _ns->line();
}

ServerCluster::~ServerCluster() {
  coordinator.signal(SIGKILL);
  for (auto& d : _data) d->signal(SIGKILL);
  for (int s : _heldPorts) ::close(s);
}

std::vector<std::string> ServerCluster::env(int i, const char* address) const {
  std::string own = "OCOMM_TCP=";
  own += address;
  own += '/';
  own += std::to_string(ports[static_cast<size_t>(i)]);
  std::string peers = "OCOMM_PEERS=";
  for (int j = 0, listed = 0; j < _options.nodes; ++j) {
    if (j == i) continue;
    if (listed++ != 0) peers += ',';
    peers += "127.0.0.1/";
    peers += std::to_string(ports[static_cast<size_t>(j)]);
  }
  std::vector<std::string> e{own, peers, "SERVER_OP_THREADS=" + std::to_string(_options.opThreads),
                             "SERVER_SYS_THREADS=2"};
  e.insert(e.end(), _options.env.begin(), _options.env.end());
  return e;
}

void ServerCluster::startCoordinator(bool format) {
  std::vector<std::string> args = coordinator.standardArgs(format, _options.catQuota);
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-ns_addr") args[i + 1] = _nsText;
    if (args[i] == "-sm_bufpoolsize") args[i + 1] = std::to_string(_options.bufKb);
  }
  args.insert(args.end(), {"-num_locals", std::to_string(_options.nodes), "-sm_logsize",
                           std::to_string(_options.logKb)});
  args.insert(args.end(), _options.coordinatorArgs.begin(), _options.coordinatorArgs.end());
  coordinator.start(args, env(0));
}

void ServerCluster::startDataServer(int k, bool format, const char* address) {
  std::vector<std::string> args{"-l", "-ns_addr", _nsText, "-node_id", std::to_string(k)};
  if (format) args.push_back("-f");
  server(k).start(args, env(k, address), true);
}

bool ServerCluster::startAll(bool format) {
  startCoordinator(format);
  if (_options.nodes > 1 &&
      !coordinator.waitForOutput("(QC) waiting for " + std::to_string(_options.nodes) +
                                 " data servers"))
    return false;
  for (int k = 1; k < _options.nodes; ++k) startDataServer(k, format);
  for (int k = 1; k < _options.nodes; ++k)
    if (!server(k).waitForOutput(ready(k))) return false;
  // The coordinator's own data server may announce itself after the
  // coordinator's ready line.
  return coordinator.waitForOutput("(QC) KEL Ready") && coordinator.waitForOutput(ready(0));
}

bool ServerCluster::restartAll() {
  // The name service starts again with the cluster; the messaging ports are
  // taken again at once, though the stopped processes' connections still
  // wait out TIME_WAIT on them.
  _ns.reset();
  startNameService();
  return startAll(false);
}

bool ServerCluster::stop() {
  coordinator.signal(SIGTERM);
  return awaitStop();
}

bool ServerCluster::awaitStop() {
  bool ok = coordinator.wait() == 0;
  for (auto& d : _data) ok = d->wait() == 0 && ok;
  return ok;
}

std::string ServerCluster::consoles() const {
  std::string s = "--- coordinator\n" + coordinator.out() + coordinator.err();
  for (size_t k = 0; k < _data.size(); ++k)
    s += "--- node " + std::to_string(k + 1) + "\n" + _data[k]->out() + _data[k]->err();
  return s;
}

std::string ServerCluster::addDeviceStatements(int sizeKb) const {
  // The configured devices take volumes 1 (the catalog's) to the last
  // node's last disk.
  int volume = _options.nodes + 2 + (_options.nodes - 1) * (_options.disks - 1);
  std::string s;
  for (int k = 0; k < _options.nodes; ++k, ++volume)
    s += "create physical device " + std::to_string(volume) + " as added" + std::to_string(k) +
         " from 'added.dev' on node " + std::to_string(k) + " size " + std::to_string(sizeKb) +
         " type disk;\n";
  return s;
}

std::string ServerCluster::dataRoot(int k) const {
  return k == 0 ? coordinator.file("files") : _data[static_cast<size_t>(k - 1)]->file("files");
}
