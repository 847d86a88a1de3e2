// The raster functions CLIP, AVERAGE, LOWER_RES and the AVERAGE aggregate
// step, their argument checks and memory estimates, and the display chunks
// the client shows. Every division by a cell size or count runs only on a
// raster with cells, whose cells are at least 1 x 1 (raster_adt.h).
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "ascii_reader.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_use.h"
#include "raster_adt.h"
#include "scalar_shape.h"

namespace {

// Rounds v down to a grid line, the lines being origin plus multiples of step. Needs v >= origin
// and step >= 1, as integer division truncates toward zero and would round a negative offset up.
// With origin 0 and step 10, 25 becomes 20.
int64_t floorTo(int64_t v, int64_t origin, int64_t step) {
  return origin + (v - origin) / step * step;
}
// The counterpart that rounds up, under the same preconditions; a v already on a grid line stays
// put. With origin 0 and step 10, 55 becomes 60 and 60 stays 60.
int64_t ceilTo(int64_t v, int64_t origin, int64_t step) {
  return origin + (v - origin + step - 1) / step * step;
}

}  // namespace

template <typename T>
int RasterArrAdt<T>::clip(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_clip_raster;
  auto* out = dynamic_cast<RasterArrAdt<T>*>(&result);
  // The result may not be the source itself, because the reset below would wipe the cells about to
  // be copied.
  if (out == nullptr || out == this || n < 2 || args == nullptr || args[0] == nullptr)
    return ADT_WRONG_ARGUMENTS(f);
  // Reset before anything can fail or return early: clipCells returns 0 without touching the
  // result when there is nothing to cut, and the caller must then see an empty raster, not the
  // cells of an earlier call.
  out->deep_reset();
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  const auto& stores = static_cast<const LargeStoresAdt&>(*args[n - 1]);
  if (int rc = clipCells(args[0], *out, stores)) return ADT_TRACE(rc);
  return 0;
}

