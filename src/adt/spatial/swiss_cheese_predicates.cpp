// SWCHEESEPOLY: equality, containment, overlap, area and the dispatch of
// its functions. Every test takes the boxes first, then the outline, then
// one test per hole in order, stopping at the first hole that decides.
#include <vector>

#include "circle_adt.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_calls.h"
#include "swiss_cheese_polygon_adt.h"

using spatial::Kind;
using spatial::kindOf;

template <typename Test>
bool SwCheesePolyAdt::aHole(Test test) const {
  for (uint32_t i = 0; i < numHoles; ++i)
    if (test(holes[i])) return true;
  return false;
}

bool SwCheesePolyAdt::equal(const baseAdt& o) const {
  switch (kindOf(o)) {
    case Kind::kPoint:
    case Kind::kPolygon:
      return numHoles == 0 && enclosingPolygon.equal(o);
    case Kind::kRectangle: {
      if (numHoles != 0) return false;
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return enclosingPolygon.equal(poly);
    }
    case Kind::kHoles:
      break;
    default:
      return false;
  }
  const auto& x = static_cast<const SwCheesePolyAdt&>(o);
  if (x.numHoles != numHoles || !enclosingPolygon.equal(x.enclosingPolygon)) return false;
  // Each hole matched to a different equal hole of the other, greedily: the
  // holes may stand in any order, and a hole listed twice needs two twins.
  std::vector<char> taken(numHoles, 0);
  for (uint32_t i = 0; i < numHoles; ++i) {
    uint32_t k = 0;
    while (k < numHoles && (taken[k] || !holes[i].equal(x.holes[k]))) ++k;
    if (k == numHoles) return false;
    taken[k] = 1;
  }
  return true;
}

// The rectangle's four-point polygon stands for it in the orderings, which
// the catalogue offers against rectangles.
bool SwCheesePolyAdt::lessThan(const baseAdt& o) const {
  if (kindOf(o) == Kind::kRectangle) {
    const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
    return isContainedBy(&poly);
  }
  return isContainedBy(&o);
}

bool SwCheesePolyAdt::lessOrEqual(const baseAdt& o) const { return lessThan(o); }

bool SwCheesePolyAdt::greaterThan(const baseAdt& o) const {
  if (kindOf(o) == Kind::kRectangle) {
    const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
    return contains(&poly);
  }
  return contains(&o);
}

bool SwCheesePolyAdt::greaterOrEqual(const baseAdt& o) const { return greaterThan(o); }

bool SwCheesePolyAdt::isContainedBy(const baseAdt* o) const {
  if (o == nullptr) return false;
  const Kind k = kindOf(*o);
  if (k != Kind::kCircle && k != Kind::kPolygon && k != Kind::kHoles) return false;
  TarvRectangle b;
  o->mbr(b);
  const TarvRectangle& mine = enclosingPolygon.bbox();
  if (!spatial::boxContains(b, mine)) return false;
  if (k == Kind::kCircle) return enclosingPolygon.isContainedBy(o);
  if (k == Kind::kPolygon)
    return static_cast<const ClosedPolygonAdt*>(o)->contains(&enclosingPolygon);
  const auto& t = *static_cast<const SwCheesePolyAdt*>(o);
  if (!t.enclosingPolygon.contains(&enclosingPolygon)) return false;
  if (t.aHole([&](const ClosedPolygonAdt& h) { return h.contains(&enclosingPolygon); }))
    return false;
  // A hole of t reaching into this outline over an area must be covered by
  // a hole of this value; one meeting the outline's box along a line only
  // is passed over.
  return !t.aHole([&](const ClosedPolygonAdt& h) {
    if (!enclosingPolygon.overlap(h)) return false;
    if ((mine ^ h.bbox()).area() == 0) return false;
    return !aHole([&](const ClosedPolygonAdt& mineHole) { return mineHole.contains(&h); });
  });
}

