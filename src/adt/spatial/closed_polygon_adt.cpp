// CLOSEDPOLYGON: the point array and its box, the stored and text forms, the
// display forms, and building a polygon point by point, from a chain or
// from a box. The predicates and measures are in polygon_predicates.cpp.
#include "closed_polygon_adt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "coord.h"
#include "rectangle_adt.h"
#include "scalar_shape.h"
#include "spatial_shape.h"

// Owns an array of x, y pairs described by two counts, numPoints in use and curMaxPoints of room,
// and keeps a box beside it that each successful change brings into step. Text, stored bytes,
// rectangles and chains are taken in the same order: ReSize makes the room, the pairs are filled
// in, and numPoints is set last. The box then comes from setBbox, from the stored header or from a
// union with the added part. Writers walk the first numPoints pairs, and the two display strings
// stop at the length of the caller's buffer. The array belongs to one polygon at a time, and
// swapPoints hands it over whole.
ClosedPolygonAdt::~ClosedPolygonAdt() { delete[] endPoints; }

uint32_t ClosedPolygonAdt::instanceSize() const {
  // Counts the room, not the points in use: 2500 points read from text sit in room for 4000 and
  // add 32000 bytes. The size of baseAdt is taken off because baseInstanceSize already stands for
  // that part.
  return baseInstanceSize() + static_cast<uint32_t>(sizeof(ClosedPolygonAdt) - sizeof(baseAdt)) +
         8 * curMaxPoints;
}

baseAdt* ClosedPolygonAdt::dupBaseType() { return newValue<ClosedPolygonAdt>(); }

int ClosedPolygonAdt::ReSize(uint32_t count) {
  if (count == 0) {
    // No array, so no point in use either.
    delete[] endPoints;
    endPoints = nullptr;
    curMaxPoints = 0;
    numPoints = 0;
    return 0;
  }
  // Enough room already: the array stays where it is and numPoints is untouched, so callers set
  // the count themselves.
  if (count <= curMaxPoints) return 0;
  if (count > kMaxPoints) return adtALLOCATION_FAILED;
  // The new array is obtained before the old one is freed, so a failure leaves the polygon intact.
  // Its values beyond the old room are indeterminate until a caller writes them.
  auto* p = new (std::nothrow) int32_t[2 * static_cast<size_t>(count)];
  if (p == nullptr) return adtALLOCATION_FAILED;
  // All the old room: a text read fills points beyond numPoints before it
  // sets the count.
  if (endPoints != nullptr) std::memcpy(p, endPoints, 8 * static_cast<size_t>(curMaxPoints));
  delete[] endPoints;
  endPoints = p;
  curMaxPoints = count;
  return 0;
}

int ClosedPolygonAdt::setBbox() {
  if (numPoints == 0) {
    bBox = TarvRectangle(0, 0, 0, 0);
    return 0;
  }
  // Starts from the first point, not from zero, which would stretch the box to the origin: the
  // single point (5, 5) must give (5, 5, 5, 5).
  int32_t xlo = endPoints[0], xhi = xlo, ylo = endPoints[1], yhi = ylo;
  for (uint32_t i = 1; i < numPoints; ++i) {
    const int32_t px = endPoints[2 * i], py = endPoints[2 * i + 1];
    xlo = px < xlo ? px : xlo;
    xhi = px > xhi ? px : xhi;
    ylo = py < ylo ? py : ylo;
    yhi = py > yhi ? py : yhi;
  }
  bBox = TarvRectangle(xlo, ylo, xhi, yhi);
  return 0;
}

int ClosedPolygonAdt::set(int32_t count, const int32_t* coords) {
  if (count < 0 || (count > 0 && coords == nullptr)) return ADT_SAVE_ERROR(adtFAILURE);
  // A count of 0 frees the array here, which is why coords may be null in that case.
  if (int rc = ReSize(static_cast<uint32_t>(count))) return ADT_TRACE(rc);
  // memmove allows coords to overlap this array, but only when count already fits: growing frees
  // the old array before the copy.
  if (count > 0 && coords != endPoints)
    std::memmove(endPoints, coords, 8 * static_cast<size_t>(count));
  numPoints = static_cast<uint32_t>(count);
  return setBbox();
}

