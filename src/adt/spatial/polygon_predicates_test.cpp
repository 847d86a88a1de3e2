// CLOSEDPOLYGON, the predicates and measures: the segment tests, point in
// polygon (square, concave, vertices on the ray, self-crossing outlines,
// against an independent count), containment, overlap, equality of rotated
// and reversed cycles, the measures, the aggregate steps and the dispatch.
#include <gtest/gtest.h>

#include <random>

#include "spatial_fixture.h"

namespace {

using T = AdtInfo;
using P = ClosedPolygonAdt;

struct SegmentCase {
  int32_t x1, y1, x2, y2, x3, y3, x4, y4;
  bool crosses, overlaps;
};

TEST(SegmentTests, CrossAndOverlap) {
  const SegmentCase cases[] = {
      {0, 0, 10, 0, 10, 0, 10, 10, true, false},  // touching at an end
      {0, 0, 10, 0, 5, 0, 20, 0, false, true},    // collinear, sharing a part
      {0, 0, 10, 10, 0, 10, 10, 0, true, false},  // an X
      {0, 0, 10, 0, 5, 0, 5, 10, true, false},    // a T
      {5, 10, 5, 0, 0, 0, 10, 0, true, false},    // a T, vertical first
      {0, 0, 1, 1, 5, 0, 6, -1, false, false},    // apart, not parallel
      {0, 0, 10, 0, 0, 1, 10, 1, false, false},   // parallel lines
      {0, 0, 0, 1, 0, 5, 0, 6, false, false},     // one vertical line, apart
      {0, 0, 0, 5, 0, 3, 0, 9, false, true},      // one vertical line, sharing
      {0, 0, 0, 5, 1, 3, 1, 9, false, false},     // two vertical lines
      {0, 0, 10, 5, 10, 5, 20, 10, false, true},  // collinear, end to end
      {0, 0, 10, 5, 11, 5, 20, 10, false, false},
      // A point lies on a segment or shares nothing with it.
      {3, 3, 3, 3, 0, 0, 10, 10, false, true},
      {0, 0, 10, 10, 3, 3, 3, 3, false, true},
      {0, 0, 0, 0, 0, -5, 100, 5, false, false},
      {0, -5, 100, 5, 0, 0, 0, 0, false, false},
      {0, 0, 100, 0, 0, 100, 0, 100, false, false},
      {7, 7, 7, 7, 7, 7, 7, 7, false, true},
      {7, 7, 7, 7, 7, 8, 7, 8, false, false},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "(" << c.x1 << " " << c.y1 << ", " << c.x2 << " " << c.y2 << ") (" << c.x3
                 << " " << c.y3 << ", " << c.x4 << " " << c.y4 << ")");
    EXPECT_EQ(P::crosses(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4), c.crosses);
    EXPECT_EQ(P::overlaps(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4), c.overlaps);
  }
}

TEST(SegmentTests, LiesOnIsExactOverTheWholeRange) {
  struct Case {
    int32_t px, py, x1, y1, x2, y2;
    bool on;
  } cases[] = {
      {5, 5, 0, 0, 10, 10, true},
      {5, 6, 0, 0, 10, 10, false},
      {10, 10, 0, 0, 10, 10, true},
      {11, 11, 0, 0, 10, 10, false},
      {3, 0, 0, 0, 9, 0, true},
      {0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true},
      // The products take more than 64 bits (in 64 they overflow).
      {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, false},
      {INT32_MAX - 1, INT32_MAX - 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true},
      {-1, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, true},
      {0, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(P::liesOn(c.px, c.py, c.x1, c.y1, c.x2, c.y2), c.on)
        << c.px << " " << c.py << " on " << c.x1 << " " << c.y1 << ", " << c.x2 << " " << c.y2;
}

// The edge tests skip pairs whose integer boxes are apart: such a pair
// neither crosses nor overlaps, whatever the rounding of the doubles.
TEST(SegmentTests, SegmentsWithBoxesApartNeverMeet) {
  std::mt19937 gen(52);
  int checked = 0;
  for (int round = 0; round < 200000; ++round) {
    // Near one another, and spread over the whole range.
    const int32_t span = round % 2 == 0 ? 8 : INT32_MAX;
    std::uniform_int_distribution<int32_t> d(-span, span);
    int32_t v[8];
    for (int32_t& x : v) x = d(gen);
    if (round % 4 == 1) {
      // Parallel, far apart along their common direction.
      v[4] = v[0] / 2;
      v[5] = v[1] / 2;
      v[6] = v[2] / 2 - (v[0] - v[4]);
      v[7] = v[3] / 2 - (v[1] - v[5]);
    }
    const bool apart = std::max(v[0], v[2]) < std::min(v[4], v[6]) ||
                       std::max(v[4], v[6]) < std::min(v[0], v[2]) ||
                       std::max(v[1], v[3]) < std::min(v[5], v[7]) ||
                       std::max(v[5], v[7]) < std::min(v[1], v[3]);
    if (!apart) continue;
    ++checked;
    ASSERT_FALSE(P::crosses(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])) << round;
    ASSERT_FALSE(P::overlaps(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])) << round;
  }
  EXPECT_GT(checked, 50000);
}

