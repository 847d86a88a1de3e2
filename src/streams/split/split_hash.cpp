// The hash of split outputs, the spatial tile routing and the tile grid.
#include "split_hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "save_error.h"
#include "valise.h"
#include "w_endian.h"

// Chooses where split output goes, either by hashing a key's bytes or by laying a grid of tiles
// over a two-dimensional universe. HashHints::set() builds the grid, and pack() and unpack() carry
// it through a Valise. tileOfPoint() and genericSpHashFunc() number its tiles alike, row by row
// from the top left, so the tile of a point is among the tiles of a box that holds it. A box can
// cover several tiles and therefore go to several partitions.
const HashHints HashHints::null;

// The attribute type and the hints play no part: equal bytes give equal hashes. A negative length
// counts as an empty key.
int genericHashFunc(const void* key, int length, const AdtInfo::AttrType&, const HashHints&) {
  const uint32_t len = length > 0 ? static_cast<uint32_t>(length) : 0;
  return static_cast<int>(hashKeyBytes(static_cast<const uint8_t*>(key), len));
}

namespace {

// count must be at least 1, since std::clamp needs its lower bound not to exceed the upper.
int64_t clampTo(int64_t v, int32_t count) { return std::clamp<int64_t>(v, 0, count - 1); }

}  // namespace

// Rows count downwards from yhi. With yhi 99, xlo 0, tiles of 10 by 10 and 10 columns, the point
// (25, 80) has row 19 / 10 = 1 and column 2, so tile 12. A point outside the universe falls into
// the nearest border tile. The tile lengths must not be zero.
uint32_t tileOfPoint(int32_t x, int32_t y, const HashHints& g) {
  const int64_t row = clampTo((int64_t{g._universe.yhi()} - y) / g._ylen, g._numRows);
  const int64_t col = clampTo((int64_t{x} - g._universe.xlo()) / g._xlen, g._numCols);
  return static_cast<uint32_t>(row * g._numCols + col);
}

// Moves the lower edge down and the right edge out by one unit, because a tile excludes its own
// lower and right edges; otherwise points on ylo or xhi could fall past the last row or column.
// The universe then grows to whole tiles: 0..99 on both axes with lengths of 30 gives 4 rows and 4
// columns, x from 0 to 120 and y from -1 to 119.
void HashHints::set(const TarvRectangle& u, int32_t xlen, int32_t ylen) {
  const int64_t lowY = int64_t{u.ylo()} - 1, highX = int64_t{u.xhi()} + 1;
  _xlen = xlen;
  _ylen = ylen;
  _numRows = static_cast<int32_t>((u.yhi() - lowY + ylen - 1) / ylen);
  _numCols = static_cast<int32_t>((highX - u.xlo() + xlen - 1) / xlen);
  _universe = TarvRectangle(u.xlo(), static_cast<int32_t>(lowY),
                            static_cast<int32_t>(u.xlo() + int64_t{_numCols} * xlen),
                            static_cast<int32_t>(lowY + int64_t{_numRows} * ylen));
}

// Adding 1 after the division keeps each length at least 1, even for a single point, and the grid
// at no more than DefTiles tiles per axis.
void HashHints::set(const TarvRectangle& u) {
  set(u, static_cast<int32_t>((int64_t{u.xhi()} - u.xlo()) / DefTiles + 1),
      static_cast<int32_t>((int64_t{u.yhi()} - u.ylo()) / DefTiles + 1));
}

void HashHints::pack(Valise& v) const {
  v.packAnInt(_numRows);
  v.packAnInt(_numCols);
  v.packAnInt(_xlen);
  v.packAnInt(_ylen);
  v.packATarvRectangle(_universe);
}

// Reads in the order pack() writes; the two must change together. On an error the fields may
// already be overwritten.
int HashHints::unpack(Valise& v) {
  v.unpackAnInt(_numRows);
  v.unpackAnInt(_numCols);
  v.unpackAnInt(_xlen);
  v.unpackAnInt(_ylen);
  v.unpackATarvRectangle(_universe);
  if (v.error() != 0) return v.error();
  if (_universe.dimension() != 2) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  return 0;
}

