// SWCHEESEPOLY: the hole array, the stored and text forms and the display
// forms. The predicates and measures are in swiss_cheese_predicates.cpp.
#include "swiss_cheese_polygon_adt.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "rectangle_adt.h"

// Keeps an outline polygon and a growable array of hole polygons, and converts them to and from
// text, stored bytes and display strings. numHoles counts the holes in use and curMaxHoles the
// constructed elements; ReSize never touches the first, so both readers make room as needed and
// set numHoles last when they succeed. _dbSize supplies the size that estDbSize and memToDb test
// against the 32-bit limit. The hash key and the box come from the outline alone.
SwCheesePolyAdt::~SwCheesePolyAdt() { ReSize(0); }

// ReSize(0) leaves numHoles as it was, so a caller that goes on using the value must set the count
// itself; readStored does so on both exits that follow its call.
int SwCheesePolyAdt::ReSize(uint32_t count) {
  if (count == 0) {
    delete[] holes;
    holes = nullptr;
    curMaxHoles = 0;
    return 0;
  }
  if (count <= curMaxHoles) return 0;
  auto* a = new (std::nothrow) ClosedPolygonAdt[count];
  if (a == nullptr) return adtALLOCATION_FAILED;
  // Each hole moves with its point array; the old elements own nothing.
  for (uint32_t i = 0; i < curMaxHoles; ++i) a[i].swapPoints(holes[i]);
  delete[] holes;
  holes = a;
  curMaxHoles = count;
  return 0;
}

// Spare elements beyond numHoles are counted too, because they are constructed and may still hold
// points from an earlier, longer value. The sum runs in 64 bits and is capped instead of wrapping.
uint32_t SwCheesePolyAdt::instanceSize() const {
  uint64_t n =
      baseInstanceSize() + sizeof numHoles + sizeof curMaxHoles + enclosingPolygon.instanceSize();
  for (uint32_t i = 0; i < curMaxHoles; ++i) n += holes[i].instanceSize();
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

int SwCheesePolyAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kReadSuffix);
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = enclosingPolygon.asciiToMem(r)) return ADT_TRACE(rc);
  // Growth doubles i, so the array must have at least one element before the loop. With the first
  // room of 20, the hole at index 20 asks for 40.
  if (curMaxHoles == 0)
    if (int rc = ReSize(kFirstRoom)) return ADT_TRACE(rc);
  if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  const AsciiStream::Delimiter& close = r.close_list_delimiter();
  for (uint32_t i = 0;; ++i) {
    if (close.looking_at(r)) {
      if (int rc = r.read_close_list_delimiter()) return ADT_TRACE(rc);
      // Set only once the closing delimiter is read, which is why a failure in any earlier step
      // keeps the old count.
      numHoles = i;
      return 0;
    }
    if (int rc = r.read_list_separator()) return ADT_TRACE(rc);
    if (i == curMaxHoles) {
      // Above this limit 2 * i would wrap in 32 bits and ask for too little room.
      if (curMaxHoles > UINT32_MAX / 2) return ADT_TRACE(adtALLOCATION_FAILED);
      if (int rc = ReSize(2 * i)) return ADT_TRACE(rc);
    }
    if (int rc = holes[i].asciiToMem(r)) return ADT_TRACE(rc);
    // The outline has to be read before the holes for this comparison to mean anything.
    if (!holes[i].lessThan(enclosingPolygon)) {
      r.set_error(adtINPUT_DATA_CORRUPT) << "Hole not contained in enclosing polygon";
      return adtINPUT_DATA_CORRUPT;
    }
    if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  }
}

int SwCheesePolyAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kWriteSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = enclosingPolygon.memToAscii(w)) return ADT_TRACE(rc);
  for (uint32_t i = 0; i < numHoles; ++i) {
    if (int rc = w.write_list_separator()) return ADT_TRACE(rc);
    w.write_space();
    if (int rc = holes[i].memToAscii(w)) return ADT_TRACE(rc);
  }
  if (int rc = w.write_close_list_delimiter()) return ADT_TRACE(rc);
  return 0;
}

// For an outline of 4 points and one hole of 3 this gives 8 + 20 + 8 * 7 + 20 = 104. The narrowed
// points is exact whenever the result is within INT32_MAX, so memToDb tests the result before it
// uses points.
int64_t SwCheesePolyAdt::_dbSize(uint32_t& points) const {
  uint64_t t = enclosingPolygon.numPts();
  for (uint32_t i = 0; i < numHoles; ++i) t += holes[i].numPts();
  points = static_cast<uint32_t>(t);
  return kHeaderSize + ClosedPolygonAdt::kHeaderSize + 8 * static_cast<int64_t>(t) +
         int64_t{ClosedPolygonAdt::kHeaderSize} * numHoles;
}

int SwCheesePolyAdt::estDbSize(int& size) {
  uint32_t points;
  const int64_t n = _dbSize(points);
  // A value read from text or stored bytes always fits; one built larger
  // has no stored form.
  if (n > INT32_MAX) return ADT_SAVE_ERROR(adtALLOCATION_FAILED);
  size = static_cast<int>(n);
  return 0;
}

