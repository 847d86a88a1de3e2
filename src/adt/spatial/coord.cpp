// The viewport's screen mapping and its inverse.
#include "coord.h"

#include "spatial_shape.h"
#include "tarv_rectangle.h"

namespace {

// Single precision throughout, as drawing clients compute: the wrapped
// difference as a float, times the scale as a float.
int32_t toScreen(int32_t v, int32_t origin, float scale) {
  const float product = static_cast<float>(spatial::sub32(v, origin)) * scale;
  return spatial::truncate32(static_cast<double>(product));
}

// Cuts toward zero like toScreen, so a round trip can lose units: at scale 0.5 and origin 0,
// coordinate 7 maps to screen 3, which maps back to 6.
int32_t fromScreen(int32_t s, int32_t origin, float scale) {
  // Zero comes from a window or view without extent, and would otherwise be a divisor below.
  if (scale == 0.0f) return origin;
  return spatial::add32(origin, spatial::truncate32(static_cast<double>(s) / scale));
}

float scaleOf(int32_t extent, int32_t lo, int32_t hi) {
  // Taken in 64 bits, since the full coordinate range overflows 32; reversed bounds give a
  // negative scale, which mirrors the axis.
  const int64_t window = spatial::diff(hi, lo);
  return window == 0 ? 0.0f : static_cast<float>(static_cast<double>(extent) / window);
}

}  // namespace

void coord_cl::init(int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t w, int32_t h) {
  ibx1 = x1;
  ibx2 = x2;
  iby1 = y1;
  iby2 = y2;
  // Floats are exact only up to 2^24 (16777217 becomes 16777216), so the mappings read the integer
  // bounds.
  bx1 = static_cast<float>(x1);
  bx2 = static_cast<float>(x2);
  by1 = static_cast<float>(y1);
  by2 = static_cast<float>(y2);
  view_w = w;
  view_h = h;
  // Computed only here: bounds or view sizes assigned directly later leave the scales stale.
  x_scale_fac = scaleOf(w, x1, x2);
  y_scale_fac = scaleOf(h, y1, y2);
}

int32_t coord_cl::laeaxToScrX(int32_t x) const { return toScreen(x, ibx1, x_scale_fac); }
int32_t coord_cl::laeayToScrY(int32_t y) const { return toScreen(y, iby1, y_scale_fac); }
int32_t coord_cl::toLaeax(int32_t sx) const { return fromScreen(sx, ibx1, x_scale_fac); }
int32_t coord_cl::toLaeay(int32_t sy) const { return fromScreen(sy, iby1, y_scale_fac); }

void coord_cl::getbbox(TarvRectangle& box) const { box = TarvRectangle(ibx1, iby1, ibx2, iby2); }