struct PlaceCase {
  const char* polygon;
  int32_t x, y;
  bool strictly, contains;
};

TEST_F(SpatialTest, PointInPolygon) {
  const char* square = "0 0,10 0,10 10,0 10";
  const char* concave = "0 0,10 0,10 10,5 5,0 10";
  const char* diamond = "5 0,10 5,5 10,0 5";
  const char* bowtie = "0 0,10 10,10 0,0 10";
  const char* wide = "-2147483648 -2147483648,2147483647 2147483647,-2147483648 2147483647";
  const PlaceCase cases[] = {
      {square, 5, 5, true, true},
      {square, 0, 5, false, true},    // on an edge
      {square, 10, 10, false, true},  // a vertex
      {square, 11, 5, false, false},  // outside the box
      {square, 5, 10, false, true},   // on the top edge
      {concave, 5, 7, false, false},  // in the notch
      {concave, 5, 5, false, true},
      {concave, 5, 3, true, true},
      {concave, 2, 7, true, true},
      {concave, 2, 9, false, false},
      {concave, 8, 7, true, true},
      // The ray from the point passes a vertex: counted once.
      {diamond, 7, 5, true, true},
      {diamond, 1, 5, true, true},
      {diamond, 5, 5, true, true},
      {diamond, 0, 5, false, true},
      {diamond, 9, 1, false, false},
      {"0 5,5 0,10 5,5 10", 8, 5, true, true},
      // A vertex touching the ray's line from one side is not a crossing.
      {"0 10,5 5,10 10", 7, 5, false, false},
      {"0 10,5 5,10 10", 5, 8, true, true},
      // Horizontal edges on the ray's line.
      {"0 0,4 0,4 4,8 4,8 0,12 0,12 8,0 8", 10, 4, true, true},
      {"0 0,4 0,4 4,8 4,8 0,12 0,12 8,0 8", 6, 2, false, false},
      {"0 0,4 0,4 4,8 4,8 0,12 0,12 8,0 8", 6, 4, false, true},
      // A self-crossing outline counts even-odd.
      {bowtie, 2, 5, true, true},
      {bowtie, 5, 2, false, false},
      {bowtie, 5, 5, false, true},
      // Coordinates over the whole range: the side of the diagonal is a
      // comparison of products beyond 64 bits.
      {wide, 0, INT32_MAX - 1, true, true},
      {wide, 0, INT32_MIN + 1, false, false},
      {wide, INT32_MAX - 1, INT32_MAX - 1, false, true},
      // Degenerate outlines hold only their boundary.
      {"3 3", 3, 3, false, true},
      {"0 0,10 0", 5, 0, false, true},
      {"", 0, 0, false, false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.polygon << " at " << c.x << " " << c.y);
    std::unique_ptr<P> p = polygon(c.polygon);
    PointAdt q(c.x, c.y);
    EXPECT_EQ(p->strictlyContainsPoint(&q), c.strictly);
    EXPECT_EQ(p->contains(&q), c.contains);
    EXPECT_EQ(p->strictlyContains(&q), c.strictly);
    EXPECT_EQ(q.lessThan(*p), c.contains);
    EXPECT_EQ(p->greaterThan(q), c.contains);
    EXPECT_EQ(p->overlap(q), c.contains);
  }
}

