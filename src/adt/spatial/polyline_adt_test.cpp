// POLYLINE: the polygon's forms kept, the open chain's measures, equality,
// containment of its points, overlap with every type, its segment tests,
// its screen chain and its functions.
#include "polyline_adt.h"

#include <memory>

#include "circle_adt.h"
#include "coord.h"
#include "fn_table.h"
#include "spatial_fixture.h"

namespace {

using T = AdtInfo;

// Builds chains from short texts and checks them both by direct calls and through the function
// dispatch, as a query would reach them. Expected numbers are small enough to verify by hand, with
// points placed on boundaries, beyond ends and in degenerate segments. Relations are also asked
// from the other shape's side, so a change to one class that breaks the agreement between the two
// shows up here.
std::unique_ptr<PolyLineAdt> line(const std::string& text) {
  // The reader returns a pointer to the base type; release and the cast move ownership into a
  // typed pointer without a copy.
  return std::unique_ptr<PolyLineAdt>(
      static_cast<PolyLineAdt*>(SpatialTest::read(T::_PolyLineAdt, text).release()));
}

TEST_F(SpatialTest, PolylineKeepsThePolygonsForms) {
  std::unique_ptr<PolyLineAdt> l = line("0 0,3 4,3 10");
  EXPECT_EQ(l->myType().baseType(), T::_PolyLineAdt);
  EXPECT_EQ(written(*l, &AsciiStream::tarv_loadfiles), "<0 0,3 4,3 10>");
  const Bytes bytes = stored(*l);
  // 20 + 8 * 3 = 44 bytes for three points.
  ASSERT_EQ(bytes.size(), 44u);
  PolyLineAdt back;
  int len = 44;
  ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(bytes.data()), len, false), 0);
  EXPECT_TRUE(back.equal(*l));
  EXPECT_EQ(back.bbox(), TarvRectangle(0, 0, 3, 10));
  std::unique_ptr<baseAdt> copy(l->dupBaseType());
  // The exact dynamic type is compared, since a duplicate that came out as the parent polygon
  // would still pass as a baseAdt.
  EXPECT_EQ(typeid(*copy), typeid(PolyLineAdt));
  int rc = 0;
  std::string s = display(*l, 64, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "(0,0,3,4,3,10)");
}

TEST_F(SpatialTest, PolylineMeasures) {
  RealAdt out;
  ASSERT_EQ(call(T::_length_polyline, line("0 0,3 4,3 10").get(), {}, &out), 0);
  // 0 0 to 3 4 is 5 and 3 4 to 3 10 is 6. A closing edge would add 10 more.
  EXPECT_EQ(out.getRealVal(), 11.0);
  ASSERT_EQ(call(T::_length_polyline, line("7 7").get(), {}, &out), 0);
  EXPECT_EQ(out.getRealVal(), 0.0);

  // Each row is a chain, a point and the expected distance. For the vertical row the point (4, 20)
  // is past the end (0, 10), so the distance is the root of 16 + 100, about 10.77; for the slope
  // it is 10 / sqrt(2).
  const struct {
    const char* line;
    int32_t px, py;
    double distance;
  } cases[] = {
      {"0 0,10 0", 5, 10, 10.0},                 // beside the middle
      {"0 0,10 0", -3, 4, 5.0},                  // beyond an end: the nearer end
      {"0 0,10 10", 5, 5, 0.0},                  // on the segment
      {"0 0,10 10", 0, 10, 7.0710678118654755},  // perpendicular to a slope
      {"0 0,0 10", 4, 20, 10.770329614269007},   // vertical, beyond its end
      {"5 5,5 5", 8, 9, 5.0},                    // a degenerate segment
      {"0 0,10 0,10 10", 12, 5, 2.0},            // the second segment is nearer
      {"3 3", 0, 0, 0.0},                        // no segment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PointAdt p(c.px, c.py);
    ASSERT_EQ(call(T::_spatial_distance, line(c.line).get(), {&p}, &out), 0);
    // Compared within a tolerance because the slope and end cases go through square roots.
    EXPECT_NEAR(out.getRealVal(), c.distance, 1e-12);
  }

  // A line has no area, and AREA is not offered for it.
  em.Reset();
  // Called directly on the value, since the catalog lookup checked below finds no AREA for this
  // type.
  EXPECT_EQ(line("0 0,10 0,10 10")->area(out), adtNOT_IMPLEMENTED);
  EXPECT_NE(user().find("Functionality not implemented."), std::string::npos);
  const AdtInfo::AttrType args[] = {AdtInfo::AttrType(T::_PolyLineAdt)};
  FnEntry area("AREA", AdtInfo::AttrType(T::_dummyAdt), AdtInfo::funcFunction, false,
               AdtInfo::AttrType(), 1, args, 0, nullptr);
  EXPECT_EQ(tarvAdtInfo.checkFunCall(area), adtFUNC_NOT_FOUND);
}