// Looks at the two counts alone, not at whether the announced bytes are present; readStored checks
// that.
int SwCheesePolyAdt::estSize(const char* bytes, int len, int& size) {
  if (bytes == nullptr || len < 8) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const int64_t n = kHeaderSize + ClosedPolygonAdt::kHeaderSize + 8 * int64_t{w_be::load32(bytes)} +
                    int64_t{ClosedPolygonAdt::kHeaderSize} * w_be::load32(bytes + 4);
  if (n > INT32_MAX) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = static_cast<int>(n);
  return 0;
}

int SwCheesePolyAdt::memToDb(char* buf, int& len) {
  uint32_t points;
  const int64_t n = _dbSize(points);
  if (n > INT32_MAX) return ADT_SAVE_ERROR(adtALLOCATION_FAILED);
  len = static_cast<int>(n);
  w_be::store32(buf, points);
  w_be::store32(buf + 4, numHoles);
  char* at = buf + kHeaderSize;
  int part = 0;
  if (int rc = enclosingPolygon.memToDb(at, part)) return ADT_TRACE(rc);
  // Each polygon reports the bytes it wrote through part, which places the next one.
  at += part;
  for (uint32_t i = 0; i < numHoles; ++i) {
    if (int rc = holes[i].memToDb(at, part)) return ADT_TRACE(rc);
    at += part;
  }
  return 0;
}

int SwCheesePolyAdt::readStored(const char* bytes, int& len, bool littleSender) {
  // The length must be known: counts are never trusted without it.
  if (bytes == nullptr || len < kHeaderSize) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t t = spatial::loadU32(bytes, littleSender);
  const uint32_t h = spatial::loadU32(bytes + 4, littleSender);
  const int64_t total = kHeaderSize + ClosedPolygonAdt::kHeaderSize + 8 * int64_t{t} +
                        int64_t{ClosedPolygonAdt::kHeaderSize} * h;
  // A longer len is accepted: bytes after total are ignored and len is cut to total at the end.
  if (total > len) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Every component within the announced size, and their points T in all,
  // before anything changes: a form whose counts disagree is corrupt, and
  // would not store back to its own bytes. total <= len <= INT32_MAX, so
  // no sum below overflows.
  int64_t at = kHeaderSize, points = 0;
  for (uint64_t c = 0; c <= h; ++c) {
    if (at + ClosedPolygonAdt::kHeaderSize > total) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    const uint32_t n = spatial::loadU32(bytes + at, littleSender);
    points += n;
    at += ClosedPolygonAdt::kHeaderSize + 8 * int64_t{n};
    if (at > total) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  // If T says 12 where the parts hold 4 + 3 points, total is 144 but the walk ends at 104, within
  // bounds; only this comparison refuses the form.
  if (points != t) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // h is bounded by len / 20 here, so a huge announced count never reaches the allocation.
  if (int rc = ReSize(h)) return ADT_TRACE(rc);
  at = kHeaderSize;
  for (uint64_t c = 0; c <= h; ++c) {
    ClosedPolygonAdt& p = c == 0 ? enclosingPolygon : holes[c - 1];
    int part = static_cast<int>(total - at);
    if (int rc = p.deLinearize(littleSender ? 1 : 0, bytes + at, part, false)) {
      // Only running out of memory for points fails here.
      numHoles = 0;
      return ADT_TRACE(rc);
    }
    // part went in as the bytes left and must come back as the bytes this polygon used.
    at += part;
  }
  numHoles = h;
  len = static_cast<int>(total);
  return 0;
}

int SwCheesePolyAdt::print(const char* label) {
  std::printf("%s :\n", label != nullptr ? label : "");
  enclosingPolygon.print("enclosing polygon");
  for (uint32_t i = 0; i < numHoles; ++i) holes[i].print("hole");
  return 0;
}

int SwCheesePolyAdt::memToPGStr(char* buf, int32_t len, bool) {
  if (buf == nullptr || len < 1) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%u(", numHoles);
  // The count, "(", ")" and the NUL at the least.
  if (int64_t{n} + 2 > len) {
    // With len 3 and the text "1(", both characters and the NUL fit; with len 1 only the NUL does.
    const int32_t keep = n < len - 1 ? n : len - 1;
    std::memcpy(buf, text, static_cast<size_t>(keep));
    buf[keep] = '\0';
    return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  }
  std::memcpy(buf, text, static_cast<size_t>(n));
  int32_t pos = n;
  // The two writes below are not bounds-checked: they rely on putPoints stopping at len - 2 or
  // earlier.
  pos = enclosingPolygon.putPoints(buf, len, pos);
  buf[pos++] = ')';
  buf[pos] = '\0';
  return 0;
}

// Values that differ only in their holes share a key, so equal keys do not prove equal values.
int SwCheesePolyAdt::hashKey(AdtKey& key) { return enclosingPolygon.hashKey(key); }

int SwCheesePolyAdt::mbr(TarvRectangle& b) const { return enclosingPolygon.mbr(b); }

int SwCheesePolyAdt::mbr(RectangleAdt& r) const {
  r.set(enclosingPolygon.bbox());
  return 0;
}
