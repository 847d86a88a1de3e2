// The equal-area projection of the geographic display and the Goode
// projection: centre, known points, round trips, zones, the ellipsoid table
// and the refusal of an ellipsoid the projection cannot use.
#include "map_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace spatial {
namespace {

constexpr double kDeg = 0.017453292519943295;

TEST(EqualArea, CentreAndKnownPoints) {
  const laea_proj_t p(-100, 45, "clrk66");
  ASSERT_TRUE(p.ok());
  double lon, lat;
  ASSERT_TRUE(p.inverse(0, 0, lon, lat));
  EXPECT_EQ(lon, -100.0);
  EXPECT_EQ(lat, 45.0);
  // North of the centre: the same meridian, about 0.9 degrees up.
  ASSERT_TRUE(p.inverse(0, 100000, lon, lat));
  EXPECT_NEAR(lon, -100.0, 1e-12);
  EXPECT_NEAR(lat, 45.8998, 5e-5);
  // East of it: the parallel bends south away from the centre.
  ASSERT_TRUE(p.inverse(100000, 0, lon, lat));
  EXPECT_NEAR(lon, -98.7318, 5e-5);
  EXPECT_NEAR(lat, 44.9930, 5e-5);
}

TEST(EqualArea, ForwardThenInverseReturnsThePoint) {
  // The series of the authalic latitude is cut after its third term: far
  // from the centre the latitude comes back a few 1e-8 degrees off.
  const laea_proj_t p(-100, 45, "clrk66");
  const double cases[][3] = {
      {-90, 40, 1e-8}, {-100, 45, 1e-12}, {-130, 60, 1e-8}, {-70, 20, 5e-8}, {-100, -10, 5e-8}};
  for (const auto& c : cases) {
    double x, y, lon, lat;
    ASSERT_TRUE(p.forward(c[0], c[1], x, y));
    ASSERT_TRUE(p.inverse(x, y, lon, lat));
    EXPECT_NEAR(lon, c[0], 1e-9) << c[0] << " " << c[1];
    EXPECT_NEAR(lat, c[1], c[2]) << c[0] << " " << c[1];
  }
  // Every aspect the centre can give: polar, equatorial and oblique.
  for (double lat0 : {90.0, -90.0, 0.0, 30.0}) {
    const laea_proj_t q(10, lat0, "clrk66");
    double x, y, lon, lat;
    const double there = lat0 == 90.0 ? 70 : lat0 == -90.0 ? -70 : lat0 + 10;
    ASSERT_TRUE(q.forward(25, there, x, y));
    ASSERT_TRUE(q.inverse(x, y, lon, lat));
    EXPECT_NEAR(lon, 25, 1e-8) << lat0;
    EXPECT_NEAR(lat, there, 5e-8) << lat0;
  }
}

TEST(EqualArea, BeyondTheDiscIsNaNWithoutAnError) {
  const laea_proj_t p(-100, 45, "clrk66");
  double lon, lat;
  EXPECT_TRUE(p.inverse(3e7, 3e7, lon, lat));
  EXPECT_TRUE(std::isnan(lat));
}

TEST(EqualArea, CoefficientsBelongToEachProjection) {
  // A projection on another ellipsoid built in between changes nothing of
  // the first one's answers.
  const laea_proj_t p(-100, 45, "clrk66");
  double lon1, lat1, lon2, lat2;
  p.inverse(50000, 250000, lon1, lat1);
  const laea_proj_t other(-100, 45, "airy");
  ASSERT_TRUE(other.ok());
  double lon3, lat3;
  other.inverse(50000, 250000, lon3, lat3);
  p.inverse(50000, 250000, lon2, lat2);
  EXPECT_EQ(lon1, lon2);
  EXPECT_EQ(lat1, lat2);
  EXPECT_NE(lat1, lat3);
}

TEST(EqualArea, UnusableEllipsoidIsRefused) {
  // Unknown, null, a case that differs, and rows whose second number is not
  // a semi-minor axis.
  for (const char* name :
       {"nowhere", static_cast<const char*>(nullptr), "CLRK66", "GRS80", "sphere"}) {
    const laea_proj_t p(-100, 45, name);
    EXPECT_FALSE(p.ok()) << (name ? name : "null");
    double a = 0, b = 0;
    EXPECT_FALSE(p.inverse(0, 0, a, b));
    EXPECT_TRUE(std::isnan(a) && std::isnan(b));
    EXPECT_FALSE(p.forward(0, 0, a, b));
    EXPECT_TRUE(std::isnan(a) && std::isnan(b));
  }
}

TEST(Ellipsoids, LookupIsExact) {
  const geoid_t* g = get_geoid("clrk66");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->a, 6378206.4);
  EXPECT_EQ(g->b, 6356583.8);
  ASSERT_NE(get_geoid("sphere"), nullptr);
  EXPECT_EQ(get_geoid("sphere")->a, 6370997.0);
  EXPECT_EQ(get_geoid("CLRK66"), nullptr);
  EXPECT_EQ(get_geoid(nullptr), nullptr);
  EXPECT_EQ(get_geoid(""), nullptr);
  ellipse_t e;
  e.es = 0.006768657997291205;
  e.e = std::sqrt(e.es);
  e.one_es = 1 - e.es;
  EXPECT_NEAR(qsfn_(1.0, e), 1.9954814349171617, 1e-15);
  // A sphere: q is 2 sin(phi), and the authalic latitude is the latitude.
  const ellipse_t sphere;
  EXPECT_EQ(qsfn_(0.5, sphere), 1.0);
  EXPECT_EQ(authlat(0.7, authset(sphere)), 0.7);
}