// Against an independent count: the crossings of the ray to the right in
// doubles (exact at these sizes), and the boundary by liesOn on every edge.
TEST_F(SpatialTest, PointInPolygonAgreesWithTheRayToTheRight) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> c(0, 12), count(1, 9);
  int inside = 0, boundary = 0;
  for (int round = 0; round < 3000; ++round) {
    P p;
    const int n = count(gen);
    for (int i = 0; i < n; ++i) ASSERT_EQ(p.addPoint(c(gen), c(gen)), 0);
    for (int k = 0; k < 8; ++k) {
      const int32_t px = c(gen), py = c(gen);
      bool onEdge = false, odd = false;
      for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        onEdge = onEdge || P::liesOn(px, py, p.x(i), p.y(i), p.x(j), p.y(j));
        if ((p.y(i) > py) == (p.y(j) > py)) continue;
        const double at =
            p.x(i) + static_cast<double>(py - p.y(i)) * (p.x(j) - p.x(i)) / (p.y(j) - p.y(i));
        if (at > px) odd = !odd;
      }
      PointAdt q(px, py);
      ASSERT_EQ(p.contains(&q), onEdge || odd) << written(p) << " at " << px << " " << py;
      ASSERT_EQ(p.strictlyContainsPoint(&q), !onEdge && odd)
          << written(p) << " at " << px << " " << py;
      inside += !onEdge && odd;
      boundary += onEdge;
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_GT(boundary, 1000);
}

// The prefiltered edge tests answer as every pair tested, for polygons full
// of collinear, repeated and crossing edges.
TEST_F(SpatialTest, EdgeTestsAgreeWithEveryPairTested) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int32_t> c(0, 6), count(1, 6);
  int met = 0;
  for (int round = 0; round < 4000; ++round) {
    P a, b;
    for (int i = count(gen); i > 0; --i) ASSERT_EQ(a.addPoint(c(gen), c(gen)), 0);
    for (int i = count(gen); i > 0; --i) ASSERT_EQ(b.addPoint(c(gen) + 3, c(gen)), 0);
    bool any = false;
    for (uint32_t i = 0; i < b.numPts(); ++i) {
      const uint32_t j = (i + 1) % b.numPts();
      bool cr = false, ov = false;
      for (uint32_t k = 0; k < a.numPts(); ++k) {
        const uint32_t l = (k + 1) % a.numPts();
        cr = cr || P::crosses(b.x(i), b.y(i), b.x(j), b.y(j), a.x(k), a.y(k), a.x(l), a.y(l));
        ov = ov || P::overlaps(b.x(i), b.y(i), b.x(j), b.y(j), a.x(k), a.y(k), a.x(l), a.y(l));
      }
      ASSERT_EQ(a.crosses(b.x(i), b.y(i), b.x(j), b.y(j)), cr) << written(a) << " / " << written(b);
      ASSERT_EQ(a.overlaps(b.x(i), b.y(i), b.x(j), b.y(j)), ov)
          << written(a) << " / " << written(b);
      any = any || cr || ov;
    }
    ASSERT_EQ(a.edgesIntersect(&b), any) << written(a) << " / " << written(b);
    met += any;
  }
  EXPECT_GT(met, 1000);
  EXPECT_LT(met, 3900);
}

TEST_F(SpatialTest, ContainmentAndOverlapOfPolygons) {
  std::unique_ptr<P> big = polygon("0 0,20 0,20 20,0 20");
  std::unique_ptr<P> small = polygon("5 5,10 5,10 10,5 10");
  std::unique_ptr<P> touching = polygon("20 0,30 0,30 20,20 20");
  std::unique_ptr<P> apart = polygon("21 0,30 0,30 20");
  std::unique_ptr<P> concave = polygon("0 0,10 0,10 10,5 5,0 10");
  // Its points lie in the concave polygon's spikes, its edge crosses the
  // notch.
  std::unique_ptr<P> bridge = polygon("2 7,8 7,5 3");
  std::unique_ptr<P> t1 = polygon("0 0,10 0,0 10");
  std::unique_ptr<P> t2 = polygon("10 10,10 4,4 10");  // in t1's box, not in t1

  EXPECT_TRUE(big->contains(small.get()));
  EXPECT_TRUE(big->strictlyContains(small.get()));
  EXPECT_FALSE(small->contains(big.get()));
  EXPECT_TRUE(big->contains(big.get()));
  EXPECT_FALSE(big->strictlyContains(big.get())) << "its own edges meet";
  EXPECT_TRUE(concave->contains(bridge.get())) << "the points decide, not the edges";
  EXPECT_FALSE(concave->strictlyContains(bridge.get()));

  struct Case {
    const P& a;
    const P& b;
    bool overlap;
  } overlaps[] = {
      {*big, *small, true},    {*small, *big, true},      {*big, *touching, true},
      {*touching, *big, true}, {*big, *apart, false},     {*t1, *t2, false},
      {*t2, *t1, false},       {*concave, *bridge, true},
  };
  for (const Case& c : overlaps) {
    EXPECT_EQ(c.a.overlap(c.b), c.overlap) << written(c.a) << " / " << written(c.b);
    EXPECT_EQ(c.a.notoverlap(c.b), !c.overlap) << written(c.a) << " / " << written(c.b);
  }

  // "<" and "<=" are one containment, so are ">" and ">="; a polygon is
  // "<" itself.
  const P* all[] = {big.get(), small.get(), touching.get(), concave.get(), bridge.get()};
  for (const P* a : all) {
    EXPECT_TRUE(a->lessThan(*a)) << written(*a);
    for (const P* b : all) {
      EXPECT_EQ(a->lessThan(*b), a->lessOrEqual(*b)) << written(*a) << " / " << written(*b);
      EXPECT_EQ(a->greaterThan(*b), a->greaterOrEqual(*b)) << written(*a) << " / " << written(*b);
      EXPECT_EQ(a->lessThan(*b), b->greaterThan(*a)) << written(*a) << " / " << written(*b);
    }
  }
  EXPECT_TRUE(small->lessThan(*big));
  EXPECT_FALSE(big->lessThan(*small));

  // Values of other types are in no relation.
  Int4Adt five(5);
  EXPECT_FALSE(big->equal(five));
  EXPECT_FALSE(big->lessThan(five));
  EXPECT_FALSE(big->greaterThan(five));
  EXPECT_FALSE(big->overlap(five));
  EXPECT_FALSE(big->contains(&five));
  EXPECT_FALSE(big->edgesIntersect(&five));
}

