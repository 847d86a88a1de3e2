// Tests of the grid alignment of boxes.
#include "tarv_rectangle.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

std::string corners(const TarvRectangle& b) {
  std::ostringstream o;
  o << '(' << b.xlo() << ',' << b.ylo() << ")-(" << b.xhi() << ',' << b.yhi() << ')';
  return o.str();
}

TEST(AlignBox, Cases) {
  struct {
    TarvRectangle ref, box;
    float w, h;
    const char* want;
  } cases[] = {
      // Low edges move down to a grid line and high edges up; y low stays
      // because its distance, 10, divides the extent 100.
      {{0, 0, 100, 100}, {30, 10, 60, 60}, 7, 7, "(28,10)-(63,63)"},
      // Every distance (25, 20, 25, 20) divides 100: nothing moves.
      {{0, 0, 100, 100}, {25, 20, 75, 80}, 7, 7, "(25,20)-(75,80)"},
      // Edges on the reference's own edges stay.
      {{0, 0, 100, 100}, {0, 0, 100, 100}, 7, 3, "(0,0)-(100,100)"},
      // Anchored at the reference's low corner, not at 0.
      {{10, 20, 110, 120}, {40, 50, 70, 90}, 8, 6, "(34,50)-(74,92)"},
      // Cells that are not whole numbers.
      {{0, 0, 100, 100}, {33, 33, 66, 66}, 2.5f, 2.5f, "(33,33)-(68,68)"},
  };
  for (const auto& c : cases) {
    TarvRectangle b = c.box;
    b.alignBox(c.ref, c.w, c.h);
    EXPECT_EQ(corners(b), c.want) << corners(c.box);
  }
}

// INT_MIN % -1 traps as a 32-bit division on x86; as a remainder it is 0, so
// the edges stay where they are.
TEST(AlignBox, MinIntRemainderDoesNotTrap) {
  TarvRectangle ref(0, 0, INT_MIN, INT_MIN);
  TarvRectangle low(-1, -1, INT_MIN, INT_MIN);
  low.alignBox(ref, 7, 7);
  EXPECT_EQ(corners(low), corners(TarvRectangle(-1, -1, INT_MIN, INT_MIN)));

  TarvRectangle high(0, 0, INT_MIN + 1, INT_MIN + 1);
  high.alignBox(ref, 7, 7);
  EXPECT_EQ(corners(high), corners(TarvRectangle(0, 0, INT_MIN + 1, INT_MIN + 1)));
}

// A cell size of 0 (from a damaged raster) gives no grid position: the edge
// goes to the anchor instead of an undefined conversion.
TEST(AlignBox, ZeroCellSizeIsDefined) {
  TarvRectangle ref(5, 5, 105, 105);
  TarvRectangle b(33, 33, 66, 66);
  b.alignBox(ref, 0, 0);
  EXPECT_EQ(corners(b), "(5,5)-(5,5)");
}

}  // namespace
