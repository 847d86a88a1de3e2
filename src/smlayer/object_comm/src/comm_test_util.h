// Helpers of the messaging tests and benchmarks: the cluster key of a test
// process and its children, the id spec of a port of some process, a buffer's
// bytes as text, a comm_peer process driven through its standard input and
// output, and a flood of silent connections.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer.h"
#include "cluster_key.h"
#include "comm_system.h"
#include "local_endpoint.h"
#include "mepid.h"
#include "sthread.h"
#include "sthread_test_util.h"
#include "tcp_control.h"
#include "w_testing.h"

extern char** environ;

// Reaches the system's private parts for the tests.
// Reaches the communication system's private parts for the tests.
class CommSystemPeer {
 public:
  static MepidTable& table(CommSystem& cs) { return cs.endpoints; }
  static w_rc_t attach_control(CommSystem& cs, MetaTransport* mt) { return cs.attach_control(mt); }
  static w_rc_t detach_control(CommSystem& cs, MetaTransport* mt) { return cs.detach_control(mt); }
  static int32_t controls(CommSystem& cs) { return cs.number_controls; }
  static int32_t max_controls(CommSystem& cs) { return cs.max_controls; }
  static MetaTransport* control(CommSystem& cs, int i) { return cs.controls[i]; }
  static TcpControl& tcp(CommSystem& cs) { return *cs.find_control(Mepid::IP_TCP)->isTcp(); }
  static MetaEndpoint* mep(const Endpoint& ep) { return ep.mep(); }
  static LocalMetaEndpoint& local(const Endpoint& ep) { return *ep.mep()->isLocal(); }
  static w_rc_t deliver(CommSystem& cs, Mepid* dest, Buffer& msg, MepidBox* box) {
    return cs.deliver(dest, msg, box);
  }
  static void busy(const Endpoint& ep, int d) { ep.mep()->commInfo().in_progress += d; }
  static w_rc_t deliver(CommSystem& cs, Mepid* dest, Arrival& a, MepidBox* box) {
    return cs.deliver(dest, a, box);
  }
};

namespace comm_test {

// A folder of its own under the system's temporary folder, removed when the
// process ends.
inline std::string scratch_folder(const char* what) {
  static std::vector<std::unique_ptr<w_testing::temp_dir>> made;
  made.push_back(std::make_unique<w_testing::temp_dir>(what));
  return made.back()->path().string();
}

// The cluster key of this process's tests: a key file in a folder of its own,
// named in OCOMM_KEY_FILE so that the peer processes the tests start inherit
// it. A process that finds the variable set (a child) uses that key.
inline std::string cluster_key_file() {
  static const std::string path = [] {
    const char* set = std::getenv("OCOMM_KEY_FILE");
    if (set != nullptr && *set != '\0') return std::string(set);
    const std::string file = scratch_folder("tarv-key") + "/cluster.key";
    if (ClusterKey::create_file(file.c_str()).is_error()) std::abort();
    setenv("OCOMM_KEY_FILE", file.c_str(), 1);
    return file;
  }();
  return path;
}

// A key file other than the cluster's, for a peer that must be refused.
inline std::string other_key_file() {
  const std::string file = scratch_folder("tarv-other-key") + "/other.key";
  if (ClusterKey::create_file(file.c_str()).is_error()) std::abort();
  return file;
}

// The options of a test process: loopback at a port the system picks, the
// tests' cluster key.
inline CommOptions test_options() {
  CommOptions o;
  o.address = "127.0.0.1/any";
  o.key_file = cluster_key_file();
  return o;
}

// Bytes in hexadecimal, two lower-case digits each.
inline std::string hex(const void* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<const uint8_t*>(p)[i];
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline std::string text_of(const Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.start()), static_cast<size_t>(b.size()));
}

// A port's spec as the communication system builds it: its local id, then
// its process's TCP id. The MepidSpec owns both.
inline std::unique_ptr<MepidSpec> port_spec(uint32_t handle, uint32_t serial, uint32_t ip,
                                            uint16_t port) {
  auto spec = std::make_unique<MepidSpec>(10);
  spec->setMine(true);
  W_COERCE(spec->add(new LocalMepid(handle, serial)));
  W_COERCE(spec->add(new TcpMepid(ip, port)));
  return spec;
}

// A communication system listening on loopback at a port the system picks,
// with the tests' cluster key and the default TCP cost.
inline w_rc_t start_comm(CommSystem*& cs, const CommOptions& options = test_options()) {
  setenv("OCOMM_TCP", "127.0.0.1/any", 1);
  unsetenv("OCOMM_COST_TCP");
  MetaTransport::cost_tcp = 0;
  return CommSystem::newCommSystem(cs, options);
}

