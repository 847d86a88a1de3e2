// tarvns: the name service of a cluster whose coordinator does not run it
// itself. It listens on loopback unless told an address (-a, or OCOMM_TCP),
// proves the cluster key of OCOMM_KEY_FILE like every process of the
// cluster, and writes its endpoint text to a file (-o, ".tarvenal.ns_addr"
// by default) and to the standard output: the text every server of the
// cluster is given as -ns_addr. It runs until it is stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "comm_system.h"
#include "name_service.h"
#include "sthread.h"
#include "w_getopt.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvns [-a host/port] [-o file]\n"
    "  -a  the address to listen on (default: OCOMM_TCP, else loopback)\n"
    "  -o  the file the endpoint text is written to (default .tarvenal.ns_addr)\n";

// Written whole or not at all, through a new file beside it that is renamed
// into place: a server started meanwhile never reads half an endpoint, and a
// link planted at either name leads the write nowhere else (the new file is
// made afresh, never followed, and a rename replaces a link at the name
// instead of writing through it). Mode 0644: the text names a port, which
// only holders of the cluster key can use.
bool write_text(const std::string& path, const std::string& text) {
  std::random_device random;
  std::string part;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%08x", static_cast<int>(::getpid()), random());
    part = path + suffix;
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const std::string line = text + '\n';
  bool ok = true;
  for (size_t done = 0; ok && done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    (void)::unlink(part.c_str());
    errno = err;
    return false;
  }
  // The rename lasts once the folder is on disk.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    (void)::close(dir);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* address = nullptr;
  std::string file = ".tarvenal.ns_addr";
  int c;
  while ((c = w_getopt::getopt(argc, argv, "a:o:")) != -1) {
    switch (c) {
      case 'a':
        address = w_getopt::optarg;
        break;
      case 'o':
        file = w_getopt::optarg;
        break;
      default:
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  if (w_getopt::optind < argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  CommOptions options = CommOptions::from_environment();
  if (address != nullptr) options.address = address;
  CommSystem* cs = nullptr;
  w_rc_t rc = CommSystem::newCommSystem(cs, options);
  if (rc.is_error()) {
    std::cerr << "tarvns: the communication system did not start: " << rc << std::endl;
    return 1;
  }
  name_service_t ns;
  rc = ns.start(*cs);
  if (rc.is_error()) {
    std::cerr << "tarvns: the name service did not start: " << rc << std::endl;
    return 1;
  }
  std::ostringstream text;
  text << ns.endpoint();
  if (!write_text(file, text.str())) {
    std::cerr << "tarvns: cannot write " << file << ": " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cout << text.str() << std::endl;
  // The service's thread does the work; this one only keeps the process.
  for (;;) sthread_t::me()->sleep(60000);
}
