// Counts the allocations made with operator new, so that a benchmark can show
// it makes none. Include it in one source file of a benchmark program only:
// it replaces the program's operator new and delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloc_count {
inline std::atomic<uint64_t> allocations{0};
inline std::atomic<uint64_t> bytes{0};  // asked for by those allocations
}  // namespace alloc_count

void* operator new(size_t n) {
  alloc_count::allocations.fetch_add(1, std::memory_order_relaxed);
  alloc_count::bytes.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Every form the program may call is replaced, so that no block of another
// allocator reaches the free below (the sanitizers' own forms would).
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  alloc_count::allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// GCC takes the free of these replacements for one of memory from the
// operator new it replaces, which is the malloc above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
