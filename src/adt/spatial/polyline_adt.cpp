// POLYLINE: what the open chain answers differently from the closed
// polygon: its screen chain, measures, relations, segment tests and
// functions.
#include "polyline_adt.h"

#include <cmath>
#include <new>

#include "circle_adt.h"
#include "coord.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_calls.h"
#include "spatial_shape.h"

using spatial::Kind;
using spatial::kindOf;

// Answers for a chain of points by walking its segments. A shared walker hands consecutive point
// pairs to a test and stops at the first hit. The segment, point and circle tests are built on it,
// and the edge comparison runs those segment tests for each edge of another shape. Relations sort
// the other value by kind, and containment and overlap reject on bounding boxes before any segment
// work. The function dispatch at the end maps ids to the measures here or to shared spatial steps,
// and passes the rest to the polygon.
baseAdt* PolyLineAdt::dupBaseType() { return newValue<PolyLineAdt>(); }

int PolyLineAdt::memToPGStr(char* buf, int32_t len, bool geographic) {
  if (int rc = ClosedPolygonAdt::memToPGStr(buf, len, geographic)) return ADT_TRACE(rc);
  return 0;
}

int PolyLineAdt::memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) {
  if (int rc = ClosedPolygonAdt::memToTVStr(buf, len, view, geographic)) return ADT_TRACE(rc);
  return 0;
}

int PolyLineAdt::memToTVScr(double*& out, int& count, const coord_cl& view, int tolerance) const {
  count = 0;
  const uint32_t n = numPts();
  if (n == 0) return 0;
  // Two doubles per point, so 3 points need 6; a single point still gets room for 4. The cast
  // comes before the multiplication so that the doubling is not done in 32 bits.
  const size_t room = n <= 1 ? 4 : 2 * static_cast<size_t>(n);
  auto* a = new (std::nothrow) double[room];
  SPATIAL_CHECK(a != nullptr);
  bool everyPointOff = true;
  const size_t k = screenPoints(a, view, tolerance, everyPointOff);
  // k counts doubles, not points, so fewer than 4 means that fewer than two points were kept. The
  // buffer has not been handed out yet and has to be freed here.
  if (k < 4 || everyPointOff) {
    delete[] a;
    return 0;
  }
  // From here the caller owns the array and releases it with delete[]. With a count of 0 there is
  // nothing to release.
  out = a;
  count = static_cast<int>(k);
  return 0;
}

bool PolyLineAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint: {
      const auto& p = static_cast<const PointAdt&>(o);
      // Only a chain of exactly one point can match: "3 4,3 4" is two points and differs from the
      // point (3, 4).
      return numPts() == 1 && x(0) == p.getX() && y(0) == p.getY();
    }
    case Kind::kPolyline: {
      const auto& l = static_cast<const PolyLineAdt&>(o);
      const uint32_t n = numPts();
      // Comparing the counts first keeps l.x(i) in range below. Two empty chains skip the loop and
      // are equal.
      if (l.numPts() != n) return false;
      for (uint32_t i = 0; i < n; ++i)
        if (l.x(i) != x(i) || l.y(i) != y(i)) return false;
      return true;
    }
    default:
      return false;
  }
}

bool PolyLineAdt::lessThan(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPolygon:
    case Kind::kCircle:
      return isContainedBy(&o);
    case Kind::kHoles:
      // The polygon with holes owns this test, so the question is turned round: this < o becomes o
      // > this.
      return o.greaterThan(*this);
    default:
      return false;
  }
}

