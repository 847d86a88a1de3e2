// tarvftp, the client's file-transfer helper: started by a client program
// with -r, it registers its TCP port and address on the client's rendezvous
// socket and then serves the "GET " requests of the server the client is
// connected to with files under one directory.
//
//   tarvftp -p <client pid> -s <rendezvous path> -d <directory> -a <IPv4>...
//
// Each -a names an address of that server; connections from any other
// address are closed unanswered. A name is taken relative to the directory
// (an absolute one must lie inside it) and must lead, after symbolic links,
// to a regular file inside it. The helper ends on SIGINT, or when the client
// closes the rendezvous connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tarv_ftp_routines.h"

namespace {

constexpr int kRequestTimeoutSeconds = 10;  // for the request and the close
constexpr int kSendTimeoutSeconds = 60;     // for each write of a reply

struct options {
  std::string rendezvous;
  std::string directory;
  std::vector<uint32_t> servers;  // network order
};

void fail(const std::string& text) {
  std::cerr << "tarvftp: " << text << std::endl;
  std::exit(1);
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

options parse(int argc, char** argv) {
  options o;
  bool pid = false;
  int c;
  while ((c = getopt(argc, argv, "p:s:d:a:")) != -1) {
    switch (c) {
      case 'p':
        pid = true;
        break;
      case 's':
        o.rendezvous = optarg;
        break;
      case 'd':
        o.directory = optarg;
        break;
      case 'a': {
        in_addr a{};
        if (inet_pton(AF_INET, optarg, &a) != 1)
          fail(std::string("not an IPv4 address: ") + optarg);
        o.servers.push_back(a.s_addr);
        break;
      }
      default:
        fail("usage: tarvftp -p <pid> -s <rendezvous path> -d <directory> -a <address>...");
    }
  }
  if (!pid || o.rendezvous.empty() || o.directory.empty() || o.servers.empty())
    fail("usage: tarvftp -p <pid> -s <rendezvous path> -d <directory> -a <address>...");
  return o;
}

// The local address this machine reaches the server from: the one the
// server can reach the helper at.
in_addr local_address_towards(uint32_t server) {
  const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = server;
  to.sin_port = htons(9);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (u < 0 || connect(u, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      getsockname(u, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    fail(std::string("no route to the server: ") + std::strerror(errno));
  close(u);
  return local.sin_addr;
}

int listen_on(in_addr address, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail(std::string("cannot listen: ") + std::strerror(errno));
  port = ntohs(a.sin_port);
  return fd;
}

int register_with_client(const std::string& path, in_addr address, int port) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) fail("rendezvous path too long");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
  set_timeout(fd, SO_SNDTIMEO, kRequestTimeoutSeconds);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    fail("cannot reach the client at " + path + ": " + std::strerror(errno));
  if (SendSize(fd, port) != 0 || SendIpAddr(fd, ntohl(address.s_addr)) != 0)
    fail(std::string("cannot register: ") + std::strerror(errno));
  return fd;
}

// The file a request names, opened, when it lies inside base (a resolved
// directory); -1 with why in error otherwise.
int open_inside(const std::string& base, const char* name, std::string& error) {
  const std::string wanted = name[0] == '/' ? std::string(name) : base + "/" + name;
  char resolved[PATH_MAX];
  if (realpath(wanted.c_str(), resolved) == nullptr) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return -1;
  }
  const std::string real = resolved;
  const std::string prefix = base == "/" ? base : base + "/";
  if (real.compare(0, prefix.size(), prefix) != 0 || real.size() == prefix.size()) {
    error = std::string(name) + " lies outside the directory served";
    return -1;
  }
  const int fd = open(resolved, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return -1;
  }
  return fd;
}

// One request on conn, answered and closed.
void serve(int conn, const std::string& base) {
  set_timeout(conn, SO_RCVTIMEO, kRequestTimeoutSeconds);
  set_timeout(conn, SO_SNDTIMEO, kSendTimeoutSeconds);
  char name[kTarvFtpRequestBytes + 1];
  if (GetFileName(conn, name) == nullptr) {
    SendError(conn, "not a GET request with a file name");
    CloseSocket(conn);
    return;
  }
  std::string error;
  const int file = open_inside(base, name, error);
  struct stat st {};
  if (file >= 0 && (fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
    error = std::string(name) + " is not a regular file";
  } else if (file >= 0 && st.st_size > INT32_MAX) {
    error = std::string(name) + " is larger than 2147483647 bytes";
  }
  if (!error.empty()) {
    if (file >= 0) close(file);
    SendError(conn, error.c_str());
    CloseSocket(conn);
    return;
  }
  // Exactly the announced bytes, then our end closed; the server closes
  // after reading them, and we wait for that so nothing unsent is lost.
  if (SendSize(conn, static_cast<int>(st.st_size)) == 0 &&
      SendOpenFile(conn, file, st.st_size) == 0) {
    shutdown(conn, SHUT_WR);
    char sink[256];
    while (read(conn, sink, sizeof sink) > 0) {
    }
  }
  close(file);
  CloseSocket(conn);
}

bool from_server(int conn, const std::vector<uint32_t>& servers) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(conn, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET)
    return false;
  for (const uint32_t s : servers)
    if (peer.sin_addr.s_addr == s) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  char base[PATH_MAX];
  struct stat st {};
  if (realpath(o.directory.c_str(), base) == nullptr || stat(base, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    fail("not a directory: " + o.directory);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);  // the serving children are reaped by the system
  const in_addr address = local_address_towards(o.servers.front());
  int port = 0;
  const int listener = listen_on(address, port);
  const int client = register_with_client(o.rendezvous, address, port);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {client, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("poll: ") + std::strerror(errno));
    }
    if (fds[1].revents != 0) return 0;  // the client has gone
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int conn = AcceptConnection(listener);
    if (conn < 0) continue;
    if (!from_server(conn, o.servers)) {
      CloseSocket(conn);
      continue;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(listener);
      close(client);
      serve(conn, base);
      _exit(0);
    }
    if (child < 0) SendError(conn, "the helper cannot serve more requests now");
    CloseSocket(conn);
  }
}
