// Counters of the per-thread allocator: bytes and allocations outstanding and
// the highest byte count reached. Plain integers: all threads of a process are
// cooperative threads of one operating-system thread.
#include "w_ormel_alloc.h"

namespace {
uint32_t bytes_allocated = 0;
uint32_t allocations = 0;
uint32_t high_water_mark = 0;
}  // namespace

uint32_t w_ormel_thread_alloc(unsigned int size, bool is_free) {
  if (is_free) {
    bytes_allocated -= size;
    allocations--;
  } else {
    bytes_allocated += size;
    allocations++;
    if (bytes_allocated > high_water_mark) high_water_mark = bytes_allocated;
  }
  return w_no_ormel_thread_id;
}

void w_ormel_thread_dealloc(unsigned int size, void*) {
  bytes_allocated -= size;
  allocations--;
}

void w_ormel_alloc_stats(unsigned int& bytes, unsigned int& allocs, unsigned int& high_water) {
  bytes = bytes_allocated;
  allocs = allocations;
  high_water = high_water_mark;
}