TEST(Goode, Zones) {
  const struct {
    double lon, lat;
    int zone;
  } cases[] = {{-50, 50, 0},   {-30, 50, 2},  {-30, 10, 3}, {-50, 10, 1},
               {-120, -10, 4}, {-60, -10, 5}, {0, -10, 8},  {100, -10, 9},
               {-120, -60, 6}, {-60, -60, 7}, {0, -60, 10}, {100, -60, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(locate_forward(c.lon * kDeg, c.lat * kDeg), c.zone) << c.lon << " " << c.lat;
    double x, y;
    igh_proj_t::forward(c.lon, c.lat, x, y);
    EXPECT_EQ(locate_inverse(x, y), c.zone) << c.lon << " " << c.lat;
  }
}

TEST(Goode, RoundTripsInBothKindsOfZone) {
  double x, y, lon, lat;
  igh_proj_t::forward(30, 0, x, y);
  EXPECT_NEAR(x, 3335846.2285, 1e-4);
  EXPECT_EQ(y, 0);
  igh_proj_t::inverse(x, y, lon, lat);
  EXPECT_NEAR(lon, 30, 1e-9);
  EXPECT_NEAR(lat, 0, 1e-12);
  igh_proj_t::forward(30, 60, x, y);
  igh_proj_t::inverse(x, y, lon, lat);
  EXPECT_NEAR(lon, 30, 1e-12);
  EXPECT_NEAR(lat, 60, 1e-12);
  for (double lat0 : {-75.0, -45.0, -5.0, 5.0, 45.0, 75.0}) {
    igh_proj_t::forward(-110, lat0, x, y);
    igh_proj_t::inverse(x, y, lon, lat);
    EXPECT_NEAR(lon, -110, 1e-9) << lat0;
    EXPECT_NEAR(lat, lat0, 1e-9) << lat0;
  }
}

TEST(Goode, PolesEndTheIterationWithAnAnswer) {
  // At the poles the Newton step need not fall below its tolerance; the
  // bounded iteration still gives the pole's height.
  for (double lat0 : {90.0, -90.0}) {
    double x, y;
    igh_proj_t::forward(20, lat0, x, y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << lat0;
    EXPECT_NEAR(std::fabs(y), (1.4142135623731 - 0.0528035274542) * igh_proj_t::radius, 1.0)
        << lat0;
  }
}

}  // namespace
}  // namespace spatial