TEST_F(SpatialTest, EqualityOfPointCycles) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"0 0,10 0,10 10", "10 10,0 0,10 0", true},  // rotated
      {"0 0,10 0,10 10", "10 0,10 10,0 0", true},
      {"0 0,10 10,10 0", "0 0,10 0,10 10", false},  // reversed
      {"", "", false},                              // no points
      {"1 1", "1 1", true},
      {"0 0,10 0,10 10", "0 0,10 0,10 10,0 0", false},
      {"0 0,10 0,10 10", "0 0,10 0,10 9", false},
      {"0 0,10 0,10 10", "5 5,10 0,10 10", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<P> a = polygon(c.a), b = polygon(c.b);
    EXPECT_EQ(a->equal(*b), c.equal) << c.a << " = " << c.b;
    EXPECT_EQ(b->equal(*a), c.equal) << c.b << " = " << c.a;
    EXPECT_EQ(a->notEqual(*b), !c.equal) << c.a << " != " << c.b;
  }
  // A polygon of one point equals that point.
  std::unique_ptr<P> one = polygon("3 4");
  EXPECT_TRUE(one->equal(PointAdt(3, 4)));
  EXPECT_FALSE(one->equal(PointAdt(4, 3)));
  EXPECT_FALSE(polygon("3 4,3 4")->equal(PointAdt(3, 4)));
}

TEST_F(SpatialTest, PolygonMeasures) {
  struct Area {
    const char* polygon;
    double area;
  } areas[] = {
      {"0 0,10 0,0 10", 50.0},
      {"0 0,0 10,10 0", 50.0},
      {"0 0,10 0,0 10,0 0", 50.0},
      {"0 0,10 0", 0.0},
      {"0 0,10 0,10 10,0 10", 100.0},
      {"0 0,10 10,10 0,0 10", 0.0},  // the signed parts cancel
      {"-2147483648 -2147483648,2147483647 -2147483648,2147483647 2147483647",
       0.5 * 4294967295.0 * 4294967295.0},
  };
  for (const Area& a : areas) {
    std::unique_ptr<P> p = polygon(a.polygon);
    RealAdt r(-1);
    ASSERT_EQ(call(T::_area_polygon, p.get(), {}, &r), 0);
    EXPECT_EQ(r.getRealVal(), a.area) << a.polygon;
  }
  std::unique_ptr<P> square = polygon("0 0,10 0,10 10,0 10");
  Int4Adt w, h;
  ASSERT_EQ(call(T::_width_polygon, square.get(), {}, &w), 0);
  ASSERT_EQ(call(T::_height_polygon, square.get(), {}, &h), 0);
  EXPECT_EQ(w.getIntVal(), 10);
  EXPECT_EQ(h.getIntVal(), 10);
  std::unique_ptr<P> wide = polygon("-2147483648 0,2147483647 1");
  ASSERT_EQ(wide->width(w), 0);
  EXPECT_EQ(w.getIntVal(), -1) << "wraps in 32 bits";
  RectangleAdt box;
  ASSERT_EQ(call(T::_mbr_polygon, square.get(), {}, &box), 0);
  EXPECT_EQ(box.getBox(), TarvRectangle(0, 0, 10, 10));

  struct Distance {
    int32_t x, y;
    double d;
  } distances[] = {{8, 8, 0.0},  {13, 4, 3.0}, {13, 14, 5.0},
                   {-3, 5, 3.0}, {5, -7, 7.0}, {-3, -4, 5.0}};
  std::unique_ptr<P> tri = polygon("0 0,10 0,0 10");
  for (const Distance& d : distances) {
    PointAdt q(d.x, d.y);
    RealAdt r(-1);
    ASSERT_EQ(call(T::_spatial_distance, tri.get(), {&q}, &r), 0);
    EXPECT_EQ(r.getRealVal(), d.d) << d.x << " " << d.y;
  }

  Int4Adt dx(INT32_MAX), dy(-1);
  P moved;
  ASSERT_EQ(call(T::_shift_polygon, tri.get(), {&dx, &dy}, &moved), 0);
  EXPECT_EQ(written(moved), "2147483647 -1,-2147483639 -1,2147483647 9");
  EXPECT_EQ(moved.bbox(), TarvRectangle(-2147483639, -1, 2147483647, 9));
  ASSERT_EQ(tri->shift(&dy, &dy, *tri), 0);
  EXPECT_EQ(written(*tri), "-1 -1,9 -1,-1 9");
  em.Reset();
  RealAdt notInt;
  EXPECT_EQ(call(T::_shift_polygon, tri.get(), {&dx, &notInt}, &moved), adtFAILURE);
  EXPECT_EQ(call(T::_area_polygon, tri.get(), {}, &w), adtFAILURE);
}

