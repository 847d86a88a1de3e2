// Assertion report and byte-order test of the root classes.
#include "w_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

void w_base_t::assert_failed(const char* file, unsigned long line) {
  std::fprintf(stderr, "w (fatal): assertion failed in \"%s:%lu\"\n", file, line);
  // abort need not flush stdio buffers, so the report is pushed out first.
  std::fflush(stderr);
  std::abort();
}

bool w_base_t::is_big_endian() {
  const uint32_t one = 1;
  unsigned char bytes[sizeof one];
  std::memcpy(bytes, &one, sizeof one);
  // The four bytes of 1 are 0, 0, 0, 1 on a big-endian machine and 1, 0, 0, 0 on a little-endian
  // one.
  return bytes[sizeof one - 1] == 1;
}

std::ostream& operator<<(std::ostream& o, const w_base_t&) {
  std::cerr << "w (fatal): w_base::operator<<() called ..." << std::endl;
  std::cerr.flush();
  std::abort();
  return o;
}
