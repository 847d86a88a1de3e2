// Small helpers shared by the tests of every layer: the printed form of a
// value and a private temporary directory removed with its contents.
#pragma once

#include <stdlib.h>

#include <filesystem>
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

// A fresh directory under the system's temporary folder, removed on destruction.
class temp_dir {
 public:
  explicit temp_dir(const char* prefix = "tarv_test") {
    std::string templ = (std::filesystem::temp_directory_path() / prefix).string() + ".XXXXXX";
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