// A blocking TCP connection to a loopback port, without delay as the
// transport's own sockets are; -1 when the connect fails.
inline int loopback_connect(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// A TCP connection to a loopback `port` from the loopback address `source`:
// made, or under way when not `blocking`; -1 when it fails at once.
inline int connect_from(uint32_t source, uint16_t port, bool blocking) {
  const int s = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
       (blocking || errno != EINPROGRESS))) {
    ::close(s);
    return -1;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// A helper program lives in the programs' folder beside the tests' folder.
inline std::string helper_program(const char* name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/../bin/" + name;
}

inline std::string peer_program() { return helper_program("comm_peer"); }

// A program started with pipes on its standard input (`to`) and output
// (`from`); the caller closes both and waits for `pid`.
struct piped_process {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

// Starts `program` with `args` and the environment `envp`, its standard
// error stream into the file `err_file` unless that is empty; a program that
// cannot be started ends this process (a test cannot go on without it).
// With an `out_file` the standard output goes to that file (made anew)
// instead of a pipe, and `from` reads the file from its start: what the
// program wrote stays there for anyone to read, whoever consumed it.
// The program is killed when this process ends, however it ends: a test
// stopped by a timeout or a crash leaves no node behind that holds its
// ports and memory.
inline piped_process spawn_piped(const std::string& program, const std::vector<std::string>& args,
                                 char* const* envp, const std::string& err_file = "",
                                 const std::string& out_file = "") {
  if (::access(program.c_str(), X_OK) != 0) std::abort();
  int in[2], out[2] = {-1, -1};
  if (::pipe(in) != 0) std::abort();
  if (out_file.empty()) {
    if (::pipe(out) != 0) std::abort();
  } else {
    const int made = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (made < 0) std::abort();
    ::close(made);
    out[0] = ::open(out_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (out[0] < 0) std::abort();
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  piped_process p;
  p.pid = ::fork();
  if (p.pid < 0) std::abort();
  if (p.pid == 0) {
    // Only async-signal-safe calls until the program runs.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::dup2(in[0], 0) < 0) ::_exit(127);
    if (out_file.empty()) {
      if (::dup2(out[1], 1) < 0) ::_exit(127);
    } else {
      const int fd = ::open(out_file.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
      if (fd > 2) ::close(fd);
    }
    if (!err_file.empty()) {
      const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
      if (fd > 2) ::close(fd);
    }
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd > 2) ::close(fd);
    ::execve(program.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  p.to = in[1];
  p.from = out[0];
  return p;
}

// A comm_peer process with pipes on its standard input and output. Reading
// its output gives up the processor between polls, so that this process's
// own messaging threads go on meanwhile.
class Child {
 public:
  // `env` entries ("NAME=value") replace or add to this process's environment;
  // a non-empty `err_file` takes the child's standard error stream, a
  // non-empty `out_file` its standard output (read back from the file: the
  // end of what was written is no end of the output then).
  explicit Child(const std::vector<std::string>& args, const std::string& program = peer_program(),
                 const std::vector<std::string>& env = {}, const std::string& err_file = "",
                 const std::string& out_file = "")
      : _from_file(!out_file.empty()) {
    cluster_key_file();  // the child inherits it
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v(*e);
      bool replaced = false;
      for (const std::string& o : env)
        replaced = replaced || v.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
      if (!replaced) vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const piped_process p = spawn_piped(program, args, envp.data(), err_file, out_file);
    _pid = p.pid;
    _to = p.to;
    _from = p.from;
    ::fcntl(_from, F_SETFL, ::fcntl(_from, F_GETFL) | O_NONBLOCK);
  }
  ~Child() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    ::close(_to);
    ::close(_from);
  }

  // The next line of output; empty after 20 seconds or at the end.
  std::string line() {
    for (int waited = 0; waited < 20000;) {
      const size_t nl = _pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = _pending.substr(0, nl);
        _pending.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(_from, buf, sizeof buf);
      if (n > 0) {
        _pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && !_from_file) {
        return "";
      } else {
        sthread_t::me()->sleep(2);
        waited += 2;
      }
    }
    return "";
  }
  // A whole line already written, without waiting; false when there is none.
  bool try_line(std::string& l) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(_from, buf, sizeof buf)) > 0) _pending.append(buf, static_cast<size_t>(n));
    const size_t nl = _pending.find('\n');
    if (nl == std::string::npos) return false;
    l = _pending.substr(0, nl);
    _pending.erase(0, nl + 1);
    return true;
  }
  void say(const std::string& l) {
    const std::string s = l + "\n";
    if (::write(_to, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
  }
  pid_t pid() const { return _pid; }
  // Exit status, or -1 when it did not end normally within 20 seconds.
  int wait() {
    for (int waited = 0; waited < 20000; waited += 5) {
      int status = 0;
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      sthread_t::me()->sleep(5);
    }
    return -1;
  }

 private:
  bool _from_file = false;
  pid_t _pid = -1;
  int _to = -1;
  int _from = -1;
  std::string _pending;
};

// Silent connections to a loopback `port` from the loopback address `source`,
// each opened again as soon as the other side drops it; none sends a byte.
// Runs on a thread of its own until stopped.
class SilentFlood {
 public:
  SilentFlood(uint32_t source, uint16_t port, int count)
      : _thread([this, source, port, count] { run(source, port, count); }) {
    W_COERCE(_thread.fork());
  }
  ~SilentFlood() { stop(); }
  void stop() {
    if (_stopped) return;
    _stop = true;
    W_COERCE(_thread.wait());
    _stopped = true;
  }
  int open() const { return _open; }
  uint64_t dropped() const { return _dropped; }

 private:
  void run(uint32_t source, uint16_t port, int count) {
    std::vector<pollfd> socks;
    for (int i = 0; i < count; ++i) socks.push_back({connect_from(source, port, false), POLLIN, 0});
    while (!_stop) {
      ::poll(socks.data(), socks.size(), 0);
      _open = 0;
      for (pollfd& p : socks) {
        char c;
        if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            ::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
          ::close(p.fd);
          p.fd = -1;
          ++_dropped;
        }
        if (p.fd < 0) p.fd = connect_from(source, port, false);
        p.revents = 0;
        if (p.fd >= 0) ++_open;
      }
      sthread_t::me()->sleep(1);
    }
    for (const pollfd& p : socks)
      if (p.fd >= 0) ::close(p.fd);
  }

  bool _stop = false;
  bool _stopped = false;
  int _open = 0;
  uint64_t _dropped = 0;
  fn_thread_t _thread;
};

}  // namespace comm_test
