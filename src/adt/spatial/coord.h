// coord_cl: the viewport of a drawing client, which the client library
// keeps and hands to the spatial values' memToTVStr. The server never builds
// one. The screen mapping of a coordinate is
//
//   screen x = trunc(float(x - ibx1) * x_scale_fac)
//   screen y = trunc(float(y - iby1) * y_scale_fac)
//
// with the difference taken in 32 bits (wrapping), the product in single
// precision and the cut toward zero saturated to 32 bits. The y axis is not
// flipped; values outside the window map outside the screen, unclipped.
#pragma once

#include <cstdint>

class TarvRectangle;

class coord_cl {
 public:
  coord_cl() = default;
  // The window in coordinate units and the view's size; each scale is the
  // view's extent over the window's (0 for a window without extent).
  coord_cl(int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t w, int32_t h) {
    init(x1, x2, y1, y2, w, h);
  }
  void init(int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t w, int32_t h);

  // Coordinate to screen, as above.
  int32_t laeaxToScrX(int32_t x) const;
  int32_t laeayToScrY(int32_t y) const;
  // Screen to coordinate: the window's origin plus the screen offset over
  // the scale, cut toward zero; the origin itself for a scale of 0.
  int32_t toLaeax(int32_t sx) const;
  int32_t toLaeay(int32_t sy) const;
  // The window: low (ibx1, iby1), high (ibx2, iby2).
  void getbbox(TarvRectangle& box) const;

  // The window's bounds in floating form and in coordinate units; ibx1 and
  // iby1 are the origin of the screen mapping.
  float bx1 = 0, bx2 = 0, by1 = 0, by2 = 0;
  int32_t ibx1 = 0, ibx2 = 0, iby1 = 0, iby2 = 0;
  int32_t view_w = 0, view_h = 0;
  // Screen units per coordinate unit.
  float x_scale_fac = 0, y_scale_fac = 0;
};
