// CIRCLE: its forms, measures, the point and segment tests it gives the
// other types, and its relations.
#include "circle_adt.h"

#include <cmath>
#include <cstring>
#include <random>

#include "adt_key.h"
#include "coord.h"
#include "spatial_fixture.h"

namespace {

using T = AdtInfo;

std::unique_ptr<CircleAdt> circle(const std::string& text) {
  return std::unique_ptr<CircleAdt>(
      static_cast<CircleAdt*>(SpatialTest::read(T::_CircleAdt, text).release()));
}

TEST_F(SpatialTest, CircleTextAndStoredForms) {
  std::unique_ptr<baseAdt> c = read(T::_CircleAdt, "<10 20;5>", &AsciiStream::tarv_loadfiles);
  const auto& k = static_cast<const CircleAdt&>(*c);
  EXPECT_EQ(k.x(), 10);
  EXPECT_EQ(k.y(), 20);
  EXPECT_EQ(k.r(), 5);
  EXPECT_EQ(written(*c, &AsciiStream::tarv_loadfiles), "<10 20;5>");
  EXPECT_EQ(written(*c), "10 20;5");
  EXPECT_EQ(written(*c, &AsciiStream::tarv_string, true), "<10 20;5>") << "nested";
  EXPECT_EQ(written(*circle("-3 0;-7")), "-3 0;-7") << "no sign check";

  const Bytes bytes = {0, 0, 0, 0x0A, 0, 0, 0, 0x14, 0, 0, 0, 0x05};
  EXPECT_EQ(stored(*c), bytes);
  const Bytes swapped = {0x0A, 0, 0, 0, 0x14, 0, 0, 0, 0x05, 0, 0, 0};
  CircleAdt back;
  int len = 12;
  ASSERT_EQ(back.deLinearize(1, reinterpret_cast<const char*>(swapped.data()), len, false), 0);
  EXPECT_TRUE(back.equal(*c));
  back.set(1, 2, 3);
  ASSERT_EQ(back.deLinearize(0, reinterpret_cast<const char*>(bytes.data()), len, true), 0);
  EXPECT_TRUE(back.equal(*c));
  for (int bad : {11, 13, -1, 0}) {
    em.Reset();
    CircleAdt kept(1, 2, 3);
    int n = bad;
    EXPECT_EQ(kept.dbToMem(reinterpret_cast<const char*>(bytes.data()), n, false),
              adtCORRUPT_ADT_DATA)
        << bad;
    EXPECT_EQ(kept.deLinearize(1, reinterpret_cast<const char*>(bytes.data()), n, false),
              adtCORRUPT_ADT_DATA)
        << bad;
    EXPECT_TRUE(kept.equal(CircleAdt(1, 2, 3))) << bad;
  }
  int size = 0;
  ASSERT_EQ(back.estSize(nullptr, 0, size), 0);
  EXPECT_EQ(size, 12);

  // A bad radius after the centre: the centre's new numbers stay.
  int rc = 0;
  std::unique_ptr<baseAdt> partial = read(T::_CircleAdt, "4 5;x", &AsciiStream::tarv_string, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(static_cast<CircleAdt&>(*partial).x(), 4);
  em.Reset();
  read(T::_CircleAdt, "4 5 6", &AsciiStream::tarv_string, &rc);
  EXPECT_NE(rc, 0) << "the ';' is required";
}

TEST_F(SpatialTest, CircleBoxKeyAndMeasures) {
  CircleAdt c(10, 20, 5);
  TarvRectangle b;
  ASSERT_EQ(c.mbr(b), 0);
  EXPECT_EQ(b, TarvRectangle(5, 15, 15, 25));
  RectangleAdt r;
  ASSERT_EQ(call(T::_mbr_circle, &c, {}, &r), 0);
  EXPECT_EQ(r.getBox(), TarvRectangle(5, 15, 15, 25));

  RealAdt area;
  CircleAdt two(0, 0, 2), zero(3, 3, 0);
  ASSERT_EQ(call(T::_area_circle, &two, {}, &area), 0);
  EXPECT_EQ(area.getRealVal(), 12.566370614359172);
  ASSERT_EQ(call(T::_area_circle, &zero, {}, &area), 0);
  EXPECT_EQ(area.getRealVal(), 0.0);
  em.Reset();
  EXPECT_EQ(call(T::_area_circle, &two, {}, &r), adtFAILURE) << "a REAL result only";

  AdtKey key;
  ASSERT_EQ(c.hashKey(key), 0);
  EXPECT_EQ(key.getType(), AdtKey::_PointKey);
  ASSERT_EQ(key.getLen(), 12);
  const Bytes bytes = {0, 0, 0, 0x0A, 0, 0, 0, 0x14, 0, 0, 0, 0x05};
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 12), bytes);

