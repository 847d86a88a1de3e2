// CIRCLE: its forms, its point and segment tests, relations and functions.
#include "circle_adt.h"

#include <cmath>
#include <cstdio>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "map_projection.h"
#include "point_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_calls.h"

using spatial::Kind;
using spatial::kindOf;

// Each read names the separator that must follow its number: a space after x, the
// dissimilar-element mark after y and the list close after the radius. The last read therefore
// consumes the closing delimiter itself, and "4 5 6" fails for want of the ";".
int CircleAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_integer_pair(center[0], center[1], AsciiStream::space,
                                   r.dissimilar_elem_separator(), false))
    return ADT_TRACE(rc);
  return r.read_integer(radius, r.close_list_delimiter(), false);
}

// Must write the same sequence that adtAsciiToMem reads, or written values could not be loaded
// again. The text argument is not used.
int CircleAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(center[0])) return ADT_TRACE(rc);
  w.write_space();
  if (int rc = w.write_integer(center[1])) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(radius)) return ADT_TRACE(rc);
  return w.write_close_list_delimiter();
}

int CircleAdt::print(const char* label) {
  // A null label prints as an empty string, because passing null to %s is undefined.
  std::printf("%s : x_coord %d, y_coord %d, radius = %d\n", label != nullptr ? label : "",
              center[0], center[1], radius);
  return 0;
}

int CircleAdt::memToPGStr(char* buf, int32_t len, bool geographic) {
  char text[96];
  int n;
  if (geographic) {
    // Only the centre is unprojected. The radius is printed as stored, in the plane's units, so
    // the three numbers do not share a unit.
    const spatial::laea_proj_t proj(-100, 45, "clrk66");
    double lon, lat;
    proj.inverse(center[0], center[1], lon, lat);
    n = std::snprintf(text, sizeof text, "(%f,%f,%d)", lon, lat, radius);
  } else {
    n = std::snprintf(text, sizeof text, "(%d,%d,%d)", center[0], center[1], radius);
  }
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

int CircleAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool geographic) {
  return memToPGStr(buf, len, geographic);
}

int CircleAdt::hashKey(AdtKey& key) {
  // set() and loadFields() change the fields but not _data, so the stored form has to be rebuilt
  // before the key is set from it. Otherwise the key could describe earlier values.
  CircleAdt::memToDb();
  key.set(AdtKey::_PointKey, kStoredSize, _data, false);
  return 0;
}

int CircleAdt::mbr(TarvRectangle& b) const {
  b = TarvRectangle(spatial::sub32(center[0], radius), spatial::sub32(center[1], radius),
                    spatial::add32(center[0], radius), spatial::add32(center[1], radius));
  return 0;
}

int CircleAdt::mbr(RectangleAdt& r) const {
  TarvRectangle b;
  mbr(b);
  r.set(b);
  return 0;
}

int CircleAdt::area(RealAdt& out) const {
  // Widening to double first keeps the square from overflowing 32 bits. The sign drops out, so
  // radius -2 gives the same area as radius 2.
  const double r = radius;
  out.setRealVal(r * PI() * r);
  return 0;
}

double CircleAdt::distanceTo(int32_t px, int32_t py) const {
  return PointAdt(center[0], center[1]).distance(PointAdt(px, py));
}

// Uses the perpendicular distance when the foot of the perpendicular lies on the segment, and the
// distance to the nearer end otherwise. Vertical and horizontal segments are handled apart because
// the sloped formula divides by both dx and dy. A segment of zero length takes the dx == 0 branch
// and still yields the distance to its point.
double CircleAdt::distanceToCenter(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  const double cx = center[0], cy = center[1];
  const double dx = static_cast<double>(spatial::diff(x2, x1));
  const double dy = static_cast<double>(spatial::diff(y2, y1));
  auto between = [](double v, double a, double b) {
    return a < b ? a <= v && v <= b : b <= v && v <= a;
  };
  if (dx == 0) {
    if (between(cy, y1, y2)) return std::fabs(cx - x1);
  } else if (dy == 0) {
    if (between(cx, x1, x2)) return std::fabs(cy - y1);
  } else {
    const double len = std::sqrt(dx * dx + dy * dy);
    // (fx, fy) is where the perpendicular from the centre meets the line. For centre (0,0) and the
    // segment (-10,0) to (0,10), fx = -10 / 2 = -5 and fy = 5, which lies between the ends, so the
    // result is 100 / sqrt(200), about 7.07. A foot exactly on an end fails the strict test and
    // falls through to the end distances, which give the same length.
    const double fx = (cy + (dx / dy) * cx + (dy / dx) * x1 - y1) / ((dy / dx) + (dx / dy));
    const double fy = (dy / dx) * (fx - x1) + y1;
    if ((fx - x1) * (fx - x2) < 0 && (fy - y1) * (fy - y2) < 0)
      return std::fabs(((y1 - cy) * dx - (x1 - cx) * dy) / len);
  }
  auto end = [&](int32_t ex, int32_t ey) {
    const double ux = cx - ex, uy = cy - ey;
    return std::sqrt(ux * ux + uy * uy);
  };
  const double d1 = end(x1, y1), d2 = end(x2, y2);
  return d2 < d1 ? d2 : d1;
}

