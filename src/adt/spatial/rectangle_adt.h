// RECTANGLE (RectangleAdt): an axis-parallel box with integer corners, held
// as a TarvRectangle. The constructing functions normalise it (low corner
// below the high one); the text and stored forms keep the corners as given.
// Against rectangles it answers the relations on the boxes, against points
// directly, and against every other type as its four-point polygon. The
// catalog keeps the universe rectangles of databases and indexes in it.
//
// Stored and client form, 16 bytes, no header (the dimension is not stored):
//
//   offset  size  field
//   0       4     low x, big-endian two's complement
//   4       4     low y
//   8       4     high x
//   12      4     high y
//
// Text: "<0 0 10 20>" in a load file or nested, "0 0 10 20" as a top-level
// string. Display: "(0 0, 10 20)"; for drawing clients "0 0, 10 20".
#pragma once

#include <cstdint>

#include "spatial_value.h"
#include "tarv_rectangle.h"

class ClosedPolygonAdt;
class Int4Adt;
class PointAdt;
class RealAdt;

class RectangleAdt : public spatial::FixedSpatialAdt<RectangleAdt, AdtInfo::_RectangleAdt, 4> {
 public:
  static constexpr const char* kSuffix = "RectangleAdt";

  // The null box: low (2147483647, 2147483647), high (-2147483648,
  // -2147483648).
  RectangleAdt() = default;
  // A copy of o's box; not null, no stored-form buffer.
  RectangleAdt(const RectangleAdt& o) : FixedSpatialAdt(), bBox(o.bBox) {}
  explicit RectangleAdt(const TarvRectangle& box) : bBox(box) {}
  // o's box and access object, and a buffer of this value's own holding
  // o's stored bytes when o has some.
  RectangleAdt& operator=(const RectangleAdt& o);

  void set(const TarvRectangle& box) {
    if (&box != &bBox) bBox = box;
  }
  const TarvRectangle& getBox() const { return bBox; }
  const TarvRectangle& box() const { return bBox; }
  int box(RectangleAdt& out) const {
    out.set(bBox);
    return 0;
  }
  int32_t key() const { return bBox.xlo(); }

  // RECTANGLE(point, point) and RECTANGLE(x1, y1, x2, y2) (all INT):
  // the box of the two corners, normalised.
  int construct(const PointAdt& a, const PointAdt& b);
  int construct(const Int4Adt& x1, const Int4Adt& y1, const Int4Adt& x2, const Int4Adt& y2);
  // The frame's two POINTs, four INTs, or one STRING whose text is read in
  // the rectangle's text form (a text it refuses is that reader's error);
  // any other frame is refused with adtFAILURE and the rectangle kept.
  int construct(UdfInput& in);

  // Low x <= x <= high x and low y <= y <= high y, as stored. Without
  // branches: on varied boxes the first comparison is a coin toss.
  bool pointInRect(int32_t x, int32_t y) const {
    return (int(bBox.xlo() <= x) & int(x <= bBox.xhi()) & int(bBox.ylo() <= y) & int(y <= bBox.yhi())) != 0;
  }
  // |high - low| of each side: the area exactly in double, the width and
  // height wrapping in 32 bits as INT values do.
  int area(RealAdt& out) const;
  int width(Int4Adt& out) const;
  int height(Int4Adt& out) const;

  void storeFields(int32_t (&f)[4]) const {
    f[0] = bBox.xlo();
    f[1] = bBox.ylo();
    f[2] = bBox.xhi();
    f[3] = bBox.yhi();
  }
  void loadFields(const int32_t (&f)[4]) { bBox = TarvRectangle(f[0], f[1], f[2], f[3]); }

  uint32_t instanceSize() const override { return baseInstanceSize() + sizeof bBox; }

  // All four numbers or nothing: a failure leaves the rectangle unchanged.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;
  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) override;
  // The four-point polygon's screen outline.
  int memToTVScr(double*& out, int& count, const coord_cl& view, int tolerance) const;

  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  bool overlap(const baseAdt& o) const override;

  // MBR, AREA, WIDTH and HEIGHT, and the constructor, which the registry's
  // switch hands to the result; the others go to the switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // A copy of the box's four coordinates, big-endian: _BoundingBoxKey, 16
  // bytes.
  int hashKey(AdtKey& key) override;
  int mbr(TarvRectangle& box) const override;

 private:
  void SetNormal(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // overlap with a value that is not plainly a rectangle.
  [[gnu::noinline]] bool overlapOther(const baseAdt& o) const;
  // The answer of test for o by the four-point polygon of the box, which
  // stands for the rectangle against the types it does not test itself;
  // false for a value of another type.
  bool asPolygonDoes(bool (ClosedPolygonAdt::*test)(const baseAdt&) const, const baseAdt& o) const;

  TarvRectangle bBox;
};
