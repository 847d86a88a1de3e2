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

#include "base_adt.h"

class ClosedPolygonAdt;
class Int4Adt;
class RealAdt;

class PointAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_PointAdt;
  static constexpr const char* kSuffix = "PointAdt";
  static constexpr int32_t kStoredSize = 8;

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

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  uint32_t instanceSize() const override { return baseInstanceSize() + sizeof coord; }
  baseAdt* dupBaseType() override;

  // A failure after x was read leaves the new x with the old y.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int memToDb() override;
  // buf must hold kStoredSize bytes.
  int memToDb(char* buf, int& len) override;
  // Exactly kStoredSize bytes, else adtCORRUPT_ADT_DATA and the point unchanged.
  int dbToMem(const char* bytes, int& len, bool share) override;
  int deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) override;
  int estSize(const char*, int& size) override {
    size = kStoredSize;
    return 0;
  }
  int estDbSize(int& size) override {
    size = kStoredSize;
    return 0;
  }
  int print(const char* label) override;
  // "(x,y)". Geographic display (longitude and latitude) comes with the map
  // projections; until then the flag is refused with adtNOT_IMPLEMENTED.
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

  bool isHashable() const override { return true; }
  // The stored form, made afresh in the point's buffer: _PointKey, 8 bytes.
  int hashKey(AdtKey& key) override;
  bool isSpatial() const override { return true; }
  int mbr(TarvRectangle& box) const override;
  int box(RectangleAdt& out) const;

  double distance(const PointAdt& other) const;
  int dist(RealAdt& out, const PointAdt& other) const;
  // side an INT s: the square of side s whose low corner is the point minus
  // floor(s / 2), corners in the order low-low, low-high, high-high,
  // high-low.
  int makeBox(const baseAdt* side, ClosedPolygonAdt& out) const;
  int makePoint(const baseAdt* x, const baseAdt* y);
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