  // MAKECIRCLE on a point and CIRCLE(point, radius).
  PointAdt centre(10, 20);
  Int4Adt five(5);
  CircleAdt made;
  ASSERT_EQ(call(T::_mkcircle_point, &centre, {&five}, &made), 0);
  EXPECT_TRUE(made.equal(c));
  made.set(0, 0, 0);
  ASSERT_EQ(call(T::_circle_constructor, nullptr, {&centre, &five}, &made), 0);
  EXPECT_TRUE(made.equal(c));
  em.Reset();
  EXPECT_EQ(call(T::_circle_constructor, nullptr, {&centre, &area}, &made), adtFAILURE);
  EXPECT_EQ(call(T::_mkcircle_point, &centre, {&area}, &made), adtFAILURE);
  EXPECT_TRUE(made.equal(c));

  // The largest circle around a point inside a box; a point outside it is
  // refused.
  CircleAdt in;
  ASSERT_EQ(in.inCircle(TarvRectangle(0, 0, 10, 20), PointAdt(3, 12)), 0);
  EXPECT_TRUE(in.equal(CircleAdt(3, 12, 3)));
  ASSERT_EQ(in.inCircle(TarvRectangle(0, 0, 10, 20), PointAdt(7, 19)), 0);
  EXPECT_TRUE(in.equal(CircleAdt(7, 19, 1)));
  em.Reset();
  EXPECT_EQ(in.inCircle(TarvRectangle(0, 0, 10, 20), PointAdt(11, 5)), adtFAILURE);
  EXPECT_TRUE(in.equal(CircleAdt(7, 19, 1)));
}

TEST_F(SpatialTest, CircleDisplayIsWholeOrNotWritten) {
  CircleAdt c(10, 20, 5);
  int rc = 0;
  std::string s = display(c, 10, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "(10,20,5)");
  em.Reset();
  s = display(c, 9, &rc);
  EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(s, std::string(10, '#'));
  char buf[64];
  CircleAdt centre(0, 0, 7);
  ASSERT_EQ(centre.memToPGStr(buf, sizeof buf, true), 0);
  EXPECT_STREQ(buf, "(-100.000000,45.000000,7)");
  // The drawing string is the same, whatever the view.
  coord_cl view(10, 110, -20, 80, 200, 50);
  ASSERT_EQ(c.memToTVStr(buf, sizeof buf, &view, false), 0);
  EXPECT_STREQ(buf, "(10,20,5)");
}

TEST_F(SpatialTest, CircleSegmentTests) {
  const CircleAdt c(0, 0, 10);
  const struct {
    int32_t x1, y1, x2, y2;
    double distance;
    bool overlaps, crosses;
  } cases[] = {
      {-20, 10, 20, 10, 10, true, false},                  // touches from outside: overlaps only
      {-20, 5, 20, 5, 5, true, true},                      // a chord
      {10, 0, 30, 0, 10, true, true},                      // an endpoint on the circle
      {-20, 11, 20, 11, 11, false, false},                 // passes outside
      {0, -30, 0, -10, 10, true, true},                    // vertical, ends on the circle
      {3, -30, 3, 30, 3, true, true},                      // vertical, through the disk
      {20, 20, 30, 30, 28.284271247461902, false, false},  // the nearer end
      {-20, 0, 0, 20, 14.142135623730951, false, false},   // sloped, outside
      {-10, 0, 0, 10, 7.0710678118654755, true, true},     // sloped chord
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x1 << " " << k.y1 << " " << k.x2 << " " << k.y2);
    EXPECT_NEAR(c.distanceToCenter(k.x1, k.y1, k.x2, k.y2), k.distance, 1e-9);
    EXPECT_EQ(c.overlapsLine(k.x1, k.y1, k.x2, k.y2), k.overlaps);
    EXPECT_EQ(c.crossesLine(k.x1, k.y1, k.x2, k.y2), k.crosses);
  }
}

