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

#include "base_adt.h"
#include "tarv_rectangle.h"

class ClosedPolygonAdt;
class Int4Adt;
class PointAdt;
class RealAdt;

class RectangleAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_RectangleAdt;
  static constexpr const char* kSuffix = "RectangleAdt";
  static constexpr int32_t kStoredSize = 16;

  // The null box: low (2147483647, 2147483647), high (-2147483648,
  // -2147483648).
  RectangleAdt() = default;
  // A copy of o's box; not null, no stored-form buffer.
  RectangleAdt(const RectangleAdt& o) : baseAdt(), bBox(o.bBox) {}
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
  // The frame's two POINTs or four INTs; any other frame is refused with
  // adtFAILURE and the rectangle kept. The form of one STRING reads the
  // rectangle's text and comes with the STRING type.
  int construct(UdfInput& in);

  // Low x <= x <= high x and low y <= y <= high y, as stored. Without
  // branches: on varied boxes the first comparison is a coin toss.
  bool pointInRect(int32_t x, int32_t y) const {
    return ((bBox.xlo() <= x) & (x <= bBox.xhi()) & (bBox.ylo() <= y) & (y <= bBox.yhi())) != 0;
  }
  // |high - low| of each side: the area exactly in double, the width and
  // height wrapping in 32 bits as INT values do.
  int area(RealAdt& out) const;
  int width(Int4Adt& out) const;
  int height(Int4Adt& out) const;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  uint32_t instanceSize() const override { return baseInstanceSize() + sizeof bBox; }
  baseAdt* dupBaseType() override;

  // All four numbers or nothing: a failure leaves the rectangle unchanged.
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int memToDb() override;
  // buf must hold kStoredSize bytes.
  int memToDb(char* buf, int& len) override;
  // Exactly kStoredSize bytes, else adtCORRUPT_ADT_DATA and the box unchanged.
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

  bool isHashable() const override { return true; }
  // A copy of the box's four coordinates, big-endian: _BoundingBoxKey, 16
  // bytes.
  int hashKey(AdtKey& key) override;
  bool isSpatial() const override { return true; }
  int mbr(TarvRectangle& box) const override;

 private:
  void SetNormal(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The four-point polygon of the box, which answers for the rectangle
  // against the types the rectangle does not test itself.
  void asPolygon(ClosedPolygonAdt& out) const;
  // overlap with a value that is not plainly a rectangle.
  [[gnu::noinline]] bool overlapOther(const baseAdt& o) const;
  // That polygon's answer of test for o; false for a value of another type.
  bool asPolygonDoes(bool (ClosedPolygonAdt::*test)(const baseAdt&) const, const baseAdt& o) const;

  TarvRectangle bBox;
};
