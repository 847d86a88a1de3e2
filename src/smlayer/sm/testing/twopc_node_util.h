// Pieces of a two-phase-commit cluster in miniature, shared by twopc_node
// (one server process), the multi-process commit tests and bench_2pc: the
// storage manager of a process in its folder, its communication system with
// the two-phase-commit port and the thread that hands arriving messages to
// the participant (with dropped or duplicated messages when asked), and a
// child process driven through its input and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm_system.h"
#include "comm_test_util.h"
#include "dist/participant.h"
#include "interface/sm.h"
#include "option.h"
#include "testing/sm_test_thread.h"

extern char** environ;

namespace twopc_node_util {

// Set-up failures end the process: these are test and benchmark worlds.
inline void check(const w_rc_t& rc, const std::string& what) {
  if (!rc.is_error()) return;
  std::cerr << "twopc: " << what << " " << rc << std::endl;
  std::abort();
}

// The storage manager of this process, from options naming files in `dir`;
// the first start formats a device there and creates the volume `lvid`,
// later starts recover it.
class node_sm {
 public:
  static constexpr int64_t kDeviceKB = 8192;

  explicit node_sm(const std::string& dir, int64_t device_kb = kDeviceKB,
                   const std::vector<std::pair<const char*, std::string>>& extra = {}) {
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/log").c_str(), 0700);
    _group = std::make_unique<option_group_t>(1);
    check(os_m::setup_options(_group.get()), "options");
    std::vector<std::pair<const char*, std::string>> opts = {
        {"sm_bufpoolsize", "1024"},   {"sm_logdir", dir + "/log"},    {"sm_logsize", "8192"},
        {"sm_logbufsize", "128"},     {"sm_errlog", dir + "/errlog"}, {"sm_locktablesize", "1024"},
        {"sm_backgroundflush", "no"},
    };
    opts.insert(opts.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : opts) {
      option_t* opt = nullptr;
      check(_group->lookup(name, true, opt), name);
      std::ostringstream err;
      check(opt->set_value(value.c_str(), true, &err), name + std::string(": ") + err.str());
    }
    _osm = std::make_unique<os_m>();
    const std::string device = dir + "/dev";
    struct stat st;
    const bool fresh = ::stat(device.c_str(), &st) != 0;
    if (fresh) check(os_m::format_dev(device.c_str(), device_kb, true), "format");
    uint32_t count = 0;
    devid_t id;
    check(os_m::mount_dev(device.c_str(), count, id), "mount");
    if (fresh) check(os_m::create_vol(device.c_str(), lvid, device_kb), "create volume");
  }
  ~node_sm() {
    os_m::set_shutdown_flag(true);
    _osm.reset();
  }
  node_sm(const node_sm&) = delete;
  node_sm& operator=(const node_sm&) = delete;

  const lvid_t lvid{0x7f000001, 1};

 private:
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
};

// What becomes of one message on its way into a node: handed on, lost, or
// handed on twice (a duplicate the network made), or held back to be handed
// on later.
enum class fate { deliver, drop, duplicate, hold };

// A thread that takes every message arriving on a port and hands it to
// `take`, until stop() asks it to end and sends the empty message that
// wakes it. An empty message from a peer is dropped, never an end.
class port_listener {
 public:
  // `from`: the process the message came from.
  using take_fn = std::function<void(Buffer& b, EndpointBox& box, const Origin& from)>;

  // `port` outlives the listener.
  port_listener(Endpoint& port, take_fn take, const char* name)
      : _port(port), _take(std::move(take)), _name(name) {}
  ~port_listener() { stop(); }
  port_listener(const port_listener&) = delete;
  port_listener& operator=(const port_listener&) = delete;

  void start() {
    _thread = std::make_unique<fn_smthread>(
        [this] {
          for (;;) {
            Buffer b(1024);
            EndpointBox box(4);
            Origin from;
            check(_port.receive(b, box, &from), "receive");
            if (b.size() == 0) {
              check(box.release(), "release box");
              if (_stopping.load()) return;
              twopc_log_error("empty message dropped");
              continue;
            }
            _take(b, box, from);
            check(box.release(), "release box");
          }
        },
        _name);
    check(_thread->fork(), "listener");
  }
  void stop() {
    if (!_thread) return;
    _stopping.store(true);
    Buffer none(1);
    none.set(0);
    EndpointBox box(1);
    check(_port.send(none, box), "stop listener");
    check(_thread->wait(), "listener end");
    _thread.reset();
  }

 private:
  Endpoint& _port;
  take_fn _take;
  const char* _name;
  std::atomic<bool> _stopping{false};
  std::unique_ptr<fn_smthread> _thread;
};

// Faults on a node's way in, set from switches: the first `times` arriving
// messages of one type are dropped or handed on twice. Each rule is
// "<message>:<times>", the message one of prepare, commit, abort, vote, ack
// or status.
class message_faults {
 public:
  // False, and nothing added, when the rule does not parse.
  bool add(fate f, const std::string& rule) {
    const size_t colon = rule.find(':');
    if (colon == std::string::npos || colon + 1 >= rule.size()) return false;
    const message_type_t type = type_named(rule.substr(0, colon));
    char* end = nullptr;
    const long times = std::strtol(rule.c_str() + colon + 1, &end, 10);
    if (type == smsg_bad || *end != '\0' || times < 1) return false;
    _rules.push_back({type, f, times});
    return true;
  }
  // What becomes of m: the first rule for its type that has times left.
  fate of(const message_t& m) {
    for (rule& r : _rules) {
      if (r.type != m.type() || r.left == 0) continue;
      --r.left;
      ++_applied;
      return r.f;
    }
    return fate::deliver;
  }
  // How many messages met a fault so far.
  long applied() const { return _applied; }

