// Reading a system view to its end in the view benchmarks.
#pragma once

#include <cstdint>
#include <functional>

#include "in_func_stream.h"

// Opens the view and reads it to its end, handing each row to each when
// given; the rows read, or -1.
inline int64_t readView(const char* name, const std::function<void(const Tuple&)>& each = nullptr) {
  FunctionInputStream s;
  if (s.open(name) != 0) return -1;
  int64_t rows = 0;
  Tuple t;
  for (;;) {
    bool eof = false;
    if (s.getNextTuple(t, eof) != 0) return -1;
    if (eof) return rows;
    if (each) each(t);
    ++rows;
  }
}
