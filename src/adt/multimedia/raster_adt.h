// RasterArrAdt<T>: the raster values RASTER8 (unsigned char cells) and
// RASTER16 (unsigned short cells), a two-dimensional array of cells laid over
// a bounding box of the plane; RASTER24 (raster24_adt.h) derives from the
// 8-bit instance. The cells are an NArrayAdt<T> of (rows, columns); row 0 is
// the top row, whose upper edge is the box's high y; columns run from low x.
//
// Record (stored form), big-endian, n the array payload:
//   offset   size  field
//   0        4     rank, u32 (2; 3 for RASTER24)
//   4        4     y cell count (rows), u32
//   8        4     x cell count (columns), u32
//   (12      4     RASTER24 only: 3, the bytes of a cell; offsets below +4)
//   12       1     array flags: 1 local, 2 unlimited, 4 external
//   13       n     the array payload (n_array_adt.h)
//   13 + n   4     low x, s32
//   17 + n   4     low y, s32
//   21 + n   4     high x, s32
//   25 + n   4     high y, s32
// In a tuple the record is padded with zeros to a multiple of 4.
//
// Text (string scheme at top level; a load file adds an outer "<" ">"):
//   <3,2>;<cells>;<0 0,30 20>   3 columns, 2 rows over (0, 0)-(30, 20)
//
// Invariants, kept by every reader (text and record) and every function:
// - A raster with cells has both counts non-zero and a box whose width and
//   height (64-bit differences) are at least the column and row counts: the
//   cell width and height (unsigned divisions) are never 0.
// - The text readers take only boxes whose width and height are multiples
//   of the counts (whole cells). LOWER_RES keeps its source's box over
//   fewer cells, whose last row and column are partial blocks, so records
//   (which carry such results) need only the rule above.
// - A raster without cells has both counts 0 (any box).
#pragma once

#include <cstdint>

#include "n_array_adt.h"
#include "tarv_rectangle.h"

class LargeStoresAdt;

template <typename T>
class RasterArrAdt : public NArrayAdt<T> {
 public:
  RasterArrAdt();
  ~RasterArrAdt() override = default;

  AdtInfo::AttrType myType() const override { return myDataType(); }
  baseAdt* dupBaseType() override;

  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* dataFileName = nullptr) override;

  int memToDb() override;
  // len becomes the record's length rounded up to a multiple of 4; the pad
  // is zeros.
  int memToDb(char* buf, int& len) override;
  // len: the bytes available (-1: not known); set to the unrounded record
  // length. A record shorter than len says, or one breaking the invariants
  // above, is adtCORRUPT_ADT_DATA and leaves the value empty.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // Only records in our order: a non-zero swap flag is adtNOT_IMPLEMENTED.
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  int estSize(const char* record, int avail, int& len) override;
  int estDbSize(int& len) override;

  // "(x:3 y:2 bbox: 0 0, 30 20 )" with its NUL within len bytes, else
  // adtPGSTR_BUF_OVERFLOW.
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* viewport, bool flag) override;
  int print(const char* name) override;

  // Box emptied to (0, 0)-(-1, -1), then the array's reset.
  void reset() override;
  // Prints a warning line and answers false: rasters have no equality.
  bool equal(const baseAdt& other) const override;
  bool isHashable() const override { return true; }
  // _BoundingBoxKey: low x, low y, high x, high y, big-endian s32 each.
  int hashKey(AdtKey& key) override;
  bool isSpatial() const override { return true; }
  using baseAdt::mbr;
  int mbr(TarvRectangle& box) const override;

  // The raster functions. clip and lower_res: args[0] the region or the
  // resolution, args[1] the LARGESTORES value; aggr_avg: the count, the
  // weight and the stores, result the running aggregate.
  int clip(baseAdt** args, int16_t n, baseAdt& result) override;
  int average(baseAdt& result) override;
  int lower_res(baseAdt** args, int16_t n, baseAdt& result) override;
  int aggr_avg(baseAdt** args, int16_t n, baseAdt& result) override;

  virtual AdtInfo::AttrType myDataType() const;
  // Block means of xf by yf cells (both at least 1) into result, a raster
  // of this type; stores hold the result's chunks when it is large.
  virtual int _lowerRes(int xf, int yf, baseArrayAdt& result, LargeStoresAdt& stores);
  // CLIP with stores of its own (null stores; the client's form).
  virtual int clClip(const baseAdt* region, baseArrayAdt& result);

  // Display chunk n: its cells (not a copy: the chunk's own buffer, rows of
  // the chunk's full extent), its part of the box and its byte size.
  int getDispChunk(uint32_t n, TarvRectangle& box, uint16_t& xCells, uint16_t& yCells, void*& data,
                   uint32_t& size);

  uint32_t x_cells() const { return this->arrDimSzs[1]; }
  uint32_t y_cells() const { return this->arrDimSzs[0]; }
  // Cell width and height; 0 for a raster without cells.
  uint32_t xCellLen() const;
  uint32_t yCellLen() const;
  const TarvRectangle& box() const { return bBox; }

  // Whether the box holds rows x columns cells of at least 1 x 1; no cells
  // (both counts 0) fit any box.
  static bool cellsFit(uint32_t rows, uint32_t cols, const TarvRectangle& box);
  // cellsFit, and the box is whole cells: the text readers' rule.
  static bool gridIsSound(uint32_t rows, uint32_t cols, const TarvRectangle& box);

 protected:
  void reset_params() override;
  int myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const override;
  int myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n, const MemUseHint& hint,
                  MemUseInfo& info, const ChunkMgr<T>& shape) const override;
  // The bytes of one cell in the array's last dimension: 1, or 3 for
  // RASTER24, whose array has the extra dimension.
  virtual uint32_t cellDepth() const { return 1; }
  // The array's shape as a raster of this type: rank and counts.
  virtual bool shapeIsSound() const;
  bool hasCells() const { return x_cells() != 0 && y_cells() != 0; }
  // The length of the record.
  uint32_t rasterDbSize() const { return NArrayAdt<T>::_dbSize() + 16; }
  // CLIP's work after its set-up, for every raster type.
  int clipCells(const baseAdt* region, NArrayAdt<T>& out, const LargeStoresAdt& stores);
  // Block means over cells of cellDepth() bytes.
  int blockMeans(uint32_t xf, uint32_t yf, NArrayAdt<T>& out, const LargeStoresAdt& stores);

  TarvRectangle bBox;
};

using Raster8bAdt = RasterArrAdt<unsigned char>;
using Raster16bAdt = RasterArrAdt<unsigned short>;

extern template class RasterArrAdt<unsigned char>;
extern template class RasterArrAdt<unsigned short>;
