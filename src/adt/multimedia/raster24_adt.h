// Raster24bAdt: RASTER24, a raster of 24-bit colour cells. It is a RASTER8
// value whose array has rank 3, (rows, columns, 3): the three bytes of a
// cell are adjacent. Record, box, estimates, display strings, hash key,
// AVERAGE, CLIP and LOWER_RES are the 8-bit raster's, over the cell bytes.
//
// Text read: columns, rows, the cells, then the box as two pairs:
//   <2 3;<1, 2, ... 18>0 0;20 30>      (load file; the string scheme drops
//                                       the outer "<" ">")
// Text written (an export form the reader does not take): rows, columns,
// the data file's name, the box, and the cell bytes into that file:
//   <3 2;"cells.dat";0 0;20 30>"cells.dat"
#pragma once

#include "raster_adt.h"

class Raster24bAdt : public Raster8bAdt {
 public:
  Raster24bAdt();
  ~Raster24bAdt() override = default;

  baseAdt* dupBaseType() override;
  AdtInfo::AttrType myDataType() const override;
  int adtAsciiToMem(AsciiReader& reader) override;
  // The export form; the cells go to the file named, created beneath the
  // data root with mode 0640. No name: adtFILE_OPEN_FAILURE.
  int adtMemToAscii(AsciiWriter& writer, const char* fileName = nullptr) override;
  // True for any other RASTER24 value (cells and boxes are not compared),
  // false for a value of another type.
  bool equal(const baseAdt& other) const override;

 protected:
  void reset_params() override;
  uint32_t cellDepth() const override { return 3; }
  bool shapeIsSound() const override;
};
