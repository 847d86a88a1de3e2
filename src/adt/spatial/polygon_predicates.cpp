// CLOSEDPOLYGON: the segment tests, point in polygon, containment, overlap,
// equality, the orderings, the measures, the aggregate steps and the
// dispatch of its functions. Every containment and overlap test begins with
// the inclusive test of the boxes.
#include <cmath>
#include <cstring>

#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "scalar_shape.h"
#include "spatial_calls.h"
#include "spatial_shape.h"

using spatial::kEpsilon;
using spatial::Kind;
using spatial::kindOf;

namespace {

// v lies within [min(a, b), max(a, b)], either bound met within kEpsilon.
inline bool within(double v, double a, double b) {
  const double lo = a < b ? a : b, hi = a < b ? b : a;
  return v >= lo - kEpsilon && v <= hi + kEpsilon;
}

// The directions of two segments. The differences are exact in double (33
// bits); their products are not, and the tests compare them with kEpsilon
// as doubles.
struct Directions {
  Directions(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
             int32_t y4)
      : dx1(static_cast<double>(spatial::diff(x2, x1))),
        dy1(static_cast<double>(spatial::diff(y2, y1))),
        dx2(static_cast<double>(spatial::diff(x4, x3))),
        dy2(static_cast<double>(spatial::diff(y4, y3))),
        vertical1(std::fabs(dx1) <= kEpsilon),
        vertical2(std::fabs(dx2) <= kEpsilon) {}
  bool parallel() const { return std::fabs(dx1 * dy2 - dy1 * dx2) <= kEpsilon; }

  const double dx1, dy1, dx2, dy2;
  const bool vertical1, vertical2;
};

bool segmentsCross(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int32_t x4, int32_t y4) {
  const Directions d(x1, y1, x2, y2, x3, y3, x4, y4);
  if (d.parallel()) return false;
  double cx, cy;
  if (!d.vertical1 && !d.vertical2) {
    const double m1 = d.dy1 / d.dx1, c1 = y1 - m1 * x1;
    const double m2 = d.dy2 / d.dx2, c2 = y3 - m2 * x3;
    cx = (c1 - c2) / (m2 - m1);
    cy = m1 * cx + c1;
  } else if (d.vertical1) {
    const double m2 = d.dy2 / d.dx2, c2 = y3 - m2 * x3;
    cx = x1;
    cy = m2 * x1 + c2;
  } else {
    const double m1 = d.dy1 / d.dx1, c1 = y1 - m1 * x1;
    cx = x3;
    cy = m1 * x3 + c1;
  }
  return within(cx, x1, x2) && within(cx, x3, x4) && within(cy, y1, y2) && within(cy, y3, y4);
}

bool pointOnSegment(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (px < (x1 < x2 ? x1 : x2) || px > (x1 < x2 ? x2 : x1)) return false;
  if (py < (y1 < y2 ? y1 : y2) || py > (y1 < y2 ? y2 : y1)) return false;
  // Exact: the differences take 33 bits, their products 66.
  const __int128 a = static_cast<__int128>(spatial::diff(px, x1)) * spatial::diff(y1, y2);
  const __int128 b = static_cast<__int128>(spatial::diff(py, y1)) * spatial::diff(x1, x2);
  return a == b;
}

bool segmentsOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                     int32_t x4, int32_t y4) {
  const Directions d(x1, y1, x2, y2, x3, y3, x4, y4);
  if (!d.parallel()) return false;
  const bool vertical1 = d.vertical1, vertical2 = d.vertical2;
  if (vertical1 != vertical2) {
    // Parallel, one vertical and one not: the vertical one is a single
    // point, which shares a point with the other only by lying on it.
    return vertical1 ? pointOnSegment(x1, y1, x3, y3, x4, y4)
                     : pointOnSegment(x3, y3, x1, y1, x2, y2);
  }
  bool oneLine;
  if (!vertical1) {
    const double m1 = d.dy1 / d.dx1, c1 = y1 - m1 * x1;
    const double m2 = d.dy2 / d.dx2, c2 = y3 - m2 * x3;
    oneLine = std::fabs(c1 - c2) <= kEpsilon;
  } else {
    oneLine = std::fabs(static_cast<double>(spatial::diff(x1, x3))) <= kEpsilon;
  }
  if (!oneLine) return false;
  // Vertical segments share a point along y, the others along x.
  const double a1 = vertical1 ? y1 : x1, a2 = vertical1 ? y2 : x2;
  const double b1 = vertical1 ? y3 : x3, b2 = vertical1 ? y4 : x4;
  return within(b1, a1, a2) || within(a1, b1, b2) || within(b2, a1, a2) || within(a2, b1, b2);
}

