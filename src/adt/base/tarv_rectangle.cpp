// Grid alignment of boxes.
#include "tarv_rectangle.h"

#include <cmath>
#include <limits>

namespace {

// a - b and a + b in 32-bit two's complement, as the coordinates wrap.
int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a % b with the sign of a, also for INT32_MIN % -1, which traps as a 32-bit
// division on x86.
int64_t rem32(int32_t a, int32_t b) { return static_cast<int64_t>(a) % b; }

// x widened to double, plus 0.5, cut toward zero; saturated to 32 bits (0 for
// a NaN) instead of the undefined conversion of an out-of-range value.
int32_t nearest(float x) {
  const double d = std::trunc(static_cast<double>(x) + 0.5);
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// A low edge: down to the grid line at or below it.
int32_t alignLow(int32_t b, int32_t rlo, int32_t rhi, float cell) {
  if (b == rlo) return b;
  const int32_t dist = sub32(b, rlo);
  if (rem32(sub32(rhi, rlo), dist) == 0) return b;
  const float steps = std::trunc(static_cast<float>(dist) / cell);
  return add32(rlo, nearest(steps * cell));
}

// A high edge: up to the grid line at or above it.
int32_t alignHigh(int32_t b, int32_t rlo, int32_t rhi, float cell) {
  if (b == rhi) return b;
  if (rem32(sub32(rhi, rlo), sub32(rhi, b)) == 0) return b;
  const float steps = std::trunc((static_cast<float>(sub32(b, rlo)) + cell - 1.0f) / cell);
  return add32(rlo, nearest(steps * cell));
}

}  // namespace

TarvRectangle::TarvRectangle(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi) : nbox_t(2) {
  _set(0, xlo);
  _set(1, ylo);
  _set(2, xhi);
  _set(3, yhi);
}

void TarvRectangle::alignBox(const TarvRectangle& ref, float w, float h) {
  _set(0, alignLow(xlo(), ref.xlo(), ref.xhi(), w));
  _set(1, alignLow(ylo(), ref.ylo(), ref.yhi(), h));
  _set(2, alignHigh(xhi(), ref.xlo(), ref.xhi(), w));
  _set(3, alignHigh(yhi(), ref.ylo(), ref.yhi(), h));
}
