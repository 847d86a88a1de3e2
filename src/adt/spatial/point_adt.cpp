// POINT: its forms, relations, functions and aggregate steps.
#include "point_adt.h"

#include <cmath>
#include <cstdio>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "coord.h"
#include "integer_adt.h"
#include "map_projection.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "scalar_shape.h"
#include "spatial_calls.h"
#include "spatial_shape.h"

using spatial::Kind;
using spatial::kindOf;

// Gives a point, a pair of integer plane coordinates, its text and display forms, its relations to
// other shapes, and the functions and aggregate steps called on it. Relations choose their case by
// the other value's kind: two points compare by equality, while a larger shape is asked whether it
// holds the point. invoke maps a function id to the method that does the work, and that method
// checks its own argument types. Aggregates keep their running state in the count and the value
// passed to each step, not in the point. Methods returning int give 0 for success and an error
// code otherwise.
int PointAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_integer_pair(coord[0], coord[1], AsciiStream::space, r.close_list_delimiter(),
                                   false))
    return ADT_TRACE(rc);
  return 0;
}

// Writes x, a space, then y, the order and separator adtAsciiToMem asks for; the two must change
// together. The first failing write ends the call.
int PointAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(coord[0])) return ADT_TRACE(rc);
  w.write_space();
  if (int rc = w.write_integer(coord[1])) return ADT_TRACE(rc);
  if (int rc = w.write_close_list_delimiter()) return ADT_TRACE(rc);
  return 0;
}

int PointAdt::print(const char* label) {
  // A null label is replaced because passing null for %s is undefined.
  std::printf("%s : x_coord %d, y_coord %d\n", label != nullptr ? label : "", coord[0], coord[1]);
  return 0;
}

int PointAdt::memToPGStr(char* buf, int32_t len, bool geographic) {
  // Two integers need at most 25 characters with their punctuation, and two longitudes and
  // latitudes in degrees also fit, so n is the true length of the text and not that of a truncated
  // one.
  char text[96];
  int n;
  if (geographic) {
    // Built for each call: it holds everything it computes with.
    const spatial::laea_proj_t proj(-100, 45, "clrk66");
    double lon, lat;
    // The clrk66 row holds a semi-minor axis, so the projection is usable and its answer needs no
    // test. Coordinates beyond the disc still produce text, with nan in place of the numbers.
    proj.inverse(coord[0], coord[1], lon, lat);
    n = std::snprintf(text, sizeof text, "(%f,%f)", lon, lat);
  } else {
    n = std::snprintf(text, sizeof text, "(%d,%d)", coord[0], coord[1]);
  }
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

int PointAdt::memToTVStr(char* buf, int32_t len, coord_cl* view, bool) {
  if (view == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  char text[32];
  // Two integers of up to 11 characters and a space make 23, so text always has room for the
  // terminator.
  const int n = std::snprintf(text, sizeof text, "%d %d", view->laeaxToScrX(coord[0]),
                              view->laeayToScrY(coord[1]));
  return putDisplayString(buf, len, text, static_cast<size_t>(n));
}

int PointAdt::memToTVScr(double& sx, double& sy, const coord_cl& view) const {
  sx = view.laeaxToScrX(coord[0]);
  sy = view.laeayToScrY(coord[1]);
  return 0;
}

bool PointAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint: {
      const auto& p = static_cast<const PointAdt&>(o);
      return coord[0] == p.coord[0] && coord[1] == p.coord[1];
    }
    case Kind::kOther:
      return false;
    // The other type must settle the case of a point itself. If it handed the question back, the
    // two equal methods would call each other without end.
    default:
      // The other type decides (a rectangle only when degenerate at the
      // point, a polygon or polyline only when it is that one point, a
      // circle only of radius 0 there).
      return o.equal(*this);
  }
}

// Less-than means lying within the other value. The rectangle branch repeats what within does for
// that kind, so a change to one belongs in the other too.
bool PointAdt::lessThan(const baseAdt& o) const {
  // The test of the plans that reach it most, without a call or a frame of
  // its own on the way.
  if (spatial::quickIs<RectangleAdt>(o)) [[likely]]
    return static_cast<const RectangleAdt&>(o).pointInRect(coord[0], coord[1]);
  return within(o);
}

