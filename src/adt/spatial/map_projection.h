// The map projections of the geographic display: the Lambert azimuthal
// equal-area projection on a named ellipsoid (by way of the authalic
// latitude) and the interrupted Goode homolosine on the sphere. Points and
// circles shown in longitude and latitude take their plane coordinates as
// metres of laea_proj_t(-100, 45, "clrk66") and pass them through inverse.
// A projection is built on the caller's stack, holds everything it computes
// with, and is only read after construction.
#pragma once

namespace spatial {

// A row of the ellipsoid table: semi-major axis a and a second parameter,
// which the equal-area projection takes as the semi-minor axis b.
struct geoid_t {
  const char* name;
  double a;
  double b;
  const char* description;
};

// The row whose name equals name exactly (case matters); null for a null
// name or a name not in the table.
const geoid_t* get_geoid(const char* name);

// The derived ellipsoid: a, 1/a, eccentricity e, e^2, 1 - e^2, 1/(1 - e^2).
struct ellipse_t {
  double a = 0, ra = 0, e = 0, es = 0, one_es = 0, rone_es = 0;
};

// q(phi) of the authalic latitude, from sin(phi).
double qsfn_(double sinphi, const ellipse_t& E);

// The coefficients of the series that turns an authalic latitude back into
// a latitude. Each projection holds its own.
struct authalic_t {
  double P0 = 0, P1 = 0, P2 = 0;
};
authalic_t authset(const ellipse_t& E);
// The latitude (radians) of the authalic latitude beta.
double authlat(double beta, const authalic_t& AP);

class laea_proj_t {
 public:
  // Centre in degrees, ellipsoid by table name. A name that is null, not in
  // the table, or whose row gives no semi-minor axis (a reciprocal
  // flattening or 0 in its place) is refused: ok() is false and every
  // conversion answers false with NaN results.
  laea_proj_t(double lon0, double lat0, const char* ellipsoid);

  bool ok() const { return ok_; }
  // Degrees in, metres out.
  bool forward(double lon, double lat, double& x, double& y) const;
  // Metres in, degrees out. Beyond the projection's disc the results are
  // NaN (the formulas give them; no error).
  bool inverse(double x, double y, double& lon, double& lat) const;

 private:
  enum class Aspect { kSouthPolar, kNorthPolar, kEquatorial, kOblique };

  ellipse_t E_;
  double lam0_ = 0, phi0_ = 0;
  Aspect aspect_ = Aspect::kOblique;
  double dd_ = 0, sinb1_ = 0, cosb1_ = 0, rq_ = 0, qp_ = 0, sinph0_ = 0, xmf_ = 0, ymf_ = 0;
  authalic_t AP_;
  bool ok_ = false;
};

// The Goode zone (0 to 11) of a point in radians, or in metres.
int locate_forward(const double& lon, const double& lat);
int locate_inverse(const double& x, const double& y);

class igh_proj_t {
 public:
  static constexpr double radius = 6370997.0;
  // The most Newton steps of the homolographic zones; near the poles the
  // step may not fall below its tolerance, and the last value is taken.
  static constexpr int kMaxSteps = 100;

  // Degrees in, metres out.
  static void forward(const double& lon, const double& lat, double& x, double& y);
  // Metres in, degrees out.
  static void inverse(const double& x, const double& y, double& lon, double& lat);
};

}  // namespace spatial
