// The relations between the spatial types as SQL reaches them: each operator is resolved in the
// function table over the operands' types, as the registry's catalogue offers it, and run through
// dispatch and the registry's switch on the values read from their text.
#include <gtest/gtest.h>

#include "bool_adt.h"
#include "fn_table.h"
#include "spatial_fixture.h"

namespace {

using T = AdtInfo;
// These short names are the type numbers used in the rows below. They serve both to resolve the
// operator and to choose the class that read() builds from the text.
constexpr T::_AttrType kPt = T::_PointAdt, kRect = T::_RectangleAdt, kPoly = T::_ClosedPolygonAdt;
constexpr T::_AttrType kLine = T::_PolyLineAdt, kCirc = T::_CircleAdt, kHoles = T::_SCPolygonAdt;

// A row reads like the SQL expression it stands for: left operand, operator, right operand, then
// the expected answer. Operand order matters, because each direction is a separate entry to
// resolve: POINT "<" RECTANGLE and RECTANGLE ">" POINT are different calls.
struct Row {
  T::_AttrType lt;
  // The text has to be in the top-level form of the type beside it. A point is "x y", a rectangle
  // is two corners "x y x y", and a circle is its centre and radius, "x y;r". Polygons and
  // polylines separate their points with commas, and a polygon does not repeat its first point at
  // the end. A polygon with holes puts each ring in angle brackets, the outer ring first.
  const char* left;
  // For shapes, "<" asks whether the left operand lies within the right one and ">" whether it
  // contains it. Neither is strict: a rectangle, a polygon and a circle are each "<" themselves,
  // so "<" and "<=" agree in the rows that try both. "=" compares the points themselves, not the
  // area covered. A polygon may start at another corner and stay equal, but not run the other way
  // round, while a polyline reversed is a different line.
  const char* op;
  T::_AttrType rt;
  const char* right;
  bool answer;
};

// The corners run along the bottom edge first. The four-point polygon of RECTANGLE 0 0 10 10 runs
// up the left edge first, so the two cover the same area and still compare unequal. Rows that need
// equality with the rectangle spell out "0 0,0 10,10 10,10 0" instead.
const char* const kSquare = "0 0,10 0,10 10,0 10";
// The corner at (5, 5) cuts a notch into the top edge, so (5, 7) is outside and (5, 3) inside,
// although the bounding box holds both. The line from (1, 8) to (9, 8) has both ends inside and
// crosses the notch between them; it is still expected to be contained, so do not read ">" here as
// a test of every point along the line.
const char* const kConcave = "0 0,10 0,10 10,5 5,0 10";
const char* const kBig = "0 0,20 0,20 20,0 20";
// One unit outside kSquare on every side, so it contains shapes whose outer ring is that square,
// with or without holes.
const char* const kAround = "-1 -1,11 -1,11 11,-1 11";
// Polygons with holes at top level: a small hole, a large one.
const char* const kH = "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>";
// The large hole leaves room for shapes that sit entirely inside it and so overlap nothing. The
// circle 5 5;2 is such a shape, because the hole's edges are 3 away from its centre; with radius 4
// it reaches the solid part and overlaps. The small hole of kH serves for points: (3, 3) is in the
// hole and outside the polygon, while (4, 3) is on the hole's edge and counts as part of it.
const char* const kH2 = "<0 0,10 0,10 10,0 10>, <2 2,8 2,8 8,2 8>";
const char* const kA = "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>, <6 6,7 6,7 7>";
// The same two holes as kA in the other order. Equality must hold, so holes are matched as a set
// and not by position.
const char* const kAReordered = "<0 0,10 0,10 10,0 10>, <6 6,7 6,7 7>, <2 2,4 2,4 4,2 4>";
// This has as many rings as kA, and each of its holes also occurs in kA, yet the two are unequal
// because the square hole of kA has no partner here. Comparing counts and looking up holes in one
// direction would not be enough.
const char* const kATwice = "<0 0,10 0,10 10,0 10>, <6 6,7 6,7 7>, <6 6,7 6,7 7>";
// The outer ring lies inside that of kA and the holes are the same, so nothing solid here falls
// into a hole of kA and kA contains it.
const char* const kInner = "<1 1,9 1,9 9,1 9>, <2 2,4 2,4 4,2 4>, <6 6,7 6,7 7>";
// The hole from 3 to 4 is smaller than the one from 2 to 4 in kA, so solid area here lies in a
// hole of kA, and containment fails although the outer ring fits.
const char* const kInnerSmall = "<1 1,9 1,9 9,1 9>, <3 3,4 3,4 4,3 4>";

// Many rows come in pairs on either side of a limit, and a change should keep both. For the circle
// 0 0;10, the point (6, 8) gives 36 + 64 = 100 and is within, while (7, 8) gives 113 and is not. A
// circle of radius 5 centred 5 away fits, since 5 + 5 = 10, but centred 6 away it does not.
// Overlap looks past bounding boxes: the rectangle from (8, 8) misses the triangle 0 0,10 0,0 10,
// whose slanted edge is x + y = 10, while one from (4, 4) meets it.
const Row kMatrix[] = {
    // POINT with POINT: equality; every ordering answers equality.
    {kPt, "3 4", "=", kPt, "3 4", true},
    {kPt, "3 4", "=", kPt, "3 5", false},
    {kPt, "3 4", "!=", kPt, "3 5", true},
    {kPt, "3 4", "<", kPt, "3 4", true},
    {kPt, "3 4", "<", kPt, "4 4", false},
    {kPt, "3 4", "<=", kPt, "3 4", true},
    {kPt, "3 4", ">", kPt, "3 4", true},
    {kPt, "4 4", ">", kPt, "3 4", false},
    {kPt, "3 4", ">=", kPt, "3 4", true},
    {kPt, "4 4", ">=", kPt, "3 4", false},
    {kPt, "3 4", "OVERLAPS", kPt, "3 4", true},
    {kPt, "3 4", "NOT_OVERLAPS", kPt, "3 4", false},
    {kPt, "3 4", "NOT_OVERLAPS", kPt, "0 0", true},
    // POINT with RECTANGLE: within, boundary included.
    {kPt, "5 5", "<", kRect, "0 0 10 10", true},
    {kPt, "10 3", "<", kRect, "0 0 10 10", true},
    {kPt, "11 3", "<", kRect, "0 0 10 10", false},
    {kPt, "20 20", ">", kRect, "0 0 10 10", true},
    {kPt, "5 5", ">", kRect, "0 0 10 10", false},
    {kPt, "3 4", "=", kRect, "3 4 3 4", true},
    {kPt, "3 4", "=", kRect, "3 4 3 5", false},
    {kPt, "3 4", "!=", kRect, "3 4 3 5", true},
    {kPt, "10 10", "OVERLAPS", kRect, "0 0 10 10", true},
    {kPt, "10 11", "OVERLAPS", kRect, "0 0 10 10", false},
    // POINT with CLOSEDPOLYGON.
    {kPt, "5 5", "<", kPoly, kSquare, true},
    {kPt, "5 10", "<", kPoly, kSquare, true},
    {kPt, "5 7", "<", kPoly, kConcave, false},
    {kPt, "5 3", "<", kPoly, kConcave, true},
    {kPt, "5 7", ">", kPoly, kConcave, true},
    {kPt, "3 4", "=", kPoly, "3 4", true},
    {kPt, "3 4", "=", kPoly, "3 4,3 4", false},
    {kPt, "3 4", "!=", kPoly, kSquare, true},
    {kPt, "0 0", "OVERLAPS", kPoly, kSquare, true},
    {kPt, "5 7", "OVERLAPS", kPoly, kConcave, false},
    // RECTANGLE with POINT.
    {kRect, "3 4 3 4", "=", kPt, "3 4", true},
    {kRect, "3 4 5 4", "=", kPt, "3 4", false},
    {kRect, "3 4 5 4", "!=", kPt, "3 4", true},
    {kRect, "0 0 10 10", "OVERLAPS", kPt, "0 10", true},
    {kRect, "0 0 10 10", "NOT_OVERLAPS", kPt, "0 11", true},
    // RECTANGLE with RECTANGLE: containment and overlap of the boxes, edges
    // touching included; the same corners are each "<" the other.
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "10 10 20 20", true},
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "10 0 20 10", true},
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "11 0 20 10", false},
    {kRect, "0 0 10 10", "NOT_OVERLAPS", kRect, "11 0 20 10", true},
    {kRect, "0 0 10 10", "<", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "<", kRect, "1 1 10 10", false},
    {kRect, "1 1 10 10", "<", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "<=", kRect, "1 1 10 10", false},
    {kRect, "1 1 10 10", "<=", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", ">", kRect, "1 1 10 10", true},
    {kRect, "0 0 10 10", ">", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", ">=", kRect, "1 1 11 10", false},
    {kRect, "0 0 10 10", "=", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "!=", kRect, "0 0 10 11", true},
    {kRect, "10 20 0 0", "OVERLAPS", kRect, "10 20 0 0", false},
    {kRect, "10 20 0 0", "<", kRect, "10 20 0 0", true},
    // RECTANGLE with CLOSEDPOLYGON: as its four-point polygon.
    {kRect, "0 0 10 10", "=", kPoly, "0 0,0 10,10 10,10 0", true},
    {kRect, "0 0 10 10", "=", kPoly, "10 10,10 0,0 0,0 10", true},
    {kRect, "0 0 10 10", "=", kPoly, kSquare, false},  // the other direction
    {kRect, "0 0 10 10", "!=", kPoly, kSquare, true},
    {kRect, "8 8 12 12", "OVERLAPS", kPoly, "0 0,10 0,0 10", false},
    {kRect, "4 4 12 12", "OVERLAPS", kPoly, "0 0,10 0,0 10", true},
    {kRect, "2 2 3 3", "OVERLAPS", kPoly, kBig, true},
    {kRect, "-5 -5 30 30", "OVERLAPS", kPoly, kSquare, true},
    // CLOSEDPOLYGON with POINT.
    {kPoly, kSquare, ">", kPt, "5 5", true},
    {kPoly, kSquare, ">", kPt, "0 5", true},
    {kPoly, kSquare, ">", kPt, "11 5", false},
    {kPoly, "3 4", "=", kPt, "3 4", true},
    {kPoly, kSquare, "!=", kPt, "3 4", true},
    {kPoly, kConcave, "OVERLAPS", kPt, "5 3", true},
    {kPoly, kConcave, "NOT_OVERLAPS", kPt, "5 7", true},
    // CLOSEDPOLYGON with RECTANGLE.
    {kPoly, kBig, ">", kRect, "5 5 10 10", true},
    {kPoly, kSquare, ">", kRect, "5 5 11 10", false},
    {kPoly, "0 0,0 10,10 10,10 0", "=", kRect, "0 0 10 10", true},
    {kPoly, kSquare, "=", kRect, "0 0 10 10", false},
    {kPoly, kSquare, "OVERLAPS", kRect, "10 10 20 20", true},
    {kPoly, kSquare, "OVERLAPS", kRect, "11 11 20 20", false},
    {kPoly, "0 0,10 0,0 10", "OVERLAPS", kRect, "8 8 12 12", false},
    // CLOSEDPOLYGON with CLOSEDPOLYGON.
    {kPoly, "5 5,10 5,10 10,5 10", "<", kPoly, kBig, true},
    {kPoly, kBig, "<", kPoly, "5 5,10 5,10 10,5 10", false},
    {kPoly, kSquare, "<", kPoly, kSquare, true},
    {kPoly, "5 5,10 5,10 10,5 10", "<=", kPoly, kBig, true},
    {kPoly, kBig, ">", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, kBig, ">=", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, "5 5,10 5,10 10,5 10", ">=", kPoly, kBig, false},
    {kPoly, "0 0,10 0,10 10", "=", kPoly, "10 10,0 0,10 0", true},
    {kPoly, "0 0,10 10,10 0", "=", kPoly, "0 0,10 0,10 10", false},
    {kPoly, "", "=", kPoly, "", false},
    {kPoly, "", "!=", kPoly, "", true},
    {kPoly, kSquare, "OVERLAPS", kPoly, "10 0,20 0,20 10,10 10", true},
    {kPoly, kSquare, "OVERLAPS", kPoly, "11 0,20 0,20 10,11 10", false},
    {kPoly, kBig, "OVERLAPS", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, "0 0,10 0,0 10", "OVERLAPS", kPoly, "10 10,10 4,4 10", false},
    {kPoly, "0 0,10 0,0 10", "NOT_OVERLAPS", kPoly, "10 10,10 4,4 10", true},
    // POINT with CIRCLE, POLYLINE and SWCHEESEPOLY.
    {kPt, "6 8", "<", kCirc, "0 0;10", true},
    {kPt, "7 8", "<", kCirc, "0 0;10", false},
    {kPt, "3 4", "=", kCirc, "3 4;0", true},
    {kPt, "3 4", "=", kCirc, "3 4;1", false},
    {kPt, "3 4", "!=", kCirc, "3 4;1", true},
    {kPt, "10 0", "OVERLAPS", kCirc, "0 0;10", true},
    {kPt, "11 0", "NOT_OVERLAPS", kCirc, "0 0;10", true},
    {kPt, "5 5", "OVERLAPS", kLine, "0 0,10 10", true},
    {kPt, "5 6", "OVERLAPS", kLine, "0 0,10 10", false},
    {kPt, "3 4", "=", kLine, "3 4", true},
    {kPt, "3 4", "!=", kLine, "3 4,5 5", true},
    {kPt, "7 7", "<", kHoles, kH, true},
    {kPt, "3 3", "<", kHoles, kH, false},
    {kPt, "4 3", "OVERLAPS", kHoles, kH, true},
    {kPt, "3 3", "NOT_OVERLAPS", kHoles, kH, true},
    {kPt, "3 4", "=", kHoles, "<3 4>", true},
    {kPt, "3 4", "!=", kHoles, kH, true},
    // RECTANGLE with POLYLINE, CIRCLE and SWCHEESEPOLY: its four-point
    // polygon.
    {kRect, "2 -3 4 3", "OVERLAPS", kLine, "0 0,10 0", true},
    {kRect, "2 1 4 3", "OVERLAPS", kLine, "0 0,10 0", false},
    {kRect, "10 0 20 5", "OVERLAPS", kCirc, "0 0;10", true},
    {kRect, "8 8 20 20", "OVERLAPS", kCirc, "0 0;10", false},
    {kRect, "0 0 10 10", "=", kHoles, "<0 0,0 10,10 10,10 0>", true},
    {kRect, "0 0 10 10", "=", kHoles, kH, false},
    {kRect, "0 0 10 10", "!=", kHoles, kH, true},
    {kRect, "3 3 3 3", "OVERLAPS", kHoles, kH, false},
    {kRect, "5 5 8 8", "OVERLAPS", kHoles, kH, true},
    // CIRCLE with every type.
    {kCirc, "0 0;10", ">", kPt, "6 8", true},
    {kCirc, "0 0;10", ">", kPt, "7 8", false},
    {kCirc, "3 4;0", "=", kPt, "3 4", true},
    {kCirc, "3 4;2", "!=", kPt, "3 4", true},
    {kCirc, "0 0;10", "OVERLAPS", kPt, "0 10", true},
    {kCirc, "5 5;2", "<", kRect, "0 0 10 10", true},
    {kCirc, "5 5;6", "<", kRect, "0 0 10 10", false},
    {kCirc, "0 0;10", ">", kRect, "-5 -5 5 5", true},
    {kCirc, "0 0;10", ">", kRect, "-8 -8 8 8", false},
    {kCirc, "0 0;10", "OVERLAPS", kRect, "10 0 20 5", true},
    {kCirc, "0 0;5", "OVERLAPS", kCirc, "10 0;5", true},
    {kCirc, "0 0;5", "OVERLAPS", kCirc, "11 0;5", false},
    {kCirc, "0 5;5", "<", kCirc, "0 0;10", true},
    {kCirc, "0 5;5", "<=", kCirc, "0 0;10", true},
    {kCirc, "0 6;5", "<=", kCirc, "0 0;10", false},
    {kCirc, "0 0;10", ">", kCirc, "4 4;5", true},
    {kCirc, "0 0;10", ">=", kCirc, "4 4;5", true},
    {kCirc, "0 0;10", "<", kCirc, "0 0;10", true},
    {kCirc, "1 2;3", "=", kCirc, "1 2;3", true},
    {kCirc, "1 2;3", "!=", kCirc, "1 2;4", true},
    {kCirc, "5 5;2", "<", kPoly, kSquare, true},
    {kCirc, "0 0;10", ">", kPoly, "0 0,5 0,0 5", true},
    {kCirc, "0 0;10", ">", kPoly, "0 0,8 0,8 8", false},
    {kCirc, "0 0;10", "OVERLAPS", kPoly, "10 0,20 0,20 10", true},
    {kCirc, "0 0;10", "OVERLAPS", kPoly, "11 0,20 0,20 10", false},
    {kCirc, "5 5;2", "OVERLAPS", kPoly, kSquare, true},
    {kCirc, "0 0;10", ">", kLine, "0 0,6 8", true},
    {kCirc, "0 0;10", ">", kLine, "0 0,8 8", false},
    {kCirc, "0 0;10", "OVERLAPS", kLine, "-20 10,20 10", true},
    {kCirc, "0 0;10", "OVERLAPS", kLine, "-20 11,20 11", false},
    {kCirc, "7 7;2", "<", kHoles, kH, true},
    {kCirc, "5 5;2", "<", kHoles, kH, false},
    {kCirc, "5 5;8", ">", kHoles, kH, true},
    {kCirc, "5 5;6", ">", kHoles, kH, false},
    {kCirc, "5 5;2", "OVERLAPS", kHoles, kH2, false},
    {kCirc, "5 5;4", "OVERLAPS", kHoles, kH2, true},
    // CLOSEDPOLYGON with CIRCLE, POLYLINE and SWCHEESEPOLY.
    {kPoly, "0 0,5 0,0 5", "<", kCirc, "0 0;10", true},
    {kPoly, "0 0,8 0,8 8", "<", kCirc, "0 0;10", false},
    {kPoly, kSquare, ">", kCirc, "5 5;2", true},
    {kPoly, kSquare, ">", kCirc, "5 5;6", false},
    {kPoly, kSquare, "OVERLAPS", kCirc, "15 5;5", true},
    {kPoly, kSquare, "OVERLAPS", kCirc, "16 5;5", false},
    {kPoly, kConcave, ">", kLine, "1 8,9 8", true},
    {kPoly, kSquare, ">", kLine, "1 1,11 1", false},
    {kPoly, kSquare, "OVERLAPS", kLine, "4 4,6 6", true},
    {kPoly, kSquare, "OVERLAPS", kLine, "11 0,11 10", false},
    {kPoly, "5 5,9 5,9 9", "<", kHoles, kH, true},
    {kPoly, "3 3,9 3,9 9", "<", kHoles, kH, false},
    {kPoly, "5 5,9 5,9 9", "<=", kHoles, kH, true},
    {kPoly, kAround, ">", kHoles, kH, true},
    {kPoly, kAround, ">=", kHoles, kH, true},
    {kPoly, "1 1,9 1,9 9,1 9", ">=", kHoles, kH, false},
    {kPoly, kSquare, "=", kHoles, "<0 0,10 0,10 10,0 10>", true},
    {kPoly, kSquare, "=", kHoles, kH, false},
    {kPoly, kSquare, "!=", kHoles, kH, true},
    {kPoly, "3 3,5 3,5 5", "OVERLAPS", kHoles, kH2, false},
    {kPoly, "3 3,9 3,9 9", "OVERLAPS", kHoles, kH2, true},
    // POLYLINE with every type.
    {kLine, "3 4", "=", kPt, "3 4", true},
    {kLine, "3 4,5 5", "!=", kPt, "3 4", true},
    {kLine, "0 0,10 10", "OVERLAPS", kPt, "5 5", true},
    {kLine, "0 0,10 0", "OVERLAPS", kRect, "2 -3 4 3", true},
    {kLine, "0 0,10 0", "NOT_OVERLAPS", kRect, "2 1 4 3", true},
    {kLine, "0 0,6 8", "<", kCirc, "0 0;10", true},
    {kLine, "0 0,8 8", "<", kCirc, "0 0;10", false},
    {kLine, "20 0,10 0", "OVERLAPS", kCirc, "0 0;10", true},
    {kLine, "1 8,9 8", "<", kPoly, kConcave, true},
    {kLine, "1 1,11 1", "<", kPoly, kSquare, false},
    {kLine, "-5 5,5 5", "OVERLAPS", kPoly, kSquare, true},
    {kLine, "0 0,1 1", "=", kLine, "0 0,1 1", true},
    {kLine, "0 0,1 1", "=", kLine, "1 1,0 0", false},
    {kLine, "0 0,1 1", "!=", kLine, "1 1,0 0", true},
    {kLine, "0 0,10 10", "OVERLAPS", kLine, "0 10,10 0", true},
    {kLine, "0 0,10 0,10 10", "OVERLAPS", kLine, "0 10,3 10", false},
    {kLine, "5 5,9 9", "<", kHoles, kH, true},
    {kLine, "3 3,9 9", "<", kHoles, kH, false},
    {kLine, "3 3,5 5", "OVERLAPS", kHoles, kH2, false},
    {kLine, "3 3,9 9", "OVERLAPS", kHoles, kH2, true},
    // SWCHEESEPOLY with every type.
    {kHoles, kH, ">", kPt, "7 7", true},
    {kHoles, kH, ">", kPt, "3 3", false},
    {kHoles, "<3 4>", "=", kPt, "3 4", true},
    {kHoles, kH, "!=", kPt, "3 4", true},
    {kHoles, kH, "OVERLAPS", kPt, "4 3", true},
    {kHoles, kH, ">", kRect, "5 5 9 9", true},
    {kHoles, kH, ">", kRect, "1 1 9 9", false},
    {kHoles, kH, ">=", kRect, "5 5 9 9", true},
    {kHoles, kH, "<", kRect, "-1 -1 11 11", true},
    {kHoles, kH, "<=", kRect, "0 0 10 10", true},
    {kHoles, kH, "<", kRect, "1 1 11 11", false},
    {kHoles, "<0 0,0 10,10 10,10 0>", "=", kRect, "0 0 10 10", true},
    {kHoles, kH, "!=", kRect, "0 0 10 10", true},
    {kHoles, kH, "OVERLAPS", kRect, "5 5 8 8", true},
    {kHoles, kH2, "OVERLAPS", kRect, "3 3 5 5", false},
    {kHoles, kH, "<", kPoly, kAround, true},
    {kHoles, kH, "<", kPoly, "1 1,9 1,9 9,1 9", false},
    {kHoles, kH, "<=", kPoly, kAround, true},
    {kHoles, kH, ">", kPoly, "5 5,9 5,9 9", true},
    {kHoles, kH, ">=", kPoly, "3 3,9 3,9 9", false},
    {kHoles, "<0 0,10 0,10 10,0 10>", "=", kPoly, kSquare, true},
    {kHoles, kH, "!=", kPoly, kSquare, true},
    {kHoles, kH, "OVERLAPS", kPoly, "5 5,9 5,9 9", true},
    {kHoles, kH, "<", kCirc, "5 5;8", true},
    {kHoles, kH, ">", kCirc, "7 7;2", true},
    {kHoles, kH, ">", kCirc, "5 5;2", false},
    {kHoles, kH2, "OVERLAPS", kCirc, "5 5;2", false},
    {kHoles, kH, ">", kLine, "5 5,9 9", true},
    {kHoles, kH2, "OVERLAPS", kLine, "3 3,5 5", false},
    {kHoles, kA, ">", kHoles, kInner, true},
    {kHoles, kA, ">=", kHoles, kInner, true},
    {kHoles, kA, ">", kHoles, kInnerSmall, false},
    {kHoles, kInner, "<", kHoles, kA, true},
    {kHoles, kInner, "<=", kHoles, kA, true},
    {kHoles, kA, "=", kHoles, kAReordered, true},
    {kHoles, kA, "=", kHoles, kATwice, false},
    {kHoles, kA, "!=", kHoles, kATwice, true},
    {kHoles, kA, "<", kHoles, kAReordered, true},
    {kHoles, kH2, "OVERLAPS", kHoles, "<3 3,5 3,5 5>", false},
    {kHoles, kH2, "OVERLAPS", kHoles, "<3 3,9 3,9 9>", true},
    {kHoles, kH2, "NOT_OVERLAPS", kHoles, "<3 3,5 3,5 5>", true},
};

TEST_F(SpatialTest, RelationMatrix) {
  for (const Row& row : kMatrix) {
    // All rows share the same assertions, so without this trace a failure would not say which
    // operands and operator it came from.
    SCOPED_TRACE(testing::Message()
                 << tarvAdtInfo.adtName[row.lt] << " '" << row.left << "' " << row.op << " "
                 << tarvAdtInfo.adtName[row.rt] << " '" << row.right << "'");
    // The operator as the catalogue registers it for these types.
    const AdtInfo::AttrType args[] = {AdtInfo::AttrType(row.lt), AdtInfo::AttrType(row.rt)};
    // The entry starts as a bare call: a name, two argument types and a placeholder return type.
    // checkFunCall resolves it, and only after that do its definitions and return type mean
    // anything.
    FnEntry entry(row.op, AdtInfo::AttrType(T::_dummyAdt), AdtInfo::funcFunction, true,
                  AdtInfo::AttrType(), 2, args, 0, nullptr);
    ASSERT_EQ(tarvAdtInfo.checkFunCall(entry), 0);
    // Exactly one definition must match. This also guards defn(0) below, and as an ASSERT it ends
    // the whole test, so later rows do not run.
    ASSERT_EQ(entry.numDefns(), 1);
    EXPECT_EQ(entry.retType(), AdtInfo::AttrType(T::_BoolAdt));

    std::unique_ptr<baseAdt> a = read(row.lt, row.left);
    std::unique_ptr<baseAdt> b = read(row.rt, row.right);
    // The result starts as the opposite of the expected answer, so a call that reports success
    // without writing its result fails the row.
    BoolAdt result(!row.answer);
    // Both operands travel as arguments and there is no object to call on, hence the nullptr. The
    // unique_ptrs keep the values alive until the row is finished.
    ASSERT_EQ(call(entry.defn(0).funcId(), nullptr, {a.get(), b.get()}, &result), 0);
    EXPECT_EQ(result.isTrue(), row.answer);
  }
}

// The pairs the catalogue does not offer are not in the matrix above; the
// value classes answer them all the same, without a stop: in no relation,
// or by the base's defaults.
TEST_F(SpatialTest, UnofferedPairsAnswerWithoutAStop) {
  const AdtInfo::AttrType args[] = {AdtInfo::AttrType(kRect), AdtInfo::AttrType(kPoly)};
  FnEntry less("<", AdtInfo::AttrType(T::_dummyAdt), AdtInfo::funcFunction, true,
               AdtInfo::AttrType(), 2, args, 0, nullptr);
  // The catalogue offers CLOSEDPOLYGON ">" RECTANGLE but not this mirrored form, so a query cannot
  // reach it; the calls below go straight to the value classes.
  EXPECT_EQ(tarvAdtInfo.checkFunCall(less), adtFUNC_NOT_FOUND);

  std::unique_ptr<baseAdt> rect = read(kRect, "1 1 2 2");
  std::unique_ptr<baseAdt> poly = read(kPoly, kSquare);
  std::unique_ptr<baseAdt> pt = read(kPt, "1 1");
  std::unique_ptr<baseAdt> line = read(kLine, "1 1,2 2");
  std::unique_ptr<baseAdt> circ = read(kCirc, "1 1;1");
  std::unique_ptr<baseAdt> holes = read(kHoles, kH);
  Int4Adt one(1);
  RealAdt real(1);
  // The rectangle from (1, 1) to (2, 2) lies within the square, and the class says so even though
  // the lookup above found no function.
  EXPECT_TRUE(rect->lessThan(*poly));
  EXPECT_FALSE(poly->lessThan(*rect));
  EXPECT_FALSE(poly->lessThan(*pt));
  EXPECT_FALSE(line->greaterThan(*pt));
  // This circle spans 0 to 2 on both axes and so lies within the square. "<" is offered for this
  // pair and "<=" is not, so the two need not agree here.
  EXPECT_FALSE(circ->lessOrEqual(*poly)) << "offered between circles only";
  for (baseAdt* v : {rect.get(), poly.get(), pt.get(), line.get(), circ.get(), holes.get()}) {
    // The casts give the list one element type; an Int4Adt* and a RealAdt* together would leave
    // the loop's initializer list without a type to deduce.
    for (baseAdt* o : {static_cast<baseAdt*>(&one), static_cast<baseAdt*>(&real)}) {
      EXPECT_FALSE(v->equal(*o));
      EXPECT_FALSE(v->lessThan(*o));
      EXPECT_FALSE(v->overlap(*o));
      // The scalar is now the left operand, so its class too must answer false for a spatial value
      // it knows nothing of.
      EXPECT_FALSE(o->equal(*v));
      EXPECT_FALSE(o->lessThan(*v));
    }
  }
}

}  // namespace