TEST_F(SpatialTest, PolylineShiftBoxAndAggregateSteps) {
  std::unique_ptr<PolyLineAdt> l = line("0 0,3 4,3 10");
  Int4Adt dx(1), dy(-1);
  PolyLineAdt moved;
  ASSERT_EQ(call(T::_shift_polyline, l.get(), {&dx, &dy}, &moved), 0);
  // Adding (1, -1) moves 0 0 to 1 -1 and 3 10 to 4 9; the negative y shows that the shift is
  // signed.
  EXPECT_TRUE(moved.equal(*line("1 -1,4 3,4 9")));
  RectangleAdt r;
  ASSERT_EQ(call(T::_mbr_polyline, l.get(), {}, &r), 0);
  EXPECT_EQ(r.getBox(), TarvRectangle(0, 0, 3, 10));

  // CLOSEST by the distance to the segments, not to the box.
  std::unique_ptr<PolyLineAdt> diagonal = line("0 0,10 10"), far = line("20 0,20 10");
  Int4Adt count(0);
  PolyLineAdt best;
  PointAdt p(0, 10);
  // The farther chain goes in first, at distance 20. The diagonal, at about 7.07, must then
  // replace it, so the check on best fails if a nearer later value does not win.
  ASSERT_EQ(call(T::_closest_agg_polyline, far.get(), {&count, &best, &p}, nullptr), 0);
  ASSERT_EQ(call(T::_closest_agg_polyline, diagonal.get(), {&count, &best, &p}, nullptr), 0);
  EXPECT_TRUE(best.equal(*diagonal));
  Int4Adt n(0);
  ClosedPolygonAdt box;
  // The same box and counter go into both steps, so the second has to widen what the first left: x
  // from 0 to 20, y from 0 to 10.
  ASSERT_EQ(call(T::_mbr_agg_polylines, far.get(), {&n, &box}, nullptr), 0);
  ASSERT_EQ(call(T::_mbr_agg_polylines, diagonal.get(), {&n, &box}, nullptr), 0);
  EXPECT_EQ(box.bbox(), TarvRectangle(0, 0, 20, 10));
  EXPECT_EQ(n.getIntVal(), 2);
}

TEST_F(SpatialTest, PolylineEquality) {
  const PointAdt pt(3, 4);
  EXPECT_TRUE(line("3 4")->equal(pt));
  // Two coincident points are still two points, so this chain is not the point.
  EXPECT_FALSE(line("3 4,3 4")->equal(pt));
  EXPECT_TRUE(line("0 0,1 1")->equal(*line("0 0,1 1")));
  EXPECT_FALSE(line("0 0,1 1")->equal(*line("1 1,0 0"))) << "a reversed chain";
  EXPECT_FALSE(line("0 0,1 1")->equal(*line("0 0,1 1,2 2")));
  // Only a point or a polyline can equal one.
  EXPECT_FALSE(line("0 0,1 1")->equal(*polygon("0 0,1 1")));
  // A circle of radius 0 covers just (3, 4), yet it differs in kind, and kind decides before any
  // geometry.
  const CircleAdt c(3, 4, 0);
  EXPECT_FALSE(line("3 4")->equal(c));
}

TEST_F(SpatialTest, PolylineContainmentTestsItsPoints) {
  const char* concave = "0 0,10 0,10 10,5 5,0 10";
  std::unique_ptr<ClosedPolygonAdt> poly = polygon(concave);
  // Both ends inside, the segment between leaves the polygon above (5, 5).
  std::unique_ptr<PolyLineAdt> across = line("1 8,9 8");
  // At height 8 the notch spans x from 2 to 8. The ends at x = 1 and x = 9 are inside while the
  // middle is not, and the non-strict test looks at the points alone.
  EXPECT_TRUE(across->lessThan(*poly));
  EXPECT_TRUE(poly->greaterThan(*across));
  EXPECT_TRUE(poly->contains(across.get()));
  EXPECT_FALSE(poly->strictlyContains(across.get())) << "its segment meets an edge";
  std::unique_ptr<PolyLineAdt> low = line("2 1,8 1");
  EXPECT_TRUE(poly->strictlyContains(low.get()));
  // One point outside is enough: x = 11 is past the right side at 10.
  EXPECT_FALSE(line("2 1,8 1,11 1")->lessThan(*poly));
  // The orderings other than "<" answer false.
  EXPECT_FALSE(low->lessOrEqual(*poly));
  EXPECT_FALSE(low->greaterThan(*poly));
  EXPECT_FALSE(low->greaterOrEqual(*poly));

  const CircleAdt c(0, 0, 10);
  // 36 + 64 = 100, the radius squared, so the end lies exactly on the circle and still counts as
  // contained.
  EXPECT_TRUE(line("0 0,6 8")->lessThan(c));
  EXPECT_TRUE(c.greaterThan(*line("0 0,6 8")));
  EXPECT_FALSE(line("0 0,6 8")->isStrictlyContainedBy(&c)) << "(6, 8) is on the circle";
  EXPECT_TRUE(line("0 0,3 4")->isStrictlyContainedBy(&c));
  // 64 + 64 = 128 is more than 100, although 8 is within 10 on each axis. This reaches the point
  // test, which a comparison of boxes could not settle.
  EXPECT_FALSE(line("0 0,8 8")->lessThan(c));
}