// The integer boxes of two segments are apart: then they neither cross (the
// meeting point lies within 1e-5 of both boxes, which are a unit apart) nor
// overlap (the shared point is in both).
inline bool apart(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                  int32_t x4, int32_t y4) {
  const int32_t ax = x1 < x2 ? x1 : x2, bx = x1 < x2 ? x2 : x1;
  const int32_t ay = y1 < y2 ? y1 : y2, by = y1 < y2 ? y2 : y1;
  const int32_t cx = x3 < x4 ? x3 : x4, dx = x3 < x4 ? x4 : x3;
  const int32_t cy = y3 < y4 ? y3 : y4, dy = y3 < y4 ? y4 : y3;
  return bx < cx || dx < ax || by < cy || dy < ay;
}

// The values a call's INT arguments and results are.
const Int4Adt* intArg(const baseAdt* v) { return spatial::as<Int4Adt>(v); }

}  // namespace

bool ClosedPolygonAdt::crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                               int32_t y3, int32_t x4, int32_t y4) {
  return segmentsCross(x1, y1, x2, y2, x3, y3, x4, y4);
}

bool ClosedPolygonAdt::overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                int32_t y3, int32_t x4, int32_t y4) {
  return segmentsOverlap(x1, y1, x2, y2, x3, y3, x4, y4);
}

bool ClosedPolygonAdt::liesOn(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
  return pointOnSegment(px, py, x1, y1, x2, y2);
}

// Whether test holds for the segment and an edge, the edges taken in order
// and those whose box is apart from the segment's skipped.
template <typename Test>
bool ClosedPolygonAdt::anEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Test test) const {
  for (uint32_t i = 0; i < numPoints; ++i) {
    const uint32_t j = i + 1 == numPoints ? 0 : i + 1;
    const int32_t x3 = x(i), y3 = y(i), x4 = x(j), y4 = y(j);
    if (apart(x1, y1, x2, y2, x3, y3, x4, y4)) continue;
    if (test(x1, y1, x2, y2, x3, y3, x4, y4)) return true;
  }
  return false;
}

bool ClosedPolygonAdt::crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  return anEdge(x1, y1, x2, y2, segmentsCross);
}

bool ClosedPolygonAdt::overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  return anEdge(x1, y1, x2, y2, segmentsOverlap);
}

bool ClosedPolygonAdt::meetsAnEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  return anEdge(
      x1, y1, x2, y2,
      [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h) {
        return segmentsCross(a, b, c, d, e, f, g, h) || segmentsOverlap(a, b, c, d, e, f, g, h);
      });
}

bool ClosedPolygonAdt::edgesIntersect(const baseAdt* o) const {
  const auto* other = dynamic_cast<const ClosedPolygonAdt*>(o);
  if (other == nullptr) return false;
  // A class built on this one answers through its own segment tests.
  const bool plain = spatial::is<ClosedPolygonAdt>(*this);
  const uint32_t n = other->numPoints;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = i + 1 == n ? 0 : i + 1;
    const int32_t x1 = other->x(i), y1 = other->y(i), x2 = other->x(j), y2 = other->y(j);
    if (plain ? meetsAnEdge(x1, y1, x2, y2) : crosses(x1, y1, x2, y2) || overlaps(x1, y1, x2, y2))
      return true;
  }
  return false;
}

