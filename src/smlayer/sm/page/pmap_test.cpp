// Tests of the extent page map and its aligned forms.
#include "page/pmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "w_testing.h"

namespace {

using w_testing::printed;

// Sets bits in small maps and checks the counts, searches and printed form against values worked
// out by hand. The tests share no state. The single-bit calls serve as the reference for the
// register count, and the aligned forms are compared as raw bytes, since that is how they are
// stored.
TEST(Pmap, PagesZeroAndTwoAllocated) {
  Pmap m;
  EXPECT_TRUE(m.is_empty());
  m.set(0);
  m.set(2);
  EXPECT_EQ(m.bits, 0x05);
  EXPECT_EQ(printed(m), "05");
  // With map 0x05, the mask for start 3 leaves no bits, so the search reports -1 and does not wrap
  // round to page 0.
  EXPECT_EQ(m.first_set(3), -1);
  EXPECT_EQ(m.first_set(1), 2);
  EXPECT_EQ(m.last_set(7), 2);
  EXPECT_EQ(m.last_set(1), 0);
  EXPECT_EQ(m.first_clear(0), 1);
  EXPECT_EQ(m.last_clear(2), 1);
  EXPECT_EQ(m.num_set(), 2);
  EXPECT_EQ(m.num_clear(), 6);
  EXPECT_TRUE(m.is_set(2) && m.is_clear(1));
  m.clear(0);
  EXPECT_EQ(m.bits, 0x04);
  EXPECT_FALSE(m.is_empty());
}

TEST(Pmap, CountsEveryMap) {
  // An int counter is needed: a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    Pmap m;
    m.bits = static_cast<uint8_t>(b);
    int n = 0;
    for (int i = 0; i < Pmap::kPages; ++i) n += m.is_set(i);
    EXPECT_EQ(m.num_set(), n) << b;
    EXPECT_EQ(m.num_clear(), Pmap::kPages - n) << b;
  }
}

TEST(Pmap, FullAndEmptyMaps) {
  Pmap m;
  m.set_all();
  EXPECT_EQ(m.bits, 0xFF);
  EXPECT_EQ(m.num_clear(), 0);
  EXPECT_EQ(m.first_clear(0), -1);
  EXPECT_EQ(m.last_clear(7), -1);
  EXPECT_EQ(m.last_set(7), 7);
  EXPECT_EQ(printed(m), "ff");
  m.clear_all();
  EXPECT_TRUE(m.is_empty());
  EXPECT_EQ(m.first_set(0), -1);
  EXPECT_EQ(m.last_set(7), -1);
  EXPECT_EQ(Pmap::size(), 1);
  EXPECT_EQ(Pmap::count(), 8);
}

TEST(Pmap, StartsOutsideTheMap) {
  Pmap m;
  m.set(7);
  m.set(0);
  EXPECT_EQ(m.first_set(8), -1);
  EXPECT_EQ(m.first_set(-3), 0);
  EXPECT_EQ(m.last_set(20), 7);
  EXPECT_EQ(m.last_set(-1), -1);
}

TEST(Pmap, AlignedFormsKeepTheirFillingZero) {
  Pmap m;
  m.set(1);
  m.set(6);
  Pmap_Align2 a2;
  Pmap_Align4 a4;
  a2 = m;
  a4 = m;
  unsigned char b2[2], b4[4];
  std::memcpy(b2, &a2, sizeof b2);
  std::memcpy(b4, &a4, sizeof b4);
  // Pages 1 and 6 give 0x02 + 0x40 = 0x42.
  EXPECT_EQ(b2[0], 0x42);
  EXPECT_EQ(b2[1], 0);
  EXPECT_EQ(b4[0], 0x42);
  EXPECT_EQ(b4[1] | b4[2] | b4[3], 0);
  EXPECT_EQ(printed(a4), "42");
}

}  // namespace
