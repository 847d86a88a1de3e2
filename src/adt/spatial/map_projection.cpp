// The equal-area and Goode projections and their ellipsoid table.
#include "map_projection.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace spatial {

namespace {

// Converts between longitude and latitude in degrees and plane metres, in two independent ways.
// laea_proj_t works out the constants of its ellipsoid and centre once, in the constructor, and
// its conversions only read them: forward takes a latitude through qsfn_ to the authalic sphere,
// inverse comes back through authlat. igh_proj_t keeps no state; each call finds a zone and
// applies the sinusoidal or the homolographic formula about that zone's centre and false easting.
// The zone limits and tables exist in radians and in metres and must agree, or a point leaves by
// one zone and returns by another.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Serves as an angle in radians, as a distance in units of the semi-major axis and as the smallest
// Newton step, so changing it moves all three limits.
constexpr double kTolerance = 1e-10;
constexpr double kSmallEccentricity = 1e-7;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The last row has no name and ends the table.
const geoid_t geoids[] = {
    {"clrk66", 6378206.4, 6356583.8, "Clarke 1866"},
    {"MERIT", 6378137.0, 298.257, "MERIT 1983"},
    {"GRS80", 6378137.0, 298.257222, "GRS 1980(IUGG, 1980)"},
    {"IAU76", 6378140.0, 298.257, "IAU 1976"},
    {"airy", 6377563.396, 6356256.91, "Airy 1830"},
    {"aust_ntl", 6378160.0, 298.25, "Australian Natl, S. Amer., IAU 64"},
    {"GRS67", 6378160.0, 247.247167, "GRS 67(IUGG 1967)"},
    {"bessel", 6377397.155, 299.152813, "Bessel 1841"},
    {"clrk80", 6378249.145, 293.4663, "Clarke 1880 mod."},
    {"everest", 6377276.3452, 6356075.4133, "Everest 1830"},
    {"hough", 6378270.0, 6356794.343479, "Hough"},
    {"intl", 6378388.0, 297.0, "International 1909 (Hayford)"},
    {"krass", 6378245.0, 298.3, "Krassovsky, 1942"},
    {"mercury", 6378166.0, 6356784.283666, "Mercury 1960"},
    {"mod_airy", 6377341.89, 6356036.143, "Modified Airy"},
    {"mod_ever", 6377304.063, 6356103.039, "Modified Everest"},
    {"mod_merc", 6378150.0, 6356768.337303, "Modified Merc 1968"},
    {"new_intl", 6378157.5, 6356772.2, "New International 1967"},
    {"SEasia", 6378155.0, 6356773.3205, "Southeast Asia"},
    {"walbeck", 6376896.0, 6355834.8467, "Walbeck"},
    {"WGS66", 6378145.0, 6356759.769356, "WGS 66"},
    {"WGS72", 6378135.0, 6356750.519915, "WGS 72"},
    {"sphere", 6370997.0, 0.0, "Sphere of 6370997 m"},
    {nullptr, 0, 0, nullptr},
};

// A second parameter below this is not a semi-minor axis in metres.
constexpr double kLeastSemiMinor = 1000.0;

// The Goode zones: centre longitude (radians) and false easting (metres).
const double lon_center[12] = {-1.74532925199, -1.74532925199, 0.523598775598, 0.523598775598,
                               -2.79252680319, -1.0471975512,  -2.79252680319, -1.0471975512,
                               0.349065850399, 2.44346095279,  0.349065850399, 2.44346095279};
// Each false easting is the centre longitude times igh_proj_t::radius: 0.523598775598 * 6370997
// gives 3335846.23. Change the radius or a centre and this table must follow.
const double feast[12] = {-11119487.428440535, -11119487.428440535, 3335846.2285385313,
                          3335846.2285385313,  -17791179.88554308,  -6671692.4571025465,
                          -17791179.88554308,  -6671692.4571025465, 2223897.485694478,
                          15567282.399842232,  2223897.485694478,   15567282.399842232};

// These are the zones between the two parallels where the formulas change, about 40.74 degrees
// north and south; the others are homolographic.
bool sinusoidal(int zone) {
  return zone == 1 || zone == 3 || zone == 4 || zone == 5 || zone == 8 || zone == 9;
}

// Four longitude limits below the equator's first band, the same structure
// in radians and in metres.
int locate(double lon, double lat, double north, double northWest, const double (&south)[3]) {
  // The tests run from north to south, each relying on the ones before it having failed. A limit
  // belongs to the zone north or west of it, so latitude 0 is northern. NaN fails every comparison
  // and ends at 6 + 5 = 11, still a valid table index.
  if (lat >= north) return lon <= northWest ? 0 : 2;
  if (lat >= 0) return lon <= northWest ? 1 : 3;
  const int base = lat >= -north ? 4 : 6;
  // Zones 4, 5, 8, 9 above the southern band, 6, 7, 10, 11 in it.
  if (lon <= south[0]) return base;
  if (lon <= south[1]) return base + 1;
  // The step from 1 to 4 follows the numbering: longitude 0 at latitude -10 has base 4, passes the
  // first two limits and gives zone 8.
  if (lon <= south[2]) return base + 4;
  return base + 5;
}

// Once into -pi..pi, as the Goode formulas do.
double wrapOnce(double v) {
  // One turn at most is added or taken off, so 3.2 becomes about -3.083, while a value more than a
  // turn out of range stays out of range.
  if (std::fabs(v) >= kPi) v += v < 0 ? kTwoPi : -kTwoPi;
  return v;
}

}  // namespace

