// Element buffers in the machine's order and their big-endian stored form:
// whole buffers turned around in place, as fast as the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>

// Swaps the bytes of each of n elements; nothing on a big-endian machine.
void swapToFromBigEndian(uint16_t* p, size_t n);
void swapToFromBigEndian(uint32_t* p, size_t n);

// Copies n elements from src to dst, each turned around on a little-endian
// machine: between an element buffer and its stored form. Neither pointer
// needs to be aligned; the two must not overlap.
void copySwapped(char* dst, const char* src, size_t n, size_t width);
