// deadlock_peer: a server process in miniature for the tests of global
// deadlock detection between processes. It starts a communication system
// (address from OCOMM_TCP, cluster key from OCOMM_KEY_FILE) and plays one
// part, driven by lines on its input:
//   server TICK COLLECT   the central deadlock server; prints its port's id
//                         text; "stats" prints "passes=P victims=V clients=C
//                         dropped=D" (D: peer messages it refused), "quit"
//                         ends it.
//   node LOCK MSG TICK    a data server: a lock manager and a deadlock client
//                         (time-outs in milliseconds). Its first input line is
//                         the server's id text. Then:
//     server TEXT   the server now receives at TEXT (it restarted);
//     registered N  prints "registered ID" once N registrations were made;
//     endpoint      prints the id text of its deadlock client's port;
//     hold G L      global transaction G takes lock L exclusively: "G held L";
//     wait G L      global transaction G asks for lock L: "G granted L" or
//                   "G error CODE" when the wait ends;
//     release G     G lets go of its locks and ends: "G released";
//     quit          ends the process.
//   --help                the usage.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/sm_base.h"
#include "base/smthread.h"
#include "comm_system.h"
#include "dist/sm_global_deadlock.h"
#include "dist/sm_global_deadlock_comm.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "w_getopt.h"
#include "xct/xct.h"

namespace {

constexpr const char* kUsage =
    "usage: deadlock_peer server TICK COLLECT | node LOCK MSG TICK\n"
    "  (then commands on the input; times in milliseconds)\n";

// A number of the command line, or an error line and exit.
long long number_arg(const char* text, long long lo, long long hi) {
  return w_getopt::number_or_exit("deadlock_peer", text, lo, hi);
}

CommSystem* comm = nullptr;

// Input lines, read without blocking the other threads of the process.
class Input {
 public:
  Input() { ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK); }
  // The next line; false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      const size_t nl = _pending.find('\n');
      if (nl != std::string::npos) {
        line = _pending.substr(0, nl);
        _pending.erase(0, nl + 1);
        return true;
      }
      char buf[1024];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) {
        _pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return false;
      } else {
        sthread_t::me()->sleep(2);
      }
    }
  }

 private:
  std::string _pending;
};

int run_server(int argc, char** argv) {
  if (argc < 4) return 2;
  const int32_t tick = static_cast<int32_t>(number_arg(argv[2], 0, INT32_MAX));
  const int64_t collect = number_arg(argv[3], 0, INT64_MAX);
  W_COERCE(CommSystem::newCommSystem(comm));
  Endpoint self;
  W_COERCE(comm->make_endpoint(self));
  std::cout << self << std::endl;
  auto server = std::make_unique<CentralizedGlobalDeadlockServer>(
      self, *comm, selectFirstVictimizer, collect, tick);
  Input in;
  std::string line;
  while (in.next(line)) {
    if (line == "quit") break;
    if (line == "stats") {
      std::cout << "passes=" << server->detector().passes()
                << " victims=" << server->detector().victims()
                << " clients=" << server->communicator().client_count()
                << " dropped=" << server->communicator().dropped() << std::endl;
    }
  }
  server.reset();
  return 0;
}

// One global transaction of a node on a thread of its own.
class Branch : public smthread_t {
 public:
  Branch(std::string gtid, uint16_t lock, bool hold)
      : smthread_t(t_regular, false, false, "branch", WAIT_FOREVER),
        _gtid(std::move(gtid)),
        _lock(lock),
        _hold(hold) {}
  bool release = false;

 protected:
  void run() override {
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    W_COERCE(x->enter2pc(gtid_t(_gtid.c_str())));
    const lockid_t name{lockid_t::user1_t(_lock)};
    w_rc_t rc = smlevel_0::lm->lock(name, EX, t_long, WAIT_FOREVER);
    if (!rc.is_error())
      std::cout << _gtid << (_hold ? " held " : " granted ") << _lock << std::endl;
    else
      std::cout << _gtid << " error " << rc.err_num() << std::endl;
    while (!release) sthread_t::me()->sleep(2);
    W_COERCE(smlevel_0::lm->unlock_duration(t_very_long, true, true));
    xct_t::detach_from_me(x);
    delete x;
    std::cout << _gtid << " released" << std::endl;
  }

