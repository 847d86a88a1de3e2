// Tests of the C-callable bit-map functions over caller byte arrays.
#include "bitmap.h"

#include <gtest/gtest.h>

namespace {

TEST(BitMap, SetInSecondByteAndFindIt) {
  unsigned char bm[3] = {0xEE, 0xEE, 0xEE};
  bm_zero(bm, 10);
  EXPECT_EQ(bm[0], 0x00);
  EXPECT_EQ(bm[1], 0x00);
  EXPECT_EQ(bm[2], 0xEE);  // outside the 2 bytes of 10 bits
  bm_set(bm, 9);
  // Bit 9 is bit 1 of byte 1, so that byte becomes 2^1.
  EXPECT_EQ(bm[1], 0x02);
  EXPECT_TRUE(bm_is_set(bm, 9));
  EXPECT_TRUE(bm_is_clr(bm, 8));
  EXPECT_EQ(bm_first_set(bm, 10, 0), 9);
  // With start 9 and size 10 only bit 9 is looked at, and it is set.
  EXPECT_EQ(bm_first_clr(bm, 10, 9), -1);
  EXPECT_EQ(bm_first_clr(bm, 10, 0), 0);
  bm_clr(bm, 9);
  EXPECT_EQ(bm_first_set(bm, 10, 0), -1);
}

TEST(BitMap, SearchFromTheEndReadsNothing) {
  // A null map would crash on any read.
  EXPECT_EQ(bm_first_set(nullptr, 10, 10), -1);
  // A start beyond the size, not just equal to it, must also end the search before any read.
  EXPECT_EQ(bm_first_clr(nullptr, 10, 12), -1);
  EXPECT_EQ(bm_last_set(nullptr, 10, -1), -1);
}

TEST(BitMap, FilledMapHasNoClearBit) {
  unsigned char bm[2];
  bm_fill(bm, 10);
  EXPECT_EQ(bm[0], 0xFF);
  // Ten bits take two bytes, and the fill sets the second one whole, including its six spare bits.
  EXPECT_EQ(bm[1], 0xFF);
  EXPECT_EQ(bm_first_clr(bm, 10, 0), -1);
  EXPECT_EQ(bm_num_clr(bm, 10), 0);
  EXPECT_EQ(bm_num_set(bm, 10), 10);
}

TEST(BitMap, ZeroBitsTouchNoByte) {
  unsigned char bm[1] = {0x5A};
  bm_zero(bm, 0);
  bm_fill(bm, 0);
  EXPECT_EQ(bm[0], 0x5A);
  EXPECT_EQ(bm_num_set(bm, 0), 0);
}

TEST(BitMap, LastSetAndClear) {
  unsigned char bm[2] = {0x08, 0x00};
  // The only set bit is 3. From 9 the search has to pass the zero second byte and go back into the
  // first; from 3 it finds the start itself; from 2 the bit lies above the range.
  EXPECT_EQ(bm_last_set(bm, 16, 9), 3);
  EXPECT_EQ(bm_last_set(bm, 16, 3), 3);
  EXPECT_EQ(bm_last_set(bm, 16, 2), -1);
  EXPECT_EQ(bm_last_clr(bm, 16, 3), 2);
  EXPECT_EQ(bm_last_clr(bm, 16, 15), 15);
  unsigned char full[1] = {0xFF};
  EXPECT_EQ(bm_last_clr(full, 8, 7), -1);
}

TEST(BitMap, CountsOverPartialBytes) {
  const unsigned char bm[1] = {0xA5};
  EXPECT_EQ(bm_num_set(bm, 8), 4);
  // 0xA5 has bits 0, 2, 5 and 7 set; the first three bits hold just 0 and 2.
  EXPECT_EQ(bm_num_set(bm, 3), 2);
  EXPECT_EQ(bm_num_clr(bm, 3), 1);
}

TEST(BitMap, PrintsBitsInOrder) {
  unsigned char bm[2] = {0x05, 0x01};
  testing::internal::CaptureStdout();
  // Bits 0, 2 and 8 are set, so the ninth character printed comes from the second byte.
  bm_print(bm, 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "101000001");
}

TEST(BitMapDeathTest, NegativeBitPositionIsAnAssertionFailure) {
  unsigned char bm[1] = {};
  EXPECT_DEATH(bm_set(bm, -1), "assertion failed");
}

}  // namespace