// The pointer leads into the static table, so it stays valid and is not the caller's to free.
const geoid_t* get_geoid(const char* name) {
  if (name == nullptr) return nullptr;
  for (const geoid_t* g = geoids; g->name != nullptr; ++g)
    if (std::strcmp(g->name, name) == 0) return g;
  return nullptr;
}

double qsfn_(double sinphi, const ellipse_t& E) {
  // The general formula divides by e, so a sphere needs the other branch, which returns the limit
  // 2 sin(phi) as e goes to 0.
  if (E.e >= kSmallEccentricity) {
    const double con = E.e * sinphi;
    return E.one_es *
           (sinphi / (1.0 - con * con) - (0.5 / E.e) * std::log((1.0 - con) / (1.0 + con)));
  }
  return sinphi + sinphi;
}

// Every term carries a power of e^2, so a sphere gets three zeros and authlat then returns its
// argument unchanged.
authalic_t authset(const ellipse_t& E) {
  const double es = E.es, es2 = es * es, es3 = es2 * es;
  authalic_t AP;
  AP.P0 = es * 0.3333333333333333 + es2 * 0.17222222222222222 + es3 * 0.10257936507936508;
  AP.P1 = es2 * 0.06388888888888888 + es3 * 0.0664021164021164;
  AP.P2 = es3 * 0.016415012942191543;
  return AP;
}

double authlat(double beta, const authalic_t& AP) {
  // sin 4b and sin 6b from sin 2b and cos 2b: one sine and cosine in place
  // of three sines. The terms are scaled by coefficients below 0.003, so
  // the identities' last-bit differences stay far below the result's.
  const double s = std::sin(beta + beta), c = std::cos(beta + beta);
  // The last factor is the triple-angle identity sin 3u = 3 sin u - 4 sin^3 u with u = 2b. For b =
  // 45 degrees, s = 1 and c = 0, which leaves P0 - P2, as sin 270 degrees is -1.
  return beta + AP.P0 * s + AP.P1 * (2.0 * s * c) + AP.P2 * (s * (3.0 - 4.0 * s * s));
}