  static message_type_t type_named(const std::string& name) {
    static const std::pair<const char*, message_type_t> kNames[] = {
        {"prepare", smsg_prepare}, {"commit", smsg_commit}, {"abort", smsg_abort},
        {"vote", sreply_vote},     {"ack", sreply_ack},     {"status", sreply_status},
    };
    for (const auto& [text, type] : kNames) {
      if (name == text) return type;
    }
    return smsg_bad;
  }

 private:
  struct rule {
    message_type_t type;
    fate f;
    long left;
  };
  std::vector<rule> _rules;
  long _applied = 0;
};

// The communication system on loopback, this node's two-phase-commit port,
// and the thread that hands every message arriving on it to a participant.
class node_comm {
 public:
  // Called before and after a message is handed on (fail points).
  using hook = std::function<void(const message_t& m, bool after)>;

  node_comm() {
    setenv("OCOMM_TCP", "127.0.0.1/any", 1);
    comm_test::cluster_key_file();
    check(CommSystem::newCommSystem(_cs), "communication system");
    check(_cs->make_endpoint(me), "port");
  }
  // Whatever holds references on endpoints of this system lets them go
  // before it is destroyed.
  ~node_comm() {
    stop();
    check(me.release(), "release port");
    check(_cs->shutdown(), "communication shutdown");
  }
  node_comm(const node_comm&) = delete;
  node_comm& operator=(const node_comm&) = delete;

  std::string spec() {
    std::ostringstream o;
    check(_cs->get_spec(me, o), "spec");
    return o.str();
  }
  // The endpoint an id text names (a proxy of a peer's port).
  Endpoint named(const std::string& spec) {
    std::istringstream in(spec);
    Endpoint ep;
    check(_cs->make_endpoint(in, ep), "peer spec");
    return ep;
  }
  // `faults`, when given, outlives the listener; a message held back by a
  // fault is handed on at once (a node has no later point to release it).
  void start(participant* role, hook around = nullptr, message_faults* faults = nullptr) {
    _listener = std::make_unique<port_listener>(
        me,
        [role, around, faults](Buffer& b, EndpointBox& box, const Origin& from) {
          message_t m;
          const bool known = (around || faults) &&
                             !m.from_wire(b.start(), static_cast<size_t>(b.size())).is_error();
          const fate f = known && faults ? faults->of(m) : fate::deliver;
          const int copies = f == fate::drop ? 0 : f == fate::duplicate ? 2 : 1;
          for (int i = 0; i < copies; ++i) {
            if (known && around) around(m, false);
            EndpointBox again(1);  // a duplicate comes without endpoints
            EndpointBox reply(1);
            // Refused and stray messages are the participant's to log.
            (void)role->received(b, i == 0 ? box : again, reply, from);
            if (known && around) around(m, true);
          }
        },
        "twopc_listener");
    _listener->start();
  }
  void stop() { _listener.reset(); }

  Endpoint me;

 private:
  CommSystem* _cs = nullptr;
  std::unique_ptr<port_listener> _listener;
};

// A child process with pipes on its input and output, killed when dropped.
// `fail_point`, when given, is its TARV_FAIL_POINT.
class child {
 public:
  child(const std::string& program, const std::vector<std::string>& args,
        const std::string& fail_point = "") {
    comm_test::cluster_key_file();  // the child inherits it
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "TARV_FAIL_POINT=", 16) != 0) env.emplace_back(*e);
    }
    if (!fail_point.empty()) env.push_back("TARV_FAIL_POINT=" + fail_point);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const comm_test::piped_process p = comm_test::spawn_piped(program, args, envp.data());
    _pid = p.pid;
    _to = p.to;
    _from = p.from;
  }
  ~child() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    ::close(_to);
    ::close(_from);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // The next line; empty at the end of its output or after `ms`. The wait
  // blocks the whole process: callers read while nothing else must run.
  std::string line(int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t nl = _pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = _pending.substr(0, nl);
        _pending.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return "";
      pollfd p{_from, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(_from, buf, sizeof buf);
      if (n <= 0) return "";
      _pending.append(buf, static_cast<size_t>(n));
    }
  }
  bool say(const std::string& text) {
    const std::string s = text + "\n";
    return ::write(_to, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  // Sends a command and returns its answer.
  std::string ask(const std::string& command) { return say(command) ? line() : ""; }
  // The port text from the first line ("spec <text>"); empty when none came.
  std::string spec() {
    if (_spec.empty()) {
      const std::string l = line();
      if (l.rfind("spec ", 0) == 0) _spec = l.substr(5);
    }
    return _spec;
  }
  // True when the process was killed (by its fail point) within `ms`.
  bool killed(int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
      int status = 0;
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Asks it to end; true when it ended cleanly.
  bool quit() {
    say("quit");
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t _pid = -1;
  int _to = -1;
  int _from = -1;
  std::string _pending;
  std::string _spec;
};

}  // namespace twopc_node_util
