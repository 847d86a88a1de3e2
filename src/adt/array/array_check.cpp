// The consistency check of the chunked array storage (array_check.h).
#include "array_check.h"

#include <cstdlib>
#include <iostream>

#include "save_error.h"

void arrayCheckFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}
