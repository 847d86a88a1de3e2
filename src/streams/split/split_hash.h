// The routing functions of split outputs: genericHashFunc takes the bytes
// of a value's hash key to a number below 32767, and genericSpHashFunc marks
// the partitions of the grid tiles a rectangle overlaps. HashHints is that
// grid. Every node must compute the same numbers from the same bytes, so the
// functions depend on nothing but their arguments.
//
// Grid: rows are counted from the universe's high y, columns from its low x;
// tile (r, c) is number r * _numCols + c, and its partition among n is
// ((t * 39989 + 13849) mod 32767) mod n in unsigned 32-bit arithmetic.
//
// Valise form of HashHints (4-byte big-endian items): _numRows, _numCols,
// _xlen, _ylen, the universe's dimension d, then a block of 8 * d bytes with
// the low corner's d coordinates and the high corner's.
#pragma once

#include <cstdint>

#include "adt_info.h"
#include "tarv_rectangle.h"
#include "w_endian.h"

class Valise;

class HashHints {
 public:
  // The default number of tiles along each axis.
  static constexpr int DefTiles = 100;
  // A null two-dimensional universe and all sizes 0.
  static const HashHints null;

  HashHints() = default;

  // Lays tiles of xlen by ylen over the universe, widened by one unit below
  // and to the right and grown to whole tiles.
  void set(const TarvRectangle& universe, int32_t xlen, int32_t ylen);
  // The default grid: at most DefTiles tiles along each axis.
  void set(const TarvRectangle& universe);

  void pack(Valise& v) const;
  // 0, or tarvCORRUPT_ARG_DATA (recorded) when the Valise refused an item
  // or the universe is not two-dimensional.
  int unpack(Valise& v);

  bool operator==(const HashHints& o) const;

  TarvRectangle _universe;
  int32_t _xlen = 0;
  int32_t _ylen = 0;
  int32_t _numRows = 0;
  int32_t _numCols = 0;
};

using HashFunc = int (*)(const void* key, int length, const AdtInfo::AttrType& type,
                         const HashHints& hints);
using SpHashFunc = int (*)(const TarvRectangle& box, const HashHints& hints, unsigned char* bitmap,
                           unsigned n);

// XOR of the key's big-endian 32-bit words (a tail of one to three bytes
// fills the high-order bytes of a zero word), times 39989 plus 13849, mod
// 32767, unsigned. Type and hints take no part.
int genericHashFunc(const void* key, int length, const AdtInfo::AttrType& type,
                    const HashHints& hints);

// x mod 32767 without a division: 2^15 is 1 modulo 2^15 - 1, so the high
// bits fold onto the low ones. Two folds leave at most 32771.
inline uint32_t mod32767(uint32_t x) {
  x = (x & 0x7FFFu) + (x >> 15);
  x = (x & 0x7FFFu) + (x >> 15);
  return x >= 32767u ? x - 32767u : x;
}

// genericHashFunc's number, in line for callers that hash per tuple.
inline uint32_t hashKeyBytes(const uint8_t* p, uint32_t len) {
  uint32_t h = 0;
  const uint32_t words = len >> 2;
  for (uint32_t i = 0; i < words; ++i) h ^= w_be::load32(p + 4 * i);
  uint32_t tail = 0;
  for (uint32_t i = 0; i < (len & 3); ++i) tail |= uint32_t{p[4 * words + i]} << (24 - 8 * i);
  return mod32767((h ^ tail) * 39989u + 13849u);
}

// The partition of tile number t among n partitions.
inline unsigned tilePartition(uint32_t t, unsigned n) { return mod32767(t * 39989u + 13849u) % n; }

// Clears the n bits of bitmap and sets the partition bit of every tile the
// box covers. A tile range reaching outside the grid is reported on the
// standard output and then clamped into it, and a box that misses the
// universe goes to the tiles nearest to it, so every box reaches at least
// one partition; clamping keeps overlapping boxes on a common tile.
// Returns 0, or tarvCORRUPT_UNIVERSE (recorded) for a grid without tiles, a
// tile size of 0 or less, n of 0 or boxes that are not two-dimensional.
int genericSpHashFunc(const TarvRectangle& box, const HashHints& hints, unsigned char* bitmap,
                      unsigned n);

// The number of the tile that holds the point, clamped into the grid as
// genericSpHashFunc clamps a box: a box that holds the point marks this
// tile's partition. The grid must have tiles (genericSpHashFunc's checks).
uint32_t tileOfPoint(int32_t x, int32_t y, const HashHints& hints);
