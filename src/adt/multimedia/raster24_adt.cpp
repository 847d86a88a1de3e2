// RASTER24: its shape, text forms and equality; everything else is the
// 8-bit raster's, over cells of three bytes.
#include "raster24_adt.h"

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "scalar_shape.h"

Raster24bAdt::Raster24bAdt() = default;

baseAdt* Raster24bAdt::dupBaseType() { return newValue<Raster24bAdt>(); }

AdtInfo::AttrType Raster24bAdt::myDataType() const {
  return AdtInfo::AttrType(AdtInfo::_Raster24bAdt);
}

void Raster24bAdt::reset_params() {
  Raster8bAdt::reset_params();
  arrRank = 3;
}

bool Raster24bAdt::shapeIsSound() const {
  if (arrRank == 1) return arrDimSzs[0] == 0;
  if (arrRank != 3) return false;
  // A filled value has three bytes a cell; a reset one no sizes at all.
  return arrDimSzs[2] == 3 || (arrDimSzs[0] == 0 && arrDimSzs[1] == 0 && arrDimSzs[2] == 0);
}

int Raster24bAdt::adtAsciiToMem(AsciiReader& r) {
  AsciiConversion conversion(r, "Raster24bAdt");
  reset();
  int rc;
  if ((rc = r.read_open_list_delimiter())) return ADT_TRACE(rc);
  arrRank = 3;
  unsigned cols = 0, rows = 0;
  if ((rc = r.read_uinteger(cols, AsciiStream::none, false)) ||
      (rc = r.read_uinteger(rows, AsciiStream::none, false)))
    return ADT_TRACE(rc);
  arrDimSzs[0] = rows;
  arrDimSzs[1] = cols;
  if ((rc = r.read_dissimilar_elem_separator())) return ADT_TRACE(rc);
  // A raster without cells has no bytes of a cell either, as its record
  // and a reset value show it; so it is written and read back.
  arrDimSzs[2] = rows == 0 && cols == 0 ? 0 : 3;
  if ((rc = NArrayAdt<unsigned char>::intAdtAsciiToMem(r, false))) return ADT_TRACE(rc);
  int x0, y0, x1, y1;
  if ((rc =
           r.read_integer_pair(x0, y0, AsciiStream::space, r.dissimilar_elem_separator(), false)) ||
      (rc = r.read_integer_pair(x1, y1, AsciiStream::space, r.close_list_delimiter(), false)))
    return ADT_TRACE(rc);
  bBox = TarvRectangle(x0, y0, x1, y1);
  // The same grid rule as every raster: whole cells of at least 1 x 1.
  if (!gridIsSound(rows, cols, bBox)) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  return 0;
}

int Raster24bAdt::adtMemToAscii(AsciiWriter& w, const char* fileName) {
  // The form the reader takes: columns, rows, the cells (inline, or the
  // data file's name with the cells in the file), the box.
  AsciiConversion conversion(w, "Raster24bAdt");
  int rc;
  if ((rc = w.write_open_list_delimiter()) || (rc = w.write_uinteger(x_cells())) ||
      (rc = w.write_space()) || (rc = w.write_uinteger(y_cells())) ||
      (rc = w.write_dissimilar_elem_separator()) ||
      (rc = NArrayAdt<unsigned char>::intAdtMemToAscii(w, false, fileName)) ||
      (rc = w.write_integer(bBox.xlo())) || (rc = w.write_space()) ||
      (rc = w.write_integer(bBox.ylo())) || (rc = w.write_dissimilar_elem_separator()) ||
      (rc = w.write_integer(bBox.xhi())) || (rc = w.write_space()) ||
      (rc = w.write_integer(bBox.yhi())) || (rc = w.write_close_list_delimiter()))
    return ADT_TRACE(rc);
  return 0;
}

bool Raster24bAdt::equal(const baseAdt& other) const {
  return other.myType().baseType() == AdtInfo::_Raster24bAdt;
}
