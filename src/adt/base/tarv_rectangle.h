// TarvRectangle: the two-dimensional box of the spatial and raster types, on
// nbox_t, with the grid alignment the raster types use to clip and lower the
// resolution of a raster.
#pragma once

#include <cstdint>

#include "nbox.h"

class TarvRectangle : public nbox_t {
 public:
  TarvRectangle() : nbox_t(2) {}
  TarvRectangle(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi);

  int32_t xlo() const { return _get(0); }
  int32_t ylo() const { return _get(1); }
  int32_t xhi() const { return _get(2); }
  int32_t yhi() const { return _get(3); }

  // Moves the edges of this box onto the grid of w by h cells anchored at
  // ref's low corner: low edges down to a grid line, high edges up to one.
  // An edge whose distance from ref's edge divides ref's extent exactly stays
  // where it is. Coordinate differences wrap in 32 bits; a grid position out
  // of the 32-bit range saturates.
  void alignBox(const TarvRectangle& ref, float w, float h);
};
