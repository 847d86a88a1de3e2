// tarvns: the name service of a cluster whose coordinator does not run it
// itself. It listens on loopback unless told an address (-a, or OCOMM_TCP),
// proves the cluster key of OCOMM_KEY_FILE like every process of the
// cluster, and writes its endpoint text to a file (-o, ".tarvenal.ns_addr"
// by default) and to the standard output: the text every server of the
// cluster is given as -ns_addr. It runs until it is stopped.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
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

// Written whole or not at all: a server started meanwhile never reads half
// an endpoint.
bool write_text(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << text << '\n';
    out.close();
    if (!out) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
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