bool PointAdt::within(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint:
      return equal(o);
    case Kind::kRectangle:
      return static_cast<const RectangleAdt&>(o).pointInRect(coord[0], coord[1]);
    case Kind::kPolygon:
    // Polylines share the polygon's cast, which is unchecked: it holds only while kindOf gives
    // these two kinds to objects derived from ClosedPolygonAdt.
    case Kind::kPolyline:
      return static_cast<const ClosedPolygonAdt&>(o).contains(this);
    case Kind::kCircle:
      return static_cast<const CircleAdt&>(o).contains(this);
    // Asked from the other side: the value with holes decides whether it contains the point.
    case Kind::kHoles:
      return o.greaterThan(*this);
    case Kind::kOther:
      break;
  }
  return false;
}

bool PointAdt::lessOrEqual(const baseAdt& o) const {
  if (kindOf(o) == Kind::kPoint) return equal(o);
  return baseAdt::lessOrEqual(o);
}

// Between points, containing and lying within both come down to equality. Equal points are
// therefore each less than and greater than the other, and these operators give no sort order.
bool PointAdt::greaterThan(const baseAdt& o) const {
  if (kindOf(o) == Kind::kPoint) return equal(o);
  return baseAdt::greaterThan(o);
}

bool PointAdt::greaterOrEqual(const baseAdt& o) const {
  if (kindOf(o) == Kind::kPoint) return equal(o);
  return baseAdt::greaterOrEqual(o);
}

// A point shares a point with a value exactly where it lies within it.
bool PointAdt::overlap(const baseAdt& o) const {
  if (spatial::quickIs<RectangleAdt>(o)) [[likely]]
    return static_cast<const RectangleAdt&>(o).pointInRect(coord[0], coord[1]);
  return within(o);
}

int PointAdt::hashKey(AdtKey& key) {
  // The key is taken from the stored bytes in _data, not from coord, so the stored form has to be
  // written first. The qualified name calls this class's version even if a derived class overrides
  // it.
  PointAdt::memToDb();
  key.set(AdtKey::_PointKey, kStoredSize, _data, false);
  return 0;
}

int PointAdt::mbr(TarvRectangle& b) const {
  // A point's bounding rectangle has both corners on the point, so its width and height are 0.
  b = TarvRectangle(coord[0], coord[1], coord[0], coord[1]);
  return 0;
}

int PointAdt::box(RectangleAdt& out) const {
  out.set(TarvRectangle(coord[0], coord[1], coord[0], coord[1]));
  return 0;
}

double PointAdt::distance(const PointAdt& other) const {
  // The absolute values matter for the two early returns, which hand back dx or dy as the
  // distance; hypot alone would not need them. Offsets of 3 and -4 give 5, and 0 and -4 give 4
  // directly.
  const double dx = std::fabs(static_cast<double>(spatial::diff(coord[0], other.coord[0])));
  const double dy = std::fabs(static_cast<double>(spatial::diff(coord[1], other.coord[1])));
  if (dx == 0) return dy;
  if (dy == 0) return dx;
  return std::hypot(dx, dy);
}

int PointAdt::dist(RealAdt& out, const PointAdt& other) const {
  out.setRealVal(distance(other));
  return 0;
}

int PointAdt::makeBox(const baseAdt* side, ClosedPolygonAdt& out) const {
  const Int4Adt* s = spatial::as<Int4Adt>(side);
  if (s == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_mkbox_point);
  const int32_t n = s->getIntVal();
  // Only the lower corner is halved; the upper one is added from it, so an odd side keeps its
  // length. Around 10 with side 5 the box runs from 10 - 2 = 8 to 13. With side -5 the shift gives
  // -3, so x0 is 13 and x1 is 8.
  const int32_t x0 = spatial::sub32(coord[0], n >> 1);
  const int32_t y0 = spatial::sub32(coord[1], n >> 1);
  const int32_t x1 = spatial::add32(x0, n);
  const int32_t y1 = spatial::add32(y0, n);
  // The corners go round the box in order, so consecutive ones share an edge. The 4 passed below
  // counts points, not integers.
  int corners[] = {x0, y0, x0, y1, x1, y1, x1, y0};
  return out.set(4, corners);
}

int PointAdt::makePoint(const baseAdt* x, const baseAdt* y) {
  const Int4Adt* a = spatial::as<Int4Adt>(x);
  const Int4Adt* b = spatial::as<Int4Adt>(y);
  // Both arguments are checked before anything is set, so a wrong one leaves the point as it was.
  if (a == nullptr || b == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_point_constructor);
  set(a->getIntVal(), b->getIntVal());
  return 0;
}