TEST_F(SpatialTest, CircleContainmentIsTheThreePointTest) {
  const CircleAdt big(0, 0, 10);
  const CircleAdt touching(0, 5, 5), diagonal(4, 4, 5), outside(0, 6, 5);
  EXPECT_TRUE(big.contains(&touching));
  EXPECT_FALSE(big.strictlyContains(&touching)) << "its highest point is on the boundary";
  EXPECT_TRUE(big.contains(&diagonal)) << "reaches out towards (7.5, 7.5), but passes";
  EXPECT_FALSE(big.contains(&outside));
  const CircleAdt nine(0, 0, 9);
  EXPECT_TRUE(big.strictlyContains(&nine));
  const PointAdt on(6, 8), in(5, 5), out(8, 8);
  EXPECT_TRUE(big.contains(&on));
  EXPECT_FALSE(big.strictlyContains(&on));
  EXPECT_TRUE(big.strictlyContains(&in));
  EXPECT_FALSE(big.contains(&out));
  // A negative radius: an inverted box, no point inside.
  const CircleAdt negative(0, 0, -3);
  const PointAdt origin(0, 0);
  EXPECT_FALSE(negative.contains(&origin));
  RectangleAdt r;
  EXPECT_FALSE(negative.overlap(r));
}

}  // namespace

namespace {

// The exact shortcut of the radius test answers as the distance compared
// with the radius does, also a unit from the boundary and at the ends of
// the range; the segment tests' box shortcut as well.
TEST_F(SpatialTest, CircleTestsAnswerAsTheDistanceDoes) {
  std::mt19937 rng(8);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), small(-3000, 3000);
  std::uniform_real_distribution<double> turn(0, 6.283185307179586);
  int near = 0;
  for (int i = 0; i < 20000; ++i) {
    const bool wide = i % 2 == 0;
    const CircleAdt c(wide ? any(rng) : small(rng), wide ? any(rng) : small(rng),
                      wide ? static_cast<int32_t>(rng() >> 1) : small(rng));
    // A point about the radius away, rounded to the grid.
    const double a = turn(rng), d = c.r() + (i % 5) - 2.0;
    const int32_t px = spatial::truncate32(std::lround(c.x() + d * std::cos(a)));
    const int32_t py = spatial::truncate32(std::lround(c.y() + d * std::sin(a)));
    TarvRectangle box;
    c.mbr(box);
    const double dist = PointAdt(c.x(), c.y()).distance(PointAdt(px, py));
    const bool inBox = spatial::boxHolds(box, px, py);
    ASSERT_EQ(c.containsPoint(px, py), inBox && dist <= c.r()) << i;
    ASSERT_EQ(c.strictlyContainsPoint(px, py), inBox && dist < c.r()) << i;
    if (std::fabs(dist - c.r()) < 1.5) ++near;
    // A segment from the point outwards.
    const int32_t qx = spatial::truncate32(px + 100.0 * std::cos(a));
    const int32_t qy = spatial::truncate32(py + 100.0 * std::sin(a));
    const bool ends = c.containsPoint(px, py) || c.containsPoint(qx, qy);
    const double toCentre = c.distanceToCenter(px, py, qx, qy);
    ASSERT_EQ(c.overlapsLine(px, py, qx, qy), ends || toCentre <= c.r()) << i;
    ASSERT_EQ(c.crossesLine(px, py, qx, qy), ends || toCentre < c.r()) << i;
  }
  EXPECT_GT(near, 5000) << "the boundary was tested";

