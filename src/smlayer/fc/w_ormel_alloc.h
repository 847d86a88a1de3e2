// Process-wide counters of memory taken by a per-thread allocator. They make
// the "global" row of the factories' statistics; nothing allocates through
// the per-thread allocator today, so the counters only ever read zero there.
#pragma once

#include <cstdint>

// Identifier of the allocating thread when no thread is known.
inline constexpr uint32_t w_no_ormel_thread_id = 0;

// Counts an allocation of size bytes, or its release when is_free; returns the
// allocating thread's identifier.
uint32_t w_ormel_thread_alloc(unsigned int size, bool is_free);
// Counts the release of p, of size bytes.
void w_ormel_thread_dealloc(unsigned int size, void* p);
void w_ormel_alloc_stats(unsigned int& bytes, unsigned int& allocations, unsigned int& high_water);

// Index of a thread identifier in an allocation histogram: its value.
inline uint32_t w_id2int(uint32_t id) { return id; }