bool PolyLineAdt::within(const baseAdt* o, bool strict) const {
  if (o == nullptr) return false;
  const Kind k = kindOf(*o);
  if (k != Kind::kPolygon && k != Kind::kCircle) return false;
  TarvRectangle b;
  o->mbr(b);
  // A cheap rejection: if the box sticks out of the other's box, some point does too, and no point
  // test is needed.
  if (!spatial::boxContains(b, bbox())) return false;
  if (k == Kind::kPolygon) {
    const auto* p = static_cast<const ClosedPolygonAdt*>(o);
    if (!strict) return p->containsAllPoints(*this);
    // Points strictly inside are not enough for a concave polygon, since a segment between two of
    // them can leave it through a notch. The edge test catches that.
    return !edgesIntersect(o) && p->strictlyContainsAllPoints(*this);
  }
  // A disc is convex, so testing the points also settles the segments between them. For radius 10
  // the point (6, 8) gives 36 + 64 = 100: it is on the circle, contained but not strictly.
  const auto* c = static_cast<const CircleAdt*>(o);
  for (uint32_t i = 0; i < numPts(); ++i)
    if (!(strict ? c->strictlyContainsPoint(x(i), y(i)) : c->containsPoint(x(i), y(i))))
      return false;
  return true;
}

bool PolyLineAdt::overlap(const baseAdt& o) const {
  const Kind k = kindOf(o);
  if (k == Kind::kOther) return false;
  TarvRectangle b;
  o.mbr(b);
  if (!spatial::boxesOverlap(bbox(), b)) return false;
  switch (k) {
    // The rectangle becomes a polygon and the call repeats, ending in the polygon case below.
    case Kind::kRectangle: {
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return overlap(poly);
    }
    case Kind::kPolygon:
      // A chain wholly inside meets no edge, such as 4 4,6 6 in a square from 0 to 10, so
      // containment is asked as well.
      return edgesIntersect(&o) || lessThan(o);
    case Kind::kPolyline:
      return edgesIntersect(&o);
    case Kind::kCircle:
      return anyLinesOverlap(static_cast<const CircleAdt&>(o));
    case Kind::kHoles:
      return o.overlap(*this);
    case Kind::kPoint:
      return contains(&o);
    case Kind::kOther:
      break;
  }
  return false;
}

bool PolyLineAdt::contains(const baseAdt* o) const {
  if (o == nullptr || kindOf(*o) != Kind::kPoint) return false;
  const auto* p = static_cast<const PointAdt*>(o);
  const int32_t px = p->getX(), py = p->getY();
  if (!spatial::boxHolds(bbox(), px, py)) return false;
  return aSegment([&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return liesOn(px, py, x1, y1, x2, y2);
  });
}

// Calls test on points i and i + 1 until one answers true; with fewer than two points it answers
// false. The bound is written i + 1 < numPts() because subtracting 1 from an unsigned count of 0
// would wrap.
template <typename Test>
bool PolyLineAdt::aSegment(Test test) const {
  for (uint32_t i = 0; i + 1 < numPts(); ++i)
    if (test(x(i), y(i), x(i + 1), y(i + 1))) return true;
  return false;
}

bool PolyLineAdt::crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  return aSegment([&](int32_t a, int32_t b, int32_t c, int32_t d) {
    // The qualified name is required: the four-argument override hides the polygon's
    // eight-argument overload.
    return ClosedPolygonAdt::crosses(x1, y1, x2, y2, a, b, c, d);
  });
}

bool PolyLineAdt::overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  return aSegment([&](int32_t a, int32_t b, int32_t c, int32_t d) {
    return ClosedPolygonAdt::overlaps(x1, y1, x2, y2, a, b, c, d);
  });
}

bool PolyLineAdt::edgesIntersect(const baseAdt* o) const {
  if (o == nullptr) return false;
  const Kind k = kindOf(*o);
  if (k != Kind::kPolygon && k != Kind::kPolyline) return false;
  const auto* other = static_cast<const ClosedPolygonAdt*>(o);
  const uint32_t n = other->numPts();
  // A polyline has no closing edge.
  const uint32_t edges = k == Kind::kPolygon ? n : (n == 0 ? 0 : n - 1);
  for (uint32_t i = 0; i < edges; ++i) {
    // The index wraps to 0 just for a polygon's closing edge: 4 points give 0-1, 1-2, 2-3, 3-0. A
    // polyline of 3 points stops after 1-2 and does not reach the wrap.
    const uint32_t j = i + 1 == n ? 0 : i + 1;
    const int32_t x1 = other->x(i), y1 = other->y(i), x2 = other->x(j), y2 = other->y(j);
    if (crosses(x1, y1, x2, y2) || overlaps(x1, y1, x2, y2)) return true;
  }
  return false;
}