// Intersects the region's bounding rectangle with the raster's box, widens that to whole cells and
// copies them as one hyperslab. Only the rectangle counts, so cells outside a polygon's outline
// but inside its bounds are kept. Expects a result that is already reset.
template <typename T>
int RasterArrAdt<T>::clipCells(const baseAdt* region, NArrayAdt<T>& outArray,
                               const LargeStoresAdt& stores) {
  auto& out = static_cast<RasterArrAdt<T>&>(outArray);
  TarvRectangle a;
  if (int rc = region->mbr(a)) return ADT_TRACE(rc);
  // No cells: nothing to cut out, whatever the box.
  if (!hasCells()) return 0;
  // A value whose read failed part-way may hold cells under a box that
  // does not carry them; it has no cell size to work with.
  if (!cellsFit(y_cells(), x_cells(), bBox)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Widened to 64 bits so that the differences and the rounding below cannot overflow on extreme
  // 32-bit coordinates.
  const int64_t lx = bBox.xlo(), ly = bBox.ylo(), hx = bBox.xhi(), hy = bBox.yhi();
  const int64_t ilx = std::max<int64_t>(a.xlo(), lx), ily = std::max<int64_t>(a.ylo(), ly);
  const int64_t ihx = std::min<int64_t>(a.xhi(), hx), ihy = std::min<int64_t>(a.yhi(), hy);
  // Apart, touching, or a line or point of overlap: empty, not an error.
  if (ihx <= ilx || ihy <= ily) return 0;
  const int64_t cw = xCellLen(), ch = yCellLen();
  // The intersection moved outward onto the grid. A box of whole cells
  // keeps it inside; past the last partial cell of a LOWER_RES result the
  // hyperslab copy refuses it (adtOUT_OF_BOUNDS).
  const int64_t rlx = floorTo(ilx, lx, cw), rly = floorTo(ily, ly, ch);
  const int64_t rhx = ceilTo(ihx, lx, cw), rhy = ceilTo(ihy, ly, ch);
  const uint32_t depth = cellDepth();
  // The grid-aligned box turned into cell counts and offsets. For 10 x 10 cells of size 10 over
  // (0, 0)-(100, 100) and a region (25, 25)-(55, 42), the aligned box is (20, 20)-(60, 50), so ex
  // = 4, ey = 3, cx = 2 and yb = 2.
  const uint32_t ex = static_cast<uint32_t>((rhx - rlx) / cw);
  const uint32_t ey = static_cast<uint32_t>((rhy - rly) / ch);
  const uint32_t cx = static_cast<uint32_t>((rlx - lx) / cw);
  const uint32_t yb = static_cast<uint32_t>((rly - ly) / ch);
  // Rows are stored from the top while y grows upward, so the yb rows below the window and its own
  // height are taken from the row count. In the example above, 10 - 2 - 3 = 5 is the first row.
  const uint32_t cy = y_cells() - yb - ey;
  const uint32_t corner[3] = {cy, cx, 0};
  const uint32_t edges[3] = {ey, ex, depth};
  const uint32_t strides[3] = {1, 1, 1};
  if (int rc = this->tarvRWHyperslab(corner, edges, out, false, strides, stores))
    return ADT_TRACE(rc);
  // After the copy, whose array creation empties the box.
  out.bBox = TarvRectangle(static_cast<int32_t>(rlx), static_cast<int32_t>(rly),
                           static_cast<int32_t>(rhx), static_cast<int32_t>(rhy));
  return 0;
}

// Clip for callers without stores of their own: it sets up a temporary set and passes it as the
// last argument, where clip looks for it.
template <typename T>
int RasterArrAdt<T>::clClip(const baseAdt* region, baseArrayAdt& result) {
  LargeStoresAdt stores;
  stores.reset();
  stores.allocStores(2);
  stores.setOwnerCachePolicy(1);
  stores.setResultCachePolicy(0, true);
  baseAdt* args[2] = {const_cast<baseAdt*>(region), &stores};
  // The code is kept rather than returned at once, so that the stores are released on failure too.
  const int rc = clip(args, 2, result);
  stores.deallocStores();
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

// Gets the mean from array_average and hands it to the result as text, so the result type decides
// how to parse it. A raster without cells ends in adtBAD_AVERAGE, not in a mean of 0.
template <typename T>
int RasterArrAdt<T>::average(baseAdt& result) {
  double mean = 0;
  if (int rc = this->array_average(mean)) return ADT_TRACE(rc);
  // The mean as text at 6 significant digits, read by the result's own
  // reader: a REAL carries exactly what the text says.
  std::ostringstream text;
  text << mean;
  // Default stream formatting of a double needs at most 13 characters, as in -1.23457e-308, so 20
  // bytes hold it with its terminator.
  char buf[20];
  std::snprintf(buf, sizeof buf, "%s", text.str().c_str());
  std::istringstream in(buf);
  AsciiReader r(in);
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  if (int rc = result.asciiToMem(r)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::lower_res(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_lower_res_raster;
  auto* out = dynamic_cast<RasterArrAdt<T>*>(&result);
  if (out == nullptr || out == this || n < 2 || args == nullptr || args[0] == nullptr)
    return ADT_WRONG_ARGUMENTS(f);
  out->deep_reset();
  // A resolution below 1 is turned away here with adtNONPOS_RES, which comes from myCheckArgs,
  // before r is used as a block size.
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  const auto* res = asA<Int4Adt>(args[0]);
  if (res == nullptr) return ADT_WRONG_ARGUMENTS(f);
  const int64_t r = res->getIntVal();
  // The limit is the box's width and height in coordinates, while r counts cells. Over (0, 0)-(2,
  // 4), 2 is accepted and 3 is not. Where cells are larger than one unit, r may exceed the number
  // of cells; blockMeans then yields a single row or column.
  if (r > int64_t{bBox.xhi()} - bBox.xlo() || r > int64_t{bBox.yhi()} - bBox.ylo())
    return ADT_SAVE_ERROR(adtBAD_RES);
  // No cells: the result is the empty raster over the same box.
  if (!hasCells()) {
    out->bBox = bBox;
    return 0;
  }
  auto& stores = static_cast<LargeStoresAdt&>(*args[n - 1]);
  if (int rc = _lowerRes(static_cast<int>(r), static_cast<int>(r), *out, stores))
    return ADT_TRACE(rc);
  return 0;
}

// Takes a separate factor for each axis. It checks them itself, since a negative one would become
// a huge block size when converted to unsigned.
template <typename T>
int RasterArrAdt<T>::_lowerRes(int xf, int yf, baseArrayAdt& result, LargeStoresAdt& stores) {
  auto* out = dynamic_cast<RasterArrAdt<T>*>(&result);
  if (out == nullptr || out == this || xf < 1 || yf < 1)
    return ADT_WRONG_ARGUMENTS(AdtInfo::_lower_res_raster);
  if (int rc = blockMeans(static_cast<uint32_t>(xf), static_cast<uint32_t>(yf), *out, stores))
    return ADT_TRACE(rc);
  return 0;
}

// Each result cell is the mean of a block of yf rows by xf columns, taken separately for each of
// the depth values of a cell. Blocks at the right and bottom edges may be smaller and are divided
// by the cells they really have.
template <typename T>
int RasterArrAdt<T>::blockMeans(uint32_t xf, uint32_t yf, NArrayAdt<T>& outArray,
                                const LargeStoresAdt& stores) {
  auto& out = static_cast<RasterArrAdt<T>&>(outArray);
  const uint32_t rows = y_cells(), cols = x_cells(), depth = cellDepth();
  // Must precede the size computation, where rows - 1 would wrap around at zero.
  if (rows == 0 || cols == 0) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (!cellsFit(rows, cols, bBox)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Division rounded up, written so that it cannot overflow: 5 cells by a factor of 2 give (5 - 1)
  // / 2 + 1 = 3.
  const uint32_t newRows = (rows - 1) / yf + 1, newCols = (cols - 1) / xf + 1;
  const uint32_t sizes[3] = {newRows, newCols, depth};
  if (int rc = out.createArray(this->arrRank, sizes, stores)) return ADT_TRACE(rc);
  // The same box as the source: on the source's grid already.
  out.bBox = bBox;
  // Tiles of at most kTile cells of a row, for a band of result cells:
  // memory stays bounded whatever the row length and the factors.
  constexpr uint64_t kTile = 65536;
  // Number of result cells built at a time. A factor of 3 gives 21845, covering 65535 source
  // columns. A factor above kTile gives 1, and only then does a band need more than one read per
  // row: a block of 70000 columns is read as 65536 and then 4464.
  const uint64_t band = std::max<uint64_t>(1, kTile / xf);
  std::vector<T> row(kTile * depth);
  std::vector<T> outRow(std::min<uint64_t>(band, newCols) * depth);
  // Doubles hold whole numbers exactly up to 2^53, so sums of 8-bit or 16-bit cells gather no
  // rounding error below that.
  std::vector<double> sums(outRow.size());
  for (uint32_t i = 0; i < newRows; ++i) {
    const uint32_t first = i * yf;
    // Widened before adding, since first + yf can pass the 32-bit range when the factor is large;
    // i * yf itself stays below rows.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + yf, rows));
    const uint64_t blockRows = last - first;
    for (uint64_t j0 = 0; j0 < newCols; j0 += band) {
      const uint64_t j1 = std::min<uint64_t>(newCols, j0 + band);
      // The buffer is shared by all bands, but within one band the sums must survive across source
      // rows and pieces, so this is the only place to clear it.
      std::fill(sums.begin(), sums.end(), 0.0);
      const uint64_t cBegin = j0 * xf, cEnd = std::min<uint64_t>(j1 * xf, cols);
      for (uint32_t y = first; y < last; ++y) {
        for (uint64_t c0 = cBegin; c0 < cEnd; c0 += kTile) {
          const uint32_t w = static_cast<uint32_t>(std::min(kTile, cEnd - c0));
          const uint32_t corner[3] = {y, static_cast<uint32_t>(c0), 0};
          const uint32_t edges[3] = {1, w, depth};
          if (int rc = this->readWriteHyperslab(corner, edges, row.data(), false, nullptr, nullptr))
            return ADT_TRACE(rc);
          // The block of cell c0 and where the next one starts.
          uint64_t j = c0 / xf - j0, next = (c0 / xf + 1) * xf;
          const T* src = row.data();
          for (uint64_t c = c0; c < c0 + w; ++c, src += depth) {
            if (c == next) {
              ++j;
              next += xf;
            }
            // j is relative to the band's first result cell, as the buffers hold one band only.
            double* sum = &sums[j * depth];
            for (uint32_t k = 0; k < depth; ++k) sum[k] += src[k];
          }
        }
      }
      for (uint64_t j = j0; j < j1; ++j) {
        const uint64_t blockCols = std::min<uint64_t>((j + 1) * xf, cols) - j * xf;
        // In a 5 x 5 raster halved, the last block of the top row has 2 rows and 1 column, so its
        // cells 4 and 14 are divided by 2, giving 9.
        const double count = static_cast<double>(blockRows * blockCols);
        for (uint32_t k = 0; k < depth; ++k) {
          // The mean of cells of T fits T; truncated toward zero.
          const size_t at = (j - j0) * depth + k;
          outRow[at] = static_cast<T>(static_cast<uint64_t>(sums[at] / count));
        }
      }
      const uint32_t corner[3] = {i, static_cast<uint32_t>(j0), 0};
      const uint32_t edges[3] = {1, static_cast<uint32_t>(j1 - j0), depth};
      if (int rc = out.readWriteHyperslab(corner, edges, outRow.data(), true, nullptr, &stores))
        return ADT_TRACE(rc);
    }
  }
  return 0;
}

// Folds this raster into a running average held in result. args[0] counts the rasters averaged so
// far, args[1] says how many this one stands for, and args[2] holds the stores. Unlike the other
// functions it must not reset result, which carries the state between calls.
template <typename T>
int RasterArrAdt<T>::aggr_avg(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_avg_agg_raster;
  if (n != 3 || args == nullptr) return ADT_WRONG_ARGUMENTS(f);
  auto* counter = asA<Int4Adt>(args[0]);
  const auto* weight = asA<Int4Adt>(args[1]);
  const auto* stores = asA<LargeStoresAdt>(args[2]);
  auto* state = dynamic_cast<RasterArrAdt<T>*>(&result);
  if (counter == nullptr || weight == nullptr || stores == nullptr || state == nullptr ||
      typeid(result) != typeid(*this))
    return ADT_WRONG_ARGUMENTS(f);
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  // Read before _aggr_avg, which advances the counter; afterwards the first raster could no longer
  // be told from later ones.
  const bool first = counter->getIntVal() == 0;
  if (!first) {
    // Later rasters add their cells only; they must have the state's shape.
    bool same = this->arrRank == state->arrRank;
    for (uint32_t i = 0; same && i < this->arrRank; ++i)
      same = this->arrDimSzs[i] == state->arrDimSzs[i];
    if (!same) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  // Weighted mean per cell: a state of 15 from two rasters and a partial aggregate of 30 with
  // weight 2 give (15 * 2 + 30 * 2) / 4 = 22, truncated.
  if (int rc = this->_aggr_avg(counter, weight, stores, state)) return ADT_TRACE(rc);
  // The aggregate keeps the first raster's box (set after the state's
  // creation, which empties it).
  if (first) state->bBox = bBox;
  return 0;
}

// Describes chunk n for display: its cell counts, its rectangle in the raster's coordinates, and
// its data. The data pointer refers to the chunk's own memory, not to a copy, so the caller must
// not free it.
template <typename T>
int RasterArrAdt<T>::getDispChunk(uint32_t n, TarvRectangle& box, uint16_t& xCells,
                                  uint16_t& yCells, void*& data, uint32_t& size) {
  NChunk<T>* chunk = nullptr;
  if (int rc = this->getChunk(n, chunk)) return ADT_TRACE(rc);
  const uint32_t* ext = chunk->dimenSz();
  const uint32_t* ul = chunk->upperLeftPt();
  const uint32_t rows = y_cells(), cols = x_cells();
  // Also keeps the subtractions below from wrapping around.
  if (ul[0] >= rows || ul[1] >= cols) return ADT_SAVE_ERROR(adtBAD_CHUNK_REQ);
  if (!cellsFit(rows, cols, bBox)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // A chunk at the right or bottom edge can extend past the raster; only its real cells are
  // counted.
  const uint32_t xc = std::min(ext[1], cols - ul[1]);
  const uint32_t yc = std::min(ext[0], rows - ul[0]);
  xCells = static_cast<uint16_t>(xc);
  yCells = static_cast<uint16_t>(yc);
  const double w = static_cast<double>(int64_t{bBox.xhi()} - bBox.xlo());
  const double h = static_cast<double>(int64_t{bBox.yhi()} - bBox.ylo());
  // The offset is truncated before the origin is added, so rounding goes the same way for negative
  // origins. Neighbouring chunks compute their shared edge from the same cell index and so get the
  // same coordinate, leaving no gap or overlap.
  const auto at = [](int32_t origin, double offset) {
    return static_cast<int32_t>(origin + static_cast<int64_t>(offset));
  };
  box = TarvRectangle(at(bBox.xlo(), static_cast<double>(ul[1]) * w / cols),
                      at(bBox.ylo(), static_cast<double>(rows - ul[0] - yc) * h / rows),
                      at(bBox.xlo(), static_cast<double>(ul[1] + xc) * w / cols),
                      at(bBox.ylo(), static_cast<double>(rows - ul[0]) * h / rows));
  data = chunk->locData();
  // In bytes, not cells: 3 x 2 cells of 16 bits give 12.
  size = xc * yc * static_cast<uint32_t>(sizeof(T));
  return 0;
}

// A missing resolution is not an error, so the check can run before the argument values are known;
// one that is present must be an Int4Adt of at least 1.
template <typename T>
int RasterArrAdt<T>::myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const {
  switch (f) {
    case AdtInfo::_clip_raster:
      return 0;
    case AdtInfo::_lower_res_raster: {
      const baseAdt* a = args != nullptr && n > 0 ? args[0] : nullptr;
      if (a == nullptr) return 0;
      const auto* res = dynamic_cast<const Int4Adt*>(a);
      if (res == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (res->getIntVal() < 1) return ADT_SAVE_ERROR(adtNONPOS_RES);
      return 0;
    }
    case AdtInfo::_avg_agg_raster:
      if (int rc = NArrayAdt<T>::myCheckArgs(AdtInfo::_avg_agg_array, args, n))
        return ADT_TRACE(rc);
      return 0;
    // AVERAGE has no case here or in myGetMemUse, so asking for either gives adtFUNC_NOT_FOUND.
    default:
      return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  }
}

template <typename T>
int RasterArrAdt<T>::myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                                 const MemUseHint& hint, MemUseInfo& info,
                                 const ChunkMgr<T>& shape) const {
  switch (f) {
    case AdtInfo::_clip_raster: {
      // Clip is estimated as the hyperslab read it performs, with null arguments because the
      // window is not worked out here.
      const baseAdt* none[4] = {};
      if (int rc =
              NArrayAdt<T>::myGetMemUse(AdtInfo::_read_hyperslab_array, none, 4, hint, info, shape))
        return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_lower_res_raster: {
      // Without a resolution the estimate assumes 2. The result's share shrinks with r: 8 chunks
      // along dimension 1 and r = 4 give a maximum of 8 / 4 + 3 = 5. When the result is itself an
      // argument, all chunks are counted instead of those along that dimension.
      const auto* res = args != nullptr && n > 0 ? dynamic_cast<const Int4Adt*>(args[0]) : nullptr;
      // Checked before: at least 1 when given.
      const uint32_t r = res != nullptr ? static_cast<uint32_t>(res->getIntVal()) : 2;
      const uint32_t c = shape.cksPDim(1);
      info._min[0] = 4;
      info._min[1] = 1;
      info._max[0] = 2 * c;
      info._max[1] = (hint.resultIsArgument ? shape.numChunks() : c) / r + 3;
      return 0;
    }
    case AdtInfo::_avg_agg_raster:
      if (int rc = NArrayAdt<T>::myGetMemUse(AdtInfo::_avg_agg_array, args, n, hint, info, shape))
        return ADT_TRACE(rc);
      return 0;
    default:
      return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  }
}

// The template bodies are defined here, so other translation units can link only to what is
// instantiated explicitly. A new member function needs a line in this macro, and a new cell type
// needs its own use of it below.
#define RASTER_FUNCTION_MEMBERS(T)                                                               \
  template int RasterArrAdt<T>::clip(baseAdt**, int16_t, baseAdt&);                              \
  template int RasterArrAdt<T>::clipCells(const baseAdt*, NArrayAdt<T>&, const LargeStoresAdt&); \
  template int RasterArrAdt<T>::clClip(const baseAdt*, baseArrayAdt&);                           \
  template int RasterArrAdt<T>::average(baseAdt&);                                               \
  template int RasterArrAdt<T>::lower_res(baseAdt**, int16_t, baseAdt&);                         \
  template int RasterArrAdt<T>::_lowerRes(int, int, baseArrayAdt&, LargeStoresAdt&);             \
  template int RasterArrAdt<T>::blockMeans(uint32_t, uint32_t, NArrayAdt<T>&,                    \
                                           const LargeStoresAdt&);                               \
  template int RasterArrAdt<T>::aggr_avg(baseAdt**, int16_t, baseAdt&);                          \
  template int RasterArrAdt<T>::getDispChunk(uint32_t, TarvRectangle&, uint16_t&, uint16_t&,     \
                                             void*&, uint32_t&);                                 \
  template int RasterArrAdt<T>::myCheckArgs(AdtInfo::FuncId, baseAdt**, int16_t) const;          \
  template int RasterArrAdt<T>::myGetMemUse(AdtInfo::FuncId, const baseAdt* const*, int32_t,     \
                                            const MemUseHint&, MemUseInfo&, const ChunkMgr<T>&)  \
      const;

RASTER_FUNCTION_MEMBERS(unsigned char)
RASTER_FUNCTION_MEMBERS(unsigned short)
