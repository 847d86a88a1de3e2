// Fuzz target: the stored forms of the spatial types, which tuples, peers
// and result pages hand in. The first byte picks the sender's byte order
// (bit 0) and the sharing flag (bit 1); the rest is a CLOSEDPOLYGON's stored
// form, also offered to POLYLINE, SWCHEESEPOLY, POINT, RECTANGLE and CIRCLE.
// A form is taken or refused with adtCORRUPT_ADT_DATA, the value then
// unchanged; a polygon taken must store back to the bytes it used, read back
// from its text, fit its display strings into any buffer, and answer its
// predicates as every pair of edges tested one by one does; a polygon with
// holes taken must store back to the bytes it used and answer its
// predicates and the edge sweep without a stop.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "coord.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "swiss_cheese_polygon_adt.h"
#include "value_types.h"

namespace {

// The bytes with every 32-bit field reversed: a little-endian sender's.
std::string reversedFields(const std::string& s) {
  std::string r = s;
  for (size_t at = 0; at + 4 <= r.size(); at += 4) {
    std::swap(r[at], r[at + 3]);
    std::swap(r[at + 1], r[at + 2]);
  }
  return r;
}

// Every display string in every buffer size up to its length: 0 or the
// overflow, terminated within the buffer, nothing written past it.
void check_display(ClosedPolygonAdt& p) {
  coord_cl view(-1000, 1000, -1000, 1000, 640, 480);
  for (int32_t size = 0; size < 48; ++size) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    int rc = p.memToPGStr(buf.data(), size, false);
    FUZZ_CHECK(rc == 0 || rc == adtPGSTR_BUF_OVERFLOW);
    FUZZ_CHECK(buf[static_cast<size_t>(size)] == '#');
    if (size > 0) FUZZ_CHECK(std::memchr(buf.data(), '\0', static_cast<size_t>(size)) != nullptr);
    rc = p.memToTVStr(buf.data(), size, &view, false);
    FUZZ_CHECK(rc == 0 || rc == adtPGSTR_BUF_OVERFLOW);
    FUZZ_CHECK(buf[static_cast<size_t>(size)] == '#');
    if (size > 0) FUZZ_CHECK(std::memchr(buf.data(), '\0', static_cast<size_t>(size)) != nullptr);
  }
  double* out = nullptr;
  int count = -1;
  FUZZ_CHECK(p.memToTVScr(out, count, view, 1) == 0);
  FUZZ_CHECK(count == 0 || (count >= 6 && count <= 2 * static_cast<int>(p.numPts()) + 2) ||
             (p.numPts() <= 2 && count <= 8));
  if (count > 0) delete[] out;
}

// The edges of o against this polygon's, one pair at a time.
bool every_pair(const ClosedPolygonAdt& p, const ClosedPolygonAdt& o) {
  const uint32_t n = p.numPts(), m = o.numPts();
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t j = i + 1 == m ? 0 : i + 1;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t l = k + 1 == n ? 0 : k + 1;
      if (ClosedPolygonAdt::crosses(o.x(i), o.y(i), o.x(j), o.y(j), p.x(k), p.y(k), p.x(l),
                                    p.y(l)) ||
          ClosedPolygonAdt::overlaps(o.x(i), o.y(i), o.x(j), o.y(j), p.x(k), p.y(k), p.x(l),
                                     p.y(l)))
        return true;
    }
  }
  return false;
}