ClosedPolygonAdt::Place ClosedPolygonAdt::placeOf(int32_t px, int32_t py) const {
  if (!spatial::boxHolds(bBox, px, py)) return Place::kOutside;
  // Crossings of the ray from the point to the left, by the half-open rule:
  // an edge counts when exactly one of its ends lies above the point's line
  // and it passes the line left of the point. A vertex on the line is thus
  // counted once, or not at all where the outline only touches the line.
  bool inside = false;
  for (uint32_t i = 0; i < numPoints; ++i) {
    const uint32_t j = i + 1 == numPoints ? 0 : i + 1;
    const int32_t xi = x(i), yi = y(i), xj = x(j), yj = y(j);
    const bool aboveI = yi > py, aboveJ = yj > py;
    if (aboveI && aboveJ) continue;
    if (yi < py && yj < py) continue;
    // The edge reaches the point's line.
    if (pointOnSegment(px, py, xi, yi, xj, yj)) return Place::kBoundary;
    if (aboveI == aboveJ) continue;
    // The line meets the edge at x = xi + (py - yi) (xj - xi) / (yj - yi),
    // left of px exactly when the signs below agree; exact in 128 bits.
    const __int128 lhs = static_cast<__int128>(spatial::diff(py, yi)) * spatial::diff(xj, xi);
    const __int128 rhs = static_cast<__int128>(spatial::diff(px, xi)) * spatial::diff(yj, yi);
    if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
  }
  return inside ? Place::kInside : Place::kOutside;
}

bool ClosedPolygonAdt::strictlyContainsPoint(const PointAdt* p) const {
  return p != nullptr && placeOf(p->getX(), p->getY()) == Place::kInside;
}

bool ClosedPolygonAdt::pointsInside(const ClosedPolygonAdt& o) const {
  for (uint32_t i = 0; i < o.numPoints; ++i)
    if (placeOf(o.x(i), o.y(i)) != Place::kOutside) return true;
  return false;
}

bool ClosedPolygonAdt::strictlyContainsAllPoints(const ClosedPolygonAdt& o) const {
  for (uint32_t i = 0; i < o.numPoints; ++i)
    if (placeOf(o.x(i), o.y(i)) != Place::kInside) return false;
  return true;
}

bool ClosedPolygonAdt::containsAllPoints(const ClosedPolygonAdt& o) const {
  for (uint32_t i = 0; i < o.numPoints; ++i)
    if (placeOf(o.x(i), o.y(i)) == Place::kOutside) return false;
  return true;
}

bool ClosedPolygonAdt::contains(const baseAdt* o) const {
  if (o == nullptr) return false;
  switch (kindOf(*o)) {
    case Kind::kPoint: {
      const auto* p = static_cast<const PointAdt*>(o);
      return placeOf(p->getX(), p->getY()) != Place::kOutside;
    }
    case Kind::kPolygon: {
      const auto* other = static_cast<const ClosedPolygonAdt*>(o);
      if (!spatial::boxContains(bBox, other->bBox)) return false;
      return equal(*other) || containsAllPoints(*other);
    }
    case Kind::kPolyline:
      return static_cast<const PolyLineAdt*>(o)->isContainedBy(this);
    case Kind::kCircle:
      return holdsCircle(*static_cast<const CircleAdt*>(o), false);
    default:
      return false;
  }
}

bool ClosedPolygonAdt::strictlyContains(const baseAdt* o) const {
  if (o == nullptr) return false;
  switch (kindOf(*o)) {
    case Kind::kPoint:
      return strictlyContainsPoint(static_cast<const PointAdt*>(o));
    case Kind::kPolygon: {
      const auto* other = static_cast<const ClosedPolygonAdt*>(o);
      if (!spatial::boxContains(bBox, other->bBox)) return false;
      if (edgesIntersect(other)) return false;
      return strictlyContainsAllPoints(*other);
    }
    case Kind::kPolyline:
      return static_cast<const PolyLineAdt*>(o)->isStrictlyContainedBy(this);
    case Kind::kCircle:
      return holdsCircle(*static_cast<const CircleAdt*>(o), true);
    default:
      return false;
  }
}

