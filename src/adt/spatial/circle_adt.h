// CIRCLE (CircleAdt): a disk of the plane, its centre and radius as 32-bit
// integers. No operation checks the radius's sign: a negative radius gives
// an inverted box and a disk no point lies in. Besides its own relations it
// gives the point, segment and containment tests the other spatial types
// ask of a circle.
//
// Stored and client form, 12 bytes, no header:
//
//   offset  size  field
//   0       4     centre x, big-endian two's complement
//   4       4     centre y
//   8       4     radius
//
// Text: the centre "x y", the scheme's dissimilar-element mark ";", the
// radius, inside the scheme's list delimiters ("<10 20;5>" in a load file or
// nested, "10 20;5" as a top-level string). Display: "(10,20,5)", or the
// centre in longitude and latitude "(%f,%f,%d)".
#pragma once

#include <cstdint>

#include "spatial_value.h"

class PointAdt;
class RealAdt;

class CircleAdt : public spatial::FixedSpatialAdt<CircleAdt, AdtInfo::_CircleAdt, 3> {
 public:
  static constexpr const char* kSuffix = "Circle";

  CircleAdt() = default;
  CircleAdt(int32_t x, int32_t y, int32_t r) : center{x, y}, radius(r) {}

  static double PI() { return 3.141592653589793; }
  int32_t x() const { return center[0]; }
  int32_t y() const { return center[1]; }
  int32_t r() const { return radius; }
  void set(int32_t x, int32_t y, int32_t r) {
    center[0] = x;
    center[1] = y;
    radius = r;
  }
  void storeFields(int32_t (&f)[3]) const {
    f[0] = center[0];
    f[1] = center[1];
    f[2] = radius;
  }
  void loadFields(const int32_t (&f)[3]) { set(f[0], f[1], f[2]); }

  uint32_t instanceSize() const override {
    return baseInstanceSize() + sizeof center + sizeof radius;
  }
  // The numbers go into the fields as they are read: a failure may leave
  // some of the new ones.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // Whole or not written (adtPGSTR_BUF_OVERFLOW, buffer untouched).
  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  // The same string: a circle has no screen mapping.
  int memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) override;

  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  bool overlap(const baseAdt& o) const override;

  // MBR, AREA, and CIRCLE(point, radius), which the registry's switch hands
  // to the result; the others go to the switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The stored form, made afresh in the circle's buffer: _PointKey, 12 bytes.
  int hashKey(AdtKey& key) override;
  // (x - r, y - r) to (x + r, y + r), wrapping in 32 bits.
  int mbr(TarvRectangle& box) const override;
  int mbr(RectangleAdt& box) const override;

  int area(RealAdt& out) const;
  // The distance from the centre to the closed segment.
  double distanceToCenter(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  // The largest circle centred at p inside box; a p outside it is refused
  // with adtFAILURE, the circle unchanged.
  int inCircle(const TarvRectangle& box, const PointAdt& p);

  // Boundary included, the boxes first: a point within the radius; a
  // circle whose centre, highest and lowest points are (not the distance of
  // the centres against the radii, so a circle reaching out diagonally can
  // pass). Any other value: false.
  bool contains(const baseAdt* o) const { return holds(o, false); }
  bool strictlyContains(const baseAdt* o) const { return holds(o, true); }
  bool containsPoint(int32_t px, int32_t py) const;
  bool strictlyContainsPoint(int32_t px, int32_t py) const;
  // The segment meets the closed disk: an end is contained or its distance
  // is at most the radius; crossesLine: and not only touching it from
  // outside (below the radius). A segment far from the disk is decided in
  // line, as the polygons' edge loops ask it most.
  bool overlapsLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return !farFrom(x1, y1, x2, y2) && meetsLine(x1, y1, x2, y2, false);
  }
  bool crossesLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return !farFrom(x1, y1, x2, y2) && meetsLine(x1, y1, x2, y2, true);
  }
  // The segment's box lies farther than the radius from the centre along
  // an axis (a whole unit, far beyond any rounding of the distances), or
  // the radius is negative: it neither overlaps nor crosses the circle.
  bool farFrom(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    const int64_t cx = center[0], cy = center[1], r = radius;
    const int64_t lx = x1 < x2 ? x1 : x2, hx = x1 < x2 ? x2 : x1;
    const int64_t ly = y1 < y2 ? y1 : y2, hy = y1 < y2 ? y2 : y1;
    return (r < 0) | (lx - cx > r) | (cx - hx > r) | (ly - cy > r) | (cy - hy > r);
  }
  // overlapsLine (crossesLine when strict) of a segment not far from it.
  bool meetsLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool strict) const;

 private:
  bool holds(const baseAdt* o, bool strict) const;
  // The distance from the centre to (px, py).
  double distanceTo(int32_t px, int32_t py) const;
  // (px, py) within the box of mbr; within the radius (below it when
  // strict), as distanceTo compares.
  bool boxHolds(int32_t px, int32_t py) const;
  bool withinRadius(int32_t px, int32_t py, bool strict) const;

  int32_t center[2] = {0, 0};
  int32_t radius = 0;
};
