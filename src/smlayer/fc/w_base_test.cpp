/*
 * Checks the root helpers and the big-endian access functions against values worked out by hand or
 * read from the machine's own memory. Each test uses its own local data, so their order does not
 * matter. Calls that end in abort are made inside death tests, which run them in a child process.
 */
#include "w_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "w_endian.h"

TEST(WBase, AlignmentIsMultipleOfFour) {
  struct Case {
    unsigned long v;
    bool aligned;
  };
  for (Case c : {Case{0, true}, Case{8, true}, Case{6, false}, Case{4, true}, Case{1, false}}) {
    EXPECT_EQ(w_base_t::is_aligned(c.v), c.aligned) << c.v;
  }
  // The forced alignment makes the outcome certain: buf is a multiple of 8, so buf + 2 leaves
  // remainder 2 when divided by 4.
  alignas(8) char buf[8];
  EXPECT_TRUE(w_base_t::is_aligned(static_cast<const void*>(buf)));
  EXPECT_FALSE(w_base_t::is_aligned(static_cast<const void*>(buf + 2)));
}

TEST(WBase, ByteOrderMatchesMachine) {
  uint16_t v = 0x0102;
  unsigned char first;
  // The byte at the lowest address is 0x01 on a big-endian machine and 0x02 on a little-endian
  // one.
  std::memcpy(&first, &v, 1);
  EXPECT_EQ(w_base_t::is_big_endian(), first == 0x01);
  EXPECT_NE(w_base_t::is_big_endian(), w_base_t::is_little_endian());
}

TEST(WBase, FillersAreZeroAndCopyTheirValue) {
  fill4 f;
  EXPECT_TRUE(f == 0u);
  f.u = 7;
  fill4 g(f);
  EXPECT_TRUE(g == 7u);
  fill2 h;
  fill1 i;
  EXPECT_TRUE(h == 0);
  EXPECT_TRUE(i == 0);
}

TEST(WBase, MsecForever) {
  EXPECT_TRUE(w_msec_t(0xFFFFFFFFu).is_forever());
  EXPECT_FALSE(w_msec_t(1000).is_forever());
  EXPECT_EQ(w_msec_t(1000).value(), 1000u);
}

TEST(WBaseDeathTest, AssertionReportNamesFileAndLine) {
  EXPECT_DEATH(w_base_t::assert_failed("w_error", 92),
               "w \\(fatal\\): assertion failed in \"w_error:92\"");
}

TEST(WBaseDeathTest, StreamingTheRootAborts) {
  w_base_t b;
  std::ostringstream o;
  EXPECT_DEATH(o << b, "w_base::operator<<\\(\\) called");
}

TEST(BigEndian, StoresMostSignificantByteFirst) {
  unsigned char b[8];
  w_be::store32(b, 0x01020304u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(w_be::load32(b), 0x01020304u);
  w_be::store64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  EXPECT_EQ(w_be::load64(b), 0x0102030405060708ull);
  // Unaligned access works.
  unsigned char c[5] = {0, 0xAB, 0xCD, 0, 0};
  EXPECT_EQ(w_be::load16(c + 1), 0xABCD);
  // One of c + 1 and c + 2 is an odd address wherever c lies. The signed value is stored as FF FE
  // and must come back as -2, not 65534.
  w_be::store<int16_t>(c + 2, -2);
  EXPECT_EQ(w_be::load<int16_t>(c + 2), -2);
}