// The radius is the distance from p to the nearest side. In the box (0,0)-(10,20), p = (3,12) has
// distances 3, 12, 7 and 8, so the radius is 3. A point on a side gets radius 0.
int CircleAdt::inCircle(const TarvRectangle& box, const PointAdt& p) {
  const int32_t px = p.getX(), py = p.getY();
  if (!spatial::boxHolds(box, px, py)) return ADT_SAVE_ERROR(adtFAILURE);
  int64_t r = spatial::diff(px, box.xlo());
  for (int64_t d :
       {spatial::diff(py, box.ylo()), spatial::diff(box.xhi(), px), spatial::diff(box.yhi(), py)})
    r = d < r ? d : r;
  // Each distance lies within the box, below 2^32; the smallest of four
  // sides of a box of 32-bit corners is at most half its width.
  set(px, py, static_cast<int32_t>(r > INT32_MAX ? INT32_MAX : r));
  return 0;
}

// When an edge wraps past the 32-bit range, the box is inverted and holds no point, not even the
// centre: with centre x 2147483647 and radius 1, the right edge becomes -2147483648.
bool CircleAdt::boxHolds(int32_t px, int32_t py) const {
  // The box as mbr gives it, wrapping in 32 bits.
  return spatial::sub32(center[0], radius) <= px && px <= spatial::add32(center[0], radius) &&
         spatial::sub32(center[1], radius) <= py && py <= spatial::add32(center[1], radius);
}

// The distance is hypot's, correctly rounded or one unit off; the exact
// square of the integer differences decides every case but those within a
// unit of the radius, where hypot itself is asked.
bool CircleAdt::withinRadius(int32_t px, int32_t py, bool strict) const {
  // Must precede the cast to unsigned below, which would turn a negative radius into a huge one.
  if (radius < 0) return false;
  const int64_t dx = spatial::diff(px, center[0]), dy = spatial::diff(py, center[1]);
  using U = unsigned __int128;
  // A coordinate difference can approach 2^32, so the sum of two squares can exceed 64 bits.
  const U d2 = static_cast<U>(static_cast<__int128>(dx) * dx) +
               static_cast<U>(static_cast<__int128>(dy) * dy);
  const U r = static_cast<U>(radius);
  // With radius 10, (6,8) has square 100 and is accepted here, while (10,1) has 101, between 100
  // and 121, so the rounded distance decides. The strict case mirrors this below the radius: under
  // 81 is inside, 100 or more is not, and the rest is measured.
  if (!strict) {
    if (d2 <= r * r) return true;
    if (d2 >= (r + 1) * (r + 1)) return false;
    return distanceTo(px, py) <= radius;
  }
  if (d2 >= r * r) return false;
  if (r >= 1 && d2 < (r - 1) * (r - 1)) return true;
  return distanceTo(px, py) < radius;
}

bool CircleAdt::containsPoint(int32_t px, int32_t py) const {
  return boxHolds(px, py) && withinRadius(px, py, false);
}

bool CircleAdt::strictlyContainsPoint(int32_t px, int32_t py) const {
  return boxHolds(px, py) && withinRadius(px, py, true);
}

bool CircleAdt::holds(const baseAdt* o, bool strict) const {
  if (o == nullptr) return false;
  const Kind k = kindOf(*o);
  if (k != Kind::kPoint && k != Kind::kCircle) return false;
  TarvRectangle mine, theirs;
  mbr(mine);
  o->mbr(theirs);
  // This is the only check on the other circle's leftmost and rightmost points, since the three
  // points tested below all share its centre's x.
  if (!spatial::boxContains(mine, theirs)) return false;
  auto in = [&](int32_t px, int32_t py) {
    return strict ? strictlyContainsPoint(px, py) : containsPoint(px, py);
  };
  if (k == Kind::kPoint) {
    const auto* p = static_cast<const PointAdt*>(o);
    return in(p->getX(), p->getY());
  }
  // The centre, the highest and the lowest point, in that order.
  const auto* c = static_cast<const CircleAdt*>(o);
  // For (4,4,5) in a circle of radius 10 at the origin, the points are (4,4), (4,9) and (4,-1).
  // The farthest has square 97, below 100, so it passes.
  return in(c->x(), c->y()) && in(c->x(), spatial::add32(c->y(), c->r())) &&
         in(c->x(), spatial::sub32(c->y(), c->r()));
}