void ClosedPolygonAdt::setToBox(const TarvRectangle& b) {
  const int32_t xlo = b.xlo(), ylo = b.ylo(), xhi = b.xhi(), yhi = b.yhi();
  // Four points of a value's own: the callers cannot go on without them.
  SPATIAL_CHECK(ReSize(4) == 0);
  // The corners go round the rectangle, so neighbours in the list share a side and the implicit
  // closing edge is the fourth one. For the box (0, 0, 10, 5) they are 0 0, 0 5, 10 5, 10 0.
  const int32_t corners[] = {xlo, ylo, xlo, yhi, xhi, yhi, xhi, ylo};
  std::memcpy(endPoints, corners, sizeof corners);
  numPoints = 4;
  setBbox();
}

ClosedPolygonAdt& ClosedPolygonAdt::operator=(const RectangleAdt& r) {
  TarvRectangle b;
  r.mbr(b);
  setToBox(b);
  return *this;
}

int ClosedPolygonAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // Dropping the count first is what makes every failure below leave no points; n counts the
  // points read, and numPoints takes it only after the closing delimiter.
  numPoints = 0;
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (curMaxPoints == 0)
    if (int rc = ReSize(kFirstRoom)) return ADT_TRACE(rc);
  const AsciiStream::Delimiter& close = r.close_list_delimiter();
  if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  uint32_t n = 0;
  if (!close.looking_at(r)) {
    for (;;) {
      if (n == curMaxPoints) {
        // Doubles the room but stops at kMaxPoints. The comparison with half the limit comes
        // before the multiplication, so the product cannot pass the limit; room equals
        // curMaxPoints only when the limit has been reached.
        const uint32_t room = curMaxPoints > kMaxPoints / 2 ? kMaxPoints : 2 * curMaxPoints;
        if (room == curMaxPoints) return ADT_TRACE(adtALLOCATION_FAILED);
        if (int rc = ReSize(room)) return ADT_TRACE(rc);
      }
      int px, py;
      if (int rc = r.read_integer_pair(px, py, AsciiStream::space, AsciiStream::none, false))
        return ADT_TRACE(rc);
      endPoints[2 * n] = px;
      endPoints[2 * n + 1] = py;
      ++n;
      if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
      if (close.looking_at(r)) break;
      // A separator always leads back to reading another pair, so a trailing one, as in "<0 0,>",
      // fails as a bad integer instead of ending the list.
      if (int rc = r.read_list_separator()) return ADT_TRACE(rc);
    }
  }
  if (int rc = r.read_close_list_delimiter()) return ADT_TRACE(rc);
  numPoints = n;
  return setBbox();
}

int ClosedPolygonAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  for (uint32_t i = 0; i < numPoints; ++i) {
    if (i > 0)
      if (int rc = w.write_list_separator()) return ADT_TRACE(rc);
    if (int rc = w.write_integer(endPoints[2 * i])) return ADT_TRACE(rc);
    w.write_space();
    if (int rc = w.write_integer(endPoints[2 * i + 1])) return ADT_TRACE(rc);
  }
  if (int rc = w.write_close_list_delimiter()) return ADT_TRACE(rc);
  return 0;
}

int ClosedPolygonAdt::memToDb() {
  // Cannot wrap in 32 bits because ReSize refuses more than kMaxPoints points: 20 + 8 * 268435453
  // is 2147483644, just inside an int.
  allocate(kHeaderSize + 8 * numPoints);
  int len = 0;
  return memToDb(_data, len);
}

int ClosedPolygonAdt::memToDb(char* buf, int& len) {
  w_be::store32(buf, numPoints);
  spatial::storeI32(buf + 4, bBox.xlo());
  spatial::storeI32(buf + 8, bBox.ylo());
  spatial::storeI32(buf + 12, bBox.xhi());
  spatial::storeI32(buf + 16, bBox.yhi());
  spatial::storeBigEndian32(buf + kHeaderSize, reinterpret_cast<const uint32_t*>(endPoints),
                            2 * static_cast<size_t>(numPoints));
  len = static_cast<int>(kHeaderSize + 8 * numPoints);
  return 0;
}

