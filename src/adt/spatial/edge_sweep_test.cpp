// The edge-intersection sweep: the segment test, the event sort, the event
// array, the sweep's own cases, and the sweep against every pair of edges
// tested one by one on polygons in general position.
#include "edge_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "polyline_adt.h"
#include "spatial_fixture.h"

namespace {

using spatial::EventPoint;
using spatial::LineSeg;
using T = AdtInfo;

TEST(SegmentMeet, TouchingCrossingAndCollinearCases) {
  const struct {
    LineSeg a, b;
    int meet;
  } cases[] = {
      {{0, 0, 10, 0}, {10, 0, 20, 0}, 1},    // collinear, end to end
      {{2, 0, 3, 0}, {0, 0, 10, 0}, 0},      // s2 reaches past both ends of s1
      {{0, 0, 10, 0}, {2, 0, 3, 0}, 1},      // the other way round it meets
      {{0, 0, 10, 10}, {0, 10, 10, 0}, 1},   // crossing
      {{0, 0, 10, 10}, {11, 11, 20, 0}, 0},  // the lines cross past the ends
      {{0, 0, 10, 10}, {10, 10, 20, 0}, 1},  // a shared vertex
      {{5, -5, 5, 5}, {0, 0, 10, 0}, 1},     // vertical through a horizontal
      {{0, 0, 10, 0}, {5, 1, 5, 9}, 0},      // vertical above it
      {{0, 0, 0, 10}, {0, 5, 0, 15}, 1},     // two verticals on one line
      {{0, 0, 0, 10}, {1, 5, 1, 15}, 0},     // two verticals apart
      {{0, 0, 10, 0}, {0, 1, 10, 1}, 0},     // parallel apart
      {{10, 10, 0, 0}, {0, 10, 10, 0}, 1},   // ends in either order
      {{0, 0, 10, 5}, {7, 3, 20, 3}, 0},     // T that stops short of (6, 3)
      {{0, 0, 10, 5}, {6, 3, 20, 3}, 1},     // T touching
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.a.x1 << " " << c.a.y1 << " " << c.a.x2 << " " << c.a.y2 << " / " << c.b.x1
                 << " " << c.b.y1 << " " << c.b.x2 << " " << c.b.y2);
    EXPECT_EQ(c.a ^ c.b, c.meet);
  }
}

EventPoint event(int32_t x, int32_t leftEnd, int32_t tag) {
  EventPoint e;
  e.x = x;
  e.leftEnd = leftEnd;
  e.y = tag;
  return e;
}