bool CircleAdt::meetsLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool strict) const {
  // A contained end counts even when strict, so (10,0)-(30,0) crosses a circle of radius 10 at the
  // origin. Only a segment touching between its ends, such as (-20,10)-(20,10), overlaps without
  // crossing.
  if (containsPoint(x1, y1) || containsPoint(x2, y2)) return true;
  const double d = distanceToCenter(x1, y1, x2, y2);
  return strict ? d < radius : d <= radius;
}

bool CircleAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kCircle: {
      const auto& c = static_cast<const CircleAdt&>(o);
      return center[0] == c.center[0] && center[1] == c.center[1] && radius == c.radius;
    }
    // A point equals a circle of radius zero at the same place.
    case Kind::kPoint: {
      const auto& p = static_cast<const PointAdt&>(o);
      return radius == 0 && center[0] == p.getX() && center[1] == p.getY();
    }
    default:
      return false;
  }
}

// "Less than" means contained in o, boundary included, so it is no strict ordering: (0,0,10) is
// less than an equal circle. Kinds not listed, points and polylines among them, give false.
bool CircleAdt::lessThan(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kCircle:
      return static_cast<const CircleAdt&>(o).contains(this);
    case Kind::kPolygon:
      return static_cast<const ClosedPolygonAdt&>(o).contains(this);
    case Kind::kHoles:
      return o.greaterThan(*this);
    case Kind::kRectangle: {
      // A rectangle is turned into a temporary polygon so that it follows the polygon's
      // containment rules.
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return poly.contains(this);
    }
    default:
      return false;
  }
}

// The reverse of lessThan: this circle contains o. Points and polylines are accepted here because
// a circle can contain them.
bool CircleAdt::greaterThan(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint:
    case Kind::kCircle:
      return contains(&o);
    case Kind::kPolygon:
    case Kind::kPolyline:
      // The cast relies on both kinds being ClosedPolygonAdt objects.
      return static_cast<const ClosedPolygonAdt&>(o).isContainedBy(this);
    case Kind::kHoles:
      return o.lessThan(*this);
    case Kind::kRectangle: {
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return poly.isContainedBy(this);
    }
    default:
      return false;
  }
}

// Offered between circles only, where they are "<" and ">".
bool CircleAdt::lessOrEqual(const baseAdt& o) const {
  // The kind test guards the cast. A circle inside a polygon is therefore "<" but not "<=".
  return kindOf(o) == Kind::kCircle && static_cast<const CircleAdt&>(o).contains(this);
}

bool CircleAdt::greaterOrEqual(const baseAdt& o) const {
  return kindOf(o) == Kind::kCircle && contains(&o);
}

bool CircleAdt::overlap(const baseAdt& o) const {
  const Kind k = kindOf(o);
  if (k == Kind::kOther) return false;
  // The polygon types test the boxes first themselves.
  if (k == Kind::kPolygon || k == Kind::kPolyline || k == Kind::kHoles) return o.overlap(*this);
  TarvRectangle mine, theirs;
  mbr(mine);
  o.mbr(theirs);
  if (!spatial::boxesOverlap(mine, theirs)) return false;
  switch (k) {
    case Kind::kPoint:
      return contains(&o);
    case Kind::kRectangle:
      return ClosedPolygonAdt(static_cast<const RectangleAdt&>(o)).overlap(*this);
    case Kind::kCircle: {
      const auto& c = static_cast<const CircleAdt&>(o);
      // Adding in double avoids 32-bit overflow of the two radii. Touching counts: (0,0,5) and
      // (10,0,5) give 10 <= 10.
      return distanceTo(c.x(), c.y()) <= static_cast<double>(radius) + c.radius;
    }
    default:
      return false;
  }
}

int CircleAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_circle_constructor: {
      // The switch hands the constructor to the result, the value it makes.
      const PointAdt* c = argOf<PointAdt>(in, 0);
      // Checked before the result is touched. The radius argument is passed on unchecked, and
      // makeCircle answers for its type.
      if (c == nullptr || in.numArgs() != 2) return ADT_WRONG_ARGUMENTS(f);
      return withResult<CircleAdt>(result, f,
                                   [&](CircleAdt& r) { return c->makeCircle(in.arg(1), r); });
    }
    case AdtInfo::_mbr_circle:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return mbr(r); });
    case AdtInfo::_area_circle:
      return withResult<RealAdt>(result, f, [&](RealAdt& r) { return area(r); });
    default:
      return baseAdt::invoke(in, result, services);
  }
}