TEST_F(SpatialTest, PolygonAggregateSteps) {
  // CLOSEST over boxes at distances 5, 3 and 3 keeps the second.
  std::unique_ptr<P> a = polygon("5 0,6 1,5 1"), b = polygon("0 3,1 4,0 4"),
                     c = polygon("3 0,4 1,3 1");
  PointAdt origin;
  Int4Adt count(0);
  P best;
  for (P* p : {a.get(), b.get(), c.get()})
    ASSERT_EQ(call(T::_closest_agg_polygon, p, {&count, &best, &origin}, nullptr), 0);
  EXPECT_TRUE(best.equal(*b));
  EXPECT_EQ(count.getIntVal(), 3);
  // With four arguments the point is the fourth.
  Int4Adt count4(0);
  P best4;
  PointAdt far(100, 100);
  for (P* p : {a.get(), b.get()})
    ASSERT_EQ(call(T::_closest_agg_polygon, p, {&count4, &best4, &far, &origin}, nullptr), 0);
  EXPECT_TRUE(best4.equal(*b));
  Int4Adt count3(0);
  P best3;
  for (P* p : {a.get(), b.get()})
    ASSERT_EQ(call(T::_closest_agg_polygon, p, {&count3, &best3, &far}, nullptr), 0);
  EXPECT_TRUE(best3.equal(*a)) << "(6, 1) is nearer to (100, 100) than (1, 4)";

  // The bounding box of polygons, as a four-point polygon.
  std::unique_ptr<P> p1 = polygon("0 0,1 0,1 1"), p2 = polygon("5 5,6 5,6 6");
  Int4Adt n(0);
  P box;
  ASSERT_EQ(call(T::_mbr_agg_polygons, p1.get(), {&n, &box}, nullptr), 0);
  EXPECT_EQ(written(box), "0 0,0 1,1 1,1 0");
  ASSERT_EQ(call(T::_mbr_agg_polygons, p2.get(), {&n, &box}, nullptr), 0);
  EXPECT_EQ(written(box), "0 0,0 6,6 6,6 0");
  EXPECT_EQ(n.getIntVal(), 2);
  Int4Adt full(INT32_MAX);
  ASSERT_EQ(call(T::_mbr_agg_polygons, p1.get(), {&full, &box}, nullptr), 0);
  EXPECT_EQ(full.getIntVal(), INT32_MAX);

  em.Reset();
  EXPECT_EQ(call(T::_mbr_agg_polygons, p1.get(), {&n, &origin}, nullptr), adtFAILURE);
  EXPECT_EQ(call(T::_closest_agg_polygon, p1.get(), {&n, &box}, nullptr), adtFAILURE);
  // An identifier the polygon does not serve reaches the registry's switch.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(T::_mbr_point, p1.get(), {}, &box), adtINVALID_CALL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Improper funcId 12\n");
}

}  // namespace
