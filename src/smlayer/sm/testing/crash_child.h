// Test-only: the child processes of the crash tests of osm_test. A test runs
// its own program again with one child test selected, the directory of its
// storage manager and a fail point that may kill the child (testing/README);
// the child starts a storage manager on the parent's files, a restart.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace crash_child {

// The parent's storage-manager directory, in a child; null elsewhere.
inline const char* dir() { return std::getenv("TARV_CRASH_DIR"); }

// Runs this program's test `test` alone with dir() set to `dir` and
// TARV_FAIL_POINT to `fail_point` ("name:n", or empty for none); returns
// the child's wait status, -1 when it could not be started.
inline int run(const std::string& test, const std::string& dir, const std::string& fail_point) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + test;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("TARV_FAIL_POINT=" + fail_point);
  envs.push_back("TARV_CRASH_DIR=" + dir);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                             nullptr};
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace crash_child
