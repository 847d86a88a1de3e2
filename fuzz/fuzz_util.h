// Helpers shared by the fuzz targets: a check that stops the run with a
// message (a decoder that accepted bytes it then cannot honour is a fault
// the fuzzer must see as a crash), a reader that splits an input into the
// pieces a target needs, and a private file for readers that open a file by
// name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// Consumes an input from the front; reads past the end give zeros.
class fuzz_input {
 public:
  fuzz_input(const uint8_t* data, size_t size) : _p(data), _left(size) {}

  uint8_t byte() {
    if (_left == 0) return 0;
    --_left;
    return *_p++;
  }
  const uint8_t* rest() const { return _p; }
  size_t left() const { return _left; }

 private:
  const uint8_t* _p;
  size_t _left;
};

// One private file (mode 0600, from mkstemp) made from a template such as
// "/tmp/tarv_fuzz_xyzXXXXXX", rewritten with each input and removed when the
// process ends. Keep it in a function-local static.
class fuzz_file {
 public:
  explicit fuzz_file(const char* name_template) : _name(name_template) {
    const int fd = mkstemp(_name.data());
    FUZZ_CHECK(fd >= 0);
    close(fd);
  }
  ~fuzz_file() { std::remove(_name.c_str()); }
  fuzz_file(const fuzz_file&) = delete;
  fuzz_file& operator=(const fuzz_file&) = delete;

  // Replaces the file's bytes with the input; gives the file's name.
  const std::string& write(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(_name.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    return _name;
  }

 private:
  std::string _name;
};