 private:
  const std::string _gtid;
  const uint16_t _lock;
  const bool _hold;
};

int run_node(int argc, char** argv) {
  if (argc < 5) return 2;
  const int32_t lock_timeout = static_cast<int32_t>(number_arg(argv[2], INT32_MIN, INT32_MAX));
  const int32_t msg_timeout = static_cast<int32_t>(number_arg(argv[3], INT32_MIN, INT32_MAX));
  const int32_t tick = static_cast<int32_t>(number_arg(argv[4], 0, INT32_MAX));
  W_COERCE(CommSystem::newCommSystem(comm));
  Input in;
  std::string line;
  // The server's endpoint as its id text names it; the reference its proxy
  // carries is this process's until a newer server is named.
  Endpoint server;
  auto name_server = [&](const std::string& text) {
    std::istringstream s(text);
    Endpoint fresh;
    W_COERCE(comm->make_endpoint(s, fresh));
    if (server.isValid() && server != fresh) W_COERCE(server.release());
    server = fresh;
  };
  if (!in.next(line)) return 2;
  name_server(line);
  smlevel_0::lm = new lock_m(64);
  auto* dcomm = new DeadlockClientCommunicator(
      [&server](Endpoint& out) {
        if (!server.isValid()) return RC(fcNOTFOUND);
        out = server;
        return out.acquire();
      },
      *comm, tick);
  smlevel_0::global_deadlock_client =
      new CentralizedGlobalDeadlockClient(lock_timeout, msg_timeout, dcomm);
  std::map<std::string, std::unique_ptr<Branch>> branches;
  while (in.next(line)) {
    std::istringstream cmd(line);
    std::string verb, gtid;
    cmd >> verb;
    if (verb == "quit") break;
    if (verb == "server") {
      std::string text;
      std::getline(cmd >> std::ws, text);
      name_server(text);
    } else if (verb == "registered") {
      uint32_t n = 0;
      cmd >> n;
      while (dcomm->registrations() < n || dcomm->client_id() == DeadlockMsgHeader::noId)
        sthread_t::me()->sleep(2);
      std::cout << "registered " << dcomm->client_id() << std::endl;
    } else if (verb == "endpoint") {
      std::cout << dcomm->endpoint() << std::endl;
    } else if (verb == "hold" || verb == "wait") {
      uint32_t lock = 0;
      cmd >> gtid >> lock;
      auto b = std::make_unique<Branch>(gtid, static_cast<uint16_t>(lock), verb == "hold");
      W_COERCE(b->fork());
      branches[gtid] = std::move(b);
    } else if (verb == "release") {
      cmd >> gtid;
      auto it = branches.find(gtid);
      if (it == branches.end()) continue;
      it->second->release = true;
      W_COERCE(it->second->wait());
      branches.erase(it);
    }
  }
  for (auto& [g, b] : branches) {
    b->release = true;
    W_COERCE(b->wait());
  }
  branches.clear();
  delete smlevel_0::global_deadlock_client;
  smlevel_0::global_deadlock_client = nullptr;
  delete smlevel_0::lm;
  smlevel_0::lm = nullptr;
  if (server.isValid()) W_COERCE(server.release());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (mode != "server" && mode != "node") {
    std::cerr << kUsage;
    return 2;
  }
  // Each part reads its numbers before it starts the communication system
  // (which needs the cluster key): a bad number is refused all the same.
  int status = 2;
  if (mode == "server") status = run_server(argc, argv);
  if (mode == "node") status = run_node(argc, argv);
  if (comm != nullptr) W_COERCE(comm->shutdown());
  return status;
}