// Dimensions are compared first, as memcmp reads this universe's key length from both keys.
bool HashHints::operator==(const HashHints& o) const {
  return _xlen == o._xlen && _ylen == o._ylen && _numRows == o._numRows && _numCols == o._numCols &&
         _universe.dimension() == o._universe.dimension() &&
         std::memcmp(_universe.kval(), o._universe.kval(), static_cast<size_t>(_universe.klen())) ==
             0;
}

namespace {

void printBox(const char* label, const TarvRectangle& b) {
  std::printf("%sPoints (x,y): Lower (", label);
  for (int i = 0; i < 2; ++i) std::printf("%8d ", b.bound(i));
  std::printf(")  Upper (");
  for (int i = 0; i < 2; ++i) std::printf("%8d ", b.bound(2 + i));
  std::printf(")\n\n");
}

}  // namespace

int genericSpHashFunc(const TarvRectangle& r, const HashHints& g, unsigned char* bitmap,
                      unsigned n) {
  // Refuses a bad grid before bitmap is touched; the divisions, the clamping and n - 1 below
  // depend on these checks.
  if (n == 0 || g._xlen <= 0 || g._ylen <= 0 || g._numRows <= 0 || g._numCols <= 0 ||
      r.dimension() != 2 || g._universe.dimension() != 2)
    return saveError(tarvCORRUPT_UNIVERSE, __FILE_NAME__, __LINE__);
  std::memset(bitmap, 0, (n - 1) / 8 + 1);
  const TarvRectangle& u = g._universe;
  // Tile (r, c) holds the points with c * xlen <= x - u.xlo < (c + 1) * xlen
  // and r * ylen <= u.yhi - y < (r + 1) * ylen; both corners of the box use
  // that one rule, so a point common to two boxes lies in a tile of each.
  // 64-bit: differences of two 32-bit coordinates do not wrap.
  int64_t firstRow = (int64_t{u.yhi()} - r.yhi()) / g._ylen;
  int64_t firstCol = (int64_t{r.xlo()} - u.xlo()) / g._xlen;
  int64_t lastRow = (int64_t{u.yhi()} - r.ylo()) / g._ylen;
  int64_t lastCol = (int64_t{r.xhi()} - u.xlo()) / g._xlen;
  // Only decides whether to print: a box wholly outside the universe is clamped to border tiles
  // silently, one that sticks out is reported first.
  const bool overlaps = r || u;
  if (overlaps &&
      (firstRow < 0 || firstCol < 0 || lastRow >= g._numRows || lastCol >= g._numCols)) {
    std::printf("Row %lld %lld\nCol %lld %lld\n", static_cast<long long>(firstRow),
                static_cast<long long>(lastRow), static_cast<long long>(firstCol),
                static_cast<long long>(lastCol));
    printBox("Universe ", u);
    printBox("Box ", r);
    std::printf("xlen %d ylen %d\nrows %d cols %d\n", g._xlen, g._ylen, g._numRows, g._numCols);
  }
  // Clamping is monotone, so two boxes that overlap keep a tile in common.
  firstRow = clampTo(firstRow, g._numRows);
  lastRow = clampTo(lastRow, g._numRows);
  firstCol = clampTo(firstCol, g._numCols);
  lastCol = clampTo(lastCol, g._numCols);
  unsigned marked = 0;
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    for (int64_t col = firstCol; col <= lastCol; ++col) {
      const unsigned p = tilePartition(static_cast<uint32_t>(row * g._numCols + col), n);
      unsigned char& byte = bitmap[p / 8];
      // Several tiles can map to one partition; skipping a set bit keeps marked a count of
      // distinct partitions, which the early return needs. Partition 11 is bit 3 of byte 1.
      if ((byte & (1u << (p % 8))) != 0) continue;
      byte = static_cast<unsigned char>(byte | (1u << (p % 8)));
      // Every partition marked: nothing more can change.
      if (++marked == n) return 0;
    }
  }
  return 0;
}