TEST(EventSort, RightEndsFirstAtOneX) {
  EventPoint three[] = {event(5, 1, 0), event(5, 0, 1), event(5, 1, 2)};
  spatial::qksort(three, 3);
  EXPECT_EQ(three[0].leftEnd, 0);
  EXPECT_EQ(three[0].y, 1);
  EventPoint one[] = {event(9, 1, 7)};
  spatial::qksort(one, 1);
  EXPECT_EQ(one[0].y, 7);
  spatial::qksort(nullptr, 0);

  std::mt19937 rng(7);
  for (int n : {2, 3, 17, 1000, 5000}) {
    std::vector<EventPoint> v;
    for (int i = 0; i < n; ++i)
      v.push_back(event(static_cast<int32_t>(rng() % 50), static_cast<int32_t>(rng() % 2), i));
    std::vector<EventPoint> sorted = v;
    spatial::qksort(sorted.data(), n);
    for (int i = 1; i < n; ++i) {
      const EventPoint &a = sorted[i - 1], &b = sorted[i];
      ASSERT_TRUE(a.x < b.x || (a.x == b.x && a.leftEnd <= b.leftEnd)) << n << " at " << i;
    }
    // The same events, each once.
    std::vector<int> tags;
    for (const EventPoint& e : sorted) tags.push_back(e.y);
    std::sort(tags.begin(), tags.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(tags[i], i);
  }
}

TEST(EventArray, GrowsAndKeepsEveryEvent) {
  spatial::w_array_t<EventPoint> a(3);
  for (int i = 0; i < 5000; ++i) a.add(event(i, 0, -i));
  ASSERT_EQ(a.currSize(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(a[static_cast<size_t>(i)].y, -i);
  a.reset();
  EXPECT_EQ(a.currSize(), 0u);
  spatial::w_array_t<EventPoint> none(0);
  none.add(event(1, 1, 1));
  EXPECT_EQ(none[0].x, 1);
}

TEST(EventArrayDeathTest, IndexPastTheCountStops) {
  spatial::w_array_t<EventPoint> a(10);
  a.add(event(1, 1, 1));
  EXPECT_DEATH(a[1], "w_array");
}

class SweepTest : public SpatialTest {
 protected:
  static std::unique_ptr<PolyLineAdt> line(const std::string& text) {
    return std::unique_ptr<PolyLineAdt>(
        static_cast<PolyLineAdt*>(read(T::_PolyLineAdt, text).release()));
  }
  static bool sweep(const ClosedPolygonAdt& a, const ClosedPolygonAdt& b) {
    bool failed = true;
    const bool meet = a._lineXtion(&b, failed);
    EXPECT_FALSE(failed);
    return meet;
  }
};

TEST_F(SweepTest, TheSweepsOwnCases) {
  const char* square = "0 0,10 0,10 10,0 10";
  EXPECT_FALSE(sweep(*polygon(square), *polygon("20 20,30 20,30 30"))) << "boxes apart";
  EXPECT_TRUE(sweep(*polygon("0 0,10 0,5 10"), *polygon("0 8,10 8,5 -2"))) << "triangles";
  EXPECT_TRUE(sweep(*polygon(square), *polygon("2 2,8 2,8 8,2 8"))) << "one holds the other";
  EXPECT_TRUE(sweep(*polygon("2 2,8 2,8 8,2 8"), *polygon(square)));
  EXPECT_FALSE(sweep(*line("2 2,8 2,8 8,2 8"), *polygon(square))) << "a polyline inside";
  EXPECT_FALSE(sweep(*line("10 0,10 10"), *line("10 5,10 15"))) << "verticals are not paired";
  EXPECT_TRUE(sweep(*polygon(square), *polygon("10 0,20 0,20 10,10 10"))) << "side by side";
  EXPECT_TRUE(sweep(*polygon("0 0,20 10,0 10"), *line("10 -5,10 20"))) << "a vertical edge";
  EXPECT_TRUE(sweep(*line("0 0,0 0,10 10,10 10"), *line("0 10,10 0"))) << "repeated points";
  EXPECT_FALSE(sweep(*line("0 0,0 0"), *line("0 0,5 5"))) << "a zero-length edge is ignored";
  // The open chain has no closing edge: (0 10) back to (0 0) would cross.
  EXPECT_FALSE(sweep(*line("0 10,10 10,10 0,0 0"), *line("-5 5,5 5")));
  EXPECT_TRUE(sweep(*polygon("0 10,10 10,10 0,0 0"), *line("-5 5,5 5")));
  const ClosedPolygonAdt empty;
  EXPECT_FALSE(sweep(empty, *polygon(square)));
}

// A polygon of n points around (cx, cy), one in each of n equal sectors at
// a random distance: every gap between neighbours' angles is below half a
// turn, so the centre sees every edge and the outline is simple. No three
// points lie on a line and no two at one x, almost surely. (The sweep
// gives up, failed set, on outlines whose own edges cross.)
std::vector<int32_t> star(std::mt19937& rng, int n, int32_t cx, int32_t cy, int32_t r) {
  std::uniform_real_distribution<double> within(0.1, 0.9), part(0.3, 1.0);
  std::vector<int32_t> c;
  for (int i = 0; i < n; ++i) {
    const double a = (i + within(rng)) * 6.283185307179586 / n;
    const double d = r * part(rng);
    c.push_back(cx + static_cast<int32_t>(std::lround(d * std::cos(a))));
    c.push_back(cy + static_cast<int32_t>(std::lround(d * std::sin(a))));
  }
  return c;
}

// Every pair of edges, one by one, and for two closed polygons the
// containment the sweep also answers.
bool everyPair(const ClosedPolygonAdt& a, const ClosedPolygonAdt& b, bool openA, bool openB) {
  const uint32_t n = a.numPts(), m = b.numPts();
  const uint32_t ea = openA ? (n < 2 ? 0 : n - 1) : n, eb = openB ? (m < 2 ? 0 : m - 1) : m;
  for (uint32_t i = 0; i < ea; ++i)
    for (uint32_t k = 0; k < eb; ++k) {
      const uint32_t j = i + 1 == n ? 0 : i + 1, l = k + 1 == m ? 0 : k + 1;
      const LineSeg s{a.x(i), a.y(i), a.x(j), a.y(j)}, t{b.x(k), b.y(k), b.x(l), b.y(l)};
      if ((s ^ t) == 1) return true;
    }
  if (!openA && !openB) return a.lessOrEqual(b) || a.greaterOrEqual(b);
  return false;
}

TEST_F(SweepTest, AgreesWithEveryPairInGeneralPosition) {
  std::mt19937 rng(55);
  int met = 0, apart = 0;
  for (int round = 0; round < 400; ++round) {
    std::uniform_int_distribution<int> count(4, 40), centre(-600000, 600000), radius(50000, 700000);
    const bool openA = round % 4 == 1, openB = round % 4 >= 2;
    std::unique_ptr<ClosedPolygonAdt> a(openA ? new PolyLineAdt : new ClosedPolygonAdt);
    std::unique_ptr<ClosedPolygonAdt> b(openB ? new PolyLineAdt : new ClosedPolygonAdt);
    std::vector<int32_t> pa = star(rng, count(rng), centre(rng), centre(rng), radius(rng));
    std::vector<int32_t> pb = star(rng, count(rng), centre(rng), centre(rng), radius(rng));
    ASSERT_EQ(a->set(static_cast<int32_t>(pa.size() / 2), pa.data()), 0);
    ASSERT_EQ(b->set(static_cast<int32_t>(pb.size() / 2), pb.data()), 0);
    const bool expected = everyPair(*a, *b, openA, openB);

    EXPECT_EQ(sweep(*a, *b), expected) << "round " << round;
    EXPECT_EQ(sweep(*b, *a), expected) << "round " << round << ", the other way";
    (expected ? met : apart)++;
  }
  // Both answers came up often enough to mean something.
  EXPECT_GT(met, 80);
  EXPECT_GT(apart, 80);
}

}  // namespace