int PointAdt::makeCircle(const baseAdt* radius, CircleAdt& out) const {
  const Int4Adt* r = spatial::as<Int4Adt>(radius);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_mkcircle_point);
  out.set(coord[0], coord[1], r->getIntVal());
  return 0;
}

int PointAdt::shift(const baseAdt* dx, const baseAdt* dy, PointAdt& out) const {
  const Int4Adt* a = spatial::as<Int4Adt>(dx);
  const Int4Adt* b = spatial::as<Int4Adt>(dy);
  if (a == nullptr || b == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_shift_point);
  // The moved point goes to out; this one keeps its coordinates.
  out.set(spatial::add32(coord[0], a->getIntVal()), spatial::add32(coord[1], b->getIntVal()));
  return 0;
}

int PointAdt::scaleUp(int32_t radius, int32_t count, baseAdt** points) const {
  if (count <= 1) return 0;
  if (points == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  // Every element is checked before the first is written, so a wrong one leaves the whole array
  // untouched. It also makes the unchecked cast in the second loop valid.
  for (int32_t i = 0; i < count - 1; ++i)
    if (asA<PointAdt>(points[i]) == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  // Only count - 1 points are filled, evenly spaced round the circle: a count of 5 gives four, at
  // 0, 90, 180 and 270 degrees. A count of 1 has already returned, so the divisor is never 0.
  const double step = 6.283185307179586 / (count - 1);
  for (int32_t i = 0; i < count - 1; ++i) {
    const double angle = step * i;
    static_cast<PointAdt*>(points[i])->set(
        spatial::truncate32(coord[0] + radius * std::cos(angle)),
        spatial::truncate32(coord[1] + radius * std::sin(angle)));
  }
  return 0;
}

int PointAdt::closest(Int4Adt& count, PointAdt& best, const PointAdt& reference) {
  // A count of 0 means best holds no candidate yet, so this point is taken without comparing. The
  // count then stays at 1: it is a flag, not a tally.
  if (count.getIntVal() == 0) {
    if (int rc = best.copy(*this)) return ADT_TRACE(rc);
    count.setIntVal(1);
    return 0;
  }
  // The strict comparison keeps the earlier point on a tie.
  if (distance(reference) < best.distance(reference))
    if (int rc = best.copy(*this)) return ADT_TRACE(rc);
  return 0;
}

int PointAdt::aggrBox(Int4Adt& count, ClosedPolygonAdt& box) {
  TarvRectangle b(coord[0], coord[1], coord[0], coord[1]);
  // box carries the state between calls: its rectangle is read back, widened by this point and
  // stored again. On the first call its contents are ignored. If mbr fails, neither count nor box
  // has been changed.
  if (count.getIntVal() != 0) {
    TarvRectangle acc;
    if (int rc = box.mbr(acc)) return ADT_TRACE(rc);
    acc += b;
    b = acc;
  }
  // A count at the INT maximum stays there.
  count.increment(1);
  box.setToBox(b);
  return 0;
}

int PointAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_point_constructor:
      // The switch hands the constructor to the result, the value it makes.
      if (in.numArgs() != 2) return ADT_WRONG_ARGUMENTS(f);
      // makePoint runs on the result, so this point's own coordinates play no part.
      return withResult<PointAdt>(result, f,
                                  [&](PointAdt& r) { return r.makePoint(in.arg(0), in.arg(1)); });
    case AdtInfo::_mbr_point:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return box(r); });
    case AdtInfo::_mkbox_point:
      return withResult<ClosedPolygonAdt>(
          result, f, [&](ClosedPolygonAdt& r) { return makeBox(in.arg(0), r); });
    case AdtInfo::_mkcircle_point:
      return withResult<CircleAdt>(result, f,
                                   [&](CircleAdt& r) { return makeCircle(in.arg(0), r); });
    case AdtInfo::_shift_point:
      return withResult<PointAdt>(result, f,
                                  [&](PointAdt& r) { return shift(in.arg(0), in.arg(1), r); });
    case AdtInfo::_closest_agg_point:
      // The aggregate steps are not given result; they work through the input alone.
      return spatial::closestStep<PointAdt>(*this, in);
    case AdtInfo::_mbr_agg_points:
      return spatial::boxStep(*this, in);
    case AdtInfo::_spatial_distance:
      return spatial::distanceCall(in, result,
                                   [&](RealAdt& r, const PointAdt& p) { return dist(r, p); });
    default:
      // Any function id without a case here is left to the base class.
      return baseAdt::invoke(in, result, services);
  }
}
