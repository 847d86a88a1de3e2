// Small helpers shared by the tests of every layer: the printed form of a
// value, numbered names, and a private temporary directory removed with its
// contents.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace w_testing {

template <typename T>
std::string printed(const T& x) {
  std::ostringstream o;
  o << x;
  return o.str();
}

// prefix followed by n in decimal ("k" and 7 give "k7"), for the names and
// keys tests make. Built by appending, because "k" + std::to_string(7)
// inserts "k" at the front of the number's string, and GCC 12 at -O3 takes
// that insert for a copy between overlapping bytes and reports -Wrestrict (a
// known false positive of GCC 12: the literal never lies in the string).
template <typename N>
std::string numbered(const char* prefix, N n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// A death test's child process (the test binary run again, the way the
// "threadsafe" style does it) ends without running destructors. Folders it
// makes carry the test process's id, and that process removes them when it
// ends.
inline const char kDyingPrefix[] = "tarv_dying.";

inline bool in_death_test_child() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return args.find("--gtest_internal_run_death_test") != std::string::npos;
}

class dying_dirs_sweeper {
 public:
  ~dying_dirs_sweeper() {
    const std::string mine = kDyingPrefix + std::to_string(::getpid()) + ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(ec), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().rfind(mine, 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
      }
    }
  }
};
inline dying_dirs_sweeper dying_dirs;

// A fresh directory under the system's temporary folder, removed on destruction.
class temp_dir {
 public:
  explicit temp_dir(const char* prefix = "tarv_test") {
    std::string name = prefix;
    if (in_death_test_child()) name = kDyingPrefix + std::to_string(::getppid()) + "." + name;
    std::string templ = (std::filesystem::temp_directory_path() / name).string() + ".XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = templ;
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return _path; }
  std::string file(const std::string& name) const { return (_path / name).string(); }

 private:
  std::filesystem::path _path;
};

}  // namespace w_testing
