// SWCHEESEPOLY (SwCheesePolyAdt): a polygon with holes, an outline and any
// number of holes, each a closed polygon. The value is the region inside
// the outline from which the holes are cut as open regions (a hole's
// boundary still belongs to the value). Its box is the outline's; holes are
// not checked against each other, and only the text reader checks that
// every hole lies inside the outline.
//
// Stored and client form, 28 + 8T + 20h bytes for T points in all and h
// holes, every field a 32-bit big-endian integer (a little-endian sender's
// is read through deLinearize):
//
//   offset      size       field
//   0           4          T, the points of the outline and the holes
//   4           4          h, the number of holes
//   8           20 + 8n0   the outline in the closed polygon's stored form
//   28 + 8n0    20 + 8ni   each hole in order, in the same form
//
// The components' counts must add up to T (so they fill the 28 + 8T + 20h
// bytes the counts announce exactly), and those bytes lie within the length
// given.
//
// Text: the outline, then ", " and each hole, inside the scheme's list
// delimiters ("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>>" in a load file,
// "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>" as a top-level string). Display:
// the number of holes, then the outline's points: "1(0,0,10,0,10,10,0,10)".
#pragma once

#include <cstdint>

#include "closed_polygon_adt.h"
#include "spatial_value.h"

class CircleAdt;
class RealAdt;

class SwCheesePolyAdt : public spatial::SpatialAdt<SwCheesePolyAdt, AdtInfo::_SCPolygonAdt> {
 public:
  static constexpr const char* kReadSuffix = "SwCheesePolygonAdt";
  static constexpr const char* kWriteSuffix = "SwCheesePolyAdt";
  static constexpr int32_t kHeaderSize = 8;
  // The room a text read gives a value without a hole array at first.
  static constexpr uint32_t kFirstRoom = 20;

  SwCheesePolyAdt() = default;
  SwCheesePolyAdt(const SwCheesePolyAdt&) = delete;
  SwCheesePolyAdt& operator=(const SwCheesePolyAdt&) = delete;
  ~SwCheesePolyAdt() override;

  uint32_t numHls() const { return numHoles; }
  const ClosedPolygonAdt* enclosePoly() const { return &enclosingPolygon; }
  ClosedPolygonAdt* enclosePoly() { return &enclosingPolygon; }
  // Hole i; null for an i not below numHls().
  const ClosedPolygonAdt* hole(uint32_t i) const { return i < numHoles ? &holes[i] : nullptr; }
  ClosedPolygonAdt* hole(uint32_t i) { return i < numHoles ? &holes[i] : nullptr; }
  // Room for count holes (never shrinks; 0 frees the array and the holes'
  // points). The holes move into a larger array with their points.
  // adtALLOCATION_FAILED, not recorded, when it cannot be had; the array is
  // then as it was.
  int ReSize(uint32_t count);

  uint32_t instanceSize() const override;
  // A failure leaves the number of holes as it was (the outline and holes
  // read before it replaced); a hole not inside the outline is
  // adtINPUT_DATA_CORRUPT, "Hole not contained in enclosing polygon".
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  using SpatialAdt::memToDb;
  // buf must hold estDbSize bytes.
  int memToDb(char* buf, int& len) override;
  // The length must be known (not -1) and hold every component; else
  // adtCORRUPT_ADT_DATA and the value unchanged. len becomes 28 + 8T + 20h.
  int readStored(const char* bytes, int& len, bool littleSender);
  // 28 + 8T + 20h for the counts at bytes; adtCORRUPT_ADT_DATA for counts no
  // stored form can hold.
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  // 28 + 8T + 20h, T into points.
  int64_t _dbSize(uint32_t& points) const;
  int print(const char* label) override;
  // The number of holes and the outline's points, cut after the last point
  // that fits; too small a buffer is adtPGSTR_BUF_OVERFLOW with what fitted
  // NUL-terminated.
  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  // No screen string: the buffer is left as it is.
  int memToTVStr(char*, int32_t, coord_cl*, bool) override { return 0; }

  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  bool overlap(const baseAdt& o) const override;

  // MBR and AREA; the others go to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // A copy of the outline's box, big-endian: _BoundingBoxKey, 16 bytes.
  int hashKey(AdtKey& key) override;
  int mbr(TarvRectangle& box) const override;
  int mbr(RectangleAdt& box) const override;

  // The outline's area less every hole's, overlapping holes included.
  int area(RealAdt& result) const;
  // This value lies within o (a polygon with holes, a closed polygon or a
  // circle).
  bool isContainedBy(const baseAdt* o) const;
  // o lies within this value, boundary contact allowed, or not.
  bool contains(const baseAdt* o) const { return holds(o, false); }
  bool strictlyContains(const baseAdt* o) const { return holds(o, true); }
  bool OverlapsClosedPoly(const ClosedPolygonAdt& p) const;

 private:
  bool holds(const baseAdt* o, bool strict) const;
  // A hole of this value for which test(hole) holds; the first in order.
  template <typename Test>
  bool aHole(Test test) const;

  uint32_t numHoles = 0;
  uint32_t curMaxHoles = 0;
  ClosedPolygonAdt enclosingPolygon;
  ClosedPolygonAdt* holes = nullptr;  // owned, curMaxHoles constructed polygons
};
