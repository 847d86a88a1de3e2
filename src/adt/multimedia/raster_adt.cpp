// The raster value: its text and stored forms, display strings, hash key and
// bounding box (the raster functions are in raster_function.cpp).
#include "raster_adt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "scalar_shape.h"
#include "w_endian.h"

namespace {

// The raster test compares the printed line letter for letter, so a change to this text must be
// made there too.
constexpr const char* kWarning = "WARNING - FUNCTION NOT IMPLEMNTED";

// Adding 3 and clearing the two low bits gives the next multiple of 4: 41 becomes 44, and 44 stays
// 44.
uint32_t roundUp4(uint32_t n) { return (n + 3) & ~uint32_t{3}; }

}  // namespace

// The starting box has its high corner below its low one, a width and height of -1, which cellsFit
// accepts only for a raster without cells.
template <typename T>
RasterArrAdt<T>::RasterArrAdt() : bBox(0, 0, -1, -1) {}

template <typename T>
baseAdt* RasterArrAdt<T>::dupBaseType() {
  return newValue<RasterArrAdt<T>>();
}

template <typename T>
AdtInfo::AttrType RasterArrAdt<T>::myDataType() const {
  // The cell size alone picks the type, so an instance for another cell type would report itself
  // as RASTER16. RASTER24 shares the one-byte instance and has to override this.
  return AdtInfo::AttrType(sizeof(T) == 1 ? AdtInfo::_Raster8bAdt : AdtInfo::_Raster16bAdt);
}

template <typename T>
void RasterArrAdt<T>::reset() {
  bBox = TarvRectangle(0, 0, -1, -1);
  NArrayAdt<T>::reset();
}

template <typename T>
void RasterArrAdt<T>::reset_params() {
  NArrayAdt<T>::reset_params();
  // Replaces whatever rank the array's own reset leaves. The loop clears every size, the third
  // included, so RASTER24's override only has to set its rank afterwards.
  this->arrRank = 2;
  for (uint32_t& d : this->arrDimSzs) d = 0;
}

template <typename T>
uint32_t RasterArrAdt<T>::xCellLen() const {
  if (x_cells() == 0) return 0;
  // The difference is taken in 64 bits because a box from -2147483648 to 2147483647 is 4294967295
  // wide, too much for an int but not for uint32_t. The division rounds down: a width of 50 over 3
  // columns gives 16.
  return static_cast<uint32_t>(bBox.xhi() - int64_t{bBox.xlo()}) / x_cells();
}

template <typename T>
uint32_t RasterArrAdt<T>::yCellLen() const {
  if (y_cells() == 0) return 0;
  return static_cast<uint32_t>(bBox.yhi() - int64_t{bBox.ylo()}) / y_cells();
}

template <typename T>
bool RasterArrAdt<T>::cellsFit(uint32_t rows, uint32_t cols, const TarvRectangle& box) {
  // One count of 0 beside a non-zero one is refused whatever the box; 0 by 0 passes before the box
  // is looked at.
  if (rows == 0 || cols == 0) return rows == 0 && cols == 0;
  // In 64 bits: a box given high corner first is negative, never a large
  // unsigned width.
  return int64_t{box.xhi()} - box.xlo() >= cols && int64_t{box.yhi()} - box.ylo() >= rows;
}

template <typename T>
bool RasterArrAdt<T>::gridIsSound(uint32_t rows, uint32_t cols, const TarvRectangle& box) {
  // This call and the test for no rows must come before the remainders, since together they rule
  // out a modulo by 0. With 3 columns a width of 30 passes, while 31 leaves 1 and is refused.
  if (!cellsFit(rows, cols, box)) return false;
  if (rows == 0) return true;
  return (int64_t{box.xhi()} - box.xlo()) % cols == 0 &&
         (int64_t{box.yhi()} - box.ylo()) % rows == 0;
}

template <typename T>
bool RasterArrAdt<T>::shapeIsSound() const {
  // A value never filled still has the array's rank 1 and no elements.
  if (this->arrRank == 1) return this->arrDimSzs[0] == 0;
  return this->arrRank == 2;
}

