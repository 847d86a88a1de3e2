// MemAlloc: the memory an operator was granted for its predicate or its
// projection, in 8 KB pages, and whether that is their maximum. Made on the
// coordinator, handed to the tuple processor on each data server.
#pragma once

#include <cstdint>

struct MemAlloc {
  enum AllocType : int32_t { MIN = 0, MAX = 1, HYBRID = 2 };
  // Only MAX hands the maximum down; MIN and HYBRID both mean the minimum.
  AllocType allocation = MIN;
  uint32_t memAmount = 0;  // pages; not handed down to the functions
};
