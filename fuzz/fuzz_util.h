// Helpers shared by the fuzz targets: a check that stops the run with a
// message (a decoder that accepted bytes it then cannot honour is a fault
// the fuzzer must see as a crash), and a reader that splits an input into
// the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