template <typename T>
int RasterArrAdt<T>::adtAsciiToMem(AsciiReader& r) {
  AsciiConversion conversion(r, "RasterArrAdt");
  this->reset();
  this->arrRank = 2;
  int rc;
  if ((rc = r.read_open_list_delimiter()) || (rc = r.read_embedded_open_list_delimiter()))
    return ADT_TRACE(rc);
  unsigned x = 0, y = 0;
  if ((rc = r.read_uinteger(x, r.list_separator(), false))) return ADT_TRACE(rc);
  // The text names columns first but the array keeps rows first, so "<3,2>" ends as sizes {2, 3}.
  // Both counts are stored before the array's reader is called for the cells.
  this->arrDimSzs[1] = x;
  if ((rc = r.read_uinteger(y, r.embedded_close_list_delimiter(), false))) return ADT_TRACE(rc);
  this->arrDimSzs[0] = y;
  if ((rc = r.read_dissimilar_elem_separator())) return ADT_TRACE(rc);
  if ((rc = NArrayAdt<T>::intAdtAsciiToMem(r, false))) return ADT_TRACE(rc);
  if ((rc = r.read_dissimilar_elem_separator())) return ADT_TRACE(rc);
  int lx, ly, hx, hy;
  if ((rc = r.read_embedded_open_list_delimiter()) ||
      (rc = r.read_integer_pair(lx, ly, AsciiStream::space, r.list_separator(), false)) ||
      (rc = r.read_integer_pair(hx, hy, AsciiStream::space, r.embedded_close_list_delimiter(),
                                false)))
    return ADT_TRACE(rc);
  bBox = TarvRectangle(lx, ly, hx, hy);
  if (!gridIsSound(y, x, bBox)) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  if ((rc = r.read_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::adtMemToAscii(AsciiWriter& w, const char* dataFileName) {
  // The tokens must keep the order adtAsciiToMem reads them in: columns before rows, then the
  // cells, then the low and high corners. Each chain stops at its first failing write and returns
  // that code.
  AsciiConversion conversion(w, "RasterArrAdt");
  int rc;
  if ((rc = w.write_open_list_delimiter()) || (rc = w.write_embedded_open_list_delimiter()) ||
      (rc = w.write_uinteger(x_cells())) || (rc = w.write_list_separator()) ||
      (rc = w.write_uinteger(y_cells())) || (rc = w.write_embedded_close_list_delimiter()) ||
      (rc = w.write_dissimilar_elem_separator()))
    return ADT_TRACE(rc);
  if ((rc = NArrayAdt<T>::intAdtMemToAscii(w, false, dataFileName))) return ADT_TRACE(rc);
  if ((rc = w.write_dissimilar_elem_separator()) || (rc = w.write_embedded_open_list_delimiter()) ||
      (rc = w.write_integer(bBox.xlo())) || (rc = w.write_space()) ||
      (rc = w.write_integer(bBox.ylo())) || (rc = w.write_list_separator()) ||
      (rc = w.write_integer(bBox.xhi())) || (rc = w.write_space()) ||
      (rc = w.write_integer(bBox.yhi())) || (rc = w.write_embedded_close_list_delimiter()) ||
      (rc = w.write_close_list_delimiter()))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::memToDb() {
  // A local shape whose elements are not all held would size the buffer
  // for them before the array's writer refuses it: refused first.
  if (this->islocal() && !this->isEmpty()) {
    // The product is taken in 64 bits, so two large 32-bit counts do not wrap to a small number
    // that happens to match the elements held.
    uint64_t count = 1;
    for (uint32_t i = 0; i < this->arrRank; ++i) count *= this->arrDimSzs[i];
    if (this->localElementCount() != count) return ADT_SAVE_ERROR(adtINVALID_CALL);
  }
  // The buffer is sized for the padded record, because the overload called below writes the pad
  // bytes as well.
  this->allocate(roundUp4(rasterDbSize()));
  int len = 0;
  if (int rc = memToDb(this->_data, len)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::memToDb(char* buf, int& len) {
  // The caller must provide the rounded-up size, as estDbSize gives it; len is only an output here
  // and is not checked as a capacity.
  if (buf == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  const uint32_t size = rasterDbSize();
  len = static_cast<int>(roundUp4(size));
  char* p = buf;
  // The call moves p past the array's bytes, so the box goes straight after them.
  if (int rc = this->intMemToDb(p)) return ADT_TRACE(rc);
  const int32_t c[4] = {bBox.xlo(), bBox.ylo(), bBox.xhi(), bBox.yhi()};
  for (int i = 0; i < 4; ++i) w_be::store32(p + 4 * i, static_cast<uint32_t>(c[i]));
  // Clears the pad so that no stale buffer bytes reach the stored tuple. A RASTER16 of 3 by 2
  // cells takes 13 + 12 + 16 = 41 bytes, so 3 zeros follow.
  std::memset(buf + size, 0, static_cast<size_t>(len) - size);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::dbToMem(const char* bytes, int& len, bool share) {
  this->reset();
  // Each failure below leaves through this lambda, so a shape or cells already taken from a bad
  // record do not stay in the value.
  const auto refuse = [this](int rc) {
    this->deep_reset();
    return rc;
  };
  if (bytes == nullptr) return refuse(ADT_SAVE_ERROR(adtBAD_DATA_PTR));
  if (len < -1) return refuse(ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA));
  // An unknown length turns into the largest limit, so with -1 the caller vouches that the whole
  // record is there.
  const uint32_t avail = len == -1 ? UINT32_MAX : static_cast<uint32_t>(len);
  if (int rc = this->intDbToMem(bytes, avail, share)) return refuse(ADT_TRACE(rc));
  // The size comes from the shape just loaded and is also the box's offset: 25 for a RASTER16 of 3
  // by 2 cells. With 40 bytes available only 15 are left for the box, and the record is refused.
  // Testing avail < at first keeps the unsigned subtraction from wrapping.
  const uint32_t at = NArrayAdt<T>::_dbSize();
  // The box is read only when the record holds it.
  if (len != -1 && (avail < at || avail - at < 16))
    return refuse(ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA));
  const char* p = bytes + at;
  bBox = TarvRectangle(
      static_cast<int32_t>(w_be::load32(p)), static_cast<int32_t>(w_be::load32(p + 4)),
      static_cast<int32_t>(w_be::load32(p + 8)), static_cast<int32_t>(w_be::load32(p + 12)));
  // shapeIsSound is virtual, so RASTER24 applies its own rank rule here. The looser cellsFit is
  // used, not gridIsSound, because a LOWER_RES result may have a box that is not whole cells, such
  // as 31 wide over 3 columns.
  if (!shapeIsSound() || !cellsFit(y_cells(), x_cells(), bBox))
    return refuse(ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA));
  // Reports 41 for a record stored in 44 bytes, so a caller stepping through a tuple has to add
  // the pad itself.
  len = static_cast<int>(at + 16);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) {
  // The refusal comes before dbToMem resets anything, so the value and len keep what they had.
  if (swapByteOrder != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  return dbToMem(bytes, len, share);
}

template <typename T>
int RasterArrAdt<T>::estSize(const char* record, int avail, int& len) {
  len = 0;
  int n = 0;
  // Works from the record's bytes, not from this value. A negative avail is passed on as 0, as a
  // plain cast would make it a huge limit.
  if (int rc = this->intEstSize(record, avail > 0 ? static_cast<uint32_t>(avail) : 0, n))
    return ADT_TRACE(rc);
  len = static_cast<int>(roundUp4(static_cast<uint32_t>(n) + 16));
  return 0;
}

template <typename T>
int RasterArrAdt<T>::estDbSize(int& len) {
  len = static_cast<int>(roundUp4(rasterDbSize()));
  return 0;
}

template <typename T>
int RasterArrAdt<T>::memToPGStr(char* buf, int32_t len, bool) {
  char text[160];
  // The longest text is 83 characters (19 fixed, two counts of 10 digits, four coordinates of 11),
  // so it is never cut and n is its true length.
  const int n = std::snprintf(text, sizeof text, "(x:%u y:%u bbox: %d %d, %d %d )", x_cells(),
                              y_cells(), bBox.xlo(), bBox.ylo(), bBox.xhi(), bBox.yhi());
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

template <typename T>
int RasterArrAdt<T>::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::print(const char* name) {
  std::printf("%s :\n\tbounding box: (low_x, low_y, high_x, high_y)\n\t%d %d \t%d %d\n",
              name != nullptr ? name : "", bBox.xlo(), bBox.ylo(), bBox.xhi(), bBox.yhi());
  std::printf("x_cells: %u\ny_cells: %u\n", x_cells(), y_cells());
  return 0;
}

template <typename T>
bool RasterArrAdt<T>::equal(const baseAdt&) const {
  std::printf("%s\n", kWarning);
  return false;
}

template <typename T>
int RasterArrAdt<T>::hashKey(AdtKey& key) {
  TarvRectangle r;
  mbr(r);
  unsigned char bytes[16];
  const int32_t c[4] = {r.xlo(), r.ylo(), r.xhi(), r.yhi()};
  // Only the box enters the key, so rasters with different cells over the same box share one.
  // Negative coordinates keep their two's complement bits: -30 is stored as FF FF FF E2.
  for (int i = 0; i < 4; ++i) w_be::store32(bytes + 4 * i, static_cast<uint32_t>(c[i]));
  key.copy(AdtKey::_BoundingBoxKey, static_cast<int32_t>(sizeof bytes), bytes);
  return 0;
}

template <typename T>
int RasterArrAdt<T>::mbr(TarvRectangle& box) const {
  if (&box != &bBox) box = bBox;
  return 0;
}

// These lines must follow the definitions above, since an explicit instantiation covers only
// members already defined at that point. Another cell type needs a line here and its extern
// counterpart in the header.
template class RasterArrAdt<unsigned char>;
template class RasterArrAdt<unsigned short>;