void check_polygon(ClosedPolygonAdt& p, const std::string& used, bool little) {
  // Stored back: the same bytes.
  FUZZ_CHECK(stored(p) == (little ? reversedFields(used) : used));
  int size = 0;
  FUZZ_CHECK(p.estDbSize(size) == 0 && size == static_cast<int>(used.size()));

  // Its text reads back to the same points.
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, &AsciiStream::tarv_loadfiles);
    FUZZ_CHECK(p.adtMemToAscii(w) == 0);
  }
  const std::string text = out.str();
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
  ClosedPolygonAdt again;
  FUZZ_CHECK(again.adtAsciiToMem(r) == 0);
  FUZZ_CHECK(again.numPts() == p.numPts());
  if (p.numPts() > 0)
    FUZZ_CHECK(std::memcmp(again.endPts(), p.endPts(), 8 * static_cast<size_t>(p.numPts())) == 0);

  check_display(p);

  // Predicates on a polygon's own points and edges; the edge tests skip
  // pairs of edges whose boxes are apart, which must change no answer.
  ClosedPolygonAdt square;
  const int32_t corners[] = {-100, -100, 100, -100, 100, 100, -100, 100};
  square.set(4, corners);
  FUZZ_CHECK(p.edgesIntersect(&square) == every_pair(p, square));
  FUZZ_CHECK(square.edgesIntersect(&p) == every_pair(square, p));
  if (p.numPts() <= 64) FUZZ_CHECK(again.edgesIntersect(&again) == every_pair(again, again));
  FUZZ_CHECK(p.equal(p) == (p.numPts() > 0));
  for (uint32_t i = 0; i < p.numPts() && i < 16; ++i) {
    const PointAdt q(p.x(i), p.y(i));
    // A vertex is on the outline: contained, not strictly inside, when the
    // box the form carried holds it.
    FUZZ_CHECK(again.contains(&q) && !again.strictlyContainsPoint(&q));
    p.contains(&q);
  }
  p.overlap(square);
  square.overlap(p);
  p.lessThan(square);
  p.greaterThan(square);
  RealAdt area;
  FUZZ_CHECK(p.area(area) == 0);
  FUZZ_CHECK(!(area.getRealVal() < 0));
  PointAdt origin;
  FUZZ_CHECK(p.minDistance(area, origin) == 0);
  Int4Adt count;
  ClosedPolygonAdt acc;
  FUZZ_CHECK(p.aggrBox(count, acc) == 0 && acc.numPts() == 4);
  FUZZ_CHECK(p.closest(count, acc, origin) == 0);
  Int4Adt dx(7), dy(-7);
  FUZZ_CHECK(p.shift(&dx, &dy, acc) == 0 && acc.numPts() == p.numPts());

  // The sweep and the circle's tests on any outline: answers, no stop.
  bool failed = true;
  p._lineXtion(&square, failed);
  square._lineXtion(&p, failed);
  const CircleAdt c(0, 0, 100);
  p.overlap(c);
  p.contains(&c);
  p.strictlyContains(&c);
  c.greaterThan(p);
}

// The same form as a polyline: taken exactly when the polygon takes it; its
// measures and tests on the open chain answer.
void check_polyline(const char* bytes, int n, uint16_t little, bool share, int polygonRc) {
  PolyLineAdt l;
  int len = n;
  const int rc = l.deLinearize(little, bytes, len, share);
  FUZZ_CHECK(rc == polygonRc);
  if (rc != 0) return;
  RealAdt out;
  FUZZ_CHECK(l.length(out) == 0 && !(out.getRealVal() < 0));
  PointAdt origin;
  FUZZ_CHECK(l.minDistance(out, origin) == 0 && !(out.getRealVal() < 0));
  ClosedPolygonAdt square;
  const int32_t corners[] = {-100, -100, 100, -100, 100, 100, -100, 100};
  square.set(4, corners);
  l.overlap(square);
  square.overlap(l);
  l.lessThan(square);
  const CircleAdt c(0, 0, 100);
  l.overlap(c);
  c.greaterThan(l);
  bool failed = true;
  l._lineXtion(&square, failed);
  coord_cl view(-1000, 1000, -1000, 1000, 640, 480);
  double* scr = nullptr;
  int count = -1;
  FUZZ_CHECK(l.memToTVScr(scr, count, view, 1) == 0);
  FUZZ_CHECK(count == 0 || (count >= 4 && count <= 2 * static_cast<int>(l.numPts())));
  if (count > 0) delete[] scr;
}

