// What the planner asks of a function call's memory and what it grants: a
// call's needs as chunk counts for the value it runs on and for its result
// and as 8 KB pages, the hint that the result is itself an argument, and the
// choice between the minimum and the maximum.
#pragma once

#include <cstdint>

class MemUseInfo {
 public:
  void reset() { *this = MemUseInfo(); }

  uint32_t _min[2] = {0, 0};  // chunks: [0] the owner, [1] the result
  uint32_t _max[2] = {0, 0};
  uint32_t _min_pages = 0;  // pages of 8192 bytes
  uint32_t _max_pages = 0;
};

class MemUseHint {
 public:
  bool resultIsArgument = false;  // the result is an argument of another call
};

class MemUseSpec {
 public:
  bool max = false;  // the maximum was granted, else the minimum
};
