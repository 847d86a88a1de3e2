// The server program: the query coordinator and the data server of its node
// in one process, or (with -l first) a data server alone.
#include <unistd.h>

#include <cstdlib>

#include "server_entry.h"

namespace {

// The C library's allocator keeps, per thread, 7 freed blocks of each small
// size by default. Every statement frees and makes again many more blocks
// of the same sizes (plan nodes, operator messages, catalog records), which
// past those 7 go through the shared bins at several times the cost. A start
// without an allocator setting of its own runs the program again at once,
// same process, with deeper caches; a failed run again goes on as it is.
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kDeepCaches = "glibc.malloc.tcache_count=200";

void deepenAllocatorCaches(char** argv) {
  if (std::getenv(kTunables) != nullptr) return;
  if (::setenv(kTunables, kDeepCaches, 0) != 0) return;
  ::execv("/proc/self/exe", argv);
  ::unsetenv(kTunables);
}

}  // namespace

int main(int argc, char** argv) {
  deepenAllocatorCaches(argv);
  return server_main(argc, argv);
}
