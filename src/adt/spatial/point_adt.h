// POINT (PointAdt): one point of the plane, x and y as 32-bit integers. It
// lies within rectangles and polygons, serves MBR, MAKEBOX, SHIFT and
// DISTANCE and the steps of CLOSEST and of the bounding box over points.
//
// Stored and client form, 8 bytes, no header:
//
//   offset  size  field
//   0       4     x, big-endian two's complement
//   4       4     y
//
// Text: x, one blank, y, inside the scheme's list delimiters ("<12 -5>" in a
// load file or nested, "12 -5" as a top-level string). Display: "(12,-5)".
#pragma once

#include <cstdint>

#include "spatial_value.h"

class CircleAdt;
class ClosedPolygonAdt;
class Int4Adt;
class RealAdt;

class PointAdt : public spatial::FixedSpatialAdt<PointAdt, AdtInfo::_PointAdt, 2> {
 public:
  static constexpr const char* kSuffix = "PointAdt";

  PointAdt() = default;
  PointAdt(int32_t x, int32_t y) : coord{x, y} {}

  int32_t getX() const { return coord[0]; }
  int32_t getY() const { return coord[1]; }
  void setX(int32_t x) { coord[0] = x; }
  void setY(int32_t y) { coord[1] = y; }
  void set(int32_t x, int32_t y) {
    coord[0] = x;
    coord[1] = y;
  }

  void storeFields(int32_t (&f)[2]) const {
    f[0] = coord[0];
    f[1] = coord[1];
  }
  void loadFields(const int32_t (&f)[2]) { set(f[0], f[1]); }

  uint32_t instanceSize() const override { return baseInstanceSize() + sizeof coord; }

  // A failure after x was read leaves the new x with the old y.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  // "(x,y)"; geographic: the longitude and latitude of the point taken as
  // metres of the equal-area plane centred at 45 N, 100 W, "(%f,%f)".
  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  // The screen coordinates through view, "sx sy".
  int memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) override;
  int memToTVScr(double& sx, double& sy, const coord_cl& view) const;

  // Another point: the same coordinates. Any other spatial value decides
  // itself; a value of another type is never equal.
  bool equal(const baseAdt& o) const override;
  // Within a rectangle or a polygon, boundaries included. Between two
  // points every ordering answers equal, as for degenerate rectangles.
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  bool overlap(const baseAdt& o) const override;

  // MBR, MAKEBOX, SHIFT, DISTANCE and the CLOSEST and bounding-box steps,
  // and POINT(x, y) of two INTs, which the registry's switch hands to the
  // result; the others go to the switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The stored form, made afresh in the point's buffer: _PointKey, 8 bytes.
  int hashKey(AdtKey& key) override;
  int mbr(TarvRectangle& box) const override;
  int box(RectangleAdt& out) const;

  double distance(const PointAdt& other) const;
  int dist(RealAdt& out, const PointAdt& other) const;
  // side an INT s: the square of side s whose low corner is the point minus
  // floor(s / 2), corners in the order low-low, low-high, high-high,
  // high-low.
  int makeBox(const baseAdt* side, ClosedPolygonAdt& out) const;
  int makePoint(const baseAdt* x, const baseAdt* y);
  // radius an INT: out becomes the circle of that radius around the point.
  int makeCircle(const baseAdt* radius, CircleAdt& out) const;
  // Both INT: the point moved by (dx, dy), wrapping in 32 bits.
  int shift(const baseAdt* dx, const baseAdt* dy, PointAdt& out) const;
  // count - 1 points on the circle of the radius around this point, into
  // the POINT values points[0 .. count - 2].
  int scaleUp(int32_t radius, int32_t count, baseAdt** points) const;
  // One step of CLOSEST: best becomes this point on the first step (count
  // 0, which becomes 1) or when it is strictly nearer to reference.
  int closest(Int4Adt& count, PointAdt& best, const PointAdt& reference);
  // One step of the bounding box over points: box becomes the four-corner
  // polygon of its box widened by this point (this point's alone on the
  // first step); count grows unless at its maximum.
  int aggrBox(Int4Adt& count, ClosedPolygonAdt& box);

 private:
  // lessThan and overlap of any value.
  [[gnu::noinline]] bool within(const baseAdt& o) const;

  int32_t coord[2] = {0, 0};
};
