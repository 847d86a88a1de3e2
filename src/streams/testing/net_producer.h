// A netstream_peer producer process driven through its standard input and
// output, for the tests and benchmarks of the network streams between
// processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm_test_util.h"

namespace net_test {

// Started with the receiver's id text; says "ready" once its stream is open
// and sends on "go".
class Producer {
 public:
  Producer(const std::string& receiver, unsigned id, uint32_t count, uint32_t size, bool hang) {
    comm_test::cluster_key_file();
    std::vector<std::string> args = {"produce", std::to_string(id), std::to_string(count),
                                     std::to_string(size)};
    if (hang) args.push_back("hang");
    const comm_test::piped_process p =
        comm_test::spawn_piped(comm_test::helper_program("netstream_peer"), args, environ);
    pid = p.pid;
    to = p.to;
    from = p.from;
    ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) | O_NONBLOCK);
    say(receiver);
  }
  ~Producer() {
    kill();
    ::close(to);
    ::close(from);
  }
  void say(const std::string& l) {
    const std::string s = l + "\n";
    if (::write(to, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
  }
  // The next line, giving up the processor between polls; empty after 20 s.
  std::string line() {
    for (int waited = 0; waited < 20000;) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      char buf[256];
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return "";
      } else {
        sthread_t::me()->sleep(2);
        waited += 2;
      }
    }
    return "";
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid = -1;
  int to = -1, from = -1;
  std::string pending;
};

}  // namespace net_test
