// Raster24bAdt: RASTER24, a raster of 24-bit colour cells. It is a RASTER8
// value whose array has rank 3, (rows, columns, 3): the three bytes of a
// cell are adjacent. Record, box, estimates, display strings, hash key,
// AVERAGE, CLIP and LOWER_RES are the 8-bit raster's, over the cell bytes.
//
// Text: columns, rows, the cells (inline, three characters a cell, or a
// data file's name), then the box as two pairs:
//   <2 3;<1, 2, ... 18>0 0;20 30>      (load file; the string scheme drops
//   <2 3;"cells.dat"0 0;20 30>          the outer "<" ">")
// The writer writes what the reader takes: with a data file the cells go
// into it (beneath the data root, mode 0640), without one inline.
#pragma once

#include "raster_adt.h"

class Raster24bAdt : public Raster8bAdt {
 public:
  Raster24bAdt();
  ~Raster24bAdt() override = default;

  baseAdt* dupBaseType() override;
  AdtInfo::AttrType myDataType() const override;
  int adtAsciiToMem(AsciiReader& reader) override;
  // A chunked raster has no inline cells: without a file name it is
  // refused (adtNOT_IMPLEMENTED), as every array is.
  int adtMemToAscii(AsciiWriter& writer, const char* fileName = nullptr) override;
  // True for any other RASTER24 value (cells and boxes are not compared),
  // false for a value of another type.
  bool equal(const baseAdt& other) const override;

 protected:
  void reset_params() override;
  uint32_t cellDepth() const override { return 3; }
  bool shapeIsSound() const override;
};
