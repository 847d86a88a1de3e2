// A stand-in for tarvftp, copied beside a copy of tarvql by the tests of the
// helper's start: TARVFTP_FAKE=exit ends at once without registering;
// TARVFTP_FAKE=foreign first lets another process (a child of its own)
// register port 1111, then registers port 2222 itself and waits for the
// client to close.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tarv_ftp_routines.h"

namespace {

int connect_to(const char* path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("TARVFTP_FAKE");
  const char* path = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-s") == 0) path = argv[i + 1];
  if (mode == nullptr || path == nullptr || std::strcmp(mode, "exit") == 0) return 3;
  const pid_t other = fork();
  if (other == 0) {
    const int fd = connect_to(path);
    SendSize(fd, 1111);
    SendIpAddr(fd, 0x7f000001);
    char c;
    [[maybe_unused]] ssize_t r = read(fd, &c, 1);  // until the client closes it
    _exit(0);
  }
  usleep(300 * 1000);  // the other process is first
  const int fd = connect_to(path);
  SendSize(fd, 2222);
  SendIpAddr(fd, 0x7f000001);
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, 20000);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  return 0;
}