// The circle lies within the outline: the boxes, then no point of the
// outline inside the disk and no edge crossing it; strictly, no point on
// the disk either and no edge touching it.
bool ClosedPolygonAdt::holdsCircle(const CircleAdt& c, bool strict) const {
  TarvRectangle b;
  c.mbr(b);
  if (!spatial::boxContains(bBox, b)) return false;
  for (uint32_t i = 0; i < numPoints; ++i)
    if (strict ? c.containsPoint(x(i), y(i)) : c.strictlyContainsPoint(x(i), y(i))) return false;
  return !anEdgeMeets(c, !strict);
}

bool ClosedPolygonAdt::isContainedBy(const baseAdt* o) const {
  if (o == nullptr || kindOf(*o) != Kind::kCircle) return false;
  const auto& c = *static_cast<const CircleAdt*>(o);
  TarvRectangle b;
  c.mbr(b);
  if (!spatial::boxContains(b, bBox)) return false;
  for (uint32_t i = 0; i < numPoints; ++i)
    if (!c.containsPoint(x(i), y(i))) return false;
  return true;
}

// Whether an edge meets the circle (below its radius when strict), as the
// circle's overlapsLine and crossesLine answer. Each point's side of the
// circle's box is taken once, a chunk of points at a time in a loop the
// compiler can widen: an edge whose two ends lie beyond one side is far
// from the disk, which decides it without a call. The box is clamped to
// the 32-bit range, which changes no comparison with a coordinate.
bool ClosedPolygonAdt::anEdgeMeets(const CircleAdt& c, bool strict) const {
  if (numPoints == 0 || c.r() < 0) return false;
  auto clamp = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  const int32_t xlo = clamp(int64_t{c.x()} - c.r()), xhi = clamp(int64_t{c.x()} + c.r());
  const int32_t ylo = clamp(int64_t{c.y()} - c.r()), yhi = clamp(int64_t{c.y()} + c.r());
  auto side = [&](uint32_t i) {
    const int32_t px = endPoints[2 * i], py = endPoints[2 * i + 1];
    return static_cast<uint8_t>((px < xlo) | (px > xhi) << 1 | (py < ylo) << 2 | (py > yhi) << 3);
  };
  constexpr uint32_t kChunk = 64;
  uint8_t sides[kChunk + 1];
  for (uint32_t base = 0; base < numPoints; base += kChunk) {
    const uint32_t end = numPoints - base < kChunk ? numPoints : base + kChunk;
    for (uint32_t i = base; i < end; ++i) sides[i - base] = side(i);
    // The edge from the chunk's last point ends at the next chunk's first,
    // or at point 0.
    sides[end - base] = side(end == numPoints ? 0 : end);
    for (uint32_t i = base; i < end; ++i) {
      // Eight edges at once while every one of them is far: no byte of
      // the two sides' AND is zero.
      if (end - i >= 8) {
        uint64_t a, b;
        std::memcpy(&a, sides + (i - base), 8);
        std::memcpy(&b, sides + (i - base) + 1, 8);
        const uint64_t v = a & b;
        if (((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0) {
          i += 7;
          continue;
        }
      }
      if ((sides[i - base] & sides[i - base + 1]) != 0) continue;
      const uint32_t j = i + 1 == numPoints ? 0 : i + 1;
      if (c.meetsLine(x(i), y(i), x(j), y(j), strict)) return true;
    }
  }
  return false;
}

bool ClosedPolygonAdt::anyLinesOverlap(const CircleAdt& c) const { return anEdgeMeets(c, false); }

bool ClosedPolygonAdt::anyLinesCross(const CircleAdt& c) const { return anEdgeMeets(c, true); }

bool ClosedPolygonAdt::overlap(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint:
      return contains(&o);
    case Kind::kRectangle: {
      const auto& r = static_cast<const RectangleAdt&>(o);
      if (!spatial::boxesOverlap(bBox, r.getBox())) return false;
      const ClosedPolygonAdt poly(r);
      return overlap(poly);
    }
    case Kind::kPolygon: {
      const auto& other = static_cast<const ClosedPolygonAdt&>(o);
      if (!spatial::boxesOverlap(bBox, other.bBox)) return false;
      if (edgesIntersect(&other)) return true;
      if (spatial::boxContains(bBox, other.bBox) && pointsInside(other)) return true;
      return spatial::boxContains(other.bBox, bBox) && other.pointsInside(*this);
    }
    case Kind::kPolyline:
    case Kind::kHoles:
      return o.overlap(*this);
    case Kind::kCircle: {
      const auto& c = static_cast<const CircleAdt&>(o);
      TarvRectangle b;
      c.mbr(b);
      if (!spatial::boxesOverlap(bBox, b)) return false;
      // Shares a point: an edge meets the disk, or one holds the other. With
      // no edge meeting the disk no point lies in it and no edge crosses
      // it, so both containments come down to their box tests.
      if (anyLinesOverlap(c)) return true;
      return spatial::boxContains(bBox, b) || (numPoints == 0 && spatial::boxContains(b, bBox));
    }
    case Kind::kOther:
      break;
  }
  return false;
}

// "<" and "<=" are the same containment, boundary allowed; so are ">" and
// ">=".
bool ClosedPolygonAdt::lessThan(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPolygon:
      return static_cast<const ClosedPolygonAdt&>(o).contains(this);
    case Kind::kCircle:
      return isContainedBy(&o);
    case Kind::kHoles:
      return o.greaterThan(*this);
    default:
      return false;
  }
}