laea_proj_t::laea_proj_t(double lon0, double lat0, const char* ellipsoid) {
  const geoid_t* g = get_geoid(ellipsoid);
  // Returning here leaves ok_ false, which both conversions test first. A reciprocal flattening
  // such as 298.257 taken as b would make e^2 almost 1.
  if (g == nullptr || g->b < kLeastSemiMinor) return;
  E_.a = g->a;
  E_.ra = 1.0 / g->a;
  E_.es = 1.0 - (g->b * g->b) / (g->a * g->a);
  E_.e = std::sqrt(E_.es);
  E_.one_es = 1.0 - E_.es;
  E_.rone_es = 1.0 / E_.one_es;
  phi0_ = lat0 * kDegToRad;
  lam0_ = lon0 * kDegToRad;
  const double t = std::fabs(phi0_);
  // The poles need formulas of their own because cosb1_ goes to 0 there, and the oblique case
  // divides by it.
  if (std::fabs(t - kHalfPi) < kTolerance)
    aspect_ = phi0_ < 0 ? Aspect::kSouthPolar : Aspect::kNorthPolar;
  else if (std::fabs(t) < kTolerance)
    aspect_ = Aspect::kEquatorial;
  else
    aspect_ = Aspect::kOblique;
  // q at the pole is the largest q; dividing by it turns any q into the sine of the authalic
  // latitude. E_ must be filled before this call.
  qp_ = qsfn_(1.0, E_);
  AP_ = authset(E_);
  switch (aspect_) {
    case Aspect::kNorthPolar:
    case Aspect::kSouthPolar:
      dd_ = 1.0;
      break;
    case Aspect::kEquatorial:
      // The equatorial values are the oblique ones with phi0_ = 0: cosb1_ is 1, so dd_ is 1 / rq_,
      // xmf_ is 1 and ymf_ is rq_ squared.
      rq_ = std::sqrt(0.5 * qp_);
      dd_ = 1.0 / rq_;
      xmf_ = 1.0;
      ymf_ = 0.5 * qp_;
      break;
    case Aspect::kOblique:
      rq_ = std::sqrt(0.5 * qp_);
      sinph0_ = std::sin(phi0_);
      sinb1_ = qsfn_(sinph0_, E_) / qp_;
      cosb1_ = std::sqrt(1.0 - sinb1_ * sinb1_);
      // dd_ makes the scale true in every direction at the centre. x is multiplied by it and y
      // divided by it, so areas are unaffected.
      dd_ = std::cos(phi0_) / (std::sqrt(1.0 - E_.es * sinph0_ * sinph0_) * rq_ * cosb1_);
      ymf_ = rq_ / dd_;
      xmf_ = rq_ * dd_;
      break;
  }
  ok_ = true;
}

bool laea_proj_t::forward(double lon, double lat, double& x, double& y) const {
  if (!ok_) {
    x = y = kNaN;
    return false;
  }
  const double lam = lon * kDegToRad - lam0_;
  const double phi = lat * kDegToRad;
  const double coslam = std::cos(lam), sinlam = std::sin(lam);
  double q = qsfn_(std::sin(phi), E_);
  switch (aspect_) {
    case Aspect::kOblique: {
      const double sinb = q / qp_, cosb = std::sqrt(1.0 - sinb * sinb);
      const double b = std::sqrt(2.0 / (1.0 + sinb1_ * sinb + cosb1_ * cosb * coslam));
      y = ymf_ * b * (cosb1_ * sinb - sinb1_ * cosb * coslam);
      x = xmf_ * b * cosb * sinlam;
      break;
    }
    case Aspect::kEquatorial: {
      const double sinb = q / qp_, cosb = std::sqrt(1.0 - sinb * sinb);
      const double b = std::sqrt(2.0 / (1.0 + cosb * coslam));
      y = b * sinb * ymf_;
      x = xmf_ * b * cosb * sinlam;
      break;
    }
    case Aspect::kNorthPolar:
    case Aspect::kSouthPolar: {
      const bool north = aspect_ == Aspect::kNorthPolar;
      q = north ? qp_ - q : qp_ + q;
      // Rounding next to the pole can push the difference just below 0, where the square root
      // would give NaN; such a point is put on the pole.
      if (q >= 0) {
        const double rho = std::sqrt(q);
        x = rho * sinlam;
        y = north ? -rho * coslam : rho * coslam;
      } else {
        x = y = 0;
      }
      break;
    }
  }
  x *= E_.a;
  y *= E_.a;
  return true;
}