// o lies within the value, boundary contact allowed, or strictly inside.
// Within a hole means outside the value; every hole of the value reaching
// into a polygon with holes must lie in one of that polygon's own holes.
bool SwCheesePolyAdt::holds(const baseAdt* o, bool strict) const {
  if (o == nullptr) return false;
  const Kind k = kindOf(*o);
  if (k == Kind::kOther || k == Kind::kRectangle) return false;
  TarvRectangle b;
  o->mbr(b);
  if (!spatial::boxContains(enclosingPolygon.bbox(), b)) return false;
  // Inside, and the weaker test a hole must fail: a point on a hole's
  // boundary is in the value but not strictly inside it.
  auto in = [strict](const ClosedPolygonAdt& p, const baseAdt* x) {
    return strict ? p.strictlyContains(x) : p.contains(x);
  };
  auto swallows = [strict](const ClosedPolygonAdt& p, const baseAdt* x) {
    return strict ? p.contains(x) : p.strictlyContains(x);
  };
  switch (k) {
    case Kind::kPoint:
      return in(enclosingPolygon, o) &&
             !aHole([&](const ClosedPolygonAdt& h) { return swallows(h, o); });
    case Kind::kPolygon:
      if (!strict && equal(*o)) return true;
      [[fallthrough]];
    case Kind::kPolyline:
    case Kind::kCircle:
      return in(enclosingPolygon, o) &&
             !aHole([&](const ClosedPolygonAdt& h) { return h.overlap(*o); });
    case Kind::kHoles: {
      const auto& x = *static_cast<const SwCheesePolyAdt*>(o);
      if (!strict && equal(x)) return true;
      if (!in(enclosingPolygon, &x.enclosingPolygon)) return false;
      if (aHole([&](const ClosedPolygonAdt& h) { return swallows(h, &x.enclosingPolygon); }))
        return false;
      return !aHole([&](const ClosedPolygonAdt& h) {
        return h.overlap(x.enclosingPolygon) &&
               !x.aHole([&](const ClosedPolygonAdt& theirs) { return in(theirs, &h); });
      });
    }
    default:
      return false;
  }
}

bool SwCheesePolyAdt::OverlapsClosedPoly(const ClosedPolygonAdt& p) const {
  return enclosingPolygon.overlap(p) &&
         !aHole([&](const ClosedPolygonAdt& h) { return h.strictlyContains(&p); });
}

bool SwCheesePolyAdt::overlap(const baseAdt& o) const {
  const Kind k = kindOf(o);
  if (k == Kind::kOther) return false;
  TarvRectangle b;
  o.mbr(b);
  if (!spatial::boxesOverlap(enclosingPolygon.bbox(), b)) return false;
  switch (k) {
    case Kind::kPoint:
      return contains(&o);
    case Kind::kRectangle: {
      const ClosedPolygonAdt poly(static_cast<const RectangleAdt&>(o));
      return OverlapsClosedPoly(poly);
    }
    case Kind::kPolygon:
      return OverlapsClosedPoly(static_cast<const ClosedPolygonAdt&>(o));
    case Kind::kPolyline:
    case Kind::kCircle:
      return enclosingPolygon.overlap(o) &&
             !aHole([&](const ClosedPolygonAdt& h) { return h.strictlyContains(&o); });
    case Kind::kHoles: {
      const auto& x = static_cast<const SwCheesePolyAdt&>(o);
      return enclosingPolygon.overlap(x.enclosingPolygon) &&
             !x.aHole([&](const ClosedPolygonAdt& h) {
               return h.strictlyContains(&enclosingPolygon);
             }) &&
             !aHole([&](const ClosedPolygonAdt& h) {
               return h.strictlyContains(&x.enclosingPolygon);
             });
    }
    case Kind::kOther:
      break;
  }
  return false;
}

int SwCheesePolyAdt::area(RealAdt& result) const {
  RealAdt part;
  if (int rc = enclosingPolygon.area(part)) return ADT_TRACE(rc);
  double a = part.getRealVal();
  for (uint32_t i = 0; i < numHoles; ++i) {
    if (int rc = holes[i].area(part)) return ADT_TRACE(rc);
    a -= part.getRealVal();
  }
  result.setNullFlag(false);
  result.setRealVal(a);
  return 0;
}

int SwCheesePolyAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  using spatial::withResult;
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_mbr_scpoly:
      return withResult<RectangleAdt>(result, f, [&](RectangleAdt& r) { return mbr(r); });
    case AdtInfo::_area_scpoly:
      return withResult<RealAdt>(result, f, [&](RealAdt& r) { return area(r); });
    default:
      return baseAdt::invoke(in, result, services);
  }
}