bool ClosedPolygonAdt::lessOrEqual(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPolygon:
      return static_cast<const ClosedPolygonAdt&>(o).contains(this);
    case Kind::kHoles:
      return o.greaterOrEqual(*this);
    default:
      return false;
  }
}

bool ClosedPolygonAdt::greaterThan(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPolygon:
    case Kind::kPoint:
    case Kind::kCircle:
    case Kind::kPolyline:
      return contains(&o);
    case Kind::kRectangle: {
      // As the rectangle's own "<" answers: through its four-point polygon.
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return contains(&poly);
    }
    case Kind::kHoles:
      return o.lessThan(*this);
    case Kind::kOther:
      break;
  }
  return false;
}

bool ClosedPolygonAdt::greaterOrEqual(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPolygon:
      return contains(&o);
    case Kind::kHoles:
      return o.lessOrEqual(*this);
    default:
      return false;
  }
}

bool ClosedPolygonAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kRectangle: {
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return poly.equal(*this);
    }
    case Kind::kPoint: {
      const auto& p = static_cast<const PointAdt&>(o);
      return numPoints == 1 && x(0) == p.getX() && y(0) == p.getY();
    }
    case Kind::kHoles:
      return o.equal(*this);
    case Kind::kPolygon:
    case Kind::kPolyline:
      break;
    default:
      return false;
  }
  // The same cycle of points in the same direction, from any start.
  const auto& other = static_cast<const ClosedPolygonAdt&>(o);
  const uint32_t n = numPoints;
  if (n == 0 || other.numPoints != n || !spatial::sameBox(bBox, other.bBox)) return false;
  uint32_t start = 0;
  while (start < n && !(other.x(start) == x(0) && other.y(start) == y(0))) ++start;
  if (start == n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = start + i < n ? start + i : start + i - n;
    if (other.x(k) != x(i) || other.y(k) != y(i)) return false;
  }
  return true;
}

int ClosedPolygonAdt::shift(const baseAdt* dx, const baseAdt* dy, ClosedPolygonAdt& result) const {
  const Int4Adt* a = intArg(dx);
  const Int4Adt* b = intArg(dy);
  if (a == nullptr || b == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_shift_polygon);
  if (int rc = result.ReSize(numPoints)) return ADT_TRACE(rc);
  const int32_t ox = a->getIntVal(), oy = b->getIntVal();
  for (uint32_t i = 0; i < numPoints; ++i) {
    result.endPoints[2 * i] = spatial::add32(x(i), ox);
    result.endPoints[2 * i + 1] = spatial::add32(y(i), oy);
  }
  result.numPoints = numPoints;
  return result.setBbox();
}