bool laea_proj_t::inverse(double x, double y, double& lon, double& lat) const {
  if (!ok_) {
    lon = lat = kNaN;
    return false;
  }
  x /= E_.a;
  y /= E_.a;
  double ab;
  if (aspect_ == Aspect::kNorthPolar || aspect_ == Aspect::kSouthPolar) {
    // Undoes the sign forward gave y in the northern aspect, so that one atan2(x, y) below serves
    // all aspects.
    if (aspect_ == Aspect::kNorthPolar) y = -y;
    const double q = x * x + y * y;
    if (q == 0) {
      lon = lam0_ * kRadToDeg;
      lat = phi0_ * kRadToDeg;
      return true;
    }
    ab = 1.0 - q / qp_;
    if (aspect_ == Aspect::kSouthPolar) ab = -ab;
  } else {
    x /= dd_;
    y *= dd_;
    const double rho = std::hypot(x, y);
    // The centre is answered directly because the formulas below divide by rho.
    if (rho < kTolerance) {
      lon = lam0_ * kRadToDeg;
      lat = phi0_ * kRadToDeg;
      return true;
    }
    // c is the angular distance from the centre, from rho = 2 rq_ sin(c / 2). Beyond rho = 2 rq_
    // asin gives NaN, which carries through to both results.
    const double c = 2.0 * std::asin(0.5 * rho / rq_);
    const double cosz = std::cos(c), sinz = std::sin(c);
    x *= sinz;
    if (aspect_ == Aspect::kOblique) {
      // ab, the sine of the authalic latitude, must be taken before the next line reuses y as the
      // second argument of atan2.
      ab = cosz * sinb1_ + y * sinz * cosb1_ / rho;
      y = rho * cosb1_ * cosz - y * sinb1_ * sinz;
    } else {
      ab = y * sinz / rho;
      y = rho * cosz;
    }
  }
  // The longitude is not wrapped: about a centre at -100, a point 100 degrees to the west comes
  // out as -200.
  lon = (std::atan2(x, y) + lam0_) * kRadToDeg;
  lat = authlat(std::asin(ab), AP_) * kRadToDeg;
  return true;
}

int locate_forward(const double& lon, const double& lat) {
  static const double south[3] = {-1.74532925199, -0.349065850399, 1.3962634016};
  return locate(lon, lat, 0.710987989993, -0.698131700798, south);
}

int locate_inverse(const double& x, const double& y) {
  // These are locate_forward's limits times the radius. Zones are widest at the equator, so limits
  // taken there hold at every latitude of a zone.
  static const double south[3] = {-11119487.428440535, -2223897.485694478, 8895589.942803394};
  return locate(x, y, 4529702.351281432, -4447794.971388956, south);
}

void igh_proj_t::forward(const double& lon, const double& lat, double& x, double& y) {
  const double lam = lon * kDegToRad, phi = lat * kDegToRad;
  const int z = locate_forward(lam, phi);
  const double dlam = wrapOnce(lam - lon_center[z]);
  if (sinusoidal(z)) {
    x = feast[z] + dlam * radius * std::cos(phi);
    y = phi * radius;
    return;
  }
  double theta = phi;
  const double target = kPi * std::sin(phi);
  // Newton's method for theta + sin(theta) = pi sin(phi). theta is twice the angle the projection
  // uses, hence the halves below. Near a pole the divisor approaches 0 and convergence slows, so
  // the steps are capped.
  double delta = -(theta + std::sin(theta) - target) / (1.0 + std::cos(theta));
  for (int step = 0; std::fabs(delta) >= kTolerance && step < kMaxSteps; ++step) {
    theta += delta;
    delta = -(theta + std::sin(theta) - target) / (1.0 + std::cos(theta));
  }
  // The shift in y brings the homolographic part to meet the sinusoidal one, towards the equator
  // in both hemispheres.
  const double s = phi >= 0 ? 1.0 : -1.0;
  x = feast[z] + dlam * 5735912.54929367 * std::cos(0.5 * theta);
  y = (1.4142135623731 * std::sin(0.5 * theta) - 0.0528035274542 * s) * radius;
}

void igh_proj_t::inverse(const double& x, const double& y, double& lon, double& lat) {
  const int z = locate_inverse(x, y);
  const double dx = x - feast[z];
  double lam, phi;
  if (sinusoidal(z)) {
    phi = y / radius;
    if (std::fabs(std::fabs(phi) - kHalfPi) < kTolerance)
      lam = lon_center[z];
    else
      lam = wrapOnce(lon_center[z] + dx / (radius * std::cos(phi)));
  } else {
    const double s = y >= 0 ? 1.0 : -1.0;
    // Both constants are forward's, 0.0528035274542 and 1.4142135623731, times the radius. theta
    // is here already the half angle, so the longitude uses it as it is and the latitude doubles
    // it.
    const double theta = std::asin((y + 336411.11500012584 * s) / 9009950.363238333);
    lam = lon_center[z] + dx / (5735912.54929367 * std::cos(theta));
    phi = std::asin((theta + theta + std::sin(theta + theta)) / kPi);
  }
  lon = lam * kRadToDeg;
  lat = phi * kRadToDeg;
}

}  // namespace spatial
