// POLYLINE (PolyLineAdt): an open chain of points, built on the closed
// polygon, whose points, box, stored form (20 + 8n bytes), text form, hash
// key and point-array management it keeps unchanged. Its segments join
// point i to point i + 1; there is no closing edge and no interior, so a
// polyline has a length but no area, and lies within a value when every
// one of its points does (the segments between them are not tested).
#pragma once

#include <cstdint>

#include "closed_polygon_adt.h"

class CircleAdt;

class PolyLineAdt : public ClosedPolygonAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_PolyLineAdt;

  PolyLineAdt() = default;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;

  int memToPGStr(char* buf, int32_t len, bool geographic) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* view, bool geographic) override;
  // The screen chain, open: points within tolerance of the last kept one
  // skipped; count 0 (out as it was) when fewer than two points are kept or
  // every point lies left of or above the view.
  int memToTVScr(double*& out, int& count, const coord_cl& view, int tolerance) const override;

  // A point: the polyline is that one point. A polyline: the same points in
  // the same order. Any other value: false.
  bool equal(const baseAdt& o) const override;
  // Within a closed polygon or a circle (its points), or a polygon with
  // holes (as that one answers).
  bool lessThan(const baseAdt& o) const override;
  bool lessOrEqual(const baseAdt&) const override { return false; }
  bool greaterThan(const baseAdt&) const override { return false; }
  bool greaterOrEqual(const baseAdt&) const override { return false; }
  bool overlap(const baseAdt& o) const override;

  // LENGTH, MBR, SHIFT, DISTANCE and the CLOSEST and bounding-box steps;
  // the others go to the polygon's dispatch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // A line has no area: adtNOT_IMPLEMENTED, result not written.
  int area(RealAdt& result) const override;
  int length(RealAdt& out) const;
  // The least distance from p to a segment; 0 with fewer than two points.
  int minDistance(RealAdt& result, const PointAdt& p) const override;
  static double vertDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);

  // A point on a segment.
  bool contains(const baseAdt* o) const override;
  bool strictlyContains(const baseAdt*) const override { return false; }
  // The box of o holds this one's and o holds every point: a closed
  // polygon (boundary included) or a circle.
  bool isContainedBy(const baseAdt* o) const override { return within(o, false); }
  // The same, strictly inside, and for a polygon no segment meeting an
  // edge.
  bool isStrictlyContainedBy(const baseAdt* o) const { return within(o, true); }

  // The segment pair tests against each segment, the given one first.
  bool crosses(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const override;
  bool overlaps(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const override;
  // Every edge of a closed polygon (the closing one included) or segment
  // of a polyline against this polyline's segments.
  bool edgesIntersect(const baseAdt* o) const override;
  bool anyLinesOverlap(const CircleAdt& c) const override;
  bool anyLinesCross(const CircleAdt& c) const override;

 private:
  bool within(const baseAdt* o, bool strict) const;
  template <typename Test>
  bool aSegment(Test test) const;
};
