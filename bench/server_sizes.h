// For the benchmarks that run the server program over more data than a test
// server holds: its one node's buffer pool, log and device sizes (KB) written
// over the description the test server's directory starts with, before its
// first start (-f), and its storage options of the same sizes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "server_process.h"

// The arguments of a first start with those sizes.
inline std::vector<std::string> sizedServer(const ServerProcess& s, int64_t poolKB, int64_t logKB,
                                            int64_t deviceKB) {
  std::ofstream(s.file(".nodes")) << "\"node0\"\n0\n\"127.0.0.1\"\n"
                                  << poolKB << "\n1\n"
                                  << logKB << "\n\"log\"\n\"/bin\"\n\n";
  std::ofstream(s.file(".devices")) << "1\n\"cat.dev\"\n" << deviceKB << "\n0\n0\n0\ntrue\n\n";
  // The device is the catalog's, so its quota is the device's size.
  std::vector<std::string> args = s.standardArgs(true, std::to_string(deviceKB).c_str());
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-sm_bufpoolsize") args[i + 1] = std::to_string(poolKB);
  args.insert(args.end(), {"-sm_logsize", std::to_string(logKB)});
  return args;
}