  // Within a unit of a large radius the rounded distance is the radius
  // itself: (1e9, 1) is on the circle, and so is (999952113, 9786302),
  // whose square distance is 27 below the radius's.
  const CircleAdt big(0, 0, 1000000000);
  const int32_t y = static_cast<int32_t>(std::sqrt(2.0 * 1000000000 - 1));
  const struct {
    int32_t x, y;
  } edge[] = {{1000000000, 1},    {1000000000, 0},      {999999999, y},
              {999999999, y + 1}, {999952113, 9786302}, {0, -1000000000}};
  for (const auto& e : edge) {
    const double dist = PointAdt(0, 0).distance(PointAdt(e.x, e.y));
    EXPECT_EQ(big.containsPoint(e.x, e.y), dist <= big.r()) << e.x << " " << e.y;
    EXPECT_EQ(big.strictlyContainsPoint(e.x, e.y), dist < big.r()) << e.x << " " << e.y;
  }
  EXPECT_TRUE(big.containsPoint(1000000000, 1)) << "hypot rounds to the radius";
  EXPECT_FALSE(big.strictlyContainsPoint(999952113, 9786302)) << "hypot rounds to the radius";
}

}  // namespace

namespace {

// A polygon and a circle overlap when an edge meets the disk, the polygon
// contains the circle or the circle contains the polygon, each test
// written out here edge by edge and point by point with the circle's own
// tests; polygons of up to 40 points, so that the edge loops' wide steps
// are taken.
bool everyEdge(const ClosedPolygonAdt& p, const CircleAdt& c, bool crossing) {
  const uint32_t n = p.numPts();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = i + 1 == n ? 0 : i + 1;
    if (crossing ? c.crossesLine(p.x(i), p.y(i), p.x(j), p.y(j))
                 : c.overlapsLine(p.x(i), p.y(i), p.x(j), p.y(j)))
      return true;
  }
  return false;
}

TEST_F(SpatialTest, CircleAndPolygonOverlapAsTheirThreeTests) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> at(-60, 60), radius(-2, 40), few(0, 6), many(7, 40);
  int overlaps = 0;
  for (int i = 0; i < 20000; ++i) {
    ClosedPolygonAdt p;
    const int n = i % 3 == 0 ? many(rng) : few(rng);
    std::vector<int32_t> c;
    for (int k = 0; k < 2 * n; ++k) c.push_back(at(rng));
    ASSERT_EQ(p.set(n, c.data()), 0);
    const CircleAdt circle(at(rng), at(rng), radius(rng));
    TarvRectangle a, b;
    p.mbr(a);
    circle.mbr(b);
    bool pointIn = false, pointOut = false, pointStrictlyIn = false;
    for (uint32_t k = 0; k < p.numPts(); ++k) {
      pointIn |= circle.containsPoint(p.x(k), p.y(k));
      pointStrictlyIn |= circle.strictlyContainsPoint(p.x(k), p.y(k));
      pointOut |= !circle.containsPoint(p.x(k), p.y(k));
    }
    const bool holds =
        spatial::boxContains(a, b) && !pointStrictlyIn && !everyEdge(p, circle, true);
    const bool held = spatial::boxContains(b, a) && !pointOut;
    const bool holdsStrictly =
        spatial::boxContains(a, b) && !pointIn && !everyEdge(p, circle, false);
    ASSERT_EQ(p.anyLinesOverlap(circle), everyEdge(p, circle, false)) << i;
    ASSERT_EQ(p.anyLinesCross(circle), everyEdge(p, circle, true)) << i;
    ASSERT_EQ(p.contains(&circle), holds) << i;
    ASSERT_EQ(p.strictlyContains(&circle), holdsStrictly) << i;
    ASSERT_EQ(p.isContainedBy(&circle), held) << i;
    const bool expected =
        spatial::boxesOverlap(a, b) && (everyEdge(p, circle, false) || holds || held);
    ASSERT_EQ(p.overlap(circle), expected) << i;
    ASSERT_EQ(circle.overlap(p), expected) << i;
    overlaps += expected;
  }
  EXPECT_GT(overlaps, 2000);
  EXPECT_LT(overlaps, 18000);
}

}  // namespace