// The form as a polygon with holes: taken or refused, the value unchanged
// when refused; taken, it stores back to the bytes it used.
void check_holes(const char* bytes, int n, uint16_t little, bool share) {
  SwCheesePolyAdt v;
  {
    AsciiReader r("<0 0,5 0,5 5>, <2 1,3 1,3 2>");
    r.set_delimiter_scheme(&AsciiStream::tarv_string);
    FUZZ_CHECK(v.asciiToMem(r) == 0);
  }
  const std::string kept = stored(v);
  int len = n;
  const int rc = v.deLinearize(little, bytes, len, share);
  FUZZ_CHECK(rc == 0 || rc == adtCORRUPT_ADT_DATA);
  if (rc != 0) {
    FUZZ_CHECK(len == n && stored(v) == kept && v.numHls() == 1);
    return;
  }
  FUZZ_CHECK(len >= 28 && len <= n);
  const std::string used(bytes, static_cast<size_t>(len));
  FUZZ_CHECK(stored(v) == (little ? reversedFields(used) : used));
  if (little == 0) {
    int est = 0;
    FUZZ_CHECK(v.estSize(bytes, n, est) == 0 && est == len);
  }
  for (int32_t size = 0; size < 40; ++size) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    const int drc = v.memToPGStr(buf.data(), size, false);
    FUZZ_CHECK(drc == 0 || drc == adtPGSTR_BUF_OVERFLOW);
    FUZZ_CHECK(buf[static_cast<size_t>(size)] == '#');
    if (size > 0) FUZZ_CHECK(std::memchr(buf.data(), '\0', static_cast<size_t>(size)) != nullptr);
  }
  // Its text reads back, unless a hole lies outside the outline (the stored
  // form is not checked for that, the text is).
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, &AsciiStream::tarv_loadfiles);
    FUZZ_CHECK(v.adtMemToAscii(w) == 0);
  }
  const std::string text = out.str();
  {
    AsciiReader r(text.c_str());
    r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    SwCheesePolyAdt again;
    const int trc = again.adtAsciiToMem(r);
    FUZZ_CHECK(trc == 0 || trc == adtINPUT_DATA_CORRUPT);
    if (trc == 0) FUZZ_CHECK(again.numHls() == v.numHls());
  }
  ClosedPolygonAdt square;
  const int32_t corners[] = {-100, -100, 100, -100, 100, 100, -100, 100};
  square.set(4, corners);
  const CircleAdt c(0, 0, 100);
  const PointAdt origin;
  for (const baseAdt* o : {static_cast<const baseAdt*>(&square), static_cast<const baseAdt*>(&c),
                           static_cast<const baseAdt*>(&origin), static_cast<const baseAdt*>(&v)}) {
    v.equal(*o);
    v.lessThan(*o);
    v.greaterThan(*o);
    v.overlap(*o);
    o->overlap(v);
    o->equal(v);
  }
  RealAdt area;
  FUZZ_CHECK(v.area(area) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_value_types types(useSpatialTypes);
  if (size == 0) return 0;
  const uint16_t little = data[0] & 1;
  const bool share = (data[0] & 2) != 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const int n = static_cast<int>(size - 1);

  {
    ClosedPolygonAdt p;
    const int32_t before[] = {1, 1, 2, 2};
    p.set(2, before);
    const std::string kept = stored(p);
    int len = n;
    const int rc = p.deLinearize(little, bytes, len, share);
    FUZZ_CHECK(rc == 0 || rc == adtCORRUPT_ADT_DATA);
    if (rc == 0) {
      FUZZ_CHECK(len >= ClosedPolygonAdt::kHeaderSize && len <= n);
      check_polygon(p, std::string(bytes, static_cast<size_t>(len)), little != 0);
    } else {
      FUZZ_CHECK(len == n && stored(p) == kept);
    }
    if (little == 0) {
      int est = 0;
      const int erc = p.estSize(bytes, n, est);
      FUZZ_CHECK(erc == 0 || erc == adtCORRUPT_ADT_DATA);
      if (rc == 0) FUZZ_CHECK(erc == 0 && est == len);
    }
    check_polyline(bytes, n, little, share, rc);
  }
  check_holes(bytes, n, little, share);
  // The fixed-size types take exactly their sizes.
  for (baseAdt* v : {static_cast<baseAdt*>(new PointAdt(5, 6)),
                     static_cast<baseAdt*>(new RectangleAdt(TarvRectangle(1, 2, 3, 4))),
                     static_cast<baseAdt*>(new CircleAdt(7, 8, 9))}) {
    std::unique_ptr<baseAdt> hold(v);
    const std::string kept = stored(*v);
    int len = n;
    const int rc = v->deLinearize(little, bytes, len, share);
    FUZZ_CHECK((rc == 0) == (static_cast<size_t>(n) == kept.size()));
    if (rc == 0) {
      const std::string used(bytes, static_cast<size_t>(n));
      FUZZ_CHECK(stored(*v) == (little ? reversedFields(used) : used));
    } else {
      FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA && stored(*v) == kept);
    }
  }
  types.em.Reset();
  return 0;
}