int ClosedPolygonAdt::readStored(const char* bytes, int& len, bool littleSender) {
  // The count is checked against the bytes given before anything is read
  // or allocated for it; the sum cannot overflow in 64 bits.
  if (bytes == nullptr || len < kHeaderSize) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t n = spatial::loadU32(bytes, littleSender);
  // The count 0x20000000 needs 4294967316 bytes here; in 32 bits the sum would come out as 20 and
  // pass the length test below.
  const int64_t need = kHeaderSize + 8 * int64_t{n};
  if (len < need) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // need <= len, so n <= kMaxPoints.
  if (int rc = ReSize(n)) return ADT_TRACE(rc);
  bBox = TarvRectangle(
      spatial::loadI32(bytes + 4, littleSender), spatial::loadI32(bytes + 8, littleSender),
      spatial::loadI32(bytes + 12, littleSender), spatial::loadI32(bytes + 16, littleSender));
  const char* p = bytes + kHeaderSize;
  const size_t values = 2 * static_cast<size_t>(n);
  // Reads the unsigned 32-bit values straight into the signed array, which keeps their bits, so
  // negative coordinates survive.
  auto* out = reinterpret_cast<uint32_t*>(endPoints);
  if (littleSender) {
    for (size_t i = 0; i < values; ++i) out[i] = spatial::loadU32(p + 4 * i, true);
  } else {
    spatial::loadBigEndian32(p, out, values);
  }
  // Set only after the points are in place. Each failure returns before the box, the count or len
  // has changed.
  numPoints = n;
  len = static_cast<int>(need);
  return 0;
}

int ClosedPolygonAdt::dbToMem(const char* bytes, int& len, bool) {
  return readStored(bytes, len, false);
}

int ClosedPolygonAdt::deLinearize(uint16_t littleEndianSender, const char* bytes, int& len,
                                  bool share) {
  if (littleEndianSender == 0) {
    // Goes through the virtual dbToMem, so a derived class that overrides it also reads its
    // big-endian form here. The little-endian branch calls readStored directly.
    if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
    return 0;
  }
  return readStored(bytes, len, true);
}