int ClosedPolygonAdt::area(RealAdt& result) const {
  if (numPoints <= 2) {
    result.setRealVal(0.0);
    return 0;
  }
  double sum = 0;
  for (uint32_t i = 0; i < numPoints; ++i) {
    const uint32_t j = i + 1 == numPoints ? 0 : i + 1;
    sum += (static_cast<double>(y(j)) + static_cast<double>(y(i))) * 0.5 *
           (static_cast<double>(x(j)) - static_cast<double>(x(i)));
  }
  result.setRealVal(std::fabs(sum));
  return 0;
}

int ClosedPolygonAdt::box(RectangleAdt& result) const {
  result.set(bBox);
  return 0;
}

int ClosedPolygonAdt::height(Int4Adt& result) const {
  result.setIntVal(spatial::sub32(bBox.yhi(), bBox.ylo()));
  return 0;
}

int ClosedPolygonAdt::width(Int4Adt& result) const {
  result.setIntVal(spatial::sub32(bBox.xhi(), bBox.xlo()));
  return 0;
}

int ClosedPolygonAdt::minDistance(RealAdt& result, const PointAdt& p) const {
  TarvRectangle b;
  if (int rc = mbr(b)) return ADT_TRACE(rc);
  const int32_t px = p.getX(), py = p.getY();
  const bool inX = b.xlo() <= px && px <= b.xhi();
  const bool inY = b.ylo() <= py && py <= b.yhi();
  double d;
  if (inX && inY) {
    d = 0.0;
  } else if (inX) {
    d = static_cast<double>(py < b.ylo() ? spatial::diff(b.ylo(), py) : spatial::diff(py, b.yhi()));
  } else if (inY) {
    d = static_cast<double>(px < b.xlo() ? spatial::diff(b.xlo(), px) : spatial::diff(px, b.xhi()));
  } else {
    const PointAdt corner(px < b.xlo() ? b.xlo() : b.xhi(), py < b.ylo() ? b.ylo() : b.yhi());
    d = p.distance(corner);
  }
  result.setRealVal(d);
  return 0;
}

int ClosedPolygonAdt::aggrBox(Int4Adt& count, ClosedPolygonAdt& result) const {
  TarvRectangle b = bBox;
  if (count.getIntVal() != 0) {
    TarvRectangle acc;
    if (int rc = result.mbr(acc)) return ADT_TRACE(rc);
    b = acc;
    b += bBox;
  }
  // A count at the INT maximum stays there.
  count.increment(1);
  result.setToBox(b);
  return 0;
}

int ClosedPolygonAdt::closest(Int4Adt& count, ClosedPolygonAdt& result, const PointAdt& p) {
  RealAdt d;
  if (count.getIntVal() == 0) {
    if (int rc = result.copy(*this)) return ADT_TRACE(rc);
    if (int rc = result.minDistance(d, p)) return ADT_TRACE(rc);
    result.curDistance = d.getRealVal();
  } else {
    if (int rc = minDistance(d, p)) return ADT_TRACE(rc);
    if (d.getRealVal() < result.curDistance) {
      if (int rc = result.copy(*this)) return ADT_TRACE(rc);
      result.curDistance = d.getRealVal();
    }
  }
  count.increment(1);
  return 0;
}

int ClosedPolygonAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_area_polygon:
      return withResult<RealAdt>(result, f, [&](RealAdt& r) { return area(r); });
    case AdtInfo::_shift_polygon:
      return withResult<ClosedPolygonAdt>(
          result, f, [&](ClosedPolygonAdt& r) { return shift(in.arg(0), in.arg(1), r); });
    case AdtInfo::_width_polygon:
      return withResult<Int4Adt>(result, f, [&](Int4Adt& r) { return width(r); });
    case AdtInfo::_height_polygon:
      return withResult<Int4Adt>(result, f, [&](Int4Adt& r) { return height(r); });
    case AdtInfo::_mbr_polygon:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return box(r); });
    case AdtInfo::_closest_agg_polygon:
      return spatial::closestStep<ClosedPolygonAdt>(*this, in);
    case AdtInfo::_mbr_agg_polygons:
      return spatial::boxStep(*this, in);
    case AdtInfo::_spatial_distance:
      return spatial::distanceCall(
          in, result, [&](RealAdt& r, const PointAdt& p) { return minDistance(r, p); });
    default:
      return baseAdt::invoke(in, result, services);
  }
}
