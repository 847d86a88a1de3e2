// CLOSEDPOLYGON (ClosedPolygonAdt): a polygon given by its list of points,
// each a pair of 32-bit integers. The list is closed implicitly (an edge
// from the last point back to the first); neither an orientation nor
// simplicity nor a least number of points is required. The value keeps the
// bounding box of its points. The polyline and the polygon with holes are
// built on it.
//
// Stored and client form, 20 + 8n bytes for n points, every field a 32-bit
// big-endian integer (a little-endian sender's is read through deLinearize):
//
//   offset  size  field
//   0       4     n, unsigned
//   4       4     xmin of the bounding box, as the value holds it
//   8       4     ymin
//   12      4     xmax
//   16      4     ymax
//   20      8n    the points in order, x then y of each
//
// Text: the points "x y" separated by the scheme's list separator inside its
// list delimiters ("<0 0,10 0,0 10>" in a load file or nested, "0 0,10 0,0
// 10" as a top-level string; "<>" and "" have no points). Display:
// "(0,0,10,0,0,10)", cut after the last point that fits.
#pragma once

#include <cstdint>

#include "base_adt.h"
#include "tarv_rectangle.h"

class CircleAdt;
class Int4Adt;
class PointAdt;
class RealAdt;

class ClosedPolygonAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_ClosedPolygonAdt;
  static constexpr const char* kSuffix = "ClosedPolygon";
  static constexpr int32_t kHeaderSize = 20;
  // The most points a stored form can hold: its length is an int.
  static constexpr uint32_t kMaxPoints = (INT32_MAX - kHeaderSize) / 8;
  // The room a text read or a first addPoint makes at once.
  static constexpr uint32_t kFirstRoom = 1000;

  // No points, no array, the null box (so the first addPoint's union is the
  // point itself).
  ClosedPolygonAdt() = default;
  // The four-point polygon of r's box.
  explicit ClosedPolygonAdt(const RectangleAdt& r) { *this = r; }
  ClosedPolygonAdt(const ClosedPolygonAdt&) = delete;
  ClosedPolygonAdt& operator=(const ClosedPolygonAdt&) = delete;
  ~ClosedPolygonAdt() override;

  uint32_t numPts() const { return numPoints; }
  const int32_t* endPts() const { return endPoints; }
  int32_t x(uint32_t i) const { return endPoints[2 * i]; }
  int32_t y(uint32_t i) const { return endPoints[2 * i + 1]; }
  const TarvRectangle& bbox() const { return bBox; }

  // Room for count points (the array never shrinks; 0 frees it), keeping
  // the points. adtALLOCATION_FAILED, not recorded, when it cannot be had
  // or count is above kMaxPoints; the array is then as it was.
  int ReSize(uint32_t count);
  // The box of the points in use; all zeros without points.
  int setBbox();
  // The points of coords (x then y, count pairs), then their box.
  int set(int32_t count, const int32_t* coords);
  // The four corners (xmin, ymin), (xmin, ymax), (xmax, ymax), (xmax, ymin)
  // of box and their box: the polygon of a rectangle or a bounding box.
  void setToBox(const TarvRectangle& box);
  // The four-point polygon of r's box.
  ClosedPolygonAdt& operator=(const RectangleAdt& r);

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  uint32_t instanceSize() const override;
  baseAdt* dupBaseType() override;

  // A failure leaves no points (and the box as it was).
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int memToDb() override;
  // buf must hold estDbSize bytes.
  int memToDb(char* buf, int& len) override;
  // At least 20 + 8n bytes, n the count they begin with (len becomes that
  // size); else adtCORRUPT_ADT_DATA and the polygon unchanged. The points
  // are always copied (share has no effect): stored bytes are big-endian
  // and unaligned.
  int dbToMem(const char* bytes, int& len, bool share) override;
  int deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) override;
  // 20 + 8n for the count at bytes; adtCORRUPT_ADT_DATA for a count no
  // stored form can hold.
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  int print(const char* label) override;
  // "(" the points ")": a point goes in only while it leaves room for ")"
  // and the NUL. A buffer too small for "()" is adtPGSTR_BUF_OVERFLOW, with
  // what fits NUL-terminated.
  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  // The screen points "sx sy " through view, repeats skipped, at least
  // three; too small a buffer is adtPGSTR_BUF_OVERFLOW, NUL-terminated.
  int memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) override;
  // The screen outline as 2 doubles a point, closed, points within
  // tolerance of the last kept one skipped; out becomes an array of count
  // values the caller frees, or is left as it was with count 0 when fewer
  // than three points remain or every point lies left of or above the view.
  virtual int memToTVScr(double*& out, int& count, const coord_cl& view, int tolerance) const;

  // The relations of the spatial types: "<" lies within, ">" contains,
  // OVERLAPS shares a point, boundaries included. A value of another type
  // is in no relation.
  bool equal(const baseAdt& o) const override;
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt& o) const override;
  bool greaterThan(const baseAdt& o) const override;
  bool greaterOrEqual(const baseAdt& o) const override;
  bool overlap(const baseAdt& o) const override;

  // AREA, SHIFT, WIDTH, HEIGHT, MBR, DISTANCE and the CLOSEST and
  // bounding-box steps; the others go to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  bool isHashable() const override { return true; }
  // A copy of the box's coordinates, big-endian: _BoundingBoxKey, 16 bytes.
  int hashKey(AdtKey& key) override;
  bool isSpatial() const override { return true; }
  int mbr(TarvRectangle& box) const override;

  // Both INT: every point moved by (dx, dy), wrapping in 32 bits, into
  // result with its box.
  virtual int shift(const baseAdt* dx, const baseAdt* dy, ClosedPolygonAdt& result) const;
  virtual int area(RealAdt& result) const;
  virtual int box(RectangleAdt& result) const;
  // The box's sides, wrapping in 32 bits.
  virtual int height(Int4Adt& result) const;
  virtual int width(Int4Adt& result) const;
  // Appends a point; the first gets room for kFirstRoom, a full array
  // doubles. A failure leaves the polygon as it was.
  virtual int addPoint(int32_t px, int32_t py);
  // Appends a chain of points whose first (forward) or last (reverse) point
  // is this polygon's last, which is not repeated; any other chain is
  // adtINPUT_DATA_CORRUPT, the polygon unchanged. A polygon without points
  // becomes the chain.
  virtual int joinLine(const ClosedPolygonAdt& line);
  // Boundary included: a point inside or on an edge; a polygon equal to
  // this one or whose points all are contained (its edges are not tested).
  virtual bool contains(const baseAdt* o) const;
  // A point strictly inside; a polygon whose edges do not meet this one's
  // and whose points are all strictly inside.
  virtual bool strictlyContains(const baseAdt* o) const;
  virtual bool strictlyContainsPoint(const PointAdt* p) const;
  // The distance from p to the polygon's box (0 inside it), not its edges.
  virtual int minDistance(RealAdt& result, const PointAdt& p) const;
  // Whether the segment crosses (touching counts, collinear does not), or
  // lies on one line with and shares a point with, any edge.
  virtual bool crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  virtual bool overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  // Whether any edge of o (a polygon) crosses or overlaps an edge of this.
  virtual bool edgesIntersect(const baseAdt* o) const;
  // Whether c meets (overlapsLine) or crosses (crossesLine) an edge.
  virtual bool anyLinesOverlap(const CircleAdt& c) const;
  virtual bool anyLinesCross(const CircleAdt& c) const;
  // o is a circle whose box holds this one's and which contains every
  // point; any other value: false.
  virtual bool isContainedBy(const baseAdt* o) const;

  // Whether an edge of this value and an edge of other meet, by a plane
  // sweep over both edge sets (a polyline's without its closing edge), or
  // for two closed polygons one contains the other. failed is set when the
  // sweep's own bookkeeping breaks down; the answer is then false.
  bool _lineXtion(const ClosedPolygonAdt* other, bool& failed) const;

  // Exchanges the points, box and CLOSEST distance with o (the stored-form
  // buffers stay): how a hole moves into a larger array.
  void swapPoints(ClosedPolygonAdt& o);

  // Any point of o is contained; every point of o is strictly inside (true
  // for none); every point is contained.
  bool pointsInside(const ClosedPolygonAdt& o) const;

  // The points that fit into buf of len bytes from pos, "x,y" and ",x,y"
  // after it, each leaving room for ")" and the NUL; the new pos.
  int32_t putPoints(char* buf, int32_t len, int32_t pos) const;
  bool strictlyContainsAllPoints(const ClosedPolygonAdt& o) const;
  bool containsAllPoints(const ClosedPolygonAdt& o) const;

  // The segment tests, on no member: s1 from (x1, y1) to (x2, y2), s2 from
  // (x3, y3) to (x4, y4). crosses: not parallel and meeting, ends and T
  // shapes included (within 1e-5). overlaps: on one line and sharing a
  // point. liesOn: (px, py) on the closed segment, exactly.
  static bool crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                      int32_t x4, int32_t y4);
  static bool overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                       int32_t x4, int32_t y4);
  static bool liesOn(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

  // The aggregate steps: result becomes the four-point polygon of the union
  // of the boxes; result becomes a copy of this polygon on the first step
  // and when this one's box is strictly nearer to p. count grows unless at
  // its maximum.
  int aggrBox(Int4Adt& count, ClosedPolygonAdt& result) const;
  int closest(Int4Adt& count, ClosedPolygonAdt& result, const PointAdt& p);

 protected:
  // The screen points into a (room for two values a point), a point within
  // tolerance of the last kept one skipped; the number of values. Clears
  // everyPointOff when a point lies right of and below the view's corner.
  size_t screenPoints(double* a, const coord_cl& view, int tolerance, bool& everyPointOff) const;

 private:
  enum class Place { kOutside, kBoundary, kInside };
  // Where (px, py) lies, the box test first.
  Place placeOf(int32_t px, int32_t py) const;
  // Whether the segment crosses or overlaps an edge, pairs whose integer
  // boxes are apart skipped (they can do neither).
  bool meetsAnEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  template <typename Test>
  bool anEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Test test) const;
  bool anEdgeMeets(const CircleAdt& c, bool strict) const;
  bool holdsCircle(const CircleAdt& c, bool strict) const;
  // Reads a stored form in the given byte order.
  int readStored(const char* bytes, int& len, bool littleSender);
  // Writes what fits of the text into buf at pos, NUL-terminated.
  int displayOverflow(char* buf, int32_t len, int32_t pos) const;

  uint32_t numPoints = 0;
  uint32_t curMaxPoints = 0;
  int32_t* endPoints = nullptr;  // owned, curMaxPoints points, x and y
  TarvRectangle bBox;
  double curDistance = 0;  // CLOSEST's best distance so far, on its result
};