bool PolyLineAdt::anyLinesOverlap(const CircleAdt& c) const {
  return aSegment(
      [&](int32_t a, int32_t b, int32_t d, int32_t e) { return c.overlapsLine(a, b, d, e); });
}

bool PolyLineAdt::anyLinesCross(const CircleAdt& c) const {
  return aSegment(
      [&](int32_t a, int32_t b, int32_t d, int32_t e) { return c.crossesLine(a, b, d, e); });
}

int PolyLineAdt::area(RealAdt&) const { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }

int PolyLineAdt::length(RealAdt& out) const {
  double sum = 0;
  for (uint32_t i = 0; i + 1 < numPts(); ++i) {
    // Widened to double before subtracting, since the difference of two 32-bit coordinates can
    // overflow.
    const double dx = static_cast<double>(x(i + 1)) - x(i);
    const double dy = static_cast<double>(y(i + 1)) - y(i);
    sum += std::sqrt(dx * dx + dy * dy);
  }
  out.setRealVal(sum);
  return 0;
}

// Finds the foot (fx, fy) of the perpendicular on the unbounded line. If the foot falls within the
// segment the answer is the perpendicular distance, otherwise the distance to the nearer end.
double PolyLineAdt::vertDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2) {
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  const double len = std::sqrt(dx * dx + dy * dy);
  double fx, fy;
  // Vertical and horizontal segments are handled apart because the general formula divides by both
  // dx and dy.
  if (x1 == x2) {
    fx = x1;
    fy = py;
  } else if (y1 == y2) {
    fx = px;
    fy = y1;
  } else {
    // Where the line of slope dy/dx meets its perpendicular through p. For (0, 10) and 0 0,10 10
    // this is (10 + 0 + 0 - 0) / 2 = 5, so the foot is (5, 5).
    fx = (py + (dx / dy) * px + (dy / dx) * x1 - y1) / ((dy / dx) + (dx / dy));
    fy = y1 + (dy / dx) * (fx - x1);
  }
  // A product is at most 0 exactly when the foot lies between the ends on that axis. For (-3, 4)
  // and 0 0,10 0 it is -3 * -13 = 39, so the ends decide: 5. Testing len first keeps a zero-length
  // segment out of the division.
  if (len > 0 && (fx - x1) * (fx - x2) <= 0 && (fy - y1) * (fy - y2) <= 0)
    return std::fabs(((static_cast<double>(y1) - py) * dx - (static_cast<double>(x1) - px) * dy) /
                     len);
  const PointAdt p(px, py);
  const double d1 = p.distance(PointAdt(x1, y1)), d2 = p.distance(PointAdt(x2, y2));
  return d2 < d1 ? d2 : d1;
}

int PolyLineAdt::minDistance(RealAdt& result, const PointAdt& p) const {
  double best = 0;
  for (uint32_t i = 0; i + 1 < numPts(); ++i) {
    const double d = vertDistance(p.getX(), p.getY(), x(i), y(i), x(i + 1), y(i + 1));
    // The first segment sets best; compared with the initial 0, no distance could ever be smaller.
    if (i == 0 || d < best) best = d;
  }
  result.setRealVal(best);
  return 0;
}

int PolyLineAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_length_polyline:
      return withResult<RealAdt>(result, f, [&](RealAdt& r) { return length(r); });
    case AdtInfo::_mbr_polyline:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return box(r); });
    case AdtInfo::_shift_polyline:
      return withResult<PolyLineAdt>(
          result, f, [&](PolyLineAdt& r) { return shift(in.arg(0), in.arg(1), r); });
    case AdtInfo::_closest_agg_polyline:
      // Aggregate steps take no result: their running state travels in the call's arguments.
      return spatial::closestStep<PolyLineAdt>(*this, in);
    case AdtInfo::_mbr_agg_polylines:
      return spatial::boxStep(*this, in);
    case AdtInfo::_spatial_distance:
      return spatial::distanceCall(
          in, result, [&](RealAdt& r, const PointAdt& p) { return minDistance(r, p); });
    default:
      return ClosedPolygonAdt::invoke(in, result, services);
  }
}
