// What the planner asks of a function call's memory and what it grants: a
// call's needs as chunk counts for the value it runs on and for its result
// and as 8 KB pages, the hint that the result is itself an argument, and the
// choice between the minimum and the maximum.
#pragma once

#include <cstdint>

class MemUseInfo {
 public:
  void reset() { *this = MemUseInfo(); }
  // Field by field; unsigned, so a sum beyond 32 bits wraps, never overflows.
  MemUseInfo& operator+=(const MemUseInfo& o) {
    for (int i = 0; i < 2; ++i) {
      _min[i] += o._min[i];
      _max[i] += o._max[i];
    }
    _min_pages += o._min_pages;
    _max_pages += o._max_pages;
    return *this;
  }
  uint32_t get_owner_min() const { return _min[0]; }
  uint32_t get_result_min() const { return _min[1]; }
  uint32_t get_owner_max() const { return _max[0]; }
  uint32_t get_result_max() const { return _max[1]; }
  uint32_t min_pages() const { return _min_pages; }
  uint32_t max_pages() const { return _max_pages; }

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