int ClosedPolygonAdt::estSize(const char* bytes, int len, int& size) {
  if (bytes == nullptr || len < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Only the four count bytes are needed, so len is not compared with the result. The largest
  // count accepted is 268435453, and size is left alone on failure.
  const int64_t need = kHeaderSize + 8 * int64_t{w_be::load32(bytes)};
  if (need > INT32_MAX) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = static_cast<int>(need);
  return 0;
}

int ClosedPolygonAdt::estDbSize(int& size) {
  size = static_cast<int>(kHeaderSize + 8 * numPoints);
  return 0;
}

int ClosedPolygonAdt::print(const char* label) {
  std::printf("%s :\n", label != nullptr ? label : "");
  std::printf("\tNum.     x-coord    y-coord\n");
  std::printf("\t----- ---------- ----------\n");
  for (uint32_t i = 0; i < numPoints; ++i)
    std::printf("\t%5u %10d %10d\n", i, endPoints[2 * i], endPoints[2 * i + 1]);
  return 0;
}

int ClosedPolygonAdt::displayOverflow(char* buf, int32_t len, int32_t pos) const {
  // The terminator goes at pos, or on the last byte when pos lies beyond the buffer; a null or
  // empty buffer is not written to.
  if (buf != nullptr && len > 0) buf[pos < len ? pos : len - 1] = '\0';
  return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
}

int ClosedPolygonAdt::memToPGStr(char* buf, int32_t len, bool) {
  // "()" and the NUL at the least.
  if (buf == nullptr || len < 3) {
    // With two bytes the result is "(" and the NUL, with one byte just the NUL.
    if (buf != nullptr && len >= 2) buf[0] = '(';
    return displayOverflow(buf, len, len >= 2 ? 1 : 0);
  }
  int32_t pos = 0;
  buf[pos++] = '(';
  pos = putPoints(buf, len, pos);
  // These two writes need no length test: putPoints stops while two bytes are still free, and len
  // is at least 3 here.
  buf[pos++] = ')';
  buf[pos] = '\0';
  return 0;
}

int32_t ClosedPolygonAdt::putPoints(char* buf, int32_t len, int32_t pos) const {
  // The longest piece, a comma and two values of eleven characters with a comma between them,
  // takes 24 characters and the NUL.
  char text[32];
  // The triangle 0 0, 10 0, 0 10 in 15 bytes, starting at pos 1: "0,0" needs 1 + 3 + 2 = 6 and
  // fits, ",10,0" needs 4 + 5 + 2 = 11 and fits, ",0,10" needs 9 + 5 + 2 = 16 and does not. The
  // caller ends up with "(0,0,10,0)".
  for (uint32_t i = 0; i < numPoints; ++i) {
    const int n = std::snprintf(text, sizeof text, i == 0 ? "%d,%d" : ",%d,%d", endPoints[2 * i],
                                endPoints[2 * i + 1]);
    // Room for the point, ")" and the NUL; the points after the first that
    // does not fit are left out.
    if (int64_t{pos} + n + 2 > len) break;
    std::memcpy(buf + pos, text, static_cast<size_t>(n));
    pos += n;
  }
  return pos;
}

int ClosedPolygonAdt::memToTVStr(char* buf, int32_t len, coord_cl* view, bool) {
  if (view == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  if (buf == nullptr || len < 1) return displayOverflow(buf, len, 0);
  int32_t pos = 0;
  // Also what a polygon without points shows: the padding loop below then writes "-1 -1 " three
  // times.
  int32_t lastX = -1, lastY = -1;
  int emitted = 0;
  char text[32];
  // An append needs room for its text and the NUL after it.
  auto append = [&](int32_t sx, int32_t sy) {
    const int n = std::snprintf(text, sizeof text, "%d %d ", sx, sy);
    // Equality fails too, as the NUL would have no byte. In 5 bytes "0 0 " fits with 4 < 5, the
    // next point does not, and the text is cut at 4.
    if (int64_t{pos} + n >= len) return false;
    std::memcpy(buf + pos, text, static_cast<size_t>(n));
    pos += n;
    lastX = sx;
    lastY = sy;
    ++emitted;
    return true;
  };
  for (uint32_t i = 0; i < numPoints; ++i) {
    const int32_t sx = view->laeaxToScrX(endPoints[2 * i]);
    const int32_t sy = view->laeayToScrY(endPoints[2 * i + 1]);
    // Drops only neighbours that fall on the same screen point; a later return to an earlier point
    // is written again.
    if (sx == lastX && sy == lastY) continue;
    if (!append(sx, sy)) return displayOverflow(buf, len, pos);
  }
  // Repeats the last screen point until there are three, for polygons that collapse to one or two
  // on the screen.
  while (emitted < 3)
    if (!append(lastX, lastY)) return displayOverflow(buf, len, pos);
  buf[pos] = '\0';
  return 0;
}

int ClosedPolygonAdt::memToTVScr(double*& out, int& count, const coord_cl& view,
                                 int tolerance) const {
  count = 0;
  if (numPoints == 0) return 0;
  // Two values for each point and two for the closing one; the fixed 8 covers one or two points.
  const size_t room = numPoints <= 2 ? 8 : 2 * static_cast<size_t>(numPoints) + 2;
  auto* a = new (std::nothrow) double[room];
  SPATIAL_CHECK(a != nullptr);
  bool everyPointOff = true;
  size_t k = screenPoints(a, view, tolerance, everyPointOff);
  // Reading a[k - 2] is valid because screenPoints keeps the first point and numPoints is not 0
  // here. The outline is closed only if it does not already end where it began: a square gives 8
  // values and becomes 10.
  if (a[k - 2] != a[0] || a[k - 1] != a[1]) {
    a[k] = a[0];
    a[k + 1] = a[1];
    k += 2;
  }
  // The six values include the closing point, so two distinct points pass with exactly 6, while a
  // single point stays at 2 and is dropped.
  if (k < 6 || everyPointOff) {
    delete[] a;
    return 0;
  }
  out = a;
  count = static_cast<int>(k);
  return 0;
}

size_t ClosedPolygonAdt::screenPoints(double* a, const coord_cl& view, int tolerance,
                                      bool& everyPointOff) const {
  size_t k = 0;
  int32_t lastX = 0, lastY = 0;
  for (uint32_t i = 0; i < numPoints; ++i) {
    const int32_t sx = view.laeaxToScrX(endPoints[2 * i]);
    const int32_t sy = view.laeayToScrY(endPoints[2 * i + 1]);
    // Tested before the tolerance skip, so a point that is left out of the outline still counts as
    // visible. One point with both coordinates at or above 0 is enough.
    if (sx >= 0 && sy >= 0) everyPointOff = false;
    // Compares with the last kept point, not the previous one, so small steps add up. With
    // tolerance 2, the x values 0, 1, 2, 10 keep 0 and 10. A move beyond the tolerance on either
    // axis, in either direction, keeps the point.
    const bool keep = i == 0 || spatial::diff(sx, lastX) > tolerance ||
                      spatial::diff(lastX, sx) > tolerance ||
                      spatial::diff(sy, lastY) > tolerance || spatial::diff(lastY, sy) > tolerance;
    if (!keep) continue;
    a[k++] = sx;
    a[k++] = sy;
    lastX = sx;
    lastY = sy;
  }
  return k;
}

int ClosedPolygonAdt::addPoint(int32_t px, int32_t py) {
  // Takes the case of no array at all, where doubling a room of 0 would gain nothing.
  if (numPoints == 0 && curMaxPoints < kFirstRoom) {
    if (int rc = ReSize(kFirstRoom)) return ADT_TRACE(rc);
  } else if (numPoints == curMaxPoints) {
    if (curMaxPoints >= kMaxPoints) return ADT_TRACE(adtALLOCATION_FAILED);
    // Room left by an exact-size read or set doubles from there: a triangle with room for 3 grows
    // to 6.
    const uint32_t room = curMaxPoints > kMaxPoints / 2 ? kMaxPoints : 2 * curMaxPoints;
    if (int rc = ReSize(room)) return ADT_TRACE(rc);
  }
  // Nothing of the polygon's value has changed up to here, so the failures above leave its points
  // and box as they were.
  endPoints[2 * numPoints] = px;
  endPoints[2 * numPoints + 1] = py;
  // The box of the points in use: the first point's own, whatever box a
  // polygon without points carried.
  const TarvRectangle b(px, py, px, py);
  if (numPoints == 0)
    bBox = b;
  else
    bBox += b;
  ++numPoints;
  return 0;
}

int ClosedPolygonAdt::joinLine(const ClosedPolygonAdt& line) {
  if (&line == this) {
    // The chain's points are read while this array grows: join a copy.
    ClosedPolygonAdt copy;
    if (int rc = copy.set(static_cast<int32_t>(numPoints), endPoints)) return ADT_TRACE(rc);
    if (int rc = joinLine(copy)) return ADT_TRACE(rc);
    return 0;
  }
  const uint32_t n = numPoints, m = line.numPts();
  TarvRectangle lineBox;
  if (int rc = line.mbr(lineBox)) return ADT_TRACE(rc);
  if (n == 0) {
    if (int rc = ReSize(m)) return ADT_TRACE(rc);
    if (m > 0) std::memcpy(endPoints, line.endPts(), 8 * static_cast<size_t>(m));
    numPoints = m;
    bBox = lineBox;
    return 0;
  }
  const int32_t lx = endPoints[2 * (n - 1)], ly = endPoints[2 * (n - 1) + 1];
  const bool forward = m > 0 && line.x(0) == lx && line.y(0) == ly;
  // Forward wins when both ends of the chain match, as they do for a closed one; its points are
  // then appended in their own order.
  const bool reverse = !forward && m > 0 && line.x(m - 1) == lx && line.y(m - 1) == ly;
  if (!forward && !reverse) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  // Summed in 64 bits before the 32-bit n + m - 1 is used below. m is at least 1 here, since an
  // empty chain matches neither end.
  if (int64_t{n} + m - 1 > kMaxPoints) return ADT_TRACE(adtALLOCATION_FAILED);
  if (int rc = ReSize(n + m - 1)) return ADT_TRACE(rc);
  // Writing starts at index n - 1, so the shared point is overwritten with the same values and not
  // repeated. Joining "10 10,10 0" to "0 0,10 0" runs in reverse: (10, 0) lands on index 1 and
  // (10, 10) on index 2, giving 3 points.
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t from = forward ? k : m - 1 - k;
    endPoints[2 * (n - 1 + k)] = line.x(from);
    endPoints[2 * (n - 1 + k) + 1] = line.y(from);
  }
  numPoints = n + m - 1;
  bBox += lineBox;
  return 0;
}

void ClosedPolygonAdt::swapPoints(ClosedPolygonAdt& o) {
  std::swap(numPoints, o.numPoints);
  // Must move together with endPoints, since ReSize and addPoint trust it as the size of that
  // array.
  std::swap(curMaxPoints, o.curMaxPoints);
  std::swap(endPoints, o.endPoints);
  std::swap(bBox, o.bBox);
  std::swap(curDistance, o.curDistance);
}

int ClosedPolygonAdt::hashKey(AdtKey& key) {
  // The key holds only the box, so different polygons with the same box get equal keys; a match
  // does not show that the points are equal.
  key.copy(AdtKey::_BoundingBoxKey, 16, bBox.kval());
  return 0;
}

int ClosedPolygonAdt::mbr(TarvRectangle& b) const {
  if (&b != &bBox) b = bBox;
  return 0;
}