TEST_F(SpatialTest, PolylineOverlapsEveryType) {
  const CircleAdt c(0, 0, 10);
  // The rows pair near misses with hits: a segment touching the circle at y = 10 against one
  // passing at y = 11, and the point (5, 5) on the diagonal against (5, 6), which is inside its
  // box but off the line.
  const struct {
    const char* line;
    AdtInfo::_AttrType other;
    const char* text;
    bool overlaps;
  } cases[] = {
      // A polygon holding it without edge contact, and one it crosses.
      {"4 4,6 6", T::_ClosedPolygonAdt, "0 0,10 0,10 10,0 10", true},
      {"-5 5,5 5", T::_ClosedPolygonAdt, "0 0,10 0,10 10,0 10", true},
      {"11 0,11 10", T::_ClosedPolygonAdt, "0 0,10 0,10 10,0 10", false},
      {"0 0,10 10", T::_PolyLineAdt, "0 10,10 0", true},
      {"0 0,10 0", T::_PolyLineAdt, "10 0,20 0", true},
      {"0 0,10 0,10 10", T::_PolyLineAdt, "0 10,3 10", false},  // no closing edge
      {"0 0,10 10", T::_PointAdt, "5 5", true},
      {"0 0,10 10", T::_PointAdt, "5 6", false},
      {"0 0,10 0", T::_RectangleAdt, "2 -3 4 3", true},
      {"0 0,10 0", T::_RectangleAdt, "2 1 4 3", false},
      {"20 0,10 0", T::_CircleAdt, "0 0;10", true},     // last point on the circle
      {"-20 10,20 10", T::_CircleAdt, "0 0;10", true},  // passes at the radius
      {"-20 11,20 11", T::_CircleAdt, "0 0;10", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.line << " with " << k.text);
    std::unique_ptr<PolyLineAdt> l = line(k.line);
    std::unique_ptr<baseAdt> o = read(k.other, k.text);
    EXPECT_EQ(l->overlap(*o), k.overlaps);
    // Each shape has its own overlap code, so symmetry is a rule to be tested and does not follow
    // from the call above.
    EXPECT_EQ(o->overlap(*l), k.overlaps) << "in the other order";
  }
}

TEST_F(SpatialTest, PolylineScreenChainIsOpen) {
  coord_cl view(0, 100, 0, 100, 100, 100);  // one screen unit per unit
  double* out = nullptr;
  // Starts at a value the method does not produce, so the checks on count prove that it was
  // written.
  int count = -1;
  ASSERT_EQ(line("0 0,10 0,10 10")->memToTVScr(out, count, view, 0), 0);
  ASSERT_EQ(count, 6) << "no closing point";
  // Elements 4 and 5 are the x and y of the third point, the last one in an open chain.
  EXPECT_EQ(out[4], 10);
  EXPECT_EQ(out[5], 10);
  delete[] out;
  // Cleared so that the check after the next call can show that out was left alone.
  out = nullptr;
  // With tolerance 2, both (1, 1) and (0, 1) are too close to the kept (0, 0), which leaves one
  // point and so no line to draw.
  ASSERT_EQ(line("0 0,1 1,0 1")->memToTVScr(out, count, view, 2), 0);
  EXPECT_EQ(count, 0) << "one screen point is kept";
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(line("-5 -5,-9 -9")->memToTVScr(out, count, view, 0), 0);
  EXPECT_EQ(count, 0) << "every point off the view";
  ASSERT_EQ(line("")->memToTVScr(out, count, view, 0), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
