// The texts the side-by-side tables are made of: the line that names the
// machine a run was on (processors, model, kernel, load average) and a
// figure's cell, "-" for one not measured.
#pragma once

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench_table {

// The processors' model as /proc/cpuinfo names it, or "?".
inline std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "?";
}

// "machine: N cpus, MODEL, SYSTEM RELEASE; load L1 L5 L15".
inline std::string machine_line() {
  struct utsname u {};
  ::uname(&u);
  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  char b[512];
  std::snprintf(b, sizeof b, "machine: %ld cpus, %s, %s %s; load %.2f %.2f %.2f",
                ::sysconf(_SC_NPROCESSORS_ONLN), cpu_model().c_str(), u.sysname, u.release, load[0],
                load[1], load[2]);
  return b;
}

// v in the printf form spec; "-" when negative (not measured).
inline std::string figure(double v, const char* spec) {
  if (v < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, spec, v);
  return b;
}

}  // namespace bench_table
