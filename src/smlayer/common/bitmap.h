// Bit-map functions over a caller's byte array of a given number of bits,
// callable from C; the page, extent-map and volume code use them. Bit i is
// bit i % 8 (value 2^(i % 8)) of byte i / 8. Positions, sizes and results are
// signed bit counts; a search that finds nothing returns -1.
#pragma once

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Clear or set every byte of a map of `size` bits ((size + 7) / 8 bytes).
void bm_zero(unsigned char* bm, int size);
void bm_fill(unsigned char* bm, int size);

bool bm_is_set(const unsigned char* bm, int offset);
bool bm_is_clr(const unsigned char* bm, int offset);
void bm_set(unsigned char* bm, int offset);
void bm_clr(unsigned char* bm, int offset);

// The smallest i with start <= i < size whose bit is set (clear), or -1. No
// byte is read when start >= size.
int bm_first_set(const unsigned char* bm, int size, int start);
int bm_first_clr(const unsigned char* bm, int size, int start);
// The largest i with 0 <= i <= start whose bit is set (clear), or -1. The
// size is not looked at: start must lie inside the map.
int bm_last_set(const unsigned char* bm, int size, int start);
int bm_last_clr(const unsigned char* bm, int size, int start);

int bm_num_set(const unsigned char* bm, int size);
int bm_num_clr(const unsigned char* bm, int size);

// Writes bits 0 to size - 1 to the standard output as 0 and 1, with nothing
// between them and no line end.
void bm_print(unsigned char* bm, int size);

#ifdef __cplusplus
}
#endif
